// SPDX-License-Identifier: GPL-3.0-or-later
// The pure geometry of the page components: where a page's centred column sits, how far a capsule
// bar fills, and the curve of a sparkline. Standard library only.
#pragma once

#include <optional>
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

// Where a stack of toasts `width` × `height` sits in its host, `roomWidth` × `roomHeight`: at the
// bottom trailing corner, `padding` from both edges (its top is returned). It lies beside the
// page's column when the room right of the column's content (which ends at `contentRight`) holds
// it with its padding on both sides; else the page leaves it a strip of its own at the host's
// bottom, `reserve` tall (the stack and its padding above and below), so it covers nothing the page
// shows. A page without a column (none) always leaves the strip; no stack needs none.
struct ToastPlace {
    int top = 0;
    int reserve = 0;
    bool operator==(const ToastPlace&) const = default;
};
ToastPlace toastPlace(int roomWidth, int roomHeight, int width, int height, int padding,
                      std::optional<int> contentRight);

// The lines a toast's detail may take (0: as many as it needs). A failure's detail is why, and
// the person needs it whole; any other detail is a note beside a title and keeps to two.
int toastDetailLines(bool failure);

}  // namespace halvora::PageRules
