// SPDX-License-Identifier: GPL-3.0-or-later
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

namespace {

QString dataInUserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora");
}

}  // namespace

std::optional<QString> dataLocation() {
    if (auto redirected = folderFromEnvironment("HALVORA_DATA_DIR")) return redirected;
    // Without a home the user's data folder would be taken from the root of the file system.
    const auto xdg = folderFromEnvironment("XDG_DATA_HOME");
    if (!folderFromEnvironment("HOME") && !(xdg && QDir::isAbsolutePath(*xdg))) return std::nullopt;
    return dataInUserFolder();
}

QString data() {
    const QString path = folderFromEnvironment("HALVORA_DATA_DIR").value_or(dataInUserFolder());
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
