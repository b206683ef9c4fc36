// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/DesignSystem.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QtMath>
#include <QPaintEngine>
#include <cmath>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace halvora {

namespace {

constexpr const char* kControlSize = "halvoraControlSize";
constexpr const char* kDomainTint = "halvoraDomainTint";
constexpr const char* kDomainFill = "halvoraDomainFill";

QColor greyLevel(qreal level, qreal alpha) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

// The value of an environment-like property set on the widget or its nearest ancestor.
QVariant inherited(const QWidget* widget, const char* name) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(name);
        if (v.isValid()) return v;
    }
    return {};
}

void setInherited(QWidget* container, const char* name, const QVariant& value) {
    container->setProperty(name, value);
    container->update();
}

}  // namespace

Appearance appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget* widget) {
    return appearanceOf(widget ? widget->palette() : QApplication::palette());
}

DynamicColor DynamicColor::withOpacity(qreal opacity) const {
    QColor l = light_;
    QColor d = dark_;
    l.setAlphaF(float(l.alphaF() * opacity));
    d.setAlphaF(float(d.alphaF() * opacity));
    return {l, d};
}

namespace Theme {

DynamicColor dynamic(const QColor& light, const QColor& dark) { return {light, dark}; }

int controlHeight(ControlSize size) {
    switch (size) {
        case ControlSize::mini: return 16;
        case ControlSize::small: return 20;
        case ControlSize::regular: return 24;
        case ControlSize::large: return 28;
        case ControlSize::extraLarge: return 36;
    }
    return 24;
}

void setControlSize(QWidget* container, ControlSize size) {
    container->setProperty(kControlSize, static_cast<int>(size));
    for (QAbstractButton* b : container->findChildren<QAbstractButton*>()) b->updateGeometry();
}

ControlSize controlSize(const QWidget* widget) {
    const QVariant v = inherited(widget, kControlSize);
    return v.isValid() ? static_cast<ControlSize>(v.toInt()) : ControlSize::regular;
}

const DynamicColor& raised() {
    static const DynamicColor c = dynamic(greyLevel(1.0, 1.0), greyLevel(1.0, 0.06));
    return c;
}
const DynamicColor& hairline() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.11), greyLevel(1.0, 0.11));
    return c;
}
const DynamicColor& sheetBackground() {
    static const DynamicColor c = dynamic(greyLevel(0.955, 1.0), greyLevel(0.145, 1.0));
    return c;
}
const DynamicColor& chipFill() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.07), greyLevel(1.0, 0.08));
    return c;
}
const DynamicColor& chipHover() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.09), greyLevel(1.0, 0.13));
    return c;
}
const DynamicColor& inset() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.035), greyLevel(1.0, 0.045));
    return c;
}

const DynamicColor& controlFill() {
    static const DynamicColor c = dynamic(QColor(255, 255, 255), greyLevel(1.0, 0.08));
    return c;
}
const DynamicColor& controlEdge() {
    static const DynamicColor c = dynamic(QColor(118, 118, 122), QColor(142, 142, 147));
    return c;
}

const DynamicColor& label() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.85), greyLevel(1.0, 0.85));
    return c;
}
const DynamicColor& secondaryLabel() {
    // Dark enough to read at 4.5 : 1 on the window, cards, sheets, wells and table rows.
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.6), greyLevel(1.0, 0.6));
    return c;
}
const DynamicColor& tertiaryLabel() {
    static const DynamicColor c = dynamic(greyLevel(0.0, 0.26), greyLevel(1.0, 0.25));
    return c;
}
const DynamicColor& sheetVeil() {
    // Black at 12 % over a light window; a dark one needs more to look dimmed.
    static const DynamicColor c = dynamic(QColor::fromRgbF(0, 0, 0, 0.12f), QColor::fromRgbF(0, 0, 0, 0.3f));
    return c;
}
const DynamicColor& material() {
    static const DynamicColor c = dynamic(QColor(250, 250, 250, 238), QColor(46, 46, 48, 238));
    return c;
}
const DynamicColor& orange() {
    static const DynamicColor c = dynamic(QColor(255, 149, 0), QColor(255, 159, 10));
    return c;
}
const DynamicColor& red() {
    static const DynamicColor c = dynamic(QColor(255, 59, 48), QColor(255, 69, 58));
    return c;
}
const DynamicColor& warningText() {
    static const DynamicColor c = dynamic(QColor(178, 70, 0), QColor(255, 159, 10));
    return c;
}
const DynamicColor& errorText() {
    static const DynamicColor c = dynamic(QColor(200, 30, 30), QColor(255, 120, 110));
    return c;
}
const DynamicColor& green() {
    static const DynamicColor c = dynamic(QColor(40, 205, 65), QColor(50, 215, 75));
    return c;
}
const DynamicColor& teal() {
    static const DynamicColor c = dynamic(QColor(89, 173, 196), QColor(106, 196, 220));
    return c;
}
const DynamicColor& grey() {
    static const DynamicColor c = dynamic(QColor(142, 142, 147), QColor(152, 152, 157));
    return c;
}

QColor actionColor() { return QColor(47, 91, 133); }

QColor accent(const QWidget* widget) {
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Active, QPalette::Highlight);
}

namespace {
std::atomic<bool> contrast{false};
}

bool increasedContrast() { return contrast.load(); }
void setIncreasedContrast(bool on) { contrast.store(on); }

QPalette palette(Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? QColor(36, 36, 38) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(235, 235, 235) : QColor(28, 28, 30);
    const QColor base = dark ? QColor(30, 30, 32) : QColor(255, 255, 255);
    const QColor button = dark ? QColor(62, 62, 66) : QColor(250, 250, 250);
    const QColor highlight = dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    const QColor disabledText = dark ? QColor(120, 120, 124) : QColor(160, 160, 164);

    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(40, 40, 43) : QColor(244, 244, 246));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::ToolTipBase, dark ? QColor(58, 58, 62) : QColor(255, 255, 240));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(140, 140, 145) : QColor(130, 130, 135));
    p.setColor(QPalette::Light, dark ? QColor(80, 80, 84) : Qt::white);
    p.setColor(QPalette::Midlight, dark ? QColor(60, 60, 64) : QColor(228, 228, 228));
    p.setColor(QPalette::Mid, dark ? QColor(48, 48, 52) : QColor(200, 200, 200));
    p.setColor(QPalette::Dark, dark ? QColor(20, 20, 22) : QColor(160, 160, 160));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight) {
    struct Spec {
        int pixels;
        QFont::Weight weight;
    };
    auto spec = [&]() -> Spec {
        switch (style) {
            case TextStyle::title: return {22, QFont::Normal};
            case TextStyle::title2: return {17, QFont::Normal};
            case TextStyle::title3: return {15, QFont::Normal};
            case TextStyle::headline: return {13, QFont::DemiBold};
            case TextStyle::body: return {13, QFont::Normal};
            case TextStyle::callout: return {12, QFont::Normal};
            case TextStyle::caption: return {10, QFont::Normal};
        }
        return {13, QFont::Normal};
    }();
    QFont f = QApplication::font();
    f.setPixelSize(spec.pixels);
    f.setWeight(weight.value_or(spec.weight));
    return f;
}

}  // namespace Theme

namespace Domain {
DynamicColor tint() { return Theme::dynamic(QColor(78, 123, 166), QColor(110, 156, 201)); }
DynamicColor tintText() { return Theme::dynamic(QColor(66, 108, 150), QColor(122, 166, 210)); }
}  // namespace Domain

void setDomainTint(QWidget* container, std::optional<DynamicColor> tint) {
    setInherited(container, kDomainTint, tint ? QVariant::fromValue(*tint) : QVariant());
}

QColor domainTint(const QWidget* widget) {
    const QVariant v = inherited(widget, kDomainTint);
    return v.isValid() ? v.value<DynamicColor>().resolve(widget) : Theme::accent(widget);
}

void setDomainFill(QWidget* container, std::optional<DynamicColor> fill) {
    setInherited(container, kDomainFill, fill ? QVariant::fromValue(*fill) : QVariant());
}

QColor domainFill(const QWidget* widget) {
    const QVariant v = inherited(widget, kDomainFill);
    return v.isValid() ? v.value<DynamicColor>().resolve(widget) : Theme::accent(widget);
}

namespace {

// The eased corner starts 1.528 radii from the corner and bends through control points close to
// it, so its curvature grows from almost nothing at the edges.
constexpr qreal kReach = 1.528;
constexpr qreal kPull = 0.173;

qreal heldRadius(const QRectF& rect, qreal radius) {
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    return std::clamp(radius, 0.0, std::max(half, 0.0));
}

// The part of an eased rounded shape inside the a × a square at its top-left corner, for a shape
// whose corner sits at `inset` from the square's corner with the given radius: from the square's
// far top point along the edge, round the corner, down to the square's far left point.
void addCornerPatch(QPainterPath& path, qreal a, qreal inset, qreal radius) {
    const qreal reach = kReach * radius, pull = kPull * reach;
    path.moveTo(a, a);
    path.lineTo(a, inset);
    if (radius > 0) {
        path.lineTo(inset + reach, inset);
        path.cubicTo(inset + pull, inset, inset, inset + pull, inset, inset + reach);
    } else {
        path.lineTo(inset, inset);
    }
    path.lineTo(inset, a);
    path.closeSubpath();
}

// Where the eased corners of `rect` fit in whole points: the side of the corner squares that
// hold the curves, or 0 when they do not fit (the shape is then drawn as one path).
qreal cornerSquare(const QRectF& rect, qreal radius) {
    const qreal r = heldRadius(rect, radius);
    if (r <= 0) return 0;
    const qreal a = std::ceil(kReach * r);
    return 2 * a <= std::min(rect.width(), rect.height()) ? a : 0;
}

// Fills a corner shape drawn for the top-left corner into each of the rectangle's four corners.
void fillCorners(QPainter& p, const QRectF& rect, const QPainterPath& corner, const QBrush& brush) {
    const QTransform at[] = {QTransform(1, 0, 0, 1, rect.left(), rect.top()),
                             QTransform(-1, 0, 0, 1, rect.right(), rect.top()),
                             QTransform(1, 0, 0, -1, rect.left(), rect.bottom()),
                             QTransform(-1, 0, 0, -1, rect.right(), rect.bottom())};
    for (const QTransform& t : at) fillPath(p, t.map(corner), brush);
}

}  // namespace

namespace {

bool translucentSolid(const QBrush& brush) { return brush.style() == Qt::SolidPattern && brush.color().alpha() < 255; }

// The device pixels a scratch image may cover: those the painter can still paint (its clip and the
// region being repainted), in the scratch images' pixels (the world transform left out). A repaint
// of a few points of a long card then costs those points, not the card; none known, no limit.
std::optional<QRect> paintablePixels(const QPainter& painter, qreal dpr) {
    std::optional<QRectF> area;
    const auto keep = [&](const QRectF& part) { area = area ? area->intersected(part) : part; };
    const QTransform world = painter.worldTransform();
    if (const QPaintEngine* engine = painter.paintEngine(); engine && !engine->systemClip().isEmpty()) {
        // The region being repainted is in the device's own pixels.
        bool invertible = false;
        const QTransform toScratch = (world.inverted(&invertible) * painter.deviceTransform()).inverted();
        if (invertible) {
            const QRectF onDevice = toScratch.mapRect(QRectF(engine->systemClip().boundingRect()));
            keep(QRectF(onDevice.topLeft() * dpr, onDevice.size() * dpr));
        }
    }
    if (painter.hasClipping()) {
        const QRectF clip = world.mapRect(painter.clipBoundingRect());
        keep(QRectF(clip.topLeft() * dpr, clip.size() * dpr));
    }
    if (!area) return std::nullopt;
    return area->toAlignedRect();
}

// Lays a scratch image whose pixels start at `pixels` (device pixels) onto the painter, at the
// opacity `opacity`.
void layOn(QPainter& painter, const QImage& scratch, QPoint pixels, qreal opacity) {
    painter.save();
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(QPointF(pixels) / scratch.devicePixelRatio(), scratch);
    painter.restore();
}

}  // namespace

qreal pixelRatio(const QPainter& painter) {
    if (const QPaintEngine* engine = painter.paintEngine(); engine && engine->paintDevice())
        return engine->paintDevice()->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

void fillRect(QPainter& painter, const QRectF& rect, const QBrush& brush) {
    const QTransform world = painter.worldTransform();
    const qreal dpr = pixelRatio(painter);
    if (!translucentSolid(brush) || dpr == 1.0 || world.type() > QTransform::TxTranslate) {
        painter.fillRect(rect, brush);
        return;
    }
    const QRectF device(world.map(rect.topLeft()) * dpr, rect.size() * dpr);
    const QRect pixels = device.toRect();
    if (QRectF(pixels) != device) {  // off the pixel grid: as a shape, with soft edges
        QPainterPath shape;
        shape.addRect(rect);
        fillPath(painter, shape, brush);
        return;
    }
    const QRect visible = pixels.intersected(paintablePixels(painter, dpr).value_or(pixels));
    if (visible.isEmpty()) return;
    QImage scratch(visible.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(dpr);
    scratch.fill(brush.color());
    layOn(painter, scratch, visible.topLeft(), 1.0);
}

void fillPath(QPainter& painter, const QPainterPath& path, const QBrush& brush) {
    const bool translucent = translucentSolid(brush);
    const QTransform world = painter.worldTransform();
    const qreal dpr = pixelRatio(painter);
    if (!translucent || path.isEmpty() || world.type() > QTransform::TxScale) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, brush);
        painter.restore();
        return;
    }
    // Qt's raster engine is slow to cover shapes with translucent colours at a device-pixel ratio
    // above 1, and quick with opaque ones: the shape is drawn opaque into a scratch image and
    // laid on at the colour's opacity.
    const QRectF box = world.map(path).boundingRect();
    const QRect whole = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect().adjusted(-1, -1, 1, 1);
    const QRect pixels = whole.intersected(paintablePixels(painter, dpr).value_or(whole));
    if (pixels.isEmpty()) return;
    QImage scratch(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(dpr);
    scratch.fill(Qt::transparent);
    {
        QPainter s(&scratch);
        s.setRenderHint(QPainter::Antialiasing);
        s.setTransform(world * QTransform::fromTranslate(-pixels.x() / dpr, -pixels.y() / dpr));
        QColor opaque = brush.color();
        opaque.setAlpha(255);
        s.fillPath(path, opaque);
    }
    layOn(painter, scratch, pixels.topLeft(), brush.color().alphaF());
}

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = heldRadius(rect, radius);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const qreal a = kReach * r;
    if (a > std::min(rect.width(), rect.height()) / 2) {
        path.addRoundedRect(rect, r, r);
        return path;
    }
    const qreal k = kPull * a;
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + a, t);
    path.lineTo(rt - a, t);
    path.cubicTo(rt - k, t, rt, t + k, rt, t + a);
    path.lineTo(rt, b - a);
    path.cubicTo(rt, b - k, rt - k, b, rt - a, b);
    path.lineTo(l + a, b);
    path.cubicTo(l + k, b, l, b - k, l, b - a);
    path.lineTo(l, t + a);
    path.cubicTo(l, t + k, l + k, t, l + a, t);
    path.closeSubpath();
    return path;
}

// Translucent antialiased fills cost Qt's rasteriser their whole bounding box, so large shapes
// are filled as plain rectangles with only the four corners drawn as curves.
namespace {

// Whether a rounded shape drawn in pieces (bands and corner patches) meets itself on whole device
// pixels: its edges and the corners' reach all fall on the pixel grid. Off the grid (a scale of
// 125 % or 150 %, a card at an odd point), two soft piece edges laid side by side leave a seam, so
// the shape is drawn as one path instead.
bool piecesOnPixelGrid(const QPainter& painter, const QRectF& rect, qreal a) {
    // Where the device's pixels lie: a widget's painter also carries the widget's offset in its
    // window (a button at an odd point of a window at 150 % sits half a pixel off the grid).
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale) return false;
    const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
    const QPointF from = device.map(rect.topLeft()), to = device.map(rect.bottomRight());
    for (const qreal v : {from.x(), from.y(), to.x(), to.y()})
        if (!whole(v)) return false;
    return whole(a * device.m11()) && whole(a * device.m22());
}

}  // namespace

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& brush) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    qreal a = cornerSquare(rect, radius);
    if (!piecesOnPixelGrid(painter, rect, a)) a = 0;
    if (a <= 0) {
        fillPath(painter, continuousRoundedRect(rect, radius), brush);
    } else {
        const qreal l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
        fillRect(painter, QRectF(l, t + a, w, h - 2 * a), brush);
        fillRect(painter, QRectF(l + a, t, w - 2 * a, a), brush);
        fillRect(painter, QRectF(l + a, rect.bottom() - a, w - 2 * a, a), brush);
        QPainterPath corner;
        addCornerPatch(corner, a, 0, heldRadius(rect, radius));
        fillCorners(painter, rect, corner, brush);
    }
    painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
    // The band between the shape and the shape inset by the width: the same line as a stroke of
    // the path inset by half the width.
    if (width <= 0 || rect.width() < 2 * width || rect.height() < 2 * width) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal r = heldRadius(rect, radius);
    qreal a = cornerSquare(rect, radius);
    if (!piecesOnPixelGrid(painter, rect, a)) a = 0;
    if (a <= 0) {
        QPainterPath ring = continuousRoundedRect(rect, r);
        ring.addPath(continuousRoundedRect(rect.adjusted(width, width, -width, -width), std::max(r - width, 0.0)));
        ring.setFillRule(Qt::OddEvenFill);
        fillPath(painter, ring, color);
    } else {
        const qreal l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
        fillRect(painter, QRectF(l + a, t, w - 2 * a, width), color);
        fillRect(painter, QRectF(l + a, rect.bottom() - width, w - 2 * a, width), color);
        fillRect(painter, QRectF(l, t + a, width, h - 2 * a), color);
        fillRect(painter, QRectF(rect.right() - width, t + a, width, h - 2 * a), color);
        QPainterPath corner;
        addCornerPatch(corner, a, 0, r);
        addCornerPatch(corner, a, width, std::max(r - width, 0.0));
        corner.setFillRule(Qt::OddEvenFill);
        fillCorners(painter, rect, corner, color);
    }
    painter.restore();
}

void paintRaisedSurface(QPainter& painter, const QRectF& rect, qreal radius, Appearance appearance) {
    fillRounded(painter, rect, radius, Theme::raised().resolve(appearance));
    strokeInside(painter, rect, radius, Theme::hairline().resolve(appearance));
}

namespace {

// Three passes of a box blur over an 8-bit alpha plane (close to a Gaussian).
void blurAlpha(std::vector<int>& alpha, int w, int h, int radius) {
    std::vector<int> tmp(alpha.size());
    auto pass = [&](std::vector<int>& from, std::vector<int>& to, bool across) {
        const int lines = across ? h : w, length = across ? w : h;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> int& { return across ? from[std::size_t(l * w + i)] : from[std::size_t(i * w + l)]; };
            auto out = [&](int i) -> int& { return across ? to[std::size_t(l * w + i)] : to[std::size_t(i * w + l)]; };
            int sum = 0;
            const int span = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? at(i) : 0;
            for (int i = 0; i < length; ++i) {
                out(i) = sum / span;
                const int add = i + radius + 1, drop = i - radius;
                if (add < length) sum += at(add);
                if (drop >= 0) sum -= at(drop);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(alpha, tmp, true);
        pass(tmp, alpha, false);
    }
}

QImage blurredShape(QSizeF size, qreal radius, const QColor& color, qreal blur, qreal dpr) {
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(blur)
                            .arg(dpr)
                            .arg(color.rgba(), 0, 16);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    const qreal pad = blur * 1.5;
    const int w = qCeil((size.width() + 2 * pad) * dpr), h = qCeil((size.height() + 2 * pad) * dpr);
    QImage shape(w, h, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(continuousRoundedRect(QRectF(QPointF(pad, pad), size), radius));
    }
    std::vector<int> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* line = shape.constScanLine(y);
        for (int x = 0; x < w; ++x) alpha[std::size_t(y * w + x)] = line[x];
    }
    blurAlpha(alpha, w, h, std::max(1, qRound(blur * dpr / 2)));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alpha[std::size_t(y * w + x)] * color.alpha() / 255;
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    out.setDevicePixelRatio(dpr);
    if (cache.size() > 64) cache.clear();
    cache.insert(key, out);
    return out;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal blur, QPointF offset) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    const qreal dpr = pixelRatio(painter);
    const QImage image = blurredShape(rect.size(), radius, color, std::max(blur, 0.5), dpr);
    const qreal pad = std::max(blur, 0.5) * 1.5;
    painter.drawImage(rect.topLeft() + offset - QPointF(pad, pad), image);
}

namespace {

// The border layer of a raised surface: over the content, never in the way of the mouse.
class SurfaceBorder : public QWidget {
public:
    SurfaceBorder(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        strokeInside(p, QRectF(rect()), radius_, Theme::hairline().resolve(this));
    }

private:
    qreal radius_;
};

}  // namespace

RaisedSurface::RaisedSurface(QWidget* content, qreal radius, QWidget* parent)
    : QWidget(parent), radius_(radius) {
    border_ = new SurfaceBorder(radius, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    border_->raise();
}

void RaisedSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRounded(p, QRectF(rect()), radius_, Theme::raised().resolve(this));
}

bool RaisedSurface::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
            if (border_) border_->setGeometry(rect());
            break;
        case QEvent::ChildAdded:
            if (border_ && static_cast<QChildEvent*>(event)->child() != border_) border_->raise();
            break;
        default: break;
    }
    return QWidget::event(event);
}

}  // namespace halvora

#include "Views/moc_DesignSystem.cpp"
