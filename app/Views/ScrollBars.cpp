// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ScrollBars.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "Views/Controls.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/DesignSystem.hpp"

namespace halvora {

namespace {

// Null means the call is not about a scroll bar, or its option is of another type. The callers
// then hand the call to the base style.
const QStyleOptionSlider* scrollBarOption(QStyle::ComplexControl control, const QStyleOptionComplex* option) {
    return control == QStyle::CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
}

// How far the thumb stops short of its place's ends.
constexpr qreal kThumbInset = 2;

// Some drawing comes without a widget; the palette in the option then decides the look.
Appearance scrollBarAppearance(const QStyleOption& option, const QWidget* widget) {
    return widget ? appearanceOf(widget) : appearanceOf(option.palette);
}

}  // namespace

// Whatever this class does not handle goes to the style named by `base`.
ScrollBarStyle::ScrollBarStyle(const QString& base) : QProxyStyle(base) {}

// Fixes the bar's thickness and the thumb's least length. subControlRect asks for the latter
// through here, so the two agree.
int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kExtent;
        case PM_ScrollBarSliderMin:
            return kLeastThumb;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

// Places the parts of a bar. drawComplexControl takes its thumb from here as well, so what is
// painted lies within the place given for it.
QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                     const QWidget* widget) const {
    const QStyleOptionSlider* bar = scrollBarOption(control, option);
    if (!bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    // The whole bar is the track: there are no arrow buttons.
    const QRect track = bar->rect;
    const bool across = bar->orientation == Qt::Horizontal;
    const int length = across ? track.width() : track.height();
    // The thumb is worked out as a start and a length along the bar, whichever way it lies. Asking
    // through proxy() lets a style wrapped around this one have its say on the least length.
    auto thumb = DesignRules::scrollThumb(length, bar->minimum, bar->maximum, bar->pageStep, bar->sliderPosition,
                                          proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget));
    // An upside-down bar has its minimum at the far end, so the start is measured from there. On a
    // track of 200, a thumb of 40 that would start at 30 starts at 130.
    if (bar->upsideDown) thumb.start = length - thumb.length - thumb.start;
    // Turns a stretch along the bar, `to` excluded, into a rectangle across its full thickness. A
    // stretch with no length gives an empty rectangle.
    auto along = [&](int from, int to) {
        if (to <= from) return QRect();
        return across ? QRect(track.left() + from, track.top(), to - from, track.height())
                      : QRect(track.left(), track.top() + from, track.width(), to - from);
    };
    QRect part;
    switch (sub) {
        case SC_ScrollBarGroove:
            part = track;
            break;
        case SC_ScrollBarSlider:
            part = along(thumb.start, thumb.start + thumb.length);
            break;
        case SC_ScrollBarSubPage:
            // The two page areas and the thumb share the track without gap or overlap. With a
            // length of 200 and a thumb of 40 at 30, they are 0 to 30, 30 to 70 and 70 to 200.
            part = along(0, thumb.start);
            break;
        case SC_ScrollBarAddPage:
            part = along(thumb.start + thumb.length, length);
            break;
        default:  // the arrow buttons and the first and last jumps take no room
            return {};
    }
    // Up to here left and right are logical; this mirrors the part in a right-to-left layout. A
    // vertical bar's parts span its full width, so they stay where they are.
    return visualRect(bar->direction, bar->rect, part);
}

QSize ScrollBarStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                       const QWidget* widget) const {
    // The width remains the base style's. Only a combo box with a widget gets another height, as
    // the control size is read from the widget.
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    // A pop-up button is as tall as a push button of its control size.
    if (type == CT_ComboBox && widget) size.setHeight(Theme::controlHeight(Theme::controlSize(widget)));
    return size;
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    // Only a combo box that can't be edited is drawn here. An editable one goes on to the base
    // style, since it has no scroll bar option.
    if (const auto* combo = control == CC_ComboBox ? qstyleoption_cast<const QStyleOptionComboBox*>(option) : nullptr;
        combo && !combo->editable) {
        drawPopUpButton(*combo, *painter, widget);
        return;
    }
    const QStyleOptionSlider* bar = scrollBarOption(control, option);
    if (!bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (bar->maximum <= bar->minimum || !(bar->state & State_Enabled)) return;  // nothing to scroll: a clear track
    const bool over = bar->state & State_MouseOver;
    // A thumb being dragged counts as held even when the pointer has slipped off the bar, so it
    // stays wide and in the stronger ink until it is let go.
    const bool held = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    // Pointing anywhere on the bar widens the thumb; its ink changes only when the pointer is on
    // the thumb itself or holds it.
    const bool onThumb = held || (over && (bar->activeSubControls & SC_ScrollBarSlider));
    const int breadth = over || held ? kThumbHovered : kThumb;
    // The thumb runs along the middle of the bar, a little short of its ends.
    QRectF thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // Only the position along the bar comes from the thumb's rectangle; across, the drawn breadth
    // is centred. A vertical thumb from 30 to 70 is painted from 32 to 68.
    const QPointF middle = QRectF(bar->rect).center();
    if (bar->orientation == Qt::Horizontal)
        thumb = QRectF(thumb.left() + kThumbInset, middle.y() - breadth / 2.0, thumb.width() - 2 * kThumbInset, breadth);
    else
        thumb = QRectF(middle.x() - breadth / 2.0, thumb.top() + kThumbInset, breadth, thumb.height() - 2 * kThumbInset);
    const Appearance look = scrollBarAppearance(*bar, widget);
    const QColor ink = (onThumb ? Theme::secondaryLabel() : Theme::tertiaryLabel()).resolve(look);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    fillRounded(*painter, thumb, breadth / 2.0, ink);
    painter->restore();
}

// Draws the button without the base style. The current text is not drawn here: QComboBox paints
// its label as a separate element.
void ScrollBarStyle::drawPopUpButton(const QStyleOptionComboBox& combo, QPainter& painter,
                                     const QWidget* widget) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so it dims bezel and chevrons alike; restore() ends it.
    if (!(combo.state & State_Enabled)) painter.setOpacity(0.55);
    // The push buttons' bezel, their focus ring included.
    paintBezel(painter, widget, QRectF(combo.rect), combo.state & (State_Sunken | State_On), false);
    // Its two chevrons, up and down, in the arrow's place.
    const QRectF arrow = subControlRect(CC_ComboBox, &combo, SC_ComboBoxArrow, widget);
    // The pair sits two pixels left of the arrow's centre, or two pixels right of it in a
    // right-to-left layout.
    const QPointF middle = arrow.center() - QPointF(combo.direction == Qt::RightToLeft ? -2 : 2, 0);
    const qreal half = 3, rise = 2.5, gap = 2;
    QPainterPath chevrons;
    // Each chevron is 6 wide and 2.5 high, and its feet are 2 from the middle. Around a middle of
    // (100, 12) the upper one runs from (97, 10) over its tip at (100, 7.5) to (103, 10); the
    // lower one mirrors it, with feet at 14 and its tip at 16.5.
    chevrons.moveTo(middle + QPointF(-half, -gap));
    chevrons.lineTo(middle + QPointF(0, -gap - rise));
    chevrons.lineTo(middle + QPointF(half, -gap));
    chevrons.moveTo(middle + QPointF(-half, gap));
    chevrons.lineTo(middle + QPointF(0, gap + rise));
    chevrons.lineTo(middle + QPointF(half, gap));
    const QColor ink = (widget ? Theme::secondaryLabel().resolve(widget)
                               : Theme::secondaryLabel().resolve(appearanceOf(combo.palette)));
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevrons);
    painter.restore();
}

namespace {

// A check box's or radio button's square, on whole pixels: a one-pixel edge that straddles two
// pixels blends half into the ground on each and loses its contrast.
QRectF indicatorBox(const QRect& rect) {
    // One pixel is taken off the shorter side, then the corner is rounded to a whole pixel. A 16
    // by 16 place at 0 gives a side of 15 and a corner at 0.5, rounded to 1, so the box covers 1
    // to 16.
    const qreal side = std::min(rect.width(), rect.height()) - 1;
    const QPointF centre = QRectF(rect).center();
    return {std::round(centre.x() - side / 2), std::round(centre.y() - side / 2), side, side};
}

// The edge of an unticked control, a ring inside its outline `outer` and the same shape `width`
// smaller (`inner`), so it shows on the control's fill and on the ground around it alike.
void fillRing(QPainter& painter, const QPainterPath& outer, const QPainterPath& inner, const QColor& colour) {
    QPainterPath ring = outer;
    ring.addPath(inner);
    // Under the odd-even rule the area inside both outlines is left out, so only the band between
    // them is filled.
    ring.setFillRule(Qt::OddEvenFill);
    fillPath(painter, ring, colour);
}

}  // namespace

void ScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    // Only the two indicators are drawn here; every other primitive is the base style's.
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool radio = element == PE_IndicatorRadioButton;
    const Appearance look = widget ? appearanceOf(widget) : appearanceOf(option->palette);
    const QRectF box = indicatorBox(option->rect);
    const qreal radius = radio ? box.width() / 2 : 3.5;
    // Gives the control's outline, drawn in by `inset` on each side. A check box's corner radius
    // shrinks by as much, from 3.5 to 2.5 for an inset of 1, so the inner corner keeps the same
    // centre as the outer one.
    const auto shape = [&](qreal inset) {
        const QRectF r = box.adjusted(inset, inset, -inset, -inset);
        if (!radio) return continuousRoundedRect(r, radius - inset);
        QPainterPath round;
        round.addEllipse(r);
        return round;
    };
    // A partly ticked box is filled like a ticked one; only the mark in it differs.
    const bool on = option->state & (State_On | State_NoChange);
    // Focus that came by other means than the keyboard leaves the edge as it is.
    const bool keyboard = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    // Taken from the active group, so the accent does not change with the palette's inactive or
    // disabled colours. Disabled controls are dimmed by the opacity below instead.
    const QColor accent = option->palette.color(QPalette::Active, QPalette::Highlight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
    if (on) {
        QColor fill = accent;
        if (option->state & State_Sunken) fill = fill.darker(115);
        fillPath(*painter, shape(0), fill);
        const qreal s = box.width();
        if (radio) {
            // Drawn in by 30% on each side, the dot is 40% of the circle: in a box of 15 it is 6
            // wide.
            fillPath(*painter, shape(s * 0.3), Qt::white);
        } else {
            QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // The mixed state gets a level dash, from 27% to 73% of the box's width, in place of
            // the tick.
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + s * 0.27, box.center().y()),
                                  QPointF(box.right() - s * 0.27, box.center().y()));
            } else {
                QPainterPath tick;
                tick.moveTo(box.left() + s * 0.24, box.top() + s * 0.52);
                tick.lineTo(box.left() + s * 0.42, box.top() + s * 0.70);
                tick.lineTo(box.left() + s * 0.76, box.top() + s * 0.30);
                painter->drawPath(tick);
            }
        }
    } else {
        fillPath(*painter, shape(0), Theme::controlFill().resolve(look));
        // The pressed look is a second layer over the fill, so it has to come after it.
        if (option->state & State_Sunken) fillPath(*painter, shape(0), Theme::chipHover().resolve(look));
    }
    // The keyboard's focus draws the edge in the accent colour, on a ticked control too.
    if (!on || keyboard) {
        // As a ring of two paths: at a check box's size the patched corners of strokeInside meet.
        const qreal width = keyboard ? 2.0 : 1.0;
        fillRing(*painter, shape(0), shape(width), keyboard ? accent : Theme::controlEdge().resolve(look));
    }
    painter->restore();
}

// WA_Hover makes Qt repaint the bar when the pointer enters or leaves; without it the change of
// breadth could be left undrawn.
void ScrollBarStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // The thumb widens under the pointer.
    if (qobject_cast<QScrollBar*>(widget)) widget->setAttribute(Qt::WA_Hover);
}

namespace ScrollBars {

// May be called again at no cost: while the style set here is still the application's, it returns
// at once. If another style has since taken its place, a new one is put over that. Before there is
// an application it does nothing.
void install() {
    // A QPointer, because the application owns the style and deletes it when another is set; the
    // pointer then becomes null.
    static QPointer<QStyle> installed;
    if (!qApp || (installed && QApplication::style() == installed)) return;
    // The base is passed by name, not as an object, since setStyle deletes the style it replaces.
    auto* style = new ScrollBarStyle(QApplication::style()->name());
    installed = style;
    QApplication::setStyle(style);
}

}  // namespace ScrollBars

}  // namespace halvora

#include "Views/moc_ScrollBars.cpp"
