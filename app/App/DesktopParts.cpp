// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/DesktopParts.hpp"

#include "App/Tray.hpp"
#include "App/ReportExport.hpp"
#include "Model/Prefs.hpp"

namespace halvora {

DesktopShellServices::DesktopShellServices(TrayItem& menuBar) : menuBar_(menuBar) {
    following_ = QObject::connect(&Prefs::changes(), &Prefs::Changes::changed, &Prefs::changes(), [this](const QString& key) {
        if (key == Prefs::kShowInMenuBar || key == Prefs::kHideDockIcon) updateTrayItem();
    });
}

DesktopShellServices::~DesktopShellServices() { QObject::disconnect(following_); }

void DesktopShellServices::exportReport(const std::string& key) { ReportExport::exportReport(key); }

void DesktopShellServices::exportCSV(const std::string& key) { ReportExport::exportCSV(key); }

void DesktopShellServices::exportAllHistory() { ReportExport::exportAllHistory(); }

void DesktopShellServices::updateTrayItem() { menuBar_.update(); }

void DesktopShellServices::showTrayPopover() { menuBar_.show(); }

QWidget* DesktopShellServices::menuBarPopoverContent() { return menuBar_.view(); }

bool DesktopShellServices::menuBarItemShown() {
    menuBar_.checkTray();
    return menuBar_.shown();
}

}  // namespace halvora
