// SPDX-License-Identifier: GPL-3.0-or-later
// Every component rendered offscreen in the light and the dark palette, at 1× and 2×, with a look
// at what a user would see: a band's colour, a hairline inside the shape, a wash behind a badge,
// a click inside an icon button's reach.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "Views/DesignComponents.hpp"
#include "Views/FocusRing.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ScrollBars.hpp"
#include "Views/Sidebar.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"

namespace halvora::views_render_test {
namespace {

using testing::anyIn;
using testing::at;
using testing::near;
using testing::over;
using testing::renderPath;
using testing::RenderTest;
using testing::tinted;

using ViewsRender = RenderTest;

// Stacks the given widgets top to bottom in a new widget without a parent. The layout makes that
// widget the parent of the children, so owning the result owns them all: callers keep it in a
// unique_ptr or hand it to a card. The margins enter the pixel positions tests read: with a margin
// of 10, a box 220 wide leaves its children 200.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12, int margin = 16) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setSpacing(spacing);
    l->setContentsMargins(margin, margin, margin, margin);
    for (QWidget* c : children) l->addWidget(c);
    return w;
}

// Builds a made-up history for a sparkline: the first field steps by 3600, the second swings
// around 40 by a sine of height 6 plus a small sawtooth that drops back every 13 points. Values
// stay between 34 and 49.6. Nothing is random, so the pictures come out the same on every run.
std::vector<PageRules::SparkPoint> wave(int count) {
    std::vector<PageRules::SparkPoint> points;
    for (int i = 0; i < count; ++i) points.push_back({i * 3600.0, 40 + 6 * std::sin(i / 7.0) + (i % 13) * 0.3});
    return points;
}

// A card drawn at 100 %, 125 %, 150 % and 200 % is one surface: its fill is even across the places
// where the corners meet the straight edges, and its hairline the same colour all along each
// straight edge. An odd size puts the far edges between device pixels at 125 % and 150 %, where
// pieces laid side by side left seams.
TEST_P(ViewsRender, CardEdgesWithoutSeamsAtEveryScale) {
    ContentCard card(std::nullopt, 16, new QWidget);
    // At 125 % this is 376.25 device pixels wide and at 150 % 451.5, so the right and bottom edges
    // fall inside a pixel.
    card.resize(301, 101);
    // The raised colour is translucent in the dark, so the expected pixel is that colour laid over
    // the window. The hairline is laid over the card's fill in turn, in the order the card stacks
    // them.
    const QColor fill = over(Theme::raised().resolve(GetParam()), window());
    const QColor edge = over(Theme::hairline().resolve(GetParam()), fill);
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0}) {
        const QImage image = Snapshot::render(&card, scale);
        if (scale == 1.25) image.save(renderPath(QStringLiteral("card-125-") + QLatin1String(look()) + ".png"));
        const int w = image.width(), h = image.height();
        // Gives 2 pixels at 100 % and 3 at 125 %, 150 % and 200 %. A smaller inset would read the
        // hairline, or its blended neighbour, as fill.
        const int in = int(std::ceil(scale)) + 1;  // past the hairline and its soft pixel
        // 20 points become 20, 25, 30 and 40 device pixels at the four scales, so the loops along
        // the edges start and stop on straight stretches.
        const int reach = int(std::ceil(20 * scale));  // past the corners' curve
        auto px = [&](int x, int y) { return image.pixelColor(x, y); };
        // One full column and one full row through the middle cross the places where separately
        // painted pieces would meet. The loops after them run just inside all four edges.
        for (int y = in; y < h - in; ++y) EXPECT_TRUE(near(px(w / 2, y), fill, 2)) << scale << " fill at row " << y;
        for (int x = in; x < w - in; ++x) EXPECT_TRUE(near(px(x, h / 2), fill, 2)) << scale << " fill at column " << x;
        // The hairline's own colour is read only in row 0 and column 0, which begin on a whole
        // device pixel at every scale. The far edges can be blended, so there only the fill just
        // inside them is compared.
        for (int x = reach; x < w - reach; ++x) {
            EXPECT_TRUE(near(px(x, in), fill, 2)) << scale << " fill under the top edge at " << x;
            EXPECT_TRUE(near(px(x, h - 1 - in), fill, 2)) << scale << " fill over the bottom edge at " << x;
            EXPECT_TRUE(near(px(x, 0), edge, 3)) << scale << " top edge at " << x;
        }
        for (int y = reach; y < h - reach; ++y) {
            EXPECT_TRUE(near(px(in, y), fill, 2)) << scale << " fill inside the left edge at " << y;
            EXPECT_TRUE(near(px(w - 1 - in, y), fill, 2)) << scale << " fill inside the right edge at " << y;
            EXPECT_TRUE(near(px(0, y), edge, 3)) << scale << " left edge at " << y;
        }
    }
}

// The toolbar's "⋯" button at 100 %, 125 %, 150 % and 200 % (120 dpi is 125 %): its three dots
// whole and centred, its bezel without seams along its straight edges.
TEST_P(ViewsRender, TheMoreButtonsDotsAreWholeAtEveryScale) {
    MoreMenu more(QStringLiteral("More"));
    more.resize(more.sizeHint());
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0}) {
        const QImage image = Snapshot::render(&more, scale);
        const int y = image.height() / 2;
        // The bezel's lightness, taken four points in from the left and before the first dot, is
        // the reference that ink is told apart from. Measuring it in the picture lets the same
        // test work in both palettes.
        const int bezel = image.pixelColor(int(std::ceil(4 * scale)), y).lightness();
        std::vector<std::pair<int, int>> dots;  // runs of ink along the middle row
        // Two points are skipped at either end so that the button's own edge isn't counted as a
        // run of ink.
        for (int x = int(std::ceil(2 * scale)); x < image.width() - int(std::ceil(2 * scale)); ++x) {
            // Only a lightness at least 60 away from the bezel counts as ink, in either direction,
            // since dots are darker or lighter depending on the palette. Faintly blended pixels at
            // a dot's rim stay out.
            if (std::abs(image.pixelColor(x, y).lightness() - bezel) < 60) continue;
            // A pixel right after the last run extends it, any other starts a new run: ink at
            // columns 12, 13, 14 and 18 gives (12, 14) and (18, 18). A dot broken in two would
            // therefore show up as a fourth run.
            if (!dots.empty() && dots.back().second == x - 1)
                dots.back().second = x;
            else
                dots.emplace_back(x, x);
        }
        // This has to stop the test, because the lines below index dots 0 and 2.
        ASSERT_EQ(dots.size(), 3u) << scale;
        // Both count the pixels outside the dots: in a picture 40 wide with ink from 10 to 29,
        // left is 10 and right is 40 - 1 - 29 = 10. One pixel of difference is allowed, as an odd
        // remainder can't be split evenly.
        const int left = dots.front().first, right = image.width() - 1 - dots.back().second;
        EXPECT_LE(std::abs(left - right), 1) << scale << ": centred";
        EXPECT_LE(std::abs((dots[0].second - dots[0].first) - (dots[2].second - dots[2].first)), 1)
            << scale << ": the outer dots alike";
        // The bezel's top edge is one colour between its corners.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        for (int x = int(std::ceil(10 * scale)); x < image.width() - int(std::ceil(10 * scale)); ++x)
            EXPECT_TRUE(near(image.pixelColor(x, 0), edge, 3)) << scale << " top edge at " << x;
    }

    // Where the toolbar puts it, at an odd point of the window: at 150 % it sits between device
    // pixels, and its fill is still one colour from top to bottom (its pieces left two faint lines).
    QWidget bar;
    bar.resize(60, 40);
    auto* placed = new MoreMenu(QStringLiteral("More"), &bar);
    // At 150 % the point (3, 5) lands on device pixel (4.5, 7.5), at 125 % on (3.75, 6.25), so
    // neither edge of the button starts on a whole pixel.
    placed->setGeometry(QRect(QPoint(3, 5), placed->sizeHint()));
    for (const qreal scale : {1.25, 1.5}) {
        const QImage image = Snapshot::render(&bar, scale);
        const int x = int(std::round((3 + 5) * scale));  // inside the bezel, left of the dots
        // Eight points are left out at the top and bottom for the edges and corners. Rounding up
        // at the top and down at the bottom keeps the range inside: at 150 % the top is 19.5 and
        // becomes 20.
        const int top = int(std::ceil((5 + 8) * scale)), bottom = int(std::floor((5 + placed->height() - 8) * scale));
        // The fill is compared with its own middle pixel, not with a theme colour, so the loop
        // asks only whether the column is even.
        const QColor fill = image.pixelColor(x, (top + bottom) / 2);
        for (int y = top; y <= bottom; ++y) EXPECT_TRUE(near(image.pixelColor(x, y), fill, 2)) << scale << " at row " << y;
    }
}

// One card is drawn in three states: with a band, with a band under increased contrast, and with
// the band taken away. Positions are in points, and the card is 300 by 100, so 299.5 and 99.5 hit
// its last half point, where the hairline runs.
TEST_P(ViewsRender, ContentCardBandAndHairline) {
    const DynamicColor band = Theme::red();
    auto* label = new TextLabel(QStringLiteral("Volumes"), Theme::TextStyle::headline);
    ContentCard card(band, 16, label);
    card.resize(300, 100);
    const QImage image = picture(&card, QStringLiteral("content-card"));
    const QColor fill = over(Theme::raised().resolve(GetParam()), window());

    // The band takes 4 points at the leading edge, so the content starts at the padding of 16 plus
    // 4. Once the band is removed, the last check of this test expects 16 again.
    EXPECT_EQ(label->geometry().x(), 16 + 4);
    EXPECT_TRUE(near(at(image, 2.5, 50), band.resolve(GetParam())));
    EXPECT_TRUE(near(at(image, 250, 80), fill));
    EXPECT_TRUE(near(at(image, 299.5, 50), over(Theme::hairline().resolve(GetParam()), fill)));
    EXPECT_TRUE(near(at(image, 150, 99.5), over(Theme::hairline().resolve(GetParam()), fill)));
    EXPECT_TRUE(near(at(image, 0.5, 0.5), window()));  // outside the rounded corner

    // Increased contrast is a setting shared by the whole process. It is switched back right after
    // the render and before any check, so it can't leak into the tests that follow.
    Theme::setIncreasedContrast(true);
    const QImage contrast = Snapshot::render(&card, 2);
    Theme::setIncreasedContrast(false);
    // Under increased contrast a card with a band is outlined in the band's colour, so the right
    // edge, far from the band itself, now shows it.
    EXPECT_TRUE(near(at(contrast, 299.5, 50), band.resolve(GetParam())));

    // With no band there is no colour to outline with: even under increased contrast the edge
    // stays the plain hairline, and the place where the band was shows fill.
    card.setBand(std::nullopt);
    Theme::setIncreasedContrast(true);
    const QImage plain = Snapshot::render(&card, 2);
    Theme::setIncreasedContrast(false);
    EXPECT_TRUE(near(at(plain, 299.5, 50), over(Theme::hairline().resolve(GetParam()), fill)));
    EXPECT_TRUE(near(at(plain, 2.5, 50), fill));
    EXPECT_EQ(label->geometry().x(), 16);
}

// Whether `part` holds `whole`'s pixels inside `region` (device pixels) and nothing outside it.
::testing::AssertionResult isPartOf(const QImage& part, const QImage& whole, const QRect& region) {
    // Both pictures must have the same size, since each coordinate of the whole is also read from
    // the part. The region may reach past the picture, because only pixels inside it are visited.
    // The first differing pixel ends the search and is reported in hex.
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            // Outside the region the pixel must be 0, fully transparent, as clear2x left it. The
            // comparison is exact, with no tolerance, so even a slightly different blend at a cut
            // edge fails.
            const QRgb want = region.contains(x, y) ? whole.pixel(x, y) : 0;
            if (part.pixel(x, y) != want)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                     << part.pixel(x, y) << ", not " << want;
        }
    return ::testing::AssertionSuccess();
}

// Makes a transparent picture with two device pixels per point: 300 by 3000 points give 600 by
// 6000 pixels. The pixel ratio lets painters on it work in points. The fill is needed because a
// new QImage starts with undefined contents, and isPartOf relies on untouched pixels being 0.
QImage clear2x(QSize points) {
    QImage image(points * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    return image;
}

// A repaint of a few points of a long card paints those points as the whole card's paint does
// them, whatever part of the card they are: its fills are cut to what is repainted.
TEST_P(ViewsRender, APartRepaintedIsThatPartOfTheWhole) {
    QWidget page;
    auto* card = new ContentCard(std::nullopt, 12, new TextLabel(QStringLiteral("Volumes")));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(13, 17, 13, 17);
    layout->addWidget(card);
    page.resize(300, 3000);
    // The page is never shown, so its pending layout requests are delivered by hand. The card then
    // has its place before the first paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // QWidget::render puts the top-left of the region at the given offset. Passing the region's
    // own top-left keeps each part where it lies on the page, so its pixels can be compared with
    // the whole at the same coordinates.
    const auto paint = [&](const QRegion& region) {
        QImage image = clear2x(page.size());
        QPainter painter(&image);
        page.render(&painter, region.boundingRect().topLeft(), region);
        return image;
    };
    const QImage whole = paint(QRegion(page.rect()));
    // The card covers x 13 to 287 and y 17 to 2983, so these parts take in plain fill, a rounded
    // corner, the straight lower edge with some page under it, and a spot of page the card doesn't
    // touch.
    const std::pair<const char*, QRect> parts[] = {
        {"the middle", QRect(140, 1500, 40, 40)},
        {"the top-left corner", QRect(5, 10, 30, 30)},
        {"the bottom edge", QRect(100, 2970, 60, 25)},
        {"beside the card", QRect(0, 100, 10, 10)},
    };
    // The parts are in points and the pictures in device pixels, hence the doubling: (140, 1500)
    // with size 40 by 40 becomes (280, 3000) with size 80 by 80.
    for (const auto& [what, points] : parts)
        EXPECT_TRUE(isPartOf(paint(QRegion(points)), whole, QRect(points.topLeft() * 2, points.size() * 2))) << what;

    // A painter's own clip cuts them the same way, under a translation.
    const QBrush brush(Theme::raised().resolve(GetParam()));
    const QRectF shape(3, 5, 200, 2900);
    // Draws a rounded rectangle and, 20 points inside it, a second shape through fillPath, so both
    // ways of filling are tested under a clip. Without a clip it gives the whole picture to
    // compare with.
    const auto fill = [&](std::optional<QRect> clip) {
        QImage image = clear2x(QSize(220, 2920));
        QPainter painter(&image);
        painter.translate(4, 6);
        // Set after the translation, so the clip is in the shifted coordinates, the same ones the
        // shapes use.
        if (clip) painter.setClipRect(*clip);
        fillRounded(painter, shape, 12, brush);
        fillPath(painter, continuousRoundedRect(shape.adjusted(20, 20, -20, -20), 30), brush);
        return image;
    };
    const QImage unclipped = fill(std::nullopt);
    // Each clip is moved by the translation and then doubled: (0, 0, 40, 40) covers device pixels
    // from (8, 12), 80 by 80. The last one reaches past the shape and past the picture's edge, so
    // a clip larger than what is drawn is covered too.
    for (const QRect clip : {QRect(0, 0, 40, 40), QRect(90, 1400, 50, 30), QRect(150, 2880, 80, 50)})
        EXPECT_TRUE(isPartOf(fill(clip), unclipped, QRect((clip.topLeft() + QPoint(4, 6)) * 2, clip.size() * 2)))
            << clip.x() << "," << clip.y();
}

// Three tiles stand side by side: a reported value with a warning colour and a history, the same
// one dimmed, and one without a reported value. Positions inside a tile are shifted by the tile's
// place to find them in the shared picture.
TEST_P(ViewsRender, FactTiles) {
    FactTile::Fields temperature{QStringLiteral("Temperature"), QStringLiteral("41 \u00B0C"),
                                 QStringLiteral("Warning at 70 \u00B0C"), Theme::orange(),
                                 QStringLiteral("exclamationmark.triangle.fill"), true, wave(60), false};
    FactTile::Fields dimmed = temperature;
    dimmed.dimmed = true;
    // Starts from the same warning colour and symbol as the first tile, so that what differs in
    // the picture comes from the value not being reported. Its history has a single point.
    FactTile::Fields unreported{QStringLiteral("Power on"), QStringLiteral("Not reported"), std::nullopt,
                                Theme::orange(), QStringLiteral("exclamationmark.triangle.fill"), false,
                                {{0, 1}}, false};
    auto* hot = new FactTile(temperature);
    auto* faint = new FactTile(dimmed);
    auto* missing = new FactTile(unreported);
    auto* grid = new QWidget;
    auto* row = new QHBoxLayout(grid);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    for (auto* tile : {hot, faint, missing}) row->addWidget(tile);
    // Three tiles of 200, two gaps of 12 and margins of 16 on both sides make 656 points, which
    // leaves each tile exactly 200 wide. The offsets below count on that.
    grid->resize(3 * 200 + 2 * 12 + 32, FactTile::kHeight + 32);
    const QImage image = picture(grid, QStringLiteral("fact-tiles"));

    EXPECT_EQ(hot->height(), 96);
    EXPECT_TRUE(hot->sparkline()->isVisibleTo(hot));
    EXPECT_FALSE(missing->sparkline()->isVisibleTo(missing));  // one point draws no line
    // The sparkline's geometry is relative to its tile, so the tile's own position is added to get
    // picture coordinates.
    const QRectF line = QRectF(hot->sparkline()->geometry()).translated(hot->pos());
    // The reference colour is the light value of Domain::tint, used for both palettes. It is
    // searched for anywhere in the sparkline's area, because where exactly the line runs depends
    // on the data.
    EXPECT_TRUE(anyIn(image, line, [](const QColor& c) { return tinted(c, QColor(78, 123, 166)); }));
    const QRectF valueRow = QRectF(12, 30, 180, 22).translated(hot->pos());
    EXPECT_TRUE(anyIn(image, valueRow, [](const QColor& c) { return tinted(c, QColor(255, 149, 0)); }));

    // A spot 185 points across a tile 200 wide and 20 down, where only the card's fill is
    // expected.
    const QPointF plain(hot->x() + 185, hot->y() + 20);
    EXPECT_TRUE(near(at(image, plain.x(), plain.y()), over(Theme::raised().resolve(GetParam()), window())));
    // Dimmed, the card stays whole and its texts keep their contrast: only the value turns secondary.
    EXPECT_TRUE(near(at(image, faint->x() + 185, faint->y() + 20), over(Theme::raised().resolve(GetParam()), window())));

    // Not reported: the value is secondary text, but the glyph keeps the value colour.
    const QPointF glyph(missing->x() + 12, missing->y() + 30);
    EXPECT_TRUE(anyIn(image, QRectF(glyph, QSizeF(18, 20)), [](const QColor& c) { return tinted(c, QColor(255, 149, 0)); }));
    // The symbol is looked for in a box 18 points wide, and the text box begins 22 points in, past
    // it. The symbol's orange therefore can't be mistaken for orange text.
    EXPECT_FALSE(anyIn(image, QRectF(glyph + QPointF(22, 0), QSizeF(150, 20)),
                       [](const QColor& c) { return tinted(c, QColor(255, 149, 0)); }));
}

// Bars at a half, at nothing and past full are read at single points along their middle. The box
// is 220 wide with margins of 10, so each bar runs from 10 to 210 and the half one changes colour
// at 110: it is read at 60 and at 160.
TEST_P(ViewsRender, CapsuleBars) {
    auto* half = new CapsuleBar(0.5, Ink(Domain::tint()));
    auto* empty = new CapsuleBar(0.0, Ink(Domain::tint()));
    auto* over1 = new CapsuleBar(1.5, Ink(Domain::tint()));
    std::unique_ptr<QWidget> box(column({half, empty, over1}, 10, 10));
    box->resize(220, 60);
    const QImage image = picture(box.get(), QStringLiteral("capsule-bars"));
    const QColor tint = Domain::tint().resolve(GetParam());
    const QColor track = over(Theme::chipFill().resolve(GetParam()), window());
    // The bars are read 3 points below their top, half the height of the 6-point dot.
    auto y = [](QWidget* w) { return w->y() + 3.0; };
    EXPECT_EQ(half->width(), 200);
    EXPECT_TRUE(near(at(image, 10 + 50, y(half)), tint));
    EXPECT_TRUE(near(at(image, 10 + 150, y(half)), track));
    EXPECT_TRUE(near(at(image, 10 + 3, y(empty)), tint));  // the 6-point dot
    // Twenty points in, the empty bar is already past its dot and must show the track alone, so
    // the dot doesn't pass for progress.
    EXPECT_TRUE(near(at(image, 10 + 20, y(empty)), track));
    // A fraction of 1.5 fills the bar up to its end and no further than its width, so a point 4
    // short of the end is tinted.
    EXPECT_TRUE(near(at(image, 10 + 196, y(over1)), tint));
}

TEST_P(ViewsRender, SheetScaffold) {
    // Each call builds new widgets, because two sheets are made below and a widget can have only
    // one parent. Twenty lines are more than the 200 points the scrolling sheet allows its
    // content.
    auto makeContent = [] {
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        l->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 20; ++i)
            l->addWidget(new TextLabel(QStringLiteral("Line %1 of a long plan").arg(i + 1), Theme::TextStyle::body));
        return content;
    };
    auto makeActions = [] {
        auto* actions = new QWidget;
        auto* l = new QHBoxLayout(actions);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        l->addWidget(new Button(QStringLiteral("Cancel")));
        auto* start = new Button(QStringLiteral("Start"));
        start->setProminent(true);
        l->addWidget(start);
        return actions;
    };
    auto* status = new SheetStatus;
    status->setNote(QStringLiteral("About 12 min for both tests"));
    // The 560 is the sheet's width and the 200 the greatest height of its scroll area, as the
    // checks below show. The last field decides whether the content scrolls.
    SheetScaffold::Fields fields{QStringLiteral("Test Work SSD"), QStringLiteral("2 tests"),
                                 QStringLiteral("play.circle"), Domain::tint(), 560, 200, true};
    SheetScaffold sheet(fields, makeContent(), status, makeActions());
    const QImage image = picture(&sheet, QStringLiteral("sheet-scaffold"));

    EXPECT_EQ(sheet.width(), 560);
    EXPECT_LE(sheet.scrollArea()->height(), 200);
    const QRect area = sheet.contentArea()->geometry();
    // The point lies close to the right edge, 540 of 560, beyond the short lines of text. The
    // sheet's background is opaque in both palettes, so no blending is needed to know the expected
    // colour.
    EXPECT_TRUE(near(at(image, 540, area.center().y()), Theme::sheetBackground().resolve(GetParam()), 1));
    // The header is washed with the tint at 16 %. The wash is read at the very first device pixel
    // of the sheet, so it has to reach into the corner.
    QColor wash = Domain::tint().resolve(GetParam());
    wash.setAlphaF(0.16f);
    EXPECT_TRUE(near(at(image, 0.25, 0.25), over(wash, window()), 4));
    const QRect row = sheet.actionRow()->geometry();
    const QColor bar = over(Theme::material().resolve(GetParam()), window());
    // A quarter of a point below the row's top falls on the first device pixel at 2×, which is the
    // hairline. The middle of the row, between text and buttons, shows the bar's own material.
    EXPECT_TRUE(near(at(image, 300, row.top() + 0.25), over(Theme::hairline().resolve(GetParam()), bar)));
    EXPECT_TRUE(near(at(image, 300, row.center().y()), bar));
    // Buttons are found in the order they were added, so the last one is Start. It is read 4
    // points in from its left, inside the fill and before the title.
    auto* start = sheet.findChildren<Button*>().last();
    const QPoint middle = start->mapTo(&sheet, QPoint(4, start->height() / 2));
    EXPECT_TRUE(tinted(at(image, middle.x(), middle.y()), Theme::actionColor()));

    // Without scrolling the content area takes the content's whole height.
    SheetScaffold::Fields still = fields;
    still.scrolls = false;
    still.subtitle = QString();
    SheetScaffold tall(still, makeContent(), nullptr, makeActions());
    picture(&tall, QStringLiteral("sheet-scaffold-unscrolled"));
    // The same twenty lines now push the area past 300 points, where the scrolling sheet stopped
    // at 200. The width stays 560 either way.
    EXPECT_GT(tall.contentArea()->height(), 300);
    EXPECT_EQ(tall.width(), 560);
    const auto labels = tall.header()->findChildren<TextLabel*>();
    // The title and subtitle labels both exist even when the subtitle is empty; the second is
    // hidden, not left out. The count must hold before labels[1] is read.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_FALSE(labels[1]->isVisibleTo(tall.header()));  // an empty subtitle shows the title alone
}

// Three status rows are compared by whether red appears anywhere in them: a note with an error, a
// note alone, and an error with an empty text. Setting an error wins over the note whatever the
// order, and it is the fact of an error that counts, not its text.
TEST_P(ViewsRender, SheetStatusShowsTheErrorOverTheNote) {
    auto* both = new SheetStatus;
    both->setNote(QStringLiteral("Ready"));
    both->setError(QStringLiteral("The volume went away."));
    auto* note = new SheetStatus;
    note->setNote(QStringLiteral("Ready"));
    auto* emptyError = new SheetStatus;
    emptyError->setError(QString());
    std::unique_ptr<QWidget> box(column({both, note, emptyError}));
    box->resize(320, 110);
    const QImage image = picture(box.get(), QStringLiteral("sheet-status"));
    const QColor red = Theme::red().resolve(GetParam());
    auto reddish = [&](const QColor& c) { return tinted(c, red); };
    EXPECT_TRUE(anyIn(image, QRectF(both->geometry()), reddish));
    EXPECT_FALSE(anyIn(image, QRectF(note->geometry()), reddish));
    EXPECT_TRUE(anyIn(image, QRectF(emptyError->geometry()), reddish));  // an empty error still shows
    EXPECT_EQ(both->findChildren<TextLabel*>().first()->text(), "The volume went away.");
}

// An icon button looks 30 points wide but answers clicks over 44, so 7 points stick out on each
// side. The layout has to place it by the 30, while the widget itself stays 44.
TEST_P(ViewsRender, IconButtonsTakeTheirSizeAndReactOver44Points) {
    int clicks = 0;
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(8);
    auto* label = new TextLabel(QStringLiteral("Backup"));
    row->addWidget(label);
    auto* plain = new IconButton(QStringLiteral("eject"), QStringLiteral("Eject"), std::nullopt, 30, [&] { ++clicks; });
    auto* red = new IconButton(QStringLiteral("trash"), QStringLiteral("Remove"), Ink(Theme::red()), 30, {});
    // A plain addWidget would reserve the full 44 and push the neighbours 7 points away on each
    // side. addWithOutset makes the layout count only the visible 30.
    addWithOutset(row, plain, Qt::AlignVCenter);
    addWithOutset(row, red, Qt::AlignVCenter);
    row->addStretch(1);
    std::unique_ptr<QWidget> owner(box);
    box->resize(240, 70);
    const QImage image = picture(box, QStringLiteral("icon-buttons"));

    EXPECT_EQ(plain->size(), QSize(44, 44));
    // QRect::right() is the last column inside the rectangle, so 1 is added to reach the label's
    // edge, then the spacing of 8. The button starts 7 points before its visible part, which is
    // why 7 is added to its x.
    EXPECT_EQ(plain->x() + 7, label->geometry().right() + 1 + 8);  // the layout gave it 30
    // The visible part starts at (7, 7), so a click at (2, 2) lands only in the extra reach.
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(2, 2));  // inside the reach, outside the 30
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(anyIn(image, QRectF(red->geometry()), [&](const QColor& c) { return tinted(c, Theme::red().resolve(GetParam())); }));
    // The first button was given no ink of its own, so it must stay close to grey in both
    // palettes, while the second one takes the red it was given.
    EXPECT_FALSE(anyIn(image, QRectF(plain->geometry()), [&](const QColor& c) { return c.hsvSaturation() > 40; }));
    EXPECT_EQ(plain->toolTip(), "Eject");
}

TEST_P(ViewsRender, FormSectionsTakeTheSectionTint) {
    auto* outer = new QWidget;
    // The tint is set on the outer widget alone, and the symbol of a section inside it is expected
    // to pick it up.
    setDomainTint(outer, Theme::green());
    auto* read = new FormSection(QStringLiteral("Read test"), QStringLiteral("magnifyingglass.circle"), std::nullopt,
                                 new TextLabel(QStringLiteral("Reads every file on the volume once.")),
                                 new Button(QStringLiteral("Remove")));
    auto* accessory = new Button(QStringLiteral("Hidden"));
    auto* untitled = new FormSection(std::nullopt, QStringLiteral("speedometer"), std::nullopt,
                                     new TextLabel(QStringLiteral("No header here.")), accessory);
    auto* l = new QVBoxLayout(outer);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(12);
    l->addWidget(read);
    l->addWidget(untitled);
    std::unique_ptr<QWidget> owner(outer);
    outer->resize(420, 200);
    const QImage image = picture(outer, QStringLiteral("form-sections"));

    const QColor green = Theme::green().resolve(GetParam());
    // The box searched begins 14 points in from the section's corner and is just big enough for
    // the symbol in its header, so green elsewhere in the section wouldn't satisfy the check.
    EXPECT_TRUE(anyIn(image, QRectF(read->geometry().topLeft() + QPoint(14, 14), QSizeF(24, 22)),
                      [&](const QColor& c) { return tinted(c, green); }));
    const QColor fill = over(Theme::raised().resolve(GetParam()), window());
    EXPECT_TRUE(near(at(image, read->geometry().right() - 30, read->geometry().bottom() - 6), fill));
    // right() is the section's last column, and half a point further is that column's last device
    // pixel at 2×, where the hairline runs.
    EXPECT_TRUE(near(at(image, read->geometry().right() + 0.5, read->geometry().center().y()),
                     over(Theme::hairline().resolve(GetParam()), fill)));
    EXPECT_FALSE(accessory->isVisible());
}

TEST_P(ViewsRender, EmptyState) {
    auto* actions = new Button(QStringLiteral("Measure Again"));
    const QString longMessage = QStringLiteral(
        "Halvora measures the hidden System Data of the startup disk by the places it knows. "
        "It found nothing to measure here. Plug in a drive or open the settings to choose another disk, "
        "then measure again. Every place is measured in the background and nothing is removed without asking. "
        "If a place needs more access, the page says which and how to grant it. This text goes on long past "
        "the six lines an empty state shows, so the end of it is cut off with an ellipsis at the sixth line.");
    EmptyStateView view(QStringLiteral("Nothing measured yet"), longMessage, QStringLiteral("square.stack.3d.up"),
                        Domain::tint(), actions);
    view.resize(600, 460);
    const QImage image = picture(&view, QStringLiteral("empty-state"));

    const auto texts = view.findChildren<TextLabel*>();
    ASSERT_EQ(texts.size(), 2);
    // The message is wrapped at 440 points, the widest the text may get, and cut after the sixth
    // line. The ellipsis on that last line shows that text was dropped, not just pushed out of
    // view.
    EXPECT_EQ(texts[1]->lines(440).size(), 6);
    EXPECT_LE(texts[1]->width(), 440);
    EXPECT_TRUE(texts[1]->lines(440).last().endsWith(QStringLiteral("\u2026")));
    const auto children = view.findChildren<QWidget*>();
    // The disc behind the symbol has no name to look it up by, so it is found by its size of 112
    // by 112. The assertion below must stop the test if there is none, as the iterator is
    // dereferenced next.
    auto found = std::find_if(children.begin(), children.end(), [](QWidget* w) { return w->size() == QSize(112, 112); });
    ASSERT_NE(found, children.end());
    QWidget* disc = *found;
    EXPECT_NEAR(disc->geometry().center().x(), view.width() / 2, 1);
    // The disc's radius is 56, so 46 points left of its centre is still inside it but clear of the
    // symbol in the middle.
    const QPoint inside = disc->geometry().center() + QPoint(-46, 0);
    EXPECT_TRUE(near(at(image, inside.x(), inside.y()), over(Domain::tint().withOpacity(0.12).resolve(GetParam()), window())));
    // The view raises the button it is given to the large control size; the test never sets one
    // itself.
    EXPECT_EQ(Theme::controlSize(actions), Theme::ControlSize::large);
    EXPECT_EQ(actions->height(), Theme::controlHeight(Theme::ControlSize::large));
}

TEST_P(ViewsRender, IconBadgeAndShadow) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(24, 24, 24, 24);
    auto* badge = new IconBadge(QStringLiteral("checkmark.shield"), Theme::green(), 36);
    addWithOutset(row, badge, Qt::AlignCenter);
    std::unique_ptr<QWidget> owner(box);
    // Margins of 24 on both sides and a badge of 36 make 84, so the layout fits exactly when it
    // counts the badge without the room for its shadow.
    box->resize(84, 84);
    const QImage image = picture(box, QStringLiteral("icon-badge"));
    // The badge widget is larger than its 36 points because the shadow needs room to be drawn in.
    // Taking the outset off gives the visible square.
    const QRect slot = badge->geometry().marginsRemoved(badge->outset());
    EXPECT_EQ(slot.size(), QSize(36, 36));
    EXPECT_TRUE(tinted(at(image, slot.left() + 3, slot.center().y()), Theme::green().resolve(GetParam())));
    // White symbol in the middle, a tinted shadow below.
    EXPECT_TRUE(anyIn(image, QRectF(slot.adjusted(8, 8, -8, -8)), [](const QColor& c) { return c.lightness() > 240; }));
    // Three points below the visible square the window must not show through unchanged: the shadow
    // reaches there. The tolerance of 2 is small because the shadow is faint.
    EXPECT_FALSE(near(at(image, slot.center().x(), slot.bottom() + 3), window(), 2));
}

TEST_P(ViewsRender, ToastStackOverItsHost) {
    Toasts toasts{Timers::continuous()};
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(640, 360);
    ToastStack stack(toasts, &host);
    // Without animation each row is at its final place as soon as it is shown, so the geometry can
    // be compared exactly.
    stack.setAnimated(false);
    toasts.show({QStringLiteral("eject-A"), QStringLiteral("eject"), QStringLiteral("Ejected Work SSD"), std::nullopt,
                 std::nullopt, ToastItem::Tone::success});
    toasts.show({QStringLiteral("clean-caches"), QStringLiteral("exclamationmark.triangle"),
                 QStringLiteral("Freed 2.1 GB from caches. 3 items couldn\u2019t be removed."),
                 QStringLiteral("~/Library/Caches/com.example.app: Permission denied; the folder belongs to another "
                                "user and the remaining items were left where they are for now"),
                 std::nullopt, ToastItem::Tone::failure});
    toasts.show({QStringLiteral("run"), QStringLiteral("play.circle"), QStringLiteral("Read test running"),
                 QStringLiteral("41 %"), 0.41, ToastItem::Tone::running});
    const QImage image = picture(&host, QStringLiteral("toast-stack"));

    const auto rows = stack.rows();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are placed relative to the stack, so the stack's position is added to compare them
        // with the host.
        const QRect r = rows[i]->geometry().translated(stack.pos());
        EXPECT_LE(r.width(), 360);
        // right() is the last column inside the row, hence the extra 1: in a host 640 wide with a
        // margin of 16 it is 623. The vertical checks count the same way, with gaps of 8 between
        // rows.
        EXPECT_EQ(r.right(), host.width() - 16 - 1) << i;  // aligned to the trailing edge
        if (i > 0) {
            EXPECT_EQ(r.top(), rows[i - 1]->geometry().translated(stack.pos()).bottom() + 1 + 8);
        }
    }
    EXPECT_EQ(rows.back()->geometry().translated(stack.pos()).bottom(), host.height() - 16 - 1);
    const QColor orange = Theme::orange().resolve(GetParam()), tint = Domain::tint().resolve(GetParam());
    // Cuts the row down to a strip at its leading side, where the symbol is: a row 360 wide leaves
    // the points from 8 to 40. Colours in the text or at the close button are kept out.
    const QRectF failure = QRectF(rows[1]->geometry().translated(stack.pos())).adjusted(8, 0, -320, 0);
    EXPECT_TRUE(anyIn(image, failure, [&](const QColor& c) { return tinted(c, orange); }));
    const QRectF success = QRectF(rows[0]->geometry().translated(stack.pos())).adjusted(8, 0, 0, 0);
    EXPECT_TRUE(anyIn(image, success, [&](const QColor& c) { return tinted(c, tint); }));
    EXPECT_FALSE(anyIn(image, success, [&](const QColor& c) { return tinted(c, orange); }));
    // A failure's reason shows whole, however many lines it takes; a note keeps to two.
    const auto detail = rows[1]->findChildren<TextLabel*>().last();
    const QStringList lines = detail->lines(detail->width());
    // The reason is wrapped at the width the label really has. It needs at least three lines, ends
    // with its own last words and has height enough for all of them, so nothing is cut.
    EXPECT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.join(u' ').endsWith(QStringLiteral("left where they are for now"))) << lines.join(u'|').toStdString();
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));

    // Closing a row goes through the shared toasts: the item leaves the list, and the stack drops
    // the row in step with it. Both are checked, and the item now first shows that the right one
    // went.
    QTest::mouseClick(rows[0]->closeButton(), Qt::LeftButton);
    ASSERT_EQ(toasts.items().size(), 2u);
    EXPECT_EQ(toasts.items()[0].id, "clean-caches");
    EXPECT_EQ(stack.rows().size(), 2u);
}

// A toast covers nothing the page shows: it lies beside the page's column where the host has room
// for it, else the page ends above a strip of its own at the bottom, and takes the strip back once
// the toast is gone. A toast that a banner of the page already says is not shown at all.
TEST_P(ViewsRender, ToastsCoverNothingThePageShows) {
    Toasts toasts{Timers::continuous()};
    QWidget host;
    host.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageScroll(868, 16);
    for (int i = 0; i < 12; ++i) {
        auto* text =
            new TextLabel(QStringLiteral("Some folders weren\u2019t measured: their permissions keep them "
                                         "private. Change them only if you want those counted."));
        text->setMaxLines(0);
        page->addWidget(new ContentCard(std::nullopt, 16, text));
    }
    layout->addWidget(page);
    // The page's column is at most 868 wide, so 1368 leaves 500 points beside it for a toast. The
    // later width of 528 is narrower than the column and leaves none.
    host.resize(1368, 500);
    ToastStack stack(toasts, &host);
    stack.setAnimated(false);
    const ToastItem ejected{QStringLiteral("eject-A"),
                            QStringLiteral("eject"),
                            QStringLiteral("Ejected Work SSD"),
                            std::nullopt,
                            std::nullopt,
                            ToastItem::Tone::success};
    toasts.show(ejected);
    // Several rounds are run because handling one event can post the next, such as a layout
    // request after the page's room changes.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    picture(&host, QStringLiteral("toast-beside-the-column"));
    settle();
    ASSERT_EQ(stack.rows().size(), 1u);
    // Both places are worked out anew on every call and in the host's coordinates, so they can be
    // compared with each other again after the host is resized or the toast moves.
    const auto placed = [&] { return stack.rows().front()->geometry().translated(stack.pos()); };
    const auto column = [&] { return QRect(page->content()->mapTo(&host, QPoint(0, 0)), page->content()->size()); };
    EXPECT_FALSE(placed().intersects(column())) << "beside the column";
    EXPECT_EQ(page->geometry().bottom() + 1, host.height()) << "the page keeps the whole height";

    host.resize(528, 500);
    settle();
    picture(&host, QStringLiteral("toast-under-the-page"));
    EXPECT_EQ(placed().bottom() + 1, host.height() - 16);
    // A gap of at least 16 points stays between the end of the page and the toast, the same
    // distance the toast keeps from the host's bottom.
    EXPECT_LE(page->geometry().bottom() + 1 + 16, placed().top()) << "the page ends above the toast";

    toasts.close(ejected);
    settle();
    EXPECT_EQ(page->geometry().bottom() + 1, host.height()) << "the strip goes with the toast";

    auto* banner = new TextLabel(QStringLiteral("Freed 2.1 GB from caches."));
    // Registers the banner as already saying this text. The toast shown next carries the very same
    // text as its title, which is what makes it redundant.
    ToastStack::says(banner, banner->text());
    page->addWidget(banner);
    toasts.show({QStringLiteral("clean-caches"), QStringLiteral("checkmark.circle"), banner->text(), std::nullopt,
                 std::nullopt, ToastItem::Tone::failure});
    EXPECT_TRUE(stack.rows().empty()) << "the banner says it already";
    // The row is missing at once, but the item is looked for only after events have run, so the
    // toast may be closed a little later than it is held back.
    settle();
    EXPECT_TRUE(toasts.items().empty()) << "and the toast is closed";
}

// Animation is left on here, unlike in the tests above, and followed over real time. It runs in
// one palette only, since the movement is what matters and not the colours.
TEST(ToastStackMotion, RowsSlideInAndOutAndAreGone) {
    QApplication::setPalette(Theme::palette(Appearance::light));
    Toasts toasts{Timers::continuous()};
    QWidget host;
    host.resize(640, 360);
    host.show();
    ToastStack stack(toasts, &host);
    const ToastItem item{QStringLiteral("eject-A"), QStringLiteral("eject"), QStringLiteral("Ejected Work SSD"),
                         std::nullopt, std::nullopt, ToastItem::Tone::success};
    toasts.show(item);
    ASSERT_EQ(stack.rows().size(), 1u);
    // A QPointer turns null when the row is destroyed, which is how the end of the slide out is
    // noticed below without touching a deleted widget.
    QPointer<ToastRow> row = stack.rows().front();
    EXPECT_LT(row->presence(), 1.0);  // entering
    // Presence grows from below 1 to exactly 1 while the row slides in. Once there, the row must
    // have no graphics effect left on it.
    EXPECT_TRUE(testing::waitUntil([&] { return row->presence() == 1.0; })) << row->presence();
    EXPECT_EQ(row->geometry().translated(stack.pos()).right(), host.width() - 16 - 1);
    EXPECT_EQ(row->graphicsEffect(), nullptr);

    toasts.close(item);
    // The list of rows forgets a closed toast immediately, while its widget lives on until it has
    // slid out. Code that needs the visible widget can't rely on rows() during that time.
    EXPECT_TRUE(stack.rows().empty());
    ASSERT_FALSE(row.isNull());  // still sliding out
    EXPECT_TRUE(testing::waitUntil([&] { return row.isNull(); }));
    // With its last row gone the stack hides itself, so it doesn't lie over the page as an empty
    // widget.
    EXPECT_FALSE(stack.isVisible());
}

// Warning and error text reads at 4.5 : 1 on every ground it is written on: the window, a card on
// it, a sheet and a card on that, a field and a table's rows. Orange text on white, as the symbols'
// orange, was about 2.2 : 1.
TEST_P(ViewsRender, WarningAndErrorTextReadsOnEveryGround) {
    const Appearance look = GetParam();
    const QPalette palette = Theme::palette(look);
    const QColor sheet = Theme::sheetBackground().resolve(look);
    const QColor raised = Theme::raised().resolve(look);
    // Contrast is measured between opaque colours, so a translucent ground is first laid over what
    // is behind it. A card appears twice because it looks different on the window and on a sheet.
    const struct {
        const char* name;
        QColor color;
    } grounds[] = {
        {"window", window()},
        {"card", over(raised, window())},
        {"sheet", sheet},
        {"card on a sheet", over(raised, sheet)},
        {"field", palette.color(QPalette::Base)},
        {"alternate row", palette.color(QPalette::AlternateBase)},
    };
    for (const auto& [what, ink] : {std::pair{"warning", &Theme::warningText()}, std::pair{"error", &Theme::errorText()}})
        for (const auto& ground : grounds)
            EXPECT_GE(testing::contrast(ink->resolve(look), ground.color), DesignRules::kTextContrast)
                << what << " text on the " << ground.name;
}

// Secondary text (notes, dimmed rows and tiles, meta lines) reads at 4.5 : 1 on every ground it is
// written on, wells and table rows included. Dimmed System Data notes read 2.6 : 1 in the light.
TEST_P(ViewsRender, SecondaryTextReadsOnEveryGround) {
    const Appearance look = GetParam();
    const QPalette palette = Theme::palette(look);
    const QColor sheet = Theme::sheetBackground().resolve(look);
    const QColor card = over(Theme::raised().resolve(look), window());
    // A card on a sheet has its own colour, and a well on that card is blended a second time. Each
    // ground is therefore built up layer by layer from the bottom.
    const QColor sheetCard = over(Theme::raised().resolve(look), sheet);
    const struct {
        const char* name;
        QColor color;
    } grounds[] = {
        {"window", window()},
        {"card", card},
        {"sheet", sheet},
        {"card on a sheet", sheetCard},
        {"well on a card", over(Theme::inset().resolve(look), card)},
        {"well on a sheet's card", over(Theme::inset().resolve(look), sheetCard)},
        {"field", palette.color(QPalette::Base)},
        {"alternate row", palette.color(QPalette::AlternateBase)},
    };
    // The ink is laid over each ground before it is measured, so a translucent label counts with
    // the colour it has there. The same ink can pass on one ground and fail on another.
    for (const auto& ground : grounds)
        EXPECT_GE(testing::contrast(over(Theme::secondaryLabel().resolve(look), ground.color), ground.color),
                  DesignRules::kTextContrast)
            << "secondary text on the " << ground.name;
}

// Text that is neither primary nor secondary, on the grounds it is written on, reads at 4.5 : 1 too:
// the self-test line in the accent on the verdict card (4.46 : 1 in the light when it took the
// accent itself), and a figure on the selected sidebar row (4.04 : 1 in the dark when it kept the
// secondary ink on the selection's fill).
TEST_P(ViewsRender, AccentAndSelectedRowTextReads) {
    const Appearance look = GetParam();
    const QColor card = over(Theme::raised().resolve(look), window());
    // The selection's fill is laid over the window first, then measured with the palette's primary
    // text, the ink a figure takes on the selected row.
    const QColor selected = over(Sidebar::selectionFill().resolve(look), window());
    const struct {
        const char* what;
        QColor ink;
        QColor ground;
    } cases[] = {
        {"the self-test line on the verdict card", Domain::tintText().resolve(look), card},
        {"the self-test line on the window", Domain::tintText().resolve(look), window()},
        {"a figure on the selected sidebar row", Theme::palette(look).color(QPalette::WindowText), selected},
    };
    for (const auto& c : cases) EXPECT_GE(testing::contrast(c.ink, c.ground), DesignRules::kTextContrast) << c.what;
}

// Check boxes are edged so that they stand out from every ground they sit on, and a checked one is
// filled with the accent colour.
TEST_P(ViewsRender, CheckBoxesStandOutOnCardsAndSheets) {
    const Appearance look = GetParam();
    const QColor card = over(Theme::raised().resolve(look), window());
    // The edge colour is checked as a token first, against the plain grounds. The drawn pixels are
    // checked further down, where blending could still weaken it.
    for (const QColor& ground : {window(), card, Theme::sheetBackground().resolve(look)})
        EXPECT_GE(testing::contrast(Theme::controlEdge().resolve(look), ground), DesignRules::kEdgeContrast) << ground.name().toStdString();

    auto* off = new QCheckBox(QStringLiteral("Read test"));
    auto* on = new QCheckBox(QStringLiteral("Speed test"));
    on->setChecked(true);
    ContentCard shown(std::nullopt, 16, column({off, on}, 12, 0));
    shown.resize(300, 120);
    const QImage image = picture(&shown, QStringLiteral("check-boxes"));
    // Asks the style where it draws the box itself, without the label, and moves that rectangle
    // into the card's coordinates, so the test follows the style if the box's size or place
    // changes.
    auto indicator = [&](QCheckBox* box) {
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        return r.translated(box->mapTo(&shown, QPoint(0, 0)));
    };
    // The unchecked box's edge, across its middle.
    const QRect box = indicator(off);
    // 1 is the lowest contrast two colours can have, so any visible edge raises it. The scan goes
    // over the first 4 points in half-point steps, one device pixel at 2×, and keeps the
    // strongest, since the edge's exact column isn't assumed.
    double edge = 1;
    for (qreal x = box.left(); x < box.left() + 4; x += 0.5)
        edge = std::max(edge, testing::contrast(at(image, x, box.center().y() + 0.5), card));
    EXPECT_GE(edge, DesignRules::kEdgeContrast);
    // Inside, the box is its fill at every scale (no line across it where the corners meet).
    const QColor inside = over(Theme::controlFill().resolve(look), card);
    const QImage one = Snapshot::render(&shown, 1);
    // Two spots are read in the empty box, its middle and one 3 points to the left, at both
    // scales.
    for (const QPointF& p : {QPointF(box.center()) + QPointF(0.5, 0.5), QPointF(box.center()) + QPointF(-2.5, 0.5)}) {
        EXPECT_TRUE(near(one.pixelColor(p.toPoint()), inside, 4)) << "1x " << p.x() << ", " << p.y();
        EXPECT_TRUE(near(at(image, p.x(), p.y()), inside, 4)) << "2x " << p.x() << ", " << p.y();
    }
    // The checked one is filled with the accent colour (its tick runs through the middle).
    const QRect ticked = indicator(on);
    // Three points in from the corner is past the edge but away from the tick, so the plain accent
    // fill is expected there.
    EXPECT_TRUE(near(at(image, ticked.left() + 3, ticked.top() + 3), Theme::accent(on), 8));
    EXPECT_TRUE(anyIn(image, QRectF(ticked), [](const QColor& c) { return c.lightness() > 240; }));
}

// An unticked check box's and an unchosen radio button's edge stands out at 3 : 1 from the card it
// sits on, on the window and on a sheet, at 1× as at 2×: the tests sheet's radio buttons were
// 1.36 : 1 on their card in the dark, and a box's edge, blended across two pixels at 1×, 2.2 : 1.
TEST_P(ViewsRender, UntickedControlsStandOutOnEveryCard) {
    const Appearance look = GetParam();
    for (const bool onSheet : {false, true}) {
        QWidget host;
        QPalette palette = host.palette();
        // The host's window colour is set to the sheet's background or to the window's, so the
        // card is blended over the same ground it has in a real sheet or page.
        palette.setColor(QPalette::Window, onSheet ? Theme::sheetBackground().resolve(look) : window());
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        auto* box = new QCheckBox(QStringLiteral("Speed test"));
        auto* radio = new QRadioButton(QStringLiteral("Short self-test"));
        auto* chosen = new QRadioButton(QStringLiteral("Extended self-test"));
        chosen->setChecked(true);
        auto* card = new ContentCard(std::nullopt, 16, column({box, radio, chosen}, 12, 0));
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(card);
        host.resize(340, 180);
        const QString name = onSheet ? QStringLiteral("controls-on-sheet") : QStringLiteral("controls-on-window");
        picture(&host, name);
        for (const int scale : {1, 2}) {
            const QImage image = Snapshot::render(&host, scale);
            // Measures the strongest contrast along the control's leading edge in device pixels.
            // The rectangle comes from the style in points and is scaled by hand, so the same
            // lambda serves both scales and both kinds of button.
            const auto edge = [&](QAbstractButton* button, QStyle::SubElement element) {
                QStyleOptionButton option;
                option.initFrom(button);
                const QRect r = button->style()->subElementRect(element, &option, button).translated(
                    button->mapTo(&host, QPoint(0, 0)));
                // Across the control's leading edge at its middle, against the card just outside it.
                const int y = int((r.top() + r.height() / 2.0) * scale);
                // The ground is read from the picture, 3 points left of the control and still
                // inside the card's padding of 16. The edge is thus judged against what is really
                // next to it.
                const QColor ground = image.pixelColor((r.left() - 3) * scale, y);
                double most = 1;
                for (int x = r.left() * scale; x < (r.left() + 3) * scale; ++x)
                    most = std::max(most, testing::contrast(image.pixelColor(x, y), ground));
                return most;
            };
            EXPECT_GE(edge(box, QStyle::SE_CheckBoxIndicator), DesignRules::kEdgeContrast)
                << "check box on " << name.toStdString() << " at " << scale << "x";
            EXPECT_GE(edge(radio, QStyle::SE_RadioButtonIndicator), DesignRules::kEdgeContrast)
                << "radio button on " << name.toStdString() << " at " << scale << "x";
        }
        // The chosen one is filled with the accent colour.
        QStyleOptionButton option;
        option.initFrom(chosen);
        const QRect dot = chosen->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, chosen).translated(
            chosen->mapTo(&host, QPoint(0, 0)));
        const QImage image = Snapshot::render(&host, 2);
        // Read 2.5 points in from the left, between the button's rim and the mark at its centre.
        EXPECT_TRUE(near(at(image, dot.left() + 2.5, dot.center().y() + 0.5), Theme::accent(chosen), 8));
    }
}

// A filled button's ring goes around its fill in the ring's colour, even where the button sits in
// a row with no room to spare; nothing is drawn inside the fill.
TEST_P(ViewsRender, AFilledButtonsRingGoesAroundItsFill) {
    // Whether rings show is a setting shared by the whole process. It is set to a known state at
    // the start and put back after the focused picture, so other tests draw without rings.
    FocusRing::setKeyboard(false);
    QWidget window;
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* cancel = new Button(QStringLiteral("Cancel"));
    auto* start = new Button(QStringLiteral("Start"));
    start->setProminent(true);
    row->addWidget(cancel);
    row->addWidget(start);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(actions);
    window.show();
    window.activateWindow();
    // Only a widget in the active window holds the keyboard focus. Without it the ring would be
    // missing for a reason that has nothing to do with drawing, so the test stops here.
    ASSERT_TRUE(testing::windowActive(&window));
    start->setFocus(Qt::TabFocusReason);
    // Start already has the focus in this picture. The only difference from the next one is the
    // keyboard setting, so what changes between them is the ring.
    const QImage plain = picture(&window, QStringLiteral("filled-button"));
    FocusRing::setKeyboard(true);
    const QImage ringed = picture(&window, QStringLiteral("filled-button-focused"));
    FocusRing::setKeyboard(false);

    const QRect r(start->mapTo(&window, QPoint(0, 0)), start->size());
    // The ring is the accent at 60 %, so the expected colour is that laid over the window behind
    // it.
    QColor ring = Theme::accent(start);
    ring.setAlphaF(0.6f);
    const QColor expected = over(ring, window.palette().color(QPalette::Window));
    // All three points lie 2 points outside the fill. right() and bottom() name the last column
    // and row inside the rectangle, so there it takes 3 to get as far out as 2 does at the top.
    for (const QPointF& p : {QPointF(r.center().x(), r.top() - 2), QPointF(r.right() + 3, r.center().y()),
                             QPointF(r.center().x(), r.bottom() + 3)}) {
        EXPECT_TRUE(near(at(ringed, p.x(), p.y()), expected, 12)) << p.x() << ", " << p.y();
        EXPECT_TRUE(near(at(plain, p.x(), p.y()), window.palette().color(QPalette::Window), 2));
    }
    // The fill's edge is as it was.
    for (const QPointF& p : {QPointF(r.center().x(), r.top() + 1.25), QPointF(r.left() + 1.25, r.center().y())})
        EXPECT_TRUE(near(at(ringed, p.x(), p.y()), at(plain, p.x(), p.y()), 2));
    EXPECT_TRUE(near(at(picture(&window, QStringLiteral("filled-button-after")), r.center().x(), r.top() - 2),
                     window.palette().color(QPalette::Window), 2))
        << "a click's way of moving leaves no ring";
}

// Follows the banner's state to what it shows: the fraction drives the progress line, the paused
// flag the button's title, and the last flag whether pausing is possible. The callbacks are given
// in the order show, pause, cancel, and one counter each tells them apart.
TEST_P(ViewsRender, CopyBanner) {
    int pauses = 0, cancels = 0, shows = 0;
    CopyBanner::State state{QStringLiteral("Read test \u00B7 Work SSD"),
                            {QStringLiteral("12,345 files read"), QStringLiteral("2 GB of 412 GB")}, 0.4, false, true};
    CopyBanner banner(state, [&] { ++shows; }, [&] { ++pauses; }, [&] { ++cancels; });
    banner.resize(640, banner.sizeHint().height());
    const QImage image = picture(&banner, QStringLiteral("copy-banner"));
    // The edge is the tint at 30 % drawn on top of the banner's own 8 % wash, so two layers are
    // blended over the window to get the expected colour.
    EXPECT_TRUE(near(at(image, 0.5, banner.height() / 2.0), over(Domain::tint().withOpacity(0.3).resolve(GetParam()),
                                                                  over(Domain::tint().withOpacity(0.08).resolve(GetParam()), window())),
                     4));
    EXPECT_TRUE(near(at(image, 30, 5), over(Domain::tint().withOpacity(0.08).resolve(GetParam()), window())));
    EXPECT_EQ(banner.pauseButton()->text(), "Pause");
    EXPECT_TRUE(banner.findChild<ProgressLine*>()->isVisibleTo(&banner));

    state.paused = true;
    // A new state is applied to the same banner, and its buttons keep working afterwards: each of
    // the three clicks reaches its own callback once.
    banner.setState(state);
    EXPECT_EQ(banner.pauseButton()->text(), "Resume");
    QTest::mouseClick(banner.pauseButton(), Qt::LeftButton);
    QTest::mouseClick(banner.showButton(), Qt::LeftButton);
    QTest::mouseClick(banner.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(cancels, 1);

    // A check has no fraction and can't be paused. The progress line is hidden, the pause button
    // stays but is disabled and says why, and because no show callback is passed there is no show
    // button at all.
    state = {QStringLiteral("Filesystem check \u00B7 Work SSD"), {QStringLiteral("Checking the catalog")}, std::nullopt,
             false, false};
    CopyBanner check(state, {}, [&] { ++pauses; }, [] {});
    check.resize(640, check.sizeHint().height());
    picture(&check, QStringLiteral("copy-banner-check"));
    EXPECT_EQ(check.showButton(), nullptr);
    EXPECT_FALSE(check.findChild<ProgressLine*>()->isVisibleTo(&check));
    EXPECT_FALSE(check.pauseButton()->isEnabled());
    EXPECT_EQ(check.pauseButton()->toolTip(), QStringLiteral("The filesystem check can\u2019t be paused"));
}

TEST_P(ViewsRender, PageFrameCentresItsColumn) {
    auto* content = new ContentCard(std::nullopt, 16, new TextLabel(QStringLiteral("A card in the column")));
    PageFrame frame(720, content);
    frame.resize(1000, 240);
    picture(&frame, QStringLiteral("page-frame"));
    // The column of 720 is centred in 1000, so it starts at (1000 - 720) / 2 = 140, and its
    // padding of 24 comes on top. Both sides of the padding come off the content's width, giving
    // 672.
    EXPECT_EQ(content->mapTo(&frame, QPoint(0, 0)), QPoint(140 + 24, 24));
    EXPECT_EQ(content->width(), 720 - 48);
    // Narrower than the column, the frame has nothing to centre: the column takes the full 600,
    // the offset falls to the padding alone and the content is 552 wide. The picture itself isn't
    // used; rendering brings the layout up to date.
    frame.resize(600, 240);
    Snapshot::render(&frame, 1);
    EXPECT_EQ(content->mapTo(&frame, QPoint(0, 0)), QPoint(24, 24));
    EXPECT_EQ(content->width(), 600 - 48);
}

TEST_P(ViewsRender, ScrollBarsAreThinWithoutArrowsInTheDesignColours) {
    auto* content = new QWidget;
    content->setFixedSize(200, 1200);
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setWidget(content);
    area.resize(200, 300);
    area.show();
    QScrollBar* bar = area.verticalScrollBar();
    const QImage image = picture(&area, QStringLiteral("scroll-bar"));
    EXPECT_EQ(bar->width(), ScrollBarStyle::kExtent);

    // No arrow buttons: the whole bar is the track, and a press at its very end pages down.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->value();
    for (const auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
    // A press 2 points above the end moves the value by a whole page. On an arrow button it would
    // move by a single step instead, so this also proves that the track reaches the end.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
    EXPECT_EQ(bar->value(), bar->pageStep());

    // At rest a thumb of the tertiary label colour down the bar's middle on a clear track.
    const qreal x = 200 - ScrollBarStyle::kExtent / 2.0;
    const QColor rest = over(Theme::tertiaryLabel().resolve(GetParam()), window());
    EXPECT_TRUE(near(at(image, x, 20), rest, 4));
    EXPECT_TRUE(near(at(image, 200 - 1.5, 20), window())) << "thinner than its room";
    EXPECT_TRUE(near(at(image, x, 280), window())) << "the track is clear";
    // Under the pointer it darkens (or, dark, lightens) to the secondary label colour.
    option.sliderPosition = bar->value();
    const QPoint middle =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).center();
    bar->setAttribute(Qt::WA_UnderMouse);  // as the pointer's entering sets it on a desktop
    QHoverEvent hover(QEvent::HoverMove, QPointF(middle), QPointF(middle), QPointF());
    QApplication::sendEvent(bar, &hover);
    const QImage hovered = Snapshot::render(&area, 2);
    EXPECT_TRUE(near(at(hovered, x, middle.y()), over(Theme::secondaryLabel().resolve(GetParam()), window()), 4));
    EXPECT_TRUE(near(at(hovered, 200 - 1.5, middle.y()), over(Theme::secondaryLabel().resolve(GetParam()), window()), 4))
        << "wider";
    EXPECT_TRUE(near(at(hovered, 200 - 0.5, middle.y()), window())) << "still inside its room";

    // Across, the same.
    content->setFixedSize(800, 200);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QImage across = picture(&area, QStringLiteral("scroll-bar-across"));
    EXPECT_EQ(area.horizontalScrollBar()->height(), ScrollBarStyle::kExtent);
    EXPECT_TRUE(near(at(across, 20, 300 - ScrollBarStyle::kExtent / 2.0), rest, 4));
    EXPECT_TRUE(near(at(across, 180, 300 - ScrollBarStyle::kExtent / 2.0), window())) << "the track is clear";
}

// Puts several small views in one column and one picture, then checks for each the one thing that
// is easy to get wrong: a row count, a shortened path, a placeholder, a fixed size or a fill
// colour.
TEST_P(ViewsRender, SmallSharedViews) {
    auto* grid = new InfoGrid;
    grid->addRow(QStringLiteral("Model"), QStringLiteral("Acme X1"));
    grid->addRow(QStringLiteral("Interface"), QStringLiteral("USB (UAS)"));
    std::vector<std::pair<QString, QString>> shortcuts;
    for (int i = 0; i < 13; ++i) shortcuts.emplace_back(QStringLiteral("Command %1").arg(i + 1), QStringLiteral("Ctrl+%1").arg(i));
    auto* table = new ShortcutTable(shortcuts);
    auto* path = new PathText(QDir::homePath() + QStringLiteral("/Documents/report.pdf"), QStringLiteral("None"));
    auto* none = new PathText(QString(), QStringLiteral("Not chosen"));
    auto* more = new MoreMenu(QStringLiteral("More"));
    more->items()->addAction(QStringLiteral("Rename\u2026"));
    auto* title = new PageSectionTitle(QStringLiteral("Volumes"), QStringLiteral("2 volumes"), more);
    auto* primary = new ToolbarButton({QStringLiteral("Run Tests\u2026"), QStringLiteral("play.circle"), true},
                                      DynamicColor(Theme::actionColor()));
    auto* toolbar = new ToolbarButton({QStringLiteral("Check Now"), QStringLiteral("arrow.clockwise"), true});
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addWidget(toolbar);
    barRow->addWidget(primary);
    barRow->addStretch(1);
    std::unique_ptr<QWidget> box(column({title, grid, table, path, none, bar}));
    box->resize(520, box->sizeHint().height());
    const QImage image = picture(box.get(), QStringLiteral("small-views"));

    // Two shortcuts share a row, so 13 of them need 7, the last one half empty. The cast relies on
    // the table using a grid layout.
    EXPECT_EQ(static_cast<QGridLayout*>(table->layout())->rowCount(), 7);
    // The home folder is shortened to a tilde in the text, while the tooltip keeps the full path.
    // An empty path shows the placeholder given with it.
    EXPECT_EQ(path->text(), "~/Documents/report.pdf");
    EXPECT_EQ(path->toolTip(), QDir::homePath() + "/Documents/report.pdf");
    EXPECT_EQ(none->text(), "Not chosen");
    EXPECT_EQ(primary->height(), 28);
    // The button is 28 high, so 14 is its middle, and 4 points in from the left is inside the fill
    // but before the symbol.
    const QPoint inPrimary = primary->mapTo(box.get(), QPoint(4, 14));
    EXPECT_TRUE(tinted(at(image, inPrimary.x(), inPrimary.y()), Theme::actionColor()));
    EXPECT_EQ(more->width(), 40);
}

TEST_P(ViewsRender, EverySymbolDraws) {
    const QStringList names = Symbols::names();
    class Sheet : public QWidget {
    public:
        explicit Sheet(QStringList names) : names_(std::move(names)) {}
        // Lays the symbols out nine to a row, in cells of 28 every 36 points. Number 10 falls in
        // column 1 of row 1 and starts at (44, 44). Painting and checking both use this, so they
        // can't disagree about where a symbol is.
        QRectF cell(int i) const { return {8.0 + (i % 9) * 36, 8.0 + (i / 9) * 36, 28, 28}; }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            for (int i = 0; i < names_.size(); ++i)
                Symbols::paint(p, names_[i], cell(i), Domain::tint().resolve(this), Symbols::Weight::regular,
                               Symbols::Rendering::hierarchical);
        }

    private:
        QStringList names_;
    };
    Sheet sheet(names);
    // Adding 8 before dividing by 9 rounds up to whole rows: 9 names take one row and 10 take two,
    // so the last, partly filled row isn't cut off.
    sheet.resize(8 + 9 * 36, 8 + int((names.size() + 8) / 9) * 36);
    const QImage image = picture(&sheet, QStringLiteral("symbols"));
    // A symbol passes if its cell holds any tinted pixel. The gaps of 8 between cells keep a
    // neighbour from counting, and a name that draws nothing is reported by that name.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(anyIn(image, sheet.cell(i), [&](const QColor& c) { return tinted(c, Domain::tint().resolve(GetParam())); }))
            << names[i].toStdString();
}

// Runs every TEST_P of this suite once per palette, with GetParam() giving the appearance. The
// plain TESTs aren't part of it and set the palette themselves where they need one.
INSTANTIATE_TEST_SUITE_P(Looks, ViewsRender, ::testing::Values(Appearance::light, Appearance::dark), testing::lookName);

// The same card object is drawn under both application palettes, so its colours must be looked up
// at paint time and not kept from when it was built. The light palette is restored at the end
// because it is shared by the whole process.
TEST(ViewsPalette, AChangedPaletteRepaintsWithoutRebuilding) {
    QApplication::setPalette(Theme::palette(Appearance::light));
    ContentCard card(Theme::green(), 12, new TextLabel(QStringLiteral("Card")));
    card.resize(200, 60);
    const QImage light = Snapshot::render(&card, 2);
    QApplication::setPalette(Theme::palette(Appearance::dark));
    const QImage dark = Snapshot::render(&card, 2);
    QApplication::setPalette(Theme::palette(Appearance::light));
    QApplication::processEvents();
    const QColor darkWindow = Theme::palette(Appearance::dark).color(QPalette::Window);
    EXPECT_TRUE(near(at(light, 150, 40), QColor(Qt::white)));
    // In the dark the raised colour is only a thin veil, so it is blended over the dark window; in
    // the light it is opaque white and needs no blending.
    EXPECT_TRUE(near(at(dark, 150, 40), over(Theme::raised().resolve(Appearance::dark), darkWindow)));
    EXPECT_TRUE(near(at(dark, 2.5, 30), Theme::green().resolve(Appearance::dark)));
    EXPECT_EQ(appearanceOf(&card), Appearance::light);
}

TEST(ViewsTokens, ValuesOfTheTwoAppearances) {
    // Raised surfaces are opaque white in the light and a 6 % veil in the dark, which is why
    // expected colours elsewhere are always blended with over(). Sheets are opaque in both, so
    // nothing behind them shows through.
    EXPECT_EQ(Theme::raised().light(), QColor::fromRgbF(1, 1, 1, 1));
    EXPECT_NEAR(Theme::raised().dark().alphaF(), 0.06, 0.001);
    EXPECT_EQ(Theme::sheetBackground().light().alpha(), 255);
    EXPECT_EQ(Theme::sheetBackground().dark().alpha(), 255);
    // These four are drawn on top of other surfaces and must let them through in both palettes. An
    // opaque value would look the same on a card as on the window.
    for (const DynamicColor* c : {&Theme::hairline(), &Theme::chipFill(), &Theme::chipHover(), &Theme::inset()}) {
        EXPECT_LT(c->light().alpha(), 255);
        EXPECT_LT(c->dark().alpha(), 255);
    }
    EXPECT_EQ(Domain::tint().light(), QColor(0x4E, 0x7B, 0xA6));
    EXPECT_EQ(Domain::tint().dark(), QColor(0x6E, 0x9C, 0xC9));
    EXPECT_EQ(Theme::actionColor(), QColor(47, 91, 133));
    EXPECT_EQ(appearanceOf(Theme::palette(Appearance::dark)), Appearance::dark);
    EXPECT_EQ(appearanceOf(Theme::palette(Appearance::light)), Appearance::light);
    // A palette that is neither of ours counts as light unless its window is dark.
    EXPECT_EQ(appearanceOf(QPalette(QColor(128, 128, 128))), Appearance::light);
    EXPECT_EQ(Theme::contentControls, Theme::ControlSize::large);
    EXPECT_EQ(Theme::sheetControls, Theme::ControlSize::regular);
    EXPECT_EQ(Theme::footerControls, Theme::ControlSize::large);
}

// The tint is looked up from a widget through its parents, and the first one set wins. The steps
// build on each other: none set gives the accent, one on the outer widget reaches the innermost,
// and one on the middle widget then takes precedence.
TEST(ViewsEnvironment, ANearerTintWinsAndTheAccentIsTheDefault) {
    QWidget outer;
    auto* middle = new QWidget(&outer);
    auto* inner = new QWidget(middle);
    EXPECT_EQ(domainTint(inner), Theme::accent(inner));
    setDomainTint(&outer, Domain::tint());
    EXPECT_EQ(domainTint(inner), Domain::tint().resolve(inner));
    setDomainTint(middle, Theme::green());
    EXPECT_EQ(domainTint(inner), Theme::green().resolve(inner));
    // The fill colour doesn't follow the tint: with green set on the middle widget it is still the
    // accent.
    EXPECT_EQ(domainFill(inner), Theme::accent(inner));
    // The control size is inherited in the same way, here from two levels up.
    Theme::setControlSize(&outer, Theme::ControlSize::small);
    EXPECT_EQ(Theme::controlSize(inner), Theme::ControlSize::small);
}

TEST(TapToExplain, AClickShowsTheTextBelowTheView) {
    QApplication::setPalette(Theme::palette(Appearance::light));
    // The third field is the explanation, and the last marks the tile as dimmed. The explanation
    // serves both as tooltip and as the popover's text.
    FactTile tile({QStringLiteral("Wear"), QStringLiteral("3 % used"), QStringLiteral("Of the drive\u2019s rated write endurance."),
                   std::nullopt, std::nullopt, true, {}, true});
    tile.resize(200, 96);
    tile.show();
    EXPECT_EQ(tile.toolTip(), QStringLiteral("Of the drive\u2019s rated write endurance."));
    QTest::mousePress(&tile, Qt::LeftButton);  // a dimmed tile explains itself too
    QWidget* popover = TapToExplain::shownPopover(&tile);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->width(), 260 + 24);
    // Both are compared in screen coordinates, because the popover is a window of its own. Its top
    // must not be above the tile's lower edge, or it would cover the value it explains.
    EXPECT_GE(popover->y(), tile.mapToGlobal(QPoint(0, tile.height())).y());
    popover->close();
    // Events are run so that closing is finished, and the popover is then asked for again through
    // the tile. The old pointer isn't used after the close.
    QApplication::processEvents();
    EXPECT_EQ(TapToExplain::shownPopover(&tile), nullptr);

    // Only the label and value are set, so there is no explanation. A press must then open
    // nothing, and the tooltip stays empty as well.
    FactTile::Fields unexplained;
    unexplained.label = QStringLiteral("Unsafe shutdowns");
    unexplained.value = QStringLiteral("4");
    FactTile quiet(unexplained);
    quiet.resize(200, 96);
    quiet.show();
    QTest::mousePress(&quiet, Qt::LeftButton);
    EXPECT_EQ(TapToExplain::shownPopover(&quiet), nullptr);
    EXPECT_TRUE(quiet.toolTip().isEmpty());
}

}  // namespace
}  // namespace halvora::views_render_test
