// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/Metrics.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "Model/VerdictRules.hpp"

namespace halvora::Metrics {

namespace {

// Writes a run's readings as Prometheus text and reads such a text back into what a later run
// remembers. exposition has a builder gather the series of each metric family and writeFamily
// print them, leaving out families without any; the count of duration series comes last, since it
// scans the text before it. readBack splits a text with seriesOf, checks each series it uses, and
// then rebuilds the drives. The two directions share names, labels and units, so a change to a
// series it reads must be made on both sides. Helpers between them judge levels, clock steps and
// unreadable drives.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr double kSecondsPerYear = 365.25 * 86400;

// Whole numbers have an overload of their own, so that large counters keep every digit: a double
// holds them all exactly only up to 2 to the power of 53. A byte-sized value comes out as digits
// as well, not as a character.
template <std::integral T>
std::string metricNumber(T v) {
    return std::to_string(v);
}
// The shortest text that reads back as the same double (the values here are always finite).
std::string metricNumber(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
    // error code isn't looked at. to_chars ignores the locale, so the decimal sign is a point on
    // each machine.
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// Passes a missing value on as missing, which leaves the drive out of the family rather than
// giving it a 0 it never reported.
template <class T>
std::optional<std::string> metricNumber(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return metricNumber(*v);
}

// A percentage as a ratio: 92 is 0.92.
std::optional<std::string> percentRatio(std::optional<std::int64_t> percent) {
    if (!percent) return std::nullopt;
    return metricNumber(double(*percent) / 100);
}

std::optional<std::string> hoursInSeconds(std::optional<std::uint64_t> hours) {
    if (!hours) return std::nullopt;
    // Multiplied as whole numbers while the product fits 64 bits, which is up to 5124095576030431
    // hours. Beyond that the product would wrap round to a small number, so it is taken as a
    // double, which is less exact but of the right size.
    if (*hours <= std::numeric_limits<std::uint64_t>::max() / 3600) return metricNumber(*hours * 3600);
    return metricNumber(double(*hours) * 3600);
}

// The level as the metric counts it; none for a drive without a verdict.
std::optional<std::string> levelNumber(VerdictLevel level) {
    // The numbers rise with the severity, so a rule can compare them. levelWord gives the same
    // levels as words; the two tables are kept apart, so a new level has to be added to both.
    switch (level) {
        case VerdictLevel::good:
            return "0";
        case VerdictLevel::watch:
            return "1";
        case VerdictLevel::replaceSoon:
            return "2";
        case VerdictLevel::noData:
            break;
    }
    return std::nullopt;
}

// The newest finished test of the drive's self-test log: the first entry that isn't still running.
const DriveSelfTestEntry* lastSelfTest(const HealthReport& h) {
    // The pointer leads into the report's own log and lives no longer than it does. No self-test
    // data, no log, an empty log and one with nothing but running tests all give null.
    if (!h.drive_self_test || !h.drive_self_test->log) return nullptr;
    for (const DriveSelfTestEntry& entry : *h.drive_self_test->log)
        if (entry.result != DriveSelfTestOutcome::InProgress) return &entry;
    return nullptr;
}

// A value of the readable report, none without one.
template <class F>
auto fromReport(F take) {
    return [take](const Reading& r) -> std::optional<std::string> {
        // Wraps a function of a report into a function of a reading, so take needn't ask whether
        // there is one. Without a readable report the drive has no series in the family, where
        // fromJudged would fall back on an older one.
        if (!r.healthRead()) return std::nullopt;
        return take(*r.report);
    };
}

// A value of the report the verdict comes from (the one read, else the last one kept).
template <class F>
auto fromJudged(F take) {
    return [take](const Reading& r) -> std::optional<std::string> {
        // Used for the self-test log, whose last finished test remains true while the drive can't
        // be read; the age made from it is then as of the report it came from.
        if (!r.judged()) return std::nullopt;
        return take(*r.judged());
    };
}

// The drive's power-on hours since the entry's test ran. An ATA drive stamps its log with the low
// 16 bits of its hours, so the difference is taken within them.
std::optional<std::uint64_t> selfTestAgeHours(const HealthReport& h, const DriveSelfTestEntry& entry) {
    if (!h.values.power_on_hours) return std::nullopt;
    const std::uint64_t now = *h.values.power_on_hours;
    const auto stamp = static_cast<std::uint64_t>(entry.power_on_hours);
    // Works over the wrap of the 16-bit stamp: a test at hour 65546 is stamped 10, and at hour
    // 65600 the difference 65590, cut to 16 bits, gives 54. A test 65536 or more hours old comes
    // out younger by a multiple of that.
    if (h.ata) return (now - stamp) & 0xFFFFu;
    // With full-width stamps, one later than the present hours makes no sense as an age, and the
    // unsigned subtraction would turn it into a huge one.
    if (stamp > now) return std::nullopt;
    return now - stamp;
}

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

// One line of the output: its labels, in the order they are written, and its value already as
// text. Label names are views, not copies, so they must be literals or outlive the series; label
// values are owned and still unescaped.
struct MetricSeries {
    MetricLabels labels;
    std::string value;
};

// All series under one metric name. The name, type and help are views as well, here onto string
// literals. A family may be built without series, as writeFamily then prints nothing of it.
struct MetricFamily {
    std::string_view name;
    std::string_view type;
    std::string_view help;
    std::vector<MetricSeries> series;
};

// One value per drive, labelled with the drive's key.
struct DriveMetric {
    std::string_view name;
    std::string_view type;
    std::string_view help;
    std::function<std::optional<std::string>(const Reading&)> value;
};

// Kept out of driveMetrics because exposition writes it near the top, beside the reasons a drive
// couldn't be read. It has a value for each drive in the run, so it also shows which drives the
// other families may lack.
const DriveMetric& readableMetric() {
    static const DriveMetric metric{
        "halvora_drive_health_readable", "gauge", "1 when the drive's health data could be read, else 0.",
        [](const Reading& r) { return std::optional<std::string>(r.healthRead() ? "1" : "0"); }};
    return metric;
}

// The other values of a drive, in the order they are written.
const std::vector<DriveMetric>& driveMetrics() {
    // Built on the first call and shared from then on. Each entry pairs a family's name and help
    // with the function that takes its value, so a new metric of one number per drive needs an
    // entry here and nothing in exposition.
    static const std::vector<DriveMetric> all{
        {"halvora_drive_level", "gauge", "The drive's health verdict: 0 Good, 1 Watch, 2 Replace soon.",
         [](const Reading& r) { return levelNumber(r.level); }},
        {"halvora_drive_standby", "gauge",
         "1 when the disk had spun down and was left asleep, its values those last read, else 0.",
         [](const Reading& r) { return std::optional<std::string>(r.standby ? "1" : "0"); }},
        {"halvora_drive_temperature_celsius", "gauge", "The drive's temperature in degrees Celsius.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.temperature_celsius); })},
        {"halvora_drive_temperature_warning_celsius", "gauge",
         "The temperature at and above which the drive runs hot, in degrees Celsius: the NVMe drive's own warning "
         "temperature, else the limit Halvora judges the drive by.",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.temperature_limits) return std::nullopt;
             return metricNumber(h.temperature_limits->warning_celsius);
         })},
        {"halvora_drive_temperature_critical_celsius", "gauge",
         "The drive's own critical temperature, in degrees Celsius (NVMe drives that state one).",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.temperature_limits) return std::nullopt;
             return metricNumber(h.temperature_limits->critical_celsius);
         })},
        {"halvora_drive_wear_used_ratio", "gauge",
         "The share of the drive's rated life used: 1 is all of it, and it can go beyond.",
         fromReport([](const HealthReport& h) { return percentRatio(h.values.percentage_used); })},
        {"halvora_drive_available_spare_ratio", "gauge", "The share of the drive's spare capacity left (NVMe).",
         fromReport([](const HealthReport& h) { return percentRatio(h.values.available_spare); })},
        {"halvora_drive_available_spare_threshold_ratio", "gauge",
         "The share of spare capacity below which the drive warns (NVMe).",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.nvme) return std::nullopt;
             return percentRatio(h.nvme->smart.available_spare_threshold);
         })},
        {"halvora_drive_power_on_seconds_total", "counter", "The time the drive has been powered on, in seconds.",
         fromReport([](const HealthReport& h) { return hoursInSeconds(h.values.power_on_hours); })},
        {"halvora_drive_read_bytes_total", "counter", "The bytes the drive has read over its life.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.bytes_read); })},
        {"halvora_drive_written_bytes_total", "counter", "The bytes written to the drive over its life.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.bytes_written); })},
        {"halvora_drive_media_errors_total", "counter", "The unrecovered data integrity errors the drive has counted.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.media_errors); })},
        {"halvora_drive_unsafe_shutdowns_total", "counter",
         "The times the drive lost power without being shut down first.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.unsafe_shutdowns); })},
        {"halvora_drive_power_cycles_total", "counter", "The times the drive has been powered on.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.power_cycles); })},
        {"halvora_drive_error_log_entries_total", "counter",
         "The entries the drive has added to its error log over its life (NVMe).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.error_log_entries); })},
        {"halvora_drive_nvme_critical_warning", "gauge",
         "The NVMe critical-warning bits: 1 spare below threshold, 2 temperature, 4 reliability degraded, "
         "8 read-only, 16 volatile memory backup failed, 32 persistent memory read-only; 0 for none.",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.nvme) return std::nullopt;
             return metricNumber(h.nvme->smart.critical_warning);
         })},
        {"halvora_drive_reallocated_sectors_total", "counter", "The sectors the drive has replaced with spares (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.reallocated); })},
        {"halvora_drive_pending_sectors", "gauge",
         "The sectors waiting to be replaced because they could not be read (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.pending); })},
        {"halvora_drive_offline_uncorrectable_sectors", "gauge",
         "The sectors the drive's offline scan could not read (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.offline_uncorrectable); })},
        {"halvora_drive_reported_uncorrectable_errors_total", "counter",
         "The read errors the drive has reported it could not correct (ATA attribute 187).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.reported_uncorrectable); })},
        {"halvora_drive_crc_errors_total", "counter",
         "The transfer errors on the drive's connection: the cable, enclosure or port (ATA attribute 199).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.crc_errors); })},
        {"halvora_drive_self_test_status", "gauge",
         "The self-test execution status the drive reports in its SMART data (ATA), which some drives leave at "
         "0 after a failed test: 0 passed or none run, 1 stopped by the host, 2 interrupted by a reset, 3 could "
         "not finish, 4 failed, 5 failed (electrical), 6 failed (servo or seek), 7 failed (read), 8 failed "
         "(handling damage), 15 running. The self-test log the verdict reads is "
         "halvora_drive_self_test_last_result and halvora_drive_self_test_failed_timestamp_seconds.",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.ata) return std::nullopt;
             return metricNumber(h.ata->self_test_code);
         })},
        {"halvora_drive_self_test_in_progress", "gauge",
         "1 while the drive runs its own self-test, else 0 (drives that can report one: NVMe and ATA; 0 for a disk "
         "left asleep, which runs none).",
         [](const Reading& r) -> std::optional<std::string> {
             // Two cases give no series: no readable report, and a report without self-test data.
             // A sleeping disk's report is an older one that may still say a test runs, so standby
             // forces the value to 0.
             if (!r.healthRead() || !r.report->drive_self_test) return std::nullopt;
             return std::string(r.report->drive_self_test->running && !r.standby ? "1" : "0");
         }},
        // A stamp on the drive's own clock, not a duration, so its name carries no time unit that
        // Prometheus' lint would have in seconds (the time since is the age series below).
        {"halvora_drive_self_test_last_power_on_hour_stamp", "gauge",
         "The drive's power-on hour when its last finished self-test ran, as the drive stamps its log (an ATA "
         "drive's stamp wraps at 65536); halvora_drive_self_test_last_age_seconds is the time since.",
         fromJudged([](const HealthReport& h) -> std::optional<std::string> {
             const DriveSelfTestEntry* last = lastSelfTest(h);
             if (!last) return std::nullopt;
             return metricNumber(last->power_on_hours);
         })},
        {"halvora_drive_self_test_last_age_seconds", "gauge",
         "The drive's powered-on time since its last finished self-test ran, in seconds, as of its last read.",
         fromJudged([](const HealthReport& h) -> std::optional<std::string> {
             const DriveSelfTestEntry* last = lastSelfTest(h);
             if (!last) return std::nullopt;
             const std::optional<std::uint64_t> age = selfTestAgeHours(h, *last);
             if (!age) return std::nullopt;
             return hoursInSeconds(age);
         })},
        {"halvora_drive_projected_life_seconds", "gauge",
         "The drive's remaining rated life at the wear rate of its history, in seconds from the last read.",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             // Three things must hold: the report has trends, they end in an estimate rather than
             // another kind of outcome, and the estimate names its years. 2.5 years are written as
             // 78894000.
             if (!h.trends || h.trends->life.kind != Life::Kind::Estimate || !h.trends->life.years) return std::nullopt;
             return metricNumber(*h.trends->life.years * kSecondsPerYear);
         })},
    };
    return all;
}

// The firmware the drive's own identity data names, else the one the system lists.
std::string firmwareOf(const Reading& r) {
    // Each source is tried in turn, the NVMe identity, the ATA identity, then the system's
    // listing, and an empty text in an identity counts as no answer. When none has one, the label
    // is written empty.
    if (r.report && r.report->nvme && r.report->nvme->identify && !r.report->nvme->identify->firmware.empty())
        return r.report->nvme->identify->firmware;
    if (r.report && r.report->ata && r.report->ata->identify && !r.report->ata->identify->firmware.empty())
        return r.report->ata->identify->firmware;
    return r.drive.firmware.value_or("");
}

MetricFamily infoFamily(const Run& run) {
    MetricFamily f{"halvora_drive_info",
                   "gauge",
                   "The drive: the name the application shows, its model, serial number and firmware, the kernel's "
                   "name for it (node_exporter's device label), its interface and protocol, and whether it is "
                   "internal.",
                   {}};
    // The facts are in the labels and the value is a constant 1, so other families can be joined
    // with this one by the drive label. Every label is written for each drive, empty where the
    // drive has no such fact, so the label set doesn't vary.
    for (const auto& r : run.drives) {
        const Drive& d = r.drive;
        f.series.push_back({{{"drive", d.key},
                             {"name", r.name.toStdString()},
                             {"model", d.model},
                             {"serial", d.serial.value_or("")},
                             {"firmware", firmwareOf(r)},
                             {"device", d.id},
                             {"interface", d.interface_label},
                             {"protocol", std::string(zelvar::model::to_string(d.protocol))},
                             {"internal", d.internal ? "true" : "false"}},
                            "1"});
    }
    return f;
}

MetricFamily unreadableFamily(const Run& run) {
    MetricFamily f{"halvora_drive_health_unreadable_info",
                   "gauge",
                   "Why the drive's health data could not be read: needs_permission, read_failed, usb_bridge, "
                   "no_health_interface or asleep.",
                   {}};
    for (const auto& r : run.drives) {
        // The complement of the readable metric: a drive has a series here exactly when that one
        // gives 0.
        if (r.healthRead()) continue;
        f.series.push_back({{{"drive", r.drive.key}, {"reason", std::string(unreadableReason(r))}}, "1"});
    }
    return f;
}

// A read test's or free-space test's finding, which raises the level as the engine's reasons do.
constexpr std::string_view kTestFindingCode = "drive_test_found_errors";

MetricFamily reasonFamily(const Run& run) {
    MetricFamily f{"halvora_drive_reason_info",
                   "gauge",
                   "Each reason for the drive's verdict, by its code, with its level: info, watch or replace.",
                   {}};
    for (const auto& r : run.drives) {
        std::set<std::pair<std::string, std::string>> seen;  // a code twice would fail the scrape
        const auto add = [&](const std::string& code, const std::string& level) {
            // A code may appear twice with different levels, as the pair is what has to be unique;
            // the set is made anew for each drive, whose key keeps its series apart from the
            // others'.
            if (seen.emplace(code, level).second)
                f.series.push_back({{{"drive", r.drive.key}, {"code", code}, {"level", level}}, "1"});
        };
        if (r.testFinding) add(std::string(kTestFindingCode), "replace");
        const HealthReport* judged = r.judged() ? r.judged() : (r.report ? &*r.report : nullptr);
        if (!judged) continue;
        for (const auto& reason : judged->assessment.reasons)
            add(zelvar::verdict::code_word(reason), std::string(zelvar::verdict::name(reason.level)));
    }
    return f;
}

// The self-test failure each drive's verdict stands on, dated when it ran.
MetricFamily selfTestFailedFamily(const Run& run) {
    MetricFamily f{"halvora_drive_self_test_failed_timestamp_seconds",
                   "gauge",
                   "When the drive ran the self-test its verdict's failure stands on (the newest that failed with no "
                   "later test of its kind passed), in seconds since the epoch: the latest it can have run, from its "
                   "power-on hours. Its kind, result and first failing block (empty where the drive names none).",
                   {}};
    for (const auto& r : run.drives) {
        // A failure without a date is left out: the value is the date, and there is no number that
        // could stand for an unknown one.
        if (!r.selfTestFailure || !r.selfTestFailure->ranAt) continue;
        const DriveSelfTestFailure& failure = *r.selfTestFailure;
        f.series.push_back({{{"drive", r.drive.key},
                             {"kind", failure.kind},
                             {"result", failure.result},
                             {"block", failure.block ? metricNumber(*failure.block) : std::string()}},
                            metricNumber(*failure.ranAt)});
    }
    return f;
}

// When this run found each file of what it keeps damaged or gone, and started it anew.
MetricFamily stateResetFamily(const Run& run) {
    MetricFamily f{"halvora_state_reset_timestamp_seconds",
                   "gauge",
                   "When a run found a file of what the exporter keeps (metrics-seen.json, metrics-last.json, "
                   "metrics-unreadable.json, metrics-forgotten.json, metrics-state.json) damaged, and set it aside, "
                   "or gone, and started it anew, in seconds since the epoch; for a day.",
                   {}};
    for (const auto& [file, at] : run.stateResets) f.series.push_back({{{"file", file}}, metricNumber(at)});
    return f;
}

// When this run found what it keeps lost as a whole, and started it anew.
MetricFamily stateLostFamily(const Run& run) {
    MetricFamily f{"halvora_state_lost_timestamp_seconds",
                   "gauge",
                   "When a run found what the exporter keeps lost as a whole, by cause: wiped (its data folder held "
                   "none of it where its last metrics show it kept it, and it rebuilt what it remembered from those) "
                   "or cloned (the folder was made on another machine, whose /etc/machine-id it bears, and it started "
                   "its own), in seconds since the epoch; for a day.",
                   {}};
    for (const auto& [cause, at] : run.stateLost) f.series.push_back({{{"cause", cause}}, metricNumber(at)});
    return f;
}

// When the exporter forgot each drive it has forgotten within the retention.
MetricFamily forgottenFamily(const Run& run) {
    MetricFamily f{"halvora_drive_forgotten_timestamp_seconds",
                   "gauge",
                   "When the exporter forgot the drive (halvora --metrics --forget, the retention, or a key the drive "
                   "no longer goes by), in seconds since the epoch; until it is listed again or the retention passes.",
                   {}};
    for (const auto& [key, at] : run.forgotten) f.series.push_back({{{"drive", key}}, metricNumber(at)});
    return f;
}

// The kind and result of each drive's last finished self-test, one series a drive.
MetricFamily selfTestResultFamily(const Run& run) {
    MetricFamily f{"halvora_drive_self_test_last_result",
                   "gauge",
                   "The drive's last finished self-test, from its own log: its kind (short, extended, conveyance, "
                   "...) and its result (passed, aborted_by_host, interrupted_by_reset, fatal_error, failed_read and "
                   "the other failed_ results, ...); always 1.",
                   {}};
    for (const auto& r : run.drives) {
        if (!r.judged()) continue;
        if (const DriveSelfTestEntry* last = lastSelfTest(*r.judged()))
            f.series.push_back({{{"drive", r.drive.key},
                                 {"kind", std::string(zelvar::selftest::to_string(last->kind))},
                                 {"result", std::string(zelvar::selftest::to_string(last->result))}},
                                "1"});
    }
    return f;
}

// A time of each drive that has one, in seconds since the epoch.
MetricFamily timeFamily(const Run& run, std::string_view name, std::string_view help,
                        std::optional<double> Reading::*time) {
    // The time is chosen by a pointer to a member of Reading, which lets one function serve the
    // last read and the start of a failure. Drives where that member is empty have no series.
    MetricFamily f{name, "gauge", help, {}};
    for (const auto& r : run.drives)
        if (r.*time) f.series.push_back({{{"drive", r.drive.key}}, metricNumber(*(r.*time))});
    return f;
}

// How long each drive that can't be read now has gone unread, by this machine's own clock.
MetricFamily unreadFamily(const Run& run) {
    MetricFamily f{"halvora_drive_health_unread_seconds",
                   "gauge",
                   "For a drive whose health can't be read now (not one left asleep): how long it had gone unread "
                   "at this run, by this machine's own clock: since its last read (since=\"read\"), or for a drive "
                   "never read whose read fails or is refused, since a recording run first found it so "
                   "(since=\"failing\").",
                   {}};
    for (const auto& r : run.drives)
        if (r.unreadFor)
            f.series.push_back(
                {{{"drive", r.drive.key}, {"since", r.lastReadAt ? "read" : "failing"}}, metricNumber(*r.unreadFor)});
    return f;
}

// What the run remembers of every drive seen within the retention: whether it is listed now, when
// it last was, and how it was then.
std::vector<MetricFamily> seenFamilies(const Run& run) {
    // Ten families are filled side by side in one pass over the remembered drives, and returned in
    // the order they are printed. readBack reads all ten again, by names spelled out there.
    MetricFamily present{"halvora_drive_present",
                         "gauge",
                         "1 when the drive is listed now, 0 for one listed within the retention that no longer is.",
                         {}};
    MetricFamily lastSeen{"halvora_drive_last_seen_timestamp_seconds",
                          "gauge",
                          "When the drive was last listed, in seconds since the epoch.",
                          {}};
    MetricFamily info{
        "halvora_drive_last_seen_info",
        "gauge",
        "The drive as it was last listed: its name, model, kernel name, whether internal, its level (good, "
        "watch, replace_soon or unknown), and where it was attached (udev's by-path name; empty where the kernel "
        "gives none).",
        {}};
    MetricFamily restored{"halvora_drive_restored_timestamp_seconds",
                          "gauge",
                          "When the exporter rebuilt what it remembers of the drive no longer listed from its last "
                          "metrics or its history, having lost its own memory of it, in seconds since the epoch; until "
                          "the drive is listed again. Rebuilt from the history, its last-seen time is when it was "
                          "last read.",
                          {}};
    MetricFamily listedFor{"halvora_drive_listed_seconds",
                           "gauge",
                           "For a drive listed now: how long the runs in a row that list it have listed it, at this "
                           "run, by this machine's own clock.",
                           {}};
    MetricFamily goneFor{
        "halvora_drive_gone_seconds",
        "gauge",
        "For a drive no longer listed: how long since a run first found it gone, at this run, by this machine's own "
        "clock; for one listed again for less than 15 minutes, how long it was gone (a drive that leaves again "
        "within them is gone since it first left).",
        {}};
    MetricFamily watchFor{"halvora_drive_watch_seconds",
                          "gauge",
                          "For a drive at Watch or Replace soon: how long the runs in a row that found it so have "
                          "found it so, at this run, by this machine's own clock (a drive gone keeps its last level).",
                          {}};
    MetricFamily replaceSoonEnded{
        "halvora_drive_replace_soon_ended_seconds",
        "gauge",
        "For a drive that came down from Replace soon within the hour: how long since the run that found it below "
        "Replace soon, at this run, by this machine's own clock.",
        {}};
    MetricFamily hotFor{"halvora_drive_hot_seconds",
                        "gauge",
                        "For a listed drive running hot: how long the runs in a row that found it so have found it "
                        "so, at this run, by this machine's own clock.",
                        {}};
    MetricFamily hotRuns{"halvora_drive_hot_runs",
                         "gauge",
                         "How many of the listed drive's last 6 runs found it running hot (a run that couldn't read "
                         "it is not a hot one); none while none did.",
                         {}};
    std::set<std::string> listed;
    for (const auto& r : run.drives) listed.insert(r.drive.key);
    const auto since = [&](MetricFamily& family, const std::string& key, const std::optional<double>& at) {
        // A moment becomes a duration up to the end of the run: with finishedAt 1000, a start at
        // 400 gives 600. A start after finishedAt gives 0 rather than a negative duration, and a
        // missing one gives no series.
        if (at) family.series.push_back({{{"drive", key}}, metricNumber(std::max(run.finishedAt - *at, 0.0))});
    };
    for (const auto& [key, drive] : run.seen) {
        const bool now = listed.count(key) > 0;
        present.series.push_back({{{"drive", key}}, now ? "1" : "0"});
        lastSeen.series.push_back({{{"drive", key}}, metricNumber(drive.lastSeen)});
        if (drive.restored) restored.series.push_back({{{"drive", key}}, metricNumber(*drive.restored)});
        // readBack demands exactly these seven labels and refuses the whole text otherwise, so a
        // label added or dropped here must be changed in its list too.
        info.series.push_back({{{"drive", key},
                                {"name", drive.name},
                                {"model", drive.model},
                                {"device", drive.device},
                                {"internal", drive.internal ? "true" : "false"},
                                {"level", drive.level},
                                {"place", drive.place.value_or("")}},
                               "1"});
        // How long it has been listed or hot means something only for a drive that is here now;
        // for one that is gone the stored starts are not printed.
        if (now) {
            since(listedFor, key, drive.listedSince);
            since(hotFor, key, drive.hotSince);
            // hotRuns holds a bit for each run, set where the drive was hot: 101101 in binary
            // counts 4. A count of 0 is left out, so the family's values start at 1, which
            // readBack insists on.
            if (const int hot = drive.hotRuns ? std::popcount(*drive.hotRuns) : 0; hot > 0)
                hotRuns.series.push_back({{{"drive", key}}, metricNumber(hot)});
        }
        // A drive gone now has a duration that grows from run to run. One that came back has a
        // fixed one, from goneSince to backAt: gone at 2000 and back at 5000 gives 3000 whenever
        // it is printed.
        if (drive.goneSince && !now) since(goneFor, key, drive.goneSince);
        if (drive.goneSince && now && drive.backAt)
            goneFor.series.push_back({{{"drive", key}}, metricNumber(std::max(*drive.backAt - *drive.goneSince, 0.0))});
        since(watchFor, key, drive.watchSince);
        since(replaceSoonEnded, key, drive.replaceSoonEnded);
    }
    return {present, lastSeen, info, restored, listedFor, goneFor, watchFor, replaceSoonEnded, hotFor, hotRuns};
}

MetricFamily driveFamily(const Run& run, const DriveMetric& metric) {
    MetricFamily f{metric.name, metric.type, metric.help, {}};
    for (const auto& r : run.drives)
        if (auto value = metric.value(r)) f.series.push_back({{{"drive", r.drive.key}}, std::move(*value)});
    return f;
}

// The single series of such a family has no labels, and writeFamily then prints no braces;
// readBack looks for the run's time in just that form.
MetricFamily runFamily(std::string_view name, std::string_view help, std::string value) {
    return {name, "gauge", help, {{{}, std::move(value)}}};
}

MetricFamily buildFamily(const Run& run) {
    return {"halvora_build_info",
            "gauge",
            "The Halvora that wrote these metrics: its version and build.",
            {{{{"version", run.build.version}, {"build", run.build.build}}, "1"}}};
}

// The durations by this machine's clock that the alert rules read. Each run says how many series of
// them its text holds, so the rules tell a scrape that lost some on the way (a metric_relabel_configs
// that drops them) from a machine that has none to give.
constexpr std::string_view kDurationFamilies[] = {
    "halvora_drive_listed_seconds",  "halvora_drive_gone_seconds", "halvora_drive_watch_seconds",
    "halvora_drive_replace_soon_ended_seconds", "halvora_drive_hot_seconds", "halvora_drive_hot_runs",
    "halvora_drive_health_unread_seconds",      "halvora_metrics_last_run_uptime_seconds"};

// How many series of those families `text` holds.
std::uint64_t durationSeries(std::string_view text) {
    std::uint64_t out = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // The name ends at the first brace or space. A HELP or TYPE line yields just the # sign,
        // which matches no family, so the mention of a name in a help text isn't counted.
        const std::string_view name = line.substr(0, line.find_first_of("{ "));
        if (std::ranges::find(kDurationFamilies, name) != std::ranges::end(kDurationFamilies)) ++out;
        at = end + 1;
    }
    return out;
}

MetricFamily seriesVersionFamily() {
    return runFamily("halvora_metrics_series_version",
                     "The version of the series the alert rules read, as this exporter writes them: it changes "
                     "whenever one of them is added, renamed, left out or changes its meaning.",
                     metricNumber(static_cast<std::uint64_t>(kSeriesVersion)));
}

void writeFamily(std::string& out, const MetricFamily& f) {
    // A family with no series is left out with its HELP and TYPE lines too, so a metric that no
    // drive has doesn't show up as an empty heading.
    if (f.series.empty()) return;
    // The help goes out unescaped, and the format would take a line feed in it as the start of a
    // new line, so help texts have to be one line without backslashes.
    out.append("# HELP ").append(f.name).append(" ").append(f.help).append("\n");
    out.append("# TYPE ").append(f.name).append(" ").append(f.type).append("\n");
    for (const auto& s : f.series) {
        out.append(f.name);
        if (!s.labels.empty()) {
            out.append("{");
            for (std::size_t i = 0; i < s.labels.size(); ++i) {
                if (i > 0) out.append(",");
                // The value is escaped here, at the last moment, so builders hand over raw text
                // and must not escape it themselves. A finished line reads like
                // halvora_drive_present{drive="k"} 1.
                out.append(s.labels[i].first).append("=\"").append(labelValue(s.labels[i].second)).append("\"");
            }
            out.append("}");
        }
        out.append(" ").append(s.value).append("\n");
    }
}

// The length of the well-formed UTF-8 sequence at `i`, or of the longest start of one there (at
// least 1) with `valid` false.
std::size_t utf8Sequence(std::string_view s, std::size_t i, bool& valid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    valid = false;
    std::size_t need = 0;
    // The range allowed for the second byte, which is the one place where a lead byte can narrow
    // it; later bytes have the full range of 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        valid = true;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // E0 followed by less than A0 would spell in three bytes what fits in two; the F0 case
        // below is the same for four.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) return k - i;
        const unsigned char c = byte(k);
        // The byte that doesn't fit isn't part of the stretch, so it is looked at again as a start
        // of its own. E2 82 41 gives a bad stretch of 2 bytes, and then a valid A.
        if (c < (n == 0 ? low : 0x80) || c > (n == 0 ? high : 0xBF)) return k - i;
    }
    valid = true;
    return need + 1;
}

// The C1 control characters U+0080 to U+009F, as UTF-8.
bool isC1Control(std::string_view sequence) {
    // The second byte needs no lower bound in a well-formed sequence, where it is at least 80. C2
    // A0, the no-break space, is the first that isn't a control.
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

// The code of a cause, from the engine's own table.
std::string_view codeOfCause(Cause cause) { return zelvar::health::reason_code(cause); }

}  // namespace

// The words go into the level label of the last-seen family and come back through levelOfWord, so
// changing one makes texts already written with it unreadable to readBack.
std::string levelWord(VerdictLevel level) {
    switch (level) {
        case VerdictLevel::good:
            return "good";
        case VerdictLevel::watch:
            return "watch";
        case VerdictLevel::replaceSoon:
            return "replace_soon";
        case VerdictLevel::noData:
            break;
    }
    return "unknown";
}

std::optional<VerdictLevel> levelOfWord(std::string_view word) {
    // Compares with levelWord's own output, so the two can't drift apart. A word that matches no
    // level gives none, which is not the same as the level noData, whose word is unknown.
    for (const VerdictLevel level : allVerdictLevels)
        if (levelWord(level) == word) return level;
    return std::nullopt;
}

namespace {

// One series of a text `exposition` wrote.
struct ReadSeries {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The series of each line, or the fault of the first that isn't as `exposition` writes one: a
// name, its labels in braces (each value quoted, with the escapes labelValue writes and no other),
// one space and a finite number. Comments are passed over.
std::variant<std::vector<ReadSeries>, std::string> seriesOf(std::string_view text) {
    std::vector<ReadSeries> out;
    std::size_t number = 0;
    const auto nameChar = [](char c, bool first) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
               (!first && std::isdigit(static_cast<unsigned char>(c)));
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        // A text cut off in the middle of a line is refused as a whole: its last value could be a
        // shorter but valid number, such as 12 left of 1234.
        if (end == std::string_view::npos) return "line " + std::to_string(number) + " doesn't end";
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with('#')) continue;
        const auto fault = [&](std::string_view what) { return "line " + std::to_string(number) + " " + std::string(what); };
        ReadSeries s;
        std::size_t i = 0;
        while (i < line.size() && nameChar(line[i], i == 0)) ++i;
        if (i == 0) return fault("has no name");
        s.name = std::string(line.substr(0, i));
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                const std::size_t key = i;
                while (i < line.size() && nameChar(line[i], i == key)) ++i;
                if (i == key || line.substr(i, 2) != "=\"") return fault("has a label that isn't name=\"value\"");
                std::string label(line.substr(key, i - key)), value;
                for (i += 2; i < line.size() && line[i] != '"'; ++i) {
                    if (line[i] != '\\') {
                        value += line[i];
                        continue;
                    }
                    // A backslash at the very end of the line has nothing to escape; the zero
                    // character stands for that and falls through to the fault.
                    const char escaped = ++i < line.size() ? line[i] : '\0';
                    if (escaped == 'n')
                        value += '\n';
                    else if (escaped == '\\' || escaped == '"')
                        value += escaped;
                    else
                        return fault("has an escape in a label it never writes");
                }
                if (i == line.size()) return fault("has a label value that doesn't end");
                ++i;
                // A second label of the same name is refused, since the map would keep the first
                // value and drop the other silently.
                if (!s.labels.emplace(std::move(label), std::move(value)).second) return fault("gives a label twice");
                if (i < line.size() && line[i] == ',') ++i;
            }
            if (i == line.size()) return fault("has labels that don't end");
            ++i;
        }
        // Looks for one space right after the name or the closing brace; a second space would be
        // left at the front of the value, where from_chars doesn't accept it.
        if (i == line.size() || line[i] != ' ') return fault("has no value");
        const std::string_view value = line.substr(i + 1);
        // The number has to take up the rest of the line, so a time stamp after the value is
        // refused. from_chars also reads inf and nan, which is why finiteness is checked apart.
        const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), s.value);
        if (error != std::errc() || ptr != value.data() + value.size() || !std::isfinite(s.value))
            return fault("has a value that isn't a finite number");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

// Rebuilds what the run that wrote the text remembered, or gives the reason it can't be used.
// notAfter is the present time and retention a length of time, both in seconds. A first pass
// checks the series and sorts them by drive, a second puts the drives together; a fault in either
// refuses the whole text, so nothing half-built is returned.
std::variant<LastMetrics, std::string> readBack(std::string_view text, double notAfter, double retention) {
    auto parsed = seriesOf(text);
    if (auto* fault = std::get_if<std::string>(&parsed)) return *fault;
    // The series stay in parsed until the end, which the pointers kept in info below rely on.
    const std::vector<ReadSeries>& all = std::get<std::vector<ReadSeries>>(parsed);
    LastMetrics out;
    std::optional<double> ranAt;
    // The run's time is looked for before anything else, wherever it stands in the text, because
    // the ranges of the other values are measured by it. exposition writes it after the drives.
    for (const ReadSeries& s : all)
        if (s.name == "halvora_metrics_last_run_timestamp_seconds" && s.labels.empty()) ranAt = s.value;
    if (!ranAt || *ranAt <= 0) return std::string("it gives no time of its run");
    // Its times are checked against its run's, so the run's is checked against this one's: a time
    // after it (planted, or written while the clock ran ahead) would hold every duration at 0.
    if (*ranAt > notAfter) return std::string("its run's time is after this run's clock");
    // With a retention of 1000, a run at 3999 is refused at 5000 and one at 4000 is still taken.
    if (*ranAt < notAfter - retention) return std::string("its run is older than the retention");
    out.ranAt = *ranAt;
    // By drive: each family's value, each family once a drive.
    std::map<std::string, std::map<std::string, double>> byDrive;
    std::map<std::string, const ReadSeries*> info;
    std::set<std::pair<std::string, std::string>> given;
    // The families that give a drive one number and have no label but drive. These names have to
    // match those the builders write; one that doesn't would be passed over without a fault.
    static const std::set<std::string> kDriveFamilies{
        "halvora_drive_present",
        "halvora_drive_last_seen_timestamp_seconds",
        "halvora_drive_restored_timestamp_seconds",
        "halvora_drive_listed_seconds",
        "halvora_drive_gone_seconds",
        "halvora_drive_watch_seconds",
        "halvora_drive_replace_soon_ended_seconds",
        "halvora_drive_hot_seconds",
        "halvora_drive_hot_runs",
        "halvora_drive_health_last_read_timestamp_seconds",
        "halvora_drive_health_unreadable_since_timestamp_seconds",
        "halvora_drive_forgotten_timestamp_seconds",
    };
    for (const ReadSeries& s : all) {
        if (s.name == "halvora_state_created_timestamp_seconds" && s.labels.empty()) {
            if (s.value < 0 || s.value > out.ranAt) return std::string("its state's stamp is out of range");
            out.stateCreated = s.value;
            continue;
        }
        const bool family = kDriveFamilies.count(s.name) > 0;
        // Families that hold nothing to remember, such as the temperatures, and unknown ones are
        // passed over without being checked beyond their form.
        if (!family && s.name != "halvora_drive_last_seen_info") continue;
        const auto drive = s.labels.find("drive");
        if (drive == s.labels.end() || drive->second.empty()) return s.name + " names no drive";
        // Every label as labelValue writes one, and a key without a line feed: a control character or
        // a byte that isn't UTF-8 was never written.
        for (const auto& [label, value] : s.labels)
            if (labelText(value) != value || (label == "drive" && value.find('\n') != std::string::npos))
                return s.name + " has a label that was never written so";
        if (!given.emplace(s.name, drive->second).second) return s.name + " gives a drive twice";
        if (!family) {
            static const std::set<std::string> kInfo{"drive", "name", "model", "device", "internal", "level", "place"};
            std::set<std::string> labels;
            for (const auto& [label, _] : s.labels) labels.insert(label);
            // Exactly the labels seenFamilies writes, no fewer and no more, so the lookups with
            // at() further down can't throw.
            if (labels != kInfo) return std::string("halvora_drive_last_seen_info has other labels than its own");
            if (!levelOfWord(s.labels.at("level"))) return std::string("halvora_drive_last_seen_info has an unknown level");
            const std::string& internal = s.labels.at("internal");
            if (internal != "true" && internal != "false")
                return std::string("halvora_drive_last_seen_info has an internal that is neither true nor false");
            info[drive->second] = &s;
            continue;
        }
        if (s.labels.size() != 1) return s.name + " has other labels than drive";
        // A time is of the run or before it, and a duration within the time since the epoch.
        if (s.name == "halvora_drive_present"    ? s.value != 0 && s.value != 1
            : s.name == "halvora_drive_hot_runs" ? s.value < 1 || s.value > kHotRuns || s.value != std::floor(s.value)
                                                 : s.value < 0 || s.value > out.ranAt)
            return s.name + " has a value out of range";
        byDrive[drive->second][s.name] = s.value;
    }
    for (const auto& [key, values] : byDrive) {
        const auto value = [&](const char* name) -> std::optional<double> {
            const auto found = values.find(name);
            return found == values.end() ? std::nullopt : std::optional(found->second);
        };
        // When what a duration counts began: no longer ago than the retention, which tells the rules all
        // they judge by (a drive listed, at Watch or hot for longer comes back as that long).
        const auto since = [&](const char* name) -> std::optional<double> {
            // Turns a duration back into the moment it began, the reverse of the since in
            // seenFamilies: with ranAt 1000000, a duration of 600 gives 999400. A duration longer
            // than the retention is cut down to it.
            const std::optional<double> d = value(name);
            return d ? std::optional(out.ranAt - std::min(*d, retention)) : std::nullopt;
        };
        // A drive forgotten, or gone, for longer than the retention was dropped by the run that wrote it.
        if (const auto forgotten = value("halvora_drive_forgotten_timestamp_seconds");
            forgotten && out.ranAt - *forgotten <= retention)
            out.forgotten[key] = *forgotten;
        if (const auto failing = value("halvora_drive_health_unreadable_since_timestamp_seconds"))
            out.unreadableSince[key] = *failing;
        const std::optional<double> present = value("halvora_drive_present");
        // No presence series means the drive wasn't among those remembered, for instance one that
        // was forgotten.
        if (!present) continue;
        const std::optional<double> lastSeen = value("halvora_drive_last_seen_timestamp_seconds");
        if (const auto gone = value("halvora_drive_gone_seconds"); gone && *gone > retention) continue;
        const auto described = info.find(key);
        // seenFamilies writes presence, last-seen time and description together, so one without
        // the others means that the text lost lines, and the whole of it is refused.
        if (!lastSeen || described == info.end()) return std::string("a drive remembered lacks its last-seen series");
        const auto& labels = described->second->labels;
        SeenDrive d{labels.at("name"), labels.at("model"), labels.at("device"), labels.at("internal") == "true",
                    labels.at("level"), *lastSeen, std::nullopt};
        // An empty label is how seenFamilies writes a place that isn't known, so it goes back to
        // none rather than to an empty name.
        if (!labels.at("place").empty()) d.place = labels.at("place");
        d.restored = value("halvora_drive_restored_timestamp_seconds");
        d.watchSince = since("halvora_drive_watch_seconds");
        if (const auto ended = value("halvora_drive_replace_soon_ended_seconds"); ended && *ended < kReplaceSoonHold)
            d.replaceSoonEnded = out.ranAt - *ended;
        d.lastRead = value("halvora_drive_health_last_read_timestamp_seconds");
        if (*present == 1) {
            d.listedSince = since("halvora_drive_listed_seconds");
            d.hotSince = since("halvora_drive_hot_seconds");
            // The text gives how many runs were hot but not which, so that many of the lowest bits
            // are set: 3 gives binary 111. The count printed from it is the same again.
            if (const auto hot = value("halvora_drive_hot_runs")) d.hotRuns = (1u << unsigned(*hot)) - 1;
            // Listed again after a time away: how long it was gone, up to when it came back.
            if (const auto gone = value("halvora_drive_gone_seconds"); gone && d.listedSince) {
                // With ranAt 100000, listed for 300 and gone for 5000, backAt becomes 99700 and
                // goneSince 94700, from which seenFamilies prints 5000 once more.
                d.backAt = d.listedSince;
                d.goneSince = *d.listedSince - *gone;
            }
        } else {
            // A drive that isn't present but gives no duration counts as gone since it was last
            // listed.
            d.goneSince = since("halvora_drive_gone_seconds").value_or(*lastSeen);
        }
        out.seen.emplace(key, std::move(d));
    }
    return out;
}

namespace {

// `s` rewritten a character at a time: `each` appends what stands for each UTF-8 sequence of it (or
// each stretch of bytes that isn't one, `valid` false).
template <class F>
std::string rewritten(std::string_view s, F each) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool valid = false;
        const std::size_t length = utf8Sequence(s, i, valid);
        each(out, s.substr(i, length), valid);
        i += length;
    }
    return out;
}

}  // namespace

// A line feed is kept, as labelValue can escape it, but a tab or another control character becomes
// U+FFFD, and so does each bad stretch, once for the whole stretch. Applying it twice changes
// nothing more, and readBack relies on that: a label it would alter was never written by
// labelValue.
std::string labelText(std::string_view s) {
    return rewritten(s, [](std::string& out, std::string_view sequence, bool valid) {
        const auto c = static_cast<unsigned char>(sequence[0]);
        if (!valid || isC1Control(sequence) || (c < 0x20 && c != '\n') || c == 0x7F)
            out.append(kReplacementCharacter);
        else
            out.append(sequence);
    });
}

// Cleans first, then escapes. Going byte by byte is fine here, since no byte of a longer UTF-8
// sequence equals a quote, a backslash or a line feed. A value such as a"b comes out as a\"b,
// which seriesOf undoes.
std::string labelValue(std::string_view s) {
    std::string out;
    for (const char c : labelText(s)) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else
            out.push_back(c);
    }
    return out;
}

// Unlike labelText, shows control characters as escapes instead of replacing them, so a reader can
// tell which one it was and a line feed can't begin a new line. A backslash already in the text
// isn't doubled, so the result can't be turned back with certainty.
std::string journalText(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    return rewritten(s, [](std::string& out, std::string_view sequence, bool valid) {
        const auto c = static_cast<unsigned char>(sequence[0]);
        if (valid && isC1Control(sequence)) {
            const auto code = static_cast<unsigned char>(sequence[1]);
            out.append("\\u00").push_back(kHex[code >> 4]);
            out.push_back(kHex[code & 15]);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c < 0x20 || c == 0x7F) {
            // Two hexadecimal digits, the high half first: the escape character, 1B, is written
            // \x1b.
            out.append("\\x").push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.append(sequence);
        }
    });
}

// Splits how far the wall clock moved between two runs into the time that passed and the step by
// which the clock was set. The two add up to the movement, but for steps under a second, which are
// dropped.
SinceLastRun sinceLastRun(const RunClock& before, const RunClock& now) {
    const double moved = now.wall - before.wall;
    SinceLastRun out;
    // The boot clock can be compared only within one boot, hence the same, non-empty boot id. If
    // the wall clock moved 4200 seconds and the boot clock 600, then elapsed is 600 and step 3600.
    // Without it the wall clock has to do: forward movement all counts as time passed with a step
    // of 0, and a movement of -50 gives elapsed 0 and step -50.
    if (!now.bootId.empty() && now.bootId == before.bootId && now.boot >= before.boot)
        out.elapsed = now.boot - before.boot;
    else
        out.elapsed = std::max(moved, 0.0);
    out.step = moved - out.elapsed;
    // The two clocks are read a moment apart, and NTP slews the wall clock by less than a second
    // between runs.
    if (std::abs(out.step) < 1) out.step = 0;
    return out;
}

// Puts a step into words with its direction first: -3725.5 becomes "set back by 1 h 2 min 5.5 s".
QString stepWords(double step) {
    // The seconds to as many decimals as the exported number gives, so the words add up to it.
    const std::string exported = metricNumber(std::abs(step));
    const std::size_t point = exported.find('.');
    const int decimals = point == std::string::npos || exported.find('e') != std::string::npos
                             ? 0
                             : int(exported.size() - point - 1);
    const double scale = std::pow(10.0, decimals);
    // Rounded before it is split into minutes, so a value just under a full minute can't come out
    // as 60 seconds.
    const double seconds = std::round(std::abs(step) * scale) / scale;
    const auto minutes = static_cast<long long>(std::floor(seconds / 60));
    QString out = step < 0 ? QStringLiteral("set back by ") : QStringLiteral("set ahead by ");
    if (minutes >= 60) out += QString::number(minutes / 60) + QStringLiteral(" h ");
    // Tests the whole minutes, not the remainder, so an exact hour reads 1 h 0 min 0 s and the
    // minutes aren't skipped after an hour.
    if (minutes >= 1) out += QString::number(minutes % 60) + QStringLiteral(" min ");
    return out + QString::number(seconds - 60.0 * double(minutes), 'f', decimals) + QStringLiteral(" s");
}

// Describes the failure that still counts and dates it as well as it can: history supplies the
// date when it holds this very test, and otherwise the date is worked out from the drive's hours.
std::optional<DriveSelfTestFailure> selfTestFailure(const HealthReport& report,
                                                    const std::vector<DriveSelfTestLine>& history) {
    if (!report.drive_self_test || !report.drive_self_test->log) return std::nullopt;
    // Which failure still stands is for the engine to say; none means there is nothing to report.
    // The pointer leads into the report's log, so its fields are copied into out.
    const DriveSelfTestEntry* failed = zelvar::selftest::standing_failure(*report.drive_self_test->log);
    if (!failed) return std::nullopt;
    DriveSelfTestFailure out{std::string(zelvar::selftest::to_string(failed->kind)),
                             std::string(zelvar::selftest::to_string(failed->result)), failed->failing_lba,
                             std::nullopt};
    // The same test is recognised by these four values together, as neither side carries a number
    // of its own for it here.
    const auto same = [&](const DriveSelfTestLine& line) {
        return line.kind == failed->kind && line.result == failed->result &&
               line.power_on_hours == failed->power_on_hours && line.failing_lba == failed->failing_lba;
    };
    // A recorded time is preferred. Otherwise the powered-on hours since the test are taken off
    // the time of the report: a report at 1000000 and an age of 10 hours give 964000. Hours
    // switched off aren't counted, so the test can have run earlier than that. With neither, ranAt
    // stays empty and selfTestFailedFamily leaves the drive out.
    if (const auto line = std::find_if(history.begin(), history.end(), same); line != history.end() && line->ran_at)
        out.ranAt = double(*line->ran_at);
    else if (const std::optional<std::uint64_t> age = selfTestAgeHours(report, *failed); age && report.time > 0)
        out.ranAt = double(report.time) - double(*age) * 3600;
    return out;
}

std::string_view unreadableReason(const Reading& r) {
    // A disk left asleep with no report kept of it is not failing: it is only unread.
    if (r.standby) return codeOfCause(Cause::Asleep);
    if (!r.report) return codeOfCause(r.failureCause);
    const std::optional<Cause> cause = r.report->unavailable ? r.report->unavailable->cause : std::nullopt;
    // A report that says no more than that nothing was read stands for a read that failed.
    return codeOfCause(cause.value_or(Cause::Io));
}

bool failsToRead(std::string_view reason) {
    // Compares with the engine's own codes, so a renamed code needs no change here. Of the causes,
    // these two count as a failing read; the others, such as being asleep, don't.
    return reason == codeOfCause(Cause::Permission) || reason == codeOfCause(Cause::Io);
}

bool Reading::healthUnread() const {
    if (healthRead()) return false;
    if (standby || !report) return true;
    // A read that failed in detail (a known bridge whose tunnel failed among them) is a failed read,
    // as the window takes it, whatever its cause.
    return failsToRead(unreadableReason(*this)) || (report->unavailable && report->unavailable->detail);
}

VerdictLevel driveLevel(const HealthReport* judged, bool unread, std::optional<VerdictLevel> remembered,
                        const std::vector<TestRecord>& tests) {
    // A judged report wins over the rest. Without one, a drive that merely went unread keeps the
    // level remembered of it, so a failed read doesn't make a bad drive look undecided; one that
    // isn't unread in that sense gets noData.
    const VerdictLevel own = judged   ? verdictLevelFromEngine(judged->assessment.verdict)
                             : unread ? remembered.value_or(VerdictLevel::noData)
                                      : VerdictLevel::noData;
    // Applied last, so the test records count for whichever level was chosen above, noData
    // included.
    return VerdictRules::raised(own, tests);
}

// Writes one family after another, each in one piece, since the text format wants the lines of a
// metric together. The order of the families is fixed.
std::string exposition(const Run& run) {
    std::string out;
    writeFamily(out, infoFamily(run));
    writeFamily(out, driveFamily(run, readableMetric()));
    writeFamily(out, unreadableFamily(run));
    writeFamily(out, timeFamily(run, "halvora_drive_health_last_read_timestamp_seconds",
                                "When the drive's health data was last read, in seconds since the epoch (from the "
                                "history when it can't be read now).",
                                &Reading::lastReadAt));
    writeFamily(out, timeFamily(run, "halvora_drive_health_unreadable_since_timestamp_seconds",
                                "For a drive whose health has never been read and whose read fails or is refused "
                                "(needs_permission or read_failed): when a recording run first found it so, in "
                                "seconds since the epoch.",
                                &Reading::unreadableSince));
    writeFamily(out, unreadFamily(run));
    writeFamily(out, reasonFamily(run));
    for (const auto& metric : driveMetrics()) writeFamily(out, driveFamily(run, metric));
    writeFamily(out, selfTestResultFamily(run));
    writeFamily(out, selfTestFailedFamily(run));
    for (const auto& f : seenFamilies(run)) writeFamily(out, f);
    writeFamily(out, forgottenFamily(run));
    writeFamily(out, stateResetFamily(run));
    writeFamily(out, stateLostFamily(run));
    // A value of the run's, where it has one.
    const auto runValue = [&](std::string_view name, std::string_view help, const std::optional<double>& value) {
        if (value) writeFamily(out, runFamily(name, help, metricNumber(*value)));
    };
    runValue("halvora_state_created_timestamp_seconds",
             "When the exporter first started what it keeps in its data folder, in seconds since the epoch: a new "
             "value means the folder was started anew (wiped, or purged and installed again).",
             run.stateCreated);
    // Written on each run, also when it is 0, so a missing series means a lost line rather than no
    // collision.
    writeFamily(out, runFamily("halvora_drive_key_collisions",
                               "The listed drives that share their model and serial number with another here, each "
                               "exported under that key, \"|\", and where it is attached (or its kernel name).",
                               metricNumber(static_cast<std::uint64_t>(run.keyCollisions))));
    if (run.historyReadable)
        writeFamily(out, runFamily("halvora_history_readable",
                                   "1 when the history for trends could be read (and, when recording, written); 0 "
                                   "when it can't, so trends and recording have stopped.",
                                   *run.historyReadable ? "1" : "0"));
    writeFamily(out,
                runFamily("halvora_metrics_last_run_timestamp_seconds",
                          "When the drives were last read, in seconds since the epoch.", metricNumber(run.finishedAt)));
    runValue("halvora_metrics_last_run_uptime_seconds",
             "The machine's boot-time clock when the drives were last read: seconds since boot, a suspend counted, "
             "which no step of the wall clock moves (the node exporter's node_time_seconds less "
             "node_boot_time_seconds reads the same clock).",
             run.finishedAtBoot);
    if (run.clockStep) {
        writeFamily(out, runFamily("halvora_clock_step_timestamp_seconds",
                                   "When a run found that the machine's clock had stepped since the run before, in "
                                   "seconds since the epoch by the clock as stepped; for a day.",
                                   metricNumber(run.clockStep->first)));
        writeFamily(out, runFamily("halvora_clock_step_seconds",
                                   "How far the machine's clock stepped beside the time that passed, in seconds "
                                   "(negative: set back); for a day after the step. The exporter's durations and "
                                   "times moved with it, so no duration froze, jumped or went below 0.",
                                   metricNumber(run.clockStep->second)));
    }
    writeFamily(out, runFamily("halvora_metrics_duration_seconds", "How long reading the drives took, in seconds.",
                               metricNumber(run.seconds)));
    writeFamily(out, runFamily("halvora_metrics_drives", "The drives read.",
                               metricNumber(static_cast<std::uint64_t>(run.drives.size()))));
    writeFamily(out, buildFamily(run));
    writeFamily(out, seriesVersionFamily());
    // Has to stay the last one: its value is counted from the text written so far, before its own
    // lines are added, and a duration family written after it would be missing from the count. The
    // names in its help text aren't at the start of a line and don't count.
    writeFamily(out, runFamily("halvora_metrics_duration_series",
                               "How many series of the durations by this machine's clock that the alert rules read "
                               "this text holds (halvora_drive_listed_seconds, halvora_drive_gone_seconds, "
                               "halvora_drive_watch_seconds, halvora_drive_replace_soon_ended_seconds, "
                               "halvora_drive_hot_seconds, halvora_drive_hot_runs, halvora_drive_health_unread_seconds, "
                               "halvora_metrics_last_run_uptime_seconds): a scrape that gives fewer lost some on the "
                               "way.",
                               metricNumber(durationSeries(out))));
    return out;
}

}  // namespace halvora::Metrics
