// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppPaths.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <utility>

namespace halvora::AppPaths {

std::optional<QString> folderFromEnvironment(const char* name) {
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

bool dataRedirected() { return folderFromEnvironment("HALVORA_DATA_DIR").has_value(); }

namespace {

zelvar::platform::os::AccountSources& accountSources() {
    static zelvar::platform::os::AccountSources sources;
    return sources;
}

// "Halvora" in the data folder the environment names, as an account without a home has it.
QString byEnvironment() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora");
}

// "Halvora" in the person's data folder; none when it can't be told.
std::optional<QString> dataInUserFolder() {
    const auto person = zelvar::platform::os::Person::current(accountSources());
    const auto xdg = folderFromEnvironment("XDG_DATA_HOME");
    const bool absolute = xdg && QDir::isAbsolutePath(*xdg);
    if (!person.home().empty()) {
        if (absolute && person.owns(QFile::encodeName(*xdg).toStdString(), person.home()))
            return QDir::cleanPath(*xdg) + QStringLiteral("/Halvora");
        return QFile::decodeName(person.home().c_str()) + QStringLiteral("/.local/share/Halvora");
    }
    // Without a home the user's data folder would be taken from the root of the file system.
    if (!folderFromEnvironment("HOME") && !absolute) return std::nullopt;
    return byEnvironment();
}

}  // namespace

zelvar::platform::os::AccountSources setAccountSources(zelvar::platform::os::AccountSources sources) {
    return std::exchange(accountSources(), std::move(sources));
}

std::optional<QString> dataLocation() {
    if (auto redirected = folderFromEnvironment("HALVORA_DATA_DIR")) return redirected;
    return dataInUserFolder();
}

QString data() {
    const QString path = dataLocation().value_or(byEnvironment());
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
