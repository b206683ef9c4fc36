// SPDX-License-Identifier: GPL-3.0-or-later
// Work that takes time (engine calls, tool runs) runs on a bounded pool of background threads and
// hands its outcome back to the main thread, so the main thread never blocks on it. A background
// task never waits for the main thread: its outcome is posted and its thread is free at once.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace halvora {

// The two kinds of background work, each with a pool of its own so that a wait lasting as long as
// a drive test never holds back a health check queued behind it.
//  - `call`: calls that end in seconds: health reads, tool runs for eject and mount.
//  - `wait`: waits that last as long as the work they follow: a test job, a storage scan, a clean.
enum class Lane { call, wait };

// Threads per lane. Calls run side by side for a few drives at once; waits are at most one test
// run, one scan and one clean at a time, with room to spare.
inline constexpr int kCallThreads = 4;
inline constexpr int kWaitThreads = 4;

// How long the end of the process waits for background work still under way.
inline constexpr std::chrono::seconds kExitGrace{10};

// The pool of a lane, made on first use and kept for the life of the process. As the application
// object goes, `finishBackground(kExitGrace)` runs: work left to run on into the teardown of the
// process's static objects would use them after they are gone. Past the grace a drive test still
// running does not hold the application open.
QThreadPool& backgroundPool(Lane lane);

// Drops the work of every lane that waits its turn, its outcome never delivered, and waits at most
// `grace` for the work under way; true when none is left. Main thread only.
bool finishBackground(std::chrono::milliseconds grace);

// Whether the process has begun to end (`finishBackground` was called). Work made of many steps
// asks between them and leaves the rest undone, so a quit never waits for all of it. Any thread.
bool backgroundEnding();

// Marks one piece of work handed to a pool as not yet gone; the work is gone once the last copy of
// the mark is. `finishBackground` waits on these marks rather than on the pools: a pool that is
// waited on joins and deletes its threads, and a process that ends while such a thread is still
// exiting loses the thread's data mid-release.
std::shared_ptr<void> markWorkPending();

// A value, or the failure that took its place.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs `action` on the main thread's event loop later, unless `receiver` is gone by then. Safe to
// call from any thread; `receiver` must have been made on the main thread.
template <class R>
void onMain(QPointer<R> receiver, std::function<void()> action) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = std::move(receiver), action = std::move(action)] {
            if (receiver) action();
        },
        Qt::QueuedConnection);
}

// Runs `work` on a thread of the lane's pool and `done` with its outcome on the main thread, unless
// `receiver` is gone by then. `work` must not touch main-thread state; everything it needs travels
// in its captures. Whatever `work` captures is released on the background thread before `done`
// is posted. When every thread of the lane is busy, the work waits its turn.
template <class T>
void inBackground(QObject* receiver, std::function<T()> work, std::function<void(Outcome<T>)> done,
                  Lane lane = Lane::call) {
    QPointer<QObject> guard(receiver);
    backgroundPool(lane).start([guard = std::move(guard), work = std::move(work), done = std::move(done),
                                pending = markWorkPending()]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        work = nullptr;
        onMain(std::move(guard),
               [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        pending.reset();
    });
}

// Stores a whole new value of an observed property; true when it differs from the stored one, so
// the caller tells observers only then.
template <class T>
bool assignChanged(T& stored, T value) {
    if (value == stored) return false;
    stored = std::move(value);
    return true;
}

// The user-facing text of a failure: an engine error's message, else the exception's own text.
QString failureText(const std::exception_ptr& error);

}  // namespace halvora
