// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's shared state: it tells observers only of real changes, and runTests() shows
// the unfinished run or plans tests for the selected connected drive.
#include <gtest/gtest.h>

#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "Views/MainWindow.hpp"
#include "model_support.hpp"

namespace halvora::views_windowui_test {
namespace {

using testing::Counter;
using Sheet = WindowUI::Sheet;

TEST(WindowUI, SheetTellsObserversOnlyOfRealChanges) {
    WindowUI ui;
    Counter changes(&ui, &WindowUI::sheetChanged);
    ui.setSheet(std::nullopt);
    EXPECT_EQ(changes.count(), 0);
    ui.setSheet(Sheet::tests("A"));
    ui.setSheet(Sheet::tests("A"));
    EXPECT_EQ(changes.count(), 1);
    ui.setSheet(Sheet::rename("A"));  // same key, another sheet
    EXPECT_EQ(changes.count(), 2);
    ui.setSheet(Sheet::rename("B"));
    EXPECT_EQ(changes.count(), 3);
    ui.setSheet(std::nullopt);
    ui.setSheet(std::nullopt);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_FALSE(ui.sheet());
}

TEST(WindowUI, ForgettingTellsObserversOnlyOfRealChanges) {
    WindowUI ui;
    Counter changes(&ui, &WindowUI::forgettingChanged);
    ui.setForgetting("A");
    ui.setForgetting("A");
    EXPECT_EQ(changes.count(), 1);
    ui.setForgetting("B");
    ui.setForgetting(std::nullopt);
    ui.setForgetting(std::nullopt);
    EXPECT_EQ(changes.count(), 3);
}

TEST(WindowUI, SheetIdentities) {
    EXPECT_EQ(Sheet::tests("disk-key").identity(), "tests-disk-key");
    EXPECT_EQ(Sheet::rename("disk-key").identity(), "rename-disk-key");
    EXPECT_EQ(Sheet::results("disk-key").identity(), "results-disk-key");
    EXPECT_NE(Sheet::tests("A"), Sheet::rename("A"));
}

class RunTests : public ::testing::Test {
protected:
    RunTests() {
        drives.setDrives({drive("A"), drive("B")});
        DriveRecord gone;
        gone.key = "C";
        drives.setRecords({{"C", gone}});
    }
    static Drive drive(const std::string& key) {
        Drive d;
        d.id = "disk-" + key;
        d.key = key;
        return d;
    }
    void runOn(const std::string& key, bool finished) {
        TestRun run;
        run.driveKey = key;
        run.finished = finished;
        tests.setRun(run);
    }

    testing::DataDir data;
    DriveStore drives;
    testing::Installing<DriveStore> drivesInstalled{drives};
    TestCenter tests;
    testing::Installing<TestCenter> testsInstalled{tests};
    WindowUI ui;
};

TEST_F(RunTests, AnUnfinishedRunIsShownWhicheverDriveIsSelected) {
    runOn("A", false);
    drives.setSelection("B");
    Counter opened(&tests, &TestCenter::sheetOpenChanged);
    ui.runTests();
    EXPECT_EQ(drives.selection(), "A");
    EXPECT_TRUE(tests.sheetOpen());
    EXPECT_EQ(ui.sheet(), Sheet::tests("A"));
    ui.runTests();
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(RunTests, AfterAFinishedRunTheSelectedDriveGetsTheSheet) {
    runOn("A", true);
    drives.setSelection("B");
    ui.runTests();
    EXPECT_EQ(ui.sheet(), Sheet::tests("B"));
    EXPECT_FALSE(tests.sheetOpen());
    EXPECT_EQ(drives.selection(), "B");
}

TEST_F(RunTests, NothingHappensWithoutAConnectedDriveSelected) {
    const std::optional<std::string> selections[] = {std::nullopt, std::string(DriveStore::kSystemData), "C"};
    for (const auto& selection : selections) {
        drives.setSelection(selection);
        Counter changes(&ui, &WindowUI::sheetChanged);
        ui.runTests();
        EXPECT_EQ(changes.count(), 0) << selection.value_or("none");
        EXPECT_FALSE(ui.sheet());
        EXPECT_EQ(drives.selection(), selection);
    }
}

}  // namespace
}  // namespace halvora::views_windowui_test
