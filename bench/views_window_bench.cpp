// The main window on the engine's demo (eight drives, seven of them physical): from construction
// to its first paint, offscreen. `WindowFirstPaint` builds the window, shows it and runs the event
// loop until the whole window has painted once (timed by hand, so tearing it down is not
// counted); `WindowRender2x` builds it and renders it into a 2× picture. The aim is under 150 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "Model/DriveStore.hpp"
#include "Views/MainWindow.hpp"
#include "Views/Snapshot.hpp"
#include "Views/StatusBar.hpp"

using namespace halvora;

namespace {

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
        auto window = std::make_unique<MainWindowView>();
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
            MainWindowView window;
            const QImage image = Snapshot::render(&window, 2);
            benchmark::DoNotOptimize(image.constBits());
        }
        drain();
    }
}
BENCHMARK(WindowRender2x)->Unit(benchmark::kMillisecond)->Iterations(20);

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

    DriveStore& store = DriveStore::shared();
    store.start();
    QElapsedTimer waited;
    waited.start();
    while ((store.checkingAll() || !store.checking().empty()) && waited.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    if (store.drives().size() != 7) return 2;  // the demo's physical drives

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
