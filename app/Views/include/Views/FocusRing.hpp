// SPDX-License-Identifier: GPL-3.0-or-later
// The focus ring: how the application shows keyboard focus on every control, and the overlay that
// draws it over a widget whose children cover it.
#pragma once

#include <QRectF>

class QAbstractScrollArea;
class QPainter;
class QWidget;

namespace halvora {

// Focus rings show for keyboard focus only. The application follows how the user last moved
// about: a Tab, an arrow or any other plain key means the keyboard, a mouse press or a touch
// means the pointer. A widget draws its ring while it has the focus and the keyboard was last
// (`FocusRing::shown`), so a click leaves no frame behind and a sheet's first focus shows none
// until the user reaches for the keyboard. One filter on the application does this for every
// window, and keeps each window's Qt::WA_KeyboardFocusChange in step, so the controls Qt's own
// style draws agree with ours; it also scrolls a widget that Tab or Shift+Tab reaches into view in
// every scroll area around it. Main thread only.
namespace FocusRing {
// Puts the filter on the application (once; later calls do nothing). `shown` does it too, so a
// widget painting its ring never depends on start-up order.
void install();
// Whether the keyboard was the last way the user moved about (the pointer at start).
bool keyboard();
// Sets it as a key press or a mouse press would: the focus widget and Qt's flag follow.
void setKeyboard(bool on);
// Whether `widget` draws its focus ring now: it has the focus and the keyboard was last.
bool shown(const QWidget* widget);
// The ring as every control draws it: 2 points of the accent colour at 60 % inside `rect`.
void paint(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius);
// Draws `target`'s ring over everything inside it, for a widget whose children cover it (a card
// around its content, a scroll area's viewport): a child that follows its size and stays on top.
void overlay(QWidget* target, qreal radius);
// Draws `target`'s ring outside it, `gap` points off its edge, for a control whose own fill would
// swallow a ring drawn inside (a filled button) or whose content reaches its edge (a text to
// click): the ring follows the target's shape grown by the gap and the ring's width, over its
// surroundings. The target paints no ring of its own.
void outside(QWidget* target, qreal radius, qreal gap = 1);
// Makes `area` a Tab stop only while it has something to scroll up and down (then its keys scroll
// it), with its ring drawn over it: a pane that fits is no stop at all.
void scrollStop(QAbstractScrollArea* area, qreal radius);
}  // namespace FocusRing

}  // namespace halvora
