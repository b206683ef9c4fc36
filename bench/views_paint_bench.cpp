// SPDX-License-Identifier: GPL-3.0-or-later
// Building and painting a page of eight fact tiles, each with a sparkline of 2,000 points, under
// a stack of three toasts, offscreen at 2×. A page must paint well inside one 60 Hz frame
// (16.7 ms); the aim is under 4 ms. `PageBuildAndPaint` builds the widgets, lays them out and
// paints them each time; `PagePaint` paints an already built page again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Model/Toasts.hpp"
#include "Views/PageComponents.hpp"
#include "Views/Snapshot.hpp"
#include "bench/offscreen_main.hpp"

using namespace halvora;

namespace {

std::vector<PageRules::SparkPoint> history(int seed) {
    std::vector<PageRules::SparkPoint> points;
    points.reserve(2000);
    for (int i = 0; i < 2000; ++i)
        points.push_back({1.7e9 + i * 3600.0, 40 + 8 * std::sin(i / (30.0 + seed)) + (i * 7919 % 13) * 0.2});
    return points;
}

// A page of tiles as wide as its 720-point column, with the toast stack over it.
struct Page {
    explicit Page(const std::vector<std::vector<PageRules::SparkPoint>>& series) {
        host = std::make_unique<QWidget>();
        host->resize(720 + 48, 2 * FactTile::kHeight + 12 + 48);
        auto* grid = new QWidget;
        auto* layout = new QGridLayout(grid);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        for (int i = 0; i < 8; ++i) {
            FactTile::Fields f{QStringLiteral("Temperature"), QStringLiteral("41 \u00B0C"),
                               QStringLiteral("Warning at 70 \u00B0C"), std::nullopt, std::nullopt, true,
                               series[std::size_t(i)], false};
            layout->addWidget(new FactTile(f), i / 4, i % 4);
        }
        auto* page = new PageScroll(720, 12, host.get());
        page->addWidget(grid);
        page->resize(host->size());
        stack = std::make_unique<ToastStack>(toasts, host.get());
        stack->setAnimated(false);
        toasts.show({QStringLiteral("a"), QStringLiteral("eject"), QStringLiteral("Ejected Work SSD"), std::nullopt,
                     std::nullopt, ToastItem::Tone::success});
        toasts.show({QStringLiteral("b"), QStringLiteral("exclamationmark.triangle"),
                     QStringLiteral("Backup wasn\u2019t ejected"), QStringLiteral("The volume is in use."), std::nullopt,
                     ToastItem::Tone::failure});
        toasts.show({QStringLiteral("c"), QStringLiteral("checkmark.circle"), QStringLiteral("Freed 2.1 GB from caches."),
                     std::nullopt, std::nullopt, ToastItem::Tone::success});
    }
    Toasts toasts{Timers::continuous()};
    std::unique_ptr<QWidget> host;
    std::unique_ptr<ToastStack> stack;
};

std::vector<std::vector<PageRules::SparkPoint>> allSeries() {
    std::vector<std::vector<PageRules::SparkPoint>> series;
    for (int i = 0; i < 8; ++i) series.push_back(history(i));
    return series;
}

void PageBuildAndPaint(benchmark::State& state) {
    const auto series = allSeries();
    for (auto _ : state) {
        {
            Page page(series);
            const QImage image = Snapshot::render(page.host.get(), 2);
            benchmark::DoNotOptimize(image.constBits());
        }
        // What the event loop would do next: handle what the page left queued.
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(PageBuildAndPaint)->Unit(benchmark::kMillisecond);

void PagePaint(benchmark::State& state) {
    Page page(allSeries());
    Snapshot::render(page.host.get(), 2);
    for (auto _ : state) {
        const QImage image = Snapshot::render(page.host.get(), 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(PagePaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
