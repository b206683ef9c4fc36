// SPDX-License-Identifier: GPL-3.0-or-later
// The menu-bar item: its row texts, check line, tooltip and activation policy as tables; then the
// item on the demo: following the preferences, the attention dot, and the popover's rows and
// actions, rendered offscreen where the desktop has no tray.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <set>

#include "App/MenuBar.hpp"
#include "App/MenuBarRules.hpp"
#include "Model/MainWindow.hpp"
#include "Model/Prefs.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "drive_pages_support.hpp"
#include "selftest_samples.hpp"

namespace halvora::shell_menubar_test {
namespace {

using testing::DemoRenderTest;
using testing::ScopedEnv;
using Policy = MenuBarRules::ActivationPolicy;

// Wraps a bare level as the Verdict kind of state, so the tables below can name just the level
// they mean.
DriveState verdict(VerdictLevel level) { return {DriveState::Verdict{level}}; }

// Takes one state of each kind, and a Verdict at every level listed, through stateLook(). Symbol
// and word are compared in the table; the colours of the two worse levels are checked after it.
TEST(MenuBarRules, StateLooks) {
    struct Case {
        DriveState state;
        const char* symbol;
        const char* word;
    };
    // Asleep and NotConnected carry a level of their own here, watch and replaceSoon. Their
    // expected words are still "Asleep" and "Not connected", so a look taken from the level inside
    // the state would fail.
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
        const auto look = MenuBarRules::stateLook(c.state);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.word, c.word);
    }
    EXPECT_EQ(MenuBarRules::stateLook(verdict(VerdictLevel::watch)).color, Theme::orange());
    EXPECT_EQ(MenuBarRules::stateLook(verdict(VerdictLevel::replaceSoon)).color, Theme::red());
}

// The facts are the state's word followed by whichever readings the report holds, joined by middle
// dots. A missing reading takes its dot with it, so no row ends in a separator or shows an empty
// place.
TEST(MenuBarRules, RowFacts) {
    // Three reports: one with temperature and wear, one with wear alone, and one left without
    // readings, which must give the bare word.
    HealthReport both, wear, none;
    both.values.temperature_celsius = 38;
    both.values.percentage_used = 3;
    wear.values.percentage_used = 12;
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::good), &both, TemperatureUnit::celsius),
              "Good \u00B7 38 \u00B0C \u00B7 3 %");
    // 38 °C is 38 × 9 / 5 + 32 = 100.4 °F, shown as a whole 100. The wear figure does not depend
    // on the unit.
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::good), &both, TemperatureUnit::fahrenheit),
              "Good \u00B7 100 \u00B0F \u00B7 3 %");
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::watch), &wear, TemperatureUnit::celsius), "Watch \u00B7 12 %");
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::watch), &none, TemperatureUnit::celsius), "Watch");
    // A drive still being checked may have no report yet, so a null report has to be accepted and
    // gives the state's word alone.
    EXPECT_EQ(MenuBarRules::facts({DriveState::Checking{}}, nullptr, TemperatureUnit::celsius), "Checking\u2026");
    // While the drive runs its own self-test, the row says how far it is in place of the readings.
    HealthReport testing = both;
    // Self-test data with no test running must leave the readings in place; it is the running
    // progress set below that replaces them.
    testing.drive_self_test = DriveSelfTest{};
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::good), &testing, TemperatureUnit::celsius),
              "Good \u00B7 38 \u00B0C \u00B7 3 %");
    // The 75 is the percentage still to go, so the row shows 100 − 75 = 25 %. Temperature and wear
    // both give way to it, while the state's word stays.
    testing.drive_self_test->running = SelfTestProgress{halvora::testing::kindOf("extended"), 75};
    EXPECT_EQ(MenuBarRules::facts(verdict(VerdictLevel::good), &testing, TemperatureUnit::celsius),
              "Good \u00B7 Self-test 25 %");
}

TEST(MenuBarRules, CheckLineTooltipAndPolicy) {
    // The time is fixed and handed in, so the ages below come out the same on every run.
    const QDateTime now = QDateTime::fromString("2025-01-31T09:05:00Z", Qt::ISODate);
    DriveRecords records;
    EXPECT_EQ(MenuBarRules::checkStatus(false, records, now), "Not checked yet");
    records["a"].lastCheck = now.addSecs(-3600);
    // With checks 3600 and 30 seconds old, the newest one decides the line: 30 seconds reads as
    // "just now".
    records["b"].lastCheck = now.addSecs(-30);
    // Indexing alone inserts a record whose lastCheck was not set. Such a drive must not count as
    // a check, nor hide the checks of the others.
    records["c"];
    EXPECT_EQ(MenuBarRules::checkStatus(false, records, now), "Checked just now");
    // Without the 30-second check the newest is 3600 seconds old, which is exactly one hour and
    // takes the singular "hour".
    records.erase("b");
    EXPECT_EQ(MenuBarRules::checkStatus(false, records, now), "Checked 1 hour ago");
    // A check under way wins over any recorded time, though the records still hold one.
    EXPECT_EQ(MenuBarRules::checkStatus(true, records, now), "Checking\u2026");

    EXPECT_EQ(MenuBarRules::tooltip(true), "Halvora: a drive needs attention");
    EXPECT_EQ(MenuBarRules::tooltip(false), "Halvora");
    EXPECT_EQ(MenuBarRules::ejectHelp("Work SSD"), "Eject Work SSD");
    // All four combinations: accessory needs both flags, and either one alone leaves the
    // application regular.
    EXPECT_EQ(MenuBarRules::activationPolicy(false, false), Policy::regular);
    EXPECT_EQ(MenuBarRules::activationPolicy(false, true), Policy::regular);
    EXPECT_EQ(MenuBarRules::activationPolicy(true, false), Policy::regular);
    EXPECT_EQ(MenuBarRules::activationPolicy(true, true), Policy::accessory);
}

// The icon is 18 points square, so at a scale of 2 it has 36 pixels a side. The place 15, 3 lies
// in the dot's corner and 3, 15 in the corner opposite, where the two icons have to agree.
TEST(MenuBarIcon, EighteenPointsWithTheDotAtTheTopRight) {
    const QImage plain = MenuBarItem::iconImage(false, 2);
    const QImage dot = MenuBarItem::iconImage(true, 2);
    EXPECT_EQ(plain.size(), QSize(36, 36));
    EXPECT_EQ(testing::at(plain, 15, 3).alpha(), 0);
    EXPECT_EQ(testing::at(dot, 15, 3).alpha(), 255);
    EXPECT_EQ(testing::at(dot, 3, 15).alpha(), testing::at(plain, 3, 15).alpha()) << "the drive is the same";
    // An entirely blank icon would also be transparent where the dot goes, so at least one pixel
    // must be drawn for the checks above to mean anything.
    bool drawn = false;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x) drawn = drawn || plain.pixelColor(x, y).alpha() > 0;
    EXPECT_TRUE(drawn);
    // A mask icon lets the platform choose its colour; macOS does so to suit the menu bar.
    EXPECT_TRUE(MenuBarItem::icon(true).isMask());
}

// Counts the requests to open the main window in place of opening one. WindowOpener is shared by
// the whole process, so each test puts in its own counter and takes it out again at the end.
class MenuBarTest : public DemoRenderTest {
protected:
    MenuBarTest() { WindowOpener::shared().open = [this] { ++opened; }; }
    // The callback holds a pointer to this fixture, so it must be cleared before the fixture goes;
    // a later call would otherwise reach a destroyed object.
    ~MenuBarTest() override { WindowOpener::shared().open = nullptr; }
    int opened = 0;
};

// Walks one item through off, on and off again, calling update() after each change of preference.
// The Dock preference stays on throughout, so the policy turns on whether the menu-bar item is
// there.
TEST_P(MenuBarTest, TheItemFollowsThePreferences) {
    MenuBarItem item(drives);
    // Hiding the Dock icon is asked for while the menu-bar item is off. The policy must stay
    // regular, or the application would have no icon in either place.
    Prefs::set(Prefs::kHideDockIcon, true);
    item.update();
    EXPECT_EQ(item.item(), nullptr) << "off by default";
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
    EXPECT_FALSE(item.observing());

    Prefs::set(Prefs::kShowInMenuBar, true);
    item.update();
    ASSERT_NE(item.item(), nullptr);
    EXPECT_NE(item.popover(), nullptr) << "the popover exists without a tray";
    EXPECT_EQ(item.activationPolicy(), Policy::accessory);
    EXPECT_TRUE(item.observing());
    MenuBarView* first = item.view();
    // A second update() with unchanged preferences must keep the same view; comparing the pointers
    // shows that nothing was built anew.
    item.update();
    EXPECT_EQ(item.view(), first) << "updating again changes nothing";

    Prefs::set(Prefs::kShowInMenuBar, false);
    item.update();
    EXPECT_EQ(item.item(), nullptr);
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
    EXPECT_TRUE(item.observing()) << "the icon keeps following";
    // The popover outlives the item, which is why it can still be asked whether it is visible.
    // Both ways of opening it must do nothing while the item is gone.
    item.show();
    item.toggle();
    EXPECT_FALSE(item.popover()->isVisible()) << "without an item nothing opens";

    // Under automation the policy is left as it is.
    ScopedEnv automationOn("HALVORA_AUTOMATION", QByteArray("script"));
    // Both preferences are on again here, the same pair that gave accessory above, so the
    // environment variable alone accounts for the regular policy.
    Prefs::set(Prefs::kShowInMenuBar, true);
    item.update();
    EXPECT_NE(item.item(), nullptr);
    EXPECT_EQ(item.activationPolicy(), Policy::regular);
}

// A right-click on the icon opens its menu, with the popover's actions.
TEST_P(MenuBarTest, TheIconHasAMenu) {
    Prefs::set(Prefs::kShowInMenuBar, true);
    MenuBarItem item(drives);
    item.update();
    ASSERT_NE(item.item(), nullptr);
    ASSERT_NE(item.menu(), nullptr);
    // The tray icon must hold the very menu that menu() returns, so the actions read and triggered
    // below are those a right-click shows.
    EXPECT_EQ(item.item()->contextMenu(), item.menu());
    QStringList titles;
    for (const QAction* action : item.menu()->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"Open Halvora", "Check Now", "Settings\u2026", "Quit Halvora"}));
    // The first action is "Open Halvora". Triggering it goes through WindowOpener, which the
    // fixture counts.
    item.menu()->actions().first()->trigger();
    EXPECT_EQ(opened, 1);
    // Made again with the icon, the item shows the same menu.
    Prefs::set(Prefs::kShowInMenuBar, false);
    // Switching off removes the icon and switching on makes one again, so the menu has to be
    // attached each time an icon is made.
    item.update();
    Prefs::set(Prefs::kShowInMenuBar, true);
    item.update();
    EXPECT_EQ(item.item()->contextMenu(), item.menu());
}

TEST_P(MenuBarTest, TheDotFollowsTheDrivesThatNeedAttention) {
    startDemo();
    Prefs::set(Prefs::kShowInMenuBar, true);
    MenuBarItem item(drives);
    item.update();
    // The demo must start with a drive in need of attention, or the change of tooltip below would
    // prove nothing.
    ASSERT_TRUE(drives.needsAttention());
    EXPECT_EQ(item.item()->toolTip(), "Halvora: a drive needs attention");
    // Unplug every drive that needs attention: the dot and the long tooltip go.
    for (const Drive& d : drives.drives())
        if (rank(drives.level(d.key)) >= rank(VerdictLevel::watch))
            drives.engine()->fixtureCommand(R"({"cmd":"unplug","id":")" + d.id + R"("})");
    // The unplugging reaches the drive list in its own time, so the test waits for the list to
    // change, then runs the pending events before it reads the tooltip.
    ASSERT_TRUE(testing::waitUntil([&] { return !drives.needsAttention(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(item.item()->toolTip(), "Halvora");
}

// Goes through the popover in the order a person might: the rows as drawn, a click on a drive,
// Check Now, then Open Halvora. The steps build on each other, as the popover's visibility and the
// count of openings carry over.
TEST_P(MenuBarTest, ThePopoverListsTheDrivesAndActs) {
    startDemo();
    Prefs::set(Prefs::kShowInMenuBar, true);
    // The unit is set outright, so the temperatures in the rows do not depend on a default.
    Prefs::set(Prefs::kTemperatureUnit, "celsius");
    MenuBarItem item(drives);
    item.update();
    item.show();
    ASSERT_TRUE(item.popover()->isVisible());
    QCoreApplication::processEvents();
    const QImage image = picture(item.popover(), QStringLiteral("menu-bar-popover"));
    // As wide as the demo's names ask, each of them whole.
    EXPECT_GT(item.popover()->width(), MenuBarView::kWidth);
    EXPECT_LE(item.popover()->width(), MenuBarRules::kPopoverWidest);

    MenuBarView* view = item.view();
    const auto& rows = view->rows();
    ASSERT_EQ(rows.size(), drives.drives().size());
    // The rows begin with the internal drives, and a row's accessible name is the drive's name.
    // The click further down relies on that order.
    EXPECT_EQ(rows.front()->accessibleName(), drives.name(drives.internalDrives().front().key));
    int ejects = 0;
    for (QWidget* row : rows) {
        EXPECT_GE(row->height(), 44);
        for (TextLabel* label : row->findChildren<TextLabel*>())
            EXPECT_FALSE(label->cutShort()) << label->text().toStdString();
        for (IconButton* button : row->findChildren<IconButton*>()) {
            EXPECT_EQ(button->toolTip(), "Eject " + row->accessibleName());
            ++ejects;
        }
    }
    // One button for each connected drive and none for the internal ones: the tooltips match each
    // button to its row, and this count shows that none is missing.
    EXPECT_EQ(ejects, int(drives.connectedDrives().size())) << "internal drives have no eject button";
    EXPECT_TRUE(view->status()->text().startsWith("Checked ")) << view->status()->text();
    EXPECT_TRUE(view->checkNow()->isEnabled());

    // show() while open does nothing; a row's click selects its drive, closes and opens the window.
    item.show();
    EXPECT_TRUE(item.popover()->isVisible());
    // The key is copied before the click, so the comparison does not lean on a list that the click
    // might change.
    const std::string key = drives.connectedDrives().front().key;
    // Internal drives come first, so their number is the index of the first connected drive's row:
    // with two internal drives it would be rows[2].
    QWidget* row = rows[drives.internalDrives().size()];
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
    EXPECT_EQ(drives.selection(), key);
    EXPECT_FALSE(item.popover()->isVisible());
    EXPECT_EQ(opened, 1);

    // Check Now checks every drive; the line says so and the button waits.
    item.toggle();
    ASSERT_TRUE(item.popover()->isVisible());
    view->checkNow()->click();
    // Read straight after the click, with no wait between, so the line and the button must change
    // within the click itself.
    EXPECT_EQ(view->status()->text(), "Checking\u2026");
    EXPECT_FALSE(view->checkNow()->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] { return !drives.checkingAll(); }));
    EXPECT_TRUE(view->checkNow()->isEnabled());
    item.toggle();
    EXPECT_FALSE(item.popover()->isVisible());

    // Open Halvora and its shortcut.
    item.show();
    static_cast<QAbstractButton*>(view->openButton())->click();
    EXPECT_FALSE(item.popover()->isVisible());
    // The second opening: the row's click made the first, and Check Now must have added none.
    EXPECT_EQ(opened, 2);
    (void)image;
}

// A drive's name shows whole: the popover widens for it, up to its widest; beyond that the name
// is cut short with one "…" and is whole in its tooltip.
TEST_P(MenuBarTest, NamesShowWholeWhereThePopoverHasRoom) {
    // One name for each outcome: short enough for the least width, long enough to widen the
    // popover, and too long even for the widest.
    struct Case {
        const char* name;
        int width;  // 0: as wide as the name needs
        bool whole;
    } cases[] = {
        {"Samsung T7", MenuBarRules::kPopoverWidth, true},
        {"Samsung Portable SSD T7 Shield 4TB", 0, true},
        {"A name far too long to show whole in a popover beside its state", MenuBarRules::kPopoverWidest, false},
    };
    for (const Case& c : cases) {
        Drive d;
        d.id = "disk4";
        d.key = "K";
        d.model = c.name;
        d.interface_label = "USB";
        d.health_support.kind = HealthSupport::Kind::Nvme;
        // Replaces the whole list, so each turn has a single drive and one row, and the width
        // answers to that name alone.
        drives.setDrives({d});
        MenuBarView view(drives, {});
        // The view stands on its own here, without an item or popover to size it, so it has to
        // take its preferred size before its width is read.
        view.adjustSize();
        // The picture is named by the length of the drive's name, 10 for the first and 34 for the
        // second. Names of equal length would overwrite each other's picture.
        picture(&view, QStringLiteral("menu-bar-name-%1").arg(QString::fromLatin1(c.name).size()));
        ASSERT_EQ(view.rows().size(), 1u) << c.name;
        TextLabel* title = nullptr;
        // The label is found by the full name: text() gives the whole of it even where the drawn
        // line is cut short.
        for (auto* label : view.rows().front()->findChildren<TextLabel*>())
            if (label->text() == QLatin1String(c.name)) title = label;
        ASSERT_TRUE(title) << c.name;
        if (c.width) {
            EXPECT_EQ(view.width(), c.width) << c.name;
        } else {
            EXPECT_GT(view.width(), MenuBarRules::kPopoverWidth) << c.name;
        }
        EXPECT_EQ(!title->cutShort(), c.whole) << c.name;
        if (!c.whole) {
            EXPECT_TRUE(title->lines(title->width()).front().endsWith(u'\u2026')) << c.name;
        }
    }
    // The width asked for is held between 360 and 480: 100 is raised to 360, 400 is kept, and 900
    // is lowered to 480.
    EXPECT_EQ(MenuBarRules::popoverWidth(100), 360);
    EXPECT_EQ(MenuBarRules::popoverWidth(400), 400);
    EXPECT_EQ(MenuBarRules::popoverWidth(900), 480);
}

// A drive running its own self-test says how far it is in its row, whole.
TEST_P(MenuBarTest, ARowSaysHowFarTheDrivesSelfTestIs) {
    startDemo();
    Prefs::set(Prefs::kShowInMenuBar, true);
    std::string key;
    // Reports are filed under the drive's key, not its id, so the key has to be looked up first.
    for (const Drive& d : drives.drives())
        if (d.id == "disk9") key = d.key;
    // A copy is changed and handed back through setReports(), before the item exists, so its rows
    // are built with the test already running.
    auto reports = drives.reports();
    // The self-test must hold a value before its running progress can be set through it.
    reports[key].drive_self_test = DriveSelfTest{};
    reports[key].drive_self_test->running = SelfTestProgress{halvora::testing::kindOf("extended"), 75};
    drives.setReports(std::move(reports));
    MenuBarItem item(drives);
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
    EXPECT_TRUE(facts.contains("Replace soon \u00B7 Self-test 25 %")) << facts.join(" | ").toStdString();

    // The state marks stand in one column whatever each row's facts say, the internal drive's too
    // (which has no eject button where the others have one), and the eject buttons in another.
    std::set<int> marks, ejects;
    for (QWidget* row : item.view()->rows()) {
        // Direct children alone are asked for, so a symbol nested inside another control of the
        // row does not upset the count of two or the position of the state mark.
        const auto symbols = row->findChildren<SymbolView*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(symbols.size(), 2);  // the bus, then the state
        // Centres are mapped into the view, since positions within separate rows could not be
        // compared. The set keeps one entry for each distinct x, so a single entry at the end
        // means one straight column.
        marks.insert(symbols[1]->mapTo(item.view(), symbols[1]->rect().center()).x());
        for (IconButton* eject : row->findChildren<IconButton*>())
            ejects.insert(eject->mapTo(item.view(), eject->rect().center()).x());
    }
    EXPECT_EQ(marks.size(), 1u) << *marks.begin() << " to " << *marks.rbegin();
    EXPECT_EQ(ejects.size(), 1u);
}

// The demo is not started, so there are no drives and no checks. The view must still say so in
// words and keep its least width of 360.
TEST_P(MenuBarTest, NoDrivesAndNotCheckedYet) {
    MenuBarView view(drives, {});
    view.adjustSize();
    picture(&view, QStringLiteral("menu-bar-empty"));
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.status()->text(), "Not checked yet");
    const auto labels = view.findChildren<TextLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](TextLabel* l) { return l->text() == "No drives"; }));
    EXPECT_EQ(view.width(), 360);
}

// Runs every test of the fixture once in the light look and once in the dark one, with the look in
// the test's name.
INSTANTIATE_TEST_SUITE_P(Looks, MenuBarTest, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora::shell_menubar_test
