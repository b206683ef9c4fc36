// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/power.hpp"

#include "os/sysfs.hpp"

namespace zelvar::platform::os {

bool on_battery(const std::string& sys) {
    const std::string folder = sys + "/class/power_supply";
    bool battery = false, discharging = false, line_offline = false;
    for (const std::string& name : list_dir(folder)) {
        const std::string supply = folder + "/" + name + "/";
        // A device's own battery or charger tells nothing of the computer's power.
        if (read_attr(supply + "scope") == "Device") continue;
        const std::string type = read_attr(supply + "type").value_or("");
        // A UPS keeps a desktop running through a power cut: the computer still has no battery.
        if (type.empty() || type == "UPS") continue;
        if (type == "Battery") {
            battery = true;
            if (read_attr(supply + "status") == "Discharging") discharging = true;
            continue;
        }
        // Mains, USB (with its USB_* kinds), Wireless: any line supply online powers the computer.
        if (read_number(supply + "online").value_or(0) != 0) return false;
        line_offline = true;
    }
    // A battery that reads "Unknown" or "Not charging" with its charger unplugged still runs the
    // computer; one with no charger listed counts only while it says it is discharging.
    return battery && (discharging || line_offline);
}

}  // namespace zelvar::platform::os
