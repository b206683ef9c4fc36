// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/Symbols.hpp"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>
#include <QtMath>
#include <functional>
#include <optional>

#include "Views/DesignSystem.hpp"

namespace halvora::Symbols {

namespace {

// A symbol drawn on a 24 × 24 grid. `strokes` are lines drawn at the weight's width; `solids`
// are filled as they are; a filled symbol's `container` (disc, octagon, shield) is filled with
// the glyph cut out of it; `secondary` strokes form the layer hierarchical rendering dims.
struct Shape {
    QPainterPath strokes;
    QPainterPath solids;
    QPainterPath container;
    // Outlined on its own in areas(), so it is not cut out of a container as the strokes and
    // solids are.
    QPainterPath secondary;
};

// Drawing helpers on the 24-point grid.
void line(QPainterPath& p, qreal x1, qreal y1, qreal x2, qreal y2) {
    // moveTo() starts a new subpath, so many separate lines can share one path without being
    // joined.
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
}

// The list needs at least one point, because the first is read without a check. Closing adds the
// last edge and gives that corner a proper join instead of two round caps.
void poly(QPainterPath& p, std::initializer_list<QPointF> points, bool closed = false) {
    auto it = points.begin();
    p.moveTo(*it);
    for (++it; it != points.end(); ++it) p.lineTo(*it);
    if (closed) p.closeSubpath();
}

void circle(QPainterPath& p, qreal cx, qreal cy, qreal r) { p.addEllipse(QPointF(cx, cy), r, r); }

// An arc of the circle around (cx, cy), from `start` degrees (0 at three o'clock, counter-clockwise
// positive) through `sweep` degrees.
void arc(QPainterPath& p, qreal cx, qreal cy, qreal r, qreal start, qreal sweep) {
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    // Moves to the arc's start first; arcTo() alone would draw a straight line there from the
    // path's current position.
    p.arcMoveTo(box, start);
    p.arcTo(box, start, sweep);
}

// An open arrowhead whose tip is at `tip`, pointing along `degrees` (0 to the right, 90 up).
void head(QPainterPath& p, QPointF tip, qreal degrees, qreal length = 4.0) {
    // Each barb runs back from the tip, 30 degrees off the shaft. For an arrow pointing right with
    // length 4, the barbs end about 3.46 to the left of the tip, 2 above and 2 below. The sine is
    // negated because y grows downwards.
    for (qreal side : {150.0, -150.0}) {
        const qreal a = qDegreesToRadians(degrees + side);
        p.moveTo(tip);
        p.lineTo(tip + QPointF(std::cos(a) * length, -std::sin(a) * length));
    }
}

// The point at `degrees` on a circle around (cx, cy). Travelling clockwise there heads towards
// `degrees` - 90, counter-clockwise towards `degrees` + 90.
QPointF onCircle(qreal cx, qreal cy, qreal r, qreal degrees) {
    const qreal a = qDegreesToRadians(degrees);
    return {cx + r * std::cos(a), cy - r * std::sin(a)};
}

void roundRect(QPainterPath& p, qreal x, qreal y, qreal w, qreal h, qreal r) {
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
}

// Glyphs shared by several symbols.
void check(QPainterPath& p, qreal s = 1.0) {
    // Scales the tick about the centre of the grid, apart from the first point's height, which
    // stays at 12.3. At full size the corner is at (10.6, 15.3); at 0.8 it is at (10.88, 14.64).
    poly(p, {{12 - 4.5 * s, 12.3}, {12 - 1.4 * s, 12 + 3.3 * s}, {12 + 4.5 * s, 12 - 3.2 * s}});
}
void cross(QPainterPath& p, qreal half) {
    line(p, 12 - half, 12 - half, 12 + half, 12 + half);
    line(p, 12 + half, 12 - half, 12 - half, 12 + half);
}
// The three positions are y coordinates on the grid. The dot is a solid, so it keeps its size at
// each weight while the stem above it gets thicker.
void exclamation(Shape& s, qreal top, qreal bottom, qreal dot) {
    line(s.strokes, 12, top, 12, bottom);
    circle(s.solids, 12, dot, 1.25);
}
void question(Shape& s) {
    QPainterPath& p = s.strokes;
    // The hook runs clockwise from 165 to -50 degrees and ends near (13.9, 11.9). The curve after
    // it continues from that point, so hook and stem form a single stroke; a moveTo between them
    // would break the line.
    arc(p, 12, 9.6, 3.0, 165, -215);
    p.cubicTo(12.9, 11.9, 12, 12.4, 12, 14.0);
    circle(s.solids, 12, 17.0, 1.25);
}
// At scale 1 the body is 10 by 7.5 and sits 1.5 below centre to leave room for the shackle. The
// shackle starts on the body's top edge, rises by 2, turns through a half circle of radius 3 and
// comes down on the other side, reaching 7.25 above cy.
void lockGlyph(Shape& s, qreal cx, qreal cy, qreal scale) {
    const qreal w = 10 * scale, h = 7.5 * scale;
    roundRect(s.strokes, cx - w / 2, cy - h / 2 + 1.5 * scale, w, h, 1.6 * scale);
    const qreal r = 3.0 * scale;
    const qreal base = cy - h / 2 + 1.5 * scale;
    s.strokes.moveTo(cx - r, base);
    s.strokes.lineTo(cx - r, base - 2.0 * scale);
    s.strokes.arcTo(QRectF(cx - r, base - 2.0 * scale - r, 2 * r, 2 * r), 180, -180);
    s.strokes.lineTo(cx + r, base);
}
// A gear of eight teeth round (12, 12), at `scale` of the full symbol's.
void gearGlyph(Shape& s, qreal scale) {
    circle(s.strokes, 12, 12, 6.4 * scale);
    circle(s.strokes, 12, 12, 2.6 * scale);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-1.9 * scale, -10.2 * scale, 3.8 * scale, 4.4 * scale), 0.9 * scale, 0.9 * scale);
        // The tooth is built pointing up around the origin. QTransform applies the last call
        // first, so it is rotated about the origin and then moved to the centre; the other order
        // would throw it off the grid. The angles start at 22.5 and go up in steps of 45, and the
        // tooth's inner end at 5.8 overlaps the rim at 6.4.
        s.solids.addPath(QTransform().translate(12, 12).rotate(i * 45.0 + 22.5).map(tooth));
    }
}
// A closed path, symmetric about x = 12, so it serves both as a stroked outline and as a filled
// container.
QPainterPath shield() {
    QPainterPath p;
    p.moveTo(12, 2.8);
    p.lineTo(19.8, 5.8);
    p.lineTo(19.8, 11.2);
    p.cubicTo(19.8, 16.0, 16.5, 19.4, 12, 21.2);
    p.cubicTo(7.5, 19.4, 4.2, 16.0, 4.2, 11.2);
    p.lineTo(4.2, 5.8);
    p.closeSubpath();
    return p;
}
QPainterPath octagon() {
    QPainterPath p;
    const qreal a = 6.0, b = 18.0, lo = 2.5, hi = 21.5;
    poly(p, {{a, lo}, {b, lo}, {hi, a}, {hi, b}, {b, hi}, {a, hi}, {lo, b}, {lo, a}}, true);
    return p;
}
QPainterPath triangle() {
    QPainterPath p;
    poly(p, {{12, 3.2}, {21.6, 20.2}, {2.4, 20.2}}, true);
    return p;
}
// top, bottom and split are y coordinates. The table's entries place the drive's light about
// midway between split and bottom: for the internal drive, 15.25 between 13 and 17.5.
void driveBody(QPainterPath& p, qreal top, qreal bottom, qreal split) {
    roundRect(p, 3, top, 18, bottom - top, 3);
    line(p, 3, split, 21, split);
}
void clockwiseArrow(QPainterPath& p, qreal cx, qreal cy, qreal r) {
    // From 60 degrees the arc goes 290 clockwise and ends at -230, which is the same as 130. That
    // leaves a gap of 70 degrees at the top. Moving clockwise there means heading for 130 - 90 =
    // 40 degrees, up and to the right, which is where the head points.
    const qreal start = 60, sweep = -290;
    arc(p, cx, cy, r, start, sweep);
    const qreal end = start + sweep;
    head(p, onCircle(cx, cy, r, end), end - 90, 3.6);
}
void shieldWith(Shape& s, bool filled) {
    (filled ? s.container : s.strokes).addPath(shield());
}

using Maker = std::function<void(Shape&)>;

// One symbol: the key callers use, the base name of its icon in a desktop theme, and the function
// that draws it into an empty Shape. Several symbols may share a theme icon, but the key has to be
// unique, since a second entry of the same name would displace the first in find().
struct Entry {
    const char* name;
    const char* freedesktop;
    Maker draw;
};

// Built on the first call and never changed afterwards; find() relies on this, as it keeps
// pointers into the vector. names() lists the symbols in this order.
const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = {
        {"xmark", "window-close", [](Shape& s) { cross(s.strokes, 5.2); }},
        {"ellipsis", "view-more-horizontal",
         [](Shape& s) {
             for (qreal x : {5.0, 12.0, 19.0}) circle(s.solids, x, 12, 1.7);
         }},
        {"checkmark.circle", "emblem-ok",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             check(s.strokes);
         }},
        {"checkmark.circle.fill", "emblem-default",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             check(s.strokes);
         }},
        {"exclamationmark.triangle", "dialog-warning",
         [](Shape& s) {
             s.strokes.addPath(triangle());
             exclamation(s, 9.3, 14.3, 17.1);
         }},
        {"exclamationmark.triangle.fill", "dialog-warning",
         [](Shape& s) {
             s.container.addPath(triangle());
             exclamation(s, 9.3, 14.3, 17.1);
         }},
        {"xmark.octagon.fill", "dialog-error",
         [](Shape& s) {
             s.container.addPath(octagon());
             cross(s.strokes, 3.8);
         }},
        {"exclamationmark.octagon.fill", "dialog-error",
         [](Shape& s) {
             s.container.addPath(octagon());
             exclamation(s, 7.0, 13.2, 16.6);
         }},
        {"questionmark.circle", "dialog-question",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             question(s);
         }},
        {"questionmark.circle.fill", "dialog-question",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             question(s);
         }},
        {"info", "dialog-information",
         [](Shape& s) {
             line(s.strokes, 12, 10, 12, 19);
             line(s.strokes, 10, 10, 12, 10);
             line(s.strokes, 9.5, 19, 14.5, 19);
             circle(s.solids, 12, 5.6, 1.5);
         }},
        {"info.circle", "dialog-information",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             line(s.strokes, 12, 10.8, 12, 16.8);
             circle(s.solids, 12, 7.6, 1.25);
         }},
        {"internaldrive", "drive-harddisk",
         [](Shape& s) {
             driveBody(s.strokes, 6.5, 17.5, 13.0);
             circle(s.solids, 17.4, 15.25, 1.0);
         }},
        {"externaldrive", "drive-removable-media",
         [](Shape& s) {
             driveBody(s.strokes, 4.5, 19.5, 14.5);
             circle(s.solids, 17.2, 17.0, 1.0);
         }},
        {"externaldrive.fill", "drive-removable-media",
         [](Shape& s) {
             roundRect(s.container, 3, 4.5, 18, 15, 3);
             // With a container, strokes and solids are cut out, so the dividing line and the
             // light appear as gaps in the filled drive.
             line(s.strokes, 3, 14.5, 21, 14.5);
             circle(s.solids, 17.2, 17.0, 1.0);
         }},
        {"externaldrive.connected.to.line.below", "drive-removable-media",
         [](Shape& s) {
             driveBody(s.strokes, 2.5, 13.5, 9.8);
             circle(s.solids, 17.2, 11.7, 0.9);
             line(s.strokes, 12, 13.5, 12, 19.5);
             line(s.strokes, 3, 19.5, 21, 19.5);
         }},
        {"externaldrive.badge.xmark", "drive-removable-media",
         [](Shape& s) {
             roundRect(s.secondary, 2, 4, 15.5, 12.5, 2.6);
             // The line stops at 13, just short of the badge, whose circle begins at 17.8 - 4.6 =
             // 13.2.
             line(s.secondary, 2, 12.2, 13, 12.2);
             circle(s.strokes, 17.8, 17.2, 4.6);
             line(s.strokes, 16.0, 15.4, 19.6, 19.0);
             line(s.strokes, 19.6, 15.4, 16.0, 19.0);
         }},
        {"sdcard", "media-flash",
         [](Shape& s) {
             poly(s.strokes, {{9, 3}, {18, 3}, {19, 4}, {19, 20}, {18, 21}, {6, 21}, {5, 20}, {5, 7}}, true);
             for (qreal x : {10.0, 12.5, 15.0}) line(s.strokes, x, 6, x, 9.5);
         }},
        {"mediastick", "drive-removable-media-usb",
         [](Shape& s) {
             roundRect(s.strokes, 7.5, 9.5, 9, 12, 2);
             poly(s.strokes, {{9, 9.5}, {9, 3}, {15, 3}, {15, 9.5}});
             s.solids.addRect(QRectF(10.4, 5, 1.4, 1.6));
             s.solids.addRect(QRectF(12.4, 5, 1.4, 1.6));
         }},
        {"eject", "media-eject",
         [](Shape& s) {
             poly(s.strokes, {{12, 4}, {20, 13}, {4, 13}}, true);
             roundRect(s.strokes, 4, 16.5, 16, 3.2, 1);
         }},
        {"trash", "user-trash",
         [](Shape& s) {
             line(s.strokes, 3.5, 6.5, 20.5, 6.5);
             poly(s.strokes, {{9, 6.5}, {9, 3.8}, {15, 3.8}, {15, 6.5}});
             poly(s.strokes, {{5.8, 6.5}, {7, 20.5}, {17, 20.5}, {18.2, 6.5}});
             line(s.strokes, 10, 10, 10, 17);
             line(s.strokes, 14, 10, 14, 17);
         }},
        {"trash.fill", "user-trash-full",
         [](Shape& s) {
             poly(s.container, {{5.6, 5.8}, {6.9, 21}, {17.1, 21}, {18.4, 5.8}}, true);
             QPainterPath lid;
             poly(lid, {{9, 6}, {9, 3.8}, {15, 3.8}, {15, 6}});
             line(lid, 3.5, 5.8, 20.5, 5.8);
             // The lid is turned into an area here with a fixed width of 1.9, so unlike the two
             // bars below it doesn't grow with the weight. It still belongs to the glyph: where it
             // overlaps the can it is cut out, and beyond the can it is drawn.
             s.solids = QPainterPathStroker(QPen(Qt::black, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin))
                            .createStroke(lid);
             line(s.strokes, 10, 10, 10, 17);
             line(s.strokes, 14, 10, 14, 17);
         }},
        {"folder", "folder",
         [](Shape& s) {
             poly(s.strokes, {{3, 5}, {9.5, 5}, {11.5, 7.2}, {21, 7.2}, {21, 19}, {3, 19}}, true);
             line(s.strokes, 3, 10, 21, 10);
         }},
        {"arrow.clockwise", "view-refresh", [](Shape& s) { clockwiseArrow(s.strokes, 12, 12.5, 7.5); }},
        {"arrow.triangle.2.circlepath.circle.fill", "view-refresh",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             // Two clockwise arcs of 130 degrees, from 160 to 30 and from -20 to -150, leave a gap
             // of 50 after each. The heads sit at the ends and point 90 degrees less than their
             // position: 30 gives -60, and -150 gives -240, which is 120.
             arc(s.strokes, 12, 12, 5, 160, -130);
             head(s.strokes, onCircle(12, 12, 5, 30), -60, 2.8);
             arc(s.strokes, 12, 12, 5, -20, -130);
             head(s.strokes, onCircle(12, 12, 5, -150), 120, 2.8);
         }},
        {"play.circle", "media-playback-start",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             poly(s.solids, {{9.8, 7.6}, {16.6, 12}, {9.8, 16.4}}, true);
         }},
        {"stop.circle", "media-playback-stop",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             roundRect(s.solids, 8.6, 8.6, 6.8, 6.8, 1.2);
         }},
        {"pencil", "document-edit",
         [](Shape& s) {
             poly(s.strokes, {{15.6, 4.4}, {19.6, 8.4}, {8.6, 19.4}, {4, 20}, {4.6, 15.4}}, true);
             line(s.strokes, 13.4, 6.6, 17.4, 10.6);
         }},
        {"doc.text", "text-x-generic",
         [](Shape& s) {
             poly(s.strokes, {{5.5, 3}, {14, 3}, {18.5, 7.5}, {18.5, 21}, {5.5, 21}}, true);
             poly(s.strokes, {{14, 3}, {14, 7.5}, {18.5, 7.5}});
             line(s.strokes, 8.8, 11.5, 15.2, 11.5);
             line(s.strokes, 8.8, 14.5, 15.2, 14.5);
             line(s.strokes, 8.8, 17.5, 12.8, 17.5);
         }},
        {"lock", "changes-prevent", [](Shape& s) { lockGlyph(s, 12, 12.5, 1.3); }},
        {"lock.shield", "security-high",
         [](Shape& s) {
             shieldWith(s, false);
             lockGlyph(s, 12, 12.3, 0.62);
         }},
        {"lock.circle.fill", "changes-prevent",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             lockGlyph(s, 12, 12.3, 0.8);
         }},
        {"checkmark.shield", "security-high",
         [](Shape& s) {
             shieldWith(s, false);
             check(s.strokes, 0.8);
         }},
        {"magnifyingglass.circle", "edit-find",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             circle(s.strokes, 11.0, 11.0, 3.6);
             line(s.strokes, 13.6, 13.6, 16.6, 16.6);
         }},
        {"square.and.arrow.down.on.square", "document-save",
         [](Shape& s) {
             poly(s.secondary, {{8.5, 8}, {8.5, 5}, {20.5, 5}, {20.5, 16}, {17.5, 16}});
             roundRect(s.strokes, 3.5, 9.5, 12, 11.5, 2);
             line(s.strokes, 9.5, 2.5, 9.5, 15);
             head(s.strokes, QPointF(9.5, 15), -90, 3.6);
         }},
        {"speedometer", "utilities-system-monitor",
         [](Shape& s) {
             // The dial runs clockwise from 210 to -30 degrees and stays open over the lower 120.
             // The tick marks go to the secondary layer, so hierarchical rendering dims them
             // behind the needle.
             arc(s.strokes, 12, 13.5, 9, 210, -240);
             line(s.strokes, 12, 13.5, 16.2, 8.6);
             circle(s.solids, 12, 13.5, 1.8);
             for (qreal d : {180.0, 135.0, 90.0, 45.0, 0.0}) {
                 const QPointF a = onCircle(12, 13.5, 6.6, d), b = onCircle(12, 13.5, 5.6, d);
                 line(s.secondary, a.x(), a.y(), b.x(), b.y());
             }
         }},
        {"clock", "appointment-soon",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             poly(s.strokes, {{12, 6.5}, {12, 12}, {15.8, 14.2}});
         }},
        {"clock.arrow.circlepath", "document-open-recent",
         [](Shape& s) {
             arc(s.strokes, 12.5, 12, 8.5, 200, -320);
             // The head is at the start of the arc, not its end, and points to 200 + 90 = 290, or
             // -70 degrees: counter-clockwise, as if the clock were turned back.
             head(s.strokes, onCircle(12.5, 12, 8.5, 200), -70, 3.4);
             poly(s.strokes, {{12.5, 7.5}, {12.5, 12}, {15.5, 14}});
         }},
        {"hourglass", "appointment-soon",
         [](Shape& s) {
             line(s.strokes, 5.5, 3, 18.5, 3);
             line(s.strokes, 5.5, 21, 18.5, 21);
             QPainterPath& p = s.strokes;
             p.moveTo(7, 3);
             p.cubicTo(7, 8, 11, 9.5, 11, 12);
             p.cubicTo(11, 14.5, 7, 16, 7, 21);
             p.moveTo(17, 3);
             p.cubicTo(17, 8, 13, 9.5, 13, 12);
             p.cubicTo(13, 14.5, 17, 16, 17, 21);
         }},
        {"moon.zzz", "weather-clear-night",
         [](Shape& s) {
             QPainterPath full, bite;
             circle(full, 10, 13.5, 7.5);
             circle(bite, 14.2, 10.5, 6.2);
             // Subtracting the second disc leaves a closed crescent, whose contour is then
             // stroked. Adding both circles as they are would show two crossing rings.
             s.strokes.addPath(full.subtracted(bite));
             poly(s.secondary, {{14.5, 3}, {18, 3}, {14.5, 6.5}, {18, 6.5}});
             poly(s.secondary, {{19.2, 8.2}, {21.6, 8.2}, {19.2, 10.6}, {21.6, 10.6}});
         }},
        {"waveform.path.ecg", "utilities-system-monitor",
         [](Shape& s) {
             poly(s.strokes, {{2.5, 12}, {7, 12}, {9, 6.5}, {12, 18.5}, {14.6, 8.5}, {16.3, 12}, {21.5, 12}});
         }},
        {"square.stack.3d.up", "drive-multidisk",
         [](Shape& s) {
             poly(s.strokes, {{12, 3}, {21, 7.8}, {12, 12.6}, {3, 7.8}}, true);
             // The two lower layers are drawn by their front edges alone, as the layer above would
             // hide the rest.
             poly(s.strokes, {{3, 12}, {12, 16.8}, {21, 12}});
             poly(s.strokes, {{3, 16.2}, {12, 21}, {21, 16.2}});
         }},
        {"square.stack.3d.up.fill", "drive-multidisk",
         [](Shape& s) {
             poly(s.container, {{12, 2.5}, {21.5, 7.8}, {12, 13.1}, {2.5, 7.8}}, true);
             poly(s.strokes, {{3, 12}, {12, 16.8}, {21, 12}});
             poly(s.strokes, {{3, 16.2}, {12, 21}, {21, 16.2}});
         }},
        {"chart.xyaxis.line", "utilities-system-monitor",
         [](Shape& s) {
             poly(s.secondary, {{3.5, 3}, {3.5, 20.5}, {21, 20.5}});
             poly(s.strokes, {{6.5, 16}, {10.5, 10.5}, {14, 13}, {19.5, 5.5}});
         }},
        {"checklist", "view-list",
         [](Shape& s) {
             for (qreal y : {6.0, 12.0, 18.0}) {
                 poly(s.strokes, {{2.8, y}, {4.4, y + 1.6}, {7.4, y - 1.8}});
                 line(s.strokes, 10.5, y, 21, y);
             }
         }},
        {"tablecells", "x-office-spreadsheet",
         [](Shape& s) {
             roundRect(s.strokes, 3, 4, 18, 16, 2.5);
             line(s.strokes, 9, 4, 9, 20);
             line(s.strokes, 15, 4, 15, 20);
             line(s.strokes, 3, 9.5, 21, 9.5);
             line(s.strokes, 3, 14.8, 21, 14.8);
         }},
        {"gearshape", "preferences-system", [](Shape& s) { gearGlyph(s, 1); }},
        {"gearshape.circle.fill", "preferences-system",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             gearGlyph(s, 0.6);  // cut out of the disc
         }},
        {"bell", "preferences-system-notifications",
         [](Shape& s) {
             QPainterPath& p = s.strokes;
             p.moveTo(4.5, 17);
             p.lineTo(19.5, 17);
             p.moveTo(6.5, 17);
             p.lineTo(6.5, 11);
             p.cubicTo(6.5, 7.4, 8.9, 5, 12, 5);
             p.cubicTo(15.1, 5, 17.5, 7.4, 17.5, 11);
             p.lineTo(17.5, 17);
             line(p, 12, 3, 12, 5);
             // Starting at 180 with a positive sweep, the arc passes through the bottom, so the
             // clapper is the lower half of the circle.
             arc(p, 12, 19, 2.2, 180, 180);
         }},
        {"slider.horizontal.3", "preferences-other",
         [](Shape& s) {
             const std::pair<qreal, qreal> rows[] = {{6, 8}, {12, 15.5}, {18, 10}};
             for (auto [y, knob] : rows) {
                 line(s.strokes, 3, y, 21, y);
                 circle(s.solids, knob, y, 2.4);
             }
         }},
        {"keyboard", "input-keyboard",
         [](Shape& s) {
             roundRect(s.strokes, 2.5, 6, 19, 12, 2.2);
             // Two rows of five keys, at x = 6, 9, 12, 15 and 18; the loop's bound lies just above
             // the last one. The longer stroke beneath them is the space bar.
             for (qreal y : {9.2, 12.0})
                 for (qreal x = 6.0; x <= 18.1; x += 3.0) circle(s.solids, x, y, 0.9);
             line(s.strokes, 8, 15, 16, 15);
         }},
        {"arrow.down.circle", "software-update-available",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             line(s.strokes, 12, 6.8, 12, 16.8);
             head(s.strokes, QPointF(12, 16.8), -90, 4.2);
         }},
        {"chevron.right", "go-next", [](Shape& s) { poly(s.strokes, {{9, 5}, {16, 12}, {9, 19}}); }},
        {"plusminus.circle", "accessories-calculator",
         [](Shape& s) {
             circle(s.strokes, 12, 12, 9.5);
             line(s.strokes, 12, 6.8, 12, 12.8);
             line(s.strokes, 9, 9.8, 15, 9.8);
             line(s.strokes, 9, 15.8, 15, 15.8);
         }},
        {"eye.circle.fill", "view-reveal",
         [](Shape& s) {
             circle(s.container, 12, 12, 10);
             QPainterPath& p = s.strokes;
             p.moveTo(5.8, 12);
             p.cubicTo(9, 7.4, 15, 7.4, 18.2, 12);
             p.cubicTo(15, 16.6, 9, 16.6, 5.8, 12);
             circle(s.solids, 12, 12, 2.2);
         }},
    };
    return entries;
}

// The index is built once, on first use, and points into table(). An unknown name gives null,
// which each caller has to handle.
const Entry* find(const QString& name) {
    static const QHash<QString, const Entry*> index = [] {
        QHash<QString, const Entry*> h;
        for (const Entry& e : table()) h.insert(QString::fromLatin1(e.name), &e);
        return h;
    }();
    return index.value(name, nullptr);
}

// Widths are in units of the 24-point grid and shrink or grow with the symbol: 1.7 becomes 0.85 in
// a box of side 12.
qreal lineWidth(Weight weight) {
    switch (weight) {
        case Weight::regular: return 1.7;
        case Weight::medium: return 1.9;
        case Weight::semibold: return 2.1;
        case Weight::bold: return 2.4;
    }
    return 1.7;
}

// Turns lines into an area that can be filled, so that it can be joined with solids and subtracted
// from a container. The winding rule keeps crossing strokes filled; with Qt's default odd-even
// rule their overlap could turn into a hole.
QPainterPath outline(const QPainterPath& strokes, qreal width) {
    if (strokes.isEmpty()) return {};
    QPainterPathStroker stroker(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath out = stroker.createStroke(strokes);
    out.setFillRule(Qt::WindingFill);
    return out;
}

// The filled areas of a symbol at one weight: the main layer and the secondary layer.
struct Areas {
    QPainterPath primary;
    QPainterPath secondary;
};

// Draws the symbol once per weight and keeps the areas, because the path operations are costly and
// a symbol is painted again and again. Colour and size are left out of the key, as paint() applies
// them later. The cache has no lock, so calls have to stay on one thread.
Areas areas(const Entry& entry, Weight weight) {
    static QHash<QString, Areas> cache;
    const QString key = QString::fromLatin1(entry.name) + u'/' + QString::number(int(weight));
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    Shape shape;
    entry.draw(shape);
    const qreal w = lineWidth(weight);
    QPainterPath glyph = outline(shape.strokes, w);
    glyph.addPath(shape.solids);
    // Has to be set here as well: a symbol without strokes, such as the ellipsis, starts from an
    // empty default path that lacks the winding rule.
    glyph.setFillRule(Qt::WindingFill);
    Areas a;
    if (!shape.container.isEmpty()) {
        // A symbol without a container skips this branch and is simply the sum of its strokes and
        // solids.
        QPainterPath container = shape.container;
        container.setFillRule(Qt::WindingFill);
        // Round the container's corners a little, as the stroked outlines are.
        container = container.united(outline(shape.container, w * 0.6));
        // The glyph is cut out where it lies on the container and drawn where it reaches past it.
        const QPainterPath cut = glyph.simplified();
        // In the filled octagon the cross lies wholly inside and becomes a hole. In the filled
        // stack the lower edges lie outside the top layer, so the second half of the expression
        // draws them; plain subtraction would lose them.
        a.primary = container.subtracted(cut).united(cut.subtracted(container));
    } else {
        a.primary = glyph;
    }
    a.secondary = outline(shape.secondary, w);
    cache.insert(key, a);
    return a;
}

// Gives nothing if theme icons are off, the name is unknown or the theme has no symbolic variant,
// and paint() then draws the shape itself. Only symbolic icons are accepted: "trash" asks for
// "user-trash-symbolic", never for the full-colour "user-trash", because paint() reduces the icon
// to one colour.
std::optional<QIcon> themeIcon(const QString& name) {
    if (!themeIconsEnabled()) return std::nullopt;
    const QString freedesktop = freedesktopName(name);
    if (freedesktop.isEmpty()) return std::nullopt;
    const QString symbolic = freedesktop + QStringLiteral("-symbolic");
    if (!QIcon::hasThemeIcon(symbolic)) return std::nullopt;
    return QIcon::fromTheme(symbolic);
}

}  // namespace

bool known(const QString& name) { return find(name) != nullptr; }

// An unknown name gives an empty string, which themeIcon() takes as having no theme icon.
QString freedesktopName(const QString& name) {
    const Entry* e = find(name);
    return e ? QString::fromLatin1(e->freedesktop) : QString();
}

QStringList names() {
    QStringList out;
    for (const Entry& e : table()) out << QString::fromLatin1(e.name);
    return out;
}

// The box is a quarter larger than the point size: 28 points give a side of 35, and 13 give 16.25.
// The result may be fractional, so callers who need whole points round it.
qreal boxSide(qreal pointSize) { return pointSize * 1.25; }

// On the offscreen platform the built-in shapes are used, so the picture there doesn't depend on
// which icon theme is installed.
bool themeIconsEnabled() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

// Tries the desktop theme's icon first, then the built-in shape, and last a placeholder for an
// unknown name. Weight and rendering affect only the built-in shape; a theme icon is used with the
// strokes it has.
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, Weight weight,
           Rendering rendering) {
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0) return;
    // The largest square that fits, centred. In a box of 32 by 35 the side is 32, with 1.5 left
    // free above and below.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);

    if (auto icon = themeIcon(name)) {
        const qreal dpr = pixelRatio(painter);
        QPixmap pm = icon->pixmap(QSize(qCeil(side), qCeil(side)), dpr);
        // A theme may offer an icon and still yield no pixmap; then the built-in shape is drawn
        // after all.
        if (!pm.isNull()) {
            QPainter tint(&pm);
            // SourceIn keeps the fill only as far as the pixmap is opaque, so the icon's own
            // colours are dropped and its alpha becomes the shape of the given colour.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), color);
            // Painting on the pixmap has to be finished before it is drawn elsewhere.
            tint.end();
            painter.drawPixmap(square, pm, QRectF(pm.rect()));
            return;
        }
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(square.topLeft());
    // From here on, coordinates are grid units, with (0, 0) at the square's corner and 24 at the
    // far side.
    painter.scale(side / 24.0, side / 24.0);
    const Entry* entry = find(name);
    if (!entry) {
        // An unknown name shows up as an outlined rounded square instead of an empty space. This
        // branch leaves early, so it needs its own restore() to match the save().
        painter.setPen(QPen(color, 1.7));
        painter.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        painter.restore();
        return;
    }
    const Areas a = areas(*entry, weight);
    fillPath(painter, a.primary, color);
    if (!a.secondary.isEmpty()) {
        QColor second = color;
        // Halves the alpha the colour already has, so a colour at 0.8 gives a secondary layer at
        // 0.4. In other renderings both layers look alike.
        if (rendering == Rendering::hierarchical) second.setAlphaF(color.alphaF() * 0.5f);
        fillPath(painter, a.secondary, second);
    }
    painter.restore();
}

// Rounds to the nearest whole point: size 13 gives 16.25 and so 16.
int iconSide(qreal pointSize) { return qRound(boxSide(pointSize)); }

// Renders the symbol for screens at scale 1 and 2 into one QIcon, from which Qt picks the fitting
// pixmap. The colour is fixed here, so a change of theme colours needs a new icon.
QIcon icon(const QString& name, const QColor& color, qreal pointSize) {
    QIcon out;
    // Whole points, so the icon is never scaled on its way to the screen.
    const int side = iconSide(pointSize);
    for (qreal dpr : {1.0, 2.0}) {
        QPixmap pm(qRound(side * dpr), qRound(side * dpr));
        // Set before painting, so the painter works in points at both scales: for a side of 16 the
        // pixmaps have 16 and 32 pixels, but the box passed to paint() is the same.
        pm.setDevicePixelRatio(dpr);
        // A new pixmap's contents are undefined, so it is cleared before the symbol is painted on
        // it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(p, name, QRectF(0, 0, side, side), color);
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace halvora::Symbols
