// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Model/Toasts.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_toasts_test {
namespace {

// Keeps every timer so a test can let it run out.
class FakeTimers : public Timers {
public:
    // Entries stay in the order they were armed, so an index names the same timer for the whole
    // test.
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> action;
    };
    // The context is ignored, so nothing is ever cancelled here: a toast that was replaced or
    // closed still has a timer that can be fired late.
    void after(std::chrono::milliseconds delay, QObject*, std::function<void()> action) override {
        pending.push_back({delay, std::move(action)});
    }
    // Firing leaves the entry in place, so later indexes don't shift. An index that was never
    // armed throws from at().
    void fire(std::size_t i) { pending.at(i).action(); }
    std::vector<Pending> pending;
};

// Equal arguments give equal toasts, which the tests on repeated toasts and equal lists rely on.
ToastItem toast(const char* id, ToastItem::Tone tone = ToastItem::Tone::success, const char* title = "Done") {
    return ToastItem{id, "checkmark.circle", title, std::nullopt, std::nullopt, tone, false, false, false, true};
}

std::vector<QString> ids(const Toasts& toasts) {
    std::vector<QString> out;
    for (const auto& t : toasts.items()) out.push_back(t.id);
    return out;
}

class ToastsTest : public ::testing::Test {
protected:
    // Must stay above toasts: members are initialised in declaration order, and toasts is built
    // from this pointer.
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    Toasts toasts{timers};
};

TEST_F(ToastsTest, ShowingReplacesTheSameIdAtTheEnd) {
    testing::Counter changes(&toasts, &Toasts::itemsChanged);
    toasts.show(toast("eject-a"));
    toasts.show(toast("clean-x"));
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"eject-a", "clean-x"}));
    toasts.show(toast("eject-a", ToastItem::Tone::success, "Again"));
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"clean-x", "eject-a"}));
    EXPECT_EQ(toasts.items().back().title, "Again");
    // Three shows, three signals: replacing a toast is told as one change, not as a removal and an
    // addition.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ToastsTest, SuccessGoesAfterSixSecondsFailureStays) {
    toasts.show(toast("ok"));
    toasts.show(toast("bad", ToastItem::Tone::failure));
    // Only the success asked for a timer. The failure has none, so it stays until it is closed.
    ASSERT_EQ(timers->pending.size(), 1u);
    EXPECT_EQ(timers->pending[0].delay, std::chrono::milliseconds(6000));
    timers->fire(0);
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"bad"}));
    toasts.close(toast("bad"));
    EXPECT_TRUE(toasts.items().empty());
}

TEST_F(ToastsTest, AnOlderTimerNeverRemovesANewerToastOfTheSameId) {
    toasts.show(toast("clean-x"));                            // success, timer 0
    toasts.show(toast("clean-x", ToastItem::Tone::failure));  // a failure after it
    // The id still matches, but the toast now showing is the failure, which must not vanish on the
    // success's timer.
    timers->fire(0);
    ASSERT_EQ(ids(toasts), (std::vector<QString>{"clean-x"}));
    EXPECT_EQ(toasts.items()[0].tone, ToastItem::Tone::failure);

    toasts.show(toast("eject-a"));  // timer 1
    // Both toasts are equal in every field, so comparing id or content couldn't tell them apart;
    // the timer has to know which showing it belongs to. The failure above armed nothing, hence
    // numbers 1 and 2.
    toasts.show(toast("eject-a"));  // the same toast again, timer 2
    timers->fire(1);
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"clean-x", "eject-a"}));
    timers->fire(2);
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"clean-x"}));
}

TEST_F(ToastsTest, CloseRemovesEveryToastOfTheIdAndNothingElse) {
    // Unlike show(), assigning a list keeps two toasts with the same id, which sets up the double
    // removal below.
    toasts.setItems({toast("a"), toast("b"), toast("a", ToastItem::Tone::failure)});
    testing::Counter changes(&toasts, &Toasts::itemsChanged);
    // Closing an id that isn't there changes nothing and so sends no signal.
    toasts.close(toast("missing"));
    EXPECT_EQ(changes.count(), 0);
    // Only the id is compared: both "a" toasts go, though neither tone nor title matches, and
    // their removal is told once.
    toasts.close(toast("a", ToastItem::Tone::running, "other fields do not matter"));
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"b"}));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ToastsTest, AssigningAnEqualListTellsNoOneAndKeepsTimers) {
    toasts.show(toast("a"));
    // Connected after the first show, so the count starts from 0 with "a" already listed.
    testing::Counter changes(&toasts, &Toasts::itemsChanged);
    toasts.setItems({toast("a")});
    EXPECT_EQ(changes.count(), 0);
    // "a" moves to second place but is the same showing as before, so timer 0 still applies to it.
    toasts.setItems({toast("b"), toast("a")});
    EXPECT_EQ(changes.count(), 1);
    timers->fire(0);  // the timer of "a" still removes it
    EXPECT_EQ(ids(toasts), (std::vector<QString>{"b"}));
}

// The application's toasts count on the timers its services were made with, not the system's.
class StateToasts : public testing::StoresTest {};

TEST_F(StateToasts, RunOnTheTimersHandedIn) {
    state.toasts.show(toast("ok"));
    // One millisecond short of the lifetime the toast must still be there; the next advance lands
    // exactly on it.
    timers->advance(Toasts::kLifetime - std::chrono::milliseconds(1));
    EXPECT_EQ(ids(state.toasts), (std::vector<QString>{"ok"}));
    timers->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(state.toasts.items().empty());
}

TEST(ToastsClock, TheRealTimerRunsOnTheEventLoop) {
    QObject context;
    bool ran = false;
    // The timer can only run while events are processed, so the loop below pumps them. Its 5
    // second limit makes a timer that never runs fail the test instead of hanging it.
    Timers::continuous()->after(std::chrono::milliseconds(20), &context, [&] { ran = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    while (!ran && elapsed.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran);
}

TEST(ToastsClock, AGoneContextCancelsTheTimer) {
    // Declared outside the inner block so that it outlives the context: a timer that wrongly
    // survived would still write to a live variable.
    bool ran = false;
    {
        QObject context;
        Timers::continuous()->after(std::chrono::milliseconds(1), &context, [&] { ran = true; });
    }
    QElapsedTimer elapsed;
    // The timer was due after 1 ms, so 100 ms of processing events would let it run if the
    // context's end hadn't cancelled it.
    elapsed.start();
    while (elapsed.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace halvora::model_toasts_test
