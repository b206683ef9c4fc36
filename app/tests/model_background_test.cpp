// SPDX-License-Identifier: GPL-3.0-or-later
// Background work: bounded lanes, long waits apart from short calls, outcomes on the main thread.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "Model/Background.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_background_test {
namespace {

using testing::waitUntil;

// Work that holds its thread until the test lets it go, counting how many run at once.
struct Gate {
    QSemaphore open;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> ended{0};

    std::function<int()> work() {
        return [this] {
            const int now = ++running;
            for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            open.acquire();
            --running;
            ++ended;
            return 0;
        };
    }
};

TEST(Background, EachLaneRunsAtMostItsThreadsAtOnce) {
    for (const auto& [lane, threads] : {std::pair{Lane::call, kCallThreads}, std::pair{Lane::wait, kWaitThreads}}) {
        QObject receiver;
        Gate gate;
        int done = 0;
        for (int i = 0; i < 2 * threads; ++i)
            inBackground<int>(
                &receiver, gate.work(), [&](Outcome<int>) { ++done; }, lane);
        ASSERT_TRUE(waitUntil([&] { return gate.running == threads; }));
        QThread::msleep(50);  // room for a lane without a bound to start more
        EXPECT_EQ(gate.peak, threads) << "lane " << static_cast<int>(lane);
        gate.open.release(2 * threads);
        ASSERT_TRUE(waitUntil([&] { return done == 2 * threads; }));
    }
}

TEST(Background, ALongWaitNeverHoldsBackAShortCall) {
    QObject receiver;
    Gate waits;
    for (int i = 0; i < kWaitThreads + 1; ++i)
        inBackground<int>(
            &receiver, waits.work(), [](Outcome<int>) {}, Lane::wait);
    ASSERT_TRUE(waitUntil([&] { return waits.running == kWaitThreads; }));

    std::optional<int> answer;
    inBackground<int>(
        &receiver, [] { return 7; }, [&](Outcome<int> outcome) { answer = outcome.value; });
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, 7);

    waits.open.release(kWaitThreads + 1);
    ASSERT_TRUE(waitUntil([&] { return waits.ended == kWaitThreads + 1; }));
}

TEST(Background, AFinishedTaskFreesItsThreadBeforeTheMainThreadTakesItsOutcome) {
    // The main thread takes no events here: tasks queued behind a full lane can only run when the
    // ones before them let go of their threads without waiting for it.
    QObject receiver;
    QSemaphore finished;
    const int tasks = 3 * kCallThreads;
    for (int i = 0; i < tasks; ++i)
        inBackground<int>(
            &receiver,
            [&finished] {
                finished.release();
                return 0;
            },
            [](Outcome<int>) {});
    EXPECT_TRUE(finished.tryAcquire(tasks, 20'000));
    QCoreApplication::processEvents();
}

TEST(Background, OutcomesArriveOnTheMainThreadOnlyWhileTheReceiverLives) {
    std::optional<Outcome<int>> failed;
    QThread* ranOn = nullptr;
    {
        QObject receiver;
        inBackground<int>(
            &receiver, []() -> int { throw std::runtime_error("no drive"); },
            [&](Outcome<int> outcome) {
                ranOn = QThread::currentThread();
                failed = std::move(outcome);
            });
        ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    }
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_FALSE(failed->value);
    EXPECT_EQ(failureText(failed->error), "no drive");

    bool called = false;
    QSemaphore ended;
    {
        QObject receiver;
        inBackground<int>(
            &receiver,
            [&ended] {
                ended.release();
                return 1;
            },
            [&](Outcome<int>) { called = true; });
        ASSERT_TRUE(zv::testing::wait_working([&] { return ended.tryAcquire(1, 100); }, [] {}, std::chrono::seconds(20)));
    }
    // The outcome has been posted.
    ASSERT_TRUE(zv::testing::wait_working([] { return backgroundPool(Lane::call).waitForDone(100); }, [] {}, std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(Background, FinishingWaitsForTheWorkUnderWayAndDropsTheWorkWaitingItsTurn) {
    QObject receiver;
    Gate gate;
    int outcomes = 0;
    for (int i = 0; i < kCallThreads + 2; ++i)
        inBackground<int>(&receiver, gate.work(), [&](Outcome<int>) { ++outcomes; });
    ASSERT_TRUE(waitUntil([&] { return gate.running == kCallThreads; }));
    EXPECT_FALSE(finishBackground(std::chrono::milliseconds(50)));  // the grace ends first

    std::thread opener([&] {
        QThread::msleep(100);
        gate.open.release(kCallThreads + 2);
    });
    EXPECT_TRUE(finishBackground(std::chrono::hours(1)));  // the work's end, however long a busy machine takes
    EXPECT_EQ(gate.ended, kCallThreads);
    opener.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes, kCallThreads);
    EXPECT_EQ(gate.ended, kCallThreads) << "work dropped while waiting its turn ran after all";
}

}  // namespace
}  // namespace halvora::model_background_test
