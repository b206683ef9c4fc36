// SPDX-License-Identifier: GPL-3.0-or-later
// The application's tests' waits on the event loop, each bounded by the work done meanwhile
// (test_helpers/work_bound.hpp), never by the wall clock: on a busy machine a wait takes longer,
// and a failed one says which wait it was and how much work it saw.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <functional>
#include <source_location>
#ifdef QT_WIDGETS_LIB
#include <QWidget>
#include <QWindow>
#endif

#include "test_helpers/work_bound.hpp"

namespace halvora::testing {

// Runs the event loop, objects let go with deleteLater included, until `done` holds, for at most
// 20 s of this process's processor time (its threads do the work waited for).
inline ::testing::AssertionResult waitUntil(const std::function<bool()>& done,
                                            std::source_location where = std::source_location::current()) {
    const auto held = zv::testing::wait_working(
        done,
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(1);
        },
        std::chrono::seconds(20), std::nullopt, where);
    QCoreApplication::processEvents();
    return held;
}

// Waits until a process this test started has ended, for at most `allowance` of the process's
// own processor time: a child that spins is stopped (killed) and the failure says so.
inline ::testing::AssertionResult processEnds(QProcess& process, zv::testing::Work allowance,
                                              std::source_location where = std::source_location::current()) {
    if (process.state() == QProcess::NotRunning) return ::testing::AssertionSuccess();
    const auto ended = zv::testing::wait_working([&] { return process.state() == QProcess::NotRunning; },
                                                 [&] { process.waitForFinished(100); }, allowance,
                                                 static_cast<pid_t>(process.processId()), where);
    if (!ended) {
        process.kill();
        process.waitForFinished(-1);
    }
    return ended;
}

#ifdef QT_WIDGETS_LIB
// Waits until the widget's window is shown on the screen (exposed), or is the active window.
inline ::testing::AssertionResult windowExposed(QWidget* widget, std::source_location where = std::source_location::current()) {
    return waitUntil([widget] { auto* w = widget->window()->windowHandle(); return w && w->isExposed(); }, where);
}
inline ::testing::AssertionResult windowActive(QWidget* widget, std::source_location where = std::source_location::current()) {
    return waitUntil([widget] { auto* w = widget->window()->windowHandle(); return w && w->isActive(); }, where);
}
#endif

}  // namespace halvora::testing
