// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/TestCenter.hpp"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "Model/Background.hpp"
#include "Model/Installed.hpp"
#include "Model/Log.hpp"
#include "Model/Notifier.hpp"
#include "Model/Platform.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

// Runs the planned tests of one drive in order as engine jobs and keeps the state that listeners
// read. start() fills a TestRun and hands over to runNext(), which creates a job, passes its
// snapshots to update(), waits for it in the background, then calls finish() and runNext() again
// until complete() closes the run. The steps share run_, job_ and paused_; finish() must advance
// the index before runNext() reads it again. Around this sit duration estimates and their wording,
// the removal of leftover test files and the dock's progress bar.
constinit Installed<TestCenter> installedTestCenter("TestCenter");

// A test that ended without a snapshot of its own: its job could not start, or its wait failed.
JobSnapshot failedSnapshot(TestKind kind, const std::optional<EngineError>& error) {
    JobSnapshot s;
    s.kind = jobKind(kind);
    s.state = JobState::Failed;
    s.pausable = false;
    // Without an engine error, as when the background wait gives no value, the snapshot is Failed
    // and carries no error text.
    if (error) s.error = jobErrorText(*error);
    return s;
}

EngineError asEngineError(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. An EngineError comes
        // back as it is; another exception, or a null pointer, ends at the last line as an
        // internal error worded by failureText().
        if (failure) std::rethrow_exception(failure);
    } catch (const EngineError& e) {
        return e;
    } catch (...) {
    }
    return EngineError(zelvar::error::Error::internal(failureText(failure).toStdString()));
}

// Where mounted removable volumes live on this system; the startup volume is never searched.
bool isRemovableMount(const std::string& mountPoint) {
    // The trailing slash in each prefix keeps out the parent folder itself and look-alikes:
    // "/mnt/stick" matches, "/mnt" and "/mnt2/stick" do not.
    for (const char* prefix : {"/Volumes/", "/media/", "/run/media/", "/mnt/"})
        if (mountPoint.starts_with(prefix)) return true;
    return false;
}

}  // namespace

TestCenter::TestCenter(DriveAccess& drives, Platform::Services& services, QObject* parent)
    : QObject(parent), drives_(drives), services_(services) {}

TestCenter& TestCenter::shared() { return installedTestCenter.get(); }

TestCenter* TestCenter::install(TestCenter* center) { return installedTestCenter.set(center); }

void TestCenter::setRun(std::optional<TestRun> run) {
    // Emits even when the new run equals the old one. Methods that change run_ in place don't come
    // through here and emit runChanged themselves.
    run_ = std::move(run);
    emit runChanged();
}

void TestCenter::setPaused(bool paused) {
    if (assignChanged(paused_, paused)) emit pausedChanged();
}

void TestCenter::setSheetOpen(bool open) {
    if (assignChanged(sheetOpen_, open)) emit sheetOpenChanged();
}

// The result points into choices_, so a later keepChoices() with the same key overwrites what it
// points to. Null means nothing was kept for the key.
const TestChoices* TestCenter::choices(const std::string& key) const {
    const auto it = choices_.find(key);
    return it == choices_.end() ? nullptr : &it->second;
}

void TestCenter::keepChoices(const std::string& key, TestChoices choices) { choices_[key] = std::move(choices); }

void TestCenter::start(const std::string& key, const std::vector<PlannedTest>& tests) {
    // One run at a time: a start during an unfinished run is ignored without a signal, while a
    // finished run is simply replaced.
    if (run_ && !run_->finished) return;
    if (tests.empty()) return;
    TestRun run;
    run.driveKey = key;
    run.driveName = drives_.name(key);
    run.tests = tests;
    run.started = services_.now();
    // A made-up drive's volumes are not this computer's: their tests run as simulations. What the
    // fixture itself lists decides, not a volume a caller put in its place.
    const auto engine = drives_.engine();
    std::optional<Drive> drive;
    if (engine && engine->isFixture()) {
        try {
            for (Drive& d : engine->drives())
                if (d.key == key) drive = std::move(d);
        } catch (...) {
        }
    }
    if (drive)
        for (const PlannedTest& test : tests)
            if (ownVolume(*drive, test.volume)) {
                zelvar::json::Value simulated = simulation(*drive, test.volume);
                // The simulation describes the volume; how long the pretended test takes is added
                // here from the center's own setting.
                simulated.as_object().emplace_back("seconds", simulatedSeconds_);
                // Stored under test.id(), but runNext() looks it up by rawValue(test.kind) and
                // update() compares the two as well, so both must give the same text.
                run.simulated[test.id()] = std::move(simulated);
            }
    qCDebug(logTests).noquote() << QStringLiteral("testing %1 (%2): %3 test(s), %4 of them simulated")
                                       .arg(run.driveName, QString::fromStdString(key))
                                       .arg(run.tests.size())
                                       .arg(run.simulated.size());
    // The run must be in place before runNext() is handed on, since that method reads its tests
    // from run_.
    setRun(std::move(run));
    setPaused(false);
    // Held for the whole run and released in complete(), not between single tests.
    if (const auto& activity = services_.activity) activity_ = activity->begin(QStringLiteral("Drive test running"));
    QPointer<TestCenter> self(this);
    onMain(self, [self] { self->runNext(); });
}

void TestCenter::runNext() {
    // Three ways to be done: no run, no test left, or a run marked stopped by cancel(), abandon()
    // or a cancelled job. complete() copes with a missing or already finished run itself.
    if (!run_ || run_->index >= static_cast<int>(run_->tests.size()) || run_->stopped) {
        complete();
        return;
    }
    // Copied, because the callbacks below still need the test after this method has returned and
    // the index has moved on.
    const PlannedTest test = run_->tests[static_cast<std::size_t>(run_->index)];
    const std::string kind(rawValue(test.kind));
    QPointer<TestCenter> self(this);

    zelvar::json::Value request = test.request();
    if (const auto simulated = run_->simulated.find(kind); simulated != run_->simulated.end())
        request.as_object().emplace_back("simulate", simulated->second);
    std::shared_ptr<EngineJob> job;
    try {
        // The engine's snapshots go through onMain before they touch run_, and they carry the
        // kind, so update() can tell which test they belong to.
        job = std::make_shared<EngineJob>(request, [self, kind](JobSnapshot snapshot) {
            onMain(self, [self, kind, snapshot = std::move(snapshot)] { self->update(kind, snapshot); });
        });
    } catch (...) {
        // A job that can't be created counts as a failed test, not as the end of the run: finish()
        // records it and advances the index, and the next test gets its turn.
        finish(test, failedSnapshot(test.kind, asEngineError(std::current_exception())));
        onMain(self, [self] { self->runNext(); });
        return;
    }
    // This second reference is what pause(), resume() and cancel() act on while the waiting thread
    // holds its own.
    job_ = job;
    // pause() can come while no job exists. It then leaves only paused_ set, and the new job takes
    // that over here.
    if (paused_) job->pause();

    // The waiting thread holds the job until its wait has returned and lets it go there, so the
    // last reference, dropped below on the main thread, never outlives a job that still runs.
    std::function<JobSnapshot()> wait = [job = std::move(job)] { return job->wait(); };
    inBackground<JobSnapshot>(
        this, std::move(wait),
        [self, test, kind](Outcome<JobSnapshot> outcome) {
            const JobSnapshot final = outcome.value ? *outcome.value : failedSnapshot(test.kind, std::nullopt);
            // Cleared before finish() emits runChanged, so a listener that calls pause() or
            // cancel() doesn't reach a job that has ended.
            self->job_.reset();
            self->finish(test, final);
            self->runNext();
        },
        Lane::wait);
}

void TestCenter::update(const std::string& kind, const JobSnapshot& snapshot) {
    if (!run_ || run_->index >= static_cast<int>(run_->tests.size())) return;
    // Drops a snapshot that arrives after the index has moved to another test; it would otherwise
    // be taken for the progress of the wrong one.
    if (run_->tests[static_cast<std::size_t>(run_->index)].id() != kind) return;
    // Stored before the dock is updated, because fraction() reads the current test's progress out
    // of this map.
    run_->snapshots[kind] = snapshot;
    emit runChanged();
    DockProgress::show(services_, run_->fraction());
}

void TestCenter::finish(const PlannedTest& test, const JobSnapshot& snapshot) {
    // A run given up on has kept its test already.
    if (!run_ || run_->finished) return;
    const auto error = jobError(snapshot);
    qCDebug(logTests).noquote() << QStringLiteral("the %1 test of %2 ended %3%4")
                                       .arg(QString::fromStdString(test.id()), QString::fromStdString(run_->driveKey),
                                            QString::fromUtf8(zelvar::checks::state_name(snapshot.state)),
                                            error ? QStringLiteral(": ") + QString::fromStdString(error->message())
                                                  : QString());
    record(run_->driveKey, test, snapshot);
    run_->snapshots[test.id()] = snapshot;
    // Only a cancelled test stops the run. After a failed one, runNext() goes on to the next test.
    if (snapshot.state == JobState::Cancelled) run_->stopped = true;
    // Advanced before the signal, so listeners and fraction() already count this test as done.
    run_->index += 1;
    emit runChanged();
}

void TestCenter::record(const std::string& key, const PlannedTest& test, const JobSnapshot& snapshot) {
    TestRecord r;
    r.id = QUuid::createUuid();
    r.kind = test.kind;
    // The label falls back from the volume's name to its mount point, and to "/" when it has
    // neither.
    r.volume = test.volume.name ? *test.volume.name : test.volume.mount_point.value_or("/");
    r.date = services_.now();
    r.state = snapshot.state;
    if (snapshot.result) r.result = keptFindings(*snapshot.result);
    if (const auto error = jobError(snapshot)) r.errorMessage = error->message();
    // Kept for cancelled and failed tests alike; it stays empty when the job had not reported a
    // fraction.
    if (snapshot.state != JobState::Completed) r.stoppedAt = snapshot.progress.fraction;
    drives_.addTest(key, std::move(r));
}

void TestCenter::complete() {
    // Makes a second call harmless, so the drives are told and the notification is sent once per
    // run.
    if (!run_ || run_->finished) return;
    // Set before the signal: listeners, isTesting() and start() must see the run as over.
    run_->finished = true;
    emit runChanged();
    job_.reset();
    setPaused(false);
    // Ends the activity that start() began.
    activity_.reset();
    DockProgress::show(services_, std::nullopt);
    drives_.testsChanged(run_->driveKey);
    const auto& workspace = services_.workspace;
    // Notifies unless the app is known to be active. Without a workspace service that can't be
    // known, so the notification is sent.
    if (!(workspace && workspace->applicationActive())) Notifier::testsFinished(services_, drives_, *run_);
}

void TestCenter::pause() {
    if (!run_ || run_->finished || run_->index >= static_cast<int>(run_->tests.size())) return;
    // A file system check can't be paused, so the request is dropped before paused_ changes.
    if (run_->tests[static_cast<std::size_t>(run_->index)].kind == TestKind::fsCheck) return;
    setPaused(true);
    if (job_) job_->pause();
}

void TestCenter::resume() {
    setPaused(false);
    if (job_) job_->resume();
}

void TestCenter::cancel() {
    if (!run_ || run_->finished) return;
    // Only marks the run and signals the job. The run closes later, when the wait returns and its
    // callback goes through finish() to runNext(), which sees the mark even if the job still
    // managed to complete.
    run_->stopped = true;
    emit runChanged();
    if (job_) {
        // Resumed first, so the job isn't in a pause when the cancel reaches it. paused_ itself is
        // reset in complete().
        job_->resume();
        job_->cancel();
    }
}

// Closes the run at once, where cancel() waits for the job to end. The current test is recorded as
// cancelled with a snapshot made here.
void TestCenter::abandon() {
    if (!run_ || run_->finished) return;
    run_->stopped = true;
    if (run_->index >= 0 && run_->index < static_cast<int>(run_->tests.size())) {
        const PlannedTest test = run_->tests[static_cast<std::size_t>(run_->index)];
        JobSnapshot stopped;
        // Starting from the last snapshot keeps its progress, which record() stores as the point
        // where the test stopped.
        if (const auto last = run_->currentSnapshot()) stopped = *last;
        stopped.kind = jobKind(test.kind);
        stopped.state = JobState::Cancelled;
        // A cancelled record must not carry findings or an error left over from the last snapshot.
        stopped.result.reset();
        stopped.error.reset();
        finish(test, stopped);
    }
    complete();
}

void TestCenter::dismissResults() {
    // An unfinished run is kept and goes on; for it, this just closes the sheet.
    if (run_ && run_->finished) setRun(std::nullopt);
    setSheetOpen(false);
}

bool TestCenter::isTesting(const std::string& key) const { return run_ && !run_->finished && run_->driveKey == key; }

double TestCenter::estimatedSeconds(const PlannedTest& test, const Drive&, const std::vector<TestRecord>& last) {
    // Bytes per second assumed when no speed result is at hand: 400 MB/s for reading, 300 MB/s for
    // writing.
    double readRate = 4e8;
    double writeRate = 3e8;
    // Searches from the end of the list and stops at the first speed test. If that one holds no
    // result, the assumed rates stay; earlier speed tests are not tried.
    const auto speed =
        std::find_if(last.rbegin(), last.rend(), [](const TestRecord& r) { return r.kind == TestKind::speed; });
    if (const auto* found = speed != last.rend() ? findings<SpeedResult>(speed->result) : nullptr) {
        readRate = found->seq_read_mb_s * 1e6;
        writeRate = found->seq_write_mb_s * 1e6;
    }
    const double size = static_cast<double>(test.size);
    const double volumeSize = static_cast<double>(test.volume.size);
    // An unknown free size counts as zero, so readFiles is then estimated as if the volume were
    // full.
    const double volumeFree = static_cast<double>(test.volume.free.value_or(0));
    double seconds = 0;
    switch (test.kind) {
        case TestKind::readFiles:
            // The used space at the read rate plus 30 percent. With 500 GB, 100 GB of it free, and
            // 400 MB/s: 400e9 / 4e8 = 1000 s, times 1.3 gives 1300 s, worded as "about 22 min".
            seconds = (volumeSize - volumeFree) / readRate * 1.3;
            break;
        case TestKind::freeSpace: {
            // A size below 1 stands for all the free space. 60 GB at the assumed rates takes 200 s
            // to write and 150 s to read back, 350 s in all.
            const double bytes = test.size < 1 ? volumeFree : size;
            seconds = bytes / writeRate + bytes / readRate;
            break;
        }
        case TestKind::speed:
            // Writing and reading once, plus 25 s that don't depend on the size. For 1 GB at the
            // assumed rates that is about 3.3 + 2.5 + 25 = 31 s.
            seconds = size / writeRate + size / readRate + 10 + 15;
            break;
        case TestKind::fsCheck:
            seconds = 60;
            break;
    }
    return seconds;
}

QString TestCenter::estimate(const PlannedTest& test, const Drive& drive, const std::vector<TestRecord>& last) {
    return words(estimatedSeconds(test, drive, last));
}

namespace {

// A duration as its words round it: a few seconds, whole minutes up to 89, then whole hours.
struct Rounded {
    enum class Unit { fewSeconds, minutes, hours } unit;
    std::int64_t amount = 0;
};

std::optional<Rounded> rounded(double seconds) {
    // A rate of zero in an old speed record gives no finite duration: nothing sensible to say.
    if (std::isnan(seconds)) return std::nullopt;
    if (seconds < 20) return Rounded{Rounded::Unit::fewSeconds};
    // Taken out before the division, because std::round would turn 25 s into 0 minutes. From 90 s
    // on, rounding gives 2 or more.
    if (seconds < 90) return Rounded{Rounded::Unit::minutes, 1};
    const double minutes = std::round(seconds / 60);
    if (minutes <= 89) return Rounded{Rounded::Unit::minutes, static_cast<std::int64_t>(minutes)};
    // Reached from 89.5 minutes on: 5369 s is still 89 min, while 5370 s becomes round(1.49) = 1
    // hour.
    const double hours = std::round(seconds / 3600);
    // An infinite duration, from a rate of zero, gets this far. It has to be caught before the
    // cast, which is undefined for values std::int64_t can't hold.
    if (!std::isfinite(hours) || hours > 1e15) return std::nullopt;
    return Rounded{Rounded::Unit::hours, static_cast<std::int64_t>(hours)};
}

}  // namespace

QString TestCenter::words(double seconds) {
    const std::optional<Rounded> r = rounded(seconds);
    // An empty text tells the caller that there is no estimate to show.
    if (!r) return {};
    switch (r->unit) {
        case Rounded::Unit::fewSeconds: return QStringLiteral("a few seconds");
        case Rounded::Unit::minutes:
            return QStringLiteral("about ") + withUnit(QString::number(r->amount), QStringLiteral("min"));
        case Rounded::Unit::hours: return QStringLiteral("about ") + counted(r->amount, QStringLiteral("hour"));
    }
    return {};
}

double TestCenter::shownSeconds(double seconds) {
    // Uses the same rounding as words(), so a number and its text agree: 1300 s reads "about 22
    // min" and comes back as 1320. With no usable duration the result is 60.
    const std::optional<Rounded> r = rounded(seconds);
    if (!r) return 60;
    switch (r->unit) {
        case Rounded::Unit::fewSeconds: return 10;
        case Rounded::Unit::minutes: return static_cast<double>(r->amount) * 60;
        case Rounded::Unit::hours: return static_cast<double>(r->amount) * 3600;
    }
    return 60;
}

int TestCenter::cleanLeftovers() const {
    QStringList folders{QDir::tempPath()};
    // A made-up drive's mount points are not this computer's to look into.
    const auto engine = drives_.engine();
    if (!(engine && engine->isFixture()))
        for (const auto& d : drives_.drives())
            for (const auto& v : d.volumes)
                if (v.mount_point && isRemovableMount(*v.mount_point))
                    folders << QString::fromStdString(*v.mount_point);

    // The process id between dashes, "-4242-" for process 4242; the dashes keep 42 from matching
    // inside 4242.
    const QString ours = QStringLiteral("-") + QString::number(::getpid()) + QStringLiteral("-");
    const auto& run = run_;
    const bool running = run && !run->finished;
    int removed = 0;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // Hidden is needed because the names looked for start with a dot. Subfolders are not
        // searched.
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            if (!name.startsWith(QStringLiteral(".zelvar-")) || !name.endsWith(QStringLiteral(".tmp"))) continue;
            // Files of this process are spared only while a run is going on. Otherwise they are
            // leftovers like the rest.
            if (running && name.contains(ours)) continue;
            // A file that can't be removed is passed over and not counted.
            if (QFile::remove(dir.filePath(name))) ++removed;
        }
    }
    if (removed > 0)
        qCInfo(logTests).noquote()
            << QStringLiteral("Halvora removed %1 test file(s) left from an earlier run").arg(removed);
    return removed;
}

namespace DockProgress {

namespace {
// Remembers whether progress was last set or cleared, so that clearing twice reaches the dock
// once.
bool shown = false;
}

void show(const Platform::Services& services, std::optional<double> fraction) {
    const auto& dock = services.dock;
    if (!fraction) {
        if (!shown) return;
        shown = false;
        if (dock) dock->setProgress(std::nullopt);
        return;
    }
    // NaN is replaced first because std::clamp would hand it through. The lower bound gives even a
    // run at 0 a small bar of 2 percent.
    const double value = std::clamp(std::isnan(*fraction) ? 0.0 : *fraction, 0.02, 1.0);
    shown = true;
    if (dock) dock->setProgress(value);
}

}  // namespace DockProgress

}  // namespace halvora

#include "Model/moc_TestCenter.cpp"
