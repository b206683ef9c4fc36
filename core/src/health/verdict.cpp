// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/verdict.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include "health/health.hpp"
#include "support/text.hpp"

namespace zelvar::verdict {

void Out::add(Code code, Level level, std::string message, std::uint8_t attribute) {
    reasons_.push_back(Reason{code, level, std::move(message), attribute});
}

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return with_unit(std::to_string(n), n == 1 ? singular : plural);
}

std::string day_text(std::int64_t time) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::to_string(time);
    return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " +
           std::to_string(local.tm_year + 1900);
}

namespace {

// ", not reported before Dec 10, 2026" for a counter the history holds only since then.
std::string not_reported_before(std::optional<std::int64_t> since) {
    return since ? ", not reported before " + day_text(*since) : std::string();
}

}  // namespace

void counter(Out& out, Code code, Code rising, std::optional<std::uint64_t> value, std::optional<std::int64_t> change,
             std::string_view singular, std::string_view plural, std::optional<std::int64_t> since) {
    if (!value || *value == 0) return;
    if (change && *change > 0) {
        const std::string fresh = "new " + std::string(singular);
        const std::string fresh_many = "new " + std::string(plural);
        out.add(rising, Level::Replace,
                counted(static_cast<std::uint64_t>(*change), fresh, fresh_many) + " in the last 30 days (" +
                    std::to_string(*value) + " in all).");
        return;
    }
    out.add(code, Level::Watch,
            "The drive has recorded " + counted(*value, singular, plural) + not_reported_before(since) + ".");
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string str(std::int64_t v) { return std::to_string(v); }
std::string percent(std::int64_t v) { return with_unit(str(v), "%"); }
std::string degrees(std::int64_t celsius) { return with_unit(str(celsius), "°C"); }

// A trend change, when trends are given and hold one.
std::optional<std::int64_t> change(const history::Trends* t, std::optional<std::int64_t> history::Trends::*member) {
    return t ? t->*member : std::nullopt;
}

// A change the rules may read as "the last 30 days". A rise seen over any span is a rise within
// the last 30 days, so it counts at once; "none new" or a fall says something about a month only
// once the history covers it, the counter's own samples too. Until then those rules judge as on a
// first check; otherwise a drive with old media errors would drop from Replace soon to "none new in
// the last 30 days" on its second check, minutes after the first, or on its second check after it
// began reporting the counter.
constexpr double kChangeWindowDays = 30.0;

using Change = std::optional<std::int64_t> history::Trends::*;
using Since = std::optional<std::int64_t> history::Trends::*;

std::optional<std::int64_t> month_change(const history::Trends* t, Change member, Since since) {
    if (!t) return std::nullopt;
    const std::optional<std::int64_t> c = t->*member;
    if (c && *c > 0) return c;
    if (t->*since) return std::nullopt;
    return t->span_days >= kChangeWindowDays ? c : std::nullopt;
}

// Since when the history holds a counter, where its older samples lack it.
std::optional<std::int64_t> since_of(const history::Trends* t, Since since) { return t ? t->*since : std::nullopt; }

std::int32_t nvme_warning_limit(const health::NvmeHealth& nvme) {
    if (nvme.identify && nvme.identify->warning_temp_celsius && *nvme.identify->warning_temp_celsius >= 40 &&
        *nvme.identify->warning_temp_celsius <= 120) {
        return *nvme.identify->warning_temp_celsius;
    }
    return 70;
}

std::int32_t ata_warning_limit(const health::HealthReport& r) { return r.medium == model::Medium::Ssd ? 70 : 55; }

// A count with its thousands set apart by commas, as the drive page writes block numbers: "98,765".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// A failed self-test: from the drive's log where it was read, which knows what cleared a failure
// and where it failed; else, for ATA, from the status of the last test in its SMART data.
void self_test_rule(Out& out, const health::HealthReport& r, const std::optional<std::string>& last_status) {
    if (r.drive_self_test && r.drive_self_test->log)
        if (const selftest::Entry* e = selftest::standing_failure(*r.drive_self_test->log)) {
            out.add(Code::SelfTestFailed, Level::Watch,
                    "The drive's own self-test failed" +
                        (e->failing_lba ? " at block " + grouped(*e->failing_lba) : std::string()) + ".");
            return;
        }
    if (last_status && last_status->find("failed") != std::string::npos)
        out.add(Code::SelfTestFailed, Level::Watch, *last_status + ".");
}

void nvme_rules(Out& out, const health::HealthReport& r, const health::NvmeHealth& nvme,
                const history::Trends* trends) {
    const nvme::SmartLog& log = nvme.smart;
    const std::uint8_t warn = log.critical_warning;
    if (warn & 0x08) {
        out.add(Code::ReadOnly, Level::Replace, "The drive has switched itself to read-only to protect your data.");
    }
    if (warn & 0x04) {
        out.add(Code::ReliabilityDegraded, Level::Replace,
                "The drive reports that its reliability is degraded by media or internal errors.");
    }
    if (warn & 0x20) {
        out.add(Code::PmrReadOnly, Level::Replace, "The drive's persistent memory has become read-only or unreliable.");
    }

    const unsigned spare = log.available_spare;
    const unsigned limit = log.available_spare_threshold;
    const std::string spare_text = "(" + percent(spare) + " left, limit " + percent(limit) + ").";
    if ((warn & 0x01) || spare < limit) {
        out.add(Code::SpareBelowThreshold, Level::Replace,
                "Its spare blocks are below the drive's own limit " + spare_text);
    } else if (spare <= 99 && spare <= limit + 10) {
        out.add(Code::SpareLow, Level::Watch, "Its spare blocks are close to the drive's own limit " + spare_text);
    }

    const std::string used = "It has used " + percent(log.percentage_used) + " of its rated life.";
    if (log.percentage_used > 99) {
        out.add(Code::LifeUsedUp, Level::Replace, used);
    } else if (log.percentage_used > 89) {
        out.add(Code::LifeMostlyUsed, Level::Watch, used);
    }

    if (log.media_errors != 0) {
        const auto rise =
            month_change(trends, &history::Trends::media_errors_change, &history::Trends::media_errors_since);
        if (rise && *rise == 0) {
            out.add(Code::MediaErrors, Level::Watch,
                    "The drive has recorded " + counted(log.media_errors, "media error", "media errors") +
                        ", none new in the last 30 days.");
        } else if (rise && *rise > 0) {
            // The count before the rise; a rise beyond the count means none before.
            const std::uint64_t before = static_cast<std::uint64_t>(*rise) > log.media_errors
                                             ? 0
                                             : log.media_errors - static_cast<std::uint64_t>(*rise);
            out.add(Code::MediaErrorsRising, Level::Replace,
                    "The drive reports media errors (" + std::to_string(log.media_errors) + ", up from " +
                        std::to_string(before) + " in the last 30 days).");
        } else {
            out.add(Code::MediaErrorsRising, Level::Replace,
                    "The drive reports media errors (" + std::to_string(log.media_errors) +
                        not_reported_before(since_of(trends, &history::Trends::media_errors_since)) + ").");
        }
    }

    if (const auto rise = change(trends, &history::Trends::error_log_change); rise && *rise > 0) {
        out.add(Code::ErrorLogRising, Level::Watch, "Error log entries went up this month (" + str(*rise) + " new).");
    }

    const std::int32_t warning_limit = nvme_warning_limit(nvme);
    auto running_hot = [&](std::int32_t celsius) {
        out.add(Code::Temperature, Level::Watch,
                "It's running at " + degrees(celsius) + ", at or above its " + degrees(warning_limit) +
                    " warning limit; keep it cool.");
    };
    const auto& celsius = log.temperature_celsius;
    if (warn & 0x02) {
        // The bit is also set for a threshold the drive was given lower than its own limit, or
        // for running too cold: then the temperature doesn't match "at or above the limit".
        if (celsius && *celsius >= warning_limit) {
            running_hot(*celsius);
        } else {
            out.add(Code::Temperature, Level::Watch, "The drive reports a temperature warning.");
        }
    } else if (celsius && *celsius >= warning_limit) {
        // Without the drive's own warning a high temperature counts on the
        // second check in a row.
        const auto previous = trends ? trends->previous_temperature_celsius : std::nullopt;
        if (!previous || *previous >= warning_limit) running_hot(*celsius);
    }

    if (warn & 0x10) {
        out.add(Code::VolatileBackupFailed, Level::Replace,
                "The drive's power-loss protection has failed: a sudden power cut could lose recent writes.");
    }
    if (log.critical_temp_minutes != 0) {
        out.add(Code::CriticalTempTime, Level::Info,
                "It has spent " + counted(log.critical_temp_minutes, "minute", "minutes") +
                    " above its critical temperature in its life.");
    }
    if (log.unsafe_shutdowns != 0) {
        out.add(Code::UnsafeShutdowns, Level::Info,
                counted(log.unsafe_shutdowns, "unexpected power-off", "unexpected power-offs") +
                    " (power lost or a forced restart) so far; that's normal now and then.");
    }
    self_test_rule(out, r, std::nullopt);
}

void ata_rules(Out& out, const health::HealthReport& r, const health::AtaHealth& ata, const history::Trends* trends) {
    if (ata.threshold_exceeded == true) {
        out.add(Code::SmartFailing, Level::Replace, "The drive's own self-assessment says it's failing.");
    }
    for (const ata::Attribute& a : ata.attributes) {
        if (!a.failing_now) continue;
        const std::string values = " (" + str(a.value) + " ≤ " + str(a.threshold) + ").";
        if (a.prefail) {
            out.add(Code::AttributeFailing, Level::Replace,
                    "“" + a.name + "” has fallen to the drive's failure threshold" + values, a.id);
        } else {
            out.add(Code::AttributeOldAge, Level::Watch,
                    "“" + a.name + "” has reached its old-age threshold" + values, a.id);
        }
    }
    const health::KeyValues& v = r.values;
    // Each sector counter with its change and since when the history holds it.
    const auto sectors = [&](Code code, Code rising, std::optional<std::uint64_t> value, Change change, Since since,
                             std::string_view singular, std::string_view plural) {
        counter(out, code, rising, value, month_change(trends, change, since), singular, plural,
                since_of(trends, since));
    };
    sectors(Code::Reallocated, Code::ReallocatedRising, v.reallocated, &history::Trends::reallocated_change, &history::Trends::reallocated_since,
            "reallocated sector", "reallocated sectors");
    sectors(Code::Pending, Code::PendingRising, v.pending, &history::Trends::pending_change, &history::Trends::pending_since, "unstable sector",
            "unstable sectors");
    sectors(Code::OfflineUncorrectable, Code::OfflineUncorrectableRising, v.offline_uncorrectable, &history::Trends::uncorrectable_change,
            &history::Trends::uncorrectable_since, "unreadable sector", "unreadable sectors");
    if (v.reported_uncorrectable && *v.reported_uncorrectable != 0) {
        out.add(Code::ReportedUncorrectable, Level::Watch,
                "The drive has reported " + counted(*v.reported_uncorrectable, "read error", "read errors") +
                    " it couldn't correct.");
    }
    const bool ssd = r.medium == model::Medium::Ssd;
    if (ssd && v.percentage_used) {
        const unsigned left = *v.percentage_used > 100 ? 0 : 100 - *v.percentage_used;
        const std::string message = "The SSD reports " + percent(left) + " of its life left.";
        if (left <= 10) {
            out.add(Code::SsdLifeLow, Level::Replace, message);
        } else if (left <= 20) {
            out.add(Code::SsdLifeLow, Level::Watch, message);
        }
    }
    if (v.temperature_celsius && *v.temperature_celsius >= ata_warning_limit(r)) {
        out.add(Code::Temperature, Level::Watch,
                "The drive is running hot (" + degrees(*v.temperature_celsius) + "). Give it airflow.");
    }
    if (const auto rise = change(trends, &history::Trends::crc_errors_change); rise && *rise > 0) {
        out.add(Code::CrcErrorsRising, Level::Watch,
                counted(static_cast<std::uint64_t>(*rise), "new transfer error", "new transfer errors") +
                    " on the connection in the last 30 days. That's the cable, enclosure or port, not the disk: "
                    "try another cable.");
    }
    self_test_rule(out, r, ata.self_test);
}

// Only errors a driver counted: where none were counted nothing is known, and nothing is said. The
// system that counted them is named: a recording of another computer's counters says whose.
void io_rule(Out& out, const std::optional<health::IoStats>& io) {
    const std::optional<std::uint64_t> sum = io ? io->errors() : std::nullopt;
    if (!sum || *sum == 0) return;
    std::string split;
    if (io->read_errors) split = with_unit(std::to_string(*io->read_errors), "reading");
    if (io->write_errors) split += (split.empty() ? "" : ", ") + with_unit(std::to_string(*io->write_errors), "writing");
    out.add(Code::IoErrors, Level::Watch,
            io->counted_by.value_or("Linux") + " has seen " + counted(*sum, "I/O error", "I/O errors") + " on this drive since it was connected (" +
                split + ").");
}

}  // namespace

std::optional<TemperatureLimits> temperature_limits(const health::HealthReport& report) {
    if (report.nvme) {
        TemperatureLimits limits{nvme_warning_limit(*report.nvme), std::nullopt};
        if (report.nvme->identify) limits.critical_celsius = report.nvme->identify->critical_temp_celsius;
        return limits;
    }
    if (report.ata) return TemperatureLimits{ata_warning_limit(report), std::nullopt};
    return std::nullopt;
}

Assessment assess(const health::HealthReport& report, const history::Trends* trends) {
    Out out;
    if (report.nvme) nvme_rules(out, report, *report.nvme, trends);
    if (report.ata) ata_rules(out, report, *report.ata, trends);
    io_rule(out, report.io_since_boot);

    Assessment a;
    a.reasons = out.take();
    std::stable_sort(a.reasons.begin(), a.reasons.end(),
                     [](const Reason& x, const Reason& y) { return x.level > y.level; });
    const Level top = a.reasons.empty() ? Level::Info : a.reasons.front().level;
    if (top == Level::Replace) {
        a.verdict = Verdict::ReplaceSoon;
        a.headline = a.reasons.front().message;
    } else if (top == Level::Watch) {
        a.verdict = Verdict::Watch;
        a.headline = a.reasons.front().message;
    } else if (report.nvme || report.ata) {
        a.verdict = Verdict::Good;
        a.headline = "No warning signs. The drive reports normal health.";
    } else {
        a.verdict = Verdict::Unknown;
        a.headline = report.unavailable ? report.unavailable->reason : "No health data for this drive.";
    }
    return a;
}

}  // namespace zelvar::verdict
