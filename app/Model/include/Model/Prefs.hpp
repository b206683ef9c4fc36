// SPDX-License-Identifier: GPL-3.0-or-later
// The application's preferences. Values keep their type on disk, and a read asks for one type:
// a stored value of any other type reads as the default.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Bridge/DriveRecords.hpp"
#include "Model/FileIO.hpp"
#include "Model/Levels.hpp"

namespace halvora::Prefs {

// One store of preferences: a JSON object of values in a file of ours, read when the store is
// made, through the one way every file of ours is opened (Model/FileIO.hpp: never through a link,
// only a regular file). Changes are kept until `sync` (or the store's end) writes them, under the
// file's lock, into what the file holds then, in one rename. A store's file that is anything but
// a regular file of a store's size (a pipe, device, folder, link, or a file of megabytes) is set
// aside under another name as the store is made, and the store starts empty; a file that isn't a
// JSON object reads as empty and is set aside by the next save. Where it can't be set aside, the
// store lives in memory only (no file name).
class Store {
public:
    explicit Store(QString file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    QVariant value(const QString& key) const { return values_.value(key); }
    bool contains(const QString& key) const { return values_.contains(key); }
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void clear();
    // Writes the changes made since the last sync into the file as it is now, and reads it anew.
    // Whether it was written (so where there was nothing to write), else the system's errno for why.
    FileIO::Saved sync();
    // The store's file; empty for one in memory only.
    const QString& fileName() const { return file_; }

private:
    QString file_;
    QVariantMap values_;
    std::map<QString, std::optional<QVariant>> changes_;
    bool cleared_ = false;
};

// The standard store whatever the environment, for the updater's "updates." keys.
std::unique_ptr<Store> standard();
// A store in the file at `path`, by the rules of Preferences::store.
std::unique_ptr<Store> storeAt(const QString& path);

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
    // default ~/.config/Halvora) as JSON (see Prefs::Store); anything but a regular file at the
    // store's lock file ("<store>.lock"), which a save would otherwise wait on for good, is set
    // aside too.
    std::unique_ptr<Prefs::Store> store() const;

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
    void save(Prefs::Store& settings);

    Prefs::Changes changes_;
};

}  // namespace halvora
