// SPDX-License-Identifier: GPL-3.0-or-later
// The application's long-lived objects and the main window's state, made as the composition root
// makes them, for a test program's or a benchmark's length.
#pragma once

#include "Model/AppState.hpp"
#include "Views/MainWindow.hpp"

namespace halvora::testing {

struct ApplicationObjects {
    // The system's clock and timers, as the program's own objects have them.
    Platform::Services services = Platform::Services::system();
    AppState state{services};
    WindowUI window{state.drives, state.tests};
};

}  // namespace halvora::testing
