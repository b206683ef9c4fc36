// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's shared state: it tells observers only of real changes, follows the drive store
// with its selection, and runTests() shows the unfinished run or plans tests for the selected
// connected drive.
#include <gtest/gtest.h>

#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "Views/MainWindow.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::views_windowui_test {
namespace {

using testing::Counter;
using Sheet = WindowUI::Sheet;

// The expected counts are running totals: setting the same value twice adds one at most. The same
// key under another kind of sheet is a real change, and so is another key under the same kind.
TEST(WindowUI, SheetTellsObserversOnlyOfRealChanges) {
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter tests{drives, platform};
    WindowUI ui(drives, tests);
    Counter changes(&ui, &WindowUI::sheetChanged);
    ui.setSheet(std::nullopt);
    // The window's state starts without a sheet, so clearing it at once changes nothing.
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
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter tests{drives, platform};
    WindowUI ui(drives, tests);
    Counter changes(&ui, &WindowUI::forgettingChanged);
    ui.setForgetting("A");
    ui.setForgetting("A");
    EXPECT_EQ(changes.count(), 1);
    ui.setForgetting("B");
    ui.setForgetting(std::nullopt);
    ui.setForgetting(std::nullopt);
    // Counts "A", "B" and the first clearing; the two repeats add nothing.
    EXPECT_EQ(changes.count(), 3);
}

TEST(WindowUI, SelectionAndTabTellObserversOnlyOfRealChanges) {
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter tests{drives, platform};
    WindowUI ui(drives, tests);
    Counter selections(&ui, &WindowUI::selectionChanged);
    Counter tabs(&ui, &WindowUI::tabChanged);
    ui.setSelection("A");
    ui.setSelection("A");
    ui.setSelection(std::nullopt);
    // One for selecting "A" and one for clearing it.
    EXPECT_EQ(selections.count(), 2);
    ui.setTab(PageTab::overview);  // where it starts
    ui.setTab(PageTab::history);
    ui.setTab(PageTab::history);
    EXPECT_EQ(tabs.count(), 1);
}

// The identity joins the kind of sheet and the drive's key, so two sheets for one drive stay
// distinct. The window also uses it as the dialog's object name, so changing the format affects
// whatever looks dialogs up by name.
TEST(WindowUI, SheetIdentities) {
    EXPECT_EQ(Sheet::tests("disk-key").identity(), "tests-disk-key");
    EXPECT_EQ(Sheet::rename("disk-key").identity(), "rename-disk-key");
    EXPECT_EQ(Sheet::results("disk-key").identity(), "results-disk-key");
    EXPECT_NE(Sheet::tests("A"), Sheet::rename("A"));
}

// "A" and "B" are connected; "C" has only a record, which makes it the remembered drive that can't
// be tested.
class RunTests : public ::testing::Test {
protected:
    RunTests() {
        drives.list().setDrives({drive("A"), drive("B")});
        DriveRecord gone;
        gone.key = "C";
        drives.kept().setRecords({{"C", gone}});
    }
    // The id and the key are made different on purpose of lookup: code that confused the two would
    // find no drive here.
    static Drive drive(const std::string& key) {
        Drive d;
        d.id = "disk-" + key;
        d.key = key;
        return d;
    }
    // Puts a run straight into the test centre without starting any test, so only its key and its
    // finished flag matter.
    void runOn(const std::string& key, bool finished) {
        TestRun run;
        run.driveKey = key;
        run.finished = finished;
        tests.setRun(run);
    }

    // The order of the members matters: each is built from those above it and destroyed before
    // them, so ui goes first while the drives and tests it refers to still exist.
    testing::DataDir data;
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter tests{drives, platform};
    WindowUI ui{drives, tests};
};

TEST_F(RunTests, AnUnfinishedRunIsShownWhicheverDriveIsSelected) {
    runOn("A", false);
    ui.setSelection("B");
    Counter opened(&tests, &TestCenter::sheetOpenChanged);
    ui.runTests();
    EXPECT_EQ(ui.selection(), "A");
    EXPECT_TRUE(tests.sheetOpen());
    EXPECT_EQ(ui.sheet(), Sheet::tests("A"));
    ui.runTests();
    // The second call finds the sheet already open for the same run, so the open flag must not
    // signal again.
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(RunTests, AfterAFinishedRunTheSelectedDriveGetsTheSheet) {
    runOn("A", true);
    ui.setSelection("B");
    ui.runTests();
    EXPECT_EQ(ui.sheet(), Sheet::tests("B"));
    // A finished run doesn't hold the sheet. The selected drive gets one for planning its tests,
    // and the flag that belongs to a shown run stays off.
    EXPECT_FALSE(tests.sheetOpen());
    EXPECT_EQ(ui.selection(), "B");
}

TEST_F(RunTests, NothingHappensWithoutAConnectedDriveSelected) {
    // Three selections that can't be tested: none, the System Data page, and "C", which is
    // remembered but not connected.
    const std::optional<std::string> selections[] = {std::nullopt, std::string(WindowUI::kSystemData), "C"};
    for (const auto& selection : selections) {
        ui.setSelection(selection);
        // The counter is made anew after each selection is set, so it sees only what runTests()
        // does.
        Counter changes(&ui, &WindowUI::sheetChanged);
        ui.runTests();
        EXPECT_EQ(changes.count(), 0) << selection.value_or("none");
        EXPECT_FALSE(ui.sheet());
        EXPECT_EQ(ui.selection(), selection);
    }
}

// The window over the demo's drives: the first internal one, then the first in the order, and
// moves that stop at either end.
class Selection : public testing::StoresTest {
protected:
    WindowUI ui{drives, tests};
};

// These keys are compared whole with the ones the demo's drives carry, so they have to match them
// exactly.
const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";
const std::string kT7 = "PSSD T7|S5SXNS0R000000";
const std::string kSeagate = "ST2000DM008-2FR102|ZFL00000";
const std::string kCrucial = "CT4000P3PSSD8|2310E6A00000";

TEST_F(Selection, FollowsTheStoreFromStartToAForgottenDrive) {
    startDemo();
    EXPECT_EQ(ui.selection(), kMac);

    // Moving the selection clamps at the ends; "system-data" counts as the first position.
    ui.setSelection(std::string(WindowUI::kSystemData));
    // Counting from the first position, one step lands on the second drive, which shows that
    // System Data takes no position of its own here.
    ui.select(1);
    EXPECT_EQ(ui.selection(), kCrucial);
    ui.select(-10);
    EXPECT_EQ(ui.selection(), kMac);
    ui.select(100);
    EXPECT_EQ(ui.selection(), kSeagate);

    // Forgetting another drive leaves the selection; forgetting the selected one selects the first.
    drives.forget(kT7);
    // Each case is checked right after its own forget: first a drive that isn't selected, then the
    // selected one, which was the last in the order.
    EXPECT_EQ(ui.selection(), kSeagate);
    drives.forget(kSeagate);
    EXPECT_EQ(ui.selection(), kMac);
}

// The start picks a first drive only when nothing is selected; a choice made before the drives
// arrive must survive it.
TEST_F(Selection, AStartKeepsWhatWasAlreadySelected) {
    ui.setSelection(kT7);
    startDemo();
    EXPECT_EQ(ui.selection(), kT7);
}

}  // namespace
}  // namespace halvora::views_windowui_test
