// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application as its composition root puts it together, on the engine's demo and
// driven as a user would: the shell opens the real main window on the first drive's page, the
// page's tabs switch, the System Data row opens its page, the tests and results sheets come and
// go, a report is exported from the File menu and the menu-bar item follows its preference; the
// keys stay with the sheet in front through the questions asked over it, which hear none of them,
// and the application is in the background once no shown window of its has the focus.
// Pictures of what the user sees land in renders/ ("desktop-*").
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "Desktop/DesktopServices.hpp"
#include "Model/StorageRules.hpp"
#include "Tray/DesktopParts.hpp"
#include "Tray/Tray.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/CleanSheet.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DrivePage.hpp"
#include "Views/OverviewTab.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/Snapshot.hpp"
#include "Views/StoragePage.hpp"
#include "Views/TestsSheet.hpp"
#include "Views/Toolbar.hpp"
#include "app_tests/renders.hpp"
#include "app_tests/shell_support.hpp"
#include "app_tests/waits.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::shell_desktop_test {
namespace {

using testing::renderPath;
using testing::waitUntil;

const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";

class DesktopTest : public testing::WindowTest {
protected:
    DesktopTest() {
        app.delegate().installServices = [](Platform::Services&) {};
    }
    ~DesktopTest() override { delete app.mainWindow(); }

    // Launches the shell and waits for the demo's first checks; the main window it opened.
    MainWindowView& launch() {
        app.launch();
        auto* window = qobject_cast<MainWindowView*>(app.mainWindow());
        EXPECT_NE(window, nullptr) << "the shell did not open the main window";
        EXPECT_TRUE(waitUntil([this] { return !drives.checkingAll() && ui.selection(); }));
        settle();
        return *window;
    }

    // Keeps a picture of a window at 1× and returns it.
    static QImage keep(QWidget* window, const QString& name) {
        const QImage image = Snapshot::render(window, 1);
        image.save(renderPath(QStringLiteral("desktop-") + name + QStringLiteral(".png")));
        return image;
    }

    // Whether the picture holds more than one colour inside the widget's rectangle in the window.
    static bool painted(const QImage& image, QWidget* window, QWidget* widget) {
        const QRect r(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QRgb first = image.pixel(r.topLeft());
        for (int y = r.top(); y <= r.bottom(); y += 3)
            for (int x = r.left(); x <= r.right(); x += 3)
                if (image.pixel(x, y) != first) return true;
        return false;
    }

    // A read test of the first drive, under way for ten minutes: Cancel asks first.
    TestRun readUnderWay() const {
        TestRun run;
        run.driveKey = kMac;
        run.driveName = QStringLiteral("Macintosh HD");
        run.tests = {{TestKind::readFiles, Volume{}, 0}};
        run.started = now.addSecs(-600);
        return run;
    }

    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        settle();
    }

    // Made as the composition root makes them.
    TrayItem tray{state, ui};
    DesktopShellServices services{tray, state};
    HalvoraApp app{state, ui, services};
};

TEST_F(DesktopTest, TheWindowShowsTheFirstDrivesPageItsTabsAndTheSystemDataPage) {
    MainWindowView& w = launch();
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Macintosh HD \u2014 Halvora");

    // The first drive's page, on its overview.
    auto* page = qobject_cast<DrivePage*>(w.pageView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->key(), kMac);
    ASSERT_NE(page->overview(), nullptr);
    QImage image = keep(&w, QStringLiteral("drive"));
    EXPECT_TRUE(painted(image, &w, page->verdictCard()));
    EXPECT_TRUE(painted(image, &w, page->overview()));

    // The History and Details tabs are the real ones, shown in the page when picked.
    struct Tab {
        PageTab tab;
        const char* name;
        const char* view;
    };
    for (const Tab& tab : {Tab{PageTab::history, "history", "halvora::HistoryTab"},
                           Tab{PageTab::details, "details", "halvora::DetailsTab"}}) {
        click(page->tabButton(tab.tab));
        EXPECT_EQ(ui.tab(), tab.tab) << tab.name;
        ASSERT_TRUE(page->tabView() && page->tabView()->inherits(tab.view)) << tab.name;
        EXPECT_TRUE(page->tabView()->isVisible()) << tab.name;
        // The history arrives from a background read; the tab takes its height once it has it.
        (void)testing::waitUntil([&] { return page->tabView()->height() > 100; });
        EXPECT_GT(page->tabView()->height(), 100) << tab.name;
        image = keep(&w, QString::fromLatin1(tab.name));
        EXPECT_TRUE(painted(image, &w, page->tabView())) << tab.name;
    }
    click(page->tabButton(PageTab::overview));

    // The sidebar's System Data row is the storage page's; a click opens the page, whose
    // appearance scans once, and the row shows the total.
    auto* row = qobject_cast<StorageSidebarRow*>(w.sidebar()->systemDataRow());
    ASSERT_NE(row, nullptr);
    click(row);
    EXPECT_EQ(ui.selection(), WindowUI::kSystemData);
    auto* systemData = qobject_cast<StoragePage*>(w.pageView());
    ASSERT_NE(systemData, nullptr);
    ASSERT_TRUE(waitUntil([this] { return storage.report() && !storage.scanning(); }));
    settle();
    EXPECT_EQ(w.windowTitle(), "System Data \u2014 Halvora");
    EXPECT_TRUE(w.toolbar()->scanAgainButton()->isVisible());
    ASSERT_NE(systemData->summary(), nullptr);
    EXPECT_FALSE(systemData->rows().empty());
    EXPECT_FALSE(row->total()->text().isEmpty());
    // Its total ends where the drive rows' marks end, inside the selection.
    const DriveRow* drive = w.sidebar()->row(kMac);
    ASSERT_NE(drive, nullptr);
    const QRect total(row->total()->mapTo(w.sidebar(), QPoint(0, 0)), row->total()->size());
    const QRectF mark = drive->markRect().translated(drive->mapTo(w.sidebar(), QPoint(0, 0)));
    EXPECT_NEAR(total.right() + 1, mark.right(), 2.0);
    image = keep(&w, QStringLiteral("system-data"));
    EXPECT_TRUE(painted(image, &w, systemData->summary()));
}

TEST_F(DesktopTest, SheetsReportExportAndTheTrayItemAreTheRealOnes) {
    QTemporaryDir exports;
    testing::ScopedEnv exportDir("HALVORA_EXPORT_DIR", exports.path().toUtf8());
    MainWindowView& w = launch();

    // Run Tests… opens the tests sheet on the drive's plan inside the window's sheet; Escape
    // closes it and clears the window's state.
    click(w.toolbar()->runTestsButton());
    ASSERT_TRUE(ui.sheet());
    QDialog* dialog = w.sheetDialog();
    ASSERT_NE(dialog, nullptr);
    auto* tests = dialog->findChild<TestsSheet*>();
    ASSERT_NE(tests, nullptr);
    EXPECT_EQ(tests->mode(), TestsSheet::Mode::configure);
    ASSERT_TRUE(waitUntil([dialog] { return dialog->isVisible(); }));
    EXPECT_TRUE(tests->isVisible());
    EXPECT_EQ(dialog->size(), tests->size());
    EXPECT_TRUE(painted(keep(dialog, QStringLiteral("tests-sheet")), dialog, tests->view()));
    QTest::keyClick(tests->view(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(ui.sheet());
    EXPECT_EQ(w.sheetDialog(), nullptr);

    // The results sheet, closed by its Done, and once more by the window manager.
    for (bool byWindowManager : {false, true}) {
        ui.setSheet(WindowUI::Sheet::results(kMac));
        settle();
        ASSERT_NE(w.sheetDialog(), nullptr);
        auto* results = w.sheetDialog()->findChild<ResultsSheet*>();
        ASSERT_NE(results, nullptr);
        if (!byWindowManager) {
            keep(w.sheetDialog(), QStringLiteral("results-sheet"));
            results->accept();
        } else {
            w.sheetDialog()->close();
        }
        settle();
        EXPECT_FALSE(ui.sheet()) << byWindowManager;
        EXPECT_EQ(w.sheetDialog(), nullptr) << byWindowManager;
    }

    // File ▸ Export Report… writes the selected drive's report and its text twin.
    QAction* exportReport = nullptr;
    for (QAction* menu : w.menuBar()->actions())
        for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>())
            if (item->text() == QStringLiteral("Export Report…")) exportReport = item;
    ASSERT_NE(exportReport, nullptr);
    exportReport->trigger();
    settle();
    const QStringList written = QDir(exports.path()).entryList(QDir::Files);
    EXPECT_EQ(written.filter(QStringLiteral(".pdf")).size(), 1) << written.join(", ").toStdString();
    EXPECT_EQ(written.filter(QStringLiteral(".txt")).size(), 1) << written.join(", ").toStdString();

    // The menu-bar item comes and goes with its preference, wherever it is written.
    prefs.set(Prefs::kShowInMenuBar, true);
    EXPECT_NE(tray.item(), nullptr);
    prefs.set(Prefs::kShowInMenuBar, false);
    EXPECT_EQ(tray.item(), nullptr);
}

// A run under way: Escape, in the tests sheet and in the window, leaves it alone; Cancel Test
// (Ctrl+.) asks, and only the question's Stop Test stops it. A run just started stops at once.
TEST_F(DesktopTest, EscapeNeverEndsARunAndCancelTestAsksFirst) {
    MainWindowView& w = launch();
    ASSERT_TRUE(testing::windowActive(&w));
    TestRun run = readUnderWay();
    tests.setRun(run);
    const auto stopped = [this] { return tests.run()->stopped; };

    click(w.toolbar()->runTestsButton());
    ASSERT_NE(w.sheetDialog(), nullptr);
    auto* sheet = w.sheetDialog()->findChild<TestsSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->mode(), TestsSheet::Mode::running);
    QTest::keyClick(sheet->view(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(w.sheetDialog(), nullptr);
    w.activateWindow();
    ASSERT_TRUE(testing::windowActive(&w));
    QTest::keyClick(&w, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(stopped());

    const auto cancelKey = [&](const QString& answer) {
        QTest::keyClick(&w, Qt::Key_Period, Qt::ControlModifier);
        settle();
        auto* question = w.findChild<QMessageBox*>(QStringLiteral("cancelQuestion"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "A read test is running on Macintosh HD (0\u00A0%). Stop it?");
        keep(question, QStringLiteral("cancel-question"));
        QPushButton* chosen = button(question, answer);
        ASSERT_NE(chosen, nullptr) << answer.toStdString();
        chosen->click();
        settle();
        // The offscreen platform gives the focus back to no one.
        w.activateWindow();
        ASSERT_TRUE(testing::windowActive(&w));
    };
    cancelKey(QStringLiteral("Keep Testing"));
    EXPECT_FALSE(stopped());
    cancelKey(QStringLiteral("Stop Test"));
    EXPECT_TRUE(stopped());

    run.started = now;
    tests.setRun(run);
    QTest::keyClick(&w, Qt::Key_Period, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(stopped());
    EXPECT_EQ(w.findChild<QMessageBox*>(QStringLiteral("cancelQuestion")), nullptr);
    run.finished = true;
    tests.setRun(run);
}

// The window's keys work from each of its sheets as from the window: Pause Test (Ctrl+Shift+P),
// Cancel Test (Ctrl+.), whose question says the run is paused while it is, and Quit (Ctrl+Q), from
// the tests, rename and results sheets. (The questions hear none: see below.)
TEST_F(DesktopTest, TheWindowsKeysWorkFromEverySheet) {
    MainWindowView& w = launch();
    TestRun run = readUnderWay();
    tests.setRun(run);
    const auto cancelQuestion = []() -> QMessageBox* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("cancelQuestion") && top->isVisible())
                return qobject_cast<QMessageBox*>(top);
        return nullptr;
    };
    const auto sheet = [&](const WindowUI::Sheet& which) -> QWidget* {
        ui.setSheet(which);
        settle();
        return w.sheetDialog();
    };
    struct Dialog {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Dialog dialogs[] = {
        {"the tests sheet", [&] { return sheet(WindowUI::Sheet::tests(kMac)); }},
        {"the rename sheet", [&] { return sheet(WindowUI::Sheet::rename(kMac)); }},
        {"the results sheet", [&] { return sheet(WindowUI::Sheet::results(kMac)); }},
    };
    const auto press = [](QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        dialog->activateWindow();
        ASSERT_TRUE(testing::windowActive(dialog));
        QTest::keyClick(dialog, key, modifiers);
        settle();
    };
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.name);
        QWidget* dialog = d.open();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());

        press(dialog, Qt::Key_P, ctrlShift);
        EXPECT_TRUE(tests.paused());
        press(dialog, Qt::Key_Period, Qt::ControlModifier);
        QMessageBox* question = cancelQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "A read test is paused on Macintosh HD (0\u00A0%). Stop it?");
        if (std::string(d.name) == "the tests sheet") keep(question, QStringLiteral("cancel-question-paused"));
        button(question, QStringLiteral("Keep Testing"))->click();
        settle();
        press(dialog, Qt::Key_P, ctrlShift);
        EXPECT_FALSE(tests.paused());

        QString asked;
        testing::answerNextQuestion(QStringLiteral("Keep Testing"), [&](QMessageBox& box) { asked = box.text(); });
        // The question comes up, and is answered, while the key's events are processed.
        press(dialog, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([this] { return !app.asking(); }));
        EXPECT_EQ(asked, "A read test is running on Macintosh HD (0\u00A0%). Quit anyway?");
        EXPECT_FALSE(tests.run()->stopped);

        if (QMessageBox* left = cancelQuestion()) button(left, QStringLiteral("Keep Testing"))->click();
        ui.setForgetting(std::nullopt);
        ui.setSheet(std::nullopt);
        settle();
    }
    run.finished = true;
    tests.setRun(run);
}

// Questions answered with Escape over a sheet (pause the test, Ctrl+. then Escape, Ctrl+Q then
// Escape) leave the focus, and with it the keys, with the sheet; the keys that would change the
// window behind the sheet do nothing there, and the application's own still work.
TEST_F(DesktopTest, QuestionsAnsweredWithEscapeLeaveTheKeysWithTheSheet) {
    MainWindowView& w = launch();
    tests.setRun(readUnderWay());
    ui.setSheet(WindowUI::Sheet::tests(kMac));
    settle();
    QDialog* sheet = w.sheetDialog();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testing::windowActive(sheet));
    // Keys go where the focus is, as the keyboard's do.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget has the focus";
        QTest::keyClick(focus, key, modifiers);
        settle();
    };
    const auto withTheSheet = [sheet] {
        return testing::windowActive(sheet) && sheet->isAncestorOf(QApplication::focusWidget());
    };
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    press(Qt::Key_P, ctrlShift);
    ASSERT_TRUE(tests.paused());
    press(Qt::Key_Period, Qt::ControlModifier);
    auto* question = QApplication::activeModalWidget();
    ASSERT_NE(question, nullptr);
    ASSERT_EQ(question->objectName(), QStringLiteral("cancelQuestion"));
    QTest::keyClick(question, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(withTheSheet());
    // Keep Testing is Escape's button.
    testing::answerNextQuestion(QStringLiteral("Keep Testing"));
    press(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([this] { return !app.asking(); }));
    settle();
    EXPECT_TRUE(withTheSheet());
    EXPECT_FALSE(tests.run()->stopped);

    press(Qt::Key_P, ctrlShift);
    EXPECT_FALSE(tests.paused());
    const auto selection = ui.selection();
    const auto tab = ui.tab();
    press(Qt::Key_Down, Qt::ControlModifier);
    press(Qt::Key_D, ctrlShift);
    press(Qt::Key_2, Qt::ControlModifier);
    press(Qt::Key_F2);
    press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(ui.selection(), selection);
    EXPECT_EQ(ui.tab(), tab);
    EXPECT_EQ(ui.sheet(), WindowUI::Sheet::tests(kMac));
    EXPECT_EQ(w.sheetDialog(), sheet);
    press(Qt::Key_F1);
    ASSERT_NE(app.helpWindow(), nullptr);
    EXPECT_TRUE(app.helpWindow()->isVisible());

    TestRun done = *tests.run();
    done.finished = true;
    tests.setRun(done);
}

// A question whose answer by default is to do nothing (Forget's Cancel, Keep Testing in the Cancel
// and Quit questions, a clean's Cancel) hears none of the window's keys: none of their commands
// acts, and none moves its focus off that answer, so a Return after a slip of the keys still does
// nothing (Ctrl+Down once moved the Forget question's focus from Cancel to Forget).
TEST_F(DesktopTest, TheQuestionsHearNoneOfTheWindowsKeys) {
    QTemporaryDir exports;
    testing::ScopedEnv exportDir("HALVORA_EXPORT_DIR", exports.path().toUtf8());
    MainWindowView& w = launch();
    TestRun run = readUnderWay();
    tests.setRun(run);
    // Every key of the window's commands, as its menus hold them.
    QList<QKeySequence> keys;
    const std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) action->menu() ? collect(action->menu()->actions()) : void(keys << action->shortcuts());
    };
    collect(w.menuBar()->actions());
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Down)));
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::Key_F2)));

    bool quitAsked = false;
    // Presses each key where the focus is, as the keyboard does: the focus stays on the question's
    // answer, and nothing behind the question changes. The answer.
    const auto pressAll = [&](QWidget* question) -> QWidget* {
        question->activateWindow();
        EXPECT_TRUE(testing::windowActive(question));
        const auto inQuestion = [question] { return question->isAncestorOf(QApplication::focusWidget()); };
        EXPECT_TRUE(waitUntil(inQuestion));
        if (!inQuestion()) return nullptr;
        QWidget* answer = QApplication::focusWidget();
        const auto selection = ui.selection();
        const auto tab = ui.tab();
        for (const QKeySequence& key : keys) {
            QTest::keyClick(QApplication::focusWidget(), key[0].key(), key[0].keyboardModifiers());
            settle();
            EXPECT_EQ(QApplication::focusWidget(), answer) << key.toString().toStdString();
            EXPECT_TRUE(question->isVisible()) << key.toString().toStdString();
        }
        EXPECT_EQ(ui.selection(), selection);
        EXPECT_EQ(ui.tab(), tab);
        EXPECT_FALSE(tests.paused());
        EXPECT_FALSE(tests.run()->stopped);
        EXPECT_FALSE(quitAsked);
        EXPECT_FALSE(app.helpWindow() && app.helpWindow()->isVisible());
        EXPECT_FALSE(app.settingsWindow() && app.settingsWindow()->isVisible());
        EXPECT_TRUE(QDir(exports.path()).isEmpty());
        return answer;
    };
    // Armed once the question shows, so that it answers only another: a Quit that got through is
    // answered, and said.
    const auto guard = [&] {
        testing::answerNextQuestion(QStringLiteral("Keep Testing"), [&](QMessageBox&) { quitAsked = true; });
    };
    // However the test ends, nothing it armed outlives it and the run ends.
    const auto ends = qScopeGuard([&] {
        testing::forgetUnansweredQuestions();
        run.finished = true;
        tests.setRun(run);
    });

    // The questions over the window: how each is asked, its answer that does nothing, and that
    // nothing was done once Return pressed it.
    struct Question {
        const char* name;
        std::function<QWidget*()> ask;
        std::function<QWidget*(QWidget*)> answer;
        std::function<bool()> nothingDone;
    };
    const Question questions[] = {
        {"the Forget question",
         [&]() -> QWidget* {
             ui.setForgetting(kMac);
             settle();
             return w.forgetAlert();
         },
         [](QWidget* q) { return button(qobject_cast<QMessageBox*>(q), QStringLiteral("Cancel")); },
         [&] { return !ui.forgetting() && drives.records().count(kMac); }},
        {"the Cancel question",
         [&]() -> QWidget* {
             askToCancel(tests, state.services, &w);
             settle();
             return w.findChild<QMessageBox*>(QStringLiteral("cancelQuestion"));
         },
         [](QWidget* q) { return button(qobject_cast<QMessageBox*>(q), QStringLiteral("Keep Testing")); },
         [&] { return !w.findChild<QMessageBox*>(QStringLiteral("cancelQuestion")) && !tests.run()->stopped; }},
        {"the clean's question",
         [&]() -> QWidget* {
             ui.setSelection(std::string(WindowUI::kSystemData));
             settle();
             EXPECT_TRUE(waitUntil([this] { return storage.report() && !storage.scanning(); }));
             // The first category a clean can take.
             for (const StorageCategory& category : storage.report() ? storage.report()->categories
                                                                      : std::vector<StorageCategory>{})
                 if (const auto plan = StorageRules::plan(category, {}); plan && !storage.confirming())
                     storage.setConfirming(plan);
             settle();
             auto* page = qobject_cast<StoragePage*>(w.pageView());
             return page ? page->sheet() : nullptr;
         },
         [](QWidget* q) -> QWidget* { return qobject_cast<CleanSheet*>(q)->cancelButton(); },
         [&] { return storage.confirming() == std::nullopt && !storage.cleaning(); }},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.name);
        QWidget* question = q.ask();
        ASSERT_NE(question, nullptr);
        guard();
        QWidget* answer = pressAll(question);
        EXPECT_EQ(answer, q.answer(question));
        // It may go, once answered.
        if (answer) QTest::keyClick(answer, Qt::Key_Return);
        settle();
        EXPECT_TRUE(q.nothingDone());
        testing::forgetUnansweredQuestions();
    }
    {
        SCOPED_TRACE("the Quit question");
        QWidget* answer = nullptr;
        QAbstractButton* keep = nullptr;
        testing::answerNextQuestion(QStringLiteral("Keep Testing"), [&](QMessageBox& box) {
            answer = pressAll(&box);
            keep = button(&box, QStringLiteral("Keep Testing"));
        });
        app.requestQuit();
        ASSERT_TRUE(waitUntil([this] { return !app.asking(); }));
        EXPECT_NE(answer, nullptr);
        EXPECT_EQ(answer, keep);
        EXPECT_FALSE(tests.run()->stopped);
    }
}

// In front only while a window of ours has the focus where the person sees it: closed to the tray
// or minimised, the application is in the background, whatever state the platform reports.
TEST_F(DesktopTest, TheApplicationIsInFrontOnlyWhileAShownWindowOfItsHasTheFocus) {
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    Desktop::Workspace workspace(nowhere, nullptr);
    MainWindowView& w = launch();
    const auto focused = [&w] {
        w.showNormal();
        w.activateWindow();
        return testing::windowActive(&w);
    };
    ASSERT_TRUE(focused());
    EXPECT_TRUE(workspace.applicationActive());
    w.showMinimized();
    settle();
    EXPECT_FALSE(workspace.applicationActive());
    ASSERT_TRUE(focused());
    EXPECT_TRUE(workspace.applicationActive());
    w.hide();
    settle();
    EXPECT_FALSE(workspace.applicationActive());
}

}  // namespace
}  // namespace halvora::shell_desktop_test
