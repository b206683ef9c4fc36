// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/HistoryChartLines.hpp"

#include <algorithm>
#include <cmath>

namespace halvora::ChartRules {

namespace {

// Steffen's slopes: each piece of the cubic stays between its two end values. Pieces of no width
// (two points at one time) are vertical jumps and count as flat.
std::vector<double> monotoneSlopes(const std::vector<QPointF>& p) {
    const std::size_t n = p.size();
    std::vector<double> delta(n - 1), width(n - 1), slope(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        width[i] = p[i + 1].x() - p[i].x();
        delta[i] = width[i] > 0 ? (p[i + 1].y() - p[i].y()) / width[i] : 0.0;
    }
    auto sign = [](double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); };
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = width[i - 1], h1 = width[i];
        if (!(h0 > 0 && h1 > 0)) continue;
        const double through = (delta[i - 1] * h1 + delta[i] * h0) / (h0 + h1);
        slope[i] = (sign(delta[i - 1]) + sign(delta[i])) *
                   std::min({std::abs(delta[i - 1]), std::abs(delta[i]), 0.5 * std::abs(through)});
    }
    // The ends: the one-sided slope, held so the first and last pieces don't overshoot either.
    auto end = [&](std::size_t piece, double inner) {
        const double d = delta[piece];
        double s = (3 * d - inner) / 2;
        if (sign(s) != sign(d)) s = 0;
        if (std::abs(s) > 3 * std::abs(d)) s = 3 * d;
        return s;
    };
    if (n >= 2) {
        slope[0] = n == 2 ? delta[0] : end(0, slope[1]);
        slope[n - 1] = n == 2 ? delta[n - 2] : end(n - 2, slope[n - 2]);
    }
    return slope;
}

// The curve through the points, sampled about every 2 pixels across each piece.
std::vector<QPointF> monotone(const std::vector<QPointF>& p) {
    if (p.size() < 3) return p;  // one piece of a monotone cubic between two points is straight
    const std::vector<double> m = monotoneSlopes(p);
    std::vector<QPointF> out;
    out.reserve(p.size() * 2);
    out.push_back(p.front());
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const double h = p[i + 1].x() - p[i].x();
        const int steps = h > 2 ? static_cast<int>(std::min(std::ceil(h / 2), 512.0)) : 1;
        for (int k = 1; k < steps; ++k) {
            const double t = double(k) / steps, t2 = t * t, t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * p[i].y() + (t3 - 2 * t2 + t) * h * m[i] +
                             (-2 * t3 + 3 * t2) * p[i + 1].y() + (t3 - t2) * h * m[i + 1];
            out.emplace_back(p[i].x() + t * h, y);
        }
        out.push_back(p[i + 1]);
    }
    return out;
}

std::vector<QPointF> stepped(const std::vector<QPointF>& p) {
    std::vector<QPointF> out;
    out.reserve(p.size() * 2);
    for (std::size_t i = 0; i < p.size(); ++i) {
        out.push_back(p[i]);
        if (i + 1 < p.size()) out.emplace_back(p[i + 1].x(), p[i].y());
    }
    return out;
}

// At most four points per pixel column: the first, the lowest, the highest and the last, in the
// order the line visits them. Between columns the line runs straight, as it did.
QPolygonF reduce(const std::vector<QPointF>& line) {
    QPolygonF out;
    out.reserve(qsizetype(std::min<std::size_t>(line.size(), 4096)));
    std::size_t i = 0;
    while (i < line.size()) {
        const double column = std::floor(line[i].x());
        std::size_t j = i, low = i, high = i;
        while (j < line.size() && std::floor(line[j].x()) == column) {
            if (line[j].y() < line[low].y()) low = j;
            if (line[j].y() > line[high].y()) high = j;
            ++j;
        }
        std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), j - 1};
        std::size_t last = line.size();
        for (const std::size_t k : picks)
            if (k != last) {
                out << line[k];
                last = k;
            }
        i = j;
    }
    return out;
}

}  // namespace

std::vector<QPolygonF> lines(const std::vector<ChartPoint>& points, bool step, const Mapping& mapping) {
    std::vector<QPolygonF> out;
    std::size_t i = 0;
    std::vector<QPointF> piece;
    while (i < points.size()) {
        piece.clear();
        const int segment = points[i].segment;
        for (; i < points.size() && points[i].segment == segment; ++i) {
            const double x = mapping.x(points[i].time), y = mapping.y(points[i].value);
            if (std::isfinite(x) && std::isfinite(y)) piece.emplace_back(x, y);
        }
        if (piece.empty()) continue;
        out.push_back(reduce(step ? stepped(piece) : monotone(piece)));
    }
    return out;
}

QPolygonF area(const QPolygonF& line, double base) {
    if (line.size() < 2) return {};
    QPolygonF shape = line;
    shape << QPointF(line.back().x(), base) << QPointF(line.front().x(), base);
    return shape;
}

std::vector<MarkColumn> markColumns(const std::vector<QPolygonF>& lines, int width, double lineWidth) {
    std::vector<MarkColumn> columns(std::size_t(std::max(width, 0)));
    if (columns.empty()) return columns;
    const double half = lineWidth / 2;
    const auto first = [&](double x) { return int(std::clamp(std::floor(x), 0.0, double(width - 1))); };
    auto reach = [&](int c, double top, double bottom) {
        MarkColumn& m = columns[std::size_t(c)];
        if (!m.hasLine()) {
            m.lineTop = top;
            m.lineBottom = bottom;
        } else {
            m.lineTop = std::min(m.lineTop, top);
            m.lineBottom = std::max(m.lineBottom, bottom);
        }
    };
    for (const QPolygonF& line : lines) {
        if (line.size() == 1) {
            const QPointF p = line.front();
            if (!(p.x() + half >= 0 && p.x() - half < width)) continue;
            for (int c = first(p.x() - half); c <= first(p.x() + half); ++c)
                if (std::abs(c + 0.5 - p.x()) <= half) reach(c, p.y() - half, p.y() + half);
            continue;
        }
        for (qsizetype i = 0; i + 1 < line.size(); ++i) {
            QPointF a = line[i], b = line[i + 1];
            if (a.x() > b.x()) std::swap(a, b);
            if (b.x() + half < 0 || a.x() - half >= width) continue;
            const double dx = b.x() - a.x();
            // The height of the segment at x, held to its ends; a vertical segment spans both.
            auto at = [&](double x) { return dx > 0 ? a.y() + (b.y() - a.y()) * ((x - a.x()) / dx) : a.y(); };
            for (int c = first(a.x() - half); c <= first(b.x() + half); ++c) {
                // The part of the segment within half the line's width of the column's middle.
                const double from = std::max(a.x(), c + 0.5 - half), to = std::min(b.x(), c + 0.5 + half);
                if (from > to) continue;
                double y0 = at(from), y1 = at(to);
                if (dx <= 0) y0 = a.y(), y1 = b.y();
                reach(c, std::min(y0, y1) - half, std::max(y0, y1) + half);
                const double inFrom = std::max(a.x(), double(c)), inTo = std::min(b.x(), c + 1.0);
                if (inFrom > inTo) continue;
                const double top = dx > 0 ? std::min(at(inFrom), at(inTo)) : std::min(a.y(), b.y());
                auto& area = columns[std::size_t(c)].areaTop;
                area = area ? std::min(*area, top) : top;
            }
        }
    }
    return columns;
}

}  // namespace halvora::ChartRules
