#include "Model/AppPaths.hpp"

#include <QDir>
#include <QStandardPaths>

namespace halvora::AppPaths {

std::optional<QString> folderFromEnvironment(const char* name) {
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

bool dataRedirected() { return folderFromEnvironment("HALVORA_DATA_DIR").has_value(); }

QString dataFolder() {
    return folderFromEnvironment("HALVORA_DATA_DIR")
        .value_or(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora"));
}

QString data() {
    const QString path = dataFolder();
    if (!path.isEmpty()) QDir().mkpath(path);
    return path;
}

QString dataFile(const QString& name) { return QDir(data()).filePath(name); }

QString caches() {
    if (auto redirected = folderFromEnvironment("HALVORA_CACHE_DIR")) return *redirected;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/com.kestrune.halvora");
}

}  // namespace halvora::AppPaths
