// SPDX-License-Identifier: GPL-3.0-or-later
// What the views and the automation ask of the application shell, which sits above them and which
// they cannot link: exporting a drive's report or history, and the menu-bar item with its popover.
// The composition root makes one object that does these and hands it to the main window, which
// passes it on to the pages and sheets it builds, and to the automation; views made without one
// get `ShellServices::none()`, which does nothing.
//
// - `exportReport(key)`: one drive's report as PDF with its text twin (the results and tests
//   sheets, the toolbar's and the drive menu's "Export Report…").
// - `exportCSV(key)`: one drive's history as CSV (the History tab's "Export CSV…").
// - `exportAllHistory()`: every remembered drive's history as one CSV (the settings window).
// - `updateTrayItem()`: the menu-bar item follows "showInMenuBar" and "hideDockIcon" (the
//   History tab's "Show in Menu Bar", the settings window, the start-up, the automation's
//   "menubar").
// - `showTrayPopover()`: opens the popover below the item when the item exists and the popover
//   is not shown; nothing otherwise (the automation's "menubar popover").
// - `menuBarPopoverContent()`: the popover's content, none until the item was first made (the
//   automation's "snapshot-popover").
// - `menuBarItemShown()`: whether the tray icon is there to bring a closed window back, the tray
//   asked afresh (the shell as the last window closes, the automation's "print-tray").
// Main thread only.
#pragma once

#include <string>

class QWidget;

namespace halvora {

class ShellServices {
public:
    virtual ~ShellServices() = default;

    virtual void exportReport(const std::string& key) = 0;
    virtual void exportCSV(const std::string& key) = 0;
    virtual void exportAllHistory() = 0;
    virtual void updateTrayItem() = 0;
    virtual void showTrayPopover() = 0;
    virtual QWidget* menuBarPopoverContent() = 0;
    virtual bool menuBarItemShown() { return false; }

    // Services that do nothing, for views made outside the application.
    static ShellServices& none();
};

}  // namespace halvora
