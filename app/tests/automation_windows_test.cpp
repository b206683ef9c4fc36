// SPDX-License-Identifier: GPL-3.0-or-later
// The automation's windows: texts and numbers, the window list and its finders, the active look,
// window size, snapshots with the sheet's veil, the popover picture and synthetic mouse input.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Automation/AutomationWindows.hpp"
#include "Automation/Automation.hpp"
#include "app_tests/waits.hpp"

namespace halvora::automation_windows_test {
namespace {

using namespace Automation;

// A plain window of one colour.
class Plain : public QWidget {
public:
    // The fill flag matters when a Plain is a child: without it a child widget lets its parent's
    // background show through, and a picture of it would not be in its own colour.
    explicit Plain(QColor colour, QWidget* parent = nullptr, Qt::WindowFlags flags = {}) : QWidget(parent, flags) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
    }
};

// Closes every window a test opened, so the next test starts with none.
class AutomationWindows : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the timers are set again before each test
    // body runs.
    AutomationWindows() { setTimers(Timers::continuous()); }
    void TearDown() override {
        // The look is state shared by the whole process, so it is switched off here, even after a
        // failed assertion, before the windows go.
        ActiveLook::set(false);
        // A dialog goes with its parent window: delete only what is still there.
        QList<QPointer<QWidget>> open;
        // A dialog with a parent is still a top-level widget, so both are in this list. Deleting
        // the parent deletes the dialog too, which turns its QPointer null, and the later delete
        // of null does nothing.
        for (QWidget* w : QApplication::topLevelWidgets()) open << w;
        for (const auto& w : open) delete w.data();
    }
    // Opens a window that TearDown deletes, so a test needs no delete of its own. The name and
    // title are set before showing. The 300 by 200 points are what the snapshot tests rely on when
    // they expect 600 by 400 pixels.
    template <typename W, typename... Args>
    W* open(const QString& id, const QString& title, Args&&... args) {
        auto* w = new W(std::forward<Args>(args)...);
        w->setObjectName(id);
        w->setWindowTitle(title);
        w->resize(300, 200);
        w->show();
        return w;
    }
    // Each test gets its own empty folder, removed with the fixture. The failed-write test needs
    // that, since it expects to find nothing in it.
    QTemporaryDir folder_;
};

TEST_F(AutomationWindows, WindowsComeInCreationOrderAndTheFindersFollowTheRules) {
    auto* first = open<QWidget>(QStringLiteral("helper"), QStringLiteral("Zeta"));
    auto* dialog = open<QDialog>(QStringLiteral("dialog"), QStringLiteral("A \"quoted\" one"));
    auto* main = open<QMainWindow>(QStringLiteral("main"), QStringLiteral("Halvora"));
    // Never shown: it must be left out of the visible windows yet be found in the full list.
    auto* hidden = new QMainWindow;
    hidden->setObjectName(QStringLiteral("main-hidden"));
    hidden->setWindowTitle(QStringLiteral("General"));
    auto* menu = new QMenu;  // the platform's helper, never a window of ours
    // popup() shows the menu without blocking, so it is a visible top-level widget while the lists
    // below are checked, and they must leave it out.
    menu->popup(QPoint(0, 0));

    EXPECT_EQ(visibleWindows(), (QList<QWidget*>{first, dialog, main}));
    // Just the first three are compared in order; the hidden window is looked for separately, so
    // the check does not depend on what else follows.
    EXPECT_EQ(windows().mid(0, 3), (QList<QWidget*>{first, dialog, main}));
    EXPECT_TRUE(windows().contains(hidden));
    EXPECT_EQ(printWindows(), QStringLiteral("windows [\"QWidget(Zeta)\", "
                                             "\"QDialog(A \\\"quoted\\\" one)\", \"QMainWindow(Halvora)\"]"));

    EXPECT_EQ(mainWindow(), main);  // by its identifier, though it came last
    main->hide();
    EXPECT_EQ(mainWindow(), first);  // then the first that can be main: not the dialog
    first->hide();
    // The dialog is still visible here, so a null answer shows that it is not taken as a last
    // resort.
    EXPECT_EQ(mainWindow(), nullptr);

    EXPECT_EQ(windowTitled(QStringLiteral("A \"quoted\" one")), dialog);
    // Titles are matched with case: "a" does not find "A".
    EXPECT_EQ(windowTitled(QStringLiteral("a \"quoted\" one")), nullptr);
    EXPECT_EQ(windowTitled(QStringLiteral("General")), nullptr);  // hidden
    EXPECT_EQ(settingsWindow(), hidden);                            // "General", hidden or not
    // Takes away the title match, so that the next finds can come from another rule.
    hidden->setWindowTitle(QStringLiteral("Other"));
    EXPECT_EQ(settingsWindow(), nullptr);
    // The identifier has "Settings" in its middle, and the title says nothing of settings, so the
    // match rests on part of the identifier.
    dialog->setObjectName(QStringLiteral("mySettingsPanel"));
    EXPECT_EQ(settingsWindow(), dialog);
    dialog->hide();  // the identifier counts only for a visible window
    EXPECT_EQ(settingsWindow(), nullptr);
    // This window was hidden earlier, so a match on this title, like the one on "General", does
    // not need a visible window.
    main->setWindowTitle(QStringLiteral("Halvora Settings"));
    EXPECT_EQ(settingsWindow(), main);
    delete menu;
}

TEST_F(AutomationWindows, ToolbarItemsAndTheSettingsShortcut) {
    auto* window = open<QWidget>(QStringLiteral("settings"), QStringLiteral("Halvora Settings"));
    auto* bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(bar);
    // Adding a button to the layout makes it a child of the bar, which is how it becomes one of
    // the toolbar's items. The titles are narrow strings, so the non-ASCII one has to be decoded
    // as UTF-8.
    for (const char* title : {"General", "Updates", "Ünïcode"}) row->addWidget(new QPushButton(QString::fromUtf8(title)));
    const auto items = toolbarItems(window);
    ASSERT_EQ(items.size(), 3);
    // The whole title has to match, but case is ignored, beyond ASCII too. "Update" is just the
    // start of "Updates" and finds nothing, and neither does an empty name.
    EXPECT_EQ(toolbarItem(items, QStringLiteral("updates")), items[1]);
    EXPECT_EQ(toolbarItem(items, QStringLiteral("ÜNÏCODE")), items[2]);
    EXPECT_EQ(toolbarItem(items, QStringLiteral("Update")), nullptr);
    EXPECT_EQ(toolbarItem(items, QString()), nullptr);
    EXPECT_TRUE(toolbarItems(open<QWidget>(QStringLiteral("x"), QStringLiteral("x"))).isEmpty());

    // The local action named open hides the fixture's open() from here on, so windows have to be
    // opened above this line.
    QAction open(QStringLiteral("Open")), settings(QStringLiteral("Settings…")), again(QStringLiteral("Again"));
    open.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    again.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Two actions carry Ctrl+Comma, at 1 and 2, and the first one wins. The index is that of the
    // list passed in, so "Open" at 0 still counts.
    EXPECT_EQ(settingsItemIndex({&open, &settings, &again}), 1);
    EXPECT_EQ(settingsItemIndex({&open}), std::nullopt);
}

TEST_F(AutomationWindows, ActiveLookAnswersForVisibleWindowsThatAreNotPanels) {
    auto* a = open<QWidget>(QStringLiteral("a"), QStringLiteral("A"));
    auto* b = open<QWidget>(QStringLiteral("b"), QStringLiteral("B"));
    auto* panel = open<QDialog>(QStringLiteral("p"), QStringLiteral("P"));
    auto* hidden = new QWidget;
    // Sets the starting point: the panel, opened last, is active, so what a and b answer below
    // cannot come from the platform.
    ASSERT_TRUE(testing::windowActive(panel));

    ActiveLook::set(true);
    // Two different windows answer yes at the same time, which real activation would not allow.
    EXPECT_TRUE(ActiveLook::isKeyWindow(a));
    EXPECT_TRUE(ActiveLook::isMainWindow(b));
    EXPECT_FALSE(ActiveLook::isKeyWindow(hidden));
    EXPECT_TRUE(ActiveLook::isApplicationActive());
    // Refreshing in order leaves the last window that can be key active.
    EXPECT_EQ(QApplication::activeWindow(), panel);
    ActiveLook::refresh(a);
    EXPECT_TRUE(testing::windowActive(a));

    // After the refresh a is the active window, so b must now say no. For a, the expected value is
    // read from the widget itself and not assumed.
    ActiveLook::set(false);
    EXPECT_FALSE(ActiveLook::isKeyWindow(b));  // the platform's answer again
    EXPECT_EQ(ActiveLook::isKeyWindow(a), a->isActiveWindow());
}

TEST_F(AutomationWindows, WindowSizeTakesTwoFiniteNumbersWithinTheWindowsLimits) {
    auto* main = open<QWidget>(QStringLiteral("main"), QStringLiteral("Halvora"));
    // These limits give the clamped sizes in the table: 760 by 520 at the least and 3000 by 2000
    // at the most.
    main->setMinimumSize(760, 520);
    main->setMaximumSize(3000, 2000);
    // The size is read only when changed is true; refused rows leave it empty and are checked
    // against the size set before the call.
    struct Case {
        std::vector<double> numbers;
        bool changed;
        QSize size;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1000.5 rounds up to 1001 and 700.4 down to 700. 1e12 ends at the maximum width 3000 and
    // -1e12 at the minimum height 520, although neither fits an int. A wrong count, an infinity or
    // a NaN is refused outright, not clamped.
    const Case cases[] = {
        {{1200, 800}, true, {1200, 800}},
        {{1000.5, 700.4}, true, {1001, 700}},
        {{100, 100}, true, {760, 520}},
        {{1e12, -1e12}, true, {3000, 520}},
        {{1200}, false, {}},
        {{1, 2, 3}, false, {}},
        {{inf, 800}, false, {}},
        {{std::nan(""), 800}, false, {}},
    };
    for (const auto& c : cases) {
        // Starts each row from the same place and a size within the limits, so neither a resize
        // nor a move left by the previous row can pass for this one's.
        main->setGeometry(5, 5, 900, 600);
        EXPECT_EQ(setWindowSize(c.numbers), c.changed) << c.numbers.size();
        if (c.changed) {
            EXPECT_EQ(main->size(), c.size);
            // The frame's corner is compared, title bar included, not that of the contents.
            EXPECT_EQ(main->frameGeometry().topLeft(), QPoint(80, 80));
        } else {
            EXPECT_EQ(main->size(), QSize(900, 600));
        }
    }
    main->hide();
    // The numbers are good, but with its window hidden there is no main window to resize.
    EXPECT_FALSE(setWindowSize({1200, 800}));
}

TEST(AutomationBitmap, TwoPixelsAPointRoundedHalfAwayFromZero) {
    // 100.25 points are 200.5 pixels, which round up to 201.
    EXPECT_EQ(bitmapPixels({100.25, 50}), QSize(201, 100));
    EXPECT_EQ(bitmapPixels({1200, 800}), QSize(2400, 1600));
    // Zero, NaN and negative sizes have no picture. At 1e9 points each side is 2e9 pixels, which
    // still fits an int, but the area is far beyond what an image can hold.
    for (QSizeF bad : {QSizeF(0, 10), QSizeF(std::nan(""), 10), QSizeF(1e9, 1e9), QSizeF(-5, 5)})
        EXPECT_EQ(bitmapPixels(bad), std::nullopt) << bad.width();
    const auto image = bitmap({10.5, 3});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(21, 6));
    // The ratio of 2 lets a painter work in points: 10.5 by 3 points cover the 21 by 6 pixels.
    EXPECT_EQ(image->devicePixelRatio(), 2);
    // A new QImage holds undefined pixels, so a transparent corner means the bitmap was cleared
    // first.
    EXPECT_EQ(image->pixelColor(0, 0).alpha(), 0);
}

TEST_F(AutomationWindows, SnapshotOfTheMainWindowVeilsItUnderItsSheet) {
    const QColor window(200, 100, 50);
    const QColor sheetColour(20, 220, 120);
    auto* main = open<Plain>(QStringLiteral("main"), QStringLiteral("Halvora"), window);
    const QString path = folder_.filePath(QStringLiteral("main.png"));

    EXPECT_EQ(snapshot(path), QStringLiteral("wrote %1 (Halvora)").arg(path));
    // Read back from disk, so the file itself is tested. PNG loses nothing, which allows an exact
    // comparison of colours.
    const QImage plain(path);
    ASSERT_EQ(plain.size(), QSize(600, 400));
    EXPECT_EQ(plain.pixelColor(10, 10), window);

    auto* sheet = new QDialog(main);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAutoFillBackground(true);
    QPalette p = sheet->palette();
    p.setColor(QPalette::Window, sheetColour);
    sheet->setPalette(p);
    sheet->setFixedSize(100, 60);
    sheet->open();
    // A dialog is a window of its own, so its position is in screen coordinates and has to be
    // mapped from the main window. It is moved after opening, so this place overrides the one
    // chosen on showing. In the picture it covers x from 300 to 500 and y from 200 to 320.
    sheet->move(main->mapToGlobal(QPoint(150, 100)));
    // Without this the checks below could fail for a sheet that was never recognised, rather than
    // for how it is drawn.
    ASSERT_EQ(attachedSheet(main), sheet);

    ASSERT_TRUE(snapshot(path));
    const QImage veiled(path);
    ASSERT_EQ(veiled.size(), QSize(600, 400));
    // Red goes from 200 to about 176 and green from 100 to about 88; the tolerance leaves room for
    // rounding in the blend.
    const QColor dim = veiled.pixelColor(10, 10);  // outside the sheet: darkened by 12 %
    EXPECT_NEAR(dim.red(), window.red() * 0.88, 1.5);
    EXPECT_NEAR(dim.green(), window.green() * 0.88, 1.5);
    // Pixel (310, 210) lies five points inside the sheet's corner. Pixel (298, 210) is one point
    // to the left of its edge and must equal the far corner exactly, so nothing but the veil is
    // drawn there.
    EXPECT_EQ(veiled.pixelColor(2 * 150 + 10, 2 * 100 + 10), sheetColour);  // the sheet, undimmed
    EXPECT_EQ(veiled.pixelColor(2 * 150 - 2, 2 * 100 + 10), dim);           // just beside it

    // A named window is pictured alone.
    const QString alone = folder_.filePath(QStringLiteral("alone.png"));
    // The sheet is still open, yet the point it covered shows the window's own colour: neither
    // sheet nor veil is drawn.
    EXPECT_EQ(snapshot(alone, main), QStringLiteral("wrote %1 (Halvora)").arg(alone));
    EXPECT_EQ(QImage(alone).pixelColor(2 * 150 + 10, 2 * 100 + 10), window);
}

TEST_F(AutomationWindows, FailedWritesSaySoAndMakeNothing) {
    open<Plain>(QStringLiteral("main"), QStringLiteral("Halvora"), QColor(Qt::white));
    const QString missing = folder_.filePath(QStringLiteral("no/such/folder/x.png"));
    // Three ways to fail: a folder that does not exist, an empty path, and a path that is itself a
    // folder.
    for (const QString& path : {missing, QString(), folder_.path()})
        EXPECT_EQ(snapshot(path), QStringLiteral("couldn\u2019t write %1").arg(path)) << path.toStdString();
    EXPECT_FALSE(QDir(folder_.filePath(QStringLiteral("no"))).exists());
    // Hidden entries are listed as well, so a temporary file left behind under a dotted name would
    // be noticed.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // An existing file is replaced whole.
    const QString path = folder_.filePath(QStringLiteral("old.png"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10'000'000, 'x'));
    // Closing writes out what is still buffered, so the old contents are on disk before the
    // snapshot replaces them.
    old.close();
    ASSERT_TRUE(snapshot(path));
    EXPECT_EQ(QImage(path).size(), QSize(600, 400));
}

TEST_F(AutomationWindows, NothingToSnapshotWithoutAMainWindow) {
    open<QDialog>(QStringLiteral("d"), QStringLiteral("Only a dialog"));
    // A visible dialog cannot be the main window, so the answer is this line and not a failed
    // write, and no file appears.
    EXPECT_EQ(snapshot(folder_.filePath(QStringLiteral("x.png"))), QStringLiteral("nothing to snapshot"));
    EXPECT_FALSE(QFile::exists(folder_.filePath(QStringLiteral("x.png"))));
}

TEST_F(AutomationWindows, TitleAndPathSplitAtTheFirstBarAfterATitle) {
    using Split = std::optional<std::pair<QString, QString>>;
    struct Case {
        const char* rest;
        Split split;
    };
    // Bars before the title are skipped, the next bar splits, and the rest is the path as it
    // stands, further bars and spaces included. So "||T|p" gives "T" and "p", while "|p" has a
    // title "p" and no path. An empty path is refused too.
    const Case cases[] = {
        {"Halvora Help|/tmp/help.png", std::pair{QStringLiteral("Halvora Help"), QStringLiteral("/tmp/help.png")}},
        {"T|a|b.png", std::pair{QStringLiteral("T"), QStringLiteral("a|b.png")}},
        {"T||b.png", std::pair{QStringLiteral("T"), QStringLiteral("|b.png")}},
        {"||T|p", std::pair{QStringLiteral("T"), QStringLiteral("p")}},
        {"T | p", std::pair{QStringLiteral("T "), QStringLiteral(" p")}},
        {"no bar", std::nullopt},
        {"T|", std::nullopt},
        {"|p", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(titleAndPath(QString::fromUtf8(c.rest)), c.split) << c.rest;

    open<QWidget>(QStringLiteral("a"), QString());
    open<QWidget>(QStringLiteral("b"), QStringLiteral("Say \"hi\""));
    // The text is repeated whole, not split at its bar, and an untitled window is still listed, as
    // an empty string.
    EXPECT_EQ(noWindowLine(QStringLiteral("X|p")), QStringLiteral("no window X|p; open: [\"\", \"Say \\\"hi\\\"\"]"));
}

TEST_F(AutomationWindows, PopoverPictureIsItsWindowWhileShownElseTheContent) {
    const QString path = folder_.filePath(QStringLiteral("popover.png"));
    // No content gives no answer at all, unlike a failed write, which gives a line of text.
    EXPECT_EQ(snapshotPopover(path, nullptr), std::nullopt);
    EXPECT_FALSE(QFile::exists(path));

    // The popup flag makes this a window of its own, not shown yet, and it owns the content, so
    // TearDown frees both.
    auto* popover = new Plain(QColor(Qt::gray), nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* content = new Plain(QColor(Qt::blue), popover);
    content->setFixedSize(360, 240);
    // The popover is still hidden, so the content is pictured by itself: 360 by 240 points become
    // 720 by 480 pixels.
    EXPECT_EQ(snapshotPopover(path, content), QStringLiteral("wrote %1 (popover)").arg(path));
    EXPECT_EQ(QImage(path).size(), QSize(720, 480));

    // Made larger than its content, so the size tells which one was pictured: 760 by 520 pixels
    // can only be the popover's 380 by 260 points.
    popover->resize(380, 260);
    popover->show();
    ASSERT_TRUE(snapshotPopover(path, content));
    EXPECT_EQ(QImage(path).size(), QSize(760, 520));
    EXPECT_EQ(snapshotPopover(folder_.filePath(QStringLiteral("none/p.png")), content),
              QStringLiteral("couldn\u2019t write %1").arg(folder_.filePath(QStringLiteral("none/p.png"))));
}

// Records the mouse events its window gives it.
class Recorder : public QWidget {
public:
    // The values are copied out because the event does not outlive its handler. The position is
    // relative to the recorder, and the buttons are those held once the event has happened, so a
    // release of the one button shows none.
    struct Seen {
        QEvent::Type type;
        QPointF at;
        Qt::MouseButtons buttons;
    };
    std::vector<Seen> seen;

protected:
    // The base handler is left out on purpose in effect: QWidget's own ignores the event, which
    // would pass it on to the parent window.
    void mousePressEvent(QMouseEvent* e) override { seen.push_back({e->type(), e->position(), e->buttons()}); }
    // Mouse tracking is off by default, so moves arrive here only while a button is held.
    void mouseMoveEvent(QMouseEvent* e) override { seen.push_back({e->type(), e->position(), e->buttons()}); }
    void mouseReleaseEvent(QMouseEvent* e) override { seen.push_back({e->type(), e->position(), e->buttons()}); }
};

TEST_F(AutomationWindows, ClickAndDragArriveAsRealMouseEvents) {
    auto* main = open<QWidget>(QStringLiteral("main"), QStringLiteral("Halvora"));
    auto* recorder = new Recorder;
    // Setting a parent hides the widget, hence the show() below. At (0, 0) in the window, its
    // coordinates are the same as the window's.
    recorder->setParent(main);
    recorder->setGeometry(0, 0, 150, 100);  // the drag leaves it; the press keeps the events
    recorder->show();
    ASSERT_TRUE(testing::windowExposed(main));

    bool done = false;
    post(main, {10, 20}, std::nullopt, [&] { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    // A click is a press and a release at the same point, with no move between them.
    ASSERT_EQ(recorder->seen.size(), 2U);
    EXPECT_EQ(recorder->seen[0].type, QEvent::MouseButtonPress);
    EXPECT_EQ(recorder->seen[0].at, QPointF(10, 20));
    EXPECT_EQ(recorder->seen[1].type, QEvent::MouseButtonRelease);
    EXPECT_EQ(recorder->seen[1].at, QPointF(10, 20));
    EXPECT_EQ(recorder->seen[1].buttons, Qt::NoButton);

    // Cleared so that index 0 is the drag's press and index k its k-th move.
    recorder->seen.clear();
    done = false;
    QElapsedTimer clock;
    clock.start();
    post(main, {0, 0}, QPointF(240, 120), [&] { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    // That is at least 222 ms: the moves are spread over time, not sent in one burst.
    EXPECT_GE(clock.elapsed(), 12 * 16 + 30);
    // One press, twelve moves and one release.
    ASSERT_EQ(recorder->seen.size(), 14U);
    for (int k = 1; k <= 12; ++k) {
        EXPECT_EQ(recorder->seen[std::size_t(k)].type, QEvent::MouseMove);
        // Each step is a twelfth of (240, 120), that is (20, 10). From k = 8, at (160, 80), the
        // pointer is beyond the recorder's width of 150 and the moves must still reach it.
        EXPECT_EQ(recorder->seen[std::size_t(k)].at, QPointF(20 * k, 10 * k)) << k;
        EXPECT_EQ(recorder->seen[std::size_t(k)].buttons, Qt::LeftButton);
    }
    EXPECT_EQ(recorder->seen[13].type, QEvent::MouseButtonRelease);
    EXPECT_EQ(recorder->seen[13].at, QPointF(240, 120));

    // A window that goes away mid-gesture still ends the gesture.
    done = false;
    post(main, {5, 5}, QPointF(50, 50), [&] { done = true; });
    // This deletes the recorder as well, so nothing may touch it afterwards; what remains to check
    // is that the callback still comes.
    delete main;
    EXPECT_TRUE(testing::waitUntil([&] { return done; }));
}

TEST(AutomationGesture, CountsAndFiniteNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    // With false, two numbers give a point and no end; with true, four give a start and an end.
    // Negative and fractional values pass unchanged.
    EXPECT_EQ(gesture(false, {10, 20}), std::pair(QPointF(10, 20), std::optional<QPointF>()));
    EXPECT_EQ(gesture(false, {10.5, -3}), std::pair(QPointF(10.5, -3), std::optional<QPointF>()));
    EXPECT_EQ(gesture(true, {1, 2, 3, 4}), std::pair(QPointF(1, 2), std::optional<QPointF>(QPointF(3, 4))));
    for (const auto& refused : {std::vector<double>{10}, {1, 2, 3}, {inf, 2}, {std::nan(""), 1}})
        EXPECT_EQ(gesture(false, refused), std::nullopt);
    EXPECT_EQ(gesture(true, {1, 2, 3, 4, 5}), std::nullopt);
    // 1e300 is finite, so it is accepted, but each coordinate is limited to Qt's largest widget
    // size with its sign kept.
    EXPECT_EQ(gesture(false, {1e300, -1e300})->first, QPointF(QWIDGETSIZE_MAX, -QWIDGETSIZE_MAX));
    EXPECT_EQ(needsCoordinates(QStringLiteral("drag")), QStringLiteral("drag needs coordinates"));
}

}  // namespace
}  // namespace halvora::automation_windows_test
