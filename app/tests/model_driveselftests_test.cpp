// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test as the application follows it: the wording rules in tables, and the
// centre seeing a test run and end from the drive's readings alone (picked up from the first one,
// read again every 30 s, one notification at its end).
#include <gtest/gtest.h>

#include "Model/DriveSelfTests.hpp"
#include "app_tests/drive_self_test_samples.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_driveselftests_test {
namespace {

using testing::StoresTest;
using namespace DriveSelfTestRules;

// Checks the words and decisions of DriveSelfTestRules in tables, then leads a DriveSelfTestCenter
// through readings put into the report store. A reading with a running test starts the watch; a
// later one with none running and an entry in its log ends it. That end goes out as a signal, a
// toast and, where the settings allow, a notification. The order of the readings matters, since
// each is judged against what was seen before it. Two tests use the demo drives instead, where a
// start goes through the engine and has to be waited for.
DriveSelfTestEntry entry(std::string_view kind, std::string_view result, std::uint64_t hours,
                         std::optional<std::uint64_t> lba = std::nullopt) {
    return testing::selfTestEntry(kind, result, hours, lba);
}

// An idle drive that offers all kinds, with one passed short test at 1200 hours in its log. The
// other samples start from this one.
DriveSelfTest offered() { return testing::offeringAll({entry("short", "passed", 1200)}); }

// The number is the percent still to do, as the drive reports it, so 70 is shown as 30 % done. The
// offers and the old log stay in place while the test runs.
DriveSelfTest running(std::string_view kind, std::uint8_t remaining) {
    DriveSelfTest t = offered();
    t.running = DriveSelfTestProgress{halvora::testing::kindOf(kind), remaining};
    return t;
}

TEST(DriveSelfTestRulesTest, OffersAndTheirWords) {
    DriveSelfTest t = offered();
    EXPECT_EQ(offers(t), (std::vector<Offer>{{DriveSelfTestKind::Short, 2},
                                             {DriveSelfTestKind::Extended, 95},
                                             {DriveSelfTestKind::Conveyance, 5}}));
    // The offers keep the drive's own order. The vendor's own kind is left out, and a kind listed
    // twice is offered once.
    t.offered.kinds = {DriveSelfTestKind::Extended, DriveSelfTestKind::VendorSpecific, DriveSelfTestKind::Short,
                       DriveSelfTestKind::Short};
    // A kind without a duration is still offered, only without a time, as the Conveyance line
    // below shows.
    t.offered.short_minutes.reset();
    EXPECT_EQ(offers(t),
              (std::vector<Offer>{{DriveSelfTestKind::Extended, 95}, {DriveSelfTestKind::Short, std::nullopt}}));

    // Durations are rounded for reading. 119 minutes still shows in minutes, while 150 is 2.5
    // hours and shows as 3, and 1000 is 16.7 hours and shows as 17. A duration of 0 is shown as 1
    // minute.
    const struct {
        Offer offer;
        const char* line;
    } lines[] = {
        {{DriveSelfTestKind::Short, 2}, "Short, about 2 minutes"},
        {{DriveSelfTestKind::Short, 1}, "Short, about 1 minute"},
        {{DriveSelfTestKind::Short, 0}, "Short, about 1 minute"},
        {{DriveSelfTestKind::Extended, 95}, "Extended, about 95 minutes"},
        {{DriveSelfTestKind::Extended, 119}, "Extended, about 119 minutes"},
        {{DriveSelfTestKind::Extended, 150}, "Extended, about 3 hours"},
        {{DriveSelfTestKind::Extended, 1000}, "Extended, about 17 hours"},
        {{DriveSelfTestKind::Conveyance, 5}, "Conveyance, about 5 minutes"},
        {{DriveSelfTestKind::Conveyance, std::nullopt}, "Conveyance"},
    };
    for (const auto& c : lines) EXPECT_EQ(offerLine(c.offer), c.line);

    // Null stands for a drive with no self-test data. It shows nothing, unlike a drive that was
    // read and offers no test, which gets a sentence.
    EXPECT_EQ(shows(nullptr), Shows::nothing);
    EXPECT_EQ(shows(&t), Shows::offers);
    DriveSelfTest none;
    // A reason that came with the reading is shown as it is. The general sentence is used where
    // there is none.
    none.why_not = "The ASMedia ASM2362 bridge can\u2019t pass a self-test to its drive.";
    EXPECT_EQ(shows(&none), Shows::notOffered);
    EXPECT_EQ(whyNot(none), "The ASMedia ASM2362 bridge can\u2019t pass a self-test to its drive.");
    EXPECT_EQ(whyNot(DriveSelfTest{}), "This drive doesn\u2019t offer a self-test.");
    const DriveSelfTest run = running("short", 70);
    // This sample still carries its offers, so a running test goes before them: no second test is
    // offered meanwhile.
    EXPECT_EQ(shows(&run), Shows::running);
}

TEST(DriveSelfTestRulesTest, ProgressAndTimeLeft) {
    // The time left is the estimate times the percent remaining, rounded up: 2 minutes at 70 % is
    // 1.4 and gives 2, and 95 at 50 % is 47.5 and gives 48. An estimate of 0 counts as none, so no
    // time is shown. The largest estimate is held to 1'000'000 minutes, which is 16,667 hours.
    const struct {
        std::optional<std::int64_t> estimate;
        std::int64_t remaining;
        std::optional<std::int64_t> left;
        const char* line;
    } cases[] = {
        {2, 70, 2, "30 % done \u00B7 About 2 minutes left"},
        {95, 50, 48, "50 % done \u00B7 About 48 minutes left"},
        {95, 10, 10, "90 % done \u00B7 About 10 minutes left"},
        {2, 0, 0, "100 % done \u00B7 Less than a minute left"},
        {600, 100, 600, "0 % done \u00B7 About 10 hours left"},
        {std::nullopt, 40, std::nullopt, "60 % done"},
        {0, 40, std::nullopt, "60 % done"},
        // A percent the drive can't mean is held to 0–100.
        {10, 250, 10, "0 % done \u00B7 About 10 minutes left"},
        {10, -5, 0, "100 % done \u00B7 Less than a minute left"},
        // An estimate beyond any drive's doesn't overflow.
        {INT64_MAX, 100, 1'000'000, "0 % done \u00B7 About 16,667 hours left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(minutesLeft(c.estimate, c.remaining), c.left);
        DriveSelfTestProgress running{DriveSelfTestKind::Short, 0};
        // The field is one byte. Without the clamp, -5 would wrap around to 251 and stand for a
        // test that has barely begun.
        running.percent_remaining = static_cast<std::uint8_t>(std::clamp<std::int64_t>(c.remaining, 0, 255));
        // Only a percent that fits the byte goes through progressLine(). The -5 case is checked by
        // minutesLeft() alone, which takes a wider number.
        if (c.remaining >= 0 && c.remaining <= 255) {
            EXPECT_EQ(progressLine(running, c.estimate), c.line);
        }
    }
    EXPECT_EQ(runningTitle(DriveSelfTestKind::Extended), "Extended self-test running");
    // With a kind the drive doesn't tell, the title leaves the kind out instead of naming an
    // unknown one.
    EXPECT_EQ(runningTitle(DriveSelfTestKind::Unknown), "Self-test running");
}

TEST(DriveSelfTestRulesTest, ResultsAndTheirNotifications) {
    // A block is named only for a failure: the stopped test has block 77 in its entry, yet its
    // title and body leave it out. The body repeats the result only where the title is less exact,
    // as with "Failed: a segment" or "Aborted: format". A test that was stopped, interrupted or
    // aborted does not count as failed, and neither does an unknown result.
    const struct {
        DriveSelfTestEntry entry;
        const char* words;
        bool failed;
        const char* title;
        const char* body;
    } cases[] = {
        {entry("short", "passed", 1234), "Passed", false, "Self-test passed on \u201CWork HDD\u201D",
         "Short self-test \u00B7 1,234 power-on hours"},
        {entry("extended", "failed_read", 1300, 12345), "Failed: read", true,
         "Self-test failed on \u201CWork HDD\u201D at block 12,345",
         "Extended self-test \u00B7 Failed: read \u00B7 1,300 power-on hours"},
        {entry("short", "failed_segment", 1), "Failed: a segment", true, "Self-test failed on \u201CWork HDD\u201D",
         "Short self-test \u00B7 Failed: a segment \u00B7 1 power-on hour"},
        {entry("short", "fatal_error", 2), "Failed: fatal error", true, "Self-test failed on \u201CWork HDD\u201D",
         "Short self-test \u00B7 Failed: fatal error \u00B7 2 power-on hours"},
        {entry("extended", "aborted_by_host", 9, 77), "Stopped", false, "Self-test stopped on \u201CWork HDD\u201D",
         "Extended self-test \u00B7 9 power-on hours"},
        {entry("conveyance", "interrupted_by_reset", 9), "Interrupted by a reset", false,
         "Self-test interrupted by a reset on \u201CWork HDD\u201D", "Conveyance self-test \u00B7 9 power-on hours"},
        {entry("short", "aborted_format", 9), "Aborted: format", false, "Self-test aborted on \u201CWork HDD\u201D",
         "Short self-test \u00B7 Aborted: format \u00B7 9 power-on hours"},
        {entry("unknown", "unknown", 0), "Unknown result", false, "Self-test ended on \u201CWork HDD\u201D",
         "Self-test \u00B7 0 power-on hours"},
        {entry("short", "failed", 3), "Failed", true, "Self-test failed on \u201CWork HDD\u201D",
         "Short self-test \u00B7 Failed \u00B7 3 power-on hours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(resultWords(c.entry.result), c.words);
        EXPECT_EQ(DriveSelfTestRules::failed(c.entry.result), c.failed);
        EXPECT_EQ(endTitle(c.entry, QStringLiteral("Work HDD")), c.title);
        EXPECT_EQ(endBody(c.entry), c.body);
    }
    // Not a way for a test to end, but an entry can hold it while its test is under way, so it
    // needs a word of its own.
    EXPECT_EQ(resultWords(DriveSelfTestOutcome::InProgress), "Running");
    EXPECT_EQ(kindTitle(DriveSelfTestKind::VendorSpecific), "Vendor\u2019s own");
}

// There are two ways to recognise an end. After a test was seen running, a reading without one and
// with a finished entry at the top of the log is enough. If it was never seen running, the log
// itself must have changed since the watch began.
TEST(DriveSelfTestRulesTest, AWatchedTestEndsWhenTheDriveRunsNoneAndItsLogHasTheEntry) {
    const DriveSelfTestEntry passed = entry("short", "passed", 1200);
    const DriveSelfTestEntry failedRead = entry("extended", "failed_read", 1300, 12345);
    // A missing log means it couldn't be read, and an empty one that it was read and holds
    // nothing. The two must be kept apart: only an empty log shows that an entry found later is
    // new.
    const auto reading = [](std::optional<std::vector<DriveSelfTestEntry>> log, bool running = false) {
        DriveSelfTest t = offered();
        t.log = std::move(log);
        if (running) t.running = DriveSelfTestProgress{DriveSelfTestKind::Short, 10};
        return t;
    };
    // Logs run from the newest entry to the oldest, so a test that has just ended is put at the
    // front.
    const std::vector<DriveSelfTestEntry> before{passed, entry("extended", "passed", 1100)};
    // A full log stays at 21 entries when a new one comes in, because the oldest drops out. Its
    // length can't show the new entry, only its content can.
    std::vector<DriveSelfTestEntry> full(21, passed);
    std::vector<DriveSelfTestEntry> fullAfter = full;
    fullAfter.insert(fullAfter.begin(), failedRead);
    fullAfter.pop_back();
    // The other way round: the front entry equals the one before it, so only the length, 3 instead
    // of 2, shows that a test ended.
    std::vector<DriveSelfTestEntry> twice = before;
    twice.insert(twice.begin(), passed);
    // An entry can be in the log before its test is over. Taking it for the end would report a
    // result that isn't there yet.
    const DriveSelfTestEntry inProgress = entry("short", "in_progress", 1200);
    // The table takes what was watched from this, not braced in place: GCC 12 at -O2 takes the
    // optional log of a braced member of the table's temporaries for maybe uninitialised where it
    // is destroyed.
    const auto watch = [](std::optional<std::vector<DriveSelfTestEntry>> log, bool seenRunning) {
        return DriveSelfTestRules::Watched{std::move(log), seenRunning};
    };
    const struct {
        const char* what;
        DriveSelfTestRules::Watched watched;
        DriveSelfTest now;
        // Empty means that no end can be told from this reading, and the watch goes on.
        std::optional<DriveSelfTestEntry> end;
    } cases[] = {
        {"seen running, now none, a new entry", watch(before, true), reading(std::vector{failedRead, passed}),
         failedRead},
        // The same kind and result in the same power-on hour as the entry before it: an end all the same.
        {"seen running, the same entry again", watch(before, true), reading(twice), passed},
        {"seen running, the log unchanged", watch(before, true), reading(before), passed},
        {"seen running, still running", watch(before, true), reading(twice, true), std::nullopt},
        {"seen running, the log unreadable", watch(before, true), reading(std::nullopt), std::nullopt},
        {"seen running, the log empty", watch(before, true), reading(std::vector<DriveSelfTestEntry>{}), std::nullopt},
        {"seen running, its entry still in progress", watch(before, true), reading(std::vector{inProgress, passed}),
         std::nullopt},
        // Started here and over before a reading showed it running: the log tells.
        {"unseen, the log grew by the same entry", watch(before, false), reading(twice), passed},
        {"unseen, a full log took a new entry", watch(full, false), reading(fullAfter), failedRead},
        {"unseen, a first entry", watch(std::vector<DriveSelfTestEntry>{}, false), reading(std::vector{passed}),
         passed},
        {"unseen, the log read first now", watch(std::nullopt, false), reading(std::vector{passed}), passed},
        {"unseen, nothing new yet", watch(before, false), reading(before), std::nullopt},
        {"unseen, running now", watch(before, false), reading(twice, true), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ended(c.watched, c.now), c.end) << c.what;
}

// One known drive with all notifications on and no engine. Readings are put straight into the
// store, so each test decides what the centre sees and when.
class DriveSelfTestCenterTest : public StoresTest {
protected:
    DriveSelfTestCenterTest() {
        notifyAll();
        DriveRecord record;
        record.key = key;
        record.autoName = "Work HDD";
        record.firstSeen = record.lastSeen = now;
        // The name in the titles comes from this record. It has no custom name, so "Work HDD" is
        // the automatic one.
        drives.kept().setRecords({{key, record}});
    }
    // Stands in for one reading of the drive. It replaces all reports with this one; without a
    // test the report is there but says nothing of self-tests.
    void read(std::optional<DriveSelfTest> test) {
        HealthReport r;
        r.drive_key = key;
        r.drive_self_test = std::move(test);
        drives.kept().setReports({{key, r}});
    }
    // Members get their initial values before the constructor's body runs, so the key is already
    // set when the record above is made, although it is declared last.
    std::string key = "WD-1";
};

// Takes one test from its first reading through a failed reading and a poll to its end, then gives
// the final reading again. The timers are the test's own, so the 30 s pass without waiting.
TEST_F(DriveSelfTestCenterTest, PicksARunningTestUpFollowsItAndTellsItsEndOnce) {
    std::vector<std::pair<std::string, DriveSelfTestEntry>> ends;
    QObject::connect(&selfTests, &DriveSelfTestCenter::ended, &selfTests,
                     [&](const std::string& k, const DriveSelfTestEntry& e) { ends.emplace_back(k, e); });
    // Connected before the first reading, so the single change counted below is the one that made
    // the test known as running.
    testing::Counter changes(&selfTests, &DriveSelfTestCenter::changed);

    read(running("unknown", 70));  // the first reading after a start: the test is under way
    EXPECT_TRUE(selfTests.running(key));
    EXPECT_TRUE(selfTests.polling());
    // One timer and no more: a second one would read the drive twice in each period.
    EXPECT_EQ(timers->live(), 1u);
    EXPECT_EQ(changes.count(), 1);
    // ATA doesn't say which kind runs; the kind started from here gives the estimate.
    EXPECT_EQ(selfTests.runningEstimate(key), std::nullopt);

    // A failed reading says nothing of the test: it still runs, no end is told.
    read(std::nullopt);
    EXPECT_TRUE(selfTests.running(key));
    EXPECT_TRUE(notifications->posted.empty());

    // Every 30 s the drive is read again, and the reads go on while it runs.
    timers->advance(std::chrono::seconds(DriveSelfTestCenter::kPollSeconds));
    // Still one after it fired: polling goes on while the test runs, and the poll has not left an
    // extra timer behind.
    EXPECT_EQ(timers->live(), 1u);

    DriveSelfTest done = offered();
    // The new entry goes in front of the passed one from offered(), because the front is where the
    // centre looks for the end.
    done.log->insert(done.log->begin(), entry("extended", "failed_read", 1300, 12345));
    read(done);
    EXPECT_FALSE(selfTests.running(key));
    EXPECT_FALSE(selfTests.polling());
    // No timer may outlive the last running test, or an idle drive would be read every 30 s for
    // nothing.
    EXPECT_EQ(timers->live(), 0u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].first, key);
    EXPECT_EQ(ends[0].second.failing_lba, 12345u);
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Self-test failed on \u201CWork HDD\u201D at block 12,345");
    EXPECT_EQ(notifications->posted[0].body, "Extended self-test \u00B7 Failed: read \u00B7 1,300 power-on hours");

    // The toast says the same, and stays until closed; the sheet shows the result until the next start.
    ASSERT_EQ(state.toasts.items().size(), 1u);
    const ToastItem& toast = state.toasts.items()[0];
    EXPECT_EQ(toast.title, "Self-test failed on \u201CWork HDD\u201D at block 12,345");
    EXPECT_EQ(toast.detail, "Extended self-test \u00B7 Failed: read \u00B7 1,300 power-on hours");
    EXPECT_EQ(toast.tone, ToastItem::Tone::failure);
    // Kept after the watch has ended, so the window can still show the result when no test is
    // running.
    ASSERT_TRUE(selfTests.lastEnded(key));
    EXPECT_EQ(selfTests.lastEnded(key)->result, DriveSelfTestOutcome::FailedRead);

    // The same reading again tells nothing new.
    read(done);
    EXPECT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(state.toasts.items().size(), 1u);
}

TEST(DriveSelfTestRulesTest, WhatTheWindowAndTheTraySayWhileATestRuns) {
    // With no data or no test running, both texts are missing, not empty, so a caller can leave
    // the line out. The 64 minutes are 85 times 0.75, which is 63.75, rounded up. Without an
    // estimate the line stops after the percent.
    const struct {
        std::optional<DriveSelfTest> test;
        std::optional<std::int64_t> estimate;
        std::optional<QString> shortWords;
        std::optional<QString> line;
    } cases[] = {
        {std::nullopt, 85, std::nullopt, std::nullopt},
        {offered(), 85, std::nullopt, std::nullopt},
        // 25 % into an extended test of 85 minutes: 64 minutes are left, from the drive's own estimate.
        {running("extended", 75), 85, "Self-test 25 %",
         "Extended self-test running \u00B7 25 % done \u00B7 About 64 minutes left"},
        {running("unknown", 100), std::nullopt, "Self-test 0 %", "Self-test running \u00B7 0 % done"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for a drive without self-test data, the same as in shows().
        const DriveSelfTest* test = c.test ? &*c.test : nullptr;
        EXPECT_EQ(runningShort(test), c.shortWords);
        EXPECT_EQ(runningLine(test, c.estimate), c.line);
    }
    const ToastItem passed = endToast("K", entry("short", "passed", 1200), "Disk");
    EXPECT_EQ(passed.title, "Self-test passed on \u201CDisk\u201D");
    EXPECT_EQ(passed.tone, ToastItem::Tone::success);
    EXPECT_EQ(passed.symbol, "checkmark.circle");
    // A stopped test is neither a success nor a failure, so it gets the neutral symbol and not the
    // check mark.
    EXPECT_EQ(endToast("K", entry("short", "aborted_by_host", 1200), "Disk").symbol, "info.circle");
}

// Only the causes "Tell me when a drive needs attention" switches on: a failed test's end is told,
// a passed one's stays in the window.
TEST_F(DriveSelfTestCenterTest, AFailedEndIsToldUnderTheDriveNeedsAttentionSwitch) {
    // The fixture switched all causes on, so they are cleared first. Otherwise another cause could
    // let the passed end through.
    for (auto cause : allNotificationCauses) prefs.setNotify(cause, false);
    for (auto cause : {NotificationCause::watch, NotificationCause::replace, NotificationCause::newErrors,
                       NotificationCause::temperature})
        prefs.setNotify(cause, true);
    // The same object serves both rounds, so its log grows: the passed entry goes in front first,
    // and later the failed one in front of that.
    DriveSelfTest done = offered();
    read(running("short", 50));
    done.log->insert(done.log->begin(), entry("short", "passed", 1201));
    read(done);
    EXPECT_TRUE(notifications->posted.empty());
    // The toast comes even when no notification is sent: the switches hold back only what leaves
    // the window.
    ASSERT_EQ(state.toasts.items().size(), 1u);
    EXPECT_EQ(state.toasts.items()[0].title, "Self-test passed on \u201CWork HDD\u201D");

    // A second running reading opens a new watch. Without it the failed entry would arrive with
    // nothing being watched.
    read(running("short", 50));
    done.log->insert(done.log->begin(), entry("short", "failed_read", 1201, 77));
    read(done);
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Self-test failed on \u201CWork HDD\u201D at block 77");
    EXPECT_TRUE(notifications->posted[0].timeSensitive);
}

// No running reading came first and nothing was started here, so the entry in the log belongs to a
// test that was over before the centre looked. Telling it would repeat old results at each start
// of the application.
TEST_F(DriveSelfTestCenterTest, AResultSeenAtStartIsNotToldAgain) {
    DriveSelfTest done = offered();
    read(done);
    EXPECT_FALSE(selfTests.polling());
    EXPECT_TRUE(notifications->posted.empty());
}

TEST_F(StoresTest, ADemoDrivesSelfTestGoesOnAfterQuitAndRestart) {
    // Set before the demo starts and held until the test returns, so the second store below runs
    // under the same value. The name also appears in the file checked below.
    testing::ScopedEnv desktop("HALVORA_FIXTURE", QByteArray("desktop"));
    startDemo();
    const std::string sda = "WDC WD20EZBX-00AYRA0|WD-WX12D1000000";
    selfTests.start(sda, "extended");
    // The start is answered later, on the main thread's events. Waiting for both conditions makes
    // sure that the command is over and that a reading has shown the test running.
    ASSERT_TRUE(testing::waitUntil([&] { return !selfTests.busy(sda) && selfTests.running(sda); }));
    EXPECT_TRUE(QFile::exists(data.path() + "/Demo/self-tests-desktop.json"));

    // The next run, on the same data folder: the drive still runs the test it was given.
    testing::OwnDrives againSet{services};
    // A second store on the same services takes the place of a restarted application. It shares no
    // reports with the first one, so what it finds must come from the drives as it reads them.
    DriveStore& again = againSet.checker;
    again.start();
    ASSERT_TRUE(testing::waitUntil([&] { return !again.checkingAll(); }));
    const auto report = again.reports().find(sda);
    // Checked before the iterator is used: with no report for the drive, the lines below would
    // read past the end of the map.
    ASSERT_NE(report, again.reports().end());
    ASSERT_TRUE(report->second.drive_self_test && report->second.drive_self_test->running);
    // The kind has to survive as well, not just the fact that some test runs.
    EXPECT_EQ(report->second.drive_self_test->running->kind, DriveSelfTestKind::Extended);
}

// Power-on hours stand still on the demo, so two short tests leave the same entry twice.
TEST_F(StoresTest, TwoIdenticalShortTestsInARowBothEnd) {
    testing::ScopedEnv desktop("HALVORA_FIXTURE", QByteArray("desktop"));
    notifyAll();
    startDemo();
    const std::string sda = "WDC WD20EZBX-00AYRA0|WD-WX12D1000000";
    std::vector<DriveSelfTestEntry> ends;
    QObject::connect(&selfTests, &DriveSelfTestCenter::ended, &selfTests,
                     [&](const std::string&, const DriveSelfTestEntry& e) { ends.push_back(e); });
    // Each round goes through start, seen running, finished and read again. The second must not be
    // taken for a repeat of the first, although its entry is the same.
    for (std::size_t round = 1; round <= 2; ++round) {
        // Emptied each round, so the one toast found at the end belongs to this round.
        state.toasts.setItems({});
        selfTests.start(sda, "short");
        // The test must have been seen running before it is finished, because that is what lets an
        // identical entry count as a new end.
        ASSERT_TRUE(testing::waitUntil([&] { return !selfTests.busy(sda) && selfTests.running(sda); }));
        drives.engine()->fixtureCommand("self-test-finish sda passed");
        // Asks for a reading now, so the test doesn't have to wait for the next poll, up to 30 s
        // away.
        drives.checkNow(sda);
        ASSERT_TRUE(testing::waitUntil([&] { return ends.size() == round; })) << "round " << round;
        ASSERT_EQ(state.toasts.items().size(), 1u);
        EXPECT_EQ(state.toasts.items()[0].title, "Self-test passed on \u201C" + drives.name(sda) + "\u201D");
    }
    // Shows that the case is a real one: the two entries are equal in full, so comparing them
    // could not have told the ends apart.
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(ends[1].result, DriveSelfTestOutcome::Passed);
    // Counted by title, since other notifications may be in the list. Two with the same words are
    // right here, one for each test.
    EXPECT_EQ(std::count_if(notifications->posted.begin(), notifications->posted.end(),
                            [](const UserNotification& n) { return n.title.startsWith("Self-test passed"); }),
              2);
}

TEST_F(DriveSelfTestCenterTest, ACommandWithoutAnEngineIsRefusedWithASentence) {
    // A precondition: this fixture never starts the demo, so the store has no engine to send a
    // command to.
    ASSERT_EQ(drives.engine(), nullptr);
    selfTests.start(key, "short");
    // The refusal comes at once, so there is nothing to wait for. The drive must not stay busy,
    // since no answer will arrive to clear it.
    EXPECT_FALSE(selfTests.busy(key));
    EXPECT_EQ(selfTests.refusal(key), "The drive engine isn\u2019t running.");
}

}  // namespace
}  // namespace halvora::model_driveselftests_test
