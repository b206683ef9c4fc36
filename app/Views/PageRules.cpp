#include "Views/PageRules.hpp"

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

}  // namespace

std::vector<SparkPoint> thinned(const std::vector<SparkPoint>& points, int columns) {
    std::vector<SparkPoint> kept;
    kept.reserve(points.size());
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept), finite);
    if (columns < 1 || kept.size() <= static_cast<std::size_t>(columns) * 2) return kept;

    const auto [lo, hi] = std::minmax_element(kept.begin(), kept.end(),
                                              [](const SparkPoint& a, const SparkPoint& b) { return a.time < b.time; });
    const double start = lo->time;
    const double span = (hi->time - start) / columns;
    struct Extremes {
        std::size_t low, high;
        bool used = false;
    };
    std::vector<Extremes> buckets(static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::size_t b = 0;
        if (span > 0) b = std::min<std::size_t>(columns - 1, static_cast<std::size_t>((kept[i].time - start) / span));
        Extremes& e = buckets[b];
        if (!e.used) {
            e = {i, i, true};
            continue;
        }
        if (kept[i].value < kept[e.low].value) e.low = i;
        if (kept[i].value > kept[e.high].value) e.high = i;
    }
    std::vector<std::size_t> chosen{0, kept.size() - 1};
    for (const Extremes& e : buckets)
        if (e.used) chosen.insert(chosen.end(), {e.low, e.high});
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    std::vector<SparkPoint> out;
    out.reserve(chosen.size());
    for (std::size_t i : chosen) out.push_back(kept[i]);
    return out;
}

QPainterPath sparklinePath(const std::vector<SparkPoint>& points, const QRectF& rect) {
    std::vector<SparkPoint> p;
    p.reserve(points.size());
    std::copy_if(points.begin(), points.end(), std::back_inserter(p), finite);
    const std::size_t n = p.size();
    if (n < 2) return {};

    // Into the rectangle: earliest time at the left, largest value at the top.
    auto [tLo, tHi] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.time < b.time; });
    auto [vLo, vHi] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.value < b.value; });
    const double t0 = tLo->time, tSpan = tHi->time - t0;
    const double v0 = vLo->value, vSpan = vHi->value - v0;
    std::vector<QPointF> q(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = tSpan > 0 ? rect.left() + (p[i].time - t0) / tSpan * rect.width() : rect.center().x();
        const double y = vSpan > 0 ? rect.bottom() - (p[i].value - v0) / vSpan * rect.height() : rect.center().y();
        q[i] = {x, y};
    }

    // Steffen's monotone slopes: each piece stays between its end values. A piece whose time does
    // not move forward is flat at both ends.
    std::vector<double> h(n - 1), s(n - 1), m(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = q[i + 1].x() - q[i].x();
        s[i] = h[i] > 0 ? (q[i + 1].y() - q[i].y()) / h[i] : 0.0;
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (h[i - 1] <= 0 || h[i] <= 0) continue;
        const double pi = (s[i - 1] * h[i] + s[i] * h[i - 1]) / (h[i - 1] + h[i]);
        m[i] = (sign(s[i - 1]) + sign(s[i])) *
               std::min({std::abs(s[i - 1]), std::abs(s[i]), 0.5 * std::abs(pi)});
    }
    if (n == 2) {
        m[0] = m[1] = s[0];
    } else {
        if (h[0] > 0) m[0] = (3 * s[0] - m[1]) / 2;
        if (h[n - 2] > 0) m[n - 1] = (3 * s[n - 2] - m[n - 2]) / 2;
    }

    QPainterPath path(q[0]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double third = h[i] / 3;
        const QPointF c1(q[i].x() + third, q[i].y() + (h[i] > 0 ? m[i] * third : 0));
        const QPointF c2(q[i + 1].x() - third, q[i + 1].y() - (h[i] > 0 ? m[i + 1] * third : 0));
        path.cubicTo(c1, c2, q[i + 1]);
    }
    return path;
}

}  // namespace halvora::PageRules
