// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/log.hpp"

#include <atomic>
#include <climits>
#include <mutex>
#include <shared_mutex>

namespace zelvar::log {

namespace {

constexpr int kOff = INT_MAX;

// The least level a sink takes, kOff without one: read without the lock, so that a message nobody
// takes costs one load.
std::atomic<int> least_taken{kOff};

// Calls hold it shared; a change of sink holds it alone, so it waits for calls in flight.
std::shared_mutex sink_mutex;
Sink current_sink = nullptr;   // guarded by sink_mutex
void* current_user = nullptr;  // guarded by sink_mutex

// Set while this thread runs the sink.
thread_local bool in_sink = false;

}  // namespace

bool set_sink(Sink sink, void* user, Level least) noexcept {
    if (in_sink) return false;
    const std::unique_lock lock(sink_mutex);
    current_sink = sink;
    current_user = sink ? user : nullptr;
    least_taken.store(sink ? static_cast<int>(least) : kOff, std::memory_order_relaxed);
    return true;
}

bool enabled(Level level) noexcept {
    return !in_sink && static_cast<int>(level) >= least_taken.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view message) noexcept {
    if (!enabled(level)) return;
    try {
        const std::string text(message);
        const std::shared_lock lock(sink_mutex);
        if (!current_sink || static_cast<int>(level) < least_taken.load(std::memory_order_relaxed)) return;
        in_sink = true;
        current_sink(current_user, static_cast<std::int32_t>(level), text.c_str());
        in_sink = false;
    } catch (...) {
        in_sink = false;
    }
}

}  // namespace zelvar::log
