// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Background.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Bridge/EngineCall.hpp"

namespace halvora {

namespace {

void finishAtExit() { finishBackground(kExitGrace); }

// The lanes' pools. Not the global pool: the application waits for that one as it quits, without
// a bound.
struct Pools {
    QThreadPool calls;
    QThreadPool waits;

    Pools() {
        calls.setObjectName(QStringLiteral("halvora-calls"));
        calls.setMaxThreadCount(kCallThreads);
        waits.setObjectName(QStringLiteral("halvora-waits"));
        waits.setMaxThreadCount(kWaitThreads);
        qAddPostRoutine(finishAtExit);
    }
};

// The work handed to the pools and not yet gone.
struct Pending {
    std::mutex mutex;
    std::condition_variable gone;
    int count = 0;
};

Pending& pending() {
    static Pending* const work = new Pending();  // never deleted: work may end after static objects go
    return *work;
}

}  // namespace

std::shared_ptr<void> markWorkPending() {
    Pending& work = pending();
    {
        const std::lock_guard lock(work.mutex);
        ++work.count;
    }
    return std::shared_ptr<void>(nullptr, [&work](void*) {
        const std::lock_guard lock(work.mutex);
        if (--work.count == 0) work.gone.notify_all();
    });
}

QThreadPool& backgroundPool(Lane lane) {
    static Pools* const pools = new Pools();  // never deleted: see the header
    return lane == Lane::call ? pools->calls : pools->waits;
}

namespace {
std::atomic<bool> g_backgroundEnding{false};
}  // namespace

bool backgroundEnding() { return g_backgroundEnding.load(std::memory_order_relaxed); }

bool finishBackground(std::chrono::milliseconds grace) {
    g_backgroundEnding.store(true, std::memory_order_relaxed);
    // Dropped work releases its marks here, on this thread.
    for (const Lane lane : {Lane::call, Lane::wait}) backgroundPool(lane).clear();
    Pending& work = pending();
    std::unique_lock lock(work.mutex);
    return work.gone.wait_for(lock, grace, [&work] { return work.count == 0; });
}

QString failureText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const EngineError& e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Something went wrong.");
}

}  // namespace halvora
