// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/ToolbarRules.hpp"

#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "ViewRules/MainWindowRules.hpp"

namespace halvora::ToolbarRules {

namespace {

// Turns the current state of the drive, test and storage stores into plain values: the toolbar's
// buttons with their help texts, and the items of a drive's menu. The selection decides first:
// System Data gets Scan Again alone, anything else gets the three drive buttons. The help
// functions repeat the conditions that enable the buttons, so the two must change together.
// Nothing is kept between calls, so each result is a snapshot.
QString checkHelp(bool checking, const std::optional<Drive>& drive) {
    if (checking) return QStringLiteral("Checking\u2026");
    if (!drive) return QStringLiteral("Connect the drive to check it");
    const auto& kind = drive->health_support.kind;
    if (kind == HealthSupport::Kind::Nvme || kind == HealthSupport::Kind::Ata) return QStringLiteral("Read health again");
    return QStringLiteral("Reads space and volumes. This drive reports no health data");
}

// The order matters: an unfinished run wins even with no drive connected, because the button then
// opens that test and stays enabled.
QString runHelp(bool unfinished, const std::optional<Drive>& drive, const DriveStore& store) {
    if (unfinished) return QStringLiteral("Show the running test");
    if (!drive && store.reports().empty()) return QStringLiteral("Wait for the first check");
    if (!drive) return QStringLiteral("Connect the drive to test it");
    return QStringLiteral("Read, speed and filesystem tests");
}

}  // namespace

Toolbar toolbar(const DriveStore& store, const std::optional<std::string>& selection, const TestCenter& tests,
                const StorageCenter& storage) {
    Toolbar bar;
    if (selection && *selection == MainWindowRules::kSystemData) {
        bar.systemData = true;
        bar.scanAgain = {QStringLiteral("Scan Again"), QStringLiteral("arrow.clockwise"), true,
                         !(storage.scanning() || storage.cleaning()),
                         storage.scanning() ? QStringLiteral("Measuring\u2026") : QStringLiteral("Measure System Data again")};
        bar.checkNow.shown = bar.eject.shown = bar.runTests.shown = false;
        // Returns before `menuKey` is assigned, as the System Data key names no drive.
        return bar;
    }
    bar.scanAgain.shown = false;
    const auto drive = store.drive(selection);
    const bool checking = selection && store.kept().checking().count(*selection) > 0;
    const bool testing = drive && tests.isTesting(drive->key);
    // Unlike `testing`, this doesn't look at the selection: with a test running on drive A and B
    // selected, the button reads "Show Test" while B can still be ejected.
    const bool unfinished = tests.run() && !tests.run()->finished;

    bar.checkNow = {QStringLiteral("Check Now"), QStringLiteral("arrow.clockwise"), true, !(checking || !drive),
                    checkHelp(checking, drive)};
    bar.eject = {QStringLiteral("Eject"), QStringLiteral("eject"), drive && !drive->internal, !testing,
                 testing ? QStringLiteral("Stop the test first") : QStringLiteral("Eject every volume of this drive")};
    bar.runTests = {unfinished ? QStringLiteral("Show Test") : QStringLiteral("Run Tests\u2026"),
                    QStringLiteral("play.circle"), true, unfinished || drive.has_value(),
                    runHelp(unfinished, drive, store)};
    // Set even when the drive isn't connected, so that `moreMenu` can offer to forget it.
    bar.menuKey = selection;
    return bar;
}

std::vector<MenuItem> moreMenu(const DriveStore& store, const std::optional<std::string>& key) {
    if (!key) return {};
    using Kind = MenuItem::Kind;
    const auto record = store.records().find(*key);
    // A drive without a record counts as having notifications on; the end check must come first,
    // since the end iterator can't be dereferenced.
    const bool notifications = record == store.records().end() || record->second.notifications;
    std::vector<MenuItem> items{
        {Kind::rename, QStringLiteral("Rename\u2026")},
        {Kind::exportReport, QStringLiteral("Export Report\u2026")},
        {Kind::divider, {}},
        {Kind::notifications, QStringLiteral("Notifications for This Drive"), notifications},
    };
    // Only a drive that isn't connected can be forgotten. The divider is added with the item, so
    // the menu never ends in one.
    if (!store.drive(key)) {
        items.push_back({Kind::divider, {}});
        items.push_back({Kind::forget, QStringLiteral("Forget Drive\u2026"), false, true});
    }
    return items;
}

}  // namespace halvora::ToolbarRules
