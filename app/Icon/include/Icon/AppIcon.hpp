// SPDX-License-Identifier: GPL-3.0-or-later
// The application's icon, drawn in code: a slate-grey rounded tile carrying a round gauge (a grey
// bezel, a light face, a red, amber and green arc, tick marks, a dark needle and a hub).
//
// The icon is laid out in a square of 1024 × 1024 units with the origin at its bottom-left corner
// and y growing upwards; the gauge's centre is (512, 500). `drawIcon` draws it into a painter whose
// device is `scale` device pixels per unit (1024 × scale pixels across) and leaves the painter as
// it found it. Smaller pictures carry less detail: at 64 pixels or less there are no tick marks,
// the needle is wider and the arcs thicker; at 32 or less the tile casts no shadow.
//
// The same drawing serves the window icon (drawn at start when the program runs outside a bundle)
// and the PNG files the build lays into the bundle and the install into the icon theme.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace halvora::IconArt {

// 0xRRGGBB as an sRGB colour with the alpha.
QColor hex(std::uint32_t rgb, qreal alpha);

// The rounded rectangle with continuous corners, in icon units. The corner size is the radius,
// held to what the shorter side allows (half the side over 1.52866483), so the two corner
// curves of a side meet at its middle at most.
QPainterPath squircle(const QRectF& rect, qreal radius);

// The rounded tile with its shadow, its top-to-bottom gradient, a glow from the top and light and
// dark rims along the top and bottom edges.
void tile(QPainter& painter, std::uint32_t top, std::uint32_t bottom, qreal glow, qreal scale);

// The whole icon.
void drawIcon(QPainter& painter, qreal scale);

// The icon as a square picture of `pixels` pixels, premultiplied ARGB, transparent around the tile.
QImage image(int pixels);

// The sizes the icon files are written in, in pixels.
const std::vector<int>& fileSizes();

// Writes "<folder>/<n>x<n>/apps/<name>.png" for every file size, creating the folders. Returns
// false when one could not be written.
bool writeFiles(const QString& folder, const QString& name);

// The icon read back from such a folder: every size found, none when the folder holds none.
QIcon fromFiles(const QString& folder, const QString& name);

}  // namespace halvora::IconArt
