// SPDX-License-Identifier: GPL-3.0-or-later
// The window host of a running Qt GUI: the application's top-level windows, identified by their
// object names ("main", "help").
#pragma once

#include "Model/WindowOpener.hpp"

namespace halvora {

class GuiWindowHost : public WindowHost {
public:
    void activateApplication() override;
    std::vector<QString> windowIdentifiers() override;
    // Shows the window again when it was closed or minimised, raises it and asks for focus.
    void bringToFront(std::size_t index) override;
};

}  // namespace halvora
