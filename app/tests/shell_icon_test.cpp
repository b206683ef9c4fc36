// SPDX-License-Identifier: GPL-3.0-or-later
// The drawn icon at a few sample pixels, its levels of detail, its shapes and its files.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include "Icon/AppIcon.hpp"
#include "app_tests/views_support.hpp"

namespace halvora::shell_icon_test {
namespace {

using testing::near;

// The pixel at a point of the 1024-unit icon space (y up).
QColor atUnits(const QImage& image, double x, double y) {
    const double scale = image.width() / 1024.0;
    const int px = int(x * scale);
    const int py = int((1024 - y) * scale);
    return image.pixelColor(std::clamp(px, 0, image.width() - 1), std::clamp(py, 0, image.height() - 1));
}

TEST(IconArtTest, TheFullSizeIconAtSamplePixels) {
    const QImage icon = IconArt::image(1024);
    ASSERT_EQ(icon.size(), QSize(1024, 1024));
    // Outside the tile, nothing; the tile's top is lighter than its bottom.
    EXPECT_EQ(atUnits(icon, 20, 20).alpha(), 0);
    EXPECT_EQ(atUnits(icon, 1000, 1000).alpha(), 0);
    EXPECT_GT(atUnits(icon, 512, 900).lightness(), atUnits(icon, 512, 120).lightness() + 40);
    EXPECT_TRUE(testing::tinted(atUnits(icon, 150, 512), QColor(0x4E6378)));
    // The three arcs, at radius 205: red at 191°, amber at 150°, green at 0°.
    EXPECT_TRUE(near(atUnits(icon, 512 - 201.2, 500 - 39.1), QColor(0xF0443A)));
    EXPECT_TRUE(near(atUnits(icon, 512 - 177.5, 500 + 102.5), QColor(0xF7A928)));
    EXPECT_TRUE(near(atUnits(icon, 717, 500), QColor(0x2DBE5B)));
    // The gap between red and amber at 170°.
    EXPECT_FALSE(testing::tinted(atUnits(icon, 512 - 201.9, 500 + 35.6), QColor(0xF0443A)));
    // A tick at the top, the dark needle towards the upper right, the light hub at the centre.
    EXPECT_TRUE(near(atUnits(icon, 512, 659), QColor(0x8592A0), 6));
    EXPECT_TRUE(near(atUnits(icon, 583, 571), QColor(0x252B33), 6));
    EXPECT_GT(atUnits(icon, 512, 500).lightness(), 170);
    // Below the tile, its shadow.
    EXPECT_GT(atUnits(icon, 512, 92).alpha(), 20);
}

TEST(IconArtTest, SmallerIconsCarryLessDetail) {
    const QImage full = IconArt::image(1024);
    const QImage medium = IconArt::image(64);
    const QImage small = IconArt::image(32);
    const QColor green(0x2DBE5B);
    // Radius 233 lies outside a 48-unit arc, inside a 64-unit one.
    EXPECT_FALSE(testing::tinted(atUnits(full, 512 + 233, 500), green));
    EXPECT_TRUE(testing::tinted(atUnits(medium, 512 + 233, 500), green));
    // Radius 250 lies outside a 64-unit arc, inside a 96-unit one.
    EXPECT_FALSE(testing::tinted(atUnits(medium, 512 + 252, 500), green));
    EXPECT_TRUE(testing::tinted(atUnits(small, 512 + 248, 500), green));
    // The tile casts its shadow down to 64 pixels, not at 32.
    EXPECT_GT(atUnits(medium, 512, 88).alpha(), 10);
    EXPECT_LE(atUnits(small, 512, 80).alpha(), 4);
}

TEST(IconArtTest, TheSquircleKeepsItsCornersApart) {
    // A radius too large for the rectangle: the corners of the short sides meet at their middle.
    const QPainterPath wide = IconArt::squircle(QRectF(0, 0, 100, 50), 1000);
    const qreal r = 50 * 0.5 / 1.52866483;
    EXPECT_NEAR(wide.elementAt(0).x, 1.52866483 * r, 1e-9);
    EXPECT_NEAR(wide.elementAt(0).x, 25, 1e-6);
    EXPECT_NEAR(wide.elementAt(1).x, 75, 1e-6);
    EXPECT_EQ(wide.boundingRect(), QRectF(0, 0, 100, 50));
    // A small radius is used as it is.
    const QPainterPath tile = IconArt::squircle(QRectF(100, 100, 824, 824), 185.4);
    EXPECT_NEAR(tile.elementAt(0).x, 100 + 1.52866483 * 185.4, 1e-9);
    EXPECT_EQ(tile.boundingRect(), QRectF(100, 100, 824, 824));
    EXPECT_TRUE(tile.contains(QPointF(512, 512)));
    EXPECT_FALSE(tile.contains(QPointF(102, 102)));
}

TEST(IconArtTest, ColoursFromHex) {
    const QColor c = IconArt::hex(0x1C2A38, 0.55);
    EXPECT_EQ(c.red(), 28);
    EXPECT_EQ(c.green(), 42);
    EXPECT_EQ(c.blue(), 56);
    EXPECT_NEAR(c.alphaF(), 0.55, 1e-4);
}

TEST(IconArtTest, FilesForEverySizeReadBackAsOneIcon) {
    QTemporaryDir dir;
    ASSERT_TRUE(IconArt::writeFiles(dir.path(), "halvora"));
    for (const int size : IconArt::fileSizes()) {
        const QImage file(dir.filePath(QStringLiteral("%1x%1/apps/halvora.png").arg(size)));
        EXPECT_EQ(file.size(), QSize(size, size));
    }
    const QIcon icon = IconArt::fromFiles(dir.path(), "halvora");
    EXPECT_EQ(icon.availableSizes().size(), qsizetype(IconArt::fileSizes().size()));
    EXPECT_TRUE(IconArt::fromFiles(dir.filePath("none"), "halvora").isNull());
    // A folder in the way of a file: the write is refused.
    QTemporaryDir blocked;
    QDir().mkpath(blocked.filePath("16x16/apps/halvora.png"));
    EXPECT_FALSE(IconArt::writeFiles(blocked.path(), "halvora"));
}

}  // namespace
}  // namespace halvora::shell_icon_test
