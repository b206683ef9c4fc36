// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic history: "history" writes a drive's made-up samples into the history file, and
// "print-charts" prints the values the history charts hold pinned.
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "Automation/AutomationCommands.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#include "Model/Background.hpp"
#include "Model/ChartPins.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"

namespace halvora::Automation {

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kFineStep = 600;
constexpr std::int64_t kCoarseStep = 3'600;
constexpr double kWeek = 7;
constexpr double kGapFrom = 3.4;
constexpr double kGapTo = 3.8;
constexpr std::int64_t kDefaultTemperature = 38;
constexpr double kSwing = 5;
constexpr double kCoolestHour = 9;  // the curve is lowest at 03:00 UTC and highest at 15:00 UTC
constexpr double kHotBump = 26;
constexpr double kHotFrom = 1.8;
constexpr double kHotTo = 2.1;
constexpr double kHotMediaAge = 6;
constexpr double kWearSplit = 0.6;
constexpr std::int64_t kOlderWearDefault = 3;
constexpr std::int64_t kNewerWearDefault = 4;
constexpr double kHoursLostPerDay = 9;
constexpr double kDefaultWritten = 4.8e13;
constexpr double kWrittenLostPerDay = 4e10;

double phase(std::int64_t time) {
    const double hour = static_cast<double>(time % kDay) / 3600.0;
    return ((hour - kCoolestHour) / 24.0) * 2.0 * std::numbers::pi;
}

// A count that runs down with age, held at 0 below and at the largest count above.
std::uint64_t heldCount(double value) {
    if (!(value > 0)) return 0;
    constexpr double kCeiling = 18446744073709551616.0;  // 2^64
    if (value >= kCeiling) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

std::vector<Sample> syntheticSamples(const KeyValues& base, std::int64_t now, std::int64_t days, bool hot) {
    std::vector<Sample> samples;
    if (days < 0) return samples;
    days = std::min(days, kLongestHistoryDays);
    const std::int64_t start = now - days * kDay;

    const double baseTemperature = static_cast<double>(base.temperature_celsius.value_or(kDefaultTemperature));
    const double nowSine = std::sin(phase(now));
    std::optional<std::int64_t> newerWear;
    std::optional<std::int64_t> olderWear;
    if (const auto p = base.percentage_used) {
        newerWear = *p;
        olderWear = *p >= 1 ? *p - 1 : 0;
    }
    const double written = base.bytes_written ? static_cast<double>(*base.bytes_written) : kDefaultWritten;
    const double split = kWearSplit * static_cast<double>(days);

    for (std::int64_t t = start; t <= now;) {
        const double age = static_cast<double>(now - t) / static_cast<double>(kDay);
        if (age > kGapFrom && age < kGapTo) {
            t += kFineStep;
            continue;
        }
        Sample s;
        s.time = t;
        double temperature = baseTemperature + kSwing * (std::sin(phase(t)) - nowSine);
        if (hot && age > kHotFrom && age < kHotTo) temperature += kHotBump;
        s.values.temperature_celsius = std::llround(temperature);
        const bool older = age > split;
        s.values.percentage_used =
            newerWear ? (older ? *olderWear : *newerWear) : (older ? kOlderWearDefault : kNewerWearDefault);
        if (base.power_on_hours)
            s.values.power_on_hours = heldCount(static_cast<double>(*base.power_on_hours) - kHoursLostPerDay * age);
        s.values.bytes_written = heldCount(written - kWrittenLostPerDay * age);
        s.values.media_errors = hot && age > kHotMediaAge ? std::optional<std::uint64_t>(0) : base.media_errors;
        s.values.unsafe_shutdowns = base.unsafe_shutdowns;
        s.values.bytes_read = base.bytes_read;
        samples.push_back(s);
        t += age > kWeek ? kCoarseStep : kFineStep;
    }
    return samples;
}

void syntheticHistory(const DriveStore& store, const std::string& key, std::int64_t now, std::int64_t days, bool hot,
                      Done done) {
    const auto report = store.reports().find(key);
    if (report == store.reports().end()) {
        done();
        return;
    }
    auto samples = syntheticSamples(report->second.values, now, days, hot);
    const auto record = store.records().find(key);
    std::string model = record != store.records().end() ? record->second.model : std::string();
    const std::filesystem::path file = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
    // Every sample rewrites the whole file: the engine works through them off the main thread,
    // and the script goes on once the last one is in. A quit asked meanwhile ends the run between
    // two samples rather than after the last.
    std::function<bool()> write = [file, key, model = std::move(model), samples = std::move(samples)] {
        for (const Sample& sample : samples) {
            if (backgroundEnding()) break;
            try {
                HistoryFile::record(file, key, model, sample);
            } catch (...) {
                // A refused sample is lost; the others still go in.
            }
        }
        return true;
    };
    inBackground<bool>(
        QCoreApplication::instance(), std::move(write), [done = std::move(done)](Outcome<bool>) { done(); }, Lane::wait);
}

namespace Commands {

void history(Context context, const Line& line, Done done) {
    // Made-up history goes only into a data folder of the run's own, never the user's.
    if (!privateData()) {
        done();
        return;
    }
    DriveStore& store = context.state.drives;
    const auto drive = key(store, line.args.value(0));
    const auto days = wholeNumber(line.args.value(1));
    if (!drive || !days) {
        done();
        return;
    }
    syntheticHistory(store, *drive, context.state.services.now().toSecsSinceEpoch(), *days,
                     line.args.contains(QStringLiteral("hot")),
                     [&store = context.state.drives, done = std::move(done)] {
                         store.kept().setHistoryRevision(store.kept().historyRevision() + 1);
                         done();
                     });
}

void printCharts(Context, const Line&, Done done) {
    const auto& pinned = ChartPins::pinnedValues();
    if (pinned.empty()) {
        print(QStringLiteral("no chart pinned"));
        done();
        return;
    }
    // By code point after canonical composition, whatever form the titles came in.
    std::vector<std::pair<std::u32string, const std::pair<const QString, QString>*>> sorted;
    for (const auto& entry : pinned) {
        const QList<uint> scalars = entry.first.normalized(QString::NormalizationForm_C).toUcs4();
        sorted.emplace_back(std::u32string(scalars.begin(), scalars.end()), &entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, entry] : sorted)
        print(QStringLiteral("chart ") + entry->first + QStringLiteral(" pinned=") + entry->second);
    done();
}

}  // namespace Commands

}  // namespace halvora::Automation
