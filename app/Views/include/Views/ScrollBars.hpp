// SPDX-License-Identifier: GPL-3.0-or-later
// The application's scroll bars, check boxes and radio buttons, drawn over the desktop's style.
//
// Scroll bars: thin, without arrow buttons, a rounded thumb on a clear track in the design
// system's label colours (the tertiary one at rest, the secondary one under the pointer or while
// dragged), light and dark alike. The thumb is drawn a little wider while the pointer is over the
// bar, so it is easy to grab.
//
// Check boxes and radio buttons: a rounded box or a circle on whole pixels, edged in
// `Theme::controlEdge()`, which stands out from cards and sheets in both appearances (the style
// underneath edges them in a shade of the window colour, all but invisible on a dark card);
// checked, filled with the accent colour and ticked, or dotted, in white.
//
// Pop-up buttons (combo boxes that are not editable): the push buttons' rounded bezel and height
// (Controls.hpp), with a pair of chevrons where the arrow goes.
//
// `ScrollBars::install()` puts the style over the application's own, once (later calls do
// nothing); everything else is left to the style underneath. Colours are resolved against the
// widget as it paints, so a palette change repaints them without being told. Main thread only.
#pragma once

#include <QProxyStyle>

class QStyleOptionComboBox;

namespace halvora {

class ScrollBarStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The room a scroll bar takes across, the thumb's breadth at rest and under the pointer, and
    // the shortest it gets along the track.
    static constexpr int kExtent = 10;
    static constexpr int kThumb = 6;
    static constexpr int kThumbHovered = 8;
    static constexpr int kLeastThumb = 24;

    // Over the style named `base` (the application's own when empty).
    explicit ScrollBarStyle(const QString& base = {});

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

private:
    void drawPopUpButton(const QStyleOptionComboBox& combo, QPainter& painter, const QWidget* widget) const;
};

namespace ScrollBars {
// Puts `ScrollBarStyle` over the application's style, once.
void install();
}  // namespace ScrollBars

}  // namespace halvora
