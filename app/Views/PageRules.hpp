// The pure geometry of the page components: where a page's centred column sits, how far a capsule
// bar fills, and the curve of a sparkline. Standard library only.
#pragma once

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

// The vertical reach of a sparkline in one pixel column: from `top` down to `bottom`, in pixels
// from the top of the box; a column the line does not reach has top > bottom.
struct Span {
    double top = 1;
    double bottom = 0;
    bool empty() const { return top > bottom; }
};

// A sparkline through `points` (in the order given) drawn with a line `lineWidth` pixels wide in
// a box of `width` × `height` pixels, as the reach of the line in each column: `width` × `split`
// columns, each pixel column split into `split` equal ones (for smooth edges across). A column
// takes in the curve over the columns within half the line width (rounded up to whole columns)
// either side, and half the line width above and below it.
// The line's middle is fitted into the box less half the line width on every side: times span
// the width, values the height (the largest at the top; zero need not be included; equal values
// sit on the middle line). Between neighbouring points the line is a monotone cubic (Steffen's
// slopes): each piece runs between its two end values and never beyond them, so the line never
// overshoots its data. Points that are not finite are left out; fewer than two give no spans.
std::vector<Span> sparklineSpans(const std::vector<SparkPoint>& points, int width, double height, double lineWidth,
                                 int split = 1);

// Where a stack of toasts `height` tall sits in the column it takes, `room` tall: at the bottom,
// `padding` above its end, unless that covers a control; then as far up as it must go to sit
// `gap` above the controls it would cover, no higher than `padding` from the top. A control is
// the vertical span of one whose place across meets the stack's (top inclusive, bottom
// exclusive); spans of no height are none. Where no place covers nothing, the bottom (the
// controls can be scrolled out from under it). Returns the stack's top.
struct Span1D {
    int top = 0;
    int bottom = 0;
};
int toastTop(int room, int height, int padding, int gap, const std::vector<Span1D>& controls);

}  // namespace halvora::PageRules
