// The desktop application's parts put together: the main window with its drive pages, tabs,
// System Data page and sheets; the menu-bar item; report export. The pieces were built apart and
// each leaves a hook (ShellParts, WindowParts, DrivePageTabs, ReportExportHook, ShellActions);
// `installDesktopParts()` fills them all in one place, before the application starts.
//
// Besides the hooks it makes two connections the pieces do not make themselves:
// - a change of "showInMenuBar" or "hideDockIcon" through Prefs::set (the first-run card, the
//   History tab's switch, the settings) brings the menu-bar item in line, through the shell's
//   `updateMenuBarItem`;
// - the menu-bar popover's "Settings…" opens the settings window while the main window lives.
// The tests and results sheets are dialogs of their own; the main window presents each inside its
// window-modal sheet, and whichever way that sheet closes (the sheet's buttons, Escape, the window
// manager) the sheet's own close runs and the main window clears WindowUI::sheet.
//
// Calling it again puts the same parts in again (tests reset the hooks between cases). Main thread.
#pragma once

namespace halvora {

void installDesktopParts();

}  // namespace halvora
