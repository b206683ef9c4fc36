// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/DesktopParts.hpp"

#include "App/MenuBar.hpp"
#include "App/ReportExport.hpp"
#include "Model/Prefs.hpp"

namespace halvora {

DesktopShellServices::DesktopShellServices(MenuBarItem& menuBar) : menuBar_(menuBar) {
    following_ = QObject::connect(&Prefs::changes(), &Prefs::Changes::changed, &Prefs::changes(), [this](const QString& key) {
        if (key == Prefs::kShowInMenuBar || key == Prefs::kHideDockIcon) updateMenuBarItem();
    });
}

DesktopShellServices::~DesktopShellServices() { QObject::disconnect(following_); }

void DesktopShellServices::exportReport(const std::string& key) { ReportExport::exportReport(key); }

void DesktopShellServices::exportCSV(const std::string& key) { ReportExport::exportCSV(key); }

void DesktopShellServices::exportAllHistory() { ReportExport::exportAllHistory(); }

void DesktopShellServices::updateMenuBarItem() { menuBar_.update(); }

void DesktopShellServices::showMenuBarPopover() { menuBar_.show(); }

QWidget* DesktopShellServices::menuBarPopoverContent() { return menuBar_.view(); }

bool DesktopShellServices::menuBarItemShown() {
    menuBar_.checkTray();
    return menuBar_.shown();
}

}  // namespace halvora
