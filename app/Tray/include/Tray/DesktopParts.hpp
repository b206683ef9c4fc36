// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application's services as the views and the shell ask for them: report export
// (ReportExport) and the menu-bar item with its popover (TrayItem), behind `ShellServices`. The
// composition root makes one and hands it to the shell, which passes it on to its windows, and to
// the automation.
//
// Made, it also keeps the menu-bar item in line with its preferences: a change of "showInMenuBar"
// or "hideDockIcon" through Preferences::set anywhere (the first-run card, the History tab's switch,
// the settings) updates the item. Main thread only.
#pragma once

#include <QObject>
#include <string>

#include "Views/ShellServices.hpp"

namespace halvora {

class AppState;
class TrayItem;

class DesktopShellServices final : public ShellServices {
public:
    // Exports from the application's store in `state`, with its toasts.
    DesktopShellServices(TrayItem& tray, AppState& state);
    ~DesktopShellServices() override;

    void exportReport(const std::string& key) override;
    void exportCSV(const std::string& key) override;
    void exportAllHistory() override;
    void updateTrayItem() override;
    void showTrayPopover() override;
    QWidget* menuBarPopoverContent() override;
    bool menuBarItemShown() override;

private:
    TrayItem& menuBar_;
    AppState& state_;
    QMetaObject::Connection following_;
};

}  // namespace halvora
