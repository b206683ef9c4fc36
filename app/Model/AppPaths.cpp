#include "Model/AppPaths.hpp"

#include <QDir>
#include <QStandardPaths>

namespace halvora::AppPaths {

QString data() {
    const QString path =
        qEnvironmentVariableIsSet("HALVORA_DATA_DIR")
            ? qEnvironmentVariable("HALVORA_DATA_DIR")
            : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora");
    if (!path.isEmpty()) QDir().mkpath(path);
    return path;
}

QString dataFile(const QString& name) { return QDir(data()).filePath(name); }

QString caches() {
    if (qEnvironmentVariableIsSet("HALVORA_CACHE_DIR")) return qEnvironmentVariable("HALVORA_CACHE_DIR");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/com.kestrune.halvora");
}

}  // namespace halvora::AppPaths
