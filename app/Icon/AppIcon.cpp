// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icon/AppIcon.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace halvora::IconArt {

namespace {

// Draws a gauge icon with QPainter and carries it to and from PNG files. drawIcon turns the
// painter's axes into a 1024-unit, y-up square and paints back to front, so each layer covers the
// one before: tile, bezel, face, arcs, ticks, needle, hub. Shapes are painted through that
// transform, while shadows are made apart in device pixels, blurred as coverage masks and put down
// with the transform reset; this is why the scale is passed along beside the painter. image draws
// into a fresh picture, writeFiles saves one for each size, and fromFiles looks for the same
// paths.
constexpr qreal kUnits = 1024;
constexpr QPointF kCentre{512, 500};

struct Stop {
    qreal at;
    QColor color;
};

// A gradient brush from p0 to p1 that also paints before its start and after its end.
QBrush linear(QPointF p0, QPointF p1, std::initializer_list<Stop> stops) {
    QLinearGradient g(p0, p1);
    g.setSpread(QGradient::PadSpread);
    for (const auto& s : stops) g.setColorAt(s.at, s.color);
    return QBrush(g);
}

QPainterPath circle(const QRectF& box) {
    QPainterPath p;
    p.addEllipse(box);
    return p;
}

// ---- shadows ----
//
// A shadow is the blurred coverage of a shape, in the shadow's colour, displaced vertically. The
// blur is a Gaussian of standard deviation blur / 2 device pixels, made of three box blurs.

// Box widths of three passes whose sum approximates a Gaussian of `sigma`.
std::array<int, 3> boxWidths(qreal sigma) {
    constexpr int n = 3;
    // A box of width w has the variance (w * w - 1) / 12, and variances add up over passes, so
    // this is the width three equal boxes would need.
    const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // Widths are odd so that a box has a middle pixel and the blur doesn't shift the picture.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    // How many passes take the smaller width so that the variances come nearest to sigma squared.
    // For sigma 2, ideal is 4.12, lower 3 and upper 5; m is -24 / -16 = 1.5, rounded to 2, so the
    // widths are 3, 3 and 5.
    const qreal m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int smaller = int(std::lround(m));
    std::array<int, 3> widths{};
    for (int i = 0; i < n; ++i) widths[std::size_t(i)] = i < smaller ? lower : upper;
    return widths;
}

// One box pass over `count` values `stride` apart, zero outside.
void boxPass(uchar* line, int count, int stride, int radius, std::vector<int>& scratch) {
    if (radius <= 0 || count <= 0) return;
    scratch.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) scratch[std::size_t(i)] = line[i * stride];
    const int width = 2 * radius + 1;
    int sum = 0;
    // Starts one value short: the loop adds the value at i + radius before it writes, which at i =
    // 0 completes the window.
    for (int i = 0; i < std::min(radius, count); ++i) sum += scratch[std::size_t(i)];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) sum += scratch[std::size_t(i + radius)];
        if (i - radius - 1 >= 0) sum -= scratch[std::size_t(i - radius - 1)];
        // Half the width is added so that the division rounds to the nearest. The divisor stays
        // the full width at the ends too, so coverage fades towards the picture's edge.
        line[i * stride] = uchar((sum + width / 2) / width);
    }
}

void blur(QImage& mask, qreal sigma) {
    // Below half a pixel, the three boxes would come out one pixel wide and change nothing.
    if (sigma < 0.5) return;
    std::vector<int> scratch;
    const int w = mask.width();
    const int h = mask.height();
    const int stride = int(mask.bytesPerLine());
    uchar* bits = mask.bits();
    for (const int width : boxWidths(sigma)) {
        const int radius = (width - 1) / 2;
        for (int y = 0; y < h; ++y) boxPass(bits + y * stride, w, 1, radius, scratch);
        for (int x = 0; x < w; ++x) boxPass(bits + x, h, stride, radius, scratch);
    }
}

// The shadow's picture: `mask` (coverage) in `color`, premultiplied.
QImage tinted(const QImage& mask, const QColor& color) {
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    const qreal a = color.alphaF();
    const int r = color.red();
    const int g = color.green();
    const int b = color.blue();
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* in = mask.constScanLine(y);
        auto* px = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int alpha = int(std::lround(in[x] * a));
            // Premultiplied pixels need each colour part scaled by alpha: red 28 at alpha 128 is
            // stored as 28 * 128 / 255 = 14. No part can exceed alpha.
            px[x] = qRgba(r * alpha / 255, g * alpha / 255, b * alpha / 255, alpha);
        }
    }
    return out;
}

// Draws the shadow a shape (in icon units) casts: the blurred shape in `color` at `alpha`, moved
// `dy` units up (down for a negative dy). With `inside`, the shadow shows only within that shape.
void shadow(QPainter& painter, const QPainterPath& shape, std::uint32_t color, qreal alpha, qreal dy, qreal blurUnits,
            qreal scale, const QPainterPath* inside = nullptr) {
    const QTransform toDevice = painter.worldTransform();
    const QPainterPath device = toDevice.map(shape);
    const qreal sigma = blurUnits * scale / 2;
    // Room for the blur to fade out: a Gaussian is nearly nothing beyond three sigmas. Too small a
    // margin would cut the shadow off in a straight edge.
    const int margin = int(std::ceil(3 * sigma)) + 2;
    const QRect box = device.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (box.isEmpty()) return;

    QImage mask(box.size(), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.translate(-box.topLeft());
        m.fillPath(device, Qt::black);
    }
    blur(mask, sigma);
    QImage picture = tinted(mask, hex(color, alpha));
    // dy counts upwards and device y downwards, hence the minus: a dy of -10 at scale 0.5 puts the
    // picture 5 pixels lower.
    const QPointF at = QPointF(box.topLeft()) + QPointF(0, -dy * scale);
    if (inside) {
        // Keeps the shadow where the shape covers it and nowhere else.
        QImage keep(picture.size(), QImage::Format_ARGB32_Premultiplied);
        keep.fill(Qt::transparent);
        {
            QPainter k(&keep);
            k.setRenderHint(QPainter::Antialiasing);
            // Placed by the shadow's displaced corner, not the mask's, so the cut-out stays where
            // the shape is while the shadow moves under it.
            k.translate(-at);
            k.fillPath(toDevice.map(*inside), Qt::black);
        }
        QPainter p(&picture);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, keep);
    }
    painter.save();
    // The picture is already in device pixels; the y-up transform would flip it and scale it a
    // second time.
    painter.resetTransform();
    painter.drawImage(at, picture);
    painter.restore();
}

// The shadow of a shape that falls inside it: the shadow of the ring between the shape and its
// bounding box grown by `margin`, seen only within the shape.
void innerShadow(QPainter& painter, const QPainterPath& shape, std::uint32_t color, qreal alpha, qreal margin, qreal dy,
                 qreal blurUnits, qreal scale) {
    QPainterPath ring;
    ring.addRect(shape.boundingRect().adjusted(-margin, -margin, margin, margin));
    ring.addPath(shape);
    // Odd-even filling leaves the shape as a hole in the rectangle. The margin has to outreach the
    // blur and dy, or the rectangle's outer edge would fade into view within the shape.
    ring.setFillRule(Qt::OddEvenFill);
    shadow(painter, ring, color, alpha, dy, blurUnits, scale, &shape);
}

// An arc around `centre` from `start` to `end` degrees, clockwise in the y-up icon space, made
// of cubic curves of at most 90 degrees each.
QPainterPath arc(QPointF centre, qreal radius, qreal startDegrees, qreal endDegrees) {
    const auto at = [&](qreal radians) {
        return QPointF(centre.x() + radius * std::cos(radians), centre.y() + radius * std::sin(radians));
    };
    const qreal start = startDegrees * std::numbers::pi / 180;
    const qreal sweep = (endDegrees - startDegrees) * std::numbers::pi / 180;
    // 158 degrees (the sweep from 128 to -30) makes 2 pieces of 79 each. At least one piece keeps
    // the division below valid for an empty sweep.
    const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2))));
    const qreal step = sweep / pieces;
    // The usual handle length for a circular arc as a cubic curve. It takes the sign of the step,
    // so a clockwise arc's handles point the right way without a case of their own.
    const qreal k = 4.0 / 3.0 * std::tan(step / 4);
    QPainterPath path(at(start));
    for (int i = 0; i < pieces; ++i) {
        const qreal a0 = start + i * step;
        const qreal a1 = a0 + step;
        const QPointF p0 = at(a0);
        const QPointF p1 = at(a1);
        const QPointF c0 = p0 + k * radius * QPointF(-std::sin(a0), std::cos(a0));
        const QPointF c1 = p1 - k * radius * QPointF(-std::sin(a1), std::cos(a1));
        path.cubicTo(c0, c1, p1);
    }
    return path;
}

struct ArcRow {
    qreal start;
    qreal end;
    std::uint32_t color;
};
// The rows run clockwise from 210 to -30 degrees with gaps of 4 degrees between them (172 to 168,
// 132 to 128), the same span the tick marks cover.
constexpr std::array<ArcRow, 3> kGauge{{{210, 172, 0xF0443A}, {168, 132, 0xF7A928}, {128, -30, 0x2DBE5B}}};

}  // namespace

QColor hex(std::uint32_t rgb, qreal alpha) {
    return QColor::fromRgbF(float(((rgb >> 16) & 0xFF) / 255.0), float(((rgb >> 8) & 0xFF) / 255.0),
                            float((rgb & 0xFF) / 255.0), float(alpha));
}

QPainterPath squircle(const QRectF& rect, qreal radius) {
    constexpr qreal a = 1.52866483, b = 1.08849323, c = 0.86840689, d = 0.63149399, e = 0.37282392,
                    f = 0.16905776, g = 0.074911;
    const qreal x0 = rect.left(), y0 = rect.top(), x1 = rect.right(), y1 = rect.bottom();
    // The tile's side of 824 allows 824 * 0.5 / 1.52866483 = 269.5, so its 185.4 stands. Past the
    // limit the two curves of a side would overlap.
    const qreal r = std::min(radius, std::min(rect.width(), rect.height()) * 0.5 / a);
    QPainterPath p;
    p.moveTo(x0 + a * r, y0);
    p.lineTo(x1 - a * r, y0);
    p.cubicTo({x1 - b * r, y0}, {x1 - c * r, y0}, {x1 - d * r, y0 + g * r});
    p.cubicTo({x1 - e * r, y0 + f * r}, {x1 - f * r, y0 + e * r}, {x1 - g * r, y0 + d * r});
    p.cubicTo({x1, y0 + c * r}, {x1, y0 + b * r}, {x1, y0 + a * r});
    p.lineTo(x1, y1 - a * r);
    p.cubicTo({x1, y1 - b * r}, {x1, y1 - c * r}, {x1 - g * r, y1 - d * r});
    p.cubicTo({x1 - f * r, y1 - e * r}, {x1 - e * r, y1 - f * r}, {x1 - d * r, y1 - g * r});
    p.cubicTo({x1 - c * r, y1}, {x1 - b * r, y1}, {x1 - a * r, y1});
    p.lineTo(x0 + a * r, y1);
    p.cubicTo({x0 + b * r, y1}, {x0 + c * r, y1}, {x0 + d * r, y1 - g * r});
    p.cubicTo({x0 + e * r, y1 - f * r}, {x0 + f * r, y1 - e * r}, {x0 + g * r, y1 - d * r});
    p.cubicTo({x0, y1 - c * r}, {x0, y1 - b * r}, {x0, y1 - a * r});
    p.lineTo(x0, y0 + a * r);
    p.cubicTo({x0, y0 + b * r}, {x0, y0 + c * r}, {x0 + g * r, y0 + d * r});
    p.cubicTo({x0 + f * r, y0 + e * r}, {x0 + e * r, y0 + f * r}, {x0 + d * r, y0 + g * r});
    p.cubicTo({x0 + c * r, y0}, {x0 + b * r, y0}, {x0 + a * r, y0});
    p.closeSubpath();
    return p;
}

void tile(QPainter& painter, std::uint32_t top, std::uint32_t bottom, qreal glow, qreal scale) {
    const qreal pixels = kUnits * scale;
    const QPainterPath t = squircle(QRectF(100, 100, 824, 824), 185.4);
    if (pixels > 32) shadow(painter, t, 0x000000, 0.28, -10, 22, scale);
    painter.fillPath(t, linear({512, 924}, {512, 100}, {{0, hex(top, 1)}, {1, hex(bottom, 1)}}));
    QRadialGradient light(QPointF(512, 960), 640);
    light.setColorAt(0, hex(0xFFFFFF, glow));
    light.setColorAt(1, hex(0xFFFFFF, 0));
    painter.fillPath(t, QBrush(light));
    // The light ring's shadow moves down by 4 units and shows along the top edge; the dark one
    // below moves up by 6 and shows along the bottom.
    innerShadow(painter, t, 0xFFFFFF, 0.35, 63, -4, 3, scale);
    innerShadow(painter, t, 0x000000, 0.16, 86, 6, 10, scale);
}

void drawIcon(QPainter& painter, qreal scale) {
    const qreal pixels = kUnits * scale;
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Icon units, y up, onto the device's pixels, y down.
    painter.setWorldTransform(QTransform(scale, 0, 0, -scale, 0, kUnits * scale), true);

    tile(painter, 0xA9B9C9, 0x4E6378, 0.22, scale);

    const QPainterPath bezel = circle({196, 184, 632, 632});
    shadow(painter, bezel, 0x1C2A38, 0.55, -26, 46, scale);
    shadow(painter, bezel, 0x1C2A38, 0.45, -6, 10, scale);
    painter.fillPath(bezel, linear({512, 816}, {512, 184},
                                   {{0, hex(0xFFFFFF, 1)}, {0.5, hex(0xB7C1CB, 1)}, {1, hex(0x6B7684, 1)}}));

    painter.fillPath(circle({222, 210, 580, 580}),
                     linear({512, 790}, {512, 210}, {{0, hex(0x6B7684, 1)}, {1, hex(0xF2F5F8, 1)}}));

    const QPainterPath face = circle({244, 232, 536, 536});
    painter.fillPath(face, linear({512, 768}, {512, 232}, {{0, hex(0xFFFFFF, 1)}, {1, hex(0xE4E9EF, 1)}}));
    innerShadow(painter, face, 0x000000, 0.28, 114, -10, 18, scale);

    // Widths in units grow as the picture shrinks: 96 units are 3 pixels at 32, and 64 units are 4
    // pixels at 64, where 48 would leave 1.5 and 3.
    const qreal arcWidth = pixels <= 32 ? 96 : pixels <= 64 ? 64 : 48;
    for (const auto& row : kGauge) {
        QPen pen(hex(row.color, 1), arcWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        painter.strokePath(arc(kCentre, 205, row.start, row.end), pen);
    }

    if (pixels > 64) {
        QPen tick(hex(0x8592A0, 1), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        for (int i = 0; i <= 12; ++i) {
            const qreal angle = (210.0 - 20.0 * i) * std::numbers::pi / 180;
            const QPointF direction(std::cos(angle), std::sin(angle));
            painter.drawLine(kCentre + 150 * direction, kCentre + 168 * direction);
        }
        painter.setPen(Qt::NoPen);
    }

    const qreal half = pixels <= 64 ? 40 : 22;
    QPainterPath needle;
    // A triangle around the pivot: its tip lies 222 units away at 45 degrees, and its base, half
    // to each side, 40 units behind the centre.
    needle.moveTo(668.9777054234136, 656.9777054234136);
    needle.lineTo(512 - half * 0.7071067811865475 - 28.284271247461902, 500 + half * 0.7071067811865476 - 28.2842712474619);
    needle.lineTo(512 + half * 0.7071067811865475 - 28.284271247461902, 500 - half * 0.7071067811865476 - 28.2842712474619);
    needle.closeSubpath();
    shadow(painter, needle, 0x000000, 0.3, -6, 10, scale);
    painter.fillPath(needle, hex(0x252B33, 1));

    const QPainterPath hub = circle({466, 454, 92, 92});
    shadow(painter, hub, 0x000000, 0.35, -5, 10, scale);
    painter.fillPath(hub, linear({512, 546}, {512, 454}, {{0, hex(0xF4F6F8, 1)}, {1, hex(0x8C96A2, 1)}}));

    painter.restore();
}

QImage image(int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawing leaves the corners untouched.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    drawIcon(painter, pixels / kUnits);
    return out;
}

const std::vector<int>& fileSizes() {
    static const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256, 512};
    return sizes;
}

namespace {
QString filePath(const QString& folder, int size, const QString& name) {
    return QStringLiteral("%1/%2x%2/apps/%3.png").arg(folder).arg(size).arg(name);
}
}  // namespace

bool writeFiles(const QString& folder, const QString& name) {
    bool ok = true;
    for (const int size : fileSizes()) {
        const QString path = filePath(folder, size, name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        // ok comes last so that a failure doesn't keep later sizes from being written. QSaveFile
        // puts the file in place on commit, so a failed save leaves an older file as it was.
        ok = file.open(QIODevice::WriteOnly) && image(size).save(&file, "PNG") && file.commit() && ok;
    }
    return ok;
}

QIcon fromFiles(const QString& folder, const QString& name) {
    QIcon icon;
    for (const int size : fileSizes()) {
        const QString path = filePath(folder, size, name);
        // Sizes with no file are passed over; with none at all, the icon stays null.
        if (QFileInfo::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

}  // namespace halvora::IconArt
