// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of a history chart: which point a chart shows under the pointer or held by a
// click, how a click or a drag moves the held point, the vertical scale with its padding and its
// marks, and where a value lands in pixels. No widgets; Qt Core only, so every rule is tested in
// tables. The line and the area in pixels, Qt Gui's polygons, are the views'
// (Views/HistoryChartLines.hpp).
//
// Times are seconds since 1970 (fractions allowed). Every function gives a result for every input:
// no points, one point, equal values and equal times never divide by zero.
#pragma once

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace halvora {

// One point of a series; consecutive points with different segments are not joined.
struct ChartPoint {
    double time = 0;
    double value = 0;
    int segment = 0;

    QDateTime date() const;
    bool operator==(const ChartPoint&) const = default;
};

// A moment marked across a chart (a drive self-test's result), drawn as an upright line; a failure
// in the error colour.
struct ChartEvent {
    double time = 0;
    bool failed = false;
    bool operator==(const ChartEvent&) const = default;
};

// What one history chart shows: its title (also its key in the pinned values), the one-line
// summary, the points, the chart's height in points, steps or a curve, an optional warning rule
// with its label, and how a value is written.
struct ChartSpec {
    QString title;
    QString summary;
    std::vector<ChartPoint> points;
    int height = 100;
    bool step = false;
    std::optional<double> threshold;
    std::optional<QString> thresholdLabel;
    std::function<QString(double)> format;
    std::vector<ChartEvent> events;  // marked where they fall inside the points' span
};

namespace ChartScrub {

// The held date as far as these points can show it: the date itself when it lies between the
// first and the last point's dates (both included), else none.
std::optional<double> held(std::optional<double> date, const std::vector<ChartPoint>& points);

// The point closest in time to `date`; on a tie the earlier one.
std::optional<ChartPoint> nearest(const std::vector<ChartPoint>& points, double date);

// The point a chart shows: the one nearest the held date, else the one nearest the pointer.
std::optional<ChartPoint> shown(std::optional<double> pinned, std::optional<double> hover,
                                const std::vector<ChartPoint>& points);

// The held date after a click at a place whose date is `at`: the nearest point's date, or none
// when that point is the one held (a click on the held value releases it) or there are no points.
// No date at the place leaves the pin as it was.
std::optional<double> afterClick(std::optional<double> pinned, std::optional<double> at,
                                 const std::vector<ChartPoint>& points);

// The held date while dragging over a place whose date is `at`: the nearest point's date (none
// without points); no date at the place leaves the pin as it was.
std::optional<double> afterDrag(std::optional<double> pinned, std::optional<double> at,
                                const std::vector<ChartPoint>& points);

// A press becomes a drag once it has moved this far, in points.
inline constexpr double kDragDistance = 3;

}  // namespace ChartScrub

namespace ChartRules {

// The vertical scale: from the lowest value (or threshold) less the padding to the highest plus
// the padding; the padding is 15 % of the spread, at least 1 for a stepped chart and 2 otherwise.
struct Range {
    double from = 0;
    double to = 1;
    bool operator==(const Range&) const = default;
};
Range yRange(const std::vector<ChartPoint>& points, std::optional<double> threshold, bool step);

// The horizontal scale: the points' first to last time; a chart whose points share one time
// spans an hour around it.
Range xRange(const std::vector<ChartPoint>& points);

// Round values inside the range for the vertical axis's marks, two to four, none at the range's
// very ends; whole numbers for a stepped chart.
std::vector<double> marks(Range range, bool step);

// A mark of the time axis: when it stands and what it reads.
struct TimeTick {
    double time = 0;
    QString label;
    bool operator==(const TimeTick&) const = default;
};

// Marks of the time axis stand at least this far apart, in points, so their labels never meet.
inline constexpr double kTickSpacing = 80;

// The time axis's marks over `times` on a plot `width` points wide, read in `zone`. The step is
// the finest of 5, 10, 15 and 30 minutes, 1, 2, 3, 6 and 12 hours, 1 and 2 days, 1 and 2 weeks,
// 1, 2, 3 and 6 months and 1, 2, 5, 10, 20… years that keeps `kTickSpacing`, and every mark
// stands on a round time of the local clock: a multiple of the step within the day, a midnight,
// the locale's first day of the week, the first of a month, New Year. Times read the short time
// ("10:00 PM"), a midnight among them its date; days and weeks the date ("Dec 7"), months the
// month ("Dec"), years the year. When the span reaches into another year, every date and month
// carries its year ("Dec 7, 2024", "Dec 2024").
std::vector<TimeTick> timeTicks(Range times, double width, const QTimeZone& zone);

// The plot area of a chart `size` big: `gutter` in from the left (the value labels stand there),
// `top` from the top, `bottom` from the bottom (the time labels) and `trailing` from the right;
// never of negative width or height.
QRectF plotRect(QSizeF size, double gutter, double top, double bottom, double trailing);

// The date at a horizontal position of the plot area, the position held to the area's edges;
// none for an area without width.
std::optional<double> dateAt(double x, const QRectF& plot, Range times);

// Where a value lands in the plot area.
struct Mapping {
    QRectF plot;
    Range times;
    Range values;
    double x(double time) const;
    double y(double value) const;
};

}  // namespace ChartRules

}  // namespace halvora
