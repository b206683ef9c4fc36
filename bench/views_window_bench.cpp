// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the engine's demo (eight drives, seven of them physical): from construction
// to its first paint, offscreen. `WindowFirstPaint` builds the window, shows it and runs the event
// loop until the whole window has painted once (timed by hand, so tearing it down is not
// counted); `WindowRender2x` builds it and renders it into a 2× picture. The aim is under 150 ms.
// `WindowRepaintSmall2x` paints a 40-point square of a shown window at 2×, as a focus ring or a
// hover repaints it, in the tallest card of a drive's overview, of System Data with every category
// open and of a SATA drive's details, in the light and the dark look: well under a frame's 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/MainWindow.hpp"
#include "Views/PageComponents.hpp"
#include "Views/Snapshot.hpp"
#include "Views/StatusBar.hpp"
#include "ViewRules/StoragePageRules.hpp"
#include "bench/offscreen_main.hpp"

using namespace halvora;

namespace {

// The application's objects the program made, which the windows are built over.
halvora::testing::ApplicationObjects* objects = nullptr;

// Notes when a widget has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void drain() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void WindowFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindowView>(objects->state, objects->window);
        PaintWatch watch;
        // The status bar is the last part of the window to paint.
        window->statusStrip()->installEventFilter(&watch);
        window->show();
        while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        window.reset();
        drain();
    }
}
BENCHMARK(WindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void WindowRender2x(benchmark::State& state) {
    for (auto _ : state) {
        {
            MainWindowView window(objects->state, objects->window);
            const QImage image = Snapshot::render(&window, 2);
            benchmark::DoNotOptimize(image.constBits());
        }
        drain();
    }
}
BENCHMARK(WindowRender2x)->Unit(benchmark::kMillisecond)->Iterations(20);

void WindowRepaintSmall2x(benchmark::State& state) {
    DriveStore& store = objects->state.drives;
    QApplication::setPalette(Theme::palette(state.range(1) ? Appearance::dark : Appearance::light));
    MainWindowView window(objects->state, objects->window);
    window.resize(1040, 700);
    window.show();
    WindowUI& ui = objects->window;
    const char* drive = state.range(0) == 2 ? "disk9" : "disk0";  // the SATA drive: a long list of attributes
    for (const Drive& d : store.drives())
        if (d.id == drive) ui.setSelection(d.key);
    StorageCenter& storage = objects->state.storage;
    if (state.range(0) == 1) ui.setSelection(std::string(WindowUI::kSystemData));
    ui.setTab(state.range(0) == 2 ? PageTab::details : PageTab::overview);
    for (int i = 0; i < 30; ++i) drain();
    if (state.range(0) == 1) {  // every category open: one card many windows tall
        QDeadlineTimer limit(30'000);
        while (!storage.report() && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (storage.report()) storage.setExpanded(StoragePageRules::allCategoryIds(*storage.report()));
        for (int i = 0; i < 30; ++i) drain();
    }
    QImage image(QSize(40, 40) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A square of the page's tallest card, where it shows in the window.
    const ContentCard* tallest = nullptr;
    for (const ContentCard* card : window.findChildren<ContentCard*>())
        if (card->isVisibleTo(&window) && (!tallest || card->height() > tallest->height())) tallest = card;
    if (!tallest) {
        state.SkipWithError("no card on the page");
        return;
    }
    const QRect square(tallest->mapTo(&window, QPoint(tallest->width() / 2, 20)), QSize(40, 40));
    state.counters["card_height"] = tallest->height();
    for (auto _ : state) {
        QPainter painter(&image);
        window.render(&painter, QPoint(), QRegion(square));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(WindowRepaintSmall2x)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A home, data folder and settings of its own, the demo engine, no display.
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("HALVORA_DATA_DIR", (root + "/halvora").constData(), 1);
    setenv("HALVORA_FIXTURE", "demo", 1);
    unsetenv("HALVORA_AUTOMATION");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    halvora::testing::ApplicationObjects made;
    objects = &made;

    DriveStore& store = made.state.drives;
    store.start();
    QElapsedTimer waited;
    waited.start();
    while ((store.checkingAll() || !store.kept().checking().empty()) && waited.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    if (store.drives().size() != 7) return 2;  // the demo's physical drives

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
