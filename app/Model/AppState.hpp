// SPDX-License-Identifier: GPL-3.0-or-later
// The application's long-lived state below the windows: the toasts, the drive store and the
// centres that work on it, the tray's presence and the window opener. Made together on the main
// thread once the application object stands, installed for the code that still finds them, with
// the store's outcomes shown as toasts; the composition root hands them on by reference where it
// can. Going, it empties the places it filled.
#pragma once

#include "Model/DriveSelfTests.hpp"
#include "Model/DriveStore.hpp"
#include "Model/MainWindow.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/SystemTray.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"

namespace halvora {

class AppState {
public:
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Toasts toasts;
    DriveStore drives;
    TestCenter tests;
    StorageCenter storage;
    SelfTestCenter selfTests{drives};
    SystemTray tray;
    WindowOpener opener;
};

}  // namespace halvora
