// The pure geometry of the components: page column, capsule fill, icon-button reach, shortcut
// columns, paths, and the sparkline's curve.
#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>
#include <limits>

#include "Views/DesignRules.hpp"
#include "Views/PageRules.hpp"
#include "Views/Symbols.hpp"
#include "model_support.hpp"

namespace halvora {
namespace {

using PageRules::SparkPoint;

TEST(PageGeometry, TheColumnIsCentredAndAtMostMaxWide) {
    const std::tuple<double, double, double, double> cases[] = {
        // available, max width, inset, width
        {1000, 720, 140, 720},
        {600, 720, 0, 600},
        {720, 720, 0, 720},
        {0, 720, 0, 0},
        {1001, 720, 140.5, 720},
    };
    for (const auto& [available, maxWidth, inset, width] : cases) {
        const auto c = PageRules::column(available, maxWidth);
        EXPECT_DOUBLE_EQ(c.inset, inset) << available;
        EXPECT_DOUBLE_EQ(c.width, width) << available;
    }
}

TEST(PageGeometry, CapsuleFill) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> cases[] = {
        {0.0, 6},  {0.5, 100}, {0.999, 199.8}, {1.0, 200}, {1.5, 200}, {-0.2, 6},
        {nan, 6},  {0.01, 6},  {0.03, 6},      {0.04, 8},
    };
    for (const auto& [fraction, width] : cases)
        EXPECT_NEAR(PageRules::capsuleFillWidth(fraction, 200), width, 1e-9) << fraction;
}

TEST(DesignGeometry, IconButtonsReachAtLeast44Points) {
    const std::pair<double, double> cases[] = {{30, 7}, {28, 8}, {44, 0}, {60, 0}, {0, 22}};
    for (const auto& [size, outset] : cases) EXPECT_DOUBLE_EQ(DesignRules::iconButtonOutset(size), outset) << size;
}

TEST(DesignGeometry, ShortcutTablesPutTheLargerHalfLeft) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {13, 7}, {14, 7}};
    for (const auto& [rows, left] : cases) EXPECT_EQ(DesignRules::shortcutLeftCount(rows), left) << rows;
}

TEST(DesignGeometry, PathsAbbreviateTheHomeFolder) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/ana/Documents/a.txt", "/home/ana", "~/Documents/a.txt"},
        {"/home/ana", "/home/ana", "~"},
        {"/home/ana/", "/home/ana", "~"},
        {"/home/ana/x", "/home/ana/", "~/x"},
        {"/home/anabel/x", "/home/ana", "/home/anabel/x"},
        {"/var/log", "/home/ana", "/var/log"},
        {"", "/home/ana", ""},
        {"/x", "/", "/x"},
    };
    for (const auto& [path, home, shown] : cases) EXPECT_EQ(DesignRules::abbreviatedPath(path, home), shown) << path;
}

// The vertical bounds of every point and control point of a path.
std::pair<double, double> verticalHull(const QPainterPath& path) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int i = 0; i < path.elementCount(); ++i) {
        lo = std::min(lo, path.elementAt(i).y);
        hi = std::max(hi, path.elementAt(i).y);
    }
    return {lo, hi};
}

TEST(Sparkline, NeverOvershootsItsData) {
    const QRectF box(0, 0, 200, 20);
    const std::vector<std::vector<SparkPoint>> series = {
        {{0, 0}, {1, 0}, {2, 10}, {3, 10}, {4, 0}},           // steps
        {{0, 5}, {1, 9}, {2, 1}, {3, 9}, {4, 1}, {5, 5}},     // zig-zag
        {{0, 1}, {10, 2}, {11, 30}, {12, 31}, {40, 31.5}},    // a jump between uneven times
        {{0, 100}, {1, 101}},                                  // two points
        {{0, 3}, {0, 7}, {1, 5}, {1, 5}, {2, 4}},             // repeated times
    };
    for (std::size_t s = 0; s < series.size(); ++s) {
        const QPainterPath path = PageRules::sparklinePath(series[s], box);
        ASSERT_FALSE(path.isEmpty()) << s;
        const auto [lo, hi] = verticalHull(path);
        // The Bézier pieces lie inside their control points, so bounding those bounds the line.
        EXPECT_GE(lo, box.top() - 1e-9) << s;
        EXPECT_LE(hi, box.bottom() + 1e-9) << s;
        // Each piece stays between its own two end values.
        for (int i = 1; i + 2 < path.elementCount(); i += 3) {
            const double a = path.elementAt(i - 1).y, b = path.elementAt(i + 2).y;
            for (int k = 0; k < 2; ++k) {
                EXPECT_GE(path.elementAt(i + k).y, std::min(a, b) - 1e-9) << s << " piece " << i;
                EXPECT_LE(path.elementAt(i + k).y, std::max(a, b) + 1e-9) << s << " piece " << i;
            }
        }
    }
}

TEST(Sparkline, FillsTheBoxWithoutIncludingZero) {
    const QPainterPath path = PageRules::sparklinePath({{0, 1000}, {1, 1001}, {2, 1002}}, QRectF(0, 0, 100, 20));
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, 0);
    EXPECT_DOUBLE_EQ(path.elementAt(0).y, 20);  // the smallest value at the bottom
    const auto last = path.elementAt(path.elementCount() - 1);
    EXPECT_DOUBLE_EQ(last.x, 100);
    EXPECT_DOUBLE_EQ(last.y, 0);  // the largest at the top
}

TEST(Sparkline, FlatAndTooShortSeries) {
    const QRectF box(0, 0, 100, 20);
    EXPECT_TRUE(PageRules::sparklinePath({}, box).isEmpty());
    EXPECT_TRUE(PageRules::sparklinePath({{0, 1}}, box).isEmpty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(PageRules::sparklinePath({{0, 1}, {1, nan}}, box).isEmpty());
    const auto [lo, hi] = verticalHull(PageRules::sparklinePath({{0, 7}, {1, 7}, {2, 7}}, box));
    EXPECT_DOUBLE_EQ(lo, 10);
    EXPECT_DOUBLE_EQ(hi, 10);
}

TEST(Sparkline, ThinningKeepsEachSpansExtremesInOrder) {
    std::vector<SparkPoint> points;
    for (int i = 0; i < 2000; ++i) points.push_back({double(i), std::sin(i / 50.0) * 10 + (i == 1234 ? 100 : 0)});
    const auto kept = PageRules::thinned(points, 100);
    EXPECT_LE(kept.size(), 202u);
    EXPECT_EQ(kept.front(), points.front());
    EXPECT_EQ(kept.back(), points.back());
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.time < b.time; }));
    // The spike survives.
    EXPECT_NE(std::find(kept.begin(), kept.end(), points[1234]), kept.end());
    // Few points come back as they are.
    const std::vector<SparkPoint> few(points.begin(), points.begin() + 50);
    EXPECT_EQ(PageRules::thinned(few, 100), few);
}

TEST(Symbols, EveryNamedSymbolOfTheViewsIsKnown) {
    const char* used[] = {
        "xmark", "ellipsis", "checkmark.circle", "checkmark.circle.fill", "exclamationmark.triangle",
        "exclamationmark.triangle.fill", "xmark.octagon.fill", "exclamationmark.octagon.fill", "questionmark.circle",
        "questionmark.circle.fill", "info", "info.circle", "internaldrive", "externaldrive", "externaldrive.fill",
        "externaldrive.connected.to.line.below", "externaldrive.badge.xmark", "sdcard", "mediastick", "eject",
        "trash", "trash.fill", "folder", "arrow.clockwise", "arrow.triangle.2.circlepath.circle.fill", "play.circle",
        "stop.circle", "pencil", "doc.text", "lock", "lock.shield", "lock.circle.fill", "checkmark.shield",
        "magnifyingglass.circle", "square.and.arrow.down.on.square", "speedometer", "clock", "clock.arrow.circlepath",
        "hourglass", "moon.zzz", "waveform.path.ecg", "square.stack.3d.up", "square.stack.3d.up.fill",
        "chart.xyaxis.line", "checklist", "tablecells", "gearshape", "bell", "slider.horizontal.3", "keyboard",
        "arrow.down.circle", "chevron.right", "plusminus.circle", "eye.circle.fill",
    };
    for (const char* name : used) {
        EXPECT_TRUE(Symbols::known(name)) << name;
        EXPECT_FALSE(Symbols::freedesktopName(name).isEmpty()) << name;
    }
    EXPECT_FALSE(Symbols::known("no.such.symbol"));
    EXPECT_EQ(Symbols::names().size(), int(std::size(used)));
}

}  // namespace
}  // namespace halvora
