// The pure geometry of the page components: where a page's centred column sits, how far a capsule
// bar fills, and the curve of a sparkline. Qt Gui's geometry types only, no widgets.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <vector>

namespace halvora::PageRules {

// A page's column: at most `maxWidth` wide, centred in the `available` width.
struct Column {
    double inset = 0;  // from the leading edge to the column
    double width = 0;
};
Column column(double available, double maxWidth);

// The filled width of a capsule bar `width` wide at `fraction`: width × fraction for fractions
// from 0 up to 1, the whole width from 1 on, 0 for negative or not-a-number fractions; never
// below the 6-point dot that a bar at 0 still shows.
double capsuleFillWidth(double fraction, double width);
inline constexpr double kCapsuleHeight = 6.0;

// One point of a sparkline: a time (seconds) and a value.
struct SparkPoint {
    double time = 0;
    double value = 0;
    bool operator==(const SparkPoint&) const = default;
};

// At most `columns` × 2 points that keep the line's shape: points are grouped into `columns`
// equal spans of time and each span keeps its lowest and its highest point, in their order.
// Fewer points than that come back unchanged; points that are not finite are dropped.
std::vector<SparkPoint> thinned(const std::vector<SparkPoint>& points, int columns);

// The sparkline through `points` (in the order given) fitted into `rect`: times span the width,
// values span the height (largest at the top, without including zero; equal values sit on the
// middle line). Between neighbouring points the line is a monotone cubic (each piece runs
// between its two end values and never beyond them), drawn as cubic Bézier pieces whose control
// points stay inside those values too. Fewer than two finite points give an empty path.
QPainterPath sparklinePath(const std::vector<SparkPoint>& points, const QRectF& rect);

}  // namespace halvora::PageRules
