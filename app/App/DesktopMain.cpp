// The desktop application's composition root, in the module the entry point loads when no other
// mode was asked for: the parts other pieces of the application plug into the shell are wired
// here, in one place, then the application runs.
#include "App/Automation+Shell.hpp"
#include "App/Automation.hpp"
#include "App/DesktopParts.hpp"
#include "App/HalvoraApp.hpp"
#include "App/MenuBar.hpp"

extern "C" __attribute__((visibility("default"))) int halvora_desktop_main(int argc, char** argv) {
    // The main window with its pages and sheets, the menu-bar item, report export.
    halvora::installDesktopParts();
    halvora::ShellParts& parts = halvora::shellParts();
    // Wired as the pieces land (each is optional; the shell goes without it until then):
    //   parts.startUpdater, parts.updaterWillTerminate, parts.updaterIsRestarting, parts.updatesPane,
    //   parts.updateCommands     the updater's application side
    parts.startAutomation = [] { halvora::Automation::start(); };
    // The automation reaches the menu-bar item and the updater through its own hooks. Still to
    // wire once the updater's application side lands: updatePhase, checkForUpdate,
    // restartToUpdate, versionLabel and showUpdateWindow (Updater::shared(), UpdateWindow::show).
    auto& automation = halvora::Automation::hooks();
    automation.updateMenuBarItem = [] { halvora::MenuBarItem::shared().update(); };
    automation.showPopover = [] { halvora::MenuBarItem::shared().show(); };
    automation.popoverContent = []() -> QWidget* { return halvora::MenuBarItem::shared().view(); };
    return halvora::HalvoraApp::run(argc, argv);
}
