// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Prefs.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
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

// Far above a store of a few dozen keys.
constexpr std::size_t kMaxStoreBytes = 1 << 20;

// Where a store lives: "<name>.json" in the folder "Halvora" of the user's config folder.
QString storeFile(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Halvora/") +
           name + QStringLiteral(".json");
}

// The values of a store's text; none, and why (in words that quote nothing of it), where it isn't
// a JSON object. Preferences are kept as one JSON object per store, so truth values, integers and
// texts keep their type on disk and a read can tell them apart.
std::optional<QVariantMap> valuesOf(const std::string& text, QString& why) {
    QVariantMap values;
    if (QByteArray::fromStdString(text).trimmed().isEmpty()) return values;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("it isn\u2019t JSON: ") + error.errorString() + QStringLiteral(" at byte ") +
              QString::number(error.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        why = QStringLiteral("it isn\u2019t a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) values.insert(it.key(), it.value().toVariant());
    return values;
}

std::string textOf(const QVariantMap& values) {
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace

Store::Store(QString file) : file_(std::move(file)) {
    if (file_.isEmpty()) return;
    const FileIO::Found found = FileIO::look(file_, kMaxStoreBytes);
    if (!found.there) return;
    if (!found.text) {
        // What the store can't take is kept under another name; where it can't be moved, the
        // store keeps its values in memory only.
        if (!FileIO::setAsideSaying(file_, found.why)) file_.clear();
        return;
    }
    QString why;
    values_ = valuesOf(*found.text, why).value_or(QVariantMap());
}

Store::~Store() {
    if (cleared_ || !changes_.empty()) sync();
}

void Store::setValue(const QString& key, const QVariant& value) {
    // The same value again is nothing to write.
    if (const auto held = values_.constFind(key);
        held != values_.constEnd() && held->typeId() == value.typeId() && *held == value)
        return;
    values_.insert(key, value);
    changes_[key] = value;
}

void Store::remove(const QString& key) {
    values_.remove(key);
    changes_[key] = std::nullopt;
}

void Store::clear() {
    values_.clear();
    changes_.clear();
    cleared_ = true;
}

FileIO::Saved Store::sync() {
    if (file_.isEmpty()) {
        changes_.clear();
        cleared_ = false;
        return {};
    }
    // Another copy of the application may save the store too: the read and the write go together.
    const FileIO::Lock lock(file_);
    const FileIO::Found found = FileIO::look(file_, kMaxStoreBytes);
    QString why = found.why;
    std::optional<QVariantMap> now =
        found.text ? valuesOf(*found.text, why) : std::optional<QVariantMap>(QVariantMap());
    const bool changing = cleared_ || !changes_.empty();
    if (!changing) {
        values_ = now.value_or(QVariantMap());
        return {};
    }
    // A store we can't read back would be lost by writing over it: it is kept under another name,
    // and where it can't be, the changes wait.
    if (!why.isEmpty()) {
        if (!FileIO::setAsideSaying(file_, why)) return {EIO};
        now = QVariantMap();
    }
    if (cleared_) now->clear();
    for (const auto& [key, value] : changes_) {
        if (value)
            now->insert(key, *value);
        else
            now->remove(key);
    }
    changes_.clear();
    cleared_ = false;
    values_ = *now;
    return FileIO::replace(file_, textOf(values_));
}

std::unique_ptr<Store> storeAt(const QString& file) { return std::make_unique<Store>(file); }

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

std::unique_ptr<Store> standard() { return storeAt(storeFile(QStringLiteral("com.kestrune.halvora"))); }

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

std::unique_ptr<Prefs::Store> Preferences::store() const {
    if (AppPaths::dataRedirected())
        return Prefs::storeAt(Prefs::storeFile(QStringLiteral("com.kestrune.halvora.automation")));
    return Prefs::standard();
}

std::optional<bool> Preferences::storedBool(const QString& key) const { return Prefs::boolOf(store()->value(key)); }
std::optional<std::int64_t> Preferences::storedInteger(const QString& key) const {
    return Prefs::integerOf(store()->value(key));
}
std::optional<QString> Preferences::storedText(const QString& key) const { return Prefs::textOf(store()->value(key)); }

// Writes the store now, so its outcome is known and told: as the write failed where the system
// said why (an immutable file refuses with EPERM), else as its folder stands.
void Preferences::save(Prefs::Store& settings) {
    const FileIO::Saved written = settings.sync();
    if (settings.fileName().isEmpty()) return;
    std::optional<zelvar::health::WriteFailure> failure;
    if (!written) {
        failure = zelvar::health::write_failure_of(written.err);
        if (*failure == zelvar::health::WriteFailure::Other) failure = Prefs::unwritable(settings.fileName());
    }
    emit changes_.saved(settings.fileName(), failure);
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
