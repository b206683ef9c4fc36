// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppPaths.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

namespace halvora::AppPaths {

std::optional<QString> folderFromEnvironment(const char* name) {
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<QString> fixtureFolder() {
    if (!qEnvironmentVariableIsSet("HALVORA_FIXTURE")) return std::nullopt;
    const QString value = qEnvironmentVariable("HALVORA_FIXTURE");
    const QString trimmed = value.trimmed();
    QString name;
    if (trimmed == QStringLiteral("demo") || trimmed == QStringLiteral("1"))
        name = QStringLiteral("demo");
    else if (trimmed == QStringLiteral("desktop"))
        name = QStringLiteral("desktop");
    else
        name = QStringLiteral("fixture-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("Demo/") + name;
}

bool dataRedirected() { return folderFromEnvironment("HALVORA_DATA_DIR").has_value() || fixtureFolder().has_value(); }

namespace {

QString dataInUserFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora");
    if (const auto own = fixtureFolder()) folder += u'/' + *own;
    return folder;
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
