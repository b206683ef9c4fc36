// SPDX-License-Identifier: GPL-3.0-or-later
// Disks of no physical bus of their own: a virtual machine's paravirtual disks, SD cards and eMMC
// chips, loop devices (image files attached as disks), and whatever else the kernel lists.
#include "devices/scan.hpp"

namespace zelvar::platform::devices::scan {

// A virtual machine's disk: a block device of its own, or a disk on its
// paravirtual SCSI adapter, which never passes self-monitoring requests on.
void paravirtual_device(Scan& scan, const Disk& d, Device& dev) {
    const bool virtio = d.kind == DiskKind::Virtio;
    if (d.name.starts_with("sd")) {
        scsi_identity(d, dev);
        dev.smart_capable.reset();
        dev.way.scsi = true;
        dev.parent = scan.scsi_parent(d);
    } else {
        dev.model = virtio ? "VirtIO Block Device" : "Xen Virtual Block Device";
        dev.serial = nonempty(os::read_attr(d.canonical + "/serial"));
        if (!dev.serial) dev.serial = os::udev_text(d.whole.udev, "ID_SERIAL");
        dev.parent = d.dev_dir.empty() ? scan.root : scan.node(d.dev_dir);
    }
    dev.bus = virtio ? Bus::Virtio : Bus::Xen;
}

// An SD card in a reader, or a soldered eMMC chip.
void card_device(Scan& scan, const Disk& d, Device& dev) {
    dev.model = nonempty(os::read_attr(d.dev_dir + "/name"));
    dev.serial = nonempty(os::read_attr(d.dev_dir + "/serial"));
    dev.firmware = nonempty(os::read_attr(d.dev_dir + "/fwrev"));
    dev.medium = Medium::SolidState;
    if (os::read_attr(d.dev_dir + "/type").value_or("") == "MMC") {
        dev.bus = Bus::Emmc;
    } else {
        dev.bus = Bus::SdCard;
        dev.internal = false;
        dev.removable = dev.ejectable = true;
    }
    dev.parent = d.dev_dir.empty() ? scan.root : scan.node(os::dirname_of(d.dev_dir));
}

// A loop device: an image file attached as a disk.
void image_device(Scan&, const Disk& d, Device& dev) {
    dev.way.image = true;
    dev.model = "Disk Image";
    dev.bus = Bus::Image;
    dev.internal = false;
    dev.removable = dev.ejectable = true;
    dev.backing_file = nonempty(os::read_attr(d.canonical + "/loop/backing_file"));
}

void other_device(Scan& scan, const Disk& d, Device& dev) {
    dev.model = nonempty(os::read_attr(d.dev_dir + "/model"));
    if (!dev.model) dev.model = os::udev_text(d.whole.udev, "ID_MODEL");
    dev.serial = os::udev_text(d.whole.udev, "ID_SERIAL_SHORT");
    dev.parent = d.dev_dir.empty() ? scan.root : scan.node(d.dev_dir);
}

}  // namespace zelvar::platform::devices::scan
