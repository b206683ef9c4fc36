// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SystemTray.hpp"

namespace halvora {

// Stores whether the system tray is available and emits availableChanged when the value really
// changes.
void SystemTray::setAvailable(bool available) {
    if (available_ == available) return;
    available_ = available;
    emit availableChanged(available);
}

}  // namespace halvora

#include "Model/moc_SystemTray.cpp"
