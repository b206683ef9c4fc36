// SPDX-License-Identifier: GPL-3.0-or-later
// The menu-bar item: its row texts, check line, tooltip and activation policy as tables; then the
// item on the demo: following the preferences, the attention dot, and the popover's rows and
// actions, rendered offscreen where the desktop has no tray; and Halvora's own item for a tray
// that comes later, as a host on a private bus sees it.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>
#include <mutex>
#include <set>

#include "Model/Prefs.hpp"
#include "Model/WindowOpener.hpp"
#include "Tray/StatusNotifierItem.hpp"
#include "Tray/Tray.hpp"
#include "Tray/TrayRules.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "app_tests/desktop_bus_support.hpp"
#include "app_tests/drive_pages_support.hpp"
#include "app_tests/drive_self_test_samples.hpp"

namespace halvora::shell_menubar_test {
namespace {

using testing::DemoRenderTest;
using testing::renderPath;
using testing::ScopedEnv;
using Policy = TrayRules::ActivationPolicy;

// The inner braces build the Verdict, the outer ones the state that holds it, so the tables below
// can name a level alone.
DriveState verdict(VerdictLevel level) { return {DriveState::Verdict{level}}; }

TEST(TrayRules, StateLooks) {
    struct Case {
        DriveState state;
        const char* symbol;
        const char* word;
    };
    // Asleep and NotConnected carry a level as well (watch, replaceSoon), yet the look expected is
    // that of the sleep or the missing drive: the carried level changes neither symbol nor word.
    const Case cases[] = {
        {verdict(VerdictLevel::noData), "questionmark.circle", "No health data"},
        {verdict(VerdictLevel::good), "checkmark.circle.fill", "Good"},
        {verdict(VerdictLevel::watch), "exclamationmark.triangle.fill", "Watch"},
        {verdict(VerdictLevel::replaceSoon), "xmark.octagon.fill", "Replace soon"},
        {{DriveState::Asleep{std::nullopt, VerdictLevel::watch}}, "moon.zzz", "Asleep"},
        {{DriveState::Failed{"The drive stopped answering."}}, "exclamationmark.triangle", "Couldn\u2019t read health data"},
        {{DriveState::NotConnected{QDateTime(), VerdictLevel::replaceSoon}}, "externaldrive.badge.xmark", "Not connected"},
        {{DriveState::Checking{}}, "clock", "Checking\u2026"},
    };
    for (const Case& c : cases) {
        const auto look = TrayRules::stateLook(c.state);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.word, c.word);
    }
    EXPECT_EQ(TrayRules::stateLook(verdict(VerdictLevel::watch)).color, Theme::orange());
    EXPECT_EQ(TrayRules::stateLook(verdict(VerdictLevel::replaceSoon)).color, Theme::red());
}

TEST(TrayRules, RowFacts) {
    // Three reports for three row shapes: temperature and wear, wear alone, and no reading. A
    // reading that is absent must take its separator dot with it, so "Watch" stands with nothing
    // after it.
    HealthReport both, wear, none;
    both.values.temperature_celsius = 38;
    both.values.percentage_used = 3;
    wear.values.percentage_used = 12;
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::good), &both, TemperatureUnit::celsius),
              "Good \u00B7 38 \u00B0C \u00B7 3 %");
    // 38 × 9 / 5 + 32 = 100.4, shown as 100. The wear figure does not depend on the unit.
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::good), &both, TemperatureUnit::fahrenheit),
              "Good \u00B7 100 \u00B0F \u00B7 3 %");
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::watch), &wear, TemperatureUnit::celsius), "Watch \u00B7 12 %");
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::watch), &none, TemperatureUnit::celsius), "Watch");
    // A drive without a report is passed as null; the state's word is then the whole text.
    EXPECT_EQ(TrayRules::facts({DriveState::Checking{}}, nullptr, TemperatureUnit::celsius), "Checking\u2026");
    // While the drive runs its own self-test, the row says how far it is in place of the readings.
    HealthReport testing = both;
    // An empty self-test record, with nothing in running, must leave the readings in place; it
    // takes a running test to replace them.
    testing.drive_self_test = DriveSelfTest{};
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::good), &testing, TemperatureUnit::celsius),
              "Good \u00B7 38 \u00B0C \u00B7 3 %");
    // The 75 is the share still to do: the row shows 100 − 75 = 25 %.
    testing.drive_self_test->running = DriveSelfTestProgress{halvora::testing::kindOf("extended"), 75};
    EXPECT_EQ(TrayRules::facts(verdict(VerdictLevel::good), &testing, TemperatureUnit::celsius),
              "Good \u00B7 Self-test 25 %");
}

TEST(TrayRules, CheckLineTooltipAndPolicy) {
    const QDateTime now = QDateTime::fromString("2025-01-31T09:05:00Z", Qt::ISODate);
    DriveRecords records;
    // With no record at all there is no time to tell.
    EXPECT_EQ(TrayRules::checkStatus(false, records, now), "Not checked yet");
    // The newest check decides the line. With b at 30 s and a at 3600 s it reads "just now"; once
    // b is erased, a's 3600 s make it "1 hour ago".
    records["a"].lastCheck = now.addSecs(-3600);
    records["b"].lastCheck = now.addSecs(-30);
    // Indexing alone adds a record whose lastCheck is unset. It must neither count as the newest
    // check nor turn the line back to "Not checked yet".
    records["c"];
    EXPECT_EQ(TrayRules::checkStatus(false, records, now), "Checked just now");
    records.erase("b");
    EXPECT_EQ(TrayRules::checkStatus(false, records, now), "Checked 1 hour ago");
    // A check under way goes before whatever the records say.
    EXPECT_EQ(TrayRules::checkStatus(true, records, now), "Checking\u2026");

    EXPECT_EQ(TrayRules::tooltip(true), "Halvora: a drive needs attention");
    EXPECT_EQ(TrayRules::tooltip(false), "Halvora");
    EXPECT_EQ(TrayRules::ejectHelp("Work SSD"), "Eject Work SSD");
    // It takes both flags for accessory; either one alone leaves the app regular. The test of the
    // preferences below walks the same cases through the real item.
    EXPECT_EQ(TrayRules::activationPolicy(false, false), Policy::regular);
    EXPECT_EQ(TrayRules::activationPolicy(false, true), Policy::regular);
    EXPECT_EQ(TrayRules::activationPolicy(true, false), Policy::regular);
    EXPECT_EQ(TrayRules::activationPolicy(true, true), Policy::accessory);
}

// 18 points at a scale of 2 make 36 pixels. The sample at (15, 1.5) falls where the dot sits, and
// is empty without it; the one at (3, 15) falls at the lower left, which the dot must not touch.
TEST(TrayIcon, EighteenPointsWithTheDotAtTheTopRight) {
    const QImage plain = TrayItem::iconImage(false, 2);
    const QImage dot = TrayItem::iconImage(true, 2);
    EXPECT_EQ(plain.size(), QSize(36, 36));
    EXPECT_EQ(testing::at(plain, 15, 1.5).alpha(), 0);
    EXPECT_EQ(testing::at(dot, 15, 1.5).alpha(), 255);
    EXPECT_EQ(testing::at(dot, 3, 15).alpha(), testing::at(plain, 3, 15).alpha()) << "the drive is the same";
    // Without this a wholly transparent plain icon would pass, since the checks above ask of it
    // just an empty corner and a match with the other picture.
    bool drawn = false;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x) drawn = drawn || plain.pixelColor(x, y).alpha() > 0;
    EXPECT_TRUE(drawn);
}

// No tray says what colour its panel is: the icon must show on a light one and a dark one alike.
// Laid over each panel, the pixels that stand out from it at 3 : 1 or more must draw the icon's
// whole outline, outside and in (round the drive, its slot and the dot): every pixel at the edge of
// the drawing lies within a point of one of them.
TEST(TrayIcon, StandsOutAtThreeToOneOnALightPanelAndADarkOne) {
    // Three light panels, from white down to a mid grey, and three dark ones, from black up: one
    // outline colour could pass on either half and vanish on the other.
    const QColor panels[] = {QColor(0xFF, 0xFF, 0xFF), QColor(0xF0, 0xF0, 0xF0), QColor(0xD6, 0xD6, 0xD6),
                             QColor(0x00, 0x00, 0x00), QColor(0x24, 0x24, 0x24), QColor(0x3C, 0x3C, 0x3C)};
    // The icon on each panel, at 4× its size, to look at.
    QImage sheet(6 * 80, 2 * 80, QImage::Format_ARGB32);
    {
        // The block ends the painter before the sheet is saved. The sheet is not cleared first:
        // the 6 × 2 cells of 80 pixels cover its 480 × 160 pixels, and each cell is filled before
        // its icon is drawn.
        QPainter p(&sheet);
        for (int i = 0; i < 6; ++i)
            for (const bool withDot : {false, true}) {
                const QRect cell(i * 80, withDot ? 80 : 0, 80, 80);
                p.fillRect(cell, panels[i]);
                // 72 pixels are 4 × 18 points. The pixel ratio goes back to 1 so that the painter
                // draws the full 72 pixels, which the offset of 4 centres in the cell of 80.
                QImage big = TrayItem::iconImage(withDot, 2).scaled(72, 72);
                big.setDevicePixelRatio(1);
                p.drawImage(cell.topLeft() + QPoint(4, 4), big);
            }
    }
    sheet.save(renderPath(QStringLiteral("tray-icon-panels.png")));
    for (const bool withDot : {false, true})
        for (const qreal scale : {1.0, 2.0}) {
            const QImage icon = TrayItem::iconImage(withDot, scale);
            const int side = icon.width();
            // Pixels to a point, which is how far the search below may go: a square of 3 × 3
            // pixels at 1×, of 5 × 5 at 2×.
            const int point = int(scale);
            for (const QColor& panel : panels) {
                SCOPED_TRACE(panel.name().toStdString() + (withDot ? " with the dot" : "") + " at " +
                             std::to_string(int(scale)) + "x");
                // Worked out once for each panel, row by row (pixel x, y at y * side + x), so the
                // search round each edge pixel is a mere lookup.
                std::vector<bool> stands(std::size_t(side * side));
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        stands[std::size_t(y * side + x)] = testing::contrast(icon.pixelColor(x, y), panel) >= 3.0;
                // Outside the picture counts as not drawn, so a shape that touches the border
                // still has an edge there. Pixels less than half opaque count as not drawn too,
                // which leaves out the faint fringe of smoothing.
                const auto drawn = [&](int x, int y) {
                    return x >= 0 && y >= 0 && x < side && y < side && icon.pixelColor(x, y).alpha() >= 128;
                };
                int unseen = 0, edge = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        // A drawn pixel with its four neighbours drawn lies inside and is skipped.
                        // What is left is the edge, of holes as well as of the outer shape.
                        if (!drawn(x, y) || (drawn(x - 1, y) && drawn(x + 1, y) && drawn(x, y - 1) && drawn(x, y + 1)))
                            continue;
                        ++edge;
                        bool near = false;
                        for (int dy = -point; dy <= point && !near; ++dy)
                            for (int dx = -point; dx <= point && !near; ++dx) {
                                const int nx = x + dx, ny = y + dy;
                                // The bounds come first: the && stops before the vector is read
                                // out of range.
                                near = nx >= 0 && ny >= 0 && nx < side && ny < side &&
                                       stands[std::size_t(ny * side + nx)];
                            }
                        // Adds 1 for an edge pixel with no standing-out pixel within a point,
                        // otherwise 0.
                        unseen += !near;
                    }
                // With nothing drawn there would be no edge pixel to miss, and the next check
                // would pass for an empty icon.
                EXPECT_GT(edge, 0);
                EXPECT_EQ(unseen, 0) << "of " << edge << " pixels at the edge";
            }
        }
}

// The demo fixture with the window opener swapped for a counter, so "opens the window" can be
// checked as a number. GoogleTest makes a fixture for each test, so the count starts at 0. The
// opener's lambda holds this, so the destructor clears it before the counter goes.
class TrayTest : public DemoRenderTest {
protected:
    TrayTest() { state.opener.open = [this] { ++opened; }; }
    ~TrayTest() override { state.opener.open = nullptr; }
    int opened = 0;
};

TEST_P(TrayTest, TheItemFollowsThePreferences) {
    TrayItem item(state, ui);
    // Hiding the Dock icon by itself must have no effect: with no menu-bar item, an accessory app
    // would leave no icon to reach it by.
    prefs.set(Prefs::kHideDockIcon, true);
    item.update();
    EXPECT_EQ(item.item(), nullptr) << "off by default";
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
    // Following the drives starts with the first item and not with the object. Once started it
    // goes on after the item is gone, as checked further down.
    EXPECT_FALSE(item.observing());

    prefs.set(Prefs::kShowInMenuBar, true);
    item.update();
    ASSERT_NE(item.item(), nullptr);
    EXPECT_NE(item.popover(), nullptr) << "the popover exists without a tray";
    EXPECT_EQ(item.activationPolicy(), Policy::accessory);
    EXPECT_TRUE(item.observing());
    // The view's pointer stands for the whole popover: were it built again, callers that hold the
    // view or its rows would be left with dead pointers.
    TrayView* first = item.view();
    item.update();
    EXPECT_EQ(item.view(), first) << "updating again changes nothing";

    prefs.set(Prefs::kShowInMenuBar, false);
    item.update();
    EXPECT_EQ(item.item(), nullptr);
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
    EXPECT_TRUE(item.observing()) << "the icon keeps following";
    // Both ways to open are tried, since each has to see that there is no item. The popover itself
    // must still exist here, for the check reads it.
    item.show();
    item.toggle();
    EXPECT_FALSE(item.popover()->isVisible()) << "without an item nothing opens";

    // Under automation the policy is left as it is.
    ScopedEnv automationOn("HALVORA_AUTOMATION", QByteArray("script"));
    // Both preferences are now on, which gave accessory above. With the variable set the item is
    // still made, but the policy stays regular.
    prefs.set(Prefs::kShowInMenuBar, true);
    item.update();
    EXPECT_NE(item.item(), nullptr);
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
}

// A right-click on the icon opens its menu, with the popover's actions.
TEST_P(TrayTest, TheIconHasAMenu) {
    prefs.set(Prefs::kShowInMenuBar, true);
    TrayItem item(state, ui);
    item.update();
    ASSERT_NE(item.item(), nullptr);
    ASSERT_NE(item.menu(), nullptr);
    EXPECT_EQ(item.item()->contextMenu(), item.menu());
    // Separators have no title of their own; leaving them out checks the order of the actions and
    // not where the lines fall.
    QStringList titles;
    for (const QAction* action : item.menu()->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"Open Halvora", "Check Now", "Settings\u2026", "Quit Halvora"}));
    // Goes through the state's opener, which the fixture counts.
    item.menu()->actions().first()->trigger();
    EXPECT_EQ(opened, 1);
    // Made again with the icon, the item shows the same menu.
    prefs.set(Prefs::kShowInMenuBar, false);
    // The item is null in between, so the icon after the second update is a new one and has to be
    // given the menu again.
    item.update();
    prefs.set(Prefs::kShowInMenuBar, true);
    item.update();
    EXPECT_EQ(item.item()->contextMenu(), item.menu());
}

TEST_P(TrayTest, TheDotFollowsTheDrivesThatNeedAttention) {
    startDemo();
    prefs.set(Prefs::kShowInMenuBar, true);
    TrayItem item(state, ui);
    item.update();
    // The demo has to start with such a drive, or the tooltip going short below would prove
    // nothing.
    ASSERT_TRUE(drives.list().needsAttention());
    EXPECT_EQ(item.item()->toolTip(), "Halvora: a drive needs attention");
    // Unplug every drive that needs attention: the dot and the long tooltip go.
    for (const Drive& d : drives.drives())
        if (rank(drives.list().level(d.key)) >= rank(VerdictLevel::watch))
            drives.engine()->fixtureCommand(R"({"cmd":"unplug","id":")" + d.id + R"("})");
    ASSERT_TRUE(testing::waitUntil([&] { return !drives.list().needsAttention(); }));
    // Runs what is still queued once the list has changed, so the item's own update is in before
    // its tooltip is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(item.item()->toolTip(), "Halvora");
}

TEST_P(TrayTest, ThePopoverListsTheDrivesAndActs) {
    startDemo();
    prefs.set(Prefs::kShowInMenuBar, true);
    // A fixed unit keeps the row texts, and so the widths measured below, from hanging on the
    // default.
    prefs.set(Prefs::kTemperatureUnit, "celsius");
    TrayItem item(state, ui);
    item.update();
    item.show();
    ASSERT_TRUE(item.popover()->isVisible());
    QCoreApplication::processEvents();
    const QImage image = picture(item.popover(), QStringLiteral("menu-bar-popover"));
    // As wide as the demo's names ask, each of them whole.
    EXPECT_GT(item.popover()->width(), TrayView::kWidth);
    EXPECT_LE(item.popover()->width(), TrayRules::kPopoverWidest);

    TrayView* view = item.view();
    const auto& rows = view->rows();
    // A row for each drive, the internal ones first. The click further down relies on this order
    // to find its row.
    ASSERT_EQ(rows.size(), drives.drives().size());
    EXPECT_EQ(rows.front()->accessibleName(), drives.name(drives.list().internalDrives().front().key));
    int ejects = 0;
    for (QWidget* row : rows) {
        EXPECT_GE(row->height(), 44);
        // findChildren looks at every depth, so labels nested inside a row's layout widgets are
        // held to this too.
        for (TextLabel* label : row->findChildren<TextLabel*>())
            EXPECT_FALSE(label->cutShort()) << label->text().toStdString();
        for (IconButton* button : row->findChildren<IconButton*>()) {
            EXPECT_EQ(button->toolTip(), "Eject " + row->accessibleName());
            ++ejects;
        }
    }
    EXPECT_EQ(ejects, int(drives.list().connectedDrives().size())) << "internal drives have no eject button";
    // Just the start is compared: the rest of the line depends on how long ago the check was.
    EXPECT_TRUE(view->status()->text().startsWith("Checked ")) << view->status()->text();
    EXPECT_TRUE(view->checkNow()->isEnabled());

    // show() while open does nothing; a row's click selects its drive, closes and opens the window.
    item.show();
    EXPECT_TRUE(item.popover()->isVisible());
    const std::string key = drives.list().connectedDrives().front().key;
    // The internal drives fill the first rows, so their number is the index of the first connected
    // drive's row, the drive whose key was taken above.
    QWidget* row = rows[drives.list().internalDrives().size()];
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
    EXPECT_EQ(ui.selection(), key);
    EXPECT_FALSE(item.popover()->isVisible());
    EXPECT_EQ(opened, 1);

    // Check Now checks every drive; the line says so and the button waits.
    item.toggle();
    // The view and rows fetched before the popover closed are used again from here: closing hides
    // the popover and keeps its contents.
    ASSERT_TRUE(item.popover()->isVisible());
    view->checkNow()->click();
    // Read straight after the click, with no turn of the event loop between: the line and the
    // button must change within the click itself, or a second click could slip in.
    EXPECT_EQ(view->status()->text(), "Checking\u2026");
    EXPECT_FALSE(view->checkNow()->isEnabled());
    // The check ends through the event loop, which waitUntil keeps turning; the button must then
    // come back without the popover being opened again.
    ASSERT_TRUE(testing::waitUntil([&] { return !drives.checkingAll(); }));
    EXPECT_TRUE(view->checkNow()->isEnabled());
    item.toggle();
    EXPECT_FALSE(item.popover()->isVisible());

    // Open Halvora and its shortcut.
    item.show();
    static_cast<QAbstractButton*>(view->openButton())->click();
    EXPECT_FALSE(item.popover()->isVisible());
    EXPECT_EQ(opened, 2);
    (void)image;
}

// A drive's name shows whole: the popover widens for it, up to its widest; beyond that the name
// is cut short with one "…" and is whole in its tooltip.
TEST_P(TrayTest, NamesShowWholeWhereThePopoverHasRoom) {
    struct Case {
        const char* name;
        int width;  // 0: as wide as the name needs
        bool whole;
    } cases[] = {
        {"Samsung T7", TrayRules::kPopoverWidth, true},
        {"Samsung Portable SSD T7 Shield 4TB", 0, true},
        {"A name far too long to show whole in a popover beside its state", TrayRules::kPopoverWidest, false},
    };
    for (const Case& c : cases) {
        // A drive built by hand, with no demo running. setDrives puts it in place of the one from
        // the pass before, so the view has a single row each time.
        Drive d;
        d.id = "disk4";
        d.key = "K";
        d.model = c.name;
        d.interface_label = "USB";
        d.health_support.kind = HealthSupport::Kind::Nvme;
        drives.list().setDrives({d});
        // A view with no popover round it: adjustSize gives it the width its content asks for,
        // which is what this test measures.
        TrayView view(state, ui, {});
        view.adjustSize();
        // The name's length tells the pictures apart: 10 for "Samsung T7", 34 for the second name.
        picture(&view, QStringLiteral("menu-bar-name-%1").arg(QString::fromLatin1(c.name).size()));
        ASSERT_EQ(view.rows().size(), 1u) << c.name;
        TextLabel* title = nullptr;
        // A label's text stays whole even where the drawing is cut short, so the longest name is
        // found this way too.
        for (auto* label : view.rows().front()->findChildren<TextLabel*>())
            if (label->text() == QLatin1String(c.name)) title = label;
        ASSERT_TRUE(title) << c.name;
        // A name that just needs room has no fixed width to expect, since that depends on the
        // font; it must merely come out wider than the usual popover.
        if (c.width) {
            EXPECT_EQ(view.width(), c.width) << c.name;
        } else {
            EXPECT_GT(view.width(), TrayRules::kPopoverWidth) << c.name;
        }
        EXPECT_EQ(!title->cutShort(), c.whole) << c.name;
        if (!c.whole) {
            // lines() gives the text as it is broken for that width, so this sees the ellipsis
            // that text() does not show.
            EXPECT_TRUE(title->lines(title->width()).front().endsWith(u'\u2026')) << c.name;
        }
    }
    // The width asked for is held between 360 and 480: 100 is raised, 400 passes through, 900 is
    // cut down.
    EXPECT_EQ(TrayRules::popoverWidth(100), 360);
    EXPECT_EQ(TrayRules::popoverWidth(400), 400);
    EXPECT_EQ(TrayRules::popoverWidth(900), 480);
}

// A drive running its own self-test says how far it is in its row, whole.
TEST_P(TrayTest, ARowSaysHowFarTheDrivesSelfTestIs) {
    startDemo();
    prefs.set(Prefs::kShowInMenuBar, true);
    std::string key;
    // The demo drive whose verdict is "Replace soon", which the text expected below relies on.
    // Were the id not there, the key would stay empty and that text would not be found.
    for (const Drive& d : drives.drives())
        if (d.id == "disk9") key = d.key;
    // A copy of the reports is changed and put back whole, so the other drives keep their
    // readings. It is done before the item is made, so its rows start from the changed report.
    auto reports = drives.reports();
    reports[key].drive_self_test = DriveSelfTest{};
    reports[key].drive_self_test->running = DriveSelfTestProgress{halvora::testing::kindOf("extended"), 75};
    drives.kept().setReports(std::move(reports));
    TrayItem item(state, ui);
    item.update();
    item.show();
    QCoreApplication::processEvents();
    (void)picture(item.popover(), QStringLiteral("menu-bar-popover-self-test"));
    QStringList facts;
    for (QWidget* row : item.view()->rows())
        for (TextLabel* label : row->findChildren<TextLabel*>()) {
            EXPECT_FALSE(label->cutShort()) << label->text().toStdString();
            facts << label->text();
        }
    // 75 % still to do gives 25 % done, and the drive's temperature and wear give way to it.
    EXPECT_TRUE(facts.contains("Replace soon \u00B7 Self-test 25 %")) << facts.join(" | ").toStdString();

    // The state marks stand in one column whatever each row's facts say, the internal drive's too
    // (which has no eject button where the others have one), and the eject buttons in another.
    std::set<int> marks, ejects;
    for (QWidget* row : item.view()->rows()) {
        // Direct children only, which keeps out a symbol that sits inside a button. The index
        // below relies on the order in which the row made its two.
        const auto symbols = row->findChildren<SymbolView*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(symbols.size(), 2);  // the bus, then the state
        // Centres and not left edges, as the symbols may differ in width, and in the view's
        // coordinates, so that rows can be compared.
        marks.insert(symbols[1]->mapTo(item.view(), symbols[1]->rect().center()).x());
        for (IconButton* eject : row->findChildren<IconButton*>())
            ejects.insert(eject->mapTo(item.view(), eject->rect().center()).x());
    }
    // A set keeps one entry for equal positions, so a size of 1 means one column. On failure the
    // message gives the leftmost and the rightmost.
    EXPECT_EQ(marks.size(), 1u) << *marks.begin() << " to " << *marks.rbegin();
    EXPECT_EQ(ejects.size(), 1u);
}

// No demo is started, so there are neither drives nor records: the view must still stand, at its
// least width, with a line in place of the rows.
TEST_P(TrayTest, NoDrivesAndNotCheckedYet) {
    TrayView view(state, ui, {});
    view.adjustSize();
    picture(&view, QStringLiteral("menu-bar-empty"));
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.status()->text(), "Not checked yet");
    const auto labels = view.findChildren<TextLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](TextLabel* l) { return l->text() == "No drives"; }));
    EXPECT_EQ(view.width(), 360);
}

// Runs each TrayTest twice, in the light and in the dark look.
INSTANTIATE_TEST_SUITE_P(Looks, TrayTest, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

// A panel's StatusNotifierWatcher: a host is there, and it keeps the items registered with it.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host)

public:
    bool host() const { return true; }
    // A copy taken under the lock, so the test can read the list while a registration is coming
    // in.
    QStringList items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

public slots:
    // The slot's name is the D-Bus method's name, so it must stay as it is spelt. A service that
    // registers twice is listed twice, which is how the test sees that an item asked just once.
    void RegisterStatusNotifierItem(const QString& service) {
        std::lock_guard lock(mutex_);
        items_ << service;
    }

private:
    mutable std::mutex mutex_;
    QStringList items_;
};

// What the host asks of the item, from a connection of its own, answered by the item's side on the
// main thread meanwhile.
QDBusMessage ask(QDBusConnection& host, const QString& service, const QString& path, const QString& iface,
                 const QString& method, const QVariantList& args) {
    // Sent without blocking: the item answers on this same thread, so a blocking call would hold
    // up the very reply it waits for.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, method);
    call.setArguments(args);
    QDBusPendingCall pending = host.asyncCall(call);
    EXPECT_TRUE(testing::waitUntil([&] { return pending.isFinished(); })) << method.toStdString();
    // A failed call comes back as an error message and not as an exception, so callers check the
    // reply's type before they unpack it.
    return pending.reply();
}

// What QtDBus says it left off the bus.
QStringList skipped;
// The handler in place before the test's own. It is a global, like the list, because Qt takes a
// plain function as message handler, which can capture nothing.
QtMessageHandler before = nullptr;
// Keeps the lines about skipped methods and hands every message on to the handler before it, so
// the usual output is not lost.
void noteSkipped(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QStringLiteral("Skipped method"))) skipped << text;
    if (before) before(type, context, text);
}

TEST(TrayItemOnTheBus, ATrayThatComesLaterGetsTheIconItsMenuAndItsClicks) {
    testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon here";
    skipped.clear();
    // In place before the item is made, since QtDBus can speak up as soon as the item's objects
    // are exported.
    before = qInstallMessageHandler(noteSkipped);
    // A guard, because a failed ASSERT returns from the test early and the handler must be put
    // back then too.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(before); });
    QMenu menu;
    int opened = 0;
    QObject::connect(menu.addAction(QStringLiteral("Open Halvora")), &QAction::triggered, [&] { ++opened; });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit Halvora"));
    QPoint clicked;
    // The menu is declared first and so outlives the item, which is handed a pointer to it.
    auto item = std::make_unique<StatusNotifierItem>(&menu, bus.client());
    QObject::connect(item.get(), &StatusNotifierItem::activated, [&](QPoint at) { clicked = at; });
    item->setIcon(TrayItem::icon(false));
    item->setToolTip(QStringLiteral("Halvora"));

    // No tray yet: nothing to register with.
    EXPECT_FALSE(StatusNotifierItem::hostOnBus(bus.client()));
    // Showing without a watcher is no failure: the item simply stays unregistered and can be shown
    // again later.
    item->show();
    EXPECT_FALSE(item->registered());

    // The panel comes: the item registers with it.
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    Watcher first;
    // The slots bring the register method onto the bus, the properties the flag that says a host
    // is there; hostOnBus turns true with the two served.
    bus.serve(&first, QStringLiteral("/StatusNotifierWatcher"), watcherName,
              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    EXPECT_TRUE(StatusNotifierItem::hostOnBus(bus.client()));
    item->show();
    // The watcher's answer comes over the bus, so registered() turns true some time after show()
    // returns.
    ASSERT_TRUE(testing::waitUntil([&] { return item->registered(); }));
    // The name is made of the process id and a running number, 1 for the first item of this
    // process.
    const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(first.items(), QStringList{service});
    item->show();  // the same watcher: asked once
    EXPECT_EQ(first.items(), QStringList{service});

    // What the host reads and does, on a connection of its own.
    QDBusConnection host = QDBusConnection::connectToBus(bus.address(), QStringLiteral("host"));
    const QString itemIface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QDBusMessage pixmaps =
        ask(host, service, "/StatusNotifierItem", properties, "Get", {itemIface, QStringLiteral("IconPixmap")});
    ASSERT_EQ(pixmaps.type(), QDBusMessage::ReplyMessage) << pixmaps.errorMessage().toStdString();
    // Get wraps the value in a variant, and the structure inside has no C++ type registered here,
    // so it comes as a raw QDBusArgument to be read step by step.
    const QDBusArgument images = pixmaps.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    EXPECT_EQ(images.currentSignature(), "a(iiay)");
    QList<QSize> sizes;
    QByteArray twice;
    // The argument is read front to back, and each begin needs its end before the next part can be
    // read.
    images.beginArray();
    while (!images.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        images.beginStructure();
        images >> width >> height >> bytes;
        images.endStructure();
        // Four bytes a pixel: 36 × 36 × 4 = 5184 for the larger picture.
        EXPECT_EQ(bytes.size(), width * height * 4);
        sizes << QSize(width, height);
        if (width == 36) twice = bytes;
    }
    images.endArray();
    EXPECT_EQ(sizes, (QList<QSize>{{18, 18}, {36, 36}})) << "1× and 2×, of twice the pixels";
    // The 2× picture is the icon drawn at 2×, not the 1× one blown up: ARGB, big-endian.
    const QImage drawn = TrayItem::iconImage(false, 2).convertToFormat(QImage::Format_ARGB32);
    QByteArray expected;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb c = drawn.pixel(x, y);
            // Written byte by byte, alpha first, so the expected order is the same whatever the
            // byte order of the machine.
            expected.append(char(qAlpha(c))).append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
    EXPECT_TRUE(twice == expected);
    QImage exported(36, 36, QImage::Format_ARGB32);
    // The size is part of the loop's condition, so a picture that came too short is never read
    // past its end. Pixel i is at (i % 36, i / 36): 40 is at (4, 1).
    for (int i = 0; i < 36 * 36 && twice.size() == 36 * 36 * 4; ++i) {
        const auto* p = reinterpret_cast<const uchar*>(twice.constData()) + 4 * i;
        // qRgba takes alpha last while the bus has it first, hence 1, 2, 3, 0.
        exported.setPixel(i % 36, i / 36, qRgba(p[1], p[2], p[3], p[0]));
    }
    exported.save(renderPath(QStringLiteral("tray-icon-exported@2x.png")));
    const QDBusMessage menuPath =
        ask(host, service, "/StatusNotifierItem", properties, "Get", {itemIface, QStringLiteral("Menu")});
    EXPECT_EQ(menuPath.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path(),
              "/StatusNotifierItem/Menu");
    // ask() returns with the reply in hand, so the click must have been passed on by the time the
    // item answers.
    ask(host, service, "/StatusNotifierItem", itemIface, "Activate", {7, 9});
    EXPECT_EQ(clicked, QPoint(7, 9));

    const QString menuIface = QStringLiteral("com.canonical.dbusmenu");
    // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty list for
    // all properties. The layout is the reply's second value, hence value(1) below.
    const QDBusMessage layout = ask(host, service, "/StatusNotifierItem/Menu", menuIface, "GetLayout",
                                    {0, -1, QStringList{}});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    const QDBusArgument root = layout.arguments().value(1).value<QDBusArgument>();
    EXPECT_EQ(root.currentSignature(), "(ia{sv}av)");
    QStringList entries;
    int rootId = -1;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        // Each child comes wrapped in a variant, with the same shape as the root: an id, its
        // properties and its own children.
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap props;
        entry.beginStructure();
        entry >> id >> props;
        entry.beginArray();
        // The entries here have no children, but the array still has to be read to its end before
        // it can be closed.
        while (!entry.atEnd()) {
            QDBusVariant grandchild;
            entry >> grandchild;
        }
        entry.endArray();
        entry.endStructure();
        // A separator has no label, so its type stands in, giving "2 separator".
        entries << QString::number(id) + u' ' +
                       props.value(QStringLiteral("label"), props.value(QStringLiteral("type"))).toString();
    }
    root.endArray();
    root.endStructure();
    EXPECT_EQ(rootId, 0);
    // The root has id 0 and the entries count up from 1 in menu order, the separator included.
    EXPECT_EQ(entries, QStringList({"1 Open Halvora", "2 separator", "3 Quit Halvora"}));
    // Id 1 is "Open Halvora" from the layout above. The types matter as much as the values: the
    // data must go as a D-Bus variant and the time as unsigned, or the call would not match the
    // method.
    ask(host, service, "/StatusNotifierItem/Menu", menuIface, "Event",
        {1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(testing::waitUntil([&] { return opened == 1; }));
    // Every method of the menu is offered, a group of events among them: QtDBus skipped EventGroup,
    // saying so on stderr at every start, while its argument was spelt as an alias.
    const QDBusMessage xml = ask(host, service, "/StatusNotifierItem/Menu",
                                 QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect", {});
    for (const char* method : {"GetLayout", "GetGroupProperties", "GetProperty", "Event", "EventGroup", "AboutToShow",
                               "AboutToShowGroup"})
        EXPECT_TRUE(xml.arguments().value(0).toString().contains(QStringLiteral("<method name=\"%1\">").arg(method)))
            << method;
    // Read last, after the calls above have made QtDBus go through the item's and the menu's
    // objects.
    EXPECT_EQ(skipped, QStringList{});

    // The panel goes and another comes (another process): the item registers with the new one.
    bus.release(watcherName);
    QDBusConnection panel = QDBusConnection::connectToBus(bus.address(), QStringLiteral("panel"));
    Watcher second;
    // The object goes up before the name is taken, so whoever sees the name appear finds the
    // watcher already answering.
    panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &second,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    ASSERT_TRUE(panel.registerService(watcherName));
    // The repeated show() above asked nothing of the same watcher. The name now has another owner,
    // so this one must lead to a new registration, under the same service name as before.
    item->show();
    ASSERT_TRUE(testing::waitUntil([&] { return !second.items().isEmpty(); }));
    EXPECT_EQ(second.items(), QStringList{service});
    EXPECT_TRUE(testing::waitUntil([&] { return item->registered(); }));

    // Hidden, its name leaves the bus.
    item->hide();
    EXPECT_FALSE(item->registered());
    // Asks the bus itself, not the item, whether the name is still taken.
    EXPECT_FALSE(bus.client().interface()->isServiceRegistered(service).value());
    // The item goes while its connection is still up; then the two connections opened here are
    // closed by name, and the bus stops last.
    item.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
    bus.stop();
}

}  // namespace
}  // namespace halvora::shell_menubar_test

#include "shell_tray_test.moc"
