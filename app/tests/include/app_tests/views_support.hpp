// SPDX-License-Identifier: GPL-3.0-or-later
// Rendering widgets in the tests: each render test runs once in the light and once in the dark
// palette, writes its pictures at 1× and 2× to the build's renders/ folder for people to look
// at, and checks colours at points of the 2× picture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <cmath>
#include <ostream>

#include "ViewRules/DesignRules.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/Snapshot.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/renders.hpp"

namespace halvora::testing {

inline std::ostream& operator<<(std::ostream& os, const QColor& c) {
    return os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}

// A render test, run in both appearances.
class RenderTest : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override { QApplication::setPalette(Theme::palette(GetParam())); }
    void TearDown() override { QApplication::setPalette(Theme::palette(Appearance::light)); }

    bool dark() const { return GetParam() == Appearance::dark; }
    const char* look() const { return dark() ? "dark" : "light"; }
    // The application's window colour in this appearance.
    QColor window() const { return Theme::palette(GetParam()).color(QPalette::Window); }

    // Renders at 1× and 2×, keeps both pictures as "<name>-<look>@1x.png" / "@2x.png", and
    // returns the 2× one.
    QImage picture(QWidget* widget, const QString& name) {
        const QString base = renderPath(name + u'-' + QLatin1String(look()));
        const QImage one = Snapshot::render(widget, 1);
        one.save(base + QStringLiteral("@1x.png"));
        const QImage two = Snapshot::render(widget, 2);
        two.save(base + QStringLiteral("@2x.png"));
        EXPECT_EQ(two.width(), 2 * one.width());
        EXPECT_EQ(two.height(), 2 * one.height());
        return two;
    }
};

inline std::string lookName(const ::testing::TestParamInfo<Appearance>& info) {
    return info.param == Appearance::dark ? "dark" : "light";
}

// The colour at a point given in points of a 2× picture.
inline QColor at(const QImage& image, qreal x, qreal y) {
    return image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
}

// `top` drawn over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3) {
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    std::ostringstream os;
    os << actual << " is not " << expected;
    return ::testing::AssertionFailure() << os.str();
}

// Whether a colour leans to `hue` (a colour's own hue, within 20 degrees) and is not grey.
inline bool tinted(const QColor& c, const QColor& hue) {
    if (c.hsvSaturation() < 40) return false;
    const int d = std::abs(c.hsvHue() - hue.hsvHue());
    return std::min(d, 360 - d) <= 20;
}

// Whether any pixel of the rectangle (in points) passes `test`.
template <class Test>
bool anyIn(const QImage& image, const QRectF& rect, Test test) {
    const qreal r = image.devicePixelRatio();
    for (int y = int(rect.top() * r); y < int(rect.bottom() * r); ++y)
        for (int x = int(rect.left() * r); x < int(rect.right() * r); ++x)
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && test(image.pixelColor(x, y))) return true;
    return false;
}

// The contrast ratio of `ink` over the opaque `ground`, 1 to 21 (DesignRules::contrast).
inline double contrast(const QColor& ink, const QColor& ground) {
    auto srgb = [](const QColor& c) {
        return DesignRules::Srgb{double(c.red()), double(c.green()), double(c.blue()), c.alphaF()};
    };
    return DesignRules::contrast(srgb(ink), srgb(ground));
}

// The pieces of a text that wrapping keeps on one line: between the places where a line may break.
inline QStringList unbreakable(const QString& text) {
    QStringList pieces;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype from = 0, to = breaks.toNextBoundary(); to > 0; from = to, to = breaks.toNextBoundary())
        if (const QString piece = text.mid(from, to - from).trimmed(); !piece.isEmpty()) pieces << piece;
    return pieces;
}

}  // namespace halvora::testing
