// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a widget tree, over stores filled by hand: its name, sizes and split, the
// open actions and the ready flag, the page of the selection, one sheet at a time with its state
// cleared on close, the Forget confirmation, the rename sheet's keys, the toolbar's buttons and
// drive menu, the sidebar's mouse, keyboard and context menu, and the status bar.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "Views/DesignComponents.hpp"
#include "Views/Snapshot.hpp"
#include "Views/DrivePage.hpp"
#include "Views/RenameSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/StatusBar.hpp"
#include "Views/Toolbar.hpp"
#include "app_tests/fake_shell_services.hpp"
#include "app_tests/renders.hpp"
#include "app_tests/waits.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::views_window_test {
namespace {

using testing::renderPath;
using testing::WindowTest;
using Sheet = WindowUI::Sheet;

// Both helpers only forward to the shared test support, so the tests can name a drive by a
// one-letter key. The names they expect are built from that key: "I" shows as "Auto I".
Drive drive(const std::string& key, bool internal) { return testing::connectedDrive(key, internal); }
DriveRecord record(const std::string& key, bool internal) { return testing::rememberedDrive(key, internal); }

// Three drives cover the cases the window tells apart: "I" is internal and connected, "E" is
// external and connected, and "G" has a record but is not in the drive list, so it counts as
// remembered. Changing this set changes the row counts, section titles and summary that the tests
// below expect.
class MainWindowTest : public WindowTest {
protected:
    // The stores are filled before a test body builds the window, so the window's first state
    // already shows them. Only "I" and "E" get a report, both Good; "G" has none.
    MainWindowTest() {
        drives.list().setDrives({drive("I", true), drive("E", false)});
        drives.kept().setRecords({{"I", record("I", true)}, {"E", record("E", false)}, {"G", record("G", false)}});
        HealthReport good;
        good.assessment.verdict = zelvar::verdict::Verdict::Good;
        drives.kept().setReports({{"I", good}, {"E", good}});
        ui.setSelection("I");
    }
};

// The positions checked here depend on one another: a sidebar of 232 plus a splitter handle of 1
// puts the toolbar at x = 233, and a window 700 high puts the top of the 28-pixel status bar at
// 672.
TEST_F(MainWindowTest, NameSizesAndSplit) {
    MainWindowView& w = open();
    EXPECT_EQ(w.objectName(), "main");
    ASSERT_TRUE(w.windowHandle());
    EXPECT_TRUE(w.windowHandle()->objectName().startsWith("main"));
    EXPECT_EQ(w.size(), QSize(1040, 700));
    EXPECT_EQ(w.minimumSize(), QSize(760, 520));
    EXPECT_EQ(w.sidebar()->width(), 232);
    EXPECT_EQ(w.statusStrip()->height(), 28);
    EXPECT_EQ(w.statusStrip()->mapTo(&w, QPoint(0, 0)).y() + 28, w.height());
    EXPECT_EQ(w.statusStrip()->width(), w.width());
    EXPECT_EQ(w.toolbar()->mapTo(&w, QPoint(0, 0)).x(), 233);

    // The sidebar keeps to 200–300 and the detail column to at least 520, whatever is asked.
    w.splitter()->setSizes({500, 540});
    settle();
    // 500 was asked for, so a width of exactly 300 shows the upper limit at work and not the
    // requested size.
    EXPECT_EQ(w.sidebar()->width(), 300);
    w.resize(760, 520);
    settle();
    EXPECT_GE(w.sidebar()->width(), 200);
    EXPECT_GE(w.detail()->width(), 520);
    // The three widths must fill the window exactly. At the minimum of 760, a detail column of at
    // least 520 and a handle of 1 leave the sidebar at most 239, which is still above its lower
    // limit of 200.
    EXPECT_EQ(w.sidebar()->width() + 1 + w.detail()->width(), 760);
}

// The window is built by hand here, not through open(), so that the test can pass its own opening
// function and look at the state between construction and show().
TEST_F(MainWindowTest, ShowingInstallsTheOpenActionsAndTheReadyFlag) {
    std::vector<QString> asked;
    window = std::make_unique<MainWindowView>(state, ui, [&](const QString& id) { asked.push_back(id); });
    // Construction alone must install nothing and must not set the ready flag: whoever waits for
    // the flag would otherwise find a window that isn't on screen yet.
    EXPECT_FALSE(state.opener.open);
    EXPECT_FALSE(state.opener.openHelp);
    EXPECT_FALSE(Automation::ready());
    window->show();
    settle();
    EXPECT_TRUE(Automation::ready());
    ASSERT_TRUE(state.opener.open);
    ASSERT_TRUE(state.opener.openHelp);
    // Each installed action passes its own window identifier to the function given to the
    // constructor, so the calls arrive as "main" and then "help", in that order.
    state.opener.open();
    state.opener.openHelp();
    EXPECT_EQ(asked, (std::vector<QString>{"main", "help"}));
    // Found again by its identifier through the window host.
    EXPECT_TRUE(window->windowHandle()->objectName().startsWith("main"));
}

// Closing must only hide the window. The reference taken before close() is used again afterwards,
// so the object has to survive, and opening shows that same object instead of building a second
// one.
TEST_F(MainWindowTest, WithoutAShellOpeningShowsTheClosedWindowAgain) {
    MainWindowView& w = open();
    w.close();
    EXPECT_FALSE(w.isVisible());
    MainWindow::open();  // no window host: the installed action
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, ThePageAndTitleFollowTheSelection) {
    std::vector<std::string> built;
    // Kept only to compare addresses with the current page; it is never dereferenced after the
    // page it points to may have been replaced.
    const QWidget* seen = nullptr;
    // Notes the drive page the detail column shows when a new one has taken the old one's place.
    const auto note = [&](const MainWindowView& window) {
        // The same widget as last time means the page was kept, so nothing is noted. A different
        // widget is noted even when its key is unchanged, which is how a needless rebuild would
        // show up as a repeated key.
        if (window.pageView() == seen) return;
        seen = window.pageView();
        // The cast gives null for pages that aren't drive pages, so those move the remembered
        // pointer on but add no key.
        if (const auto* page = qobject_cast<const DrivePage*>(seen)) built.push_back(page->key());
    };
    MainWindowView& w = open();
    note(w);
    using K = MainWindowRules::PageKind;
    EXPECT_EQ(w.page().kind, K::drive);
    EXPECT_EQ(w.windowTitle(), "Auto I \u2014 Halvora");
    EXPECT_EQ(w.subtitle(), "Internal · 2 TB");
    EXPECT_EQ(w.toolbar()->titleLabel()->text(), "Auto I");
    EXPECT_EQ(w.toolbar()->subtitleLabel()->text(), "Internal · 2 TB");

    ui.setSelection("G");  // remembered: its page still shows
    note(w);
    EXPECT_EQ(w.page(), (MainWindowRules::Page{K::drive, "G"}));
    EXPECT_EQ(w.subtitle(), "Thunderbolt · 512 GB");
    drives.kept().setReports({});  // other changes keep the page
    note(w);
    // Emptying the reports while "G" is selected must update the page in place. A rebuild at that
    // point would have made the list I, G, G.
    EXPECT_EQ(built, (std::vector<std::string>{"I", "G"}));

    ui.setSelection(std::string(WindowUI::kSystemData));
    EXPECT_EQ(w.page().kind, K::systemData);
    EXPECT_EQ(w.windowTitle(), "System Data \u2014 Halvora");
    // Until a storage report names the volume, the subtitle falls back to a general text; setting
    // the report replaces it without another change of selection.
    EXPECT_EQ(w.subtitle(), "This computer");
    StorageReport report;
    report.volume_name = "Macintosh HD";
    storage.setReport(report);
    EXPECT_EQ(w.subtitle(), "Macintosh HD");

    // With nothing selected the title is the application's name alone, without the dash that joins
    // it to a drive's name, and the subtitle label is hidden instead of being left blank.
    ui.setSelection(std::nullopt);
    EXPECT_EQ(w.page().kind, K::chooseDrive);
    EXPECT_EQ(w.pageView()->accessibleName(), "Choose a drive");
    EXPECT_EQ(w.windowTitle(), "Halvora");
    EXPECT_TRUE(w.toolbar()->subtitleLabel()->isHidden());

    drives.setEngineProblem(QString("The drive engine didn't start."));
    // The engine's problem takes the place of the invitation to choose, even though the list still
    // holds drives. Once the problem is cleared and the list is empty, the page says that there
    // are no drives instead.
    EXPECT_EQ(w.pageView()->accessibleName(), "Drives can\u2019t be read");
    drives.setEngineProblem(std::nullopt);
    drives.list().setDrives({});
    EXPECT_EQ(w.pageView()->accessibleName(), "No drives found");
}

TEST_F(MainWindowTest, OneSheetAtATimeAndItsStateClearsWhenItCloses) {
    MainWindowView& w = open();
    ui.setSheet(Sheet::rename("E"));
    settle();
    // A QPointer turns null if the dialog is deleted, so the check after the replacement can
    // accept either outcome, deleted or merely hidden, without touching freed memory.
    QPointer<QDialog> first = w.sheetDialog();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), "rename-E");
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->width(), 460);

    ui.setSheet(Sheet::tests("E"));  // another identity replaces the sheet
    settle();
    ASSERT_TRUE(w.sheetDialog());
    EXPECT_EQ(w.sheetDialog()->objectName(), "tests-E");
    EXPECT_TRUE(!first || !first->isVisible());
    // Replacing the sheet closes the first dialog, and that closing must not clear the state: it
    // already names the new sheet, "tests-E".
    EXPECT_EQ(ui.sheet(), Sheet::tests("E"));

    // Closing it by any means clears the state; an unfinished run goes on without its sheet.
    TestRun run;
    run.driveKey = "E";
    tests.setRun(run);
    tests.setSheetOpen(true);
    // reject() closes the dialog from its own side, without going through the shared state, so
    // this checks the way back: the state's sheet and the test centre's open flag both have to
    // follow the dialog.
    w.sheetDialog()->reject();
    settle();
    EXPECT_FALSE(ui.sheet());
    EXPECT_FALSE(w.sheetDialog());
    EXPECT_FALSE(tests.sheetOpen());

    // Cleared from outside: the dialog goes.
    ui.setSheet(Sheet::results("E"));
    settle();
    ASSERT_TRUE(w.sheetDialog());
    ui.setSheet(std::nullopt);
    settle();
    EXPECT_FALSE(w.sheetDialog());
    tests.setRun(std::nullopt);
}

// Every sheet is a dialog of the window, titled for what it does, with no minimise or maximise,
// the window dimmed behind it while it shows; Ctrl+W closes it as Escape does: a run under way
// goes on without its sheet.
TEST_F(MainWindowTest, SheetsAreDialogsOfTheWindowThatCtrlWCloses) {
    MainWindowView& w = open();
    TestRun run;
    run.driveKey = "E";
    // One row per sheet to open. A row with running set puts an unfinished run in the test centre
    // first, so the tests sheet for "E" is checked both with and without a run.
    struct Case {
        Sheet sheet;
        QString title;
        bool running;
    } cases[] = {
        {Sheet::tests("E"), "Run Tests \u2014 Auto E", false},
        {Sheet::tests("E"), "Run Tests \u2014 Auto E", true},
        {Sheet::rename("I"), "Rename \u2014 Auto I", false},
        {Sheet::results("E"), "Test Results \u2014 Auto E", false},
    };
    for (const Case& c : cases) {
        // Names the row in each failure message, for example "tests-E running", since two rows
        // share the same identity.
        const std::string what = c.sheet.identity().toStdString() + (c.running ? " running" : "");
        if (c.running) tests.setRun(run);
        ui.setSheet(c.sheet);
        // The open flag is set only for the row with a run, and after the sheet is up, so that the
        // check after closing can see it go back to false.
        if (c.running) tests.setSheetOpen(true);
        settle();
        QDialog* sheet = w.sheetDialog();
        ASSERT_TRUE(sheet) << what;
        EXPECT_EQ(sheet->windowTitle(), c.title) << what;
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << what;
        EXPECT_EQ(sheet->windowType(), Qt::Dialog) << what;
        EXPECT_FALSE(sheet->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << what;
        // Nor the window manager's frame, whose minimise and maximise some managers show whatever
        // a dialog asks for.
        EXPECT_TRUE(sheet->windowFlags() & Qt::FramelessWindowHint) << what;
        ASSERT_TRUE(sheet->windowHandle()) << what;
        EXPECT_EQ(sheet->windowHandle()->transientParent(), w.windowHandle()) << what;
        // Only direct children are searched, so the veil's geometry is in the window's own
        // coordinates and can be compared with the window's rectangle as it stands. It is held in
        // a QPointer because closing the sheet may delete it.
        QPointer<QWidget> veil = w.findChild<QWidget*>(QStringLiteral("halvoraSheetVeil"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(veil) << what;
        EXPECT_TRUE(veil->isVisible()) << what;
        EXPECT_EQ(veil->geometry(), w.rect()) << what;

        // The key goes to the widget that has the focus, where a user's typing would land, so a
        // field that swallowed Ctrl+W would fail the test. Without a focused widget the dialog
        // itself gets it.
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_W, Qt::ControlModifier);
        settle();
        EXPECT_FALSE(ui.sheet()) << what << " closes";
        EXPECT_FALSE(w.sheetDialog()) << what;
        EXPECT_TRUE(!veil || !veil->isVisible()) << what << ": the window shows undimmed";
        if (c.running) {
            ASSERT_TRUE(tests.run()) << what << ": the run goes on";
            EXPECT_FALSE(tests.sheetOpen()) << what;
        }
        // Clears the run before the next row; otherwise the rename and results sheets would be
        // opened with a run still under way.
        tests.setRun(std::nullopt);
    }
}

TEST_F(MainWindowTest, TheForgetConfirmation) {
    MainWindowView& w = open();
    ui.setForgetting("G");
    settle();
    ASSERT_TRUE(w.forgetAlert());
    EXPECT_EQ(w.forgetAlert()->text(), "Forget \u201CAuto G\u201D?");
    EXPECT_EQ(w.forgetAlert()->informativeText(), "Its history and its test results are deleted.");
    // Plain text matters because the message contains the drive's name, which the user can edit:
    // characters that look like markup are then shown as typed.
    EXPECT_EQ(w.forgetAlert()->textFormat(), Qt::PlainText);
    QPushButton* cancel = button(w.forgetAlert(), "Cancel");
    ASSERT_TRUE(cancel);
    cancel->click();
    settle();
    EXPECT_FALSE(ui.forgetting());
    // Cancelling clears the request but keeps the record. Both ways out are tried, the button here
    // and Escape below, since each must leave the drive alone.
    EXPECT_TRUE(drives.records().count("G"));

    ui.setForgetting("G");
    settle();
    QTest::keyClick(w.forgetAlert(), Qt::Key_Escape);  // dismissed: nothing forgotten
    settle();
    EXPECT_FALSE(ui.forgetting());
    EXPECT_TRUE(drives.records().count("G"));

    // The drive to forget is also selected this time, so that forgetting it leaves the selection
    // without a target and it has to move, here to "I".
    ui.setSelection("G");
    ui.setForgetting("G");
    settle();
    button(w.forgetAlert(), "Forget")->click();
    settle();
    EXPECT_FALSE(ui.forgetting());
    EXPECT_FALSE(w.forgetAlert());
    EXPECT_FALSE(drives.records().count("G"));
    EXPECT_EQ(ui.selection(), "I");
    // The records are loaded again, apart from the ones in memory, so this fails if the drive is
    // removed from the store but the removal isn't saved.
    EXPECT_FALSE(RecordStore::loadDrives().count("G"));
}

// Three rounds on the same drive: Return saves, Escape discards, and a blank name removes the
// custom one. Each round starts from what the one before left, so their order matters.
TEST_F(MainWindowTest, RenameSavesOnReturnAndCancelsOnEscape) {
    MainWindowView& w = open();
    ui.setSheet(Sheet::rename("E"));
    settle();
    auto* sheet = w.sheetDialog()->findChild<RenameSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->nameField()->text(), "Auto E");
    EXPECT_EQ(sheet->scaffold()->header()->accessibleName(), "Rename Drive");
    // Spaces and the tab around the name are trimmed before it is stored, so this is kept as
    // "Photos".
    sheet->nameField()->setText("  Photos\t");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(drives.records().at("E").customName, "Photos");
    EXPECT_FALSE(ui.sheet());
    EXPECT_EQ(RecordStore::loadDrives().at("E").customName, "Photos");

    ui.setSheet(Sheet::rename("E"));
    settle();
    // Opening the sheet again builds a new dialog, so the pointer from the round before can't be
    // reused and the sheet has to be looked up again.
    sheet = w.sheetDialog()->findChild<RenameSheet*>();
    EXPECT_EQ(sheet->nameField()->text(), "Photos");
    sheet->nameField()->setText("Other");
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(ui.sheet());
    // "Other" was typed but not accepted, so the name saved in the first round must still stand.
    EXPECT_EQ(drives.records().at("E").customName, "Photos");

    // Blank: the automatic name comes back everywhere.
    ui.setSheet(Sheet::rename("E"));
    settle();
    sheet = w.sheetDialog()->findChild<RenameSheet*>();
    sheet->nameField()->setText("   ");
    sheet->renameButton()->click();
    settle();
    // Three spaces trim to nothing, which must leave no custom name at all. A stored empty string
    // would count as a name here and fail this check.
    EXPECT_FALSE(drives.records().at("E").customName);
    ui.setSelection("E");
    EXPECT_EQ(w.windowTitle(), "Auto E \u2014 Halvora");
}

// Goes through the selections in turn, since the toolbar takes its visible and enabled buttons
// from the selected drive: internal, external, remembered, none, then System Data.
TEST_F(MainWindowTest, ToolbarButtonsAndTheDriveMenu) {
    MainWindowView& w = open();
    WindowToolbar* bar = w.toolbar();
    EXPECT_TRUE(bar->checkNowButton()->isVisible());
    EXPECT_FALSE(bar->ejectButton()->isVisible());  // internal drive
    EXPECT_FALSE(bar->scanAgainButton()->isVisible());
    EXPECT_TRUE(bar->runTestsButton()->primary());
    EXPECT_EQ(bar->runTestsButton()->toolTip(), "Read, speed and filesystem tests");

    ui.setSelection("E");
    EXPECT_TRUE(bar->ejectButton()->isVisible());
    EXPECT_EQ(bar->ejectButton()->toolTip(), "Eject every volume of this drive");
    bar->runTestsButton()->click();
    // The button only sets the shared sheet state; it is cleared again before the next selection
    // so that later checks start without a sheet.
    EXPECT_EQ(ui.sheet(), Sheet::tests("E"));
    ui.setSheet(std::nullopt);

    ui.setSelection("G");
    // A remembered drive keeps its buttons but has them disabled, and the tooltip changes from
    // what the tests do to what is needed to run them.
    EXPECT_FALSE(bar->checkNowButton()->isEnabled());
    EXPECT_FALSE(bar->runTestsButton()->isEnabled());
    EXPECT_EQ(bar->runTestsButton()->toolTip(), "Connect the drive to test it");
    // Fills the menu without opening it, so its actions can be read and triggered with no popup on
    // screen.
    bar->fillMoreMenu();
    QStringList titles;
    // Separators are listed as dashes and therefore take up positions too. The indexes used below
    // count them: 0 is Rename, 1 Export Report, 3 Notifications and 5 Forget Drive.
    for (QAction* a : bar->moreMenu()->items()->actions())
        titles << (a->isSeparator() ? QString("—") : a->text());
    EXPECT_EQ(titles, (QStringList{"Rename\u2026", "Export Report\u2026", "—", "Notifications for This Drive", "—",
                                   "Forget Drive\u2026"}));
    QAction* notifications = bar->moreMenu()->items()->actions()[3];
    EXPECT_TRUE(notifications->isChecked());
    notifications->toggle();
    // The switch starts checked, so one toggle turns it off, and the change must reach both the
    // record in memory and the saved one.
    EXPECT_FALSE(drives.records().at("G").notifications);
    EXPECT_FALSE(RecordStore::loadDrives().at("G").notifications);
    bar->moreMenu()->items()->actions()[5]->trigger();
    // Choosing Forget only asks for the confirmation by setting the key; the record is removed
    // when the alert's own button is pressed.
    EXPECT_EQ(ui.forgetting(), "G");
    ui.setForgetting(std::nullopt);
    bar->moreMenu()->items()->actions()[0]->trigger();
    EXPECT_EQ(ui.sheet(), Sheet::rename("G"));
    ui.setSheet(std::nullopt);

    std::vector<std::string> exported;
    // The first window is destroyed before another is opened with a shell. From here on w and bar
    // refer to a deleted window and must not be used; the stores and the selection live outside it
    // and carry over.
    window.reset();
    testing::FakeShellServices shell;
    shell.onExportReport = [&](const std::string& key) { exported.push_back(key); };
    MainWindowView& again = open({}, shell);
    again.toolbar()->fillMoreMenu();
    again.toolbar()->moreMenu()->items()->actions()[1]->trigger();
    // "G" is still selected from before the window was replaced, so that is the key handed to the
    // shell.
    EXPECT_EQ(exported, (std::vector<std::string>{"G"}));

    // The two selections without a drive differ: with nothing selected the menu stays but is
    // disabled, while System Data hides it along with the drive buttons and shows Scan Again.
    ui.setSelection(std::nullopt);
    EXPECT_FALSE(again.toolbar()->moreMenu()->isEnabled());  // nothing to offer
    ui.setSelection(std::string(WindowUI::kSystemData));
    EXPECT_TRUE(again.toolbar()->scanAgainButton()->isVisible());
    EXPECT_FALSE(again.toolbar()->checkNowButton()->isVisible());
    EXPECT_FALSE(again.toolbar()->runTestsButton()->isVisible());
    EXPECT_FALSE(again.toolbar()->moreMenu()->isVisible());
}

// Mouse and keyboard both have to end in the shared selection, so the checks read it from ui and
// not from the sidebar.
TEST_F(MainWindowTest, SidebarMouseKeyboardAndContextMenu) {
    MainWindowView& w = open();
    Sidebar* side = w.sidebar();
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Connected", "Seen Before"}));
    // Three drives and the System Data row make four.
    ASSERT_EQ(side->rows().size(), 4u);
    EXPECT_EQ(side->selectedRow(), side->row("I"));

    QTest::mouseClick(side->row("E"), Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(ui.selection(), "E");
    QTest::mouseClick(side->row("G"), Qt::RightButton, {}, QPoint(60, 10));  // its menu, no selection
    EXPECT_EQ(ui.selection(), "E");
    // The right click may leave its menu open, and an open popup would take the next click away
    // from the rows.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QTest::mouseClick(side->systemDataRow(), Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(ui.selection(), std::string(WindowUI::kSystemData));

    side->list()->setFocus();
    // The arrow keys follow the order I, System Data, E, G. One step down from System Data
    // therefore gives "E", and of the two steps after it the first reaches "G" and the second has
    // nowhere to go.
    QTest::keyClick(side->list(), Qt::Key_Down);
    EXPECT_EQ(ui.selection(), "E");
    QTest::keyClick(side->list(), Qt::Key_Down);
    QTest::keyClick(side->list(), Qt::Key_Down);  // stays on the last row
    EXPECT_EQ(ui.selection(), "G");
    QTest::keyClick(side->list(), Qt::Key_Home);
    EXPECT_EQ(ui.selection(), "I");
    // "I" is the first row, so Up must leave the selection there and not wrap round to the last
    // one.
    QTest::keyClick(side->list(), Qt::Key_Up);
    EXPECT_EQ(ui.selection(), "I");

    EXPECT_DOUBLE_EQ(side->row("G")->mark().fraction, 0);
    EXPECT_EQ(side->row("G")->accessibleName(), "Auto G, not connected, Not connected");
    // Built with no parent, so the test owns the menu and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(side->row("G")->contextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu->actions()[3]->trigger();
    EXPECT_EQ(ui.forgetting(), "G");
    settle();
    ASSERT_TRUE(w.forgetAlert());
    button(w.forgetAlert(), "Forget")->click();
    settle();
    // "G" was the only drive under "Seen Before", so its section goes with it instead of staying
    // as an empty heading.
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Connected"}));
    EXPECT_FALSE(side->row("G"));

    drives.setCheckingAll(true);
    EXPECT_FALSE(side->checkAllButton()->isEnabled());
    drives.setCheckingAll(false);
    EXPECT_TRUE(side->checkAllButton()->isEnabled());

    // A drive that goes moves to "Seen Before", its record kept.
    drives.list().setDrives({drive("I", true)});
    // "E" was the only drive under "Connected", so that section disappears while "Seen Before"
    // returns to hold it.
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Seen Before"}));
    ASSERT_TRUE(side->row("E"));
    EXPECT_EQ(side->row("E")->mark().symbol, "externaldrive.badge.xmark");
}

TEST_F(MainWindowTest, StatusBarSummaryAndNextCheck) {
    MainWindowView& w = open();
    StatusBar* bar = w.statusStrip();
    // "G" is remembered but not connected, so it is left out of both numbers.
    EXPECT_EQ(bar->summary(), "2 drives · 2 good");
    EXPECT_EQ(bar->trailingText(), "");
    state.schedule.setNextCheck(now.addSecs(10 * 60));
    EXPECT_EQ(bar->trailingText(), "Next check in 10 minutes");
    EXPECT_FALSE(bar->spinning());
    drives.kept().setChecking({"E"});
    // A check under way takes the place of the next check's time, although that time is still set.
    EXPECT_EQ(bar->trailingText(), "Checking\u2026");
    EXPECT_TRUE(bar->spinning());
    drives.kept().setChecking({});

    // The label is read again every 30 seconds.
    const auto timers = bar->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    // Exactly one timer may be a direct child of the bar; the checks below take the first one and
    // rely on it being the one that refreshes the label.
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->interval(), 30'000);
    EXPECT_TRUE(timers[0]->isActive());
    now = now.addSecs(9 * 60 + 30);
    // Of the 600 seconds, 570 have passed, but moving the test's clock tells nobody, so the old
    // text stays until the timer fires.
    EXPECT_EQ(bar->trailingText(), "Next check in 10 minutes");
    // Restarting with an interval of 1 ms brings the next refresh forward. With 30 seconds left
    // the label then reads "in a minute", so the test needn't wait out the real interval.
    timers[0]->start(1);
    EXPECT_TRUE(testing::waitUntil([&] { return bar->trailingText() == "Next check in a minute"; }))
        << bar->trailingText().toStdString();
}

TEST_F(MainWindowTest, ALineAboveTheStatusBarSaysWhatIsntBeingSaved) {
    MainWindowView& w = open();
    auto* line = w.findChild<SaveProblemBar*>();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isHidden());
    const QString history = QStringLiteral("/home/alex/.local/share/Halvora/history.json");
    // Two files in the same folder fail for the same reason, so they are expected in one sentence
    // that names the folder once, not in two lines.
    drives.kept().noteSaved(SaveProblems::File::history, history, WriteFailure::NoSpace);
    drives.kept().noteSaved(SaveProblems::File::drives, QStringLiteral("/home/alex/.local/share/Halvora/drives.json"),
                            WriteFailure::NoSpace);
    for (const QSize size : {QSize(760, 520), QSize(1400, 900)}) {
        w.resize(size);
        settle();
        EXPECT_TRUE(line->isVisible());
        // Every file that isn't being saved.
        EXPECT_EQ(line->text(), "History and drive records aren\u2019t being saved: the volume holding "
                                "/home/alex/.local/share/Halvora is full. Free some space; Halvora tries again at "
                                "the next check.");
        // Whole, however narrow the window, right above the status bar, which keeps its place.
        EXPECT_EQ(line->width(), w.width());
        EXPECT_EQ(line->mapTo(&w, QPoint(0, 0)).y() + line->height(), w.statusStrip()->mapTo(&w, QPoint(0, 0)).y());
        // The status bar keeps its 28 pixels at the bottom edge, so the height of the line has to
        // come out of the area above it.
        EXPECT_EQ(w.statusStrip()->mapTo(&w, QPoint(0, 0)).y() + 28, w.height());
        EXPECT_FALSE(line->cutShort());
        // Saves a picture for each width, such as main-save-problem-760.png; no check here depends
        // on it.
        Snapshot::render(&w, 1).save(renderPath(QStringLiteral("main-save-problem-%1.png").arg(size.width())));
    }
    // Passing no failure reports that the file could be saved again. Both files have to be
    // reported this way before the line is expected to hide.
    drives.kept().noteSaved(SaveProblems::File::history, history, std::nullopt);
    drives.kept().noteSaved(SaveProblems::File::drives, QStringLiteral("/home/alex/.local/share/Halvora/drives.json"),
                            std::nullopt);
    EXPECT_TRUE(line->isHidden());
}

// A line that comes while the window stands at its size wraps whole there too, whichever file it names.
TEST_F(MainWindowTest, EveryLineWrapsWholeAtEveryWidth) {
    using File = SaveProblems::File;
    const QString folder = QStringLiteral("/home/alex/.local/share/Halvora/");
    const QString settings = QStringLiteral("/home/alex/.config/Halvora/com.kestrune.halvora.json");
    // Each file is paired with a path because the path becomes part of the message, and its length
    // decides how often the line wraps. The settings file lies in a different folder from the
    // rest.
    const std::pair<File, QString> files[] = {{File::history, folder + "history.json"},
                                              {File::drives, folder + "drives.json"},
                                              {File::tests, folder + "tests.json"},
                                              {File::driveSelfTests, folder + "self-tests-scheduled.json"},
                                              {File::settings, settings}};
    MainWindowView& w = open();
    auto* line = w.findChild<SaveProblemBar*>();
    ASSERT_TRUE(line);
    for (const QSize size : {QSize(760, 520), QSize(1040, 700), QSize(1400, 900)}) {
        w.resize(size);
        settle();
        // Three widths, two kinds of failure, and five single files plus all of them together give
        // 36 messages to lay out.
        for (const WriteFailure failure : {WriteFailure::ReadOnly, WriteFailure::NoAccess}) {
            for (const auto& [file, path] : files) {
                drives.kept().noteSaved(file, path, failure);
                // The new text changes the height the line needs, so the layout must settle before
                // the line is asked whether it is cut short.
                settle();
                SCOPED_TRACE(line->text().toStdString() + " at " + std::to_string(size.width()));
                EXPECT_TRUE(line->isVisible());
                EXPECT_FALSE(line->cutShort());
                // Reported as saved again before the next file, so that each message is measured
                // alone and isn't merged with the one before.
                drives.kept().noteSaved(file, path, std::nullopt);
                settle();
            }
            // All at once.
            for (const auto& [file, path] : files) drives.kept().noteSaved(file, path, failure);
            // With every file failing at once the text has to cover two folders, which puts the
            // most names into the line.
            settle();
            SCOPED_TRACE(line->text().toStdString() + " at " + std::to_string(size.width()));
            EXPECT_FALSE(line->cutShort());
            EXPECT_EQ(line->mapTo(&w, QPoint(0, 0)).y() + line->height(), w.statusStrip()->mapTo(&w, QPoint(0, 0)).y());
            // Clears all five, so the next kind of failure starts from a window without the line.
            for (const auto& [file, path] : files) drives.kept().noteSaved(file, path, std::nullopt);
            settle();
        }
    }
}

}  // namespace
}  // namespace halvora::views_window_test
