// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/PageRules.hpp"

#include <algorithm>
#include <cmath>

namespace halvora::PageRules {

Column column(double available, double maxWidth) {
    Column c;
    c.width = std::min(available, maxWidth);
    c.inset = std::max((available - c.width) * 0.5, 0.0);
    return c;
}

double capsuleFillWidth(double fraction, double width) {
    double fill = 0;
    if (fraction >= 1)
        fill = width;
    else if (fraction >= 0)  // false for not-a-number
        fill = width * fraction;
    return std::max(fill, kCapsuleHeight);
}

namespace {

bool finite(const SparkPoint& p) { return std::isfinite(p.time) && std::isfinite(p.value); }

int sign(double v) { return (v > 0) - (v < 0); }

// The monotone cubic through the points, fitted into [left, right] × [top, bottom]: its knots in
// box coordinates and the slope at each knot.
struct Curve {
    std::vector<double> x, y, m;

    Curve(const std::vector<SparkPoint>& points, double left, double right, double top, double bottom) {
        std::vector<SparkPoint> p;
        p.reserve(points.size());
        std::copy_if(points.begin(), points.end(), std::back_inserter(p), finite);
        const std::size_t n = p.size();
        if (n < 2) return;
        auto [tLo, tHi] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.time < b.time; });
        auto [vLo, vHi] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.value < b.value; });
        const double t0 = tLo->time, tSpan = tHi->time - t0;
        const double v0 = vLo->value, vSpan = vHi->value - v0;
        if (!std::isfinite(tSpan) || !std::isfinite(vSpan)) return;  // beyond what a double can span
        x.resize(n);
        y.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = tSpan > 0 ? left + (p[i].time - t0) / tSpan * (right - left) : (left + right) / 2;
            y[i] = vSpan > 0 ? bottom - (p[i].value - v0) / vSpan * (bottom - top) : (top + bottom) / 2;
        }
        // Steffen's slopes keep every piece between its end values. A piece whose time does not
        // move forward is flat at both its ends.
        std::vector<double> h(n - 1), s(n - 1);
        m.assign(n, 0.0);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            h[i] = x[i + 1] - x[i];
            s[i] = h[i] > 0 ? (y[i + 1] - y[i]) / h[i] : 0.0;
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (h[i - 1] <= 0 || h[i] <= 0) continue;
            const double pi = (s[i - 1] * h[i] + s[i] * h[i - 1]) / (h[i - 1] + h[i]);
            m[i] = (sign(s[i - 1]) + sign(s[i])) * std::min({std::abs(s[i - 1]), std::abs(s[i]), 0.5 * std::abs(pi)});
        }
        if (n == 2) {
            m[0] = m[1] = s[0];
        } else {
            if (h[0] > 0) m[0] = (3 * s[0] - m[1]) / 2;
            if (h[n - 2] > 0) m[n - 1] = (3 * s[n - 2] - m[n - 2]) / 2;
        }
    }

    std::size_t pieces() const { return x.empty() ? 0 : x.size() - 1; }

    // The height of piece i at `at` (inside the piece).
    double on(std::size_t i, double at) const {
        const double h = x[i + 1] - x[i];
        const double t = (at - x[i]) / h, t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * y[i + 1] +
               (t3 - t2) * h * m[i + 1];
    }
};

}  // namespace

std::vector<Span> sparklineSpans(const std::vector<SparkPoint>& points, int width, double height, double lineWidth,
                                 int split) {
    split = std::max(split, 1);
    const int columns = std::max(width, 0) * split;
    const double step = 1.0 / split;
    const double r = std::max(lineWidth, 0.0) / 2;
    if (columns == 0) return {};
    const Curve curve(points, r, width - r, r, height - r);
    auto widen = [](Span& s, double top, double bottom) {
        s = s.empty() ? Span{top, bottom} : Span{std::min(s.top, top), std::max(s.bottom, bottom)};
    };

    // The curve's own reach in each column. Each piece is monotone, so its extremes over a
    // column lie at the column's ends; a piece that does not move forward is a vertical step.
    std::vector<Span> own(static_cast<std::size_t>(columns), Span{});
    for (std::size_t i = 0; i < curve.pieces(); ++i) {
        const double x0 = curve.x[i], x1 = std::max(curve.x[i], curve.x[i + 1]);
        const int first = std::clamp(static_cast<int>(std::floor(x0 * split)), 0, columns - 1);
        const int last = std::clamp(static_cast<int>(std::ceil(x1 * split)) - 1, first, columns - 1);
        for (int c = first; c <= last; ++c) {
            const double ya = x1 > x0 ? curve.on(i, std::max(x0, c * step)) : curve.y[i];
            const double yb = x1 > x0 ? curve.on(i, std::min(x1, (c + 1) * step)) : curve.y[i + 1];
            widen(own[static_cast<std::size_t>(c)], std::min(ya, yb), std::max(ya, yb));
        }
    }

    // The line's width: a column takes in the curve of every column within half the width
    // across, and reaches half the width further up and down.
    const int across = static_cast<int>(std::ceil(r * split));
    std::vector<Span> spans(static_cast<std::size_t>(columns), Span{});
    for (int c = 0; c < columns; ++c) {
        Span& s = spans[static_cast<std::size_t>(c)];
        for (int k = std::max(0, c - across); k <= std::min(columns - 1, c + across); ++k) {
            const Span& o = own[static_cast<std::size_t>(k)];
            if (!o.empty()) widen(s, o.top - r, o.bottom + r);
        }
    }
    return spans;
}

int toastDetailLines(bool failure) { return failure ? 0 : 2; }

ToastPlace toastPlace(int roomWidth, int roomHeight, int width, int height, int padding,
                      std::optional<int> contentRight) {
    const bool beside = contentRight && *contentRight + padding <= roomWidth - padding - width;
    return {roomHeight - padding - height, beside || height <= 0 ? 0 : height + 2 * padding};
}

}  // namespace halvora::PageRules
