// SPDX-License-Identifier: GPL-3.0-or-later
// Disks on USB: behind a mass-storage or UAS bridge, read through ATA PASS-THROUGH where the bridge
// answered it, or through the vendor tunnel of a bridge the table knows to carry an NVMe drive.
#include "devices/scan.hpp"

namespace zelvar::platform::devices::scan {

void usb_device(Scan& scan, const Disk& d, Device& dev) {
    namespace usb_bridge = root::usb_bridge;
    scsi_identity(d, dev);
    dev.way.scsi = true;
    dev.bus = Bus::Usb;
    dev.internal = false;
    dev.ejectable = true;
    if (auto rpm = d.whole.udev.find("ID_ATA_ROTATION_RATE_RPM"); rpm != d.whole.udev.end())
        dev.medium = rpm->second == "0" ? Medium::SolidState : Medium::Rotational;
    const os::UdevProps& u = d.whole.udev;
    const bool sat = u.count(std::string(usb_bridge::kSatProbeKey)) != 0;
    // A bridge the table knows carries an NVMe drive, read through the bridge's own tunnel; one
    // that may carry SATA as well only where udev's ATA probe ran on the disk and found no ATA drive.
    std::optional<usb_bridge::AtaProbeKeys> record;
    if (!u.empty()) {
        record.emplace();
        record->smart = sat;
        if (auto a = u.find("ID_ATA"); a != u.end()) record->ata = a->second;
        if (auto b = u.find("ID_BUS"); b != u.end()) record->bus = b->second;
    }
    const auto probe = usb_bridge::sat_probe(record, dev.removable);
    const auto id = usb_bridge::usb_ids_above(d.canonical, scan.devices);
    if (const auto family = id ? usb_bridge::tunnel_for(*id, probe) : std::nullopt) {
        dev.smart_capable.reset();
        dev.nvme_capable = true;
        dev.smart = {SmartPath::Kind::Nvme, scan.r.dev + "/" + d.name, 0, family,
                     usb_bridge::carries_sata_or_nvme(*id)};
    } else {
        // Any other is asked only when the device database saw it answering ATA commands.
        if (!sat) dev.smart_capable.reset();
        ata_path_if_capable(scan, d, dev);
    }
    dev.parent = scan.scsi_parent(d);
}

}  // namespace zelvar::platform::devices::scan
