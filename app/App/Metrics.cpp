#include "App/Metrics.hpp"

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace halvora::Metrics {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr double kSecondsPerYear = 365.25 * 86400;

std::string metricNumber(std::uint64_t v) { return std::to_string(v); }
std::string metricNumber(std::int64_t v) { return std::to_string(v); }
// The shortest text that reads back as the same double (the values here are always finite).
std::string metricNumber(double v) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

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
    if (*hours <= std::numeric_limits<std::uint64_t>::max() / 3600) return metricNumber(*hours * 3600);
    return metricNumber(double(*hours) * 3600);
}

// The level as the metric counts it; none for a drive without a verdict.
std::optional<std::string> levelNumber(VerdictLevel level) {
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

bool healthRead(const Reading& r) { return r.report && !r.report->unavailable; }

// A value of the readable report, none without one.
template <class F>
auto fromReport(F take) {
    return [take](const Reading& r) -> std::optional<std::string> {
        if (!healthRead(r)) return std::nullopt;
        return take(*r.report);
    };
}

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

struct MetricSeries {
    MetricLabels labels;
    std::string value;
};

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

const DriveMetric& readableMetric() {
    static const DriveMetric metric{
        "halvora_drive_health_readable", "gauge", "1 when the drive's health data could be read, else 0.",
        [](const Reading& r) { return std::optional<std::string>(healthRead(r) ? "1" : "0"); }};
    return metric;
}

// The other values of a drive, in the order they are written.
const std::vector<DriveMetric>& driveMetrics() {
    static const std::vector<DriveMetric> all{
        {"halvora_drive_level", "gauge", "The drive's health verdict: 0 Good, 1 Watch, 2 Replace soon.",
         [](const Reading& r) { return levelNumber(r.level); }},
        {"halvora_drive_standby", "gauge",
         "1 when the disk had spun down and was left asleep, its values those last read, else 0.",
         [](const Reading& r) { return std::optional<std::string>(r.standby ? "1" : "0"); }},
        {"halvora_drive_temperature_celsius", "gauge", "The drive's temperature in degrees Celsius.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.temperatureCelsius); })},
        {"halvora_drive_temperature_warning_celsius", "gauge",
         "The temperature above which the drive warns, in degrees Celsius (NVMe).",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.nvme || !h.nvme->identify) return std::nullopt;
             return metricNumber(h.nvme->identify->warningTempCelsius);
         })},
        {"halvora_drive_wear_used_ratio", "gauge",
         "The share of the drive's rated life used: 1 is all of it, and it can go beyond.",
         fromReport([](const HealthReport& h) { return percentRatio(h.values.percentageUsed); })},
        {"halvora_drive_available_spare_ratio", "gauge", "The share of the drive's spare capacity left (NVMe).",
         fromReport([](const HealthReport& h) { return percentRatio(h.values.availableSpare); })},
        {"halvora_drive_available_spare_threshold_ratio", "gauge",
         "The share of spare capacity below which the drive warns (NVMe).",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.nvme) return std::nullopt;
             return percentRatio(h.nvme->smart.availableSpareThreshold);
         })},
        {"halvora_drive_power_on_seconds_total", "counter", "The time the drive has been powered on, in seconds.",
         fromReport([](const HealthReport& h) { return hoursInSeconds(h.values.powerOnHours); })},
        {"halvora_drive_read_bytes_total", "counter", "The bytes the drive has read over its life.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.bytesRead); })},
        {"halvora_drive_written_bytes_total", "counter", "The bytes written to the drive over its life.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.bytesWritten); })},
        {"halvora_drive_media_errors_total", "counter", "The unrecovered data integrity errors the drive has counted.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.mediaErrors); })},
        {"halvora_drive_unsafe_shutdowns_total", "counter",
         "The times the drive lost power without being shut down first.",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.unsafeShutdowns); })},
        {"halvora_drive_reallocated_sectors_total", "counter", "The sectors the drive has replaced with spares (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.reallocated); })},
        {"halvora_drive_pending_sectors", "gauge",
         "The sectors waiting to be replaced because they could not be read (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.pending); })},
        {"halvora_drive_offline_uncorrectable_sectors", "gauge",
         "The sectors the drive's offline scan could not read (ATA).",
         fromReport([](const HealthReport& h) { return metricNumber(h.values.offlineUncorrectable); })},
        {"halvora_drive_projected_life_seconds", "gauge",
         "How long the drive's rated life lasts at the wear rate of its history, in seconds.",
         fromReport([](const HealthReport& h) -> std::optional<std::string> {
             if (!h.trends || h.trends->life.kind != "estimate" || !h.trends->life.years) return std::nullopt;
             return metricNumber(*h.trends->life.years * kSecondsPerYear);
         })},
    };
    return all;
}

MetricFamily infoFamily(const Run& run) {
    MetricFamily f{"halvora_drive_info",
                   "gauge",
                   "The drive: the name the application shows, its model, serial number, interface and protocol, and "
                   "whether it is internal.",
                   {}};
    for (const auto& r : run.drives) {
        const Drive& d = r.drive;
        f.series.push_back({{{"drive", d.key},
                             {"name", r.name.toStdString()},
                             {"model", d.model},
                             {"serial", d.serial.value_or("")},
                             {"interface", d.interfaceLabel},
                             {"protocol", d.protocolName},
                             {"internal", d.isInternal ? "true" : "false"}},
                            "1"});
    }
    return f;
}

MetricFamily unreadableFamily(const Run& run) {
    MetricFamily f{
        "halvora_drive_health_unreadable_info", "gauge", "Why the drive's health data could not be read.", {}};
    for (const auto& r : run.drives) {
        if (healthRead(r)) continue;
        const std::string reason = r.report ? r.report->unavailable->reason : r.failure.toStdString();
        f.series.push_back({{{"drive", r.drive.key}, {"reason", reason}}, "1"});
    }
    return f;
}

MetricFamily driveFamily(const Run& run, const DriveMetric& metric) {
    MetricFamily f{metric.name, metric.type, metric.help, {}};
    for (const auto& r : run.drives)
        if (auto value = metric.value(r)) f.series.push_back({{{"drive", r.drive.key}}, std::move(*value)});
    return f;
}

MetricFamily runFamily(std::string_view name, std::string_view help, std::string value) {
    return {name, "gauge", help, {{{}, std::move(value)}}};
}

void writeFamily(std::string& out, const MetricFamily& f) {
    if (f.series.empty()) return;
    out.append("# HELP ").append(f.name).append(" ").append(f.help).append("\n");
    out.append("# TYPE ").append(f.name).append(" ").append(f.type).append("\n");
    for (const auto& s : f.series) {
        out.append(f.name);
        if (!s.labels.empty()) {
            out.append("{");
            for (std::size_t i = 0; i < s.labels.size(); ++i) {
                if (i > 0) out.append(",");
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
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        valid = true;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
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
        if (c < (n == 0 ? low : 0x80) || c > (n == 0 ? high : 0xBF)) return k - i;
    }
    valid = true;
    return need + 1;
}

// The C1 control characters U+0080 to U+009F, as UTF-8.
bool isC1Control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string labelValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool valid = false;
        const std::size_t length = utf8Sequence(s, i, valid);
        const std::string_view sequence = s.substr(i, length);
        i += length;
        if (!valid || isC1Control(sequence)) {
            out.append(kReplacementCharacter);
            continue;
        }
        const char c = sequence[0];
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out.append(kReplacementCharacter);
        else
            out.append(sequence);
    }
    return out;
}

std::string exposition(const Run& run) {
    std::string out;
    writeFamily(out, infoFamily(run));
    writeFamily(out, driveFamily(run, readableMetric()));
    writeFamily(out, unreadableFamily(run));
    for (const auto& metric : driveMetrics()) writeFamily(out, driveFamily(run, metric));
    writeFamily(out,
                runFamily("halvora_metrics_last_run_timestamp_seconds",
                          "When the drives were last read, in seconds since the epoch.", metricNumber(run.finishedAt)));
    writeFamily(out, runFamily("halvora_metrics_duration_seconds", "How long reading the drives took, in seconds.",
                               metricNumber(run.seconds)));
    writeFamily(out, runFamily("halvora_metrics_drives", "The drives read.",
                               metricNumber(static_cast<std::uint64_t>(run.drives.size()))));
    return out;
}

}  // namespace halvora::Metrics
