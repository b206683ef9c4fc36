// SPDX-License-Identifier: GPL-3.0-or-later
// The test centre running real engine jobs on scratch folders for a demo drive: one run of three
// tests, records in tests.json, cancelling by unplugging the drive, and the wording helpers; every
// test of a built-in demo's own volumes running as a simulation (demo_sandbox_test.sh runs those
// under strace to show they touch nothing of this computer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "Model/FileIO.hpp"
#include "Model/VerdictRules.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/test_json.hpp"

namespace halvora::model_testcenter_test {
namespace {

using testing::StoresTest;
using testing::waitUntil;
using testing::writeAll;

const std::string kT7 = "PSSD T7|S5SXNS0R000000";

Volume scratchVolume(const QString& path, const char* name) {
    Volume v;
    v.device_name = "disk6s1";
    v.kind = Volume::Kind::Partition;
    v.name = name;
    v.mount_point = path.toStdString();
    v.size = 1'000'000'000;
    v.free = 400'000'000;
    return v;
}

class TestCenterTest : public StoresTest {
protected:
    QTemporaryDir scratch;
};

TEST_F(TestCenterTest, ARunWhoseDriveGoesAwayEndsAfterTheCancelledTest) {
    notifyAll();
    startDemo();
    notifications->posted.clear();  // the demo's wear mark at start
    // Records from before, and a tests.json that no longer reads: the run keeps the history.
    TestRecord earlier;
    earlier.id = QUuid::createUuid();
    earlier.kind = TestKind::speed;
    earlier.volume = "T7";
    earlier.date = now.addDays(-3);
    earlier.state = JobState::Completed;
    drives.kept().setTests({{kT7, {earlier}}});
    writeAll(RecordStore::testsFile(), "{ not json");

    for (int i = 0; i < 5; ++i) writeAll(scratch.filePath(QString("f%1.bin").arg(i)), QByteArray(4096, 'x'));
    const Volume volume = scratchVolume(scratch.path(), "T7");
    // The test held open is the speed test: it needs only its file's room, while the free-space test
    // keeps a reserve of 2 % of the disk the machine's temporary folder happens to be on.
    const std::vector<PlannedTest> plan{{TestKind::readFiles, volume, 0},
                                        {TestKind::speed, volume, 8 * 1024 * 1024},
                                        {TestKind::freeSpace, volume, 64 * 1024 * 1024}};
    // Hold the second test as it starts, so it is certainly running when its drive goes.
    QObject observer;
    QObject::connect(&tests, &TestCenter::runChanged, &observer, [this] {
        if (tests.run() && tests.run()->index == 1 && !tests.paused()) tests.pause();
    });
    tests.start(kT7, plan);
    ASSERT_TRUE(tests.run());
    EXPECT_EQ(tests.run()->driveName, "Samsung PSSD T7");
    EXPECT_TRUE(tests.isTesting(kT7));
    EXPECT_EQ(activity->reasons, (std::vector<QString>{"Drive test running"}));
    EXPECT_EQ(activity->held, 1);
    // A second run is refused while this one is unfinished.
    tests.start("other", plan);
    EXPECT_EQ(tests.run()->driveKey, kT7);

    ASSERT_TRUE(waitUntil([this] {
        const auto& run = *tests.run();
        const auto it = run.snapshots.find("speed");
        return it != run.snapshots.end() && it->second.state == JobState::Paused;
    }));
    EXPECT_EQ(tests.run()->snapshots.at("read_files").state, JobState::Completed);

    // The drive goes away: the run is cancelled after the current test.
    drives.engine()->fixtureCommand(EngineJSON::request(TestJSON::Object{{"cmd", "unplug"}, {"id", "disk6"}}));
    ASSERT_TRUE(waitUntil([this] { return tests.run()->finished; }));
    const TestRun& run = *tests.run();
    EXPECT_EQ(run.index, 2);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.snapshots.at("speed").state, JobState::Cancelled);
    EXPECT_FALSE(run.snapshots.count("free_space"));
    EXPECT_FALSE(tests.paused());
    EXPECT_FALSE(tests.isTesting(kT7));
    EXPECT_EQ(activity->held, 0);
    ASSERT_FALSE(dock->values.empty());
    EXPECT_EQ(dock->values.back(), std::nullopt);
    for (std::size_t i = 0; i + 1 < dock->values.size(); ++i) {
        ASSERT_TRUE(dock->values[i]);
        EXPECT_GE(*dock->values[i], 0.02);
        EXPECT_LE(*dock->values[i], 1.0);
    }

    // The earlier record and the two tests that ran, in tests.json and in the store.
    const TestRecords saved = RecordStore::loadTests();
    ASSERT_EQ(saved.at(kT7).size(), 3u);
    EXPECT_EQ(saved.at(kT7)[0], earlier);
    const TestRecord& read = saved.at(kT7)[1];
    EXPECT_EQ(read.kind, TestKind::readFiles);
    EXPECT_EQ(read.volume, "T7");
    EXPECT_EQ(read.state, JobState::Completed);
    EXPECT_EQ(read.stoppedAt, std::nullopt);
    ASSERT_TRUE(findings<ReadFilesResult>(read.result));
    EXPECT_EQ(findings<ReadFilesResult>(read.result)->files_read, 5u);
    const TestRecord& cancelled = saved.at(kT7)[2];
    EXPECT_EQ(cancelled.kind, TestKind::speed);
    EXPECT_EQ(cancelled.state, JobState::Cancelled);
    EXPECT_EQ(cancelled.errorMessage, std::nullopt);
    EXPECT_EQ(drives.tests(), saved);
    // The unreadable file was set aside, not lost.
    const QStringList aside = QDir(data.path()).entryList({"tests-*.json"});
    EXPECT_EQ(aside.size(), 1) << aside.join(", ").toStdString();

    // In the background, each completed test is announced on its own.
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Read test finished: every file readable");
    EXPECT_EQ(notifications->posted[0].body, "Samsung PSSD T7 · under a minute");
    EXPECT_EQ(notifications->posted[0].driveKey, kT7);

    // A finished run stays until dismissed; a new run may replace it.
    tests.setSheetOpen(true);
    tests.dismissResults();
    EXPECT_FALSE(tests.run());
    EXPECT_FALSE(tests.sheetOpen());
}

TEST_F(TestCenterTest, AJobThatCannotStartIsRecordedAsFailedAndTheRunGoesOn) {
    startDemo();
    workspace->active = true;
    Volume missing = scratchVolume(scratch.filePath("missing"), "Gone");
    Volume here = scratchVolume(scratch.path(), "T7");
    tests.start(kT7, {{TestKind::freeSpace, missing, -5}, {TestKind::readFiles, here, 0}});
    ASSERT_TRUE(waitUntil([this] { return tests.run()->finished; }));
    const auto& records = drives.tests().at(kT7);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, JobState::Failed);
    ASSERT_TRUE(records[0].errorMessage);
    EXPECT_FALSE(records[0].errorMessage->empty());
    EXPECT_EQ(records[1].state, JobState::Completed);
    // In front, nothing is notified.
    EXPECT_TRUE(notifications->posted.empty());
}

// A tests.json that can't be written (here, a data folder below a plain file, which no one can
// make, root included): the finished test stays the drive's for the session, said not kept and why,
// and the next test that is saved writes it with its own.
TEST_F(TestCenterTest, ResultsTheFileCantTakeStayForTheSessionAndAreSaid) {
    startDemo();
    workspace->active = true;
    const Volume here = scratchVolume(scratch.path(), "T7");
    TestRecord first;
    {
        writeAll(data.file("plain"), "x");
        const testing::ScopedEnv below("HALVORA_DATA_DIR", data.file("plain/data").toUtf8());
        tests.start(kT7, {{TestKind::readFiles, here, 0}});
        ASSERT_TRUE(waitUntil([this] { return tests.run()->finished; }));
        ASSERT_EQ(drives.tests().count(kT7), 1u);
        ASSERT_EQ(drives.tests().at(kT7).size(), 1u);
        first = drives.tests().at(kT7)[0];
        EXPECT_EQ(first.state, JobState::Completed);
        EXPECT_FALSE(drives.kept().saved(first.id));
        const QString why = drives.kept().whyNotSaved(SaveProblems::File::tests);
        EXPECT_TRUE(why.endsWith("plain/data/tests.json couldn\u2019t be written. Halvora tries again when the next "
                                 "test ends."))
            << why.toStdString();
        EXPECT_TRUE(drives.kept().saveProblem().contains("test results aren\u2019t being saved", Qt::CaseInsensitive))
            << drives.kept().saveProblem().toStdString();
    }
    EXPECT_TRUE(RecordStore::loadTests().empty());

    tests.start(kT7, {{TestKind::readFiles, here, 0}});
    ASSERT_TRUE(waitUntil([this] { return tests.run()->finished; }));
    const TestRecords saved = RecordStore::loadTests();
    ASSERT_EQ(saved.at(kT7).size(), 2u);
    EXPECT_EQ(saved.at(kT7)[0], first);
    EXPECT_EQ(drives.tests(), saved);
    EXPECT_TRUE(drives.kept().saved(first.id));
    EXPECT_TRUE(drives.kept().whyNotSaved(SaveProblems::File::tests).isEmpty());
}

class DemoTests : public TestCenterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DemoTests, EveryKindOnEveryVolumeIsSimulated) {
    testing::ScopedEnv which("HALVORA_FIXTURE", QByteArray(GetParam()));
    workspace->active = true;
    startDemo();
    tests.setSimulatedSeconds(0.05);
    int volumes = 0;
    for (const Drive& drive : drives.drives()) {
        for (const Volume& volume : VerdictRules::testVolumes(drive)) {
            ++volumes;
            const std::vector<PlannedTest> plan{{TestKind::readFiles, volume, 0},
                                                {TestKind::freeSpace, volume, 1'073'741'824},
                                                {TestKind::speed, volume, 268'435'456},
                                                {TestKind::fsCheck, volume, 0}};
            tests.start(drive.key, plan);
            ASSERT_TRUE(waitUntil([this] { return tests.run() && tests.run()->finished; }));
            const TestRun run = *tests.run();
            EXPECT_EQ(run.simulated.size(), plan.size());
            const std::string where = drive.key + " " + volume.mount_point.value_or("");
            for (const PlannedTest& test : plan) {
                const JobSnapshot& end = run.snapshots.at(test.id());
                // Only a volume too full for 1 GB (the EFI partition) refuses the free-space test,
                // as a real one would; nothing else can fail where nothing is touched.
                if (test.kind == TestKind::freeSpace && end.state == JobState::Failed) {
                    ASSERT_TRUE(jobError(end)) << where;
                    EXPECT_EQ(jobError(end)->errorKind(), zelvar::error::Kind::NotEnoughSpace) << where;
                    EXPECT_LT(volume.free.value_or(0), 4'000'000'000) << where;
                    continue;
                }
                ASSERT_EQ(end.state, JobState::Completed) << where << " " << test.id();
                ASSERT_TRUE(end.result) << where;
            }
            // The results name the demo's own volume and its made-up size.
            const auto* read = findings<ReadFilesResult>(run.snapshots.at("read_files").result);
            ASSERT_TRUE(read) << where;
            EXPECT_EQ(read->root, volume.mount_point) << where;
            EXPECT_EQ(static_cast<std::int64_t>(read->bytes_read), volume.size - volume.free.value_or(0)) << where;
            tests.dismissResults();
        }
    }
    EXPECT_GE(volumes, 5);
}

INSTANTIATE_TEST_SUITE_P(Demos, DemoTests, ::testing::Values("demo", "desktop"));

TEST(TestCenterWords, DurationsReadAsTheSheetAddsThemUp) {
    const std::vector<std::pair<double, QString>> cases{
        {-4, "a few seconds"},
        {19.9, "a few seconds"},
        {20, "about 1 min"},
        {89.9, "about 1 min"},
        {90, "about 2 min"},
        {5369, "about 89 min"},
        {5370, "about 1 hour"},
        {9000, "about 3 hours"},
        {3.6e7, "about 10,000 hours"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(TestCenter::words(seconds), text) << seconds;
}

TEST(TestCenterWords, EstimatesUseTheNewestSpeedRecord) {
    Volume v;
    v.size = 1'000'000'000;
    v.free = 400'000'000;
    const Drive drive;
    EXPECT_EQ(TestCenter::estimate({TestKind::speed, v, 1'000'000'000}, drive, {}), "about 1 min");
    EXPECT_EQ(TestCenter::estimate({TestKind::fsCheck, v, 0}, drive, {}), "about 1 min");
    // 600 MB to read at 4e8 B/s, times 1.3: a few seconds.
    EXPECT_EQ(TestCenter::estimate({TestKind::readFiles, v, 0}, drive, {}), "a few seconds");

    const auto speed = [](double readMbS, double writeMbS) {
        TestRecord r;
        r.kind = TestKind::speed;
        SpeedResult found;
        found.seq_read_mb_s = readMbS;
        found.seq_write_mb_s = writeMbS;
        r.result = found;
        return r;
    };
    const TestRecord slow = speed(1, 1);
    const TestRecord older = speed(1000, 1);
    // Free space with no size uses the volume's free space: 400 s + 400 s at 1 MB/s.
    EXPECT_EQ(TestCenter::estimate({TestKind::freeSpace, v, 0}, drive, {older, slow}), "about 13 min");
    // A speed record that measured nothing gives no sensible duration.
    const TestRecord zero = speed(1, 0);
    EXPECT_EQ(TestCenter::estimate({TestKind::freeSpace, v, 0}, drive, {zero}), "");
}

TEST_F(TestCenterTest, CleanLeftoversRemovesOnlyTheEngineTestFiles) {
    testing::ScopedEnv tmp("TMPDIR", scratch.path().toUtf8());
    const QString pid = QString::number(::getpid());
    const QStringList names{".zelvar-speed-1-0.tmp", ".zelvar-free-" + pid + "-3.tmp", "zelvar-speed-1-0.tmp",
                            ".zelvar-speed-1-0.tmp.keep", "other.tmp"};
    for (const auto& n : names) writeAll(scratch.filePath(n), "x");
    // While a run is unfinished, this process's own test file may be in use.
    TestRun running;
    running.driveKey = kT7;
    running.tests = {{TestKind::speed, Volume{}, 0}};
    tests.setRun(running);
    EXPECT_EQ(tests.cleanLeftovers(), 1);
    EXPECT_TRUE(QFile::exists(scratch.filePath(".zelvar-free-" + pid + "-3.tmp")));
    tests.setRun(std::nullopt);
    EXPECT_EQ(tests.cleanLeftovers(), 1);
    EXPECT_EQ(tests.cleanLeftovers(), 0);
    QDir dir(scratch.path());
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".zelvar-speed-1-0.tmp.keep", "other.tmp", "zelvar-speed-1-0.tmp"}));
}

}  // namespace
}  // namespace halvora::model_testcenter_test
