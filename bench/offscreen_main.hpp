// SPDX-License-Identifier: GPL-3.0-or-later
// The main of a benchmark that builds and paints widgets: the benchmarks run inside an
// application object on Qt's offscreen platform, with no display.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "Model/AppState.hpp"
#include "Views/MainWindow.hpp"

// The long-lived objects the application's composition root makes and installs, for a benchmark's
// length: the views find them as they do in the application.
struct BenchmarkAppState {
    halvora::AppState state;
    halvora::WindowUI window{state.drives, state.tests};
    BenchmarkAppState() { halvora::WindowUI::install(&window); }
    ~BenchmarkAppState() { halvora::WindowUI::install(nullptr); }
};

inline int runOffscreenBenchmarks(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BenchmarkAppState installed;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
