// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core_tests/callback_gone.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "core_tests/log_capture.hpp"
#include "system/watch.hpp"
#include "test_main/root_only.hpp"

namespace system_watch_test {

using namespace zelvar;
using namespace std::chrono_literals;

namespace {

// Device events on demand.
struct Events {
    // Guards pending, which the test thread raises and the watch thread takes.
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
    // Counts the event under the lock, so one fired while nobody waits is still there for the next
    // wait. Notifying after the unlock spares the woken thread from blocking on the mutex.
    void fire() {
        {
            std::lock_guard lk(m);
            ++pending;
        }
        cv.notify_all();
    }
};

// Shares ownership of Events with the fixture, so either may go first.
class FakeNotifier : public platform::devices::DeviceNotifier {
public:
    explicit FakeNotifier(std::shared_ptr<Events> e) : e_(std::move(e)) {}
    // Returns how many events came since the last call, or 0 on timeout. Three fires before a wait
    // give 3, and the next wait starts again from 0.
    int wait(int timeout_ms) override {
        std::unique_lock lk(e_->m);
        // The condition is tested before sleeping, so events already pending return at once and a
        // stray wake-up doesn't end the wait.
        e_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return e_->pending > 0; });
        return std::exchange(e_->pending, 0);
    }

private:
    std::shared_ptr<Events> e_;
};

// The key follows from the id, "a" giving "Model|a", so two calls with one id describe the same
// drive. Tests vary the firmware to turn a drive into a changed one.
model::Drive drive(const std::string& id, const std::string& firmware = "1") {
    model::Drive d;
    d.id = id;
    d.key = "Model|" + id;
    d.model = "Model";
    d.firmware = firmware;
    return d;
}

// The drive list the scans see, and every event received.
struct World {
    // Guards all the fields below; scan() and record() run on the watch's side while the test
    // reads and sets.
    std::mutex m;
    std::condition_variable cv;
    std::vector<model::Drive> drives;
    // Lets a test tell a rescan that found nothing new from no rescan at all.
    int scans = 0;
    std::vector<std::string> events;  // "added sda", …
    std::vector<model::Drive> added;  // each added drive as it was reported
    std::vector<std::string> threads;

    // Counts and copies under one lock, so the list returned belongs to the scan counted, whatever
    // set() does afterwards.
    std::vector<model::Drive> scan() {
        std::lock_guard lk(m);
        ++scans;
        return drives;
    }
    void record(const model::DriveEvent& e) {
        // Zero-filled, so the name is an empty string if the call fails. Linux thread names take
        // at most 16 bytes with the terminator, so 32 is ample.
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard lk(m);
            const char* kind = e.type == model::DriveEvent::Type::Added     ? "added "
                               : e.type == model::DriveEvent::Type::Changed ? "changed "
                                                                            : "removed ";
            // A removal is named by the event's own id, the other two kinds by the drive they
            // carry, giving texts such as "removed sda".
            events.push_back(kind + (e.type == model::DriveEvent::Type::Removed ? e.id : e.drive.id));
            if (e.type == model::DriveEvent::Type::Added) added.push_back(e.drive);
            threads.push_back(name);
        }
        cv.notify_all();
    }
    // Counts events from the start, not from this call, so ones already received satisfy it at
    // once. False means the limit ran out with fewer than n.
    bool wait_events(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return events.size() >= n; });
    }
    // Waits until `text` is among the events.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return std::find(events.begin(), events.end(), text) != events.end(); });
    }
    // Only swaps the list. Nothing is reported until a later scan reads it, so tests follow this
    // with fire() or leave it to the periodic rescan.
    void set(std::vector<model::Drive> d) {
        std::lock_guard lk(m);
        drives = std::move(d);
    }
};

struct Fixture {
    // Shared, because the callbacks below keep their own references and may still be held by the
    // watch when the fixture goes.
    std::shared_ptr<World> world = std::make_shared<World>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    system::watch::Source source() {
        system::watch::Source s;
        // Always yields a notifier and leaves the failure argument alone, so start gets past this
        // step. Every notifier opened draws on the same Events.
        s.open = [ev = events](platform::devices::NotifierFailure&) { return std::make_unique<FakeNotifier>(ev); };
        s.scan = [w = world] { return w->scan(); };
        return s;
    }
    backend::EventSink sink() {
        return std::make_shared<const std::function<void(const model::DriveEvent&)>>(
            [w = world](const model::DriveEvent& e) { w->record(e); });
    }
};

TEST(SystemWatch, ReportsPresentDrivesOnTheWatchThread) {
    Fixture f;
    f.world->set({drive("a"), drive("b"), drive("c")});
    auto w = system::watch::start(f.sink(), f.source());
    ASSERT_TRUE(w);
    ASSERT_TRUE(f.world->wait_events(3, 2s));
    // The watch is still running, so the lists are read under the lock.
    std::lock_guard lk(f.world->m);
    EXPECT_EQ(f.world->events, (std::vector<std::string>{"added a", "added b", "added c"}));
    for (const auto& t : f.world->threads) EXPECT_EQ(t, "zv-watch");
}

TEST(SystemWatch, ABurstOfEventsCostsOneRescan) {
    Fixture f;
    f.world->set({drive("a")});
    auto w = system::watch::start(f.sink(), f.source());
    ASSERT_TRUE(w);
    // The first scan must be over before the list changes; otherwise it could take in the new list
    // itself, and there would be no change to report.
    ASSERT_TRUE(f.world->wait_events(1, 2s));
    f.world->set({drive("a", "2"), drive("b")});
    // Twelve events 8 ms apart spread the burst over about 96 ms, so the watch has to gather
    // events that arrive after the first one, not just those already pending.
    for (int i = 0; i < 12; ++i) {
        f.events->fire();
        std::this_thread::sleep_for(8ms);
    }
    ASSERT_TRUE(f.world->wait_events(3, 2s));
    std::this_thread::sleep_for(400ms);  // no second rescan follows
    std::lock_guard lk(f.world->m);
    EXPECT_EQ(f.world->events, (std::vector<std::string>{"added a", "changed a", "added b"}));
    // One scan at the start and one for the whole burst.
    EXPECT_EQ(f.world->scans, 2);
}

TEST(SystemWatch, AnEventWithNoChangeSendsNothing) {
    Fixture f;
    f.world->set({drive("a")});
    auto w = system::watch::start(f.sink(), f.source());
    ASSERT_TRUE(f.world->wait_events(1, 2s));
    f.events->fire();
    // Takes the lock for each look, so the watch can go on scanning between polls.
    const auto scans = [&] {
        std::lock_guard lk(f.world->m);
        return f.world->scans;
    };
    // Polls for up to 100 * 20 ms = 2 s. There is no event to wait for here, as the rescan is
    // expected to send none.
    for (int i = 0; i < 100 && scans() < 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(scans(), 2);
    // After the release no callback runs, so the events can be read on the next line without the
    // lock.
    w->release();
    EXPECT_EQ(f.world->events.size(), 1u);
}

TEST(SystemWatch, ChangesWithoutEventsAreFoundByThePeriodicRescan) {
    Fixture f;
    auto w = system::watch::start(f.sink(), f.source());
    ASSERT_TRUE(w);
    // Gives the first scan time to see the empty list, so that the drive set next has to be found
    // by a later one.
    std::this_thread::sleep_for(100ms);
    f.world->set({drive("late")});
    // No event is fired; 8 s leaves room for the rescan that comes every 5 s.
    ASSERT_TRUE(f.world->wait_events(1, 8s));
    EXPECT_EQ(f.world->events.at(0), "added late");
}

// udev's answer to whether it has finished, and how often it was asked.
struct FakeUdev {
    std::mutex m;
    std::condition_variable cv;
    bool settled = false;
    int asked = 0;
    // The returned function shares ownership of the fake, so the watch can go on asking for as
    // long as it holds it. Each question is counted and wakes the waiting test.
    static std::function<bool()> answering(std::shared_ptr<FakeUdev> udev) {
        return [udev] {
            std::lock_guard lk(udev->m);
            ++udev->asked;
            udev->cv.notify_all();
            return udev->settled;
        };
    }
    // Waits until udev was asked `n` times in all while unsettled.
    bool wait_asked_unsettled(int n, std::chrono::milliseconds limit) {
        // Questions answered while udev was settled count towards n too, since asked is never
        // reset.
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return !settled && asked >= n; });
    }
};

TEST(SystemWatch, ARescanWaitsForUdevToFinish) {
    auto udev = std::make_shared<FakeUdev>();
    Fixture f;
    auto source = f.source();
    source.settled = FakeUdev::answering(udev);
    f.world->set({drive("a")});
    auto w = system::watch::start(f.sink(), source);
    // udev is unsettled from the start, yet the first scan's event must come: it isn't held back
    // as the rescan below is.
    ASSERT_TRUE(f.world->wait_events(1, 2s));
    f.world->set({drive("a"), drive("b")});  // the disk is there, its partitions' facts not yet
    f.events->fire();
    // By the second question the watch is polling udev, so a rescan that ignored the answer would
    // have had its chance before the count is checked.
    ASSERT_TRUE(udev->wait_asked_unsettled(2, 10s));
    {
        std::lock_guard lk(f.world->m);
        EXPECT_EQ(f.world->scans, 1);  // asked again and again, no rescan meanwhile
    }
    {
        std::lock_guard lk(udev->m);
        udev->settled = true;
    }
    EXPECT_TRUE(f.world->wait_for("added b", 10s));
}

TEST(SystemWatch, AScanThatUdevOvertookIsNotReported) {
    // udev settled when the scan began, and took up the new disk's partitions while it read them.
    auto udev = std::make_shared<FakeUdev>();
    udev->settled = true;
    Fixture f;
    auto source = f.source();
    source.settled = FakeUdev::answering(udev);
    source.scan = [w = f.world, udev] {
        // World's lock is let go inside scan() before udev's is taken. The test below takes udev's
        // first and then World's, so nesting them the other way round here could deadlock.
        auto drives = w->scan();
        std::lock_guard lk(udev->m);
        // Only a scan that saw b without its facts unsettles udev. The first scan has one drive
        // and the last has other firmware, so neither sets off another wait.
        if (drives.size() == 2 && drives[1].firmware == "without udev's facts") udev->settled = false;
        return drives;
    };
    f.world->set({drive("a")});
    auto w = system::watch::start(f.sink(), source);
    ASSERT_TRUE(f.world->wait_events(1, 2s));
    f.world->set({drive("a"), drive("b", "without udev's facts")});
    f.events->fire();
    // Asked after the event, again after that scan, and once more while it waits.
    ASSERT_TRUE(udev->wait_asked_unsettled(3, 10s));
    {
        // The list and the answer change under udev's lock together, so a rescan let go by the new
        // answer can't still read the old list.
        std::lock_guard lk(udev->m);
        f.world->set({drive("a"), drive("b", "with udev's facts")});
        udev->settled = true;
    }
    ASSERT_TRUE(f.world->wait_for("added b", 10s));
    std::lock_guard lk(f.world->m);
    // Had the overtaken scan been reported, b would have been added with the old firmware and the
    // later scan would have sent a change instead.
    EXPECT_EQ(f.world->added.back().firmware, "with udev's facts");
}

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(SystemWatch, UdevIsWaitedOutOneRescanAtATime) {
    // udev never finishes here: a rescan waits for it as long as it may, says so and is reported
    // then, and giving up once doesn't spare the next rescan its wait.
    log_capture::LogCapture log;
    auto udev = std::make_shared<FakeUdev>();
    Fixture f;
    auto source = f.source();
    source.settled = FakeUdev::answering(udev);
    // Short enough to run out twice within the test; it appears in the log as 0.3 s.
    source.settle_limit = 300ms;
    f.world->set({drive("a")});
    auto w = system::watch::start(f.sink(), source);
    ASSERT_TRUE(f.world->wait_events(1, 2s));
    f.world->set({drive("a"), drive("b")});
    f.events->fire();
    ASSERT_TRUE(f.world->wait_for("added b", 10s));
    f.world->set({drive("a"), drive("b"), drive("c")});
    f.events->fire();
    ASSERT_TRUE(f.world->wait_for("added c", 10s));
    const std::string said = log.text();
    // At least two, one for b and one for c. An exact count would be too strict, since a periodic
    // rescan may add its own lines.
    EXPECT_GE(occurrences(said, "drive watch: the rescan waits for udev, which hasn't finished with every block device"),
              2)
        << said;
    EXPECT_GE(occurrences(said, "drive watch: udev hasn't finished after 0.3 s; this rescan is reported without "
                                "waiting longer"),
              2)
        << said;
}

TEST(SystemWatch, ReleasingStopsCallbacks) {
    Fixture f;
    f.world->set({drive("a"), drive("b")});
    auto w = system::watch::start(f.sink(), f.source());
    ASSERT_TRUE(f.world->wait_events(2, 2s));
    w->release();
    // Read without the lock, which relies on the release having ended all callbacks.
    const auto seen = f.world->events.size();
    // An empty list would bring two removals if the watch were still at work, and 500 ms gives
    // them time to show.
    f.world->set({});
    f.events->fire();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(f.world->events.size(), seen);
}

TEST(SystemWatch, ReleasedInsideItsCallbackItCallsNoMore) {
    // Released from inside the first of a scan's four events: the release returns at once, and the
    // scan's other events never come, so the callback's context may go as soon as it has returned
    // (a later call would touch freed memory).
    Fixture f;
    f.world->set({drive("a"), drive("b"), drive("c"), drive("d")});
    // The callback needs the watch to release it, but start returns the watch only after the
    // callback has been handed over. This shared slot, filled later, closes the gap.
    auto holder = std::make_shared<std::optional<backend::Watch>>();
    std::promise<void> held;
    // Kept apart from context, which the callback deletes, so the number of calls can still be
    // read at the end.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // A plain pointer on purpose: after the delete nothing keeps the memory, as with a caller who
    // frees its context on release.
    auto* context = new std::atomic<int>(0);
    auto alive = std::make_shared<callback_gone::CallbackGone>();
    auto gone = alive->future();
    auto w = system::watch::start(
        std::make_shared<const std::function<void(const model::DriveEvent&)>>(
            [holder, ready = held.get_future().share(), calls, context, alive](const model::DriveEvent&) {
                // Comes before the check for a second call, so that a call after the release would
                // touch the freed context.
                context->fetch_add(1);
                if (calls->fetch_add(1) > 0) return;
                // Holds the first callback until the test has filled the slot; the watch thread
                // may get here before start has returned.
                ready.wait();
                (*holder)->release();
                delete context;
            }),
        f.source());
    // Drops the test's own reference, so what remains is held by the callback and the future
    // becomes ready when the callback is destroyed.
    alive.reset();
    ASSERT_TRUE(w);
    // Must come before held is set, as the waiting callback uses the slot as soon as it is let go.
    holder->emplace(std::move(*w));
    held.set_value();
    // Once the callback is gone no further call is possible, so the count read next is final.
    ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(calls->load(), 1);
}

TEST(SystemWatch, StartFailsCleanlyWithoutNotifications) {
    for (auto failure :
         {platform::devices::NotifierFailure::NoPort, platform::devices::NotifierFailure::NoSubscription}) {
        Fixture f;
        auto s = f.source();
        // Reports the reason through the argument and returns null; start has to turn the pair
        // into an error.
        s.open =
            [failure](platform::devices::NotifierFailure& out) -> std::unique_ptr<platform::devices::DeviceNotifier> {
            out = failure;
            return nullptr;
        };
        auto w = system::watch::start(f.sink(), s);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().kind(), error::Kind::Unsupported);
        EXPECT_EQ(w.error().message(), failure == platform::devices::NotifierFailure::NoPort
                                           ? "Notices of drives coming and going (kernel uevents) aren't available"
                                           : "Linux didn't allow watching for drives");
        // With no notifier the start gives up before any scan, so no drive is reported for a watch
        // that failed.
        EXPECT_EQ(f.world->scans, 0);
    }
}

// ---------------------------------------------------------------- this machine

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // A non-zero exit discards whatever was printed, so half an answer isn't taken for a
        // device name.
        if (::pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(SystemWatchLive, LoopDeviceAttachedAndDetached) {
    if (::geteuid() != 0 || run("command -v losetup").empty()) ZV_SKIP_ROOT_ONLY("needs root and losetup");
    platform::devices::NotifierFailure failure;
    // A trial run: the notifier is dropped at once, and the watch below opens its own.
    if (!platform::devices::open_device_notifier(failure)) GTEST_SKIP() << "no device events here";
    fake::TempDir dir;
    const std::string image = dir.path() + "/disk.img";
    // Seeking to 8 << 20 = 8388608 and writing one byte gives a file of 8388609 bytes without
    // writing out the part before it.
    std::ofstream(image, std::ios::binary).seekp(8 << 20) << '\0';

    auto world = std::make_shared<World>();
    auto sink = std::make_shared<const std::function<void(const model::DriveEvent&)>>(
        [world](const model::DriveEvent& e) { world->record(e); });
    // No source is passed, so this watch uses the real notifier and the real scan.
    auto w = system::watch::start(sink);
    ASSERT_TRUE(w) << w.error().message();
    std::this_thread::sleep_for(500ms);  // the first scan's events

    // Other loop devices may come and go meanwhile; only ours is looked for.
    const std::string dev = run("losetup -f --show " + image + " 2>/dev/null");
    if (dev.empty()) GTEST_SKIP() << "losetup could not attach an image";
    // "/dev/loop7" becomes "loop7", the form in which the scan names drives.
    const std::string id = dev.substr(dev.rfind('/') + 1);
    // A device event can arrive before the kernel has sized the device; the
    // periodic rescan (every 5 s) catches it then, so allow for more than one.
    const bool added = world->wait_for("added " + id, 12s);
    // Detaches before the result is checked, so the loop device is let go even if its arrival was
    // missed. This is also what brings the removal awaited below.
    run("losetup -d " + dev);
    EXPECT_TRUE(added);
    EXPECT_TRUE(world->wait_for("removed " + id, 12s));
}

}  // namespace

}  // namespace system_watch_test
