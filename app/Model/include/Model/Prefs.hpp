// SPDX-License-Identifier: GPL-3.0-or-later
// The application's preferences. Values keep their type on disk, and a read asks for one type:
// a stored value of any other type reads as the default.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "Bridge/DriveRecords.hpp"
#include "Model/Levels.hpp"

namespace halvora::Prefs {

// The standard store whatever the environment, for the updater's "updates." keys.
std::unique_ptr<QSettings> standard();
// A store in the file at `path`, by the rules of Preferences::store.
std::unique_ptr<QSettings> storeAt(const QString& path);

// The typed reads of a value from any store: the value when it has the type asked for, else
// nothing (an integer is any whole number that fits 64 bits).
std::optional<bool> boolOf(const QVariant& value);
std::optional<std::int64_t> integerOf(const QVariant& value);
std::optional<QString> textOf(const QVariant& value);

// Tells observers of a preference written through `Preferences::set` or `remove`, once for every
// change of its stored value; an equal value tells no one. Writes made around those (straight
// into a store, or by another process) go unseen.
class Changes : public QObject {
    Q_OBJECT
signals:
    void changed(const QString& key);
    // How the save of a preference written through `set` or `remove` ended: the store's file,
    // and none when it was written, else why not (see unwritable).
    void saved(const QString& file, std::optional<zelvar::health::WriteFailure> failure);
};

// Why the folder of `path` takes no new file, as the kernel tells of it: a read-only volume, a
// full one, one the user may not write in, else a failure of the file's own.
zelvar::health::WriteFailure unwritable(const QString& path);

// "notify." followed by the cause's raw value.
QString notifyKey(NotificationCause cause);

inline const QString kCheckMinutes = QStringLiteral("checkMinutes");
inline const QString kKeepHistoryDays = QStringLiteral("keepHistoryDays");
inline const QString kWakeSleepingDrives = QStringLiteral("wakeSleepingDrives");
inline const QString kTemperatureUnit = QStringLiteral("temperatureUnit");
inline const QString kFirstRunDone = QStringLiteral("firstRunDone");
inline const QString kShowInMenuBar = QStringLiteral("showInMenuBar");
inline const QString kKeepRunningInMenuBar = QStringLiteral("keepRunningInMenuBar");
inline const QString kHideDockIcon = QStringLiteral("hideDockIcon");

}  // namespace halvora::Prefs

namespace halvora {

// The preferences of one process, made once by whoever makes the platform services (they hold
// it) and handed on with them; a test's set of services holds its own. What it tells of a
// change reaches only those that watch this object, so everything that reads or writes the
// preferences is handed the same one.
class Preferences {
public:
    Preferences() = default;
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The preference store, chosen anew on every use: the suite "com.kestrune.halvora.automation"
    // when HALVORA_DATA_DIR names a folder (set, not empty), so a run with a redirected data
    // folder leaves the standard store untouched; else the standard store
    // "com.kestrune.halvora". Both live in the user's config folder ($XDG_CONFIG_HOME/Halvora, by
    // default ~/.config/Halvora) as JSON. A store's file that is anything but a regular file of a
    // store's size (a pipe, device, folder, link, or a file of megabytes) is set aside under
    // another name first, and the store starts empty; so is anything of the kind at the store's
    // lock file ("<store>.json.lock"), which a save would otherwise wait on for good. Where it
    // can't be set aside, the store lives in memory only.
    std::unique_ptr<QSettings> store() const;

    // Typed reads: the stored value when it has the type asked for, else nothing.
    std::optional<bool> storedBool(const QString& key) const;
    std::optional<std::int64_t> storedInteger(const QString& key) const;
    std::optional<QString> storedText(const QString& key) const;

    // Tells of the writes made through this object.
    Prefs::Changes& changes() { return changes_; }

    void set(const QString& key, bool value);
    void set(const QString& key, std::int64_t value);
    void set(const QString& key, const QString& value);
    // A literal is a text, never a truth value.
    void set(const QString& key, const char* value) { set(key, QString::fromUtf8(value)); }
    void remove(const QString& key);

    // The value stored under the key when it is a truth value, else the default.
    bool boolValue(const QString& key, bool fallback = false) const;

    bool notify(NotificationCause cause) const;
    void setNotify(NotificationCause cause, bool on);

    // Minutes between automatic health checks: 5, 10, 30 or 60 as stored, anything else 10.
    int checkMinutes() const;

    // Days of history to keep, 0 (keep everything) when absent, not an integer, or outside the
    // range of a 32-bit integer.
    int keepHistoryDays() const;

    // "celsius", "fahrenheit" or "system"; any other stored text, and none, read as "system".
    QString temperatureUnit() const;

private:
    void write(const QString& key, const QVariant& value, bool changed);
    void save(QSettings& settings);

    Prefs::Changes changes_;
};

}  // namespace halvora
