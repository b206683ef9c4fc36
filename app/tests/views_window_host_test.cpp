// SPDX-License-Identifier: GPL-3.0-or-later
// The window host against real (offscreen) Qt windows.
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "Views/GuiWindowHost.hpp"

namespace halvora::views_window_host_test {
namespace {

// Each test gets a visible "help" window and a "main" one not yet shown, and opened counts runs of
// the open action.
class GuiWindowHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        help.setObjectName("help");
        main.setObjectName("main");
        help.show();
        MainWindow::setHost(std::make_shared<GuiWindowHost>());
        WindowOpener::shared().open = [this] { ++opened; };
    }
    void TearDown() override {
        // The host and the open action outlive a test, and the action captures this fixture, so
        // both are cleared before it is destroyed.
        MainWindow::setHost(nullptr);
        WindowOpener::shared().open = nullptr;
    }
    QWindow help;
    QWindow main;
    int opened = 0;
};

TEST_F(GuiWindowHostTest, ListsWindowsByObjectName) {
    const auto ids = GuiWindowHost().windowIdentifiers();
    // "main" has not been shown at this point, so a window must be listed even while hidden.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "main"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "help"), ids.end());
}

TEST_F(GuiWindowHostTest, AClosedMainWindowIsShownAgain) {
    main.show();
    main.close();
    ASSERT_FALSE(main.isVisible());
    MainWindow::open();
    EXPECT_TRUE(main.isVisible());
    // Zero means the existing window was reused; a closed QWindow is only hidden and keeps its
    // object name.
    EXPECT_EQ(opened, 0);
}

TEST_F(GuiWindowHostTest, AMinimisedMainWindowIsRestored) {
    main.showMinimized();
    MainWindow::open();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.windowStates() & Qt::WindowMinimized);
}

// The main window is a widget: shown again through its widget, it comes back after any number of
// closes, never as a window whose widget stays hidden.
TEST_F(GuiWindowHostTest, AClosedMainWidgetComesBackEveryTime) {
    // Renaming the fixture's window leaves the widget as the only "main", so open() cannot pass by
    // showing the bare QWindow.
    main.setObjectName("settings");
    QWidget window;
    window.setObjectName("main");
    window.show();
    for (int cycle = 0; cycle < 3; ++cycle) {
        window.close();
        ASSERT_FALSE(window.isVisible()) << "cycle " << cycle;
        MainWindow::open();
        EXPECT_TRUE(window.isVisible()) << "cycle " << cycle;
        ASSERT_NE(window.windowHandle(), nullptr);
        // Widget and native window each hold their own visibility, so both are checked in every
        // cycle.
        EXPECT_TRUE(window.windowHandle()->isVisible()) << "cycle " << cycle;
    }
    EXPECT_EQ(opened, 0);
}

TEST_F(GuiWindowHostTest, WithoutAMainWindowTheOpenActionRuns) {
    // After this no window is named "main"; the visible "help" must not count as one.
    main.setObjectName("settings");
    MainWindow::open();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace halvora::views_window_host_test
