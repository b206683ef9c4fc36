// SPDX-License-Identifier: GPL-3.0-or-later
// NVMe disks: a namespace of a controller on PCI Express (or over a fabric or the loop target).
#include <algorithm>
#include <cctype>

#include "devices/scan.hpp"

namespace zelvar::platform::devices::scan {

namespace {

// The controller a namespace hangs below; for a namespace of a subsystem,
// the subsystem's first controller.
std::string nvme_controller(const std::string& dev_dir) {
    if (!os::basename_of(dev_dir).starts_with("nvme-subsys")) return dev_dir;
    auto entries = os::list_dir(dev_dir);
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries)
        if (e.starts_with("nvme") && e.size() > 4 && std::isdigit(static_cast<unsigned char>(e[4])))
            if (auto c = os::resolve_link(dev_dir + "/" + e)) return *c;
    return dev_dir;
}

}  // namespace

void nvme_device(Scan& scan, const Disk& d, Device& dev) {
    const std::string ctrl = nvme_controller(d.dev_dir);
    dev.way.nvme = true;
    dev.model = nonempty(os::read_attr(ctrl + "/model"));
    dev.serial = nonempty(os::read_attr(ctrl + "/serial"));
    dev.firmware = nonempty(os::read_attr(ctrl + "/firmware_rev"));
    const std::string transport = os::read_attr(ctrl + "/transport").value_or("pcie");
    if (transport == "pcie") {
        dev.bus = Bus::Pcie;
    } else {
        dev.bus = Bus::Other;
        dev.bus_name = transport == "loop" ? "Loop" : "NVMe over Fabrics";
    }
    // The nodes above are read first: they tell whether the controller sits
    // behind an external-facing port (Thunderbolt, USB4).
    dev.parent = ctrl.empty() ? scan.root : scan.node(ctrl);
    if (scan.external_above_dir(ctrl)) {
        dev.internal = false;
        if (dev.bus == Bus::Pcie) dev.bus = Bus::Thunderbolt;
    }
    dev.medium = Medium::SolidState;
    dev.nvme_capable = true;
    dev.smart = {SmartPath::Kind::Nvme, scan.r.dev + "/" + os::basename_of(ctrl),
                 static_cast<std::uint32_t>(os::read_number(d.canonical + "/nsid").value_or(1)), std::nullopt};
}

}  // namespace zelvar::platform::devices::scan
