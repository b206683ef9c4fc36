// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "Model/AppPaths.hpp"
#include "Model/Prefs.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/planted_support.hpp"
#include "os/locked_file.hpp"

namespace halvora::model_prefs_test {
namespace {

using testing::DataDir;
using testing::ScopedEnv;

// Exercises the preference layer and the folder lookup against real files: values are written
// through Preferences, then read back through its typed getters, through the raw store or as the
// bytes of the JSON file. The fixture's tests share the standard store, so it is emptied around
// each of them, and a DataDir in scope switches the same Preferences object to another store until
// it is destroyed. The AppPaths tests instead set environment variables for their own scope and
// check which folders come out. Two tests plant foreign objects at the store's path or at its
// lock's path and check that the store moves them aside and goes on working.
QString standardFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Halvora/com.kestrune.halvora.json";
}

// Each test starts from empty stores.
class PrefsTest : public ::testing::Test {
protected:
    // Clears beforehand as well, because the store is a file that outlives the process: values
    // left by a run that died before TearDown would otherwise reach the first test.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Which store prefs.store() returns depends on the redirection in force at the call, so the
    // standard store is emptied first and the redirected one after it.
    void clear() const {
        Prefs::standard()->clear();
        // Must be alive before prefs.store() is called. Without it the next line would empty the
        // standard store a second time and leave the redirected one as it was.
        DataDir redirected;
        prefs.store()->clear();
    }

    // Keeps no private copy of the values: a write made through another Preferences object shows
    // up here at once.
    Preferences prefs;
};

TEST_F(PrefsTest, DefaultsWhenNothingIsStored) {
    EXPECT_EQ(prefs.checkMinutes(), 10);
    // 0 is also the answer for a stored number that doesn't fit, so this getter alone can't tell
    // "nothing stored" from "unusable".
    EXPECT_EQ(prefs.keepHistoryDays(), 0);
    EXPECT_EQ(prefs.temperatureUnit(), "system");
    EXPECT_FALSE(prefs.boolValue(Prefs::kWakeSleepingDrives));
    EXPECT_FALSE(prefs.boolValue(Prefs::kFirstRunDone));
    for (const auto cause : allNotificationCauses) EXPECT_FALSE(prefs.notify(cause));
}

TEST_F(PrefsTest, CheckMinutesTakesOnlyItsFourValues) {
    // A value off the list gives the default, not the nearest allowed one: 0 and -5 come back as
    // 10, although 5 is closer to both.
    const std::pair<std::int64_t, int> cases[] = {{5, 5}, {10, 10}, {30, 30}, {60, 60}, {15, 10}, {0, 10}, {-5, 10}};
    for (const auto& [stored, expected] : cases) {
        prefs.set(Prefs::kCheckMinutes, stored);
        EXPECT_EQ(prefs.checkMinutes(), expected) << stored;
    }
    // The telling case for strict typing: 30 is an allowed value, so a getter that converted texts
    // would return 30 here and not 10.
    prefs.set(Prefs::kCheckMinutes, QStringLiteral("30"));  // a text is not an integer
    EXPECT_EQ(prefs.checkMinutes(), 10);
    prefs.set(Prefs::kCheckMinutes, true);
    EXPECT_EQ(prefs.checkMinutes(), 10);
    // A bare literal is a const char*, which C++ converts to bool in preference to a class such as
    // QString. Reading it back as a text shows that set() keeps the words and not a truth value.
    prefs.set(Prefs::kTemperatureUnit, "celsius");
    EXPECT_EQ(prefs.storedText(Prefs::kTemperatureUnit), "celsius");
}

TEST_F(PrefsTest, KeepHistoryDaysOutsideThirtyTwoBitsIsIgnored) {
    prefs.set(Prefs::kKeepHistoryDays, std::int64_t{90});
    EXPECT_EQ(prefs.keepHistoryDays(), 90);
    // Only the width is checked, not the sign: -3 comes back unchanged, so callers must be ready
    // for negative days.
    prefs.set(Prefs::kKeepHistoryDays, std::int64_t{-3});
    EXPECT_EQ(prefs.keepHistoryDays(), -3);
    // 1 << 32 is 4294967296, beyond the 2147483647 a 32-bit int can hold, so the getter answers
    // with the default 0.
    prefs.set(Prefs::kKeepHistoryDays, std::int64_t{1} << 32);
    EXPECT_EQ(prefs.keepHistoryDays(), 0);
    prefs.set(Prefs::kKeepHistoryDays, -(std::int64_t{1} << 40));
    EXPECT_EQ(prefs.keepHistoryDays(), 0);
}

TEST_F(PrefsTest, TruthValuesReadStrictly) {
    prefs.set(Prefs::kShowInMenuBar, true);
    EXPECT_TRUE(prefs.boolValue(Prefs::kShowInMenuBar));
    // Replaces the true stored just before. A quoted "true" or the number 1 reads as false,
    // exactly as a missing key does, so a hand-edited file must use the bare JSON word.
    prefs.set(Prefs::kShowInMenuBar, QStringLiteral("true"));
    EXPECT_FALSE(prefs.boolValue(Prefs::kShowInMenuBar));
    prefs.set(Prefs::kShowInMenuBar, std::int64_t{1});
    EXPECT_FALSE(prefs.boolValue(Prefs::kShowInMenuBar));
}

TEST_F(PrefsTest, TemperatureUnitTexts) {
    const std::pair<const char*, const char*> cases[] = {{"celsius", "celsius"},
                                                         {"fahrenheit", "fahrenheit"},
                                                         {"system", "system"},
                                                         {"Kelvin", "system"},
                                                         {"", "system"}};
    for (const auto& [stored, expected] : cases) {
        // Wrapped in a QString so that the value is stored as a text and not through the pointer's
        // conversion to bool.
        prefs.set(Prefs::kTemperatureUnit, QString(stored));
        EXPECT_EQ(prefs.temperatureUnit(), expected) << stored;
    }
}

TEST_F(PrefsTest, NotifySwitchesUseTheirKeys) {
    // The key is "notify." followed by the cause's name. These spellings are what stored files
    // hold, so changing one would make switches already turned on read as off.
    EXPECT_EQ(Prefs::notifyKey(NotificationCause::newErrors), "notify.newErrors");
    prefs.setNotify(NotificationCause::wear, true);
    EXPECT_TRUE(prefs.notify(NotificationCause::wear));
    // The switch is an ordinary truth value under that key, so the general getter sees it too.
    EXPECT_TRUE(prefs.boolValue("notify.wear"));
    EXPECT_FALSE(prefs.notify(NotificationCause::tests));
}

TEST_F(PrefsTest, TypesSurviveAReopenFromDisk) {
    prefs.set(Prefs::kCheckMinutes, std::int64_t{30});
    prefs.set(Prefs::kFirstRunDone, true);
    prefs.set(Prefs::kTemperatureUnit, QStringLiteral("fahrenheit"));
    // Pending changes have to be on disk before the raw bytes are read below.
    prefs.store()->sync();
    const QByteArray stored = testing::readAll(standardFile());
    // Looks at the bytes because the JSON type matters: the typed getters refuse "30" in quotes or
    // 1 for true, so a store that wrote those would lose the setting at the next start.
    EXPECT_TRUE(stored.contains("\"checkMinutes\": 30")) << stored.constData();
    EXPECT_TRUE(stored.contains("\"firstRunDone\": true")) << stored.constData();
    EXPECT_EQ(prefs.storedInteger(Prefs::kCheckMinutes), 30);
    EXPECT_EQ(prefs.storedBool(Prefs::kFirstRunDone), true);
}

TEST_F(PrefsTest, TheAutomationSuiteLeavesTheStandardStoreUntouched) {
    prefs.set(Prefs::kCheckMinutes, std::int64_t{60});
    Prefs::standard()->sync();
    // Taken after the sync, so that the 60 is already in these bytes and a late write can't make
    // the comparison below differ.
    const QByteArray before = testing::readAll(standardFile());
    {
        DataDir redirected;
        EXPECT_EQ(prefs.checkMinutes(), 10);  // not the standard store's 60
        prefs.set(Prefs::kCheckMinutes, std::int64_t{5});
        prefs.setNotify(NotificationCause::replace, true);
        EXPECT_EQ(prefs.checkMinutes(), 5);
        EXPECT_TRUE(prefs.notify(NotificationCause::replace));
        EXPECT_TRUE(prefs.store()->fileName().endsWith("/com.kestrune.halvora.automation.json"));
    }
    EXPECT_EQ(testing::readAll(standardFile()), before);
    // The redirection ended with the block above, and the same object is back on the standard
    // store without being reopened.
    EXPECT_EQ(prefs.checkMinutes(), 60);
    EXPECT_FALSE(prefs.notify(NotificationCause::replace));
}

// A damaged store reads as empty, and the next save keeps it under another name rather than lose it.
TEST_F(PrefsTest, AnUnreadableStoreReadsAsDefaults) {
    prefs.set(Prefs::kCheckMinutes, std::int64_t{60});
    Prefs::standard()->sync();
    testing::writeAll(standardFile(), "{ not json");
    Prefs::standard()->sync();  // notices the file changed
    // 60 was in the store's memory as well as on disk, so getting 10 shows that the remembered
    // value is dropped along with the damaged file.
    EXPECT_EQ(prefs.checkMinutes(), 10);
    prefs.set(Prefs::kCheckMinutes, std::int64_t{30});
    EXPECT_EQ(prefs.checkMinutes(), 30);
    const QDir folder = QFileInfo(standardFile()).absoluteDir();
    const QStringList aside = folder.entryList({"com.kestrune.halvora-unreadable-*.json"});
    // Has to stop the test on failure, since aside[0] below would index an empty list.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(testing::readAll(folder.filePath(aside[0])), "{ not json");
    // clear() empties the stores but doesn't delete files set aside, and the next test counts
    // files by a pattern that would match this one.
    QFile::remove(folder.filePath(aside[0]));
}

TEST_F(PrefsTest, AStoreFileThatIsNoRegularFileIsSetAsideAndTheStoreStartsEmpty) {
    const QString folder = QFileInfo(standardFile()).absolutePath();
    const QString victim = QDir(folder).filePath("victim.json");
    QDir().mkpath(folder);
    const auto asideNames = [&] {
        // QDir::System is needed to list pipes and other special files, which AllEntries alone
        // passes over.
        return QDir(folder).entryList({"com.kestrune.halvora-unreadable-*"}, QDir::AllEntries | QDir::System);
    };
    for (const auto& planted : testing::plantedItems()) {
        SCOPED_TRACE(planted.name);
        // The previous round ended with a good store at this path, which has to go before the next
        // item can be planted there.
        QFile::remove(standardFile());
        ASSERT_TRUE(testing::plant(planted, standardFile(), victim));
        // Asks the raw store, because checkMinutes() would turn both "no value" and a bad value
        // into 10.
        EXPECT_EQ(Prefs::standard()->value(Prefs::kCheckMinutes), QVariant());
        Prefs::standard()->setValue(Prefs::kCheckMinutes, 30);
        EXPECT_EQ(Prefs::standard()->value(Prefs::kCheckMinutes).toInt(), 30);
        const QStringList aside = asideNames();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(testing::stillPlanted(planted, QDir(folder).filePath(aside[0]), victim));
        for (const QString& name : aside) {
            // The item may be a folder or not: QFile::remove doesn't delete folders, and
            // removeRecursively deals with those. Left behind, it would make the next round count
            // two.
            QFile::remove(QDir(folder).filePath(name));
            QDir(QDir(folder).filePath(name)).removeRecursively();
        }
    }
    // A file far larger than a store goes the same way.
    testing::writeAll(standardFile(), "{\"checkMinutes\": 30," + QByteArray(2 << 20, ' ') + "}");
    // The padded file is valid JSON, so its 2 << 20 = 2097152 extra spaces are the only reason for
    // it to read as empty. Unlike the damaged store above, it is already set aside without the
    // test saving anything.
    EXPECT_EQ(Prefs::standard()->value(Prefs::kCheckMinutes), QVariant());
    EXPECT_EQ(asideNames().size(), 1);
}

// Each save takes a lock file beside the store; what lies there (a pipe above all, which a save
// would wait on for good) is set aside, and the save reaches the file.
TEST_F(PrefsTest, WhatIsPlantedAtTheStoresLockIsSetAsideAndTheSaveReachesTheFile) {
    const QString folder = QFileInfo(standardFile()).absolutePath();
    // Asked of lock_path rather than spelled out, so the item lands exactly where a save will look
    // for its lock.
    const QString lock = QString::fromStdString(zelvar::platform::os::lock_path(standardFile().toStdString()));
    const QString victim = QDir(folder).filePath("victim.json");
    QDir().mkpath(folder);
    int minutes = 5;
    for (const auto& planted : testing::plantedAtLocks()) {
        SCOPED_TRACE(planted.name);
        QFile::remove(lock);
        ASSERT_TRUE(testing::plant(planted, lock, victim));
        // Alternates 30, 5, 30 and so on. With the same number each round, a save that never
        // reached the file would go unnoticed, as the earlier round's text would still match.
        minutes = minutes == 5 ? 30 : 5;
        prefs.set(Prefs::kCheckMinutes, std::int64_t{minutes});
        // Read without a sync first: set() must have put the value in the file by the time it
        // returns.
        EXPECT_TRUE(
            testing::readAll(standardFile()).contains(QStringLiteral("\"checkMinutes\": %1").arg(minutes).toUtf8()))
            << testing::readAll(standardFile()).toStdString();
        const QStringList aside =
            QDir(folder).entryList({"com.kestrune.halvora-unreadable-*.lock"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(testing::stillPlanted(planted, QDir(folder).filePath(aside[0]), victim));
        QFile::remove(QDir(folder).filePath(aside[0]));
        QDir(QDir(folder).filePath(aside[0])).removeRecursively();
        QFile::remove(lock);
    }
}

TEST_F(PrefsTest, AWriteTellsObserversOnlyWhenTheStoredValueChanges) {
    const QString key = Prefs::kShowInMenuBar;
    struct Step {
        const char* name;
        std::function<void()> write;
        bool tells;
    };
    // The order matters, since each step starts from the value the one before it left. Type counts
    // as part of the value: false, the integer 0 and the text "0" all read as false through
    // boolValue, yet each replacement is told.
    const std::vector<Step> steps{
        {"a first truth value", [&] { prefs.set(key, true); }, true},
        {"the same truth value", [&] { prefs.set(key, true); }, false},
        {"the other truth value", [&] { prefs.set(key, false); }, true},
        {"an integer in its place", [&] { prefs.set(key, std::int64_t{0}); }, true},
        {"the same integer", [&] { prefs.set(key, std::int64_t{0}); }, false},
        {"a text in its place", [&] { prefs.set(key, "0"); }, true},
        {"the same text", [&] { prefs.set(key, "0"); }, false},
        {"removed", [&] { prefs.remove(key); }, true},
        {"removed again", [&] { prefs.remove(key); }, false},
    };
    for (const auto& step : steps) {
        std::vector<QString> told;
        // Declared after the list its connection fills, so it is destroyed first and takes the
        // connection with it. No later step can then write to a list that is gone.
        QObject observer;
        QObject::connect(&prefs.changes(), &Prefs::Changes::changed, &observer,
                         [&](const QString& changed) { told.push_back(changed); });
        step.write();
        EXPECT_EQ(told, step.tells ? std::vector<QString>{key} : std::vector<QString>{}) << step.name;
    }
}

TEST_F(PrefsTest, AnotherSetOfPreferencesSharesTheStoreButTellsOnlyItsOwnObservers) {
    Preferences other;
    std::vector<QString> toldHere, toldThere;
    QObject::connect(&prefs.changes(), &Prefs::Changes::changed, [&](const QString& key) { toldHere.push_back(key); });
    QObject::connect(&other.changes(), &Prefs::Changes::changed, [&](const QString& key) { toldThere.push_back(key); });
    other.set(Prefs::kCheckMinutes, std::int64_t{30});
    EXPECT_EQ(prefs.checkMinutes(), 30);
    // Notices belong to the object written through, not to the store. Code holding its own
    // Preferences sees the new value when it reads, but isn't told about it.
    EXPECT_TRUE(toldHere.empty());
    EXPECT_EQ(toldThere, std::vector<QString>{Prefs::kCheckMinutes});
}

TEST(AppPaths, DataFolderIsCreatedWithItsParents) {
    QTemporaryDir root;
    const QString nested = root.filePath("a/b/Halvora Data");
    // Declared after the temporary folder, so the variable is restored before that folder is
    // removed.
    ScopedEnv env("HALVORA_DATA_DIR", nested.toUtf8());
    EXPECT_EQ(AppPaths::data(), nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(AppPaths::dataFile("drives.json"), nested + "/drives.json");
}

TEST(AppPaths, DefaultFoldersFollowXdg) {
    ScopedEnv data("HALVORA_DATA_DIR", std::nullopt);
    ScopedEnv cache("HALVORA_CACHE_DIR", std::nullopt);
    // The expected path is built from the variable itself, so the test run must have XDG_DATA_HOME
    // set. Data and cache folders end in different names.
    EXPECT_EQ(AppPaths::data(), QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/Halvora");
    EXPECT_EQ(AppPaths::caches(), QString::fromUtf8(qgetenv("XDG_CACHE_HOME")) + "/com.kestrune.halvora");
    EXPECT_FALSE(QFileInfo::exists(AppPaths::caches()));  // not created
    // Hides the unset variable above until the end of the test. The relative path comes back as
    // given, whereas a relative XDG_DATA_HOME is refused in the next test.
    ScopedEnv redirected("HALVORA_CACHE_DIR", QByteArray("relative/caches"));
    EXPECT_EQ(AppPaths::caches(), "relative/caches");
}

// The data folder is the person's: XDG_DATA_HOME where it is theirs, else the default in the
// account's home from the account database, whatever HOME says; HALVORA_DATA_DIR as given.
TEST(AppPaths, TheDataFolderIsThePersons) {
    QTemporaryDir dir;
    const QString home = dir.filePath("me"), other = dir.filePath("other"), elsewhere = dir.filePath("elsewhere");
    for (const QString& folder : {home, other + "/share", elsewhere}) QDir().mkpath(folder);
    const QString passwd = dir.filePath("passwd");
    // The fields are name, password, user id, group id, comment, home and shell. "me" gets this
    // process's effective id and "other" the next one, such as 1000 and 1001, so the first line is
    // the running account whoever runs the test.
    testing::writeAll(passwd, "me:x:" + QByteArray::number(::geteuid()) + ":0::" + home.toUtf8() + ":/bin/sh\nother:x:" +
                                  QByteArray::number(::geteuid() + 1) + ":0::" + other.toUtf8() + ":/bin/sh\n");
    // The sources are shared by the whole process. The former ones are kept and put back at the
    // end, and the checks in between are EXPECTs so that a failure can't skip that.
    const auto before = AppPaths::setAccountSources({QFile::encodeName(passwd).toStdString()});
    ScopedEnv redirected("HALVORA_DATA_DIR", std::nullopt);
    // Points at a folder no account owns. Expecting the home from the passwd file shows that HOME
    // isn't consulted.
    ScopedEnv someone("HOME", dir.filePath("someone").toUtf8());
    const QString standard = home + "/.local/share/Halvora";
    // Root owns every folder of the system: only one inside its home is root's own.
    const bool root = ::geteuid() == 0;
    // home + "/xdg" is never created, so a folder that doesn't exist yet is accepted as long as it
    // lies inside the home.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, standard},
        {home + "/xdg", home + "/xdg/Halvora"},
        {home, standard},               // the home itself
        {other + "/share", standard},   // another account's
        {dir.path(), standard},         // holds another account's home
        {elsewhere, root ? standard : elsewhere + "/Halvora"},
        {QStringLiteral("relative"), standard},
    };
    for (const auto& [xdg, expected] : cases) {
        ScopedEnv given("XDG_DATA_HOME", xdg ? std::optional<QByteArray>(xdg->toUtf8()) : std::nullopt);
        EXPECT_EQ(AppPaths::dataLocation(), expected) << xdg.value_or("unset").toStdString();
    }
    // Names another account's home, which XDG_DATA_HOME could not: this variable is taken as it
    // stands, with no ownership check and no "/Halvora" added.
    ScopedEnv explicitly("HALVORA_DATA_DIR", other.toUtf8());
    EXPECT_EQ(AppPaths::dataLocation(), other);
    AppPaths::setAccountSources(before);
}

TEST(AppPaths, AnEmptyFolderVariableCountsAsUnset) {
    ScopedEnv data("HALVORA_DATA_DIR", QByteArray(""));
    ScopedEnv cache("HALVORA_CACHE_DIR", QByteArray(""));
    EXPECT_FALSE(AppPaths::dataRedirected());
    EXPECT_EQ(AppPaths::data(), QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/Halvora");
    EXPECT_EQ(AppPaths::caches(), QString::fromUtf8(qgetenv("XDG_CACHE_HOME")) + "/com.kestrune.halvora");
    // Preferences follows the same rule as the folders: with no redirection in force, its store is
    // the standard file.
    EXPECT_EQ(Preferences().store()->fileName(), standardFile());
    EXPECT_EQ(AppPaths::folderFromEnvironment("HALVORA_EXPORT_DIR"), std::nullopt);
}

}  // namespace
}  // namespace halvora::model_prefs_test
