// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the System Data page on the demo report (24 categories) and expanding every category,
// offscreen: the page is built, laid out and painted in a 900 × 700 window, then "Open All" opens
// every row and the page is laid out and painted again. The aim is under 30 ms in all.
// `OpenAndExpandAll` does the whole of it at 1× and 2×; `ExpandAll` only opens and paints the
// rows of a page already shown; `Open` only builds and paints the closed page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Model/StorageCenter.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "Views/StoragePage.hpp"
#include "Views/Snapshot.hpp"
#include "bench/offscreen_main.hpp"

using namespace halvora;

namespace {

StorageCenter* center = nullptr;
Platform::Services* platform = nullptr;  // the services the centre was made over

// The demo's report, measured once; the scan of this launch is then over, so showing the page
// starts none.
void measureDemo(Toasts& toasts, Platform::Services& services) {
    platform = &services;
    center = new StorageCenter(toasts, services);
    bool done = false;
    center->scan([&] { done = true; });
    QDeadlineTimer limit(60'000);
    while (!done && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!center->report()) {
        std::fprintf(stderr, "the demo report did not arrive: %s\n",
                     center->problem().value_or(QStringLiteral("no answer")).toUtf8().constData());
        std::exit(1);
    }
}

std::unique_ptr<StoragePage> openPage(qreal scale) {
    auto page = std::make_unique<StoragePage>(*center, *platform);
    page->setAnimated(false);
    page->resize(900, 700);
    const QImage image = Snapshot::render(page.get(), scale);
    benchmark::DoNotOptimize(image.constBits());
    return page;
}

void expandAll(StoragePage& page, qreal scale) {
    center->setExpanded(StoragePageRules::allCategoryIds(*center->report()));
    // What the event loop does before it paints: the opened rows tell the page their new size,
    // one nesting level a turn.
    for (int i = 0; i < 20; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = Snapshot::render(&page, scale);
    benchmark::DoNotOptimize(image.constBits());
}

void OpenAndExpandAll(benchmark::State& state) {
    const qreal scale = qreal(state.range(0));
    for (auto _ : state) {
        center->setExpanded({});
        auto page = openPage(scale);
        expandAll(*page, scale);
        state.PauseTiming();  // closing the page is not part of opening it
        page.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
    state.counters["categories"] = double(center->report()->categories.size());
}
BENCHMARK(OpenAndExpandAll)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void Open(benchmark::State& state) {
    for (auto _ : state) {
        center->setExpanded({});
        auto page = openPage(1);
        state.PauseTiming();
        page.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(Open)->Unit(benchmark::kMillisecond);

void ExpandAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        center->setExpanded({});
        auto page = openPage(1);
        state.ResumeTiming();
        expandAll(*page, 1);
        state.PauseTiming();
        page.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(ExpandAll)->Unit(benchmark::kMillisecond);

// The offscreen platform says for every window shown that it keeps no size hints; writing that
// out is no part of the page's work.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.contains(QStringLiteral("propagateSizeHints"))) return;
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HALVORA_FIXTURE", "demo", 1);
    QTemporaryDir data;
    setenv("HALVORA_DATA_DIR", data.path().toUtf8().constData(), 1);
    QApplication app(argc, argv);
    halvora::testing::ApplicationObjects objects;
    qInstallMessageHandler(quiet);
    StorageCategoryRow::setAnimated(false);
    measureDemo(objects.state.toasts, objects.services);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
