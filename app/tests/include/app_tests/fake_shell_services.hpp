// SPDX-License-Identifier: GPL-3.0-or-later
// Shell services for tests: each call goes to the function the test sets, if any (no popover
// content without one).
#pragma once

#include <functional>
#include <string>

#include "Views/ShellServices.hpp"

namespace halvora::testing {

// Each std::function member starts empty, and calling an empty one throws std::bad_function_call,
// so every override tests its member first. A test therefore sets only the calls it cares about.
// The two key arguments pass through unchanged.
class FakeShellServices final : public ShellServices {
public:
    std::function<void(const std::string& key)> onExportReport;
    std::function<void(const std::string& key)> onExportCSV;
    std::function<void()> onExportAllHistory;
    std::function<void()> onUpdateTrayItem;
    std::function<void()> onShowTrayPopover;
    std::function<QWidget*()> onTrayPopoverContent;
    std::function<bool()> onTrayItemShown;

    void exportReport(const std::string& key) override {
        if (onExportReport) onExportReport(key);
    }
    void exportCSV(const std::string& key) override {
        if (onExportCSV) onExportCSV(key);
    }
    void exportAllHistory() override {
        if (onExportAllHistory) onExportAllHistory();
    }
    void updateTrayItem() override {
        if (onUpdateTrayItem) onUpdateTrayItem();
    }
    void showTrayPopover() override {
        if (onShowTrayPopover) onShowTrayPopover();
    }
    // The widget is handed on as it came; this class neither keeps nor deletes it.
    QWidget* menuBarPopoverContent() override { return onTrayPopoverContent ? onTrayPopoverContent() : nullptr; }
    // With no function set, the && stops early and the answer is false, so the tray item counts as
    // not shown.
    bool menuBarItemShown() override { return onTrayItemShown && onTrayItemShown(); }
};

}  // namespace halvora::testing
