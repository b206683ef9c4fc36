// SPDX-License-Identifier: GPL-3.0-or-later
// The notifications each cause posts, with their exact titles and bodies, and the gates in front
// of them.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Model/Notifier.hpp"
#include "Model/WindowOpener.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_notifier_test {
namespace {

using testing::StoresTest;
using testing::waitUntil;

// Each test works with two copies of one drive: `record`, handed to the Notifier as the reading's
// outcome, and the one kept in the store under the same key. The passed copy gives the name, the
// shown level and the told level, while the drive's own notification switch and the day stamps in
// `notified` are looked up in the store. A test that changes only one copy relies on that split.
class NotifierTest : public StoresTest {
protected:
    // Both levels start at Watch, so a reading that leaves the level alone has nothing untold to
    // post. Tests of errors, heat and wear can then compare the whole posted list without a level
    // notification in it.
    NotifierTest() {
        record.key = "K|1";
        record.autoName = "Work SSD";
        record.shownLevel = VerdictLevel::watch;
        record.toldLevel = VerdictLevel::watch;
        record.firstSeen = record.lastSeen = now;
        drives.kept().setRecords({{record.key, record}});
        notifyAll();
    }
    static HealthReport report(std::optional<std::uint64_t> mediaErrors = std::nullopt,
                               std::optional<std::int64_t> used = std::nullopt) {
        // The Info reason comes first on purpose: the expected bodies start with "Spare is running
        // low.", so they hold only if the Notifier passes over Info reasons rather than taking the
        // first one.
        HealthReport r;
        r.values.media_errors = mediaErrors;
        r.values.percentage_used = used;
        r.assessment.reasons = {{ReasonCode::UnsafeShutdowns, zelvar::verdict::Level::Info, "Plenty of life left."},
                                {ReasonCode::SpareLow, zelvar::verdict::Level::Watch, "Spare is running low."}};
        return r;
    }
    // Reduces what was posted to title and body in posting order, so that one comparison checks
    // the texts, the count and the order together. The urgency flag, the drive key and the
    // identifier have to be checked on `notifications->posted` itself.
    std::vector<std::pair<QString, QString>> posted() const {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& n : notifications->posted) out.emplace_back(n.title, n.body);
        return out;
    }
    DriveRecord record;
};

TEST_F(NotifierTest, LevelChangesPostOnlyForTheMovesThatMatterAndWhatWasNeverTold) {
    // A row reads: the level last told, the level shown before this reading, the level it gives
    // now, what must be posted, and the told level the call must return for the record. An empty
    // `toldAfter` means that nothing counts as told any more.
    struct Case {
        std::optional<VerdictLevel> told, before, after;
        std::vector<std::pair<QString, QString>> expected;
        std::optional<VerdictLevel> toldAfter;
        bool timeSensitive = false;
    };
    using L = VerdictLevel;
    const std::pair<QString, QString> watch{"Work SSD: Watch", "Spare is running low. Keep a current backup."};
    const std::pair<QString, QString> replace{"Work SSD: Replace soon",
                                              "Spare is running low. Back it up now and plan a replacement."};
    // Watch told, then no data, then Watch again stays silent, while Replace soon after the same
    // gap is posted again. A step down from Replace soon to Watch posts nothing and keeps Replace
    // soon as told. Only a Good reading clears the told level here; a reading without data keeps
    // it, so a drive that drops out for a while isn't taken for one never told.
    const std::vector<Case> cases{
        {std::nullopt, L::good, L::watch, {watch}, L::watch},
        {L::watch, L::noData, L::watch, {}, L::watch},
        {L::replaceSoon, L::replaceSoon, L::watch, {}, L::replaceSoon},
        {L::watch, L::watch, L::good, {}, std::nullopt},
        {L::watch, L::watch, L::replaceSoon, {replace}, L::replaceSoon, true},
        {L::replaceSoon, L::noData, L::replaceSoon, {replace}, L::replaceSoon, true},
        {L::watch, L::noData, L::noData, {}, L::watch},
        // A drive in trouble at its first reading, or known to be but never told (notifications
        // were off, or an older copy kept the record), is told once; told, a restart says nothing.
        {std::nullopt, std::nullopt, L::watch, {watch}, L::watch},
        {std::nullopt, std::nullopt, L::replaceSoon, {replace}, L::replaceSoon, true},
        {std::nullopt, L::noData, L::watch, {watch}, L::watch},
        {std::nullopt, L::watch, L::watch, {watch}, L::watch},
        {std::nullopt, L::replaceSoon, L::replaceSoon, {replace}, L::replaceSoon, true},
        {L::watch, L::watch, L::watch, {}, L::watch},
        {L::replaceSoon, L::replaceSoon, L::replaceSoon, {}, L::replaceSoon},
    };
    for (const auto& c : cases) {
        notifications->posted.clear();
        DriveRecord updated = record;
        updated.toldLevel = c.told;
        // Storing a new record for each row also drops the day stamp the row before may have left.
        // Watch is posted once a day for a drive, so without this the first row's post would
        // silence every later row that expects one.
        drives.kept().setRecords({{record.key, updated}});
        updated.shownLevel = c.after;
        // The engine's own verdict, as a report at that level has it.
        HealthReport reading = report();
        reading.source = zelvar::health::Source::Nvme;
        if (c.after == L::replaceSoon) reading.assessment.verdict = zelvar::verdict::Verdict::ReplaceSoon;
        EXPECT_EQ(Notifier::healthChanged(services, drives, updated, c.before, reading, nullptr), c.toldAfter);
        EXPECT_EQ(posted(), c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(notifications->posted[0].timeSensitive, c.timeSensitive);
            EXPECT_EQ(notifications->posted[0].driveKey, "K|1");
        }
    }
    // Without a non-info reason the body is the advice alone; a drive with a custom name uses it.
    notifications->posted.clear();
    DriveRecord named = record;
    named.customName = "Photos";
    named.shownLevel = L::replaceSoon;
    HealthReport quiet;
    Notifier::healthChanged(services, drives, named, L::good, quiet, nullptr);
    EXPECT_EQ(posted(), (std::vector<std::pair<QString, QString>>{
                            {"Photos: Replace soon", "Back it up now and plan a replacement."}}));
    // The body is the line the drive's page shows under its verdict, whatever led to it.
    notifications->posted.clear();
    // The report is still the one without reasons and the level move is the same as above, so the
    // changed body can only come from `shownSentence`, which takes the place of the composed
    // advice.
    named.shownSentence = "Read test found 3 unreadable files. Back it up now and plan a replacement.";
    Notifier::healthChanged(services, drives, named, L::good, quiet, nullptr);
    EXPECT_EQ(posted(), (std::vector<std::pair<QString, QString>>{
                            {"Photos: Replace soon", QString::fromStdString(*named.shownSentence)}}));
}

TEST_F(NotifierTest, ADriveNotToldWhileItsNotificationsWereOffIsToldOnceTheyAreOn) {
    DriveRecord updated = record;
    // Only the passed copy forgets what was told; the stored record still says Watch. The post at
    // the end therefore shows that the told level is judged from the argument.
    updated.toldLevel.reset();
    prefs.setNotify(NotificationCause::watch, false);
    EXPECT_EQ(Notifier::healthChanged(services, drives, updated, std::nullopt, report(), nullptr), std::nullopt);
    // The two switches are tried one at a time: first the cause is off for all drives, then the
    // cause is on and this drive's own switch is off. `updated` isn't touched, so the refusal must
    // come from the stored record.
    drives.editRecord("K|1", [](DriveRecord& r) { r.notifications = false; });
    prefs.setNotify(NotificationCause::watch, true);
    EXPECT_EQ(Notifier::healthChanged(services, drives, updated, VerdictLevel::watch, report(), nullptr), std::nullopt);
    EXPECT_TRUE(notifications->posted.empty());
    drives.editRecord("K|1", [](DriveRecord& r) { r.notifications = true; });
    // The level was Watch before and is Watch now, so no move causes this post, only the empty
    // told level. It also shows that the two refused attempts left no day stamp, which would have
    // held this one back until tomorrow.
    EXPECT_EQ(Notifier::healthChanged(services, drives, updated, VerdictLevel::watch, report(), nullptr),
              VerdictLevel::watch);
    EXPECT_EQ(posted(), (std::vector<std::pair<QString, QString>>{
                            {"Work SSD: Watch", "Spare is running low. Keep a current backup."}}));
}

// The demo's drives at Watch and Replace soon, on a store started twice on one data folder.
TEST_F(StoresTest, ADriveAlreadyInTroubleIsToldAtItsFirstReadingAndNotAgainAfterARestart) {
    notifyAll();
    startDemo();
    // The level's notifications (wear and heat have their own).
    const auto levelsTold = [&] {
        std::map<std::string, int> told;
        for (const auto& n : notifications->posted)
            if (n.title.endsWith(": Watch") || n.title.endsWith(": Replace soon")) ++told[n.driveKey];
        return told;
    };
    auto told = levelsTold();
    std::set<std::string> troubled;
    for (const auto& [key, record] : drives.records())
        if (record.shownLevel == VerdictLevel::watch || record.shownLevel == VerdictLevel::replaceSoon) {
            troubled.insert(key);
            EXPECT_EQ(told[key], 1) << key;
            // The told level is read back from the file rather than from memory, because the
            // second store below has only the file to learn from that these drives were told.
            EXPECT_EQ(RecordStore::loadDrives().at(key).toldLevel, record.shownLevel) << key;
        }
    ASSERT_FALSE(troubled.empty());
    // The loop proves one notification for each drive in trouble; equal sizes prove that no other
    // drive got one. The assertion before it keeps the test from passing on a demo in which the
    // loop found nothing to check.
    EXPECT_EQ(told.size(), troubled.size());

    notifications->posted.clear();
    // Stands for the restart: a second set of stores on the same services, and so on the same data
    // folder and the same posted list. The wait lets its first round of checks end before the
    // silence is judged, since a notification could otherwise still be on its way.
    testing::OwnDrives againSet{services};
    DriveStore& again = againSet.checker;
    again.start();
    ASSERT_TRUE(waitUntil([&] { return !again.checkingAll(); }));
    EXPECT_TRUE(levelsTold().empty());
}

TEST_F(NotifierTest, WatchIsOnceADayReplaceIsEveryTime) {
    DriveRecord updated = record;
    updated.shownLevel = VerdictLevel::watch;
    // Both calls describe the same move from Good to Watch, and neither result is written back to
    // `updated`, so the second is held back by the day stamp alone.
    Notifier::healthChanged(services, drives, updated, VerdictLevel::good, report(), nullptr);
    Notifier::healthChanged(services, drives, updated, VerdictLevel::good, report(), nullptr);
    EXPECT_EQ(notifications->posted.size(), 1u);
    // The stamp is the calendar day in local time, not a span of 24 hours, and it is in both the
    // live record and the file, so a restart on the same day doesn't post Watch again.
    const std::string today = now.toLocalTime().date().toString(Qt::ISODate).toStdString();
    EXPECT_EQ(drives.records().at("K|1").notified.at("watch"), today);
    EXPECT_EQ(RecordStore::loadDrives().at("K|1").notified.at("watch"), today);
    now = now.addDays(1);
    Notifier::healthChanged(services, drives, updated, VerdictLevel::good, report(), nullptr);
    EXPECT_EQ(notifications->posted.size(), 2u);

    // Replace soon has no daily limit: two equal calls add two posts to the two Watch ones, which
    // makes four.
    updated.shownLevel = VerdictLevel::replaceSoon;
    Notifier::healthChanged(services, drives, updated, VerdictLevel::watch, report(), nullptr);
    Notifier::healthChanged(services, drives, updated, VerdictLevel::watch, report(), nullptr);
    EXPECT_EQ(notifications->posted.size(), 4u);
}

TEST_F(NotifierTest, MediaErrorsAndHeat) {
    // Compares two readings of a drive whose level stays the same, so only the error counts can
    // cause a post. The stored record is renewed each time so that no stamp from one pair of
    // counts affects the next.
    const auto errors = [&](std::optional<std::uint64_t> before, std::optional<std::uint64_t> after) {
        notifications->posted.clear();
        drives.kept().setRecords({{record.key, record}});
        const HealthReport previous = report(before);
        Notifier::healthChanged(services, drives, record, record.shownLevel, report(after), &previous);
        return posted();
    };
    EXPECT_TRUE(errors(3, 3).empty());
    EXPECT_EQ(
        errors(3, 5),
        (std::vector<std::pair<QString, QString>>{{"Work SSD reports new errors", "Media errors went from 3 to 5."}}));
    EXPECT_TRUE(notifications->posted[0].timeSensitive);
    // Only a rise between two known counts is news. A count that falls from 5 to 3, or one that
    // appears with no earlier figure to compare it with, posts nothing.
    EXPECT_TRUE(errors(5, 3).empty());
    EXPECT_TRUE(errors(std::nullopt, 5).empty());

    notifications->posted.clear();
    HealthReport hot = report();
    hot.assessment.reasons.push_back({ReasonCode::Temperature, zelvar::verdict::Level::Watch, "It runs hot."});
    Notifier::healthChanged(services, drives, record, record.shownLevel, hot, nullptr);
    EXPECT_TRUE(notifications->posted.empty());  // no temperature value
    // 71 °C is 71 × 9 / 5 + 32 = 159.8 °F, which the body shows rounded to 160. The reason alone
    // wasn't enough above: without a reading there is no figure to put in the text.
    hot.values.temperature_celsius = 71;
    Notifier::healthChanged(services, drives, record, record.shownLevel, hot, nullptr);
    EXPECT_EQ(posted(), (std::vector<std::pair<QString, QString>>{
                            {"Work SSD is running hot", "160 °F for 10 minutes. Check airflow."}}));
}

TEST_F(NotifierTest, WearMarksAreActedOnOnce) {
    // Plays the caller's part: the Notifier returns the mark it acted on, and the record must take
    // it over or the next reading would announce it again. Here -1 stands for no result.
    const auto crossed = [&](std::int64_t used) {
        auto result = Notifier::wearCrossed(services, drives, record, report(std::nullopt, used));
        if (result) record.wearNotified = result->wearNotified;
        return result ? result->wearNotified : -1;
    };
    // At 95 the highest mark passed is 90, and 99 passes no new one. 100 reaches the next mark,
    // and 120 finds it already noted.
    EXPECT_EQ(crossed(95), 90);
    EXPECT_EQ(crossed(99), -1);
    EXPECT_EQ(crossed(100), 100);
    EXPECT_EQ(crossed(120), -1);
    EXPECT_EQ(posted(), (std::vector<std::pair<QString, QString>>{
                            {"Work SSD has used 90 % of its rated life", "Plan a replacement."},
                            {"Work SSD has used 100 % of its rated life", "Plan a replacement."}}));
    EXPECT_EQ(Notifier::wearCrossed(services, drives, record, report()), std::nullopt);

    // Switched off, the mark is still consumed.
    record.wearNotified = 0;
    prefs.setNotify(NotificationCause::wear, false);
    notifications->posted.clear();
    // From 0 straight to 120 only the highest mark, 100, is returned; 90 is skipped. Because the
    // mark is returned even with the cause off, switching wear notifications on later doesn't
    // bring up a mark passed long before.
    EXPECT_EQ(crossed(120), 100);
    EXPECT_TRUE(notifications->posted.empty());
}

TEST_F(NotifierTest, GatesEndAPostWithoutATrace) {
    const auto tryPost = [&] {
        notifications->posted.clear();
        Notifier::post(services, drives, NotificationCause::replace, "K|1", "T", "B", false, false);
        return notifications->posted.size();
    };
    EXPECT_EQ(tryPost(), 1u);
    // The identifier starts with the drive's key and the cause, "K|1-replace-", which is 12
    // characters. Only that prefix is compared, as the rest isn't fixed by this test.
    EXPECT_EQ(notifications->posted[0].identifier.left(12), "K|1-replace-");
    {
        // The variable holds only within this block; its end puts the environment back, which the
        // "authorized" check after it depends on.
        testing::ScopedEnv automation("HALVORA_AUTOMATION", QByteArray("script"));
        EXPECT_EQ(tryPost(), 0u);
        EXPECT_EQ(Notifier::status(services), "unavailable");
    }
    EXPECT_EQ(Notifier::status(services), "authorized");
    prefs.setNotify(NotificationCause::replace, false);
    EXPECT_EQ(tryPost(), 0u);
    prefs.setNotify(NotificationCause::replace, true);
    drives.editRecord("K|1", [](DriveRecord& r) {
        r.notifications = false;
        // Emptied so that the check below means something: if `notified` is still empty after the
        // refused post, the gate stopped it before any stamp was written.
        r.notified.clear();
    });
    EXPECT_EQ(tryPost(), 0u);
    EXPECT_TRUE(drives.records().at("K|1").notified.empty());
    // A key without a record is still notified.
    notifications->posted.clear();
    Notifier::post(services, drives, NotificationCause::replace, "unknown", "T", "B", true, false);
    Notifier::post(services, drives, NotificationCause::replace, "unknown", "T", "B", true, false);
    EXPECT_EQ(notifications->posted.size(), 2u);
    // Without a notification service nothing is posted and the status says so.
    services.notifications = nullptr;
    Notifier::post(services, drives, NotificationCause::replace, "K|1", "T", "B", false, false);
    EXPECT_EQ(Notifier::status(services), "unavailable");
}

// A result of kind R as `edit` leaves it.
template <class R, class F>
JobResult made(F edit) {
    R r;
    edit(r);
    return r;
}

TEST_F(NotifierTest, FinishedTestsAreAnnouncedOneByOne) {
    // Builds a run of a single test. The snapshot is filed under the kind's raw word, which is how
    // the result is matched to its entry in `tests`.
    const auto run = [](TestKind kind, JobResult result, JobState state = JobState::Completed) {
        TestRun r;
        r.driveKey = "K|1";
        r.driveName = "Work SSD";
        r.tests = {{kind, Volume{}, 0}};
        JobSnapshot s;
        s.state = state;
        s.result = std::move(result);
        r.snapshots[std::string(rawValue(kind))] = s;
        return r;
    };
    struct Case {
        TestRun run;
        QString title, body;
    };
    // Durations are whole minutes rounded down: 59 seconds is "under a minute", 60 is "1 minute",
    // 150 is "2 minutes", and 7200 stays "120 minutes" rather than turning into hours. Rows that
    // set no seconds read as under a minute. The counts 1, 2 and 1,234 cover the singular, the
    // plural and the grouped digits.
    const std::vector<Case> cases{
        {run(TestKind::readFiles, made<ReadFilesResult>([](ReadFilesResult& r) { r.seconds = 59; })),
         "Read test finished: every file readable", "Work SSD · under a minute"},
        {run(TestKind::readFiles,
             made<ReadFilesResult>([](ReadFilesResult& r) { r.unreadable_count = 1, r.seconds = 60; })),
         "Read test found 1 unreadable file", "Work SSD · 1 minute"},
        {run(TestKind::readFiles,
             made<ReadFilesResult>([](ReadFilesResult& r) { r.unreadable_count = 1234, r.seconds = 150; })),
         "Read test found 1,234 unreadable files", "Work SSD · 2 minutes"},
        {run(TestKind::freeSpace, made<FreeSpaceResult>([](FreeSpaceResult& r) { r.bad_blocks = 0; })),
         "Free-space test finished: no errors", "Work SSD · under a minute"},
        {run(TestKind::freeSpace,
             made<FreeSpaceResult>([](FreeSpaceResult& r) { r.bad_blocks = 2, r.seconds = 7200; })),
         "Free-space test found 2 bad blocks", "Work SSD · 120 minutes"},
        {run(TestKind::speed, SpeedResult{}), "Speed test finished", "Work SSD · under a minute"},
        {run(TestKind::fsCheck, made<FsCheckResult>([](FsCheckResult& r) { r.outcome = CheckOutcome::NoErrors; })),
         "Filesystem check finished: no problems", "Work SSD · under a minute"},
        {run(TestKind::fsCheck, made<FsCheckResult>([](FsCheckResult& r) { r.outcome = CheckOutcome::ErrorsFixed; })),
         "Filesystem check fixed problems", "Work SSD · under a minute"},
        {run(TestKind::fsCheck, made<FsCheckResult>([](FsCheckResult& r) { r.outcome = CheckOutcome::ErrorsLeft; })),
         "Filesystem check found problems", "Work SSD · under a minute"},
        {run(TestKind::fsCheck, made<FsCheckResult>([](FsCheckResult& r) { r.outcome = CheckOutcome::NotRun; })),
         "Filesystem check couldn\u2019t run", "Work SSD · under a minute"},
    };
    for (const auto& c : cases) {
        notifications->posted.clear();
        Notifier::testsFinished(services, drives, c.run);
        ASSERT_EQ(notifications->posted.size(), 1u) << c.title;
        EXPECT_EQ(notifications->posted[0].title, c.title);
        EXPECT_EQ(notifications->posted[0].body, c.body);
    }
    notifications->posted.clear();
    // Both runs carry a result like the completed one, so it is the job's state, not the lack of a
    // result, that keeps them quiet.
    Notifier::testsFinished(services, drives, run(TestKind::speed, SpeedResult{}, JobState::Cancelled));
    Notifier::testsFinished(services, drives, run(TestKind::speed, SpeedResult{}, JobState::Failed));
    EXPECT_TRUE(notifications->posted.empty());
}

TEST_F(NotifierTest, AClickShowsItsDriveInTheMainWindow) {
    int opened = 0;
    std::vector<std::string> selected;
    state.opener.open = [&] { ++opened; };
    state.opener.select = [&](const std::string& key) { selected.push_back(key); };
    Notifier::clicked(std::string("K|1"));
    EXPECT_EQ(opened, 0);  // on the main thread's next turn
    ASSERT_TRUE(waitUntil([&] { return opened == 1; }));
    EXPECT_EQ(selected, std::vector<std::string>{"K|1"});
    // A click without a drive opens the window but selects nothing, so the list still holds the
    // one key from the first click.
    Notifier::clicked(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return opened == 2; }));
    EXPECT_EQ(selected, std::vector<std::string>{"K|1"});
    // The callbacks hold references to this test's local variables, so they must be gone from the
    // opener before those variables are.
    state.opener.open = nullptr;
    state.opener.select = nullptr;
}

}  // namespace
}  // namespace halvora::model_notifier_test
