// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/control.hpp"

#include <algorithm>
#include <thread>

namespace zelvar::control {

// Gives a job its pause and cancel points, rate-limited progress and a clock: checkpoint() sleeps
// in steps of pause_step while paused, lets a cancel win over a pause, and returns the time spent
// waiting, which a caller can exclude from a Stopwatch.
Result<std::chrono::nanoseconds> Control::checkpoint() const {
    const auto start = std::chrono::steady_clock::now();
    bool paused = is_paused();
    bool cancelled = is_cancelled();
    if (!paused) {
        if (cancelled) return fail(error::Error::cancelled());
        return std::chrono::nanoseconds{0};
    }
    while (paused && !cancelled) {
        std::this_thread::sleep_for(pause_step);
        paused = is_paused();
        cancelled = is_cancelled();
    }
    if (cancelled) return fail(error::Error::cancelled());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
}

void Throttle::emit(const Progress& p, bool force) {
    const auto now = std::chrono::steady_clock::now();
    // A forced report skips this test but still restarts the window for the ones after it.
    if (!force && last_ && now - *last_ < window) return;
    last_ = now;
    sink_(p);
}

double Stopwatch::secs() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto net = std::max(std::chrono::nanoseconds{0},
                              std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed) - excluded_);
    // The floor of one nanosecond lets callers divide by the result.
    return std::max(std::chrono::duration<double>(net).count(), 1e-9);
}

}  // namespace zelvar::control
