// SPDX-License-Identifier: GPL-3.0-or-later
// The pure geometry of the components: page column, capsule fill, icon-button reach, shortcut
// columns, paths, and the sparkline's curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ViewRules/DesignRules.hpp"
#include "ViewRules/PageRules.hpp"
#include "Views/Symbols.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::views_geometry_test {
namespace {

using PageRules::SparkPoint;

// What is left beside the column is halved without rounding: 1001 points less 720 leave 281, so
// the inset is 140.5. When the page is no wider than the maximum the column takes all of it and
// the inset is 0, which covers a page of no width too.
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

// The place is the stack's top edge and the height of a strip kept free for it. The top is the
// host's height less stack and margin, 500 - 60 - 16 = 424. The strip stays 0 while the room right
// of the content holds the stack and a margin on both sides, 300 + 2 × 16 = 332: content ending at
// 668 of 1000 leaves just that, 669 leaves 331 and asks for a strip of 60 + 2 × 16 = 92.
TEST(PageGeometry, ToastsLieBesideThePageOrInAStripOfTheirOwn) {
    using PageRules::ToastPlace;
    struct Case {
        const char* name;
        int roomWidth;
        std::optional<int> contentRight;
        ToastPlace place;
    } cases[] = {
        // A 300 × 60 stack in a host 500 tall, 16 from the edges.
        {"room beside the column", 1368, 1000, {424, 0}},
        {"just room: the padding on both sides", 1000, 668, {424, 0}},
        {"a point short: a strip", 1000, 669, {424, 92}},
        {"a column across the host", 528, 504, {424, 92}},
        {"no column", 1368, std::nullopt, {424, 92}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageRules::toastPlace(c.roomWidth, 500, 300, 60, 16, c.contentRight), c.place) << c.name;
    // With an empty stack the top is 500 - 0 - 16 = 484, and no strip is taken although only 24
    // points are free beside the content.
    EXPECT_EQ(PageRules::toastPlace(528, 500, 0, 0, 16, 504), (ToastPlace{484, 0})) << "no stack, no strip";
}

// The ratio does not depend on which colour is the ink, and it runs from 1 for equal colours to 21
// for black against white. A translucent ink is first laid over the ground, so its contrast is
// that of the mixed colour, while the ground's own alpha is ignored. The ratios are given to two
// decimals, hence the tolerance of 0.01.
TEST(DesignGeometry, ContrastAsTheGuidelinesMeasureIt) {
    using DesignRules::Srgb;
    const Srgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* name;
        Srgb ink;
        Srgb ground;
        double ratio;
    } cases[] = {
        {"black on white", black, white, 21},
        {"either way round", white, black, 21},
        {"the same colour", Srgb{120, 40, 200}, Srgb{120, 40, 200}, 1},
        {"mid grey on white", Srgb{118, 118, 118}, white, 4.54},
        {"white on the dark tint", white, Srgb{110, 156, 201}, 2.89},
        {"half-clear black on white is mid grey", Srgb{0, 0, 0, 0.5}, white, 3.98},
        {"a clear ink is the ground", Srgb{0, 0, 0, 0}, white, 1},
        {"a translucent ground counts as opaque", black, Srgb{255, 255, 255, 0.1}, 21},
        {"channels beyond 0–255 are held", Srgb{-40, -1, -9}, Srgb{300, 999, 256}, 21},
    };
    for (const Case& c : cases) EXPECT_NEAR(DesignRules::contrast(c.ink, c.ground), c.ratio, 0.01) << c.name;
    // A quarter of black over white leaves 255 × 0.75 = 191.25 in each channel. The mix is neither
    // rounded nor left translucent, so a contrast worked out from it loses nothing.
    EXPECT_EQ(DesignRules::over(Srgb{0, 0, 0, 0.25}, white), (Srgb{191.25, 191.25, 191.25, 1}));
}

// The thumb's length is the page's share of the whole content, 300 × 100 / (200 + 100) = 100,
// raised to the least length of 24 and cut to the track. Its offset shares out the track left
// over, so a value half way gives (300 - 100) × 100 / 200 = 100. Using the length after raising it
// is what lets a 24-point thumb end at 276 + 24 = 300. In the last row the range is wider than a
// 32-bit int can hold.
TEST(DesignGeometry, AScrollThumbIsTheShareInViewAndFollowsTheValue) {
    using DesignRules::Thumb;
    struct Case {
        const char* what;
        int track, minimum, maximum, page, value;
        Thumb thumb;
    };
    const Case cases[] = {
        {"a third in view, at the top", 300, 0, 200, 100, 0, {0, 100}},
        {"half way", 300, 0, 200, 100, 100, {100, 100}},
        {"at the end", 300, 0, 200, 100, 200, {200, 100}},
        {"a long page: never shorter than the least", 300, 0, 100000, 100, 0, {0, 24}},
        {"… and at its end it touches the track's end", 300, 0, 100000, 100, 100000, {276, 24}},
        {"a value outside the range is held", 300, 0, 200, 100, 500, {200, 100}},
        {"an offset range", 300, 50, 250, 100, 150, {100, 100}},
        {"nothing to scroll: the whole track", 300, 0, 0, 100, 0, {0, 300}},
        {"a track shorter than the least", 10, 0, 200, 100, 0, {0, 10}},
        {"no track", 0, 0, 200, 100, 50, {0, 0}},
        {"extreme values do not overflow", 300, INT32_MIN, INT32_MAX, 1, INT32_MAX, {276, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesignRules::scrollThumb(c.track, c.minimum, c.maximum, c.page, c.value, 24), c.thumb) << c.what;
}

// The outset is what each side must add to reach 44, so a 30-point button gets (44 - 30) / 2 = 7.
// Buttons of 44 and more get 0, not a negative outset that would shrink their reach.
TEST(DesignGeometry, IconButtonsReachAtLeast44Points) {
    const std::pair<double, double> cases[] = {{30, 7}, {28, 8}, {44, 0}, {60, 0}, {0, 22}};
    for (const auto& [size, outset] : cases) EXPECT_DOUBLE_EQ(DesignRules::iconButtonOutset(size), outset) << size;
}

// The left column takes half the rows, rounded up: 13 rows split into 7 and 6. One row stands on
// the left alone, and no rows give 0.
TEST(DesignGeometry, ShortcutTablesPutTheLargerHalfLeft) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {13, 7}, {14, 7}};
    for (const auto& [rows, left] : cases) EXPECT_EQ(DesignRules::shortcutLeftCount(rows), left) << rows;
}

// The home folder has to match up to a whole path component, or /home/anabel would be shortened by
// /home/ana. A closing slash on either argument makes no difference to the result. A home of "/"
// shortens nothing, since each absolute path lies below it.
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

// Where the line's middle passes point i of a series in a sparkline box, as the spans place it.
struct Box {
    // These defaults are the size passed to sparklineSpans in most of the tests below, so a
    // position worked out here can be held against the spans it returns.
    int width = 200;
    double height = 20, line = 3;
    // Half the stroke. The line's middle stays this far inside the box so that its edges do not
    // cross the border.
    double r() const { return line / 2; }
    // Times run from 1.5 to 198.5 across the default box. It divides by the time between the first
    // and last point, so the series must not stand at one time.
    double x(const std::vector<SparkPoint>& p, std::size_t i) const {
        return r() + (p[i].time - p.front().time) / (p.back().time - p.front().time) * (width - line);
    }
    // Larger values lie higher and so have a smaller y: lo maps to 18.5 and hi to 1.5 in the
    // default box. It needs hi and lo to differ.
    double y(double value, double lo, double hi) const { return height - r() - (value - lo) / (hi - lo) * (height - line); }
};

// Two checks for each series: the stroke stays inside the box in all columns, and between two
// neighbouring points it stays between their values. The second is the stricter one, since a curve
// could bulge past a flat stretch in the middle of the range without touching the border.
TEST(Sparkline, NeverOvershootsItsData) {
    const Box box;
    const std::vector<std::vector<SparkPoint>> series = {
        {{0, 0}, {1, 0}, {2, 10}, {3, 10}, {4, 0}},        // steps
        {{0, 5}, {1, 9}, {2, 1}, {3, 9}, {4, 1}, {5, 5}},  // zig-zag
        {{0, 1}, {10, 2}, {11, 30}, {12, 31}, {40, 31.5}}, // a jump between uneven times
        {{0, 0}, {1, 5}, {2, 5}, {3, 10}},                 // a flat stretch inside the range
        {{0, 100}, {1, 101}},                              // two points
    };
    for (std::size_t s = 0; s < series.size(); ++s) {
        const auto& p = series[s];
        const auto spans = PageRules::sparklineSpans(p, box.width, box.height, box.line);
        ASSERT_EQ(spans.size(), std::size_t(box.width));
        auto [lo, hi] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.value < b.value; });
        for (int c = 0; c < box.width; ++c) {
            const auto& span = spans[std::size_t(c)];
            ASSERT_FALSE(span.empty()) << s << " column " << c;
            EXPECT_GE(span.top, -1e-9) << s << " column " << c;
            EXPECT_LE(span.bottom, box.height + 1e-9) << s << " column " << c;
        }
        // A column whose reach lies inside one piece stays between that piece's two end values.
        const int across = int(std::ceil(box.r()));
        // Columns near a point are left out because the round stroke of the next piece reaches
        // into them. For the two-point series x runs from 1.5 to 198.5 and across is 2, so columns
        // 4 to 195 are compared. A piece too narrow for such columns is simply passed over.
        for (std::size_t i = 0; i + 1 < p.size(); ++i) {
            const double ya = box.y(p[i].value, lo->value, hi->value), yb = box.y(p[i + 1].value, lo->value, hi->value);
            for (int c = int(std::ceil(box.x(p, i))) + across; c + 1 + across <= box.x(p, i + 1); ++c) {
                // The spans cover the stroke and not just its middle, so each bound is widened by
                // half the line's width.
                EXPECT_GE(spans[std::size_t(c)].top, std::min(ya, yb) - box.r() - 1e-9) << s << " piece " << i << " column " << c;
                EXPECT_LE(spans[std::size_t(c)].bottom, std::max(ya, yb) + box.r() + 1e-9) << s << " piece " << i << " column " << c;
            }
        }
    }
}

// The scale starts at the series' own smallest value. Measured from zero, 1000 and 1002 would fall
// at nearly the same height. Half a point is allowed because the line already rises within the
// first column and is still rising in the last.
TEST(Sparkline, TheLargestValueIsAtTheTopAndZeroNeedNotShow) {
    const Box box;
    const auto spans = PageRules::sparklineSpans({{0, 1000}, {1, 1001}, {2, 1002}}, box.width, box.height, box.line);
    EXPECT_NEAR(spans.front().bottom, box.height, 0.5);  // 1000 at the bottom
    EXPECT_NEAR(spans.back().top, 0, 0.5);               // 1002 at the top
}

TEST(Sparkline, FlatShortAndUnreadableSeries) {
    const Box box;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // True when no column is drawn. It also holds for an empty list of spans, so it does not tell
    // "no columns" from "only empty columns".
    auto none = [&](const std::vector<SparkPoint>& p) {
        const auto spans = PageRules::sparklineSpans(p, box.width, box.height, box.line);
        return std::all_of(spans.begin(), spans.end(), [](auto& s) { return s.empty(); });
    };
    EXPECT_TRUE(none({}));
    EXPECT_TRUE(none({{0, 1}}));
    EXPECT_TRUE(none({{0, 1}, {1, nan}}));
    EXPECT_TRUE(none({{0, 1}, {inf, 2}}));
    // Both times are finite, but their difference overflows to infinity, so checking the points
    // one by one would not catch this series.
    EXPECT_TRUE(none({{-1e308, 1}, {1e308, 2}}));
    EXPECT_TRUE(PageRules::sparklineSpans({{0, 1}, {1, 2}}, 0, 20, 3).empty());
    // Without a spread of values there is nothing to scale by. The line then runs at half height,
    // 10 of 20, from 8.5 to 11.5.
    for (const auto& s : PageRules::sparklineSpans({{0, 7}, {1, 7}, {2, 7}}, box.width, box.height, box.line)) {
        EXPECT_DOUBLE_EQ(s.top, 10 - box.r());
        EXPECT_DOUBLE_EQ(s.bottom, 10 + box.r());
    }
    // Points all at one time stand in the middle column.
    const auto still = PageRules::sparklineSpans({{5, 1}, {5, 3}}, box.width, box.height, box.line);
    EXPECT_FALSE(still[100].empty());
    EXPECT_TRUE(still[0].empty());
    EXPECT_TRUE(still[199].empty());
}

// About seven points share each column here. A column has to cover the reach of all its points: if
// one were picked per column, the single raised point at 1234 could drop out, and the last check
// looks for it at the very top.
TEST(Sparkline, ThousandsOfPointsCoverEveryColumn) {
    std::vector<SparkPoint> points;
    for (int i = 0; i < 2000; ++i) points.push_back({double(i), std::sin(i / 50.0) * 10 + (i == 1234 ? 100 : 0)});
    const auto spans = PageRules::sparklineSpans(points, 300, 40, 3);
    EXPECT_TRUE(std::none_of(spans.begin(), spans.end(), [](auto& s) { return s.empty(); }));
    // The one spike reaches the top.
    EXPECT_NEAR(std::min_element(spans.begin(), spans.end(), [](auto& a, auto& b) { return a.top < b.top; })->top, 0, 1e-9);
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
        "chart.xyaxis.line", "checklist", "tablecells", "gearshape", "gearshape.circle.fill", "bell", "slider.horizontal.3",
        "keyboard",
        "arrow.down.circle", "chevron.right", "plusminus.circle", "eye.circle.fill",
    };
    for (const char* name : used) {
        EXPECT_TRUE(Symbols::known(name)) << name;
        EXPECT_FALSE(Symbols::freedesktopName(name).isEmpty()) << name;
    }
    EXPECT_FALSE(Symbols::known("no.such.symbol"));
    // Together with the loop above this ties the list to the table in both directions: a symbol
    // added to or taken out of Symbols has to change here as well. The list must hold no name
    // twice, or the counts would no longer compare the same sets.
    EXPECT_EQ(Symbols::names().size(), int(std::size(used)));
}

}  // namespace
}  // namespace halvora::views_geometry_test
