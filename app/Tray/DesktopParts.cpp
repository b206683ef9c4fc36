// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tray/DesktopParts.hpp"

#include "Tray/ReportExport.hpp"
#include "Tray/Tray.hpp"
#include "Model/AppState.hpp"
#include "Model/Prefs.hpp"

namespace halvora {

// Puts the tray item and the exports behind the shell's service calls. Preference changes arrive
// through a connection that redraws the tray item when one of its two keys changes. Exports take
// their store and toasts from the app state, and the other calls go straight to the tray item.
DesktopShellServices::DesktopShellServices(TrayItem& tray, AppState& state) : menuBar_(tray), state_(state) {
    following_ = QObject::connect(&state.prefs.changes(), &Prefs::Changes::changed, &state.prefs.changes(), [this](const QString& key) {
        if (key == Prefs::kShowInMenuBar || key == Prefs::kHideDockIcon) updateTrayItem();
    });
}

// The connection's context is the preferences' notifier, not this object, so it has to be cut
// here: a later change would otherwise call the lambda with a dead `this`.
DesktopShellServices::~DesktopShellServices() { QObject::disconnect(following_); }

void DesktopShellServices::exportReport(const std::string& key) {
    ReportExport::exportReport(state_.drives, state_.toasts, key, state_.services.now(),
                               Temperature::current(state_.prefs));
}

void DesktopShellServices::exportCSV(const std::string& key) {
    ReportExport::exportCSV(state_.drives, state_.toasts, key);
}

void DesktopShellServices::exportAllHistory() { ReportExport::exportAllHistory(state_.drives); }

void DesktopShellServices::updateTrayItem() { menuBar_.update(); }

void DesktopShellServices::showTrayPopover() { menuBar_.show(); }

QWidget* DesktopShellServices::menuBarPopoverContent() { return menuBar_.view(); }

bool DesktopShellServices::menuBarItemShown() {
    // The check runs before shown() is read, so the answer follows it.
    menuBar_.checkTray();
    return menuBar_.shown();
}

}  // namespace halvora
