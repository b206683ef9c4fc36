// SPDX-License-Identifier: GPL-3.0-or-later
// Switching the drive page and following a running test, offscreen.
//
// `DrivePageSwitch`: the main window makes a new drive page when the selection changes; each
// iteration builds the page of the other of two drives (verdict card, six fact tiles with
// sparklines of a week of samples, the space tile, volumes, last test), lays it out and paints
// it at 2× (1880 × 1800 pixels). The history was read before, so this is the page alone; the aim
// is under 10 ms, inside one 60 Hz frame. `DrivePageSwitchReadingHistory` raises the history
// revision first, so every build reads the history file again, as after a check.
// `RunningProgressUpdate`: a running test's snapshot arrives at the shown tests sheet; the
// iteration is the test centre's change plus the repaint it causes (only the changed rows).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DrivePage.hpp"
#include "Views/RunningView.hpp"
#include "Views/Snapshot.hpp"
#include "Views/TestsSheet.hpp"
#include "bench/offscreen_main.hpp"
#include "app_tests/page_samples.hpp"

using namespace halvora;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);

// A drive with a 2 TB APFS container holding two volumes.
Drive drive(const std::string& key, bool internal) {
    const std::string id = internal ? "disk0" : "disk4";
    std::vector<Volume> volumes{
        pages::volume({.bsd = id + "c", .kind = Volume::Kind::Container, .size = 2'000'000'000'000})};
    for (const char* name : {"Data", "Media"})
        volumes.push_back(pages::volume({.bsd = id + "s" + std::to_string(volumes.size()),
                                         .parent = id + "c",
                                         .name = name,
                                         .mount = std::string("/Volumes/") + name,
                                         .filesystem = "apfs",
                                         .size = 1'000'000'000'000,
                                         .free = 400'000'000'000}));
    return pages::drive({.id = id,
                         .key = key,
                         .model = internal ? "APPLE SSD AP1024Z" : "Extreme Pro",
                         .firmware = "1.0",
                         .interface = internal ? Interface::AppleFabric : Interface::Thunderbolt,
                         .label = internal ? "Built-in SSD" : "Thunderbolt",
                         .internal = internal,
                         .volumes = volumes});
}

HealthReport report(const std::string& key) { return pages::nvmeReport(key, "good", kNow.toSecsSinceEpoch()); }

// Two drives with a week of samples every 10 minutes, a report and a kept test each.
struct World {
    World() {
        setenv("HALVORA_DATA_DIR", dir.path().toUtf8().constData(), 1);
        const std::string file = AppPaths::dataFile("history.json").toStdString();
        for (const std::string& key : keys) {
            for (int i = 0; i < 1008; ++i) {
                Sample s;
                s.time = kNow.toSecsSinceEpoch() - (1008 - i) * 600;
                s.values.temperature_celsius = 35 + (i * 7919) % 9;
                s.values.percentage_used = 3;
                s.values.bytes_written = 41'000'000'000'000ull + std::uint64_t(i) * 200'000'000;
                HistoryFile::record(file, key, "Model", s);
            }
        }
        TestRecord last;
        last.id = QUuid::createUuid();
        last.kind = TestKind::speed;
        last.volume = "Data";
        last.date = kNow.addDays(-1);
        last.state = JobState::Completed;
        SpeedResult speed;
        speed.seq_write_mb_s = 2800;
        speed.seq_read_mb_s = 3100;
        last.result = speed;
        store.list().setDrives({drive(keys[0], true), drive(keys[1], false)});
        store.kept().setReports({{keys[0], report(keys[0])}, {keys[1], report(keys[1])}});
        store.kept().setTests({{keys[0], {last}}, {keys[1], {last}}});
        store.setFirstRunCard(false);
    }
    QTemporaryDir dir;
    const std::string keys[2] = {"APPLE SSD|C02", "Extreme Pro|X10"};
    // A clock that stands at kNow.
    Platform::Services services{[] { return kNow; }, Timers::continuous(), &Shell::run};
    // In place of the program's while it lasts.
    AppState state{services};
    DriveStore& store = state.drives;
    TestCenter& tests = state.tests;
    WindowUI ui{store, tests};
};

void switchPages(benchmark::State& state, bool readHistory) {
    World world;
    int next = 0;
    for (auto _ : state) {
        if (readHistory) world.store.kept().setHistoryRevision(world.store.kept().historyRevision() + 1);
        {
            DrivePage page(world.keys[next], world.state, world.ui);
            page.resize(940, 900);
            const QImage image = Snapshot::render(&page, 2);
            benchmark::DoNotOptimize(image.constBits());
        }
        next = 1 - next;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void DrivePageSwitch(benchmark::State& state) { switchPages(state, false); }
BENCHMARK(DrivePageSwitch)->Unit(benchmark::kMillisecond);

void DrivePageSwitchReadingHistory(benchmark::State& state) { switchPages(state, true); }
BENCHMARK(DrivePageSwitchReadingHistory)->Unit(benchmark::kMillisecond);

void RunningProgressUpdate(benchmark::State& state) {
    World world;
    TestRun run;
    run.driveKey = world.keys[1];
    run.driveName = "Extreme Pro";
    const Volume data = world.store.drives()[1].volumes[1];
    run.tests = {{TestKind::readFiles, data, 0}, {TestKind::freeSpace, data, 1 << 30}, {TestKind::speed, data, 1 << 30}};
    run.index = 1;
    JobSnapshot read;
    read.kind = JobKind::ReadFiles;
    read.state = JobState::Completed;
    read.result = ReadFilesResult{};
    run.snapshots["read_files"] = read;
    world.tests.setRun(run);
    TestsSheet sheet(world.keys[1], world.store, world.tests, world.state.driveSelfTests, world.services);
    sheet.show();
    QCoreApplication::processEvents();

    std::uint64_t done = 0;
    for (auto _ : state) {
        done += 50'000'000;
        JobSnapshot s;
        s.kind = JobKind::FreeSpace;
        s.state = JobState::Running;
        s.progress.phase = JobPhase::Write;
        s.progress.bytes_total = 100'000'000'000;
        s.progress.bytes_done = done % s.progress.bytes_total;
        s.progress.rate = 150'000'000;
        s.progress.fraction = double(s.progress.bytes_done) / double(s.progress.bytes_total);
        run.snapshots["free_space"] = s;
        world.tests.setRun(run);
        QCoreApplication::processEvents();  // the repaint of what changed
    }
}
BENCHMARK(RunningProgressUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
