// SPDX-License-Identifier: GPL-3.0-or-later
// The drive store against the engine's demo: start-up, checks with their shown levels and
// sentences, a check that waits while the main thread runs on, the periodic check, drive events, eject,
// and the drive list's own operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Model/AppPaths.hpp"
#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/FileIO.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/test_json.hpp"
#include "os/locked_file.hpp"
#include "test_main/root_only.hpp"

namespace halvora::model_drivestore_test {
namespace {

using testing::readTest;
using testing::setHealth;
using testing::StoresTest;
using testing::waitUntil;
using testing::writeAll;

const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";
const std::string kSamsung = "Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A";
const std::string kT7 = "PSSD T7|S5SXNS0R000000";
const std::string kStick = "Ultra Fit|disk7";
const std::string kRed = "WDC WD40EFRX-68N32N0|WD-WCC7K0000000";
const std::string kSeagate = "ST2000DM008-2FR102|ZFL00000";
const std::string kCrucial = "CT4000P3PSSD8|2310E6A00000";

class DriveStoreTest : public StoresTest {
protected:
    // Sends a fixture command and lets the drive events it causes reach the store.
    void command(const TestJSON::Value& cmd) {
        drives.engine()->fixtureCommand(EngineJSON::request(cmd));
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    }
    TestJSON::Object plugCommand(const std::string& key) {
        return TestJSON::Object{{"cmd", "plug"}, {"drive", TestJSON::of(unplugged.at(key))}};
    }
    void unplug(const std::string& key) {
        unplugged[key] = *drives.drive(key);
        command(TestJSON::Object{{"cmd", "unplug"}, {"id", unplugged[key].id}});
    }
    std::map<std::string, Drive> unplugged;
};

TEST_F(DriveStoreTest, StartChecksEveryDemoDriveAndShowsItsLevelAndSentence) {
    startDemo();
    struct Expected {
        std::string key;
        QString name;
        VerdictLevel level;
        QString sentence;
    };
    const std::vector<Expected> expected{
        {kMac, "Macintosh HD", VerdictLevel::good, "No errors reported. 5 % of its rated life used. 88 °F now."},
        {kSamsung, "Samsung SSD 990 PRO 2TB", VerdictLevel::watch,
         "It has used 92 % of its rated life. Keep a current backup."},
        {kT7, "Samsung PSSD T7", VerdictLevel::noData,
         "This drive doesn\u2019t report health over USB. Many USB enclosures hide it from apps: their bridge doesn\u2019t "
         "pass health requests through. The drive may be perfectly fine."},
        {kStick, "SanDisk Ultra Fit", VerdictLevel::watch,
         "macOS has seen 3 I/O errors on this drive since it was connected (3 reading, 0 writing). Keep a current "
         "backup."},
        {kRed, "WDC WD40EFRX-68N32N0", VerdictLevel::watch,
         "The drive has recorded 8 unstable sectors. Keep a current backup."},
        {kSeagate, "ST2000DM008-2FR102", VerdictLevel::replaceSoon,
         "The drive's own self-assessment says it's failing. Back it up now and plan a replacement."},
        {kCrucial, "Crucial CT4000P3PSSD8", VerdictLevel::replaceSoon,
         "The drive reports media errors (12). Back it up now and plan a replacement."},
    };
    // The demo's disk image is virtual and left out.
    ASSERT_EQ(drives.drives().size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(drives.name(e.key), e.name);
        EXPECT_EQ(drives.list().level(e.key), e.level);
        EXPECT_EQ(drives.list().state(e.key), DriveState{DriveState::Verdict{e.level}});
        EXPECT_EQ(drives.list().sentence(e.key), e.sentence);
        const DriveRecord& record = drives.records().at(e.key);
        EXPECT_EQ(record.shownLevel, e.level);
        EXPECT_EQ(record.lastRawLevel, e.level);
        EXPECT_EQ(record.shownSentence, e.sentence.toStdString());
        ASSERT_TRUE(record.lastCheck);
        EXPECT_EQ(record.lastCheck->toSecsSinceEpoch(), drives.reports().at(e.key).time);
    }
    EXPECT_EQ(drives.list().orderedKeys(),
              (std::vector<std::string>{kMac, kCrucial, kSamsung, kT7, kStick, kRed, kSeagate}));
    EXPECT_EQ(drives.list().statusLine(), "7 drives · 1 good · 3 to watch · 2 to replace soon · 1 without health data");
    EXPECT_TRUE(drives.list().needsAttention());
    EXPECT_EQ(drives.kept().historyRevision(), 7);
    EXPECT_TRUE(drives.kept().failures().empty());
    EXPECT_EQ(state.schedule.nextCheck(), now.addSecs(600));
    EXPECT_EQ(RecordStore::loadDrives(), drives.records());
    // First reports announce nothing and notify nothing.
    EXPECT_TRUE(announcements->spoken.empty());
    EXPECT_TRUE(notifications->posted.empty());

    // A second start does nothing.
    drives.start();
    EXPECT_FALSE(drives.checkingAll());
    EXPECT_EQ(timers->live(), 1u);
    EXPECT_EQ(workspace->wake.size(), 1u);
}

TEST_F(DriveStoreTest, AnEngineThatWillNotOpenLeavesItsProblemAndNothingElse) {
    testing::ScopedEnv broken("HALVORA_FIXTURE", QByteArray("{\"drives\": [}"));
    drives.start();
    ASSERT_TRUE(drives.engineProblem());
    EXPECT_FALSE(drives.engineProblem()->isEmpty());
    EXPECT_EQ(drives.engine(), nullptr);
    EXPECT_TRUE(drives.drives().empty());
    EXPECT_TRUE(timers->pending.empty());
    EXPECT_TRUE(workspace->wake.empty());
    drives.checkNow(kMac);
    EXPECT_TRUE(drives.kept().checking().empty());
}

TEST_F(DriveStoreTest, AFixtureTheEngineCantOpenIsOneLineNamingTheFileAndWhy) {
    const QString broken = data.file("broken.json");
    writeAll(broken, "{\"drives\": [");
    const QString notDrives = data.file("seven.json");
    writeAll(notDrives, "{\"drives\": 7}");
    const QString latin = data.file("latin.json");
    writeAll(latin, "{\"drives\": [], \"x\": \"\xff\"}");
    const QString good = data.file("good.json");
    writeAll(good, "{\"drives\": []}");
    const QString tail = ". HALVORA_FIXTURE takes \"demo\", \"desktop\" or the path of a fixture file.";
    struct Case {
        std::optional<QByteArray> value;
        QString start;  // the line before the values it takes, or its start up to the engine's reason;
                        // empty: no problem
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {QByteArray("demo"), {}},
        {good.toUtf8(), {}},
        {QByteArray("{\"drives\": []}"), {}},
        {data.file("none.json").toUtf8(),
         "halvora: " + data.file("none.json") + " isn’t a fixture: there is no such file"},
        {data.path().toUtf8(), "halvora: " + data.path() + " isn’t a fixture: it is a folder"},
        {latin.toUtf8(), "halvora: " + latin + " isn’t a fixture: it isn’t UTF-8 text"},
        {broken.toUtf8(), "halvora: " + broken + " isn’t a fixture: "},
        {notDrives.toUtf8(), "halvora: " + notDrives + " isn’t a fixture: "},
        {QByteArray("{\"drives\": 7}"), "halvora: HALVORA_FIXTURE’s text isn’t a fixture: "},
        {QByteArray("Demo"), "halvora: Demo isn’t a fixture: there is no such file"},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv fixture("HALVORA_FIXTURE", c.value);
        const auto problem = Platform::fixtureProblem();
        const QString shown = c.value ? QString::fromUtf8(*c.value) : QStringLiteral("unset");
        ASSERT_EQ(problem.has_value(), !c.start.isEmpty()) << shown.toStdString();
        if (!problem) continue;
        EXPECT_FALSE(problem->contains(u'\n')) << problem->toStdString();
        if (!c.start.endsWith(QStringLiteral(": "))) {
            EXPECT_EQ(*problem, c.start + tail);
            continue;
        }
        // The engine's reason, on the same line and never blank.
        EXPECT_TRUE(problem->startsWith(c.start)) << problem->toStdString();
        EXPECT_TRUE(problem->endsWith(tail)) << problem->toStdString();
        EXPECT_GT(problem->size(), c.start.size() + tail.size()) << problem->toStdString();
    }
    testing::ScopedEnv empty("HALVORA_FIXTURE", QByteArray());
    EXPECT_EQ(Platform::fixtureProblem(),
              "halvora: HALVORA_FIXTURE is empty. It takes \"demo\", \"desktop\" or the path of a fixture file.");
}

TEST_F(DriveStoreTest, AFixtureFileIsReadAndUnreadableDrivesFailWithTheirTexts) {
    const QString fixtureFile = data.file("fixture.json");
    writeAll(fixtureFile, R"({"drives": [
      {"id": "disk2", "model": "Gone Drive", "serial": "G1", "capacity": 1000, "interface": "thunderbolt",
       "protocol": "nvme", "medium": "ssd", "health_support": {"kind": "nvme"},
       "health": {"unavailable": "The drive didn't answer", "detail": "the device is gone",
                  "cause": "gone"}},
      {"id": "disk3", "model": "Refusing Drive", "serial": "R1", "capacity": 1000, "interface": "thunderbolt",
       "protocol": "nvme", "medium": "ssd", "health_support": {"kind": "nvme"},
       "health": {"unavailable": "The drive didn't answer", "detail": "Gone missing"}},
      {"id": "disk4", "model": "Older Drive", "serial": "O1", "capacity": 1000, "interface": "thunderbolt",
       "protocol": "nvme", "medium": "ssd", "health_support": {"kind": "nvme"},
       "health": {"unavailable": "The drive didn't answer",
                  "detail": "Halvora's helper is from another version: install Halvora again",
                  "cause": "helper_other_version"}},
      {"id": "disk\"9", "model": "Quote Drive", "serial": "Q1", "capacity": 1000, "interface": "usb",
       "protocol": "scsi", "medium": "ssd", "ejectable": true}
    ]})");
    testing::ScopedEnv fixture("HALVORA_FIXTURE", fixtureFile.toUtf8());
    startDemo();
    ASSERT_EQ(drives.drives().size(), 4u);
    EXPECT_EQ(drives.kept().failures().at("Gone Drive|G1"),
              "The drive stopped answering. Unplug it, plug it back in and press Check Now.");
    // The cause decides, never the words of the detail.
    EXPECT_EQ(drives.kept().failures().at("Refusing Drive|R1"), "The system refused the request (Gone missing).");
    // A helper of another version says so, and only that.
    EXPECT_EQ(drives.kept().failures().at("Older Drive|O1"),
              "Halvora's helper is from another version: install Halvora again.");
    EXPECT_EQ(
        drives.list().state("Gone Drive|G1"),
        (DriveState{DriveState::Failed{"The drive stopped answering. Unplug it, plug it back in and press Check Now.",
                                       VerdictLevel::noData}}));
    EXPECT_EQ(drives.reports().size(), 1u);
    EXPECT_EQ(drives.kept().historyRevision(), 4);

    // An id with a quote in it still makes a sound unplug command.
    drives.eject("Quote Drive|Q1");
    ASSERT_TRUE(waitUntil([this] { return !drives.drive("Quote Drive|Q1"); }));
}

TEST_F(DriveStoreTest, ADriveWhoseHealthReadWasRefusedSaysWhatItNeeds) {
    // What the engine's Linux transport reports when neither the kernel nor polkit let it read.
    const QString need = QStringLiteral(
        "Linux refused access to the NVMe health log: this needs Halvora installed for every user, or an "
        "administrator's permission");
    const QString fixtureFile = data.file("fixture.json");
    writeAll(fixtureFile, QStringLiteral(R"({"drives": [
      {"id": "nvme0n1", "model": "Refused Drive", "serial": "P1", "capacity": 1000, "interface": "pcie_internal",
       "protocol": "nvme", "medium": "ssd", "health_support": {"kind": "nvme"},
       "health": {"unavailable": "The drive didn't answer", "detail": "%1"}}
    ]})")
                              .arg(need)
                              .toUtf8());
    testing::ScopedEnv fixture("HALVORA_FIXTURE", fixtureFile.toUtf8());
    startDemo();
    ASSERT_EQ(drives.drives().size(), 1u);
    const QString failure = drives.kept().failures().at("Refused Drive|P1");
    EXPECT_TRUE(failure.contains(need)) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("stopped answering")));
    EXPECT_TRUE(drives.reports().empty());
}

// A USB bridge whose tunnel failed is no failing drive: no verdict, and the engine's sentence
// naming the bridge and what failed, not a failure with Check Now.
TEST_F(DriveStoreTest, ABridgeWhoseTunnelFailedHasNoDataAndSaysWhy) {
    const QString why = QStringLiteral(
        "Linux can't read health data from this drive over USB: its ASMedia bridge returned less of the NVMe health "
        "log than was asked for. It isn't asked again until the drive is plugged in again.");
    const QString fixtureFile = data.file("fixture.json");
    writeAll(fixtureFile, QStringLiteral(R"({"drives": [
      {"id": "sdb", "model": "Portable SSD T7", "serial": "T1", "capacity": 1000, "interface": "usb",
       "protocol": "nvme", "medium": "ssd", "health_support": {"kind": "nvme", "bridge": "ASMedia"},
       "health": {"unavailable": "%1"}}
    ]})")
                              .arg(why)
                              .toUtf8());
    testing::ScopedEnv fixture("HALVORA_FIXTURE", fixtureFile.toUtf8());
    startDemo();
    ASSERT_EQ(drives.drives().size(), 1u);
    const std::string key = "Portable SSD T7|T1";
    EXPECT_TRUE(drives.kept().failures().empty());
    EXPECT_EQ(drives.list().state(key), DriveState{DriveState::Verdict{VerdictLevel::noData}});
    EXPECT_EQ(drives.list().sentence(key), why);
}

// A read that waits (on a polkit prompt, a slow drive) is, to the window, an engine call that has
// not returned. Holding the history file's lock makes the check's call wait for as long as the test
// likes: the read records its sample under that lock. Meanwhile the main thread's timers fire, the
// drive shows as being checked and a second Check Now is answered at once; the report lands once
// the lock goes.
TEST_F(DriveStoreTest, TheWindowKeepsAnsweringWhileAHealthReadWaits) {
    startDemo();
    command(setHealth("disk0", 95));  // what the waiting read will find
    const std::string lockFile =
        zelvar::platform::os::lock_path(AppPaths::dataFile(QStringLiteral("history.json")).toStdString());
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lockFile;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Let go by the test, or at the latest after 30 s: a store that waited for the call on the main
    // thread fails below instead of hanging.
    std::jthread release([fd](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock hold(mutex);
        never.wait_for(hold, stop, std::chrono::seconds(30), [] { return false; });
        ::flock(fd, LOCK_UN);
        ::close(fd);
    });

    const auto revision = drives.kept().historyRevision();
    drives.checkNow(kMac);
    ASSERT_EQ(drives.kept().checking(), ReportStore::KeySet{kMac});
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (drives.kept().checking().count(kMac)) ++ticks;
    });
    ticker.start(5);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 20; })) << "the read ended without waiting, or the timer stopped";
    ticker.stop();
    drives.checkNow(kMac);  // under way already: answered at once, not read twice
    EXPECT_EQ(drives.kept().checking(), ReportStore::KeySet{kMac});
    EXPECT_EQ(drives.kept().historyRevision(), revision);
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::good);

    release.request_stop();
    release.join();
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.kept().historyRevision(), revision + 1);
    EXPECT_TRUE(drives.kept().failures().empty());
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
}

TEST_F(DriveStoreTest, TwoPassesRunUntilTheLastEndsThoughTheFirstToEndClearsCheckingAll) {
    startDemo();
    const auto revision = drives.kept().historyRevision();
    std::vector<bool> runningAtFirstEnd;
    QObject::connect(&drives, &DriveStore::checkingAllChanged, [&] {
        if (!drives.checkingAll()) runningAtFirstEnd.push_back(drives.passRunning());
    });
    drives.checkAll();
    drives.checkAll();
    EXPECT_TRUE(drives.passRunning());
    ASSERT_TRUE(waitUntil([this] { return !drives.passRunning(); }));
    EXPECT_EQ(runningAtFirstEnd, std::vector<bool>{true});
    EXPECT_FALSE(drives.checkingAll());
    EXPECT_GE(drives.kept().historyRevision(), revision + 7);
}

TEST_F(DriveStoreTest, ThePeriodicCheckRunsEveryCheckMinutesFromTheEndOfAPass) {
    startDemo();
    ASSERT_EQ(timers->live(), 1u);
    EXPECT_EQ(timers->pending.back().at, std::chrono::minutes(10));
    timers->advance(std::chrono::minutes(9));
    EXPECT_EQ(drives.kept().historyRevision(), 7);
    timers->advance(std::chrono::minutes(1));
    EXPECT_TRUE(drives.checkingAll());
    ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    EXPECT_EQ(drives.kept().historyRevision(), 14);

    // A new period re-arms the timer; the one it replaced never fires.
    prefs.set(Prefs::kCheckMinutes, std::int64_t{30});
    state.schedule.schedule();
    EXPECT_EQ(state.schedule.nextCheck(), now.addSecs(1800));
    timers->advance(std::chrono::minutes(20));
    EXPECT_FALSE(drives.checkingAll());
    timers->advance(std::chrono::minutes(10));
    EXPECT_TRUE(drives.checkingAll());

    // Waking from sleep checks everything again.
    ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    workspace->wake.front()();
    EXPECT_TRUE(drives.checkingAll());
}

TEST_F(DriveStoreTest, ChangesSettleAnnounceAndNotifyWithTheirTexts) {
    notifyAll();
    startDemo();
    // The demo's worn drive passes its first wear mark at start (beside the drives in trouble,
    // each told of at its first reading).
    const auto wear = std::find_if(notifications->posted.begin(), notifications->posted.end(),
                                   [](const UserNotification& n) { return n.title.contains("rated life"); });
    ASSERT_NE(wear, notifications->posted.end());
    EXPECT_EQ(wear->title, "Samsung SSD 990 PRO 2TB has used 90 % of its rated life");
    EXPECT_EQ(wear->body, "Plan a replacement.");
    EXPECT_EQ(drives.records().at(kSamsung).wearNotified, 90);
    notifications->posted.clear();

    const TestJSON::Object worn = setHealth("disk0", 95);
    command(worn);
    drives.checkNow(kMac);
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
    EXPECT_EQ(announcements->spoken, (std::vector<QString>{"Macintosh HD: Watch"}));
    ASSERT_EQ(notifications->posted.size(), 2u);
    EXPECT_EQ(notifications->posted[0].title, "Macintosh HD: Watch");
    EXPECT_EQ(notifications->posted[0].body, "It has used 95 % of its rated life. Keep a current backup.");
    EXPECT_EQ(notifications->posted[0].driveKey, kMac);
    EXPECT_FALSE(notifications->posted[0].timeSensitive);
    EXPECT_EQ(notifications->posted[1].title, "Macintosh HD has used 90 % of its rated life");
    EXPECT_EQ(notifications->posted[1].body, "Plan a replacement.");
    EXPECT_EQ(drives.records().at(kMac).wearNotified, 90);
    const std::string today = now.toLocalTime().date().toString(Qt::ISODate).toStdString();
    EXPECT_EQ(drives.records().at(kMac).notified.at("watch"), today);
    EXPECT_EQ(drives.records().at(kMac).notified.at("wear"), today);
    EXPECT_EQ(RecordStore::loadDrives().at(kMac).wearNotified, 90);

    // Back to good: the first good reading is held back with the old sentence, the second shows.
    const QString watchSentence = drives.list().sentence(kMac);
    command(setHealth("disk0", 5));
    drives.checkNow(kMac);
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
    EXPECT_EQ(drives.records().at(kMac).lastRawLevel, VerdictLevel::good);
    EXPECT_EQ(drives.list().sentence(kMac), watchSentence);
    // A test's end is no reading: the held level stays, and nothing is said.
    TestRecord speed = readTest(now);
    speed.kind = TestKind::speed;
    speed.result = SpeedResult{};
    RecordStore::saveTests({{kMac, {speed}}});
    drives.testsChanged(kMac);
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
    EXPECT_EQ(drives.list().sentence(kMac), watchSentence);
    EXPECT_EQ(RecordStore::loadDrives().at(kMac).shownLevel, VerdictLevel::watch);
    EXPECT_EQ(announcements->spoken.size(), 1u);
    EXPECT_EQ(notifications->posted.size(), 2u);
    drives.checkNow(kMac);
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::good);
    EXPECT_EQ(announcements->spoken.back(), "Macintosh HD: Good");

    // Good to Watch again on the same day: the once-a-day rule holds the notification back.
    command(worn);
    drives.checkNow(kMac);
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
    EXPECT_EQ(notifications->posted.size(), 2u);
}

TEST_F(DriveStoreTest, EjectedDrivesGoAndComeBackUnderTheSixtySecondRule) {
    notifyAll();
    startDemo();
    const Drive samsung = *drives.drive(kSamsung);
    drives.eject(kSamsung);
    ASSERT_EQ(state.toasts.items().size(), 1u);
    const ToastItem& toast = state.toasts.items().front();
    EXPECT_EQ(toast.id, QString::fromStdString("eject-" + kSamsung));
    EXPECT_EQ(toast.symbol, "eject");
    EXPECT_EQ(toast.title, "Ejected Samsung SSD 990 PRO 2TB");
    EXPECT_EQ(toast.tone, ToastItem::Tone::success);
    ASSERT_TRUE(waitUntil([this] { return !drives.drive(kSamsung); }));
    ASSERT_EQ(drives.list().seenBefore().size(), 1u);
    EXPECT_EQ(drives.list().seenBefore().front().lastSeen, now);
    EXPECT_EQ(drives.list().state(kSamsung), (DriveState{DriveState::NotConnected{now, VerdictLevel::watch, VerdictLevel::watch}}));
    EXPECT_EQ(RecordStore::loadDrives().at(kSamsung).lastSeen, now);

    // Internal drives and unknown keys are not ejected.
    drives.eject(kMac);
    drives.eject("nothing");
    EXPECT_EQ(state.toasts.items().size(), 1u);

    // Back 30 s after its last check: not checked again, and it leads the external drives. The
    // check was stamped by the real clock, which may be seconds past the test's own start.
    const auto revision = drives.kept().historyRevision();
    const TestJSON::Object plug{{"cmd", "plug"}, {"drive", TestJSON::of(samsung)}};
    const QDateTime checked = *drives.records().at(kSamsung).lastCheck;
    now = checked.addSecs(30);
    command(plug);
    EXPECT_EQ(drives.list().connectedDrives().front().key, kSamsung);
    EXPECT_TRUE(drives.list().seenBefore().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(drives.kept().historyRevision(), revision);

    // Gone again and back 62 s after that check: checked.
    command(TestJSON::Object{{"cmd", "unplug"}, {"id", samsung.id}});
    now = checked.addSecs(62);
    command(plug);
    ASSERT_TRUE(waitUntil([&] { return drives.kept().historyRevision() == revision + 1; }));

    // A drive shown as Replace soon says so each time it comes back, before its check answers.
    const Drive crucial = *drives.drive(kCrucial);
    const QString sentence = QString::fromStdString(*drives.records().at(kCrucial).shownSentence);
    notifications->posted.clear();
    // Within a minute of its last check, so no check of the returning drive can
    // answer (and change what it shows) between the two returns.
    now = *drives.records().at(kCrucial).lastCheck;
    for (int i = 0; i < 2; ++i) {
        command(TestJSON::Object{{"cmd", "unplug"}, {"id", crucial.id}});
        command(TestJSON::Object{{"cmd", "plug"}, {"drive", TestJSON::of(crucial)}});
    }
    ASSERT_EQ(notifications->posted.size(), 2u);
    for (const auto& note : notifications->posted) {
        EXPECT_EQ(note.title, "Crucial CT4000P3PSSD8 is back: Replace soon");
        EXPECT_EQ(note.body, sentence);
        EXPECT_EQ(note.driveKey, kCrucial);
        EXPECT_FALSE(note.timeSensitive);
    }
    // Virtual drives arriving change nothing.
    Drive image = samsung;
    image.id = "disk20";
    image.key = "Image|1";
    image.is_virtual = true;
    command(TestJSON::Object{{"cmd", "plug"}, {"drive", TestJSON::of(image)}});
    EXPECT_FALSE(drives.drive("Image|1"));
    EXPECT_FALSE(drives.records().count("Image|1"));
}

TEST_F(DriveStoreTest, AsleepDrivesWaitAndChecksUnderWayAreNotRepeated) {
    startDemo();
    drives.kept().setAsleep({kMac});
    drives.checkAll();
    ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    EXPECT_EQ(drives.kept().historyRevision(), 7 + 6);
    EXPECT_EQ(drives.list().state(kMac),
              (DriveState{DriveState::Asleep{drives.records().at(kMac).lastCheck, VerdictLevel::good, VerdictLevel::good}}));
    prefs.set(Prefs::kWakeSleepingDrives, true);
    drives.checkNow(kMac);
    drives.checkNow(kMac);  // under way already: skipped
    ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(drives.kept().historyRevision(), 14);
    prefs.set(Prefs::kWakeSleepingDrives, false);
    drives.check(kMac, true);
    EXPECT_TRUE(drives.kept().asleep().empty());
    ASSERT_TRUE(waitUntil([this] { return drives.kept().historyRevision() == 15; }));
}

// Background checks never wake a disk that has spun down: it shows as asleep with the level and
// report it had, records no sample, is asked again by later checks, and Check Now wakes it.
TEST_F(DriveStoreTest, BackgroundChecksLeaveASpunDownDiskAsleep) {
    const auto health = [](int reallocated, bool standby) {
        const TestJSON::Object attribute{{"id", 5}, {"flags", 51}, {"value", 100}, {"worst", 100}, {"threshold", 10},
                             {"raw", reallocated}};
        return TestJSON::Object{{"standby", standby}, {"ata", TestJSON::Object{{"attributes", TestJSON::Array{attribute}}}}};
    };
    const TestJSON::Object disk{{"id", "sdb"},         {"model", "Sleepy Disk"}, {"serial", "S1"},
                    {"capacity", 1000},    {"interface", "sata"},    {"protocol", "ata"},
                    {"medium", "rotational"}, {"health", health(40, false)}};
    testing::ScopedEnv fixture("HALVORA_FIXTURE", QByteArray::fromStdString(
                                                      EngineJSON::request(TestJSON::Object{{"drives", TestJSON::Array{disk}}})));
    const std::string key = "Sleepy Disk|S1";
    const std::filesystem::path history = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
    const auto reallocated = [&] { return drives.reports().at(key).values.reallocated; };
    const auto sleep = [&](int count, bool standby) {
        command(TestJSON::Object{{"cmd", "set_health"}, {"id", "sdb"}, {"health", health(count, standby)}});
        drives.checkAll();
        ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    };

    startDemo();
    EXPECT_EQ(reallocated(), 40u);
    EXPECT_EQ(drives.list().level(key), VerdictLevel::watch);

    sleep(99, true);
    EXPECT_EQ(drives.kept().asleep(), ReportStore::KeySet{key});
    EXPECT_EQ(drives.list().state(key),
              (DriveState{DriveState::Asleep{drives.records().at(key).lastCheck, VerdictLevel::watch, VerdictLevel::watch}}));
    EXPECT_EQ(reallocated(), 40u);
    const auto samples = HistoryFile::samples(history, key);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].values.reallocated, 40u);

    // Spun up by use, the next background check reads it again.
    sleep(99, false);
    EXPECT_TRUE(drives.kept().asleep().empty());
    EXPECT_EQ(reallocated(), 99u);

    // Asleep again; the person's Check Now wakes it.
    sleep(120, true);
    EXPECT_EQ(reallocated(), 99u);
    drives.check(key, true);
    EXPECT_TRUE(drives.kept().asleep().empty());
    ASSERT_TRUE(waitUntil([&] { return drives.reports().at(key).values.reallocated == 120u; }));
    EXPECT_TRUE(drives.kept().asleep().empty());
}

TEST_F(DriveStoreTest, AFailedSelfTestInTheDrivesLogIsWatchUntilAPassOfItsKind) {
    const auto health = [](TestJSON::Array entries) {
        return TestJSON::Object{{"nvme", TestJSON::Object{{"percentage_used", 3},
                                  {"temperature_celsius", 35},
                                  {"available_spare", 100},
                                  {"available_spare_threshold", 10},
                                  {"power_on_hours", 900}}},
                    {"nvme_identify", TestJSON::Object{{"self_test_supported", true}}},
                    {"self_test_log", TestJSON::Object{{"entries", std::move(entries)}}}};
    };
    const TestJSON::Object failed{{"kind", "extended"},
                      {"result", "failed_segment"},
                      {"code", 7},
                      {"power_on_hours", 812},
                      {"failing_lba", 98765}};
    const TestJSON::Object disk{
        {"id", "nvme0n1"},    {"model", "Bridged NVMe"}, {"serial", "N1"},  {"capacity", 1000},
        {"interface", "usb"}, {"protocol", "nvme"},      {"medium", "ssd"}, {"health", health(TestJSON::Array{failed})}};
    testing::ScopedEnv fixture("HALVORA_FIXTURE",
                               QByteArray::fromStdString(EngineJSON::request(TestJSON::Object{{"drives", TestJSON::Array{disk}}})));
    const std::string key = "Bridged NVMe|N1";
    startDemo();
    EXPECT_EQ(drives.list().level(key), VerdictLevel::watch);
    EXPECT_EQ(drives.list().sentence(key).toStdString(),
              "The drive's own self-test failed at block 98,765. Keep a current backup.");

    // A stopped extended test changes nothing; a passed one clears it (shown once two readings
    // agree, as every better level).
    const auto after = [&](const char* result, int code) {
        const TestJSON::Object later{{"kind", "extended"}, {"result", result}, {"code", code}, {"power_on_hours", 890}};
        command(TestJSON::Object{{"cmd", "set_health"}, {"id", "nvme0n1"}, {"health", health(TestJSON::Array{later, failed})}});
        // checkNow marks the drive as checking before it returns, so the wait can't end early.
        drives.checkNow(key, {}, true, true);
        ASSERT_TRUE(waitUntil([&] { return !drives.kept().checking().count(key); }));
    };
    after("aborted_by_host", 1);
    EXPECT_EQ(drives.list().level(key), VerdictLevel::watch);
    after("passed", 0);
    after("passed", 0);
    EXPECT_EQ(drives.list().level(key), VerdictLevel::good);
    EXPECT_EQ(drives.reports().at(key).assessment.verdict, zelvar::verdict::Verdict::Good);
}

TEST_F(DriveStoreTest, ARoundOfChecksStartsOneDueSelfTestAtATime) {
    struct Restore {
        ~Restore() { DriveSelfTestSchedule::engineCalls() = {}; }
    } restore;
    std::set<std::string> running;  // read on the main thread only
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> started;
    DriveSelfTestSchedule::engineCalls().offer = [&](const HealthReport& r) {
        return DriveSelfTestSchedule::Offer{true, true, running.count(r.drive_key) != 0};
    };
    DriveSelfTestSchedule::engineCalls().starter = [&](std::shared_ptr<DriveEngine>) {
        return [&](const std::string& key, std::string_view action, bool wake) {
            EXPECT_FALSE(wake);
            const std::lock_guard hold(mutex);
            started.emplace_back(key, std::string(action));
            return DriveSelfTestSchedule::Answer{true, {}};
        };
    };
    const auto round = [&] {
        drives.checkAll();
        ASSERT_TRUE(
            testing::waitUntilSettled([&] { return !drives.checkingAll() && drives.kept().checking().empty(); }));
    };
    const auto count = [&] {
        const std::lock_guard hold(mutex);
        return started.size();
    };

    startDemo();
    round();
    EXPECT_EQ(count(), 0u) << "off by default";

    prefs.set(DriveSelfTestSchedule::kScheduleKey, true);
    round();
    ASSERT_EQ(count(), 1u);
    const auto [first, kind] = started[0];
    EXPECT_EQ(kind, "extended");
    EXPECT_EQ(DriveSelfTestSchedule::loadStarts(DriveSelfTestSchedule::startsFile()).at(first).extended,
              now.toSecsSinceEpoch());

    // While it runs, no other drive starts one.
    running.insert(first);
    round();
    EXPECT_EQ(count(), 1u);

    // Nor beside one of Halvora's own drive tests, unfinished; once it has finished, the turn comes.
    running.clear();
    TestRun run;
    run.driveKey = first;
    tests.setRun(run);
    round();
    EXPECT_EQ(count(), 1u);
    run.finished = true;
    tests.setRun(run);

    // Once it has ended, the next drive's turn comes; the first isn't due again.
    round();
    ASSERT_EQ(count(), 2u);
    EXPECT_NE(started[1].first, first);
}

TEST_F(DriveStoreTest, ATestThatFoundUnreadableFilesMakesAGoodDriveReplaceSoon) {
    notifyAll();
    startDemo();
    notifications->posted.clear();
    TestRecord read = readTest(now);
    ReadFilesResult found;
    found.unreadable_count = 2;
    read.result = found;
    RecordStore::saveTests({{kMac, {read}}});
    const auto lastCheck = drives.records().at(kMac).lastCheck;
    drives.testsChanged(kMac);
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::replaceSoon);
    EXPECT_EQ(drives.records().at(kMac).shownLevel, VerdictLevel::replaceSoon);
    EXPECT_EQ(drives.records().at(kMac).lastCheck, lastCheck);
    EXPECT_EQ(drives.list().sentence(kMac),
              "The read test found 2 files that can\u2019t be read. Back it up now and plan a replacement.");
    EXPECT_EQ(drives.records().at(kMac).shownSentence, drives.list().sentence(kMac).toStdString());
    EXPECT_EQ(announcements->spoken, (std::vector<QString>{"Macintosh HD: Replace soon"}));
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Macintosh HD: Replace soon");
    EXPECT_TRUE(notifications->posted[0].timeSensitive);

    // The next reading is raised too; what it read itself is kept apart, and a drive asleep since
    // shows both.
    drives.checkNow(kMac);
    ASSERT_TRUE(waitUntil([&] { return drives.kept().checking().empty(); }));
    const DriveRecord& record = drives.records().at(kMac);
    EXPECT_EQ(record.lastRawLevel, VerdictLevel::replaceSoon);
    EXPECT_EQ(record.lastCheckLevel, VerdictLevel::good);
    EXPECT_EQ(RecordStore::loadDrives().at(kMac).lastCheckLevel, VerdictLevel::good);
    drives.kept().setAsleep({kMac});
    EXPECT_EQ(drives.list().state(kMac),
              (DriveState{DriveState::Asleep{record.lastCheck, VerdictLevel::replaceSoon, VerdictLevel::good}}));
}

// A drive asleep at every check since start keeps the level it was last shown through a test's end,
// everywhere it counts, until a reading replaces it; a test's finding still raises it at once.
TEST_F(DriveStoreTest, ATestsEndKeepsTheLevelRememberedOfADriveNotReadSinceStart) {
    const TestJSON::Object disk{{"id", "sdb"}, {"model", "Sleepy Disk"}, {"serial", "S1"}, {"capacity", 1000},
                                {"interface", "sata"}, {"protocol", "ata"}, {"medium", "rotational"},
                                {"health", TestJSON::Object{{"standby", true}, {"ata", TestJSON::Object{}}}}};
    testing::ScopedEnv fixture("HALVORA_FIXTURE", QByteArray::fromStdString(EngineJSON::request(
                                                      TestJSON::Object{{"drives", TestJSON::Array{disk}}})));
    const std::string key = "Sleepy Disk|S1";
    DriveRecord remembered;
    remembered.key = key;
    remembered.model = "Sleepy Disk";
    remembered.interfaceLabel = "SATA";
    remembered.autoName = "Sleepy Disk";
    remembered.firstSeen = remembered.lastSeen = now.addDays(-3);
    remembered.shownLevel = remembered.lastRawLevel = remembered.toldLevel = VerdictLevel::watch;
    remembered.shownSentence = "Sectors were reallocated. Keep a current backup.";
    RecordStore::saveDrives({{key, remembered}});
    notifyAll();
    startDemo();
    ASSERT_EQ(drives.kept().asleep(), ReportStore::KeySet{key});
    ASSERT_FALSE(drives.kept().reportOf(key));

    const auto keeps = [&](VerdictLevel level, const QString& sentence) {
        EXPECT_EQ(drives.list().level(key), level);
        // Its last check read Watch, whatever raised the level since.
        EXPECT_EQ(drives.list().state(key), (DriveState{DriveState::Asleep{drives.records().at(key).lastCheck, level,
                                                                           VerdictLevel::watch}}));
        EXPECT_EQ(drives.list().sentence(key), sentence);
        EXPECT_TRUE(drives.list().needsAttention());
        EXPECT_EQ(drives.list().statusLine(), level == VerdictLevel::watch ? "1 drive · 1 to watch"
                                                                           : "1 drive · 1 to replace soon");
        EXPECT_EQ(RecordStore::loadDrives().at(key).shownLevel, level);
    };
    TestRecord speed = readTest(now);
    speed.kind = TestKind::speed;
    speed.result = SpeedResult{};
    RecordStore::saveTests({{key, {speed}}});
    drives.testsChanged(key);
    keeps(VerdictLevel::watch, "Sectors were reallocated. Keep a current backup.");
    EXPECT_TRUE(announcements->spoken.empty());
    EXPECT_TRUE(notifications->posted.empty());

    TestRecord read = readTest(now);
    ReadFilesResult found;
    found.unreadable_count = 2;
    read.result = found;
    RecordStore::saveTests({{key, {speed, read}}});
    drives.testsChanged(key);
    keeps(VerdictLevel::replaceSoon,
          "The read test found 2 files that can’t be read. Back it up now and plan a replacement.");
    EXPECT_EQ(drives.records().at(key).lastRawLevel, VerdictLevel::watch);
    EXPECT_EQ(announcements->spoken, (std::vector<QString>{"Sleepy Disk: Replace soon"}));
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Sleepy Disk: Replace soon");
}

// A drive without a serial number once went by its kernel name: the name the person gave it and its
// tests' records follow it to its key, and no drive of the old key is left behind as not connected.
// The two files are saved apart: tests a move left behind (their file refused it) follow later.
TEST_F(DriveStoreTest, ADriveWithoutASerialKeepsItsRecordUnderItsNewKey) {
    const QString fixtureFile = data.file("fixture.json");
    writeAll(fixtureFile, R"({"drives": [
      {"id": "vdb", "key": "VirtIO Block Device|pci-0000:00:04.0", "model": "VirtIO Block Device", "capacity": 1000,
       "interface": "other", "internal": true}]})");
    testing::ScopedEnv fixture("HALVORA_FIXTURE", fixtureFile.toUtf8());
    const std::string key = "VirtIO Block Device|pci-0000:00:04.0";
    const std::string former = "VirtIO Block Device|vdb";
    for (const std::string& recordKey : {former, key}) {
        SCOPED_TRACE(recordKey);
        writeAll(data.file("drives.json"), QByteArray::fromStdString(R"({")" + recordKey + R"(": {"key": ")" +
                                                                     recordKey + R"(",
          "model": "VirtIO Block Device", "interfaceLabel": "Virtio", "capacity": 1000, "isInternal": true,
          "customName": "Scratch", "autoName": "VirtIO Block Device", "firstSeen": "2026-01-01T00:00:00Z",
          "lastSeen": "2026-01-01T00:00:00Z", "notifications": false, "notified": {}, "wearNotified": 0}})"));
        writeAll(data.file("tests.json"), R"({"VirtIO Block Device|vdb": [{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
          "kind": "read_files", "volume": "Scratch", "date": "2026-01-02T00:00:00Z", "state": "completed",
          "result": {"kind": "read_files", "unreadableCount": 0}}]})");
        // A checker of its own for each start.
        testing::OwnDrives own(services);
        DriveStore& store = own.checker;
        store.start();
        ASSERT_TRUE(waitUntil([&] { return !store.checkingAll() && own.kept.checking().empty(); }));
        EXPECT_EQ(store.name(key), "Scratch");
        EXPECT_FALSE(store.records().at(key).notifications);
        EXPECT_FALSE(store.records().count(former));
        EXPECT_TRUE(store.list().seenBefore().empty());
        EXPECT_EQ(store.tests().at(key).size(), 1u);
        EXPECT_FALSE(store.tests().count(former));
        EXPECT_FALSE(RecordStore::loadDrives().count(former));
        EXPECT_EQ(RecordStore::loadTests().at(key).size(), 1u);
        EXPECT_FALSE(RecordStore::loadTests().count(former));
    }
}

TEST_F(DriveStoreTest, RenameAndForget) {
    startDemo();

    drives.rename(kT7, " \tPhotos\u00A0 ");
    EXPECT_EQ(drives.name(kT7), "Photos");
    drives.rename(kT7, "Photos\n");
    EXPECT_EQ(drives.name(kT7), "Photos\n");
    drives.rename(kT7, " \t ");
    EXPECT_EQ(drives.name(kT7), "Samsung PSSD T7");
    EXPECT_EQ(RecordStore::loadDrives().at(kT7).customName, std::nullopt);

    // Forgetting a connected drive keeps it listed and says so; its name falls back.
    std::vector<std::string> forgotten;
    QObject::connect(&drives, &DriveStore::forgotten, [&](const std::string& key) { forgotten.push_back(key); });
    drives.rename(kT7, "Photos");
    const auto revision = drives.kept().historyRevision();
    drives.forget(kT7);
    EXPECT_EQ(forgotten, std::vector<std::string>{kT7});
    EXPECT_TRUE(drives.drive(kT7));
    EXPECT_FALSE(drives.records().count(kT7));
    EXPECT_FALSE(drives.reports().count(kT7));
    EXPECT_EQ(drives.name(kT7), "Samsung PSSD T7");
    EXPECT_EQ(drives.kept().historyRevision(), revision + 1);
    EXPECT_FALSE(RecordStore::loadDrives().count(kT7));
    drives.refreshDrives();
    EXPECT_TRUE(drives.records().at(kT7).notifications);
}

// What the store's log says, while it lives.
class StoreLog {
public:
    StoreLog() {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "halvora.store") lines().push_back(text);
        });
    }
    ~StoreLog() { qInstallMessageHandler(previous_); }
    static std::vector<QString>& lines() {
        static std::vector<QString> kept;
        return kept;
    }

private:
    QtMessageHandler previous_;
};

// A history that can't be read can't lose the drive's samples: nothing of the drive goes, and a
// toast and the log say why.
TEST_F(DriveStoreTest, ADriveWhoseHistoryCantBeRemovedIsNotForgotten) {
    startDemo();
    QFile history(AppPaths::dataFile("history.json"));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly | QIODevice::Truncate));
    history.write("{");
    history.close();
    const auto records = drives.records();
    const auto revision = drives.kept().historyRevision();
    StoreLog log;
    drives.forget(kT7);
    EXPECT_EQ(drives.records(), records);
    EXPECT_TRUE(RecordStore::loadDrives().count(kT7));
    EXPECT_TRUE(drives.reports().count(kT7));
    EXPECT_EQ(drives.kept().historyRevision(), revision);
    ASSERT_EQ(state.toasts.items().size(), 1u);
    const ToastItem& toast = state.toasts.items()[0];
    EXPECT_EQ(toast.title, "Samsung PSSD T7 wasn\u2019t forgotten");
    EXPECT_TRUE(toast.detail && toast.detail->startsWith("Its history couldn\u2019t be removed: ")) << toast.detail->toStdString();
    EXPECT_EQ(toast.tone, ToastItem::Tone::failure);
    ASSERT_EQ(StoreLog::lines().size(), 1u);
    EXPECT_TRUE(StoreLog::lines()[0].startsWith("Samsung PSSD T7 (" + QString::fromStdString(kT7) + ") wasn't forgotten: "))
        << StoreLog::lines()[0].toStdString();
    // The reason is whole in both, the file's path with it, and the toast stays until it is closed.
    EXPECT_TRUE(toast.detail->contains(history.fileName())) << toast.detail->toStdString();
    EXPECT_TRUE(StoreLog::lines()[0].endsWith(*toast.detail)) << StoreLog::lines()[0].toStdString();
    timers->advance(std::chrono::minutes(10));
    EXPECT_EQ(state.toasts.items().size(), 1u);

    // Once the history can be changed again, it goes.
    ASSERT_TRUE(history.remove());
    drives.forget(kT7);
    EXPECT_FALSE(drives.records().count(kT7));
    EXPECT_FALSE(RecordStore::loadDrives().count(kT7));
}

// Marks a file immutable (`+i`) or clears that (`-i`); false where the file system keeps no such mark.
bool chattr(const char* change, const QString& file) {
    const std::string quoted = "'" + QFile::encodeName(file).toStdString() + "'";
    return std::system(("chattr " + std::string(change) + " " + quoted + " 2>/dev/null").c_str()) == 0;
}

// The path as the window shows it.
QString shown(const QString& file) {
    const QString home = QDir::homePath() + u'/';
    return file.startsWith(home) ? QStringLiteral("~/") + file.mid(home.size()) : file;
}

QString immutable(const QString& file) {
    return shown(file) + " is marked immutable, so no one may replace it, not even root. Clear that with chattr -i " +
           shown(file);
}

// A Forget that any of its files refuses (an immutable file refuses root too) changes none of them:
// the history, which goes last, and the records, put back, hold what they held byte for byte. The
// refusal says the file is immutable and how to clear that, and the strip names the file until a
// write of it works.
TEST_F(DriveStoreTest, AForgetAFileRefusesLeavesEveryFileAsItWas) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("only root can mark a file immutable");
    startDemo();
    // A drive the history holds samples of, with a test kept, so each file holds something of it.
    const QString history = AppPaths::dataFile("history.json");
    const auto sampled = std::find_if(drives.drives().begin(), drives.drives().end(), [&](const Drive& d) {
        return !HistoryFile::samples(history.toStdString(), d.key).empty();
    });
    ASSERT_NE(sampled, drives.drives().end());
    const std::string key = sampled->key;
    ASSERT_TRUE(RecordStore::saveTests({{key, {readTest(now)}}}));
    drives.kept().reloadTests();
    drives.kept().saveRecords();
    const QString files[] = {history, RecordStore::drivesFile(), RecordStore::testsFile()};
    const auto bytes = [&files] {
        std::vector<std::string> all;
        for (const QString& file : files) all.push_back(FileIO::read(file).value_or("(missing)"));
        return all;
    };
    using File = SaveProblems::File;
    const struct {
        QString file;
        const char* what;
        File strip;
    } cases[] = {{files[0], "Its history", File::history},
                 {files[1], "Its drive record", File::drives},
                 {files[2], "Its test results", File::tests}};
    for (const auto& [file, what, strip] : cases) {
        SCOPED_TRACE(file.toStdString());
        const auto before = bytes();
        if (!chattr("+i", file)) GTEST_SKIP() << "this file system keeps no immutable files";
        state.toasts.setItems({});
        drives.forget(key);
        const auto after = bytes();
        EXPECT_TRUE(chattr("-i", file));
        EXPECT_EQ(after, before);
        EXPECT_TRUE(drives.records().count(key));
        EXPECT_EQ(drives.tests().at(key).size(), 1u);
        EXPECT_TRUE(drives.reports().count(key));
        ASSERT_EQ(state.toasts.items().size(), 1u);
        EXPECT_EQ(state.toasts.items()[0].detail,
                  QString::fromUtf8(what) + " couldn\u2019t be removed: " + immutable(file) +
                      ". Nothing of it was removed.");
        EXPECT_TRUE(drives.kept().whyNotSaved(strip).startsWith(immutable(file) + u';'))
            << drives.kept().saveProblem().toStdString();
    }
    // Writable again, the drive is forgotten, and each file's line goes as it is written.
    drives.forget(key);
    EXPECT_FALSE(drives.records().count(key));
    EXPECT_TRUE(HistoryFile::samples(history.toStdString(), key).empty());
    EXPECT_FALSE(RecordStore::loadTests().count(key));
    EXPECT_EQ(drives.kept().saveProblem(), "");
}

// Where the records took a Forget's change and can't be put back when the history refuses, the store
// keeps the drive whole, the refusal says what was removed all the same, and the files' next saves
// write it back.
TEST_F(DriveStoreTest, RecordsThatCantBePutBackAreSaidAndWrittenAgain) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("only root can mark a file immutable");
    startDemo();
    const TestRecord test = readTest(now);
    ASSERT_TRUE(RecordStore::saveTests({{kMac, {test}}}));
    drives.kept().reloadTests();
    const QString records = RecordStore::drivesFile();
    const QString tests = RecordStore::testsFile();
    if (!chattr("+i", records)) GTEST_SKIP() << "this file system keeps no immutable files";
    ASSERT_TRUE(chattr("-i", records));
    const auto why = drives.kept().forget(kMac, [&]() -> FileSteps::Refused {
        EXPECT_TRUE(chattr("+i", records) && chattr("+i", tests));
        return QStringLiteral("The history refused.");
    });
    const DriveRecords inFile = RecordStore::loadDrives();
    const TestRecords testsInFile = RecordStore::loadTests();
    const QString line = drives.kept().saveProblem();
    EXPECT_TRUE(chattr("-i", records) && chattr("-i", tests));
    EXPECT_EQ(why, "Its history couldn\u2019t be removed: The history refused. Its history is kept, but its drive "
                   "record and test results were removed and couldn\u2019t be put back: " +
                       immutable(records) + "; Halvora tries again at the next check. " + immutable(tests) +
                       "; Halvora tries again when the next test ends.");
    EXPECT_FALSE(inFile.count(kMac));
    EXPECT_FALSE(testsInFile.count(kMac));
    EXPECT_TRUE(line.contains(shown(records)) && line.contains(shown(tests))) << line.toStdString();
    EXPECT_TRUE(drives.records().count(kMac));
    EXPECT_TRUE(drives.reports().count(kMac));
    EXPECT_FALSE(drives.kept().saved(test.id));

    drives.kept().saveRecords();
    drives.kept().addTest(kMac, readTest(now));
    EXPECT_TRUE(RecordStore::loadDrives().count(kMac));
    EXPECT_EQ(RecordStore::loadTests().at(kMac).size(), 2u);
    EXPECT_TRUE(drives.kept().saved(test.id));
    EXPECT_EQ(drives.kept().saveProblem(), "");
}

TEST(ShellTest, RunCollectsBothStreamsAndTheStatus) {
    const ShellResult ran = Shell::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.output, "out\nerr\n");
    // More than a pipe holds.
    const ShellResult big = Shell::run("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.output, QString(300000, u'x'));
    const ShellResult missing = Shell::run("/nonexistent/tool", {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.isEmpty());
}

}  // namespace
}  // namespace halvora::model_drivestore_test
