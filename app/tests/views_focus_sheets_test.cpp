// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard focus and sheets as a user meets them: a click leaves no focus frame behind while the
// keyboard shows one (our controls and Qt's own alike), and a sheet hangs under its window's
// toolbar, no wider or taller than the window leaves room for, whatever screen the window
// overflows, following the window as it changes size.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/FocusRing.hpp"
#include "Views/ReturnKey.hpp"
#include "app_tests/waits.hpp"

namespace halvora::views_focus_sheets_test {
namespace {

TEST(SheetGeometry, RoomWidthHeightAndPlace) {
    using DesignRules::SheetRoom;
    struct Case {
        QSize window;
        int top;
        SheetRoom room;
    };
    const Case rooms[] = {
        {{760, 520}, 52, {720, 448}},
        {{1040, 700}, 52, {1000, 628}},
        {{1600, 1000}, 52, {1560, 928}},
        {{760, 520}, 0, {720, 500}},
        {{30, 40}, 60, {0, 0}},  // nothing left: no negative room
    };
    for (const Case& c : rooms) EXPECT_EQ(DesignRules::sheetRoom(c.window, c.top), c.room) << c.window.width();

    // The width asked for, at most the room's.
    EXPECT_EQ(DesignRules::sheetWidth(820, {720, 448}), 720);
    EXPECT_EQ(DesignRules::sheetWidth(560, {720, 448}), 560);
    EXPECT_EQ(DesignRules::sheetWidth(820, {1560, 928}), 820);
    EXPECT_EQ(DesignRules::sheetWidth(820, {0, 0}), 0);

    // The content's height: asked for, inside the room less header and action row, some left.
    EXPECT_EQ(DesignRules::sheetContentHeight(430, {720, 448}, 130), 318);
    EXPECT_EQ(DesignRules::sheetContentHeight(430, {1560, 928}, 130), 430);
    EXPECT_EQ(DesignRules::sheetContentHeight(430, {720, 200}, 130), DesignRules::kSheetLeastContent);
    EXPECT_EQ(DesignRules::sheetContentHeight(80, {720, 200}, 130), 80);

    // Centred across the window, under the toolbar, whatever its height.
    EXPECT_EQ(DesignRules::sheetOrigin({760, 520}, 52, {720, 448}), QPoint(20, 52));
    EXPECT_EQ(DesignRules::sheetOrigin({1600, 1000}, 52, {820, 600}), QPoint(390, 52));
    EXPECT_EQ(DesignRules::sheetOrigin({1040, 700}, 52, {560, 300}), QPoint(240, 52));
}

// A window with a toolbar-like strip on top, a sheet of the tests sheet's size hung on it.
class SheetOnWindow : public ::testing::Test {
protected:
    SheetOnWindow() {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        toolbar = new QWidget;
        toolbar->setFixedHeight(52);
        column->addWidget(toolbar);
        column->addStretch(1);
        Sheets::setAnchor(&window, toolbar);
        window.resize(760, 520);
        window.move(80, 80);
        window.show();

        auto* content = new QWidget;
        auto* lines = new QVBoxLayout(content);
        for (int i = 0; i < 30; ++i) {
            auto* line = new TextLabel(QStringLiteral("A line of the content that wraps where the sheet is narrow."));
            line->setMaxLines(0);
            lines->addWidget(line);
        }
        cancel = new Button(QStringLiteral("Cancel"));
        SheetScaffold::Fields fields{QStringLiteral("Test"), std::nullopt, QStringLiteral("play.circle"),
                                     Domain::tint(), 820, 430, true};
        scaffold = new SheetScaffold(fields, content, nullptr, cancel);
        sheet = new QDialog(&window);
        sheet->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(scaffold);
        Sheets::setFirstFocus(cancel);
        Sheets::attach(sheet);
        sheet->open();
        QCoreApplication::processEvents();
    }

    // Where the sheet sits in the window, in points.
    QRect placed() const {
        return {sheet->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()), sheet->size()};
    }

    QWidget window;
    QWidget* toolbar;
    Button* cancel;
    SheetScaffold* scaffold;
    QDialog* sheet;
};

TEST_F(SheetOnWindow, HangsUnderTheToolbarInsideTheWindow) {
    // 760 × 520 on an 800 × 600 screen it overflows: 720 wide, 20 in from each side, from the
    // toolbar's edge down to 20 above the window's bottom at most; the content scrolls.
    EXPECT_EQ(placed().topLeft(), QPoint(20, 52));
    EXPECT_EQ(placed().width(), 720);
    EXPECT_LE(placed().bottom() + 1, 520 - DesignRules::kSheetMargin);
    ASSERT_TRUE(scaffold->scrollArea());
    EXPECT_LT(scaffold->scrollArea()->maximumHeight(), 430);
    EXPECT_EQ(sheet->focusWidget(), cancel);

    // A larger window gives the sheet its own size, centred.
    window.resize(1600, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(placed().topLeft(), QPoint(390, 52));
    EXPECT_EQ(placed().width(), 820);
    EXPECT_EQ(scaffold->scrollArea()->maximumHeight(), 430);

    // The window moves and the sheet goes with it.
    window.move(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(placed().topLeft(), QPoint(390, 52));
}

// A window of two buttons and one of Qt's own check boxes, shown and active.
class FocusRingTest : public ::testing::Test {
protected:
    FocusRingTest() {
        FocusRing::setKeyboard(false);
        auto* column = new QVBoxLayout(&window);
        first = new Button(QStringLiteral("First"));
        second = new Button(QStringLiteral("Second"));
        box = new QCheckBox(QStringLiteral("Keep watching"));
        for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(box)}) {
            w->setFocusPolicy(Qt::StrongFocus);
            column->addWidget(w);
        }
        window.show();
        window.activateWindow();
        EXPECT_TRUE(testing::windowActive(&window));
    }
    ~FocusRingTest() override { FocusRing::setKeyboard(false); }

    bool qtShowsKeyboardFocus() const { return window.testAttribute(Qt::WA_KeyboardFocusChange); }

    QWidget window;
    Button* first;
    Button* second;
    QCheckBox* box;
};

TEST_F(FocusRingTest, AClickLeavesNoFrameTheKeyboardShowsOne) {
    const QImage plain = second->grab().toImage();

    // Clicked: the button takes the focus but looks as it did.
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_FALSE(FocusRing::shown(second));
    EXPECT_EQ(second->grab().toImage(), plain);
    EXPECT_FALSE(qtShowsKeyboardFocus());

    // Tabbed to: the frame shows, on ours and for Qt's own controls.
    QTest::keyClick(second, Qt::Key_Tab);
    ASSERT_TRUE(box->hasFocus());
    EXPECT_TRUE(FocusRing::shown(box));
    EXPECT_TRUE(qtShowsKeyboardFocus());
    QTest::keyClick(box, Qt::Key_Backtab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(FocusRing::shown(second));
    EXPECT_NE(second->grab().toImage(), plain);

    // The next click takes it away again, wherever it lands.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_FALSE(FocusRing::shown(first));
    EXPECT_FALSE(qtShowsKeyboardFocus());

    // Shortcuts and lone modifiers are not moving about.
    QTest::keyClick(first, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(first, Qt::Key_Shift);
    EXPECT_FALSE(FocusRing::keyboard());
}

TEST_F(FocusRingTest, FocusPassedOnByAVanishingWidgetShowsNoFrame) {
    // Qt hands the focus of a hidden widget on "by Tab"; after a click it still shows no frame.
    QTest::mouseClick(second, Qt::LeftButton);
    second->hide();
    ASSERT_TRUE(box->hasFocus());
    EXPECT_FALSE(FocusRing::shown(box));
    EXPECT_FALSE(qtShowsKeyboardFocus());
}

}  // namespace
}  // namespace halvora::views_focus_sheets_test

namespace halvora::views_focus_sheets_test {
namespace {

TEST(ReturnKeyRule, WhatReturnPresses) {
    using ReturnKey::Action;
    using ReturnKey::Focus;
    const struct {
        Focus focus;
        bool inDialog;
        Action action;
    } cases[] = {
        {Focus::button, true, Action::pressFocused},  {Focus::button, false, Action::pressFocused},
        {Focus::field, true, Action::passOn},         {Focus::field, false, Action::passOn},
        {Focus::other, true, Action::nothing},        {Focus::other, false, Action::passOn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReturnKey::action(c.focus, c.inDialog), c.action) << int(c.focus) << " " << c.inDialog;
}

// In a sheet with a field, a check box, a default button and another: Return presses the focused
// button, the default only from the field, and nothing from the check box.
TEST(ReturnKeyRule, ASheetAsTheKeyboardMeetsIt) {
    ReturnKey::install();
    QDialog sheet;
    auto* field = new QLineEdit;
    auto* box = new QCheckBox(QStringLiteral("Read test"));
    auto* cancel = new Button(QStringLiteral("Cancel"));
    auto* start = new Button(QStringLiteral("Start"));
    start->setProminent(true);
    auto* column = new QVBoxLayout(&sheet);
    for (QWidget* w : std::initializer_list<QWidget*>{field, box, cancel, start}) column->addWidget(w);
    int cancels = 0, starts = 0;
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancels; });
    QObject::connect(start, &QPushButton::clicked, [&] { ++starts; });
    sheet.show();
    EXPECT_EQ(ReturnKey::focusOf(field), ReturnKey::Focus::field);
    EXPECT_EQ(ReturnKey::focusOf(box), ReturnKey::Focus::other);
    EXPECT_EQ(ReturnKey::focusOf(cancel), ReturnKey::Focus::button);

    const struct {
        QWidget* focus;
        int key;
        int cancels, starts;
    } steps[] = {
        {cancel, Qt::Key_Return, 1, 0}, {cancel, Qt::Key_Enter, 2, 0}, {field, Qt::Key_Return, 2, 1},
        {box, Qt::Key_Return, 2, 1},    {start, Qt::Key_Return, 2, 2},
    };
    for (const auto& s : steps) {
        s.focus->setFocus();
        ASSERT_EQ(sheet.focusWidget(), s.focus);
        QTest::keyClick(s.focus, Qt::Key(s.key));
        EXPECT_EQ(cancels, s.cancels) << s.focus->metaObject()->className();
        EXPECT_EQ(starts, s.starts) << s.focus->metaObject()->className();
    }
    EXPECT_FALSE(box->isChecked());
}

}  // namespace
}  // namespace halvora::views_focus_sheets_test
