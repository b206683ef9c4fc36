// SPDX-License-Identifier: GPL-3.0-or-later
// The main of a benchmark that builds and paints widgets: the benchmarks run inside an
// application object on Qt's offscreen platform, with no display.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app_tests/application_objects.hpp"  // the tests' own, made as the composition root makes them

inline int runOffscreenBenchmarks(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    halvora::testing::ApplicationObjects objects;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
