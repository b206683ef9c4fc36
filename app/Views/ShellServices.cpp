// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ShellServices.hpp"

namespace halvora {

namespace {

// A shell whose calls do nothing, for callers that have no real one.
class NoServices final : public ShellServices {
public:
    void exportReport(const std::string&) override {}
    void exportCSV(const std::string&) override {}
    void exportAllHistory() override {}
    void updateTrayItem() override {}
    void showTrayPopover() override {}
    QWidget* menuBarPopoverContent() override { return nullptr; }
};

}  // namespace

// The single instance is built on the first call and shared; callers don't own it.
ShellServices& ShellServices::none() {
    static NoServices services;
    return services;
}

}  // namespace halvora
