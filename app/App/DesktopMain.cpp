// The desktop application's composition root, in the module the entry point loads when no other
// mode was asked for. The long-lived objects of the shell are made here and handed to whoever uses
// them, the shell's services to the shell and the automation alike; the updater and the
// automation, from the libraries above the shell, plug into it through its ShellParts, and the
// updater into the automation through the automation's hooks. Then the application runs.
#include <QApplication>

#include "App/Automation+Shell.hpp"
#include "App/Automation.hpp"
#include "App/DesktopParts.hpp"
#include "App/HalvoraApp.hpp"
#include "App/MenuBar.hpp"
#include "App/Settings.hpp"
#include "App/ShellParts.hpp"
#include "Model/DriveStore.hpp"
#include "Update/UpdateViews.hpp"

namespace halvora {
namespace {

void plugInTheUpdater() {
    ShellParts& parts = shellParts();
    parts.startUpdater = [] { UpdateViews::start(); };
    parts.updaterWillTerminate = [] { Updater::shared().applicationWillTerminate(); };
    parts.updaterIsRestarting = [] { return Updater::shared().isRestarting(); };
    parts.updatesPane = [] { return new UpdatesSettings(Updater::shared()); };
    parts.updateCommands = [](QMenuBar* bar) { UpdateCommands::install(bar); };

    auto& automation = Automation::hooks();
    automation.updatePhase = [] {
        const UpdatePhase& phase = Updater::shared().phase();
        return Automation::UpdateState{phase.name(), phase.manifest, phase.message};
    };
    automation.checkForUpdate = [](std::function<void()> done) { Updater::shared().check(false, std::move(done)); };
    automation.restartToUpdate = [] { Updater::shared().restartToUpdate(); };
    automation.versionLabel = [] { return Updater::shared().versionLabel(); };
    automation.showUpdateWindow = [] { UpdateWindow::show(true, false); };
}

// The automation reaches the menu-bar item through the same services as the views.
void plugInTheAutomation(ShellServices& services) {
    shellParts().startAutomation = [] { Automation::start(); };
    Automation::setShellServices(services);
}

}  // namespace
}  // namespace halvora

extern "C" __attribute__((visibility("default"))) int halvora_desktop_main(int argc, char** argv) {
    using namespace halvora;
    QApplication application(argc, argv);
    HalvoraApp::prepare();

    MenuBarItem menuBar(DriveStore::shared());
    DesktopShellServices services(menuBar);
    plugInTheUpdater();
    plugInTheAutomation(services);

    HalvoraApp shell(services);
    return HalvoraApp::run(shell);
}
