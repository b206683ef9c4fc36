// SPDX-License-Identifier: GPL-3.0-or-later
#include "control.hpp"

#include <algorithm>
#include <thread>

#include "json.hpp"

namespace zelvar::control {

void Progress::write(json::Writer& w) const {
    w.begin_object()
        .member("phase", phase)
        .member("bytes_done", bytes_done)
        .member("bytes_total", bytes_total)
        .member("total_is_estimate", total_is_estimate)
        .member("files_done", files_done)
        .optional("rate", rate)
        .optional("current", current)
        .optional("fraction", fraction)
        .end_object();
}

// Dividing by `secs` gives bytes per second, so `secs` must not be 0; Stopwatch::secs never
// returns less than 1e-9. A fraction above 1 is cut to 1.0.
Progress Progress::transfer(std::string_view phase, std::uint64_t bytes_done, std::uint64_t bytes_total, double secs,
                            double fraction) {
    Progress p;
    p.phase = std::string(phase);
    p.bytes_done = bytes_done;
    p.bytes_total = bytes_total;
    p.rate = static_cast<double>(bytes_done) / secs;
    p.fraction = std::min(fraction, 1.0);
    return p;
}

Progress Progress::done(std::uint64_t bytes_done, std::uint64_t files_done) {
    Progress p;
    p.phase = "done";
    p.bytes_done = bytes_done;
    p.files_done = files_done;
    p.fraction = 1.0;
    return p;
}

// Returns how long the call was held up by a pause, zero when there was none. A cancel gives an
// error whether or not the work is paused.
Result<std::chrono::nanoseconds> Control::checkpoint() const {
    const auto start = std::chrono::steady_clock::now();
    bool paused = is_paused();
    bool cancelled = is_cancelled();
    if (!paused) {
        if (cancelled) return fail(error::Error::cancelled());
        return std::chrono::nanoseconds{0};
    }
    // The flags are polled, so a resume or a cancel is noticed only after the current `pause_step`
    // sleep.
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
    // The first report passes because `last_` is still empty. A forced one passes too and restarts
    // the window for those after it.
    if (!force && last_ && now - *last_ < window) return;
    last_ = now;
    sink_(p);
}

double Stopwatch::secs() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // Clamped at 0 in case the excluded time exceeds the elapsed time.
    const auto net = std::max(std::chrono::nanoseconds{0},
                              std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed) - excluded_);
    // The floor keeps a rate computed from this finite.
    return std::max(std::chrono::duration<double>(net).count(), 1e-9);
}

}  // namespace zelvar::control
