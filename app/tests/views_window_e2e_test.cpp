// SPDX-License-Identifier: GPL-3.0-or-later
// The main window over the stores on the engine's demo, driven as a user would: every sidebar row
// selected by mouse in turn, a drive renamed through its drive menu and the rename sheet, ejected
// from the toolbar, and forgotten through its row's context menu and the Forget confirmation.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "Views/DesignComponents.hpp"
#include "Views/RenameSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/StatusBar.hpp"
#include "Views/Toolbar.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::views_window_e2e_test {
namespace {

using testing::waitUntil;
using testing::WindowTest;

const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";
const std::string kT7 = "PSSD T7|S5SXNS0R000000";

class MainWindowDemo : public WindowTest {};

// The menu action with this text.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(MainWindowDemo, SelectRenameEjectAndForget) {
    startDemo();
    MainWindowView& w = open();
    Sidebar* side = w.sidebar();
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Connected"}));
    EXPECT_EQ(w.statusStrip()->summary(),
              "7 drives · 1 good · 3 to watch · 2 to replace soon · 1 without health data");
    EXPECT_EQ(w.windowTitle(), "Macintosh HD \u2014 Halvora");

    // Every row, by mouse.
    const auto rows = side->rows();
    ASSERT_EQ(rows.size(), 8u);  // seven drives and System Data
    for (QWidget* row : rows) {
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
        const auto& selection = ui.selection();
        ASSERT_TRUE(selection);
        EXPECT_EQ(side->selectedRow(), row);
        if (*selection == WindowUI::kSystemData) {
            EXPECT_EQ(w.page().kind, MainWindowRules::PageKind::systemData);
            EXPECT_EQ(w.windowTitle(), "System Data \u2014 Halvora");
            EXPECT_TRUE(w.toolbar()->scanAgainButton()->isVisible());
        } else {
            EXPECT_EQ(w.page(), (MainWindowRules::Page{MainWindowRules::PageKind::drive, *selection}));
            EXPECT_EQ(w.windowTitle(), drives.name(*selection) + " \u2014 Halvora");
            EXPECT_TRUE(w.toolbar()->checkNowButton()->isEnabled());
        }
    }

    // Rename through the drive menu and the sheet.
    QTest::mouseClick(side->row(kT7), Qt::LeftButton, {}, QPoint(40, 18));
    EXPECT_EQ(w.windowTitle(), "Samsung PSSD T7 \u2014 Halvora");
    w.toolbar()->fillMoreMenu();
    action(w.toolbar()->moreMenu()->items(), "Rename\u2026")->trigger();
    settle();
    ASSERT_TRUE(w.sheetDialog());
    auto* sheet = w.sheetDialog()->findChild<RenameSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->nameField()->text(), "Samsung PSSD T7");
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), "Travel");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(w.sheetDialog());
    EXPECT_EQ(w.windowTitle(), "Travel \u2014 Halvora");
    EXPECT_TRUE(side->row(kT7)->accessibleName().startsWith("Travel, USB, "));

    // Eject: the drive goes to "Seen Before" and stays selected.
    ASSERT_TRUE(w.toolbar()->ejectButton()->isVisible());
    w.toolbar()->ejectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !drives.drive(kT7); }));
    settle();
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Connected", "Seen Before"}));
    EXPECT_EQ(side->row(kT7)->accessibleName(), "Travel, not connected, Not connected");
    EXPECT_EQ(w.windowTitle(), "Travel \u2014 Halvora");
    EXPECT_FALSE(w.toolbar()->ejectButton()->isVisible());
    EXPECT_FALSE(w.toolbar()->checkNowButton()->isEnabled());
    EXPECT_EQ(state.toasts.items().back().title, "Ejected Travel");

    // Forget, from the row's context menu.
    std::unique_ptr<QMenu> menu(side->row(kT7)->contextMenu(nullptr));
    action(menu.get(), "Forget Drive\u2026")->trigger();
    settle();
    ASSERT_TRUE(w.forgetAlert());
    EXPECT_EQ(w.forgetAlert()->text(), "Forget \u201CTravel\u201D?");
    button(w.forgetAlert(), "Forget")->click();
    settle();
    EXPECT_FALSE(drives.records().count(kT7));
    EXPECT_FALSE(side->row(kT7));
    EXPECT_EQ(side->sectionTitles(), (QStringList{"This Computer", "Connected"}));
    EXPECT_EQ(ui.selection(), kMac);
    EXPECT_EQ(w.windowTitle(), "Macintosh HD \u2014 Halvora");
    EXPECT_FALSE(RecordStore::loadDrives().count(kT7));
}

// A drive test's end is no reading: after one better reading the window goes on showing the level
// it holds, and nothing is said.
TEST_F(MainWindowDemo, ATestsEndLeavesTheLevelHeldAfterOneBetterReading) {
    startDemo();
    const auto read = [&](int percentageUsed) {
        drives.engine()->fixtureCommand(EngineJSON::request(testing::setHealth("disk0", percentageUsed)));
        drives.checkNow(kMac);
        ASSERT_TRUE(waitUntil([&] { return drives.kept().checking().empty(); }));
    };
    read(95);
    read(5);
    MainWindowView& w = open();
    const QString summary = "7 drives · 4 to watch · 2 to replace soon · 1 without health data";
    ASSERT_EQ(w.statusStrip()->summary(), summary);
    const QString row = w.sidebar()->row(kMac)->accessibleName();
    ASSERT_TRUE(row.endsWith(", Watch")) << row.toStdString();

    QTemporaryDir scratch;
    QFile file(scratch.filePath("photo.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'a')) == 4096);
    file.close();
    PlannedTest test;
    test.volume.name = "Data";
    test.volume.mount_point = scratch.path().toStdString();
    tests.start(kMac, {test});
    ASSERT_TRUE(waitUntil([&] { return tests.run() && tests.run()->finished; }));
    settle();
    ASSERT_EQ(drives.tests().at(kMac).size(), 1u);
    EXPECT_EQ(w.statusStrip()->summary(), summary);
    EXPECT_EQ(w.sidebar()->row(kMac)->accessibleName(), row);
    EXPECT_EQ(announcements->spoken, (std::vector<QString>{"Macintosh HD: Watch"}));
}

}  // namespace
}  // namespace halvora::views_window_e2e_test
