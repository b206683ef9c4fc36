// What the views ask of the application shell, which sits above them and which they cannot link:
// exporting a drive's report or history, and bringing the menu-bar item in line with its
// preferences. The composition root makes one object that does these and hands it to the main
// window, which passes it on to the pages and sheets it builds; views made without one get
// `ShellServices::none()`, which does nothing.
//
// - `exportReport(key)`: one drive's report as PDF with its text twin (the results and tests
//   sheets, the toolbar's and the drive menu's "Export Report…").
// - `exportCSV(key)`: one drive's history as CSV (the History tab's "Export CSV…").
// - `exportAllHistory()`: every remembered drive's history as one CSV (the settings window).
// - `updateMenuBarItem()`: the menu-bar item follows "showInMenuBar" and "hideDockIcon" (the
//   History tab's "Show in Menu Bar", the settings window, the start-up).
// Main thread only.
#pragma once

#include <string>

namespace halvora {

class ShellServices {
public:
    virtual ~ShellServices() = default;

    virtual void exportReport(const std::string& key) = 0;
    virtual void exportCSV(const std::string& key) = 0;
    virtual void exportAllHistory() = 0;
    virtual void updateMenuBarItem() = 0;

    // Services that do nothing, for views made outside the application.
    static ShellServices& none();
};

}  // namespace halvora
