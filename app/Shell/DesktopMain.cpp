// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application's composition root, in the module the entry point loads when no other
// mode was asked for. The long-lived objects of the shell are made here and handed to whoever uses
// them, the shell's services to the shell and the automation alike; the updater and the
// automation, from the libraries above the shell, plug into it through its ShellParts, and the
// updater into the automation through the automation's hooks. Then the application runs.
#include <QApplication>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "Automation/AutomationShell.hpp"
#include "Automation/Automation.hpp"
#include "Tray/DesktopParts.hpp"
#include "Desktop/DesktopServices.hpp"
#include "Launch/DesktopLaunch.hpp"
#include "Shell/HalvoraApp.hpp"
#include "Tray/Tray.hpp"
#include "Shell/Settings.hpp"
#include "Shell/ShellParts.hpp"
#include "Model/AppState.hpp"
#include "Views/MainWindow.hpp"
#if HALVORA_UPDATER
#include "Update/UpdateManifest.hpp"
#include "UpdateViews/UpdateViewRules.hpp"
#include "UpdateViews/UpdateViews.hpp"
#endif

namespace halvora {
namespace {

// A package's program has no updater (apt updates it): it is built without this, and the shell
// goes without the updater's parts.
#if HALVORA_UPDATER
// A release as the automation's update commands print it.
Automation::Release scripted(const UpdateManifest& m) {
    return {.app = m.app,
            .version = m.version,
            .build = m.build,
            .minimumSystemVersion = m.minimumSystemVersion,
            .architectures = m.architectures,
            .url = m.url,
            .size = m.size,
            .sha256 = m.sha256,
            .signature = m.signature,
            .publishedAt = m.publishedAt,
            .notes = m.notes,
            .critical = m.critical,
            .displayName = m.displayName};
}

void plugInTheUpdater(Updater& updater) {
    Updater::install(&updater);
    ShellParts& parts = shellParts();
    parts.startUpdater = [] { UpdateViews::start(); };
    parts.updaterWillTerminate = [&updater] { updater.applicationWillTerminate(); };
    parts.updaterIsRestarting = [&updater] { return updater.isRestarting(); };
    parts.updatesPane = [&updater] { return new UpdatesSettings(updater); };
    parts.updateCommands = [](QMenuBar* bar) { UpdateCommands::install(bar); };
    parts.networkUse = UpdateViewRules::networkUse();

    auto& automation = Automation::hooks();
    automation.updatePhase = [&updater] {
        const UpdatePhase& phase = updater.phase();
        return Automation::UpdateState{
            phase.name(), phase.manifest ? std::optional(scripted(*phase.manifest)) : std::nullopt, phase.message};
    };
    automation.checkForUpdate = [&updater](std::function<void()> done) { updater.check(false, std::move(done)); };
    automation.restartToUpdate = [&updater] { updater.restartToUpdate(); };
    automation.versionLabel = [&updater] { return updater.versionLabel(); };
    automation.showUpdateWindow = [] { UpdateWindow::show(true, false); };
}
#endif

// The automation works on the application's objects and the window's state, and reaches the tray
// item through the same services as the views.
void plugInTheAutomation(AppState& state, WindowUI& window, ShellServices& services) {
    shellParts().startAutomation = [state = &state, window = &window] { Automation::start({*state, *window}); };
    Automation::setShellServices(services);
}

// While the application object starts the windowing system, Qt's messages are held back; when no
// platform starts, Qt's fatal error (an abort) becomes the entry point's one line and status 1,
// with the first of Qt's platform complaints as the reason. Once a platform has started, what was
// held back goes out as usual. Qt's threads may log meanwhile: what is held is kept under a lock,
// and a message that comes as the holding ends goes straight out.
class WindowSystemStart {
public:
    explicit WindowSystemStart(Main::NoDisplay noDisplay) {
        {
            std::lock_guard lock(mutex_);
            noDisplay_ = noDisplay;
            holding_ = true;
        }
        previous_ = qInstallMessageHandler(hold);
    }
    ~WindowSystemStart() {
        qInstallMessageHandler(previous_);
        std::vector<Held> held;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (const Held& m : held) {
            const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(), m.category.constData());
            previous_(m.type, context, m.text);
        }
    }
    WindowSystemStart(const WindowSystemStart&) = delete;
    WindowSystemStart& operator=(const WindowSystemStart&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray file, function, category;
        int line;
        QString text;
    };
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::mutex mutex_;
    // Guarded by mutex_.
    static inline Main::NoDisplay noDisplay_ = nullptr;
    static inline bool holding_ = false;
    static inline std::vector<Held> held_;

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        Main::NoDisplay noDisplay = nullptr;
        QString reason;
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                if (type == QtFatalMsg && noDisplay_) {
                    noDisplay = noDisplay_;
                    const auto platform = std::find_if(held_.begin(), held_.end(),
                                                       [](const Held& m) { return m.category.startsWith("qt.qpa"); });
                    reason = platform != held_.end() ? platform->text : text.section(u'\n', 0, 0);
                }
                held_.push_back({type, context.file, context.function, context.category, context.line, text});
                held = true;
            }
        }
        // The line and the exit come outside the lock: a thread logging meanwhile only waits.
        if (noDisplay) noDisplay(reason.trimmed().toLocal8Bit().constData());
        if (!held && previous_) previous_(type, context, text);
    }
};

}  // namespace
}  // namespace halvora

extern "C" __attribute__((visibility("default"))) int halvora_desktop_main(int argc, char** argv,
                                                                          halvora::Main::NoDisplay noDisplay) {
    using namespace halvora;
    // The windowing system's start may reach for the session bus already.
    Desktop::launchNoSessionBus();
    std::optional<WindowSystemStart> starting(std::in_place, noDisplay);
    QApplication application(argc, argv);
    starting.reset();
    HalvoraApp::prepare();

    // Kept for the life of the process: work that ends as the process quits (a check's outcome,
    // the updater's hand-over) may still reach them. The desktop's services join the system's clock,
    // timers and tool runner once the application has finished launching.
    Platform::Services& platform = *new Platform::Services(Platform::Services::system());
    AppState& state = *new AppState(platform);
    WindowUI& window = *new WindowUI(state.drives, state.tests);
    state.opener.select = [&window](const std::string& key) { window.setSelection(key); };
    QObject::connect(&window, &WindowUI::selectionChanged, &state.storage,
                     [&] { state.storage.setPageSelected(window.selection() == WindowUI::kSystemData); });
    TrayItem tray(state, window);
    tray.watchTray();
    DesktopShellServices services(tray, state);
#if HALVORA_UPDATER
    plugInTheUpdater(*new Updater(Updater::Setup::standard(), platform));  // kept for the life of the process
#endif
    plugInTheAutomation(state, window, services);

    HalvoraApp shell(state, window, services);
    shell.startedAtLogin = Main::startedAtLogin(QCoreApplication::arguments());
    return HalvoraApp::run(shell);
}
