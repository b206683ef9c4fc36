// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppState.hpp"

#include "Model/DriveToasts.hpp"

namespace halvora {

AppState::AppState() : replaced_{TestCenter::install(&tests), WindowOpener::install(&opener)} {
    drives.useTestCenter(tests);
    showDriveToasts(drives, toasts);
}

AppState::~AppState() {
    WindowOpener::install(replaced_.opener);
    TestCenter::install(replaced_.tests);
}

}  // namespace halvora
