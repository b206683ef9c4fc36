// SPDX-License-Identifier: GPL-3.0-or-later
#include "Automation/AutomationShell.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Automation/AutomationWindows.hpp"
#include "Automation/Automation.hpp"
#include "Identity/AppIdentity.hpp"
#include "Model/DriveStore.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Views/MainWindow.hpp"

namespace halvora::Automation {

namespace {

// Used when the last word of "update wait" doesn't read as a finite number.
constexpr double kDefaultWaitSeconds = 60;
// Far beyond any script's patience, and still a whole count of milliseconds.
constexpr double kLongestWaitSeconds = 1e9;
constexpr double kUpdatePoll = 0.25;

ShellServices* handedIn = nullptr;  // the composition root's, once it has handed them in

// The menu bar of the first window that has one: the application's main menu here.
QMenuBar* mainMenu() {
    // The menu is read through menuWidget() because QMainWindow::menuBar() would create an empty
    // bar on a window that has none, and that bar would then be taken for the main menu.
    for (QWidget* w : windows())
        if (auto* main = qobject_cast<QMainWindow*>(w))
            if (auto* bar = qobject_cast<QMenuBar*>(main->menuWidget())) return bar;
    return nullptr;
}

// Until a phase hook is set this gives a default UpdateState, so callers need no check of their
// own.
UpdateState currentPhase() {
    const auto& phase = hooks().updatePhase;
    return phase ? phase() : UpdateState{};
}

QString field(const char* name, const QString& value) { return QString::fromLatin1(name) + QStringLiteral(": ") + value; }

template <typename T, typename Text>
QString optionalText(const std::optional<T>& value, Text text) {
    return value ? QStringLiteral("Optional(") + text(*value) + QLatin1Char(')') : QStringLiteral("nil");
}

// Polls the phase every 0.25 s until it settles or the deadline (wall clock) has passed.
void pollUpdate(qint64 deadline, std::function<void(QStringList)> done) {
    // The deadline is tested first, so one that already lies in the past reports at once, whatever
    // the phase.
    if (QDateTime::currentMSecsSinceEpoch() < deadline && isWaiting(currentPhase())) {
        // The lambda is mutable so that the callback can be moved on into the next round instead
        // of copied; after one call it is spent.
        after(kUpdatePoll, [deadline, done = std::move(done)]() mutable { pollUpdate(deadline, std::move(done)); });
        return;
    }
    // The phase is read afresh here. After a timeout it may still be a waiting one, so the line
    // can read "update downloading".
    done({QStringLiteral("update ") + phaseText(currentPhase())});
}

}  // namespace

// Only the address is kept, so the services must outlive every later call of shellServices(). A
// second call replaces the first.
void setShellServices(ShellServices& services) { handedIn = &services; }

ShellServices& shellServices() { return handedIn ? *handedIn : ShellServices::none(); }

ShellHooks& hooks() {
    static ShellHooks* const parts = new ShellHooks();  // kept for the life of the process
    return *parts;
}

// ---------------------------------------------------------------------------------------------

void sheet(WindowUI& ui, TestCenter& tests, const QStringList& arguments) {
    // With nothing selected the key is empty, and the sheet is still set with it.
    const std::string key = ui.selection().value_or(std::string());
    const QString word = arguments.value(0);
    if (word == QStringLiteral("tests")) {
        ui.setSheet(WindowUI::Sheet::tests(key));
        // The test centre is told its sheet is open only when this very drive is being tested;
        // otherwise only the window's sheet changes.
        if (tests.isTesting(key)) tests.setSheetOpen(true);
    } else if (word == QStringLiteral("rename")) {
        ui.setSheet(WindowUI::Sheet::rename(key));
    } else if (word == QStringLiteral("results")) {
        ui.setSheet(WindowUI::Sheet::results(key));
    } else {
        // Any other word, or none, closes whatever sheet is up and tells the test centre so.
        ui.setSheet(std::nullopt);
        tests.setSheetOpen(false);
    }
}

void openSettings() {
    QMenuBar* bar = mainMenu();
    if (!bar || bar->actions().isEmpty()) return;
    // The application menu is taken to be the first one in the bar. menu() is null for an action
    // without a submenu, hence the check that follows.
    QMenu* applicationMenu = bar->actions().front()->menu();
    if (!applicationMenu) return;
    const QList<QAction*> items = applicationMenu->actions();
    if (const auto index = settingsItemIndex(items)) items[*index]->trigger();
}

bool pressPane(const QString& pane) {
    QAbstractButton* item = toolbarItem(toolbarItems(settingsWindow()), pane);
    if (!item) return false;
    // A disabled button is left alone but still counts as found: false means only that no toolbar
    // item matched the pane.
    if (item->isEnabled()) item->click();
    return true;
}

void openHelp(const WindowOpener& opener) {
    // A copy: opening the window may set the opener anew.
    if (const auto open = opener.openHelp) open();
}

void menubar(Preferences& prefs, const QString& rest) {
    if (rest == QStringLiteral("popover")) {
        shellServices().showTrayPopover();
        return;
    }
    // Only the exact word "on" turns the item on; "off", an empty rest or anything else turns it
    // off. The preference is stored before the tray item is told to update.
    prefs.set(Prefs::kShowInMenuBar, rest == QStringLiteral("on"));
    shellServices().updateTrayItem();
}

// ---------------------------------------------------------------------------------------------

QString releaseText(const Release& m) {
    const QStringList fields{
        field("app", quoted(m.app)),
        field("version", quoted(m.version)),
        field("build", QString::number(m.build)),
        field("minimumSystemVersion", quoted(m.minimumSystemVersion)),
        field("architectures", listText(m.architectures)),
        field("url", quoted(m.url)),
        field("size", QString::number(m.size)),
        field("sha256", quoted(m.sha256)),
        field("signature", quoted(m.signature)),
        field("publishedAt", optionalText(m.publishedAt, quoted)),
        field("notes", listText(m.notes)),
        field("critical", m.critical ? QStringLiteral("true") : QStringLiteral("false")),
        field("displayName", optionalText(m.displayName, quoted)),
    };
    return QStringLiteral("Halvora.UpdateManifest(") + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The order of the tests matters: a failed state shows its message even if it also carries a
// release, and only then does a release add its details. A state with neither is its bare name.
QString phaseText(const UpdateState& state) {
    if (state.name == QStringLiteral("failed")) return QStringLiteral("failed(") + quoted(state.message) + QLatin1Char(')');
    if (state.release) return state.name + QLatin1Char('(') + releaseText(*state.release) + QLatin1Char(')');
    return state.name;
}

// "idle" counts as waiting too, so a wait that begins before a check has started keeps polling
// instead of ending at once.
bool isWaiting(const UpdateState& state) {
    return state.name == QStringLiteral("downloading") || state.name == QStringLiteral("idle") ||
           state.name == QStringLiteral("checking");
}

double waitLimit(const QStringList& arguments) {
    // The last word is the limit: "wait 5" gives 5 seconds. Infinity and NaN fall back to the
    // default, since neither could be turned into a deadline.
    const auto seconds = arguments.isEmpty() ? std::nullopt : readsAsNumber(arguments.back());
    return seconds && std::isfinite(*seconds) ? *seconds : kDefaultWaitSeconds;
}

QString runningLine() {
    const auto& label = hooks().versionLabel;
    // All three values go into one arg() call, so a percent sign inside one of them isn't taken
    // for a placeholder.
    return QStringLiteral("running %1 from %2, %3")
        .arg(label ? label() : InstalledApp::current().label(), InstallTree::runningPrefix(), phaseText(currentPhase()));
}

void update(const QStringList& arguments, std::function<void(QStringList lines)> done) {
    const QString word = arguments.value(0);
    if (word == QStringLiteral("check")) {
        // The hook is copied before the call, so it stays valid even if it is replaced while it
        // runs. The early return keeps `done` from being called a second time below.
        if (const auto check = hooks().checkForUpdate) {
            check([done] { done({}); });
            return;
        }
        done({});
    } else if (word == QStringLiteral("wait")) {
        // Clamping comes before the conversion: 1e9 s is 1e12 ms, which fits a qint64, while a
        // huge number from a script would not. A negative limit gives a past deadline and thus an
        // immediate report.
        const double limit = std::clamp(waitLimit(arguments), -kLongestWaitSeconds, kLongestWaitSeconds);
        pollUpdate(QDateTime::currentMSecsSinceEpoch() + qint64(std::llround(limit * 1000)), std::move(done));
    } else if (word == QStringLiteral("restart")) {
        // Only the "ready" phase may restart; any other gives a line back and leaves the restart
        // hook uncalled.
        if (currentPhase().name != QStringLiteral("ready")) {
            done({QStringLiteral("no update to restart into")});
            return;
        }
        if (const auto restart = hooks().restartToUpdate) restart();
        done({});
    } else if (word == QStringLiteral("window")) {
        if (const auto show = hooks().showUpdateWindow) show();
        done({});
    } else {
        done({runningLine()});
    }
}

}  // namespace halvora::Automation
