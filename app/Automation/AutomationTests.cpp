// SPDX-License-Identifier: GPL-3.0-or-later
// Demo tests and stored results: "test" fakes a test run in the test centre (or starts a short
// real one in the temporary folder, or a real file-system check), and "tests-result" stores a
// finished read test.
#include <QCoreApplication>
#include <QDir>
#include <QUuid>

#include "Automation/AutomationCommands.hpp"
#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/TestCenter.hpp"
#include "Model/VerdictRules.hpp"
#include "ViewRules/TestWords.hpp"

namespace halvora::Automation {

namespace {

constexpr std::int64_t kFakedSpeedSize = 1'073'741'824;  // 1 GiB
constexpr std::int64_t kRealSpeedSize = 268'435'456;     // 256 MiB
constexpr int kUnreadableFiles = 12;
constexpr qint64 kStoredResultAge = 3600;
// A file-system check is waited for this long at most: a check through pkexec may wait on a
// password prompt.
constexpr double kCheckPoll = 0.2;
constexpr int kCheckPolls = 3000;
const char* const kUnreadableError = "Input/output error: the drive couldn’t read this data";

// The twelve unreadable files: n = 3017 + 17 i, under the volume's photos of 2019.
std::vector<UnreadableFile> unreadableFiles(const std::string& volume, bool withOffsets) {
    std::vector<UnreadableFile> files;
    for (int i = 0; i < kUnreadableFiles; ++i) {
        UnreadableFile f;
        f.path = "/Volumes/" + volume + "/Photos/2019/IMG_" + std::to_string(3017 + 17 * i) + ".JPG";
        f.error = kUnreadableError;
        if (withOffsets) f.offset = static_cast<std::uint64_t>(i + 1) * 1'048'576;
        files.push_back(std::move(f));
    }
    return files;
}

ReadFilesResult readResult(std::vector<UnreadableFile> unreadable, std::uint64_t filesRead, std::uint64_t bytesRead,
                           double readMbS, double seconds) {
    ReadFilesResult r;
    r.files_read = filesRead;
    r.bytes_read = bytesRead;
    r.unreadable_count = unreadable.size();
    r.ok = unreadable.empty();
    r.unreadable = std::move(unreadable);
    r.read_mb_s = readMbS;
    r.seconds = seconds;
    return r;
}

JobSnapshot snapshot(JobKind kind, JobState state, JobProgress progress, std::optional<JobResult> result) {
    JobSnapshot s;
    s.kind = kind;
    s.state = state;
    s.pausable = true;
    s.progress = std::move(progress);
    s.result = std::move(result);
    return s;
}

PlannedTest planned(TestKind kind, const Volume& volume, std::int64_t size) {
    PlannedTest t;
    t.kind = kind;
    t.volume = volume;
    t.size = size;
    return t;
}

// The demo run last put into the test centre, while it is the centre's run.
std::optional<TestRun>& fakedRun() {
    static std::optional<TestRun> run;
    return run;
}

// No job stands behind a demo run, so nothing would ever end it once stopped: a quit (whichever
// way it comes) would wait its whole time for it. Stopping it ends it at once.
void endDemoRunsWhenStopped(TestCenter& center) {
    static constexpr const char* kWatched = "halvoraEndsDemoRuns";
    if (center.property(kWatched).toBool()) return;
    center.setProperty(kWatched, true);
    QObject::connect(&center, &TestCenter::runChanged, &center, [watched = &center] {
        auto& faked = fakedRun();
        const auto& run = watched->run();
        if (!run || !faked || run->finished || !run->stopped) return;
        TestRun ended = *run;
        ended.stopped = false;
        if (!(ended == *faked)) return;
        faked.reset();
        ended.stopped = true;
        ended.finished = true;
        watched->setRun(std::move(ended));
    });
}

}  // namespace

TestRun fakeRun(const std::string& key, const QString& driveName, const Volume& volume, const QString& mode,
                const QDateTime& now) {
    TestRun run;
    run.driveKey = key;
    run.driveName = driveName;
    run.tests = {planned(TestKind::readFiles, volume, 0), planned(TestKind::speed, volume, kFakedSpeedSize)};
    run.started = now;
    const std::string mount = volume.mount_point.value_or("");

    if (mode == QLatin1String("running")) {
        JobProgress p;
        p.phase = JobPhase::Read;
        p.bytes_done = 228'000'000'000;
        p.bytes_total = 600'000'000'000;
        p.total_is_estimate = true;
        p.files_done = 112'377;
        p.rate = 420'000'000;
        p.current = "/Volumes/T9/Photos/2024/IMG_4412.HEIC";
        p.fraction = 0.38;
        run.snapshots["read_files"] = snapshot(JobKind::ReadFiles, JobState::Running, p, std::nullopt);
        return run;
    }

    const bool unreadable = mode == QLatin1String("unreadable");
    ReadFilesResult read =
        readResult(unreadable ? unreadableFiles(volume.name.value_or("T9"), true) : std::vector<UnreadableFile>{},
                   284'120, 600'000'000'000, 263, 2280);
    read.root = mount;
    read.no_permission = 0;
    read.skipped_cloud = 214;
    JobProgress readDone;
    readDone.phase = JobPhase::Done;
    readDone.bytes_done = 600'000'000'000;
    readDone.bytes_total = 600'000'000'000;
    readDone.files_done = 284'120;
    readDone.fraction = 1.0;
    run.snapshots["read_files"] = snapshot(JobKind::ReadFiles, JobState::Completed, readDone, read);

    SpeedResult speed;
    speed.folder = mount;
    speed.file_size = kFakedSpeedSize;
    speed.seq_write_mb_s = 912;
    speed.seq_read_mb_s = 1040;
    speed.random_write_iops = 9700;
    speed.random_read_iops = 10500;
    speed.random_write_mb_s = 38;
    speed.random_read_mb_s = 41;
    speed.seconds = 70;
    JobProgress speedDone;
    speedDone.phase = JobPhase::Done;
    speedDone.fraction = 1.0;
    run.snapshots["speed"] = snapshot(JobKind::Speed, JobState::Completed, speedDone, speed);

    run.index = 2;
    run.finished = true;
    return run;
}

std::vector<PlannedTest> realRunTests(const Volume& volume, const QString& temporaryFolder) {
    Volume copy = volume;
    copy.mount_point = temporaryFolder.toStdString();
    return {planned(TestKind::readFiles, copy, 0), planned(TestKind::speed, copy, kRealSpeedSize)};
}

TestRecord storedReadRecord(bool unreadable, const QDateTime& now) {
    TestRecord r;
    r.id = QUuid::createUuid();
    r.kind = TestKind::readFiles;
    r.volume = "T7";
    r.date = now.addSecs(-kStoredResultAge);
    r.state = JobState::Completed;
    r.result = readResult(unreadable ? unreadableFiles("T7", false) : std::vector<UnreadableFile>{}, 84'120,
                          612'000'000'000, 410, 1500);
    return r;
}

void fakeTest(const DriveStore& store, TestCenter& center, const std::string& key, const QString& mode,
              const QDateTime& now) {
    const auto drive = std::find_if(store.drives().begin(), store.drives().end(),
                                    [&key](const Drive& d) { return d.key == key; });
    if (drive == store.drives().end()) return;
    const std::vector<Volume> volumes = VerdictRules::testVolumes(*drive);
    if (volumes.empty()) return;
    if (mode == QLatin1String("run")) {
        center.start(key, realRunTests(volumes.front(), QDir::tempPath()));
        return;
    }
    endDemoRunsWhenStopped(center);
    TestRun run = fakeRun(key, store.name(key), volumes.front(), mode, now);
    fakedRun() = run;
    center.setRun(std::move(run));
    center.setSheetOpen(false);
}

void storeReadResult(DriveStore& store, const std::string& key, bool unreadable, const QDateTime& now) {
    // Under the file's lock, from the file as it is now; a file that can't be read counts as
    // empty and is set aside before the new one is written, so its records can be recovered.
    if (!RecordStore::addTests({{key, {storedReadRecord(unreadable, now)}}}, {}).saved)
        print(QStringLiteral("couldn\u2019t write %1").arg(RecordStore::testsFile()));
    store.testsChanged(key);
}

bool privateData() { return AppPaths::dataRedirected(); }

namespace {

// Prints the drive's last file-system check as its last-test line says it, with the error it
// carries, once the run is over (or the wait's end).
void afterCheck(Context context, const std::string& key, int polls, Done done) {
    const auto& run = context.state.tests.run();
    if (run && run->driveKey == key && !run->finished && polls < kCheckPolls) {
        after(kCheckPoll, [context, key, polls, done = std::move(done)] { afterCheck(context, key, polls + 1, done); });
        return;
    }
    const TestRecord* last = nullptr;
    const auto& tests = context.state.drives.tests();
    if (const auto found = tests.find(key); found != tests.end())
        for (const TestRecord& record : found->second)
            if (record.kind == TestKind::fsCheck) last = &record;
    if (!last) {
        print(QStringLiteral("test fs_check no result"));
    } else {
        QString line = QStringLiteral("test fs_check ") + TestWords::summaryLine(*last);
        if (last->errorMessage) line += QStringLiteral(" error=") + QString::fromStdString(*last->errorMessage);
        print(line);
    }
    done();
}

// Starts a real file-system check of the drive's first test volume and waits for its result.
void checkFileSystem(Context context, const std::string& key, Done done) {
    const std::optional<Drive> drive = context.state.drives.drive(key);
    const std::vector<Volume> volumes = drive ? VerdictRules::testVolumes(*drive) : std::vector<Volume>{};
    if (volumes.empty()) {
        print(QStringLiteral("test fs_check no volume to check"));
        done();
        return;
    }
    context.state.tests.start(key, {planned(TestKind::fsCheck, volumes.front(), 0)});
    afterCheck(context, key, 0, std::move(done));
}

}  // namespace

namespace Commands {

void test(Context context, const Line& line, Done done) {
    const auto drive = key(context.state.drives, line.args.value(0));
    const QString mode = line.args.size() >= 2 ? line.args[1] : QStringLiteral("running");
    if (drive && mode == QLatin1String("fs-check")) {
        checkFileSystem(context, *drive, std::move(done));
        return;
    }
    if (drive) fakeTest(context.state.drives, context.state.tests, *drive, mode, context.state.services.now());
    done();
}

void testsResult(Context context, const Line& line, Done done) {
    // Made-up records go only into a data folder of the run's own, never the user's.
    if (privateData()) {
        if (const auto drive = key(context.state.drives, line.args.value(0)))
            storeReadResult(context.state.drives, *drive,
                            line.args.size() >= 2 && line.args[1] == QLatin1String("unreadable"),
                            context.state.services.now());
    }
    done();
}

}  // namespace Commands

}  // namespace halvora::Automation
