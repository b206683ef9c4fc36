// SPDX-License-Identifier: GPL-3.0-or-later
// The application's long-lived state below the windows: the toasts, the report store, the drive
// list over it, the checker (DriveStore) that works on both, its check schedule and the centres,
// the tray's presence and the window opener. Made together on the main thread once the
// application object stands, each made over the others it works with, all over the platform
// services they are handed (kept by whoever makes the state, for longer than it); the checker and
// the centres don't know each other, so what goes between them is wired here, and the checker's
// outcomes are shown as toasts. The composition root hands them on by reference. The test centre
// and the opener are also installed for the code that still finds them (Installed.hpp); going, it
// puts back what those places held before (nothing, in the application; a test program's own, for
// a test that makes a set of its own).
#pragma once

#include "Model/CheckSchedule.hpp"
#include "Model/DriveList.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/ReportStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/SystemTray.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "Model/WindowOpener.hpp"

namespace halvora {

class AppState {
public:
    explicit AppState(Platform::Services& services);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // What the views made over this state read the clock and the desktop through.
    Platform::Services& services;
    // The preferences the state and its views read and write (the services' own).
    Preferences& prefs{services.prefs};
    Toasts toasts{services.timers};
    ReportStore kept{services};
    DriveList list{services, kept};
    DriveStore drives{services, kept, list};
    CheckSchedule schedule{drives, services};
    TestCenter tests{drives, services};
    StorageCenter storage{toasts, services};
    DriveSelfTestCenter driveSelfTests{drives, toasts, services};
    SystemTray tray;
    WindowOpener opener;

private:
    struct Replaced {
        TestCenter* tests;
        WindowOpener* opener;
    };
    Replaced replaced_;
};

}  // namespace halvora
