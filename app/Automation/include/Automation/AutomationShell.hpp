// SPDX-License-Identifier: GPL-3.0-or-later
// The automation's commands for the parts of the application outside the drive pages: the main
// window's sheet, the settings window and its panes, the help window, the menu-bar item and its
// popover, and the self-update flow.
//
// Contract: each command acts through the same state and operations as the interface does, on the
// objects it is given (WindowUI, TestCenter, the window opener), the preferences, the menu-bar item, the updater) and
// returns the texts of the lines it prints (`Automation::print` adds "automation: "); the window
// commands of the script print them and make the settle waits. The menu-bar item is reached
// through the shell's services the composition root hands in with `setShellServices`; until then
// they are `ShellServices::none()` and the menu-bar commands do nothing. The updater, a library
// above the shell, plugs in through `hooks()`, which the composition root fills; without them the
// update commands see an updater that stays idle and can't update itself. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "Views/ShellServices.hpp"

namespace halvora {
class Preferences;
class TestCenter;
class WindowOpener;
class WindowUI;
}  // namespace halvora

namespace halvora::Automation {

// A release as the update commands print it: the members of the updater's release manifest, in
// its order, which the updater's plug-in copies in.
struct Release {
    QString app;
    QString version;
    std::int64_t build = 0;
    QString minimumSystemVersion;
    QStringList architectures;
    QString url;
    std::int64_t size = 0;
    QString sha256;
    QString signature;
    std::optional<QString> publishedAt;
    QStringList notes;
    bool critical = false;
    std::optional<QString> displayName;
};

// The update flow's state as the update commands print it: the phase's case name ("idle",
// "checking", "upToDate", "available", "downloading", "ready", "failed"), the release of the
// three that carry one, and the message of "failed".
struct UpdateState {
    QString name = QStringLiteral("idle");
    std::optional<Release> release;
    QString message;
};

// The shell's services the menu-bar commands use; they must outlive every command that runs.
void setShellServices(ShellServices& services);
ShellServices& shellServices();

// The updater as the update commands reach it.
struct ShellHooks {
    // The updater's phase now.
    std::function<UpdateState()> updatePhase;
    // One check as the schedule makes it (not asked by the user); `done` runs when it has ended.
    std::function<void(std::function<void()> done)> checkForUpdate;
    std::function<void()> restartToUpdate;
    // "1.2.0 (5)"; without it the running copy's own label.
    std::function<QString()> versionLabel;
    // The "Software Update" window, brought to the front with the application activated.
    std::function<void()> showUpdateWindow;
};

ShellHooks& hooks();

// ---- sheet ----
// "tests", "rename" or "results" opens that sheet for the selection ("" when none); a tests sheet
// over the selected drive's unfinished run marks it shown in `tests`. Anything else closes the
// sheet.
void sheet(WindowUI& ui, TestCenter& tests, const QStringList& arguments);

// ---- settings ----
// Step one: performs the item with the Ctrl+, shortcut in the main menu's first menu.
void openSettings();
// Step two: presses the settings window's toolbar button labelled like the pane, letter case
// aside. True when a button matched (pressed or not), so the pane's own wait follows.
bool pressPane(const QString& pane);

// ---- help ----
void openHelp(const WindowOpener& opener);

// ---- menubar ----
// "popover" shows the popover; anything else writes "showInMenuBar" in `prefs` (true only for
// exactly "on") and updates the item.
void menubar(Preferences& prefs, const QString& rest);

// ---- update ----
// "idle", "failed(\"…\")", "ready(Halvora.UpdateManifest(app: \"…\", …))".
QString phaseText(const UpdateState& state);
QString releaseText(const Release& release);
// The phases a wait goes on through: downloading, idle, checking.
bool isWaiting(const UpdateState& state);
// The last word's seconds when it reads as a finite number, else 60.
double waitLimit(const QStringList& arguments);
// The whole "update" command; `done` gets the lines to print once it has ended ("check" after
// the check returns, "wait" once the phase settles or the limit passes, the others at once).
void update(const QStringList& arguments, std::function<void(QStringList lines)> done);
// "running 0.1.0 (1) from /usr/local, idle": the version and the install's prefix.
QString runningLine();

}  // namespace halvora::Automation
