// The desktop application's composition root, in the module the entry point loads when no other
// mode was asked for: the parts other pieces of the application plug into the shell are wired
// here, in one place, then the application runs.
#include "App/Automation+Shell.hpp"
#include "App/Automation.hpp"
#include "App/DesktopParts.hpp"
#include "App/HalvoraApp.hpp"
#include "App/MenuBar.hpp"
#include "App/Settings.hpp"
#include "Update/UpdateViews.hpp"

extern "C" __attribute__((visibility("default"))) int halvora_desktop_main(int argc, char** argv) {
    // The main window with its pages and sheets, the menu-bar item, report export.
    halvora::installDesktopParts();
    halvora::ShellParts& parts = halvora::shellParts();
    using halvora::Updater;
    parts.startUpdater = [] { halvora::UpdateViews::start(); };
    parts.updaterWillTerminate = [] { Updater::shared().applicationWillTerminate(); };
    parts.updaterIsRestarting = [] { return Updater::shared().isRestarting(); };
    parts.updatesPane = [] {
        return new halvora::UpdatesSettings(Updater::shared());
    };
    parts.updateCommands = [](QMenuBar* bar) { halvora::UpdateCommands::install(bar); };
    parts.startAutomation = [] { halvora::Automation::start(); };
    // The automation reaches the menu-bar item and the updater through its own hooks.
    auto& automation = halvora::Automation::hooks();
    automation.updatePhase = [] {
        const halvora::UpdatePhase& phase = Updater::shared().phase();
        return halvora::Automation::UpdateState{phase.name(), phase.manifest, phase.message};
    };
    automation.checkForUpdate = [](std::function<void()> done) { Updater::shared().check(false, std::move(done)); };
    automation.restartToUpdate = [] { Updater::shared().restartToUpdate(); };
    automation.versionLabel = [] { return Updater::shared().versionLabel(); };
    automation.showUpdateWindow = [] { halvora::UpdateWindow::show(true, false); };
    automation.updateMenuBarItem = [] { halvora::MenuBarItem::shared().update(); };
    automation.showPopover = [] { halvora::MenuBarItem::shared().show(); };
    automation.popoverContent = []() -> QWidget* { return halvora::MenuBarItem::shared().view(); };
    return halvora::HalvoraApp::run(argc, argv);
}
