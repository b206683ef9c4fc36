// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict rules: a fixed list of rules judges one health report, each rule
// that fires gives a reason, and the most severe reason gives the verdict and
// the headline the user sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/health_report.hpp"

namespace zelvar::verdict {

// The reasons of one assessment as the rules add them.
class Out {
public:
    // `attribute`: the ATA attribute an attribute code is about.
    void add(Code code, Level level, std::string message, std::uint8_t attribute = 0);
    const std::vector<Reason>& reasons() const { return reasons_; }
    std::vector<Reason> take() { return std::move(reasons_); }

private:
    std::vector<Reason> reasons_;
};

// "1 {singular}" or "{n} {plural}".
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);

// The rule for one ATA sector counter, `code` its code and `rising` the code of its rise: its value
// with its 30-day change, and where the history holds the counter only from a recent sample on,
// that sample's time (`since`).
void counter(Out& out, Code code, Code rising, std::optional<std::uint64_t> value, std::optional<std::int64_t> change,
             std::string_view singular, std::string_view plural, std::optional<std::int64_t> since = std::nullopt);

// A time (seconds since 1970) as the reasons write a day, in local time: "Dec 10, 2026".
std::string day_text(std::int64_t time);

// The temperatures the rules judge a report's drive against (TemperatureLimits says how); none
// for a report without health data.
std::optional<TemperatureLimits> temperature_limits(const health::HealthReport& report);

// Judges a report; `trends` may be null.
Assessment assess(const health::HealthReport& report, const history::Trends* trends);

}  // namespace zelvar::verdict
