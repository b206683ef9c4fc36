// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SystemTray.hpp"

namespace halvora {

SystemTray& SystemTray::shared() {
    static SystemTray* const tray = new SystemTray;  // kept for the life of the process
    return *tray;
}

void SystemTray::setAvailable(bool available) {
    if (available_ == available) return;
    available_ = available;
    emit availableChanged(available);
}

}  // namespace halvora

#include "moc_SystemTray.cpp"
