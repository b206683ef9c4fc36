// SPDX-License-Identifier: GPL-3.0-or-later
// What a drive test needs to cooperate with its job: the shared cancel and
// pause flags with the checkpoint every test calls, the 100 ms progress
// throttle, and a stopwatch that leaves paused spans out. The progress record
// a test reports is zelvar_records' (jobs.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/error.hpp"
#include "records/jobs.hpp"

namespace zelvar::control {

// Where a test sends its progress.
using ProgressSink = std::function<void(const Progress&)>;

// The cancel and pause flags of one job, shared between the job and its
// thread. Cancel is never cleared.
class Control {
public:
    void cancel() { cancel_.store(1, std::memory_order_release); }
    void pause() { paused_.store(1, std::memory_order_release); }
    void resume() { paused_.store(0, std::memory_order_release); }
    bool is_cancelled() const { return cancel_.load(std::memory_order_acquire) != 0; }
    bool is_paused() const { return paused_.load(std::memory_order_acquire) != 0; }

    // Returns the time spent paused here (zero when not paused), or the
    // cancelled error. A paused caller waits in 50 ms steps; a cancel ends the
    // wait without a resume.
    Result<std::chrono::nanoseconds> checkpoint() const;

    static constexpr std::chrono::milliseconds pause_step{50};

private:
    std::atomic<std::uint8_t> cancel_{0};
    std::atomic<std::uint8_t> paused_{0};
};

// Lets at most one progress through per 100 ms; a forced one always passes and
// restarts the window.
class Throttle {
public:
    explicit Throttle(const ProgressSink& sink) : sink_(sink) {}
    void emit(const Progress& p, bool force = false);
    // Whether a progress emitted now without force would pass (so a caller
    // can skip building one that would be dropped).
    bool due() const { return !last_ || std::chrono::steady_clock::now() - *last_ >= window; }

    static constexpr std::chrono::milliseconds window{100};

private:
    const ProgressSink& sink_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// A test's duration without the paused spans given to exclude().
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    // Seconds, never below 1e-9 so rates can always divide by it.
    double secs() const;
    void exclude(std::chrono::nanoseconds d) { excluded_ += d; }

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds excluded_{0};
};

}  // namespace zelvar::control
