// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppState.hpp"

#include "Model/DriveToasts.hpp"

namespace halvora {

AppState::AppState() {
    Toasts::install(&toasts);
    DriveStore::install(&drives);
    TestCenter::install(&tests);
    StorageCenter::install(&storage);
    SelfTestCenter::install(&selfTests);
    SystemTray::install(&tray);
    WindowOpener::install(&opener);
    showDriveToasts(drives, toasts);
}

AppState::~AppState() {
    WindowOpener::install(nullptr);
    SystemTray::install(nullptr);
    SelfTestCenter::install(nullptr);
    StorageCenter::install(nullptr);
    TestCenter::install(nullptr);
    DriveStore::install(nullptr);
    Toasts::install(nullptr);
}

}  // namespace halvora
