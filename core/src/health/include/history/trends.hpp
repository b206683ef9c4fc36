// SPDX-License-Identifier: GPL-3.0-or-later
// The trends of one drive, as computed from its history samples: rates of
// wear and traffic, 30-day changes of its error counters, the temperature of
// the check before the newest, and its projected rated life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json.hpp"

namespace zelvar::history {

struct Life {
    std::string kind;  // "estimate", "at_least" or "unknown"
    std::optional<double> years;
    std::optional<std::int64_t> until;
    std::string message;

    bool operator==(const Life&) const = default;
};

struct Trends {
    std::uint64_t samples = 0;
    double span_days = 0;
    std::optional<double> bytes_written_per_day;
    std::optional<double> bytes_read_per_day;
    std::optional<double> wear_per_month;
    Life life;
    std::optional<std::int64_t> media_errors_change;
    std::optional<std::int64_t> reallocated_change;
    std::optional<std::int64_t> pending_change;
    std::optional<std::int64_t> uncorrectable_change;
    std::optional<std::int64_t> crc_errors_change;
    std::optional<std::int64_t> error_log_change;
    std::optional<std::int32_t> previous_temperature_celsius;
    // For a sector or media-error counter the older samples lack, while the samples that hold it
    // cover less than 30 days: the time of the first that does. Its change then says nothing of a
    // month. Not part of the JSON form.
    std::optional<std::int64_t> media_errors_since{};
    std::optional<std::int64_t> reallocated_since{};
    std::optional<std::int64_t> pending_since{};
    std::optional<std::int64_t> uncorrectable_since{};

    bool operator==(const Trends&) const = default;
};

void write_json(json::Writer& w, const Trends& t);

}  // namespace zelvar::history
