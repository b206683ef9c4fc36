// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SystemTray.hpp"

#include "Model/Installed.hpp"

namespace halvora {

namespace {
constinit Installed<SystemTray> installedTray("SystemTray");
}  // namespace

SystemTray& SystemTray::shared() { return installedTray.get(); }

SystemTray* SystemTray::install(SystemTray* tray) { return installedTray.set(tray); }

void SystemTray::setAvailable(bool available) {
    if (available_ == available) return;
    available_ = available;
    emit availableChanged(available);
}

}  // namespace halvora

#include "moc_SystemTray.cpp"
