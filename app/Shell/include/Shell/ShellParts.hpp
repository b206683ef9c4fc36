// SPDX-License-Identifier: GPL-3.0-or-later
// What the libraries above the shell plug into it: the updater (its start, its part in quitting,
// its settings pane and menu commands) and the automation runner. The composition root
// (DesktopMain.cpp) fills the table before the application starts; each part starts empty and the
// shell then goes without it. Main thread only.
#pragma once

#include <QString>
#include <functional>

class QMenuBar;
class QWidget;

namespace halvora {

struct ShellParts {
    // The updater: started at launch; told when the application really quits; while it restarts
    // into an update the application quits without asking.
    std::function<void()> startUpdater;
    std::function<void()> updaterWillTerminate;
    std::function<bool()> updaterIsRestarting;
    // The settings window's "Updates" pane; without it the pane is left out.
    std::function<QWidget*()> updatesPane;
    // Adds the update commands beside the drive commands.
    std::function<void(QMenuBar*)> updateCommands;
    // What Help says of the network: the updater's check for new releases.
    QString networkUse;
    // Starts the automation runner; it does nothing unless HALVORA_AUTOMATION is set.
    std::function<void()> startAutomation;
};

// The parts of this process; filled before the application starts.
ShellParts& shellParts();

}  // namespace halvora
