// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the History tab: the ranges, the cut-off and the gap that breaks a line, the
// points of each chart, the four sample charts and the speed chart with their summaries, and the
// wording of the empty card. No widgets; the tab only lays out what these give.
//
// `sampleCharts` turns a drive's samples (oldest first) into the four chart descriptions in their
// order (Temperature, Wear, Written, Media errors or Reallocated sectors); `speedChart` turns the
// drive's kept tests into the speed chart, or none with fewer than two completed speed tests.
// Values are plotted in the chart's unit (degrees in the chosen unit, terabytes written, counts);
// each chart has its own segment counter, and only time breaks a line.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"
#include "ViewRules/HistoryChartRules.hpp"

namespace halvora {

// The span of history the tab shows; its title is its identity.
enum class HistoryRange { day, week, month, quarter, all };

inline constexpr std::array<HistoryRange, 5> allHistoryRanges{HistoryRange::day, HistoryRange::week,
                                                               HistoryRange::month, HistoryRange::quarter,
                                                               HistoryRange::all};

// "24 hours", "7 days", "30 days", "90 days", "All".
QString title(HistoryRange range);
// The range of one of the titles (exact), none for any other text.
std::optional<HistoryRange> historyRange(const QString& title);
// Seconds the range reaches back; none for "All".
std::optional<std::int64_t> span(HistoryRange range);
// "today", "this week", "this month", "in 90 days", "in all".
QString periodWords(HistoryRange range);

namespace HistoryRules {

using Chart = ChartSpec;

// Seconds between two samples beyond which a line breaks where the history keeps every sample:
// three check periods, at least 2,700.
std::int64_t gap(int checkMinutes);

// How far apart two neighbouring samples may lie and still share a line. The history file keeps
// every sample of its newest week, then the first of each clock hour up to 90 days and the first
// of each UTC day beyond, ages counted from its newest sample; so the allowance is the check gap,
// or three of the spacings thinning leaves at the older sample's age (an hour from 7 days, a day
// from 90 days), whichever is larger. A thinned history reads as one line; only an outage breaks
// it.
struct Gap {
    double check = 2'700;          // `gap` of the check period
    std::optional<double> newest;  // the newest sample of the drive's whole history
    // The allowance between a sample taken at `older` and the next one.
    double after(double older) const;
};
// The gap of a drive's whole history (oldest first).
Gap gapFor(int checkMinutes, const std::vector<Sample>& samples);

// The earliest time a range shows, seen from `now`; none for "All".
std::optional<double> cutoff(HistoryRange range, double now);

// The points of one value: samples before the cut-off and samples without the value are left
// out. The samples with the value fall into runs, a new one where two lie further apart than the
// gap allows; a new segment starts between two runs unless one of them is brief (spans less than
// the gap allows after its first sample: Halvora ran for a check or a few), which joins its
// neighbours. So a history of checks a day or more apart reads as one line, and only an outage
// between two runs of checks breaks it. Runs are judged over the whole history, so a cut-off that
// shortens one changes no break; segments count from 0 at the first point kept.
std::vector<ChartPoint> points(const std::vector<Sample>& samples, std::optional<double> cutoff, const Gap& gap,
                               const std::function<std::optional<double>(const Sample&)>& value);

// "Reallocated sectors" when the newest sample has a reallocated count but no media errors, else
// "Media errors".
QString errorsTitle(const std::vector<Sample>& samples);

struct Inputs {
    const std::vector<Sample>* samples = nullptr;
    HistoryRange range = HistoryRange::week;
    double now = 0;
    int checkMinutes = 10;
    TemperatureUnit unit = TemperatureUnit::celsius;
    // The drive's warning temperature in °C (VerdictRules::temperatureLimit); no line without one.
    std::optional<std::int64_t> warningCelsius;
    // The values of the reading in hand: the drive's newest report while it is connected, whether
    // or not the history could take it as a sample.
    std::optional<KeyValues> reading;
};
std::vector<Chart> sampleCharts(const Inputs& inputs);

// The summaries, each with the chart's value of the reading in hand (`reading`, in the chart's
// unit), which is the series' latest value and counts in the range. Without points a summary is
// the reading alone ("39 °C now", "12 % used now", "41.2 TB now", "3 now"), or "Not reported"
// without one. The temperature's is "41 °C now · 35–48 °C this week", or without a reading the last
// sample's "41 °C last · …"; a range of one value is said as that value ("38 °C this week").
QString tempSummary(const std::vector<ChartPoint>& points, TemperatureUnit unit, HistoryRange range,
                    std::optional<double> reading = std::nullopt);
QString wearSummary(const std::vector<ChartPoint>& points, HistoryRange range,
                    std::optional<double> reading = std::nullopt);
QString writtenSummary(const std::vector<ChartPoint>& points, HistoryRange range,
                       std::optional<double> reading = std::nullopt);
QString errorSummary(const std::vector<ChartPoint>& points, HistoryRange range,
                     std::optional<double> reading = std::nullopt);

// "Speed test (sequential read)" over the completed speed tests (in their kept order), none with
// fewer than two of them.
std::optional<Chart> speedChart(const std::vector<TestRecord>& tests);

// One line of the drive's self-test history: when the drive ran the test, by its power-on hours
// ("about 7 days ago"), and what it was ("Short self-test: Passed · 1,234 power-on hours",
// "Extended self-test: Failed: read at block 12,345 · 1,300 power-on hours").
struct DriveSelfTestLineText {
    double time = 0;  // when it ran; 0 where its hours can't say
    QString date;
    QString words;
    bool failed = false;
    bool operator==(const DriveSelfTestLineText&) const = default;
};
// How long before `now` a test ran at `ranAt` (seconds since 1970): "in the last hour", "about 5
// hours ago", from two days "about 7 days ago", from two months "about 3 months ago", from two years
// "about 4 years ago"; "date unknown" for none. Always "about": the drive counts only the hours it
// runs.
QString ranWhen(std::optional<std::int64_t> ranAt, double now);
// The lines within the range (none that ran before the cut-off, and one without a date only without
// a cut-off), newest first.
std::vector<DriveSelfTestLineText> selfTestLines(const std::vector<DriveSelfTestLine>& lines,
                                                 std::optional<double> cutoff, double now);
// The section's heading.
inline constexpr char16_t kSelfTests[] = u"Drive self-tests";
// The times the self-tests ran within the range and within the drive's history (from
// `historyStart`, its first sample), for the charts' event marks, with whether each failed. A test
// older than the history, or without a date, is in the lines and Details, not on the charts.
std::vector<ChartEvent> selfTestEvents(const std::vector<DriveSelfTestLine>& lines, std::optional<double> cutoff,
                                       std::optional<double> historyStart);

// The empty card's message for a drive that reports no health data
// (DrivePageRules::withoutHealthData) and for one that does: kept in the system tray where the
// desktop has one (`tray`), else kept running.
QString emptyMessage(bool noHealth, int checkMinutes, bool tray = true);

inline constexpr char16_t kNotReported[] = u"Not reported";
inline constexpr char16_t kOneSample[] = u"1 sample so far";
inline constexpr char16_t kHistoryStartsNow[] = u"History starts now";

}  // namespace HistoryRules

}  // namespace halvora
