// SPDX-License-Identifier: GPL-3.0-or-later
// Where the computer draws its power from, as the kernel's power supplies say
// (/sys/class/power_supply).
#pragma once

#include <string>

namespace zelvar::platform::os {

// Whether the computer runs on its own battery now: a battery that powers the
// system says it is discharging, and no mains, USB or other line supply is
// online. Batteries of devices (a wireless mouse's, scope "Device") and UPS
// units are not the computer's battery; a machine with no supplies at all is a
// desktop on mains. `sys` is the kernel's device tree ("/sys").
bool on_battery(const std::string& sys = "/sys");

}  // namespace zelvar::platform::os
