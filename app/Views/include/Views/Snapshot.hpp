// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of widgets, for tests, benchmarks and the automation's snapshots, drawn the same
// under the offscreen platform as on a desktop.
//
// `render(widget, scale)` lays the widget out and paints it with its children into an image of
// round(scale × width) × round(scale × height) pixels at device-pixel ratio `scale` (1 for 1×, 2
// for 2×), over its window colour. A widget that was never shown is first shown without a window
// on screen (Qt::WA_DontShowOnScreen) at its size hint, so its layouts run as they would in a
// window; a widget already shown keeps its size. `writePng` saves such a picture atomically.
// Main thread only.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace halvora::Snapshot {

QImage render(QWidget* widget, qreal scale);
// False when the file could not be written.
bool writePng(QWidget* widget, const QString& path, qreal scale);
// The picture as a PNG file, written atomically over a regular file or nothing (no folder is
// made); false when it couldn't be, and when a device, pipe, folder or link is at the path.
bool writePng(const QImage& image, const QString& path);

}  // namespace halvora::Snapshot
