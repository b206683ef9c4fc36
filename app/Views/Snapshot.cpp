// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/Snapshot.hpp"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QBuffer>
#include <QWidget>
#include <cmath>

#include "Model/FileIO.hpp"

namespace halvora::Snapshot {

namespace {

// Runs the layouts the widget and its children still owe, as showing a window would.
void settle(QWidget* widget) {
    if (!widget->isVisible() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        if (widget->isWindow() && !widget->testAttribute(Qt::WA_Resized)) {
            const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint());
            const int height = widget->hasHeightForWidth() ? widget->heightForWidth(hint.width()) : hint.height();
            widget->resize(hint.width(), std::max(height, hint.height()));
        }
        widget->show();
    }
    // Changes of palette, font and style reach the widgets, and layouts settle in a few rounds
    // (a child's new size asks its parent again). Pending repaints are left alone: they would
    // paint the whole window once more.
    constexpr QEvent::Type kSettling[] = {QEvent::ApplicationPaletteChange, QEvent::PaletteChange,
                                          QEvent::ApplicationFontChange,    QEvent::FontChange,
                                          QEvent::StyleChange,              QEvent::PolishRequest,
                                          QEvent::LayoutRequest};
    for (int i = 0; i < 3; ++i) {
        if (QLayout* l = widget->layout()) l->activate();
        for (QEvent::Type type : kSettling) QApplication::sendPostedEvents(nullptr, type);
    }
}

}  // namespace

QImage render(QWidget* widget, qreal scale) {
    settle(widget);
    const QSize size = widget->size();
    QImage image(std::lround(size.width() * scale), std::lround(size.height() * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(widget->palette().color(QPalette::Window));
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool writePng(QWidget* widget, const QString& path, qreal scale) { return writePng(render(widget, scale), path); }

bool writePng(const QImage& image, const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
    return FileIO::writeRegular(path, std::string_view(png.constData(), std::size_t(png.size())));
}

}  // namespace halvora::Snapshot
