// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/watch.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "system/drive_scan.hpp"
#include "support/log.hpp"

namespace zelvar::system::watch {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSliceMs = 250;         // notification thread: stop flag read between slices
constexpr auto kWakeWait = 250ms;     // dispatcher: longest wait for a wake message
constexpr auto kQuiet = 300ms;        // a burst ends after this long without a message
constexpr auto kRescanInterval = 5s;  // rescan at least this often

// An unbounded queue of empty messages; closed when its sending end goes.
class WakeChannel {
public:
    enum class Got { Message, Timeout, Closed };
    void send() {
        {
            std::lock_guard lk(m_);
            ++pending_;
        }
        cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard lk(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    // Whether a message waits, without taking it.
    bool pending() {
        std::lock_guard lk(m_);
        return pending_ > 0;
    }
    Got receive(Clock::duration limit) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, limit, [&] { return pending_ > 0 || closed_; });
        if (pending_ > 0) {
            --pending_;
            return Got::Message;
        }
        return closed_ ? Got::Closed : Got::Timeout;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t pending_ = 0;
    bool closed_ = false;
};

// Carries the notification thread's one start-up result.
struct Reply {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<error::Error> error;
    void set(std::optional<error::Error> e) {
        {
            std::lock_guard lk(m);
            done = true;
            error = std::move(e);
        }
        cv.notify_all();
    }
};

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void notification_thread(std::shared_ptr<WakeChannel> wake, std::shared_ptr<Reply> reply,
                         std::shared_ptr<std::atomic<bool>> stop, Source source) {
    name_thread("zv-drive-watch");
    platform::devices::NotifierFailure failure = platform::devices::NotifierFailure::None;
    std::unique_ptr<platform::devices::DeviceNotifier> port = source.open ? source.open(failure) : nullptr;
    if (!port) {
        reply->set(
            failure == platform::devices::NotifierFailure::NoSubscription
                ? error::Error::unsupported("Linux didn't allow watching for drives")
                : error::Error::unsupported("Notices of drives coming and going (kernel uevents) aren't available"));
        wake->close();
        return;
    }
    reply->set(std::nullopt);
    while (!stop->load()) {
        const int n = port->wait(kSliceMs);
        if (n < 0) break;
        if (n > 0) wake->send();  // one wake-up however many devices it concerned
    }
    port.reset();
    wake->close();
}

// Calls the callback with each event in turn while the watch runs: a watch released from inside
// the callback gets no further call once that one returns.
void deliver(const backend::EventSink& callback, const std::atomic<bool>& stop,
             const std::vector<model::DriveEvent>& events) {
    for (const auto& e : events) {
        if (stop.load()) return;
        (*callback)(e);
    }
}

void dispatcher(backend::EventSink callback, std::shared_ptr<WakeChannel> wake, std::shared_ptr<std::atomic<bool>> stop,
                std::function<std::vector<model::Drive>()> scan, std::function<bool()> settled,
                std::chrono::milliseconds settle_limit) {
    name_thread("zv-watch");
    std::vector<model::Drive> previous = scan();
    deliver(callback, *stop, model::diff({}, previous));
    auto last_scan = Clock::now();
    bool due = false;  // a rescan waits for udev, since `waiting_since`
    Clock::time_point waiting_since{};
    const auto hold = [&](const char* why) {
        if (due) return;
        due = true;
        waiting_since = Clock::now();
        log::debug([&] { return std::string("drive watch: the rescan waits for udev, ") + why; });
    };
    while (!stop->load()) {
        const auto got = wake->receive(kWakeWait);
        if (got == WakeChannel::Got::Timeout) {
            if (!due && Clock::now() - last_scan < kRescanInterval) continue;
        } else if (got == WakeChannel::Got::Closed) {
            break;
        } else {
            while (wake->receive(kQuiet) == WakeChannel::Got::Message) {
            }
        }
        if (stop->load()) continue;
        // A disk's partitions have events of their own after the disk's, and a scan before udev has
        // written their facts would report the drive without its labels and partition names. A
        // rescan waits `settle_limit` at most: then it is reported as it is, and the next one waits
        // for udev again.
        bool waited_out = false;
        if (settled && !settled()) {
            hold("which hasn't finished with every block device");
            if (Clock::now() - waiting_since < settle_limit) continue;
            log::debug([&] {
                char waited[32];
                std::snprintf(waited, sizeof waited, "%g", std::chrono::duration<double>(settle_limit).count());
                return "drive watch: udev hasn't finished after " + std::string(waited) +
                       " s; this rescan is reported without waiting longer";
            });
            waited_out = true;
        }
        std::vector<model::Drive> now = scan();
        last_scan = Clock::now();
        // udev may have taken up a device while the scan read it (a disk that came meanwhile, a
        // partition table read again): the scan would then report that device without udev's
        // facts, so it isn't reported, and the next scan waits for udev again.
        if (settled && !waited_out && (wake->pending() || !settled())) {
            hold("which took up a device while the scan read it");
            continue;
        }
        due = false;
        deliver(callback, *stop, model::diff(previous, now));
        previous = std::move(now);
    }
}

}  // namespace

Result<backend::Watch> start(backend::EventSink callback, Source source) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto wake = std::make_shared<WakeChannel>();
    auto reply = std::make_shared<Reply>();
    auto scan = source.scan ? source.scan : [roots = source.roots] { return system::scan(roots); };
    auto settled = source.settled;
    const auto settle_limit = source.settle_limit;

    std::thread notifier;
    try {
        notifier = std::thread(notification_thread, wake, reply, stop, std::move(source));
    } catch (const std::system_error& e) {
        return fail(error::Error::internal(e.what()));
    }
    {
        std::unique_lock lk(reply->m);
        reply->cv.wait(lk, [&] { return reply->done; });
    }
    if (reply->error) {
        notifier.join();
        return fail(*reply->error);
    }

    std::thread worker;
    try {
        worker = std::thread(dispatcher, std::move(callback), wake, stop, std::move(scan), std::move(settled),
                             settle_limit);
    } catch (const std::system_error& e) {
        stop->store(true);
        notifier.join();
        return fail(error::Error::internal(e.what()));
    }
    const auto worker_id = worker.get_id();
    auto threads = std::make_shared<std::pair<std::thread, std::thread>>(std::move(notifier), std::move(worker));
    return backend::Watch([stop, threads, worker_id] {
        stop->store(true);
        if (threads->first.joinable()) threads->first.join();
        // Released from inside the callback, the dispatcher can't be waited for on its own thread:
        // it makes no further call and ends once the callback returns.
        if (std::this_thread::get_id() == worker_id)
            threads->second.detach();
        else if (threads->second.joinable())
            threads->second.join();
    });
}

}  // namespace zelvar::system::watch
