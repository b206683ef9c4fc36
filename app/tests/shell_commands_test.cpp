// SPDX-License-Identifier: GPL-3.0-or-later
// The menu commands: titles and enabling after the selection and the test run, the menus with
// their shortcuts, and what the commands do to the stores.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Shell/HalvoraApp.hpp"
#include "Views/MainWindow.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/fake_shell_services.hpp"

namespace halvora::shell_commands_test {
namespace {

using CommandRules::Command;
using CommandRules::State;
using testing::StoresTest;

// Checks the menu commands in two layers. The CommandRules tests put hand-made State values
// through the rules for enabling, titles and shortcuts, with no window or store. The CommandsTest
// fixture then starts the demo, builds DriveCommands on a bare menu bar and triggers its actions,
// looking for the effect in the stores, in the fake shell or in what the open and quit callbacks
// recorded. Store changes are followed at once by a look at the actions, with no wait in between,
// so the actions have to keep up with the stores by themselves.
State selected(const std::string& key, bool connected, bool internal = false) {
    State s;
    s.selection = key;
    s.connected = connected;
    s.internal = internal;
    return s;
}

// A command in neither list of a case is not checked there, so a new command passes unnoticed
// until it is added to the cases where it matters.
TEST(CommandRulesTest, EnablingFollowsTheSelectionAndTheRun) {
    struct Case {
        const char* what;
        State state;
        std::vector<Command> on;
        std::vector<Command> off;
    };
    // These two differ only in their key: both are disconnected, yet "gone" can be renamed and
    // exported while "system-data" cannot, so the rules have to tell that key from a drive's.
    State systemData = selected("system-data", false);
    State remembered = selected("gone", false);
    State internal = selected("disk0", true, true);
    State external = selected("disk6", true);
    State testingHere = external;
    // A run on the selected drive blocks Eject, while the same run elsewhere does not;
    // testingSelected is what separates this state from testingElsewhere.
    testingHere.runUnfinished = true;
    testingHere.testingSelected = true;
    testingHere.pausable = true;
    State testingElsewhere = external;
    testingElsewhere.runUnfinished = true;
    testingElsewhere.pausable = true;
    // Still a run on this drive, but one that cannot pause: Pause Test goes off and Cancel Test
    // stays on.
    State fsCheck = testingHere;
    fsCheck.pausable = false;
    // A sheet's keys act on its own drive, never on the window behind it.
    State sheetUp = testingElsewhere;
    // Built on testingElsewhere, where Run Tests is enabled, so finding it off in this case is the
    // sheet's doing alone.
    sheetUp.sheetUp = true;
    const Case cases[] = {
        {"nothing selected",
         State{},
         {Command::checkEveryDrive, Command::systemData, Command::nextDrive, Command::previousDrive, Command::help},
         {Command::checkNow, Command::runTests, Command::eject, Command::rename, Command::exportReport,
          Command::pauseTest, Command::cancelTest}},
        {"system data",
         systemData,
         {Command::checkEveryDrive, Command::systemData, Command::nextDrive, Command::previousDrive},
         {Command::checkNow, Command::runTests, Command::eject, Command::rename, Command::exportReport}},
        {"a remembered drive",
         remembered,
         {Command::rename, Command::exportReport},
         {Command::checkNow, Command::runTests, Command::eject}},
        {"the internal drive", internal, {Command::checkNow, Command::runTests, Command::rename}, {Command::eject}},
        {"an external drive", external, {Command::checkNow, Command::runTests, Command::eject}, {Command::pauseTest}},
        {"testing another drive",
         testingElsewhere,
         {Command::runTests, Command::pauseTest, Command::cancelTest, Command::eject},
         {}},
        {"testing this drive", testingHere, {Command::runTests, Command::cancelTest}, {Command::eject}},
        {"a filesystem check", fsCheck, {Command::cancelTest}, {Command::pauseTest}},
        {"a sheet up",
         sheetUp,
         {Command::checkNow, Command::checkEveryDrive, Command::eject, Command::exportReport, Command::pauseTest,
          Command::cancelTest, Command::settings, Command::help, Command::quit},
         {Command::runTests, Command::rename, Command::systemData, Command::nextDrive, Command::previousDrive,
          Command::overview, Command::history, Command::details}},
    };
    for (const Case& c : cases) {
        // The number printed after the case's name is the command's enum value, which tells which
        // entry of the list failed.
        for (const Command on : c.on) EXPECT_TRUE(CommandRules::enabled(on, c.state)) << c.what << " " << int(on);
        for (const Command off : c.off) EXPECT_FALSE(CommandRules::enabled(off, c.state)) << c.what << " " << int(off);
    }
    // A test running elsewhere still lets the tests sheet show.
    State remembering = remembered;
    // The table has Run Tests off for this same disconnected drive; the unfinished run alone turns
    // it on, since the command then reads Show Test and needs no connected drive.
    remembering.runUnfinished = true;
    EXPECT_TRUE(CommandRules::enabled(Command::runTests, remembering));
}

TEST(CommandRulesTest, TitlesFollowTheRun) {
    State s;
    EXPECT_EQ(CommandRules::title(Command::runTests, s), "Run Tests…");
    EXPECT_EQ(CommandRules::title(Command::pauseTest, s), "Pause Test");
    s.runUnfinished = true;
    EXPECT_EQ(CommandRules::title(Command::runTests, s), "Show Test");
    // The changes add up: the run is still unfinished here, so Resume Test is checked for a paused
    // run, not for a pause without one.
    s.paused = true;
    EXPECT_EQ(CommandRules::title(Command::pauseTest, s), "Resume Test");
    EXPECT_EQ(CommandRules::shortcut(Command::pauseTest), QKeySequence("Ctrl+Shift+P"));
}

class CommandsTest : public StoresTest {
protected:
    CommandsTest() {
        // The demo has to be in the stores before the commands are built, so that they start from
        // its drives and selection.
        startDemo();
        commands = new DriveCommands(&bar, {[this](const QString& id) { opened << id; }, [this] { ++quits; }}, state,
                                     ui, shell);
    }
    // Runs before the members and the base class are destroyed, so the commands go while the menu
    // bar, shell and stores they were given still exist.
    ~CommandsTest() override { delete commands; }

    // Flattens one menu into a line per entry, such as "Eject Ctrl+E", with a dash for a
    // separator. The name must include its ampersand, as in "&File"; an unknown one gives an empty
    // list. Portable text keeps the shortcuts spelled alike on all platforms, and only an action's
    // primary shortcut is shown.
    QStringList items(const QString& menu) const {
        for (QAction* m : bar.actions()) {
            if (m->text() != menu) continue;
            QStringList out;
            for (QAction* a : m->menu()->actions())
                out << (a->isSeparator() ? QStringLiteral("—")
                                         : a->text() + (a->shortcut().isEmpty()
                                                            ? QString()
                                                            : " " + a->shortcut().toString(QKeySequence::PortableText)));
            return out;
        }
        return {};
    }
    QAction* action(Command c) const { return commands->action(c); }

    QMenuBar bar;
    testing::FakeShellServices shell;
    DriveCommands* commands = nullptr;
    // Window ids in the order they were asked for, so a test can check the sequence as well as the
    // ids.
    QStringList opened;
    int quits = 0;
};

TEST_F(CommandsTest, MenusHoldTheCommandsInOrderWithTheirShortcuts) {
    QStringList menus;
    for (QAction* m : bar.actions()) menus << m->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Drive", "&View", "&Help"}));
    EXPECT_EQ(items("&File"), (QStringList{"Export Report… Ctrl+Shift+E", "—",
                                           "Settings… Ctrl+,", "—", "Quit Ctrl+Q"}));
    EXPECT_EQ(items("&Drive"),
              (QStringList{"Check Now Ctrl+R", "Check Every Drive Ctrl+Shift+R", "—", "Run Tests… Ctrl+T",
                           "Pause Test Ctrl+Shift+P", "Cancel Test Ctrl+.", "—", "Eject Ctrl+E", "Rename… F2", "—",
                           "System Data Ctrl+Shift+D", "—", "Next Drive Ctrl+Down", "Previous Drive Ctrl+Up"}));
    // The trailing separator belongs to the expected menu.
    EXPECT_EQ(items("&View"), (QStringList{"Overview Ctrl+1", "History Ctrl+2", "Details Ctrl+3", "—"}));
    EXPECT_EQ(items("&Help"), (QStringList{"Halvora Help F1", "—", "About Halvora"}));
}

TEST_F(CommandsTest, CommandsFollowTheStoresAndActOnThem) {
    // The demo selects its internal drive at start.
    ASSERT_TRUE(drives.drive(ui.selection()));
    ASSERT_TRUE(drives.drive(ui.selection())->internal);
    EXPECT_TRUE(action(Command::checkNow)->isEnabled());
    EXPECT_FALSE(action(Command::eject)->isEnabled());

    action(Command::systemData)->trigger();
    EXPECT_EQ(ui.selection(), std::string("system-data"));
    EXPECT_FALSE(action(Command::checkNow)->isEnabled());
    EXPECT_FALSE(action(Command::rename)->isEnabled());
    EXPECT_TRUE(action(Command::nextDrive)->isEnabled());

    // From System Data the step lands on the second key in order, not the first; Previous Drive
    // then goes back to the first.
    action(Command::nextDrive)->trigger();
    const auto first = drives.list().orderedKeys().at(0);
    EXPECT_NE(ui.selection(), std::string("system-data"));
    EXPECT_EQ(ui.selection(), drives.list().orderedKeys().at(1)) << first;
    action(Command::previousDrive)->trigger();
    EXPECT_EQ(ui.selection(), first);

    action(Command::history)->trigger();
    EXPECT_EQ(ui.tab(), PageTab::history);
    action(Command::details)->trigger();
    EXPECT_EQ(ui.tab(), PageTab::details);
    // Overview comes last so that the tab has to move back to it from Details.
    action(Command::overview)->trigger();
    EXPECT_EQ(ui.tab(), PageTab::overview);

    action(Command::rename)->trigger();
    ASSERT_TRUE(ui.sheet());
    EXPECT_EQ(*ui.sheet(), WindowUI::Sheet::rename(*ui.selection()));
    // With the sheet gone, the export below has to take its drive from the selection.
    ui.setSheet(std::nullopt);

    std::string exported;
    shell.onExportReport = [&](const std::string& key) { exported = key; };
    action(Command::exportReport)->trigger();
    EXPECT_EQ(exported, *ui.selection());

    action(Command::help)->trigger();
    action(Command::settings)->trigger();
    // This command has no entry in the four menus, yet it has an action, which opens the window
    // with the id "main".
    action(Command::openHalvora)->trigger();
    action(Command::about)->trigger();
    EXPECT_EQ(opened, (QStringList{"help", "settings", "main", "about"}));
    action(Command::quit)->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(CommandsTest, WhileASheetIsUpTheCommandsActOnItsDrive) {
    const auto keys = drives.list().orderedKeys();
    ASSERT_GE(keys.size(), 2u);
    // The selection and the sheet name different drives, so the exported key shows which of the
    // two the command used.
    ui.setSelection(keys[0]);
    ui.setSheet(WindowUI::Sheet::results(keys[1]));
    std::string exported;
    shell.onExportReport = [&](const std::string& key) { exported = key; };
    action(Command::exportReport)->trigger();
    EXPECT_EQ(exported, keys[1]);
    // Had these got through, the selection would have moved to the second key and the rename sheet
    // would have replaced the results.
    action(Command::nextDrive)->trigger();
    action(Command::rename)->trigger();
    EXPECT_EQ(ui.selection(), keys[0]);
    EXPECT_EQ(ui.sheet(), WindowUI::Sheet::results(keys[1]));
    ui.setSheet(std::nullopt);
    // The Forget question counts like a sheet: Export takes its drive and Next Drive does nothing.
    ui.setForgetting(keys[1]);
    // Cleared because the same key is expected again, and the first export's value would hide a
    // second that never came.
    exported.clear();
    action(Command::exportReport)->trigger();
    action(Command::nextDrive)->trigger();
    EXPECT_EQ(exported, keys[1]);
    EXPECT_EQ(ui.selection(), keys[0]);
    ui.setForgetting(std::nullopt);
    // The counterpart: with nothing in front the same command does move the selection, so its
    // silence above came from the sheet and the question.
    action(Command::nextDrive)->trigger();
    EXPECT_EQ(ui.selection(), keys[1]);
}

TEST_F(CommandsTest, TheTestCommandsFollowTheRun) {
    TestRun run;
    run.driveKey = "elsewhere";
    run.driveName = "Backup";
    // A filesystem check cannot pause, so Pause Test is off although the run can be cancelled; the
    // speed test put in its place below can.
    run.tests = {{TestKind::fsCheck, Volume{}, 0}};
    tests.setRun(run);
    EXPECT_EQ(action(Command::runTests)->text(), "Show Test");
    EXPECT_FALSE(action(Command::pauseTest)->isEnabled());
    EXPECT_TRUE(action(Command::cancelTest)->isEnabled());
    run.tests = {{TestKind::speed, Volume{}, 0}};
    tests.setRun(run);
    tests.setPaused(true);
    EXPECT_EQ(action(Command::pauseTest)->text(), "Resume Test");
    EXPECT_TRUE(action(Command::pauseTest)->isEnabled());
    // The finished run stays in the store; the flag alone brings back the Run Tests title and
    // turns Cancel Test off.
    run.finished = true;
    tests.setRun(run);
    tests.setPaused(false);
    EXPECT_EQ(action(Command::runTests)->text(), "Run Tests…");
    EXPECT_FALSE(action(Command::cancelTest)->isEnabled());
}

}  // namespace
}  // namespace halvora::shell_commands_test
