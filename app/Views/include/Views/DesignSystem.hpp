// SPDX-License-Identifier: GPL-3.0-or-later
// The design system's tokens, shared by every window of the application.
//
// - `Appearance`: whether a widget is drawn light or dark. Qt has no colour-scheme setting of its
//   own here, so the palette decides: a window colour darker than mid-grey is the dark appearance.
//   `Theme::palette` gives the application's own light and dark palettes (the automation's
//   appearance switch and the tests install them with QApplication::setPalette).
// - `DynamicColor`: a colour with a light and a dark value. Widgets keep DynamicColors and resolve
//   them in paintEvent against the widget they paint (`resolve(this)`), so a palette change
//   repaints every view in the right colours without rebuilding anything.
// - `Theme`: the control sizes (`contentControls`, `sheetControls`, `footerControls`), the six
//   neutral colours (`raised`, `hairline`, `sheetBackground`, `chipFill`, `chipHover`, `inset`), the
//   fill and edge of our check boxes (`controlFill`, `controlEdge`),
//   our stand-ins for the desktop's label colours, material and system colours, the action colour
//   of prominent buttons, and the text styles. Tokens are made once on first use and never change.
// - `Domain::tint()`: the application's accent colour, a new value on every call.
// - Values a container hands to everything inside it, like an environment: the section tint
//   (`setDomainTint` / `domainTint`), the fill of the current area (`setDomainFill` /
//   `domainFill`) and the control size (`Theme::setControlSize` / `Theme::controlSize`). A widget
//   reads the nearest value set on itself or an ancestor, at paint or layout time.
// - Shapes: `continuousRoundedRect` (rounded corners whose curvature eases into the straight
//   edges), `strokeInside` (a border drawn entirely inside its shape) and the raised card
//   surface (`paintRaisedSurface`, and `RaisedSurface` for wrapping any widget), and the soft
//   shadow of badges and toasts (`paintShadow`).
//
// One point is one device-independent pixel: sizes are given to Qt as pixels and scale with the
// device-pixel ratio. Main thread only, like every widget.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace halvora {

enum class Appearance { light, dark };

// Dark when the palette's window colour is darker than mid-grey.
Appearance appearanceOf(const QPalette& palette);
// The appearance `widget` paints in; the application's palette for none.
Appearance appearanceOf(const QWidget* widget);

// A colour with one value for the light and one for the dark appearance. Made from one QColor it
// is the same in both.
class DynamicColor {
public:
    DynamicColor() = default;  // transparent in both
    DynamicColor(const QColor& both) : light_(both), dark_(both) {}  // NOLINT(google-explicit-constructor)
    DynamicColor(Qt::GlobalColor both) : DynamicColor(QColor(both)) {}  // NOLINT(google-explicit-constructor)
    DynamicColor(const QColor& light, const QColor& dark) : light_(light), dark_(dark) {}

    const QColor& light() const { return light_; }
    const QColor& dark() const { return dark_; }
    const QColor& resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark_ : light_; }
    QColor resolve(const QWidget* widget) const { return resolve(appearanceOf(widget)); }
    // The same colour with its opacity multiplied by `opacity` in both appearances.
    DynamicColor withOpacity(qreal opacity) const;

    bool operator==(const DynamicColor& other) const { return light_ == other.light_ && dark_ == other.dark_; }

private:
    QColor light_{Qt::transparent};
    QColor dark_{Qt::transparent};
};

namespace Theme {

// A colour that follows the appearance: `light` in the light appearance (and in any palette that
// is not dark), `dark` in the dark one.
DynamicColor dynamic(const QColor& light, const QColor& dark);

// The control-size scale. Buttons of this library take their height and font from the nearest
// control size set above them (`setControlSize`), regular when none is.
enum class ControlSize { mini, small, regular, large, extraLarge };
inline constexpr ControlSize contentControls = ControlSize::large;  // page content, settings
inline constexpr ControlSize sheetControls = ControlSize::regular;  // a sheet's content area
inline constexpr ControlSize footerControls = ControlSize::large;  // a sheet's action row, update panel
// The height of a push button of the size, in points.
int controlHeight(ControlSize size);
// Sets the control size of `container` and everything inside it, and re-lays out its buttons.
void setControlSize(QWidget* container, ControlSize size);
ControlSize controlSize(const QWidget* widget);

// The neutral colours.
const DynamicColor& raised();           // fill of cards, form sections and raised surfaces
const DynamicColor& hairline();         // 1-point borders and separators
const DynamicColor& sheetBackground();  // a sheet's content area; opaque in both appearances
const DynamicColor& chipFill();         // hover fill of icon buttons, track of capsule bars
const DynamicColor& chipHover();        // pressed fill of icon buttons
const DynamicColor& inset();            // recessed wells
// The fill and edge of an unfilled control drawn by us (a check box): the edge keeps at least 3:1
// contrast with cards, sheets and the window in both appearances.
const DynamicColor& controlFill();
const DynamicColor& controlEdge();
// Laid over a window while its sheet shows, dimming it.
const DynamicColor& sheetVeil();

// Our stand-ins for the desktop's label colours (primary, secondary, tertiary), for the
// translucent material behind toasts and bars, and for the system colours the views name.
const DynamicColor& label();
const DynamicColor& secondaryLabel();
const DynamicColor& tertiaryLabel();
const DynamicColor& material();
const DynamicColor& orange();
const DynamicColor& red();
// Warning and error text: orange and red deepened in the light look and lightened in the dark,
// so that text keeps 4.5 : 1 against the window, cards, sheets and table rows in both. Symbols,
// bands and fills keep orange and red.
const DynamicColor& warningText();
const DynamicColor& errorText();
const DynamicColor& green();
const DynamicColor& teal();
const DynamicColor& grey();

// The fill of prominent default buttons and of the toolbar's primary button: sRGB (47, 91, 133).
QColor actionColor();
// The desktop's accent colour as `widget` sees it: its palette's highlight.
QColor accent(const QWidget* widget);

// Whether borders should stand out more (the desktop's increased-contrast setting). Qt does not
// report one here, so it is off unless set (by the automation or a test).
bool increasedContrast();
void setIncreasedContrast(bool on);

// The application's palettes for the two appearances.
QPalette palette(Appearance appearance);

// Text styles, in points, on the application's font family.
enum class TextStyle { title, title2, title3, headline, body, callout, caption };
// The font of a style; `weight` replaces the style's own weight (headline is semibold, the
// others regular).
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

}  // namespace Theme

namespace Domain {
// The application's accent: sRGB #4E7BA6 light, #6E9CC9 dark, fully opaque.
DynamicColor tint();
// Text in the accent: deepened in the light look (#426C96) and lightened in the dark (#7AA6D2),
// where the accent itself reads under 4.5 : 1 on cards, so that it keeps that on the window and
// cards in both looks.
DynamicColor tintText();
}  // namespace Domain

// The tint of a section: set on a container for every view inside it (none clears it). A view
// reads the nearest one set above it, or the desktop's accent colour.
void setDomainTint(QWidget* container, std::optional<DynamicColor> tint);
QColor domainTint(const QWidget* widget);
// The fill colour of the current area, handed down the same way; the accent colour by default.
void setDomainFill(QWidget* container, std::optional<DynamicColor> fill);
QColor domainFill(const QWidget* widget);

// A rounded rectangle whose corners ease into the edges (continuous curvature) instead of
// meeting them as circular arcs. The radius is held to half the shorter side; where the eased
// corner would not fit, the corner is a circular arc of that radius (a capsule's ends).
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);
// The device-pixel ratio a painter draws at. A widget painting into an image (QWidget::render)
// reports its screen's ratio as its own; the image's is the one that counts.
qreal pixelRatio(const QPainter& painter);
// Fill a rectangle or a path (antialiased). Prefer them to QPainter's own for translucent
// colours, which Qt lays on slowly when drawing at a device-pixel ratio above 1.
void fillRect(QPainter& painter, const QRectF& rect, const QBrush& brush);
void fillPath(QPainter& painter, const QPainterPath& path, const QBrush& brush);
// Fills the continuous rounded rectangle. Prefer it to filling the path: translucent fills of
// large shapes stay cheap.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& brush);
// Draws the continuous rounded rectangle's border so that the line lies entirely inside `rect`
// (as a stroke of the shape inset by half the width would).
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width = 1.0);
// The raised card surface: the shape filled with `Theme::raised()` and its 1-point
// `Theme::hairline()` border inside the edge. With radius 0, a plain rectangle.
void paintRaisedSurface(QPainter& painter, const QRectF& rect, qreal radius, Appearance appearance);

// A soft shadow under the rounded rectangle `rect`: the shape in `color`, blurred over about
// `blur` points and moved by `offset`. Blurred shapes are kept for reuse by size and colour.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal blur,
                 QPointF offset);

// Wraps one widget in the raised surface: the fill is drawn behind the content and the border
// over it, so content that reaches the edge does not cover the border.
class RaisedSurface : public QWidget {
    Q_OBJECT

public:
    RaisedSurface(QWidget* content, qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    qreal radius_;
    QWidget* border_ = nullptr;
};

}  // namespace halvora

Q_DECLARE_METATYPE(halvora::DynamicColor)
