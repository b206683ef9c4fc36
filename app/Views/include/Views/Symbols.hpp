// SPDX-License-Identifier: GPL-3.0-or-later
// Named symbols. The views name their icons by symbol names ("xmark", "checkmark.circle.fill",
// "externaldrive.connected.to.line.below", …) and those names stay the identifiers everywhere in
// the code. Each known name maps to a freedesktop icon name; a symbol is drawn from the desktop's
// icon theme (its "-symbolic" icon, tinted) when the theme has it and the application shows real
// windows, and otherwise by our own QPainter drawing. Offscreen rendering (tests, automation,
// snapshots) always shows our drawing, so pictures are the same on every machine.
//
// Symbols are drawn in a square box: a symbol "at N points" (the size of the font it stands
// beside) takes `boxSide(N)`. A name outside the table draws an empty rounded square.
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace halvora::Symbols {

// The line weight of a drawn symbol, after the font weight it stands beside.
enum class Weight { regular, medium, semibold, bold };
// Monochrome draws every layer in the colour; hierarchical draws the secondary layer (a badge's
// drive, a moon's z's) at half opacity.
enum class Rendering { monochrome, hierarchical };

// Whether the table knows the name; its freedesktop icon name ("" for an unknown name).
bool known(const QString& name);
QString freedesktopName(const QString& name);
// Every known symbol name.
QStringList names();

// The side of the square a symbol takes beside text of `pointSize` points.
qreal boxSide(qreal pointSize);

// Draws the symbol into `box` (centred, as large as the square fits).
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
           Weight weight = Weight::regular, Rendering rendering = Rendering::monochrome);

// The symbol as an icon for actions, menus and tool buttons, drawn in `color` at `pointSize`,
// sharp at 1× and 2× when shown at `iconSide(pointSize)`.
QIcon icon(const QString& name, const QColor& color, qreal pointSize = 13);
int iconSide(qreal pointSize);

// Whether the desktop's icon theme is asked at all: for real windows, never under the offscreen
// platform (so the tests' pictures show only our drawings).
bool themeIconsEnabled();

}  // namespace halvora::Symbols
