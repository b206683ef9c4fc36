// SPDX-License-Identifier: GPL-3.0-or-later
// How the program starts the desktop application, which three parts hold to: the entry point that
// loads the desktop module, the module, and the desktop's services that write the autostart entry.
// Header only, so the module and the services hold to it without linking the entry point
// (Entry/EntryPoint.hpp), which stands above them.
#pragma once

#include <QString>
#include <QStringList>

namespace halvora::Main {

// The application's own option: the desktop starts it so at login (the autostart entry's command).
// With keep-watching on it then starts in the system tray, without its window.
inline constexpr const char* kAtLogin = "--at-login";
// Whether the words before "--" ask for it (here, for the desktop module reads it too).
inline bool startedAtLogin(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i)
        if (arguments[i] == QLatin1String(kAtLogin)) return true;
    return false;
}

// The desktop module's file name and the entry it exports:
//   extern "C" int halvora_desktop_main(int argc, char** argv, void (*noDisplay)(const char* reason));
// When the windowing system can't start, the module calls `noDisplay` with Qt's reason; it prints
// `noDisplayLine` and ends the process with status 1.
inline constexpr const char* kDesktopModule = "libhalvora_gui.so";
inline constexpr const char* kDesktopEntry = "halvora_desktop_main";
using NoDisplay = void (*)(const char* reason);

}  // namespace halvora::Main
