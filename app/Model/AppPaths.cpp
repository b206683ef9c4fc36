// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppPaths.hpp"

#include <QCryptographicHash>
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

zelvar::platform::os::AccountSources& accountSources() {
    static zelvar::platform::os::AccountSources sources;
    return sources;
}

// "Halvora" in the data folder the environment names, as an account without a home has it.
QString byEnvironment() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvora");
}

// "Halvora" in the person's data folder; none when it can't be told.
std::optional<QString> personsFolder() {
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

// A folder of Halvora's own, or on a fixture the fixture's folder in it.
QString onFixture(QString folder) {
    if (const auto own = fixtureFolder()) folder += u'/' + *own;
    return folder;
}

}  // namespace

zelvar::platform::os::AccountSources setAccountSources(zelvar::platform::os::AccountSources sources) {
    return std::exchange(accountSources(), std::move(sources));
}

std::optional<QString> dataLocation() {
    if (auto redirected = folderFromEnvironment("HALVORA_DATA_DIR")) return redirected;
    if (auto folder = personsFolder()) return onFixture(std::move(*folder));
    return std::nullopt;
}

QString data() {
    const QString path = dataLocation().value_or(onFixture(byEnvironment()));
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
