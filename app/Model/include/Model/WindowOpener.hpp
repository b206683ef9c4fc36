// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing the main window to the front from anywhere (a notification click, the menu-bar
// popover, the Dock icon, the settings window), reopening it when it was closed.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvora {

// The actions the main window installs once it has been shown: `open` opens the window with the
// identifier "main" again, `openHelp` the one with the identifier "help"; the shell installs
// `openSettings`, which opens its settings window, for as long as it lives, and the composition
// root `select`, which selects a drive (by its key) in the main window. All start empty.
class WindowOpener {
public:
    // The one the application installed, for `MainWindow::open`, which a notification's click
    // reaches from the platform's services; asking before one is installed stops the process.
    // `install` puts one in place (its owner keeps it; none empties the place) and gives back the
    // one it replaces.
    static WindowOpener& shared();
    static WindowOpener* install(WindowOpener* opener);

    std::function<void()> open;
    std::function<void()> openHelp;
    std::function<void()> openSettings;
    std::function<void(const std::string& key)> select;
};

// The windowing system as far as the application state needs it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Brings the application to the front, ahead of other applications.
    virtual void activateApplication() = 0;
    // The identifiers of the application's windows in the system's order; empty when unset.
    virtual std::vector<QString> windowIdentifiers() = 0;
    // Makes the window at that position the key window and brings it to the front.
    virtual void bringToFront(std::size_t index) = 0;
};

namespace MainWindow {

// The host the windows layer installs at start; none (the default) means no windows at all.
void setHost(std::shared_ptr<WindowHost> host);
std::shared_ptr<WindowHost> host();

// Activates the application and fronts the first window whose identifier begins with "main";
// without one, calls the installed open action, if any.
void open();

}  // namespace MainWindow

}  // namespace halvora
