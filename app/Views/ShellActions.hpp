// What the views ask of the application shell, which sits above them and which they cannot link:
// exporting a drive's report or history, and bringing the menu-bar item in line with the
// preferences. The shell installs the three actions (its library does so as soon as its report
// export is linked in); until then each call does nothing.
//
// - `exportReport(key)`: the report of one drive as PDF with its text twin (the results sheet,
//   the drive menu).
// - `exportCSV(key)`: one drive's history as CSV (the History tab's "Export CSV…").
// - `updateMenuBar()`: the menu-bar item follows "showInMenuBar" and "hideDockIcon" (the first-run
//   card, the History tab's "Show in Menu Bar").
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace halvora::ShellActions {

struct Installed {
    std::function<void(const std::string& key)> exportReport;
    std::function<void(const std::string& key)> exportCSV;
    std::function<void()> updateMenuBar;
};

// The installed actions, for the shell to fill in.
Installed& installed();

void exportReport(const std::string& key);
void exportCSV(const std::string& key);
void updateMenuBar();

}  // namespace halvora::ShellActions
