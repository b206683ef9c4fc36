// SPDX-License-Identifier: GPL-3.0-or-later
// The line and the area of a history chart in pixels, and what they cover in each pixel column:
// the chart's geometry on Qt Gui's polygons, beside the chart's pure rules
// (ViewRules/HistoryChartRules.hpp), which place each value. Every function gives a result for
// every input, as those do.
#pragma once

#include <QPolygonF>
#include <optional>
#include <vector>

#include "ViewRules/HistoryChartRules.hpp"

namespace halvora::ChartRules {

// The line of each segment in pixels: a step line (a value holds until the next point's time)
// or a monotone cubic through the points (it never leaves the range of the two points it joins),
// reduced to at most four points per pixel column (first, lowest, highest, last), so thousands
// of samples cost no more than the chart is wide. A segment of one point gives one point.
std::vector<QPolygonF> lines(const std::vector<ChartPoint>& points, bool step, const Mapping& mapping);

// The filled area under one line, down to `base` (in pixels).
QPolygonF area(const QPolygonF& line, double base);

// What the marks cover in one pixel column of the plot: the reach of a line `lineWidth` wide
// (from `lineTop` down to `lineBottom`; none when lineTop > lineBottom), and the top of the area
// under it (none where no line passes through the column itself). Lines are in pixels from the
// plot's top left; columns 0 to width − 1. Drawing column by column costs the same however many
// points the lines have.
struct MarkColumn {
    double lineTop = 1;
    double lineBottom = 0;
    std::optional<double> areaTop;
    bool hasLine() const { return lineTop <= lineBottom; }
};
std::vector<MarkColumn> markColumns(const std::vector<QPolygonF>& lines, int width, double lineWidth);

}  // namespace halvora::ChartRules
