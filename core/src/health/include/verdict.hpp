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

#include "history/trends.hpp"
#include "json.hpp"

namespace zelvar::health {
struct HealthReport;
}

namespace zelvar::verdict {

// Severity of one reason, from mild to severe.
enum class Level { Info, Watch, Replace };
enum class Verdict { Unknown, Good, Watch, ReplaceSoon };

std::string_view name(Level l);
std::string_view name(Verdict v);

struct Reason {
    std::string code;
    Level level = Level::Info;
    std::string message;

    bool operator==(const Reason&) const = default;
};

struct Assessment {
    Verdict verdict = Verdict::Unknown;
    std::string headline;
    std::vector<Reason> reasons;  // most severe first

    bool operator==(const Assessment&) const = default;
};

void write_json(json::Writer& w, const Assessment& a);

// The reasons of one assessment as the rules add them.
class Out {
public:
    void add(std::string code, Level level, std::string message);
    const std::vector<Reason>& reasons() const { return reasons_; }
    std::vector<Reason> take() { return std::move(reasons_); }

private:
    std::vector<Reason> reasons_;
};

// "1 {singular}" or "{n} {plural}".
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);

// The rule for one ATA sector counter: its value with its 30-day change, and where the history
// holds the counter only from a recent sample on, that sample's time (`since`).
void counter(Out& out, std::string_view code, std::optional<std::uint64_t> value, std::optional<std::int64_t> change,
             std::string_view singular, std::string_view plural, std::optional<std::int64_t> since = std::nullopt);

// A time (seconds since 1970) as the reasons write a day, in local time: "Dec 10, 2026".
std::string day_text(std::int64_t time);

// The temperatures the rules judge a drive's against: it runs hot at `warning_celsius` and above
// (the NVMe drive's own warning temperature where it states a plausible one, else 70 °C; for ATA
// drives 70 °C for an SSD and 55 °C for a hard disk), and `critical_celsius` is the NVMe drive's
// own critical temperature where it states one. None for a report without health data.
struct TemperatureLimits {
    std::int32_t warning_celsius = 0;
    std::optional<std::int32_t> critical_celsius;

    bool operator==(const TemperatureLimits&) const = default;
};
std::optional<TemperatureLimits> temperature_limits(const health::HealthReport& report);

// Judges a report; `trends` may be null.
Assessment assess(const health::HealthReport& report, const history::Trends* trends);

}  // namespace zelvar::verdict
