// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Prefs.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <cerrno>
#include <limits>

#include "Model/AppPaths.hpp"
#include "Model/FileIO.hpp"

namespace halvora::Prefs {

namespace {

// Preferences are kept as one JSON object per store, so truth values, integers and texts keep
// their type on disk and a read can tell them apart.
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

// Far above a store of a few dozen keys.
constexpr qint64 kMaxStoreBytes = 1 << 20;

// Where a store lives: "<name>.json" in the folder "Halvora" of the user's config folder.
QString storeFile(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Halvora/") +
           name + QStringLiteral(".json");
}

// QSettings opens its file blocking, reads it whole and saves through a link to the link's
// target, so what it is given must be a regular file of a store's size, or nothing. Anything
// else (a pipe, device, folder, link, or a file far too large) is set aside like an unreadable
// record file, and the store starts empty.
bool usable(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size <= kMaxStoreBytes;
}

}  // namespace

std::unique_ptr<QSettings> storeAt(const QString& file) {
    QString path = file;
    // A store that can't be set aside keeps its values in memory only: QSettings reads and writes
    // no file under an empty name.
    if (!usable(path) && !FileIO::setAside(path)) path.clear();
    // Each save takes QSettings' lock file beside the store, "<store>.json.lock", which it opens
    // blocking too and waits on without end while it can't replace it: whatever is there goes
    // the same way, looked at before every use, as every save opens the store anew.
    const QString lock = path + QStringLiteral(".lock");
    if (!path.isEmpty() && !usable(lock) && !FileIO::setAside(lock)) path.clear();
    auto settings = std::make_unique<QSettings>(path, jsonFormat());
    settings->setFallbacksEnabled(false);
    return settings;
}

zelvar::health::WriteFailure unwritable(const QString& path) {
    using zelvar::health::WriteFailure;
    // The folder the store goes in, or, where it isn't made yet, the nearest one above it that is:
    // that is where the save stopped.
    QString nearest = QFileInfo(path).absolutePath();
    while (!QFileInfo(nearest).isDir() && QFileInfo(nearest).absolutePath() != nearest)
        nearest = QFileInfo(nearest).absolutePath();
    const QByteArray folder = QFile::encodeName(nearest);
    struct statvfs fs {};
    if (::statvfs(folder.constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY) return WriteFailure::ReadOnly;
        if (fs.f_bavail == 0) return WriteFailure::NoSpace;
    }
    if (::access(folder.constData(), W_OK) != 0) return zelvar::health::write_failure_of(errno);
    return WriteFailure::Other;
}

std::unique_ptr<QSettings> standard() { return storeAt(storeFile(QStringLiteral("com.kestrune.halvora"))); }

std::optional<bool> boolOf(const QVariant& v) {
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<std::int64_t> integerOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return v.toLongLong();
        case QMetaType::ULongLong:
            if (v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(v.toULongLong());
        default:
            return std::nullopt;
    }
}

std::optional<QString> textOf(const QVariant& v) {
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

QString notifyKey(NotificationCause cause) {
    const auto raw = rawValue(cause);
    return QStringLiteral("notify.") + QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace halvora::Prefs

namespace halvora {

std::unique_ptr<QSettings> Preferences::store() const {
    if (AppPaths::dataRedirected())
        return Prefs::storeAt(Prefs::storeFile(QStringLiteral("com.kestrune.halvora.automation")));
    return Prefs::standard();
}

std::optional<bool> Preferences::storedBool(const QString& key) const { return Prefs::boolOf(store()->value(key)); }
std::optional<std::int64_t> Preferences::storedInteger(const QString& key) const {
    return Prefs::integerOf(store()->value(key));
}
std::optional<QString> Preferences::storedText(const QString& key) const { return Prefs::textOf(store()->value(key)); }

// Writes the store now, so its outcome is known and told.
void Preferences::save(QSettings& settings) {
    settings.sync();
    if (settings.fileName().isEmpty()) return;
    emit changes_.saved(settings.fileName(), settings.status() == QSettings::NoError
                                                 ? std::nullopt
                                                 : std::optional(Prefs::unwritable(settings.fileName())));
}

void Preferences::write(const QString& key, const QVariant& value, bool changed) {
    const auto settings = store();
    settings->setValue(key, value);
    if (!changed) return;
    save(*settings);
    emit changes_.changed(key);
}

void Preferences::set(const QString& key, bool value) { write(key, value, storedBool(key) != value); }
void Preferences::set(const QString& key, std::int64_t value) {
    write(key, static_cast<qlonglong>(value), storedInteger(key) != value);
}
void Preferences::set(const QString& key, const QString& value) { write(key, value, storedText(key) != value); }

void Preferences::remove(const QString& key) {
    const auto settings = store();
    const bool held = settings->contains(key);
    settings->remove(key);
    if (!held) return;
    save(*settings);
    emit changes_.changed(key);
}

bool Preferences::boolValue(const QString& key, bool fallback) const { return storedBool(key).value_or(fallback); }

bool Preferences::notify(NotificationCause cause) const { return boolValue(Prefs::notifyKey(cause), false); }
void Preferences::setNotify(NotificationCause cause, bool on) { set(Prefs::notifyKey(cause), on); }

int Preferences::checkMinutes() const {
    static constexpr int allowed[] = {5, 10, 30, 60};
    const std::int64_t stored = storedInteger(Prefs::kCheckMinutes).value_or(0);
    for (const int minutes : allowed)
        if (stored == minutes) return minutes;
    return 10;
}

int Preferences::keepHistoryDays() const {
    const std::int64_t stored = storedInteger(Prefs::kKeepHistoryDays).value_or(0);
    if (stored < std::numeric_limits<int>::min() || stored > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(stored);
}

QString Preferences::temperatureUnit() const {
    const QString unit = storedText(Prefs::kTemperatureUnit).value_or(QString());
    if (unit == QStringLiteral("celsius") || unit == QStringLiteral("fahrenheit")) return unit;
    return QStringLiteral("system");
}

}  // namespace halvora

#include "Model/moc_Prefs.cpp"
