// SPDX-License-Identifier: GPL-3.0-or-later
// Switching the History tab's range for a drive with 20,000 samples: the tab rebuilds its four
// charts and the speed chart from the samples it holds and paints, offscreen, while the history is
// read again in the background. The switch must fit in one 60 Hz frame: the aim is under 16 ms.
// `RangeSwitchAndPaint` is the main thread's part of a switch at 2× (the background read is waited
// for outside the timing); `RangeSwitch` and `Paint` take it apart; `ReadSamples` is the
// background read itself and `ReadLands` what the main thread does when it lands.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "Bridge/DriveBridge.hpp"
#include "Model/Background.hpp"
#include "Model/AppPaths.hpp"
#include "Views/HistoryChart.hpp"
#include "Views/HistoryTab.hpp"
#include "Views/Snapshot.hpp"
#include "bench/drive_pages_bench.hpp"

using namespace halvora;

namespace {

constexpr int kSamples = 20'000;

struct Fixture {
    Fixture() {
        stores.writeHistory(key, kSamples);
        auto tests = stores.store.tests();
        for (int i = 0; i < 8; ++i) {
            TestRecord t;
            t.kind = TestKind::speed;
            t.state = JobState::Completed;
            t.date = QDateTime::currentDateTimeUtc().addDays(i - 8);
            SpeedResult speed;
            speed.seq_read_mb_s = 1700 + 20 * i;
            t.result = speed;
            tests[key].push_back(t);
        }
        stores.store.kept().setTests(tests);
        tab = std::make_unique<HistoryTab>(key, stores.store.list(), stores.state.tray, stores.services, HistoryRange::all,
                                           true);
        settle();
        tab->resize(720, 1100);
        Snapshot::render(tab.get(), 2);
    }
    void flip() {
        tab->setRange(tab->range() == HistoryRange::all ? HistoryRange::quarter : HistoryRange::all);
        QCoreApplication::sendPostedEvents();
    }
    // Lets the read that a switch started land.
    void settle() {
        while (tab->reading()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
    }
    bench::DemoStores stores;
    std::string key = stores.key("disk0");
    std::unique_ptr<HistoryTab> tab;
};

std::unique_ptr<Fixture> shared;

Fixture& fixture() {
    if (!shared) shared = std::make_unique<Fixture>();
    return *shared;
}

void RangeSwitchAndPaint(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.tab->samples().size() != std::size_t(kSamples)) state.SkipWithError("the history did not load");
    for (auto _ : state) {
        f.flip();
        const QImage image = Snapshot::render(f.tab.get(), 2);
        benchmark::DoNotOptimize(image.constBits());
        state.PauseTiming();
        f.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(RangeSwitchAndPaint)->Unit(benchmark::kMillisecond);

void ReadSamples(benchmark::State& state) {
    Fixture& f = fixture();
    const auto file = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
    for (auto _ : state) benchmark::DoNotOptimize(HistoryFile::samples(file, f.key).size());
}
BENCHMARK(ReadSamples)->Unit(benchmark::kMillisecond);

void RangeSwitch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.flip();
        state.PauseTiming();
        f.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(RangeSwitch)->Unit(benchmark::kMillisecond);

void ReadLands(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.flip();
        backgroundPool(Lane::call).waitForDone();
        state.ResumeTiming();
        while (f.tab->reading()) QCoreApplication::processEvents();
    }
}
BENCHMARK(ReadLands)->Unit(benchmark::kMillisecond);

void BuildCharts(benchmark::State& state) {
    Fixture& f = fixture();
    HistoryRules::Inputs in;
    in.samples = &f.tab->samples();
    in.range = HistoryRange::all;
    in.now = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) benchmark::DoNotOptimize(HistoryRules::sampleCharts(in).size());
}
BENCHMARK(BuildCharts)->Unit(benchmark::kMillisecond);

void SetSpecs(benchmark::State& state) {
    Fixture& f = fixture();
    HistoryRules::Inputs in;
    in.samples = &f.tab->samples();
    in.range = HistoryRange::all;
    in.now = QDateTime::currentSecsSinceEpoch();
    const auto specs = HistoryRules::sampleCharts(in);
    for (auto _ : state) {
        for (std::size_t i = 0; i < 4; ++i) f.tab->charts()[i]->setSpec(specs[i]);
    }
}
BENCHMARK(SetSpecs)->Unit(benchmark::kMillisecond);

void Paint(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const QImage image = Snapshot::render(f.tab.get(), 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(Paint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, [] { shared.reset(); });
}
