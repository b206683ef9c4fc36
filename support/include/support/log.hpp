// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's diagnostic messages: what it did and why, for a person finding out what went on.
// They go to one sink, which the C interface's caller sets (zv_log_set); without a sink, or below
// the sink's level, nothing is made or written. Records the engine keeps (history, reports) are
// never messages.
//
// - Any thread may write, and the sink is called on the writing thread.
// - Once `set_sink` returns, the sink it replaced is never called again: it waits for calls in
//   flight, so a sink must not set the sink itself (`set_sink` refuses that, changing nothing).
// - A message written while the sink runs, on the sink's own thread, is dropped, so a sink that
//   calls back into the engine can't loop.
// - Nothing here throws; a message that can't be made is dropped.
//
// The state lives in each binary that links this library: the engine's C interface holds the one
// its callers set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zelvar::log {

// The C interface's ZV_LOG_* values, lowest first.
enum class Level : int { debug = 0, info = 1, warning = 2, error = 3 };

using Sink = void (*)(void* user, std::int32_t level, const char* message);

// Sends messages at `least` and above to `sink` with `user`; a null sink turns messages off.
// False, changing nothing, when called from within the sink.
bool set_sink(Sink sink, void* user, Level least) noexcept;

// Whether a message at `level` would reach a sink.
bool enabled(Level level) noexcept;

// Sends `message` at `level` to the sink, when there is one that takes it.
void write(Level level, std::string_view message) noexcept;

// Sends what `make()` gives (a std::string) at `level`, making it only when a sink takes it.
template <class Make>
void note(Level level, Make&& make) noexcept {
    if (!enabled(level)) return;
    try {
        write(level, std::forward<Make>(make)());
    } catch (...) {
    }
}

template <class Make>
void debug(Make&& make) noexcept {
    note(Level::debug, std::forward<Make>(make));
}

}  // namespace zelvar::log
