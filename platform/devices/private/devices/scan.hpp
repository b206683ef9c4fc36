// SPDX-License-Identifier: GPL-3.0-or-later
// The device scan, shared by the readers of each bus: what a whole disk is, what its device says
// about itself, and the state of one scan (the devices above the disks already read). Each bus has
// its own file with its probe; the table in scan.cpp picks one per disk. Only these files include
// this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/disks.hpp"
#include "root/usb_bridge.hpp"
#include "os/sysfs.hpp"

namespace zelvar::platform::devices::scan {

// Device ids: a 64-bit FNV-1a hash of where a device sits, positive and never 0.
std::uint64_t device_id_of(std::string_view s);
// a × b, or the largest number where that overflows.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::string upper(std::string s);
// A text that is there and not empty.
std::optional<std::string> nonempty(std::optional<std::string> s);
// The last name of where the link points; empty when it is no link.
std::string link_name(const std::string& link);

enum class DiskKind { Nvme, Ata, Usb, Virtio, Xen, HyperV, Sas, Scsi, Mmc, Loop, Other };

struct Media {
    std::string name;  // kernel name
    std::string path;  // canonical sysfs folder
    std::uint64_t size = 0;
    bool read_only = false;
    os::UdevProps udev;
};

// One whole disk: where the kernel lists it, and on which bus.
struct Disk {
    std::string name;       // kernel name
    std::string canonical;  // canonical sysfs folder
    std::string dev_dir;    // the device folder it links to; empty when none
    DiskKind kind = DiskKind::Other;
    std::string seq;  // "@" and the kernel's disk sequence number
    Media whole;

    // Ids stay while the disk stays, and change when another disk takes its place.
    std::uint64_t id(std::string_view role) const { return device_id_of(canonical + std::string(role) + seq); }
};

// What a disk's device says about itself, as the reader of its bus found it.
struct Device {
    Way way;                   // what the device itself is
    std::uint32_t parent = 0;  // the device it hangs below
    std::optional<std::string> model, vendor, serial, firmware, backing_file;
    std::optional<Medium> medium;
    Bus bus = Bus::Other;
    std::optional<std::string> bus_name;
    bool internal = true;
    std::optional<bool> smart_capable, nvme_capable;
    bool removable = false, ejectable = false;
    SmartPath smart;
};

// A device above the disks: what it is, what it tells of itself, and the one above it.
struct Node {
    enum class Kind { Other, AhciController, UsbDevice, UsbRootHub, UsbInterface, AhciPort, AtaPort };
    Kind kind = Kind::Other;
    Way way;
    std::uint32_t parent = 0;         // 0: none
    std::optional<Identity> controller;  // an NVMe controller that names its model
    std::optional<UsbDevice> usb;        // a USB device that is no root hub
    std::string driver;
};

// One scan of the machine.
struct Scan {
    explicit Scan(const os::Roots& roots) : r(roots) {}

    // The node of a device folder under /sys/devices, with the nodes above it read first; the root
    // (0) for anything else.
    std::uint32_t node(const std::string& dir);
    const Node* get(std::uint32_t n) const { return n == 0 || n > nodes.size() ? nullptr : &nodes[n - 1]; }
    // Whether a PCI device the kernel marks as external-facing lies above `dir`.
    bool external_above_dir(const std::string& dir) const;
    // A SCSI disk's device hangs below its target.
    std::uint32_t scsi_parent(const Disk& d) { return d.dev_dir.empty() ? root : node(os::dirname_of(d.dev_dir)); }
    Media media_at(const std::string& name, const std::string& path) const;

    const os::Roots& r;
    std::string devices;  // r.sys + "/devices"
    std::uint32_t root = 0;
    std::vector<Node> nodes;
    std::unordered_map<std::string, std::uint32_t> by_dir;
    std::vector<std::string> external;  // PCI devices the kernel marks as external-facing
};

// Where the kernel lists the disk of kernel name `name` now.
DiskPlace place_of(const os::Roots& roots, const std::string& name);

// ------------------------------------------------------------ the probes, one per bus

// Fills `dev` for one disk of its bus; `dev` arrives with its removable flags and the root as
// parent.
using Probe = void (*)(Scan& scan, const Disk& d, Device& dev);

void nvme_device(Scan& scan, const Disk& d, Device& dev);         // nvme.cpp
void ata_device(Scan& scan, const Disk& d, Device& dev);          // ata_scsi.cpp
void sas_device(Scan& scan, const Disk& d, Device& dev);          // ata_scsi.cpp
void scsi_device(Scan& scan, const Disk& d, Device& dev);         // ata_scsi.cpp
void hyperv_device(Scan& scan, const Disk& d, Device& dev);       // ata_scsi.cpp
void usb_device(Scan& scan, const Disk& d, Device& dev);          // usb.cpp
void paravirtual_device(Scan& scan, const Disk& d, Device& dev);  // virtual.cpp
void card_device(Scan& scan, const Disk& d, Device& dev);         // virtual.cpp
void image_device(Scan& scan, const Disk& d, Device& dev);        // virtual.cpp
void other_device(Scan& scan, const Disk& d, Device& dev);        // virtual.cpp

// What a disk on the SCSI layer says about itself (ata_scsi.cpp), for the buses that carry SCSI.
void scsi_identity(const Disk& d, Device& dev);
// An ATA path to the disk when it answers self-monitoring requests (ata_scsi.cpp).
void ata_path_if_capable(const Scan& scan, const Disk& d, Device& dev);

// ------------------------------------------------------------ media (media.cpp)

// The whole disk's own block device, then the partitions below it in their table's order, each
// followed by the mapped and assembled devices built on it, then those built on the whole disk.
void add_media(const Scan& scan, const Disk& d, DiskFacts& facts);

}  // namespace zelvar::platform::devices::scan
