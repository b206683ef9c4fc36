// The desktop application's composition root, in the module the entry point loads when no other
// mode was asked for: the parts other pieces of the application plug into the shell are wired
// here, in one place, then the application runs.
#include "App/Automation.hpp"
#include "App/HalvoraApp.hpp"

extern "C" __attribute__((visibility("default"))) int halvora_desktop_main(int argc, char** argv) {
    halvora::ShellParts& parts = halvora::shellParts();
    // Wired as the pieces land (each is optional; the shell goes without it until then):
    //   parts.mainWindow         the main window (a plain stand-in window until then)
    //   parts.updateMenuBarItem  MenuBarItem.update
    //   parts.exportReport       ReportExport.export(key)
    //   parts.exportAllHistory   ReportExport.exportAllHistory
    //   parts.startUpdater, parts.updaterWillTerminate, parts.updaterIsRestarting, parts.updatesPane,
    //   parts.updateCommands     the updater's application side
    parts.startAutomation = [] { halvora::Automation::start(); };
    return halvora::HalvoraApp::run(argc, argv);
}
