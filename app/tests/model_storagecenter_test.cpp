// SPDX-License-Identifier: GPL-3.0-or-later
// The storage centre against the engine's demo analyser: the analyser the environment picks, one
// scan per launch, ticks pruned by a new report, a clean with its toast and rescan, the cache of
// real reports, copying and revealing.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Model/Toasts.hpp"
#include "Model/Wording.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_storagecenter_test {
namespace {

using testing::StoresTest;
using testing::waitUntil;
using testing::writeAll;

class StorageCenterTest : public StoresTest {
protected:
    void scanNow() {
        bool done = false;
        storage.scan([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // The first category the demo lets us clean whole, and the first cleaned item by item.
    const StorageCategory& category(bool perItem) {
        for (const auto& c : storage.report()->categories)
            if (c.clean && c.clean->per_item == perItem && c.safety != StorageSafety::System &&
                std::any_of(c.items.begin(), c.items.end(), [](const StorageItem& i) { return i.cleanable; }))
                return c;
        ADD_FAILURE() << "the demo has no such category";
        return storage.report()->categories.front();
    }
};

TEST_F(StorageCenterTest, TheDemoIsScannedOncePerLaunchAndNeverCached) {
    writeAll(StorageCenter::cacheFile(), "{}");
    storage.pageShown();
    EXPECT_FALSE(storage.report());  // a demo run never shows a cached report
    EXPECT_FALSE(storage.scanning());
    ASSERT_TRUE(waitUntil([this] { return storage.report().has_value() && !storage.scanning(); }));
    EXPECT_TRUE(storage.report()->fixture);
    EXPECT_EQ(testing::readAll(StorageCenter::cacheFile()), "{}");
    EXPECT_EQ(storage.problem(), std::nullopt);
    EXPECT_EQ(announcements->spoken,
              (std::vector<QString>{"System Data measured: " + byteString(storage.report()->found_total)}));

    // Shown again: no second automatic scan. A scan while one runs returns at once.
    storage.pageShown();
    QCoreApplication::processEvents();
    EXPECT_FALSE(storage.scanning());
    bool first = false, second = false;
    storage.scan([&] { first = true; });
    storage.scan([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_FALSE(first);
    ASSERT_TRUE(waitUntil([&] { return first; }));

    // With the System Data page showing, or under automation, a scan says nothing.
    storage.setPageSelected(true);
    scanNow();
    storage.setPageSelected(false);
    testing::ScopedEnv automation("HALVORA_AUTOMATION", QByteArray(""));
    scanNow();
    EXPECT_EQ(announcements->spoken.size(), 2u);
}

TEST_F(StorageCenterTest, ACleanIsConfirmedToastedAnnouncedAndFollowedByAScan) {
    scanNow();
    const StorageCategory whole = category(false);
    const StorageCategory items = category(true);

    // Ticks of items the new report lacks go; a category the report lacks keeps an empty entry.
    const std::string item = items.items.front().id;
    storage.setChosen(items.id, item, true);
    storage.setChosen(items.id, "no-such-item", true);
    storage.setChosen(StorageCategoryId::from_word(std::string("no-such-category")), "x", true);
    scanNow();
    EXPECT_EQ(storage.chosen().at(items.id), StorageRules::Chosen{item});
    EXPECT_TRUE(storage.chosen().at(StorageCategoryId::from_word(std::string("no-such-category"))).empty());
    announcements->spoken.clear();

    // Nothing to clean: no plan, and no error is cleared.
    storage.setCleanError(QString("earlier"));
    storage.requestClean(StorageCategoryId::from_word(std::string("no-such-category")));
    EXPECT_FALSE(storage.confirming());
    EXPECT_EQ(storage.cleanError(), QString("earlier"));

    storage.requestClean(whole.id);
    ASSERT_TRUE(storage.confirming());
    EXPECT_EQ(storage.confirming()->id(), whole.id);
    EXPECT_EQ(storage.cleanError(), std::nullopt);
    bool done = false;
    storage.performClean([&] { done = true; });
    EXPECT_TRUE(storage.cleaning());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(storage.cleaning());
    EXPECT_FALSE(storage.confirming());
    ASSERT_TRUE(storage.lastResult());
    const QString line = storage.lastResult()->line;
    EXPECT_EQ(storage.lastResult()->title, QString::fromStdString(whole.title));
    EXPECT_FALSE(line.isEmpty());
    EXPECT_EQ(storage.scrollTarget(), QString("top"));
    ASSERT_EQ(state.toasts.items().size(), 1u);
    const ToastItem& toast = state.toasts.items().front();
    EXPECT_EQ(toast.id, QString::fromStdString("clean-" + std::string(whole.id.word())));
    EXPECT_EQ(toast.title, line);
    EXPECT_EQ(toast.symbol, storage.lastResult()->failures.empty() ? "checkmark.circle" : "exclamationmark.triangle");
    // The clean's line is announced; the scan after it, with the page not showing, too.
    ASSERT_EQ(announcements->spoken.size(), 2u);
    EXPECT_EQ(announcements->spoken[0], line);
    EXPECT_TRUE(announcements->spoken[1].startsWith("System Data measured: "));

    // An item-by-item clean sends the ticked items and clears the ticks.
    storage.requestClean(items.id);
    ASSERT_TRUE(storage.confirming());
    EXPECT_EQ(storage.confirming()->items.size(), 1u);
    done = false;
    storage.performClean([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(storage.chosen().at(items.id).empty());
    EXPECT_EQ(state.toasts.items().size(), 2u);
}

// A clean of a category that also holds the system's files says it freed only what went.
TEST_F(StorageCenterTest, AResultNamesOnlyWhatTheCleanTook) {
    testing::ScopedEnv fixture("HALVORA_STORAGE", QByteArray(R"({"volume": "/", "categories": [{"id": "logs",
        "paths": ["/home/alex/.local/state", "/var/log"], "items": [
        {"title": "log", "path": "/home/alex/.local/state/app/log", "size": 8192, "size_known": true, "files": 2},
        {"title": "syslog", "path": "/var/log/syslog", "size": 90112, "size_known": true, "files": 1}]}]})"));
    scanNow();
    ASSERT_TRUE(storage.report()) << storage.problem().value_or("").toStdString();
    storage.requestClean(StorageCategoryKind::Logs);
    ASSERT_TRUE(storage.confirming());
    bool done = false;
    storage.performClean([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(storage.lastResult());
    EXPECT_EQ(storage.lastResult()->line, "Freed " + byteString(8192) + " from your app logs.");
}

TEST_F(StorageCenterTest, TheEnvironmentPicksTheAnalyser) {
    // A storage fixture that does not read is the scan's problem; the next scan tries again.
    testing::ScopedEnv bad("HALVORA_STORAGE", QByteArray("{\"volume\": 3}"));
    scanNow();
    ASSERT_TRUE(storage.problem());
    EXPECT_TRUE(storage.problem()->startsWith("The storage fixture isn't valid")) << *storage.problem();
    EXPECT_FALSE(storage.report());
    EXPECT_FALSE(storage.scanning());

    // A file named by HALVORA_STORAGE is read for its text.
    const QString file = data.file("storage-fixture.txt");
    writeAll(file, "demo");
    testing::ScopedEnv named("HALVORA_STORAGE", file.toUtf8());
    scanNow();
    EXPECT_EQ(storage.problem(), std::nullopt);
    ASSERT_TRUE(storage.report());
    EXPECT_TRUE(storage.report()->fixture);
}

TEST_F(StorageCenterTest, RealReportsAreCachedAndReadBackOnTheNextLaunch) {
    testing::ScopedEnv real("HALVORA_STORAGE", QByteArray("real"));
    testing::ScopedEnv noFixture("HALVORA_FIXTURE", std::nullopt);
    scanNow();
    ASSERT_TRUE(storage.report()) << storage.problem().value_or("").toStdString();
    EXPECT_FALSE(storage.report()->fixture);
    const StorageReport measured = *storage.report();

    StorageCenter next{state.toasts, services};
    next.loadCached();
    ASSERT_TRUE(next.report());
    EXPECT_EQ(*next.report(), measured);
    // A cache that no longer reads is left alone and shows nothing.
    writeAll(StorageCenter::cacheFile(), "{\"time\": ");
    StorageCenter third{state.toasts, services};
    third.loadCached();
    EXPECT_FALSE(third.report());
    // Nor does one an older Halvora wrote, whose categories don't say what they are: the scan
    // measures again.
    StorageReport older = measured;
    older.format = 0;
    writeAll(StorageCenter::cacheFile(), QByteArray::fromStdString(storageCacheText(older)));
    StorageCenter fourth{state.toasts, services};
    fourth.loadCached();
    EXPECT_FALSE(fourth.report());
}

TEST_F(StorageCenterTest, CopiedTextsLastTwoSecondsAndRevealFallsBackToTheFolder) {
    storage.copy("first");
    timers->advance(std::chrono::seconds(1));
    storage.copy("second");
    EXPECT_EQ(pasteboard->texts, (std::vector<QString>{"first", "second"}));
    timers->advance(std::chrono::seconds(1));
    EXPECT_EQ(storage.copied(), QString("second"));
    timers->advance(std::chrono::seconds(1));
    EXPECT_EQ(storage.copied(), std::nullopt);

    const QString there = data.file("there.txt");
    writeAll(there, "x");
    storage.reveal(there);
    storage.reveal(data.file("gone/away.txt"));
    EXPECT_EQ(workspace->log, (std::vector<QString>{"select " + there, "open " + data.file("gone")}));
}

}  // namespace
}  // namespace halvora::model_storagecenter_test
