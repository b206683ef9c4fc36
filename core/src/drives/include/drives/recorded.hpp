// SPDX-License-Identifier: GPL-3.0-or-later
// Recorded disk snapshots: the descriptions of whole disks that the fixtures carry, as the system
// the program was first written for described them, in its hardware registry's and disk
// descriptions' own property names: the disk's registry node and the nodes around it, its
// partitions and volumes, and its mount. This is the one place that reads them: `facts_of` turns one
// into the facts classification reads, and the fixture backend alone uses it.
//
// Property names are matched exactly and case-sensitively. What is read, node by node:
//
//   media.props     "BSD Name" (text, the drive id), "Size" and
//                   "Preferred Block Size" (whole numbers of bytes),
//                   "Removable", "Ejectable" (true/false)
//   media.name      the registry entry name; a last resort for the model,
//                   without its trailing " Media"
//   device.class    and every ancestor's class: searched for "NVMe", "AHCI",
//                   "ATA", "SCSI", "Thunderbolt", "IOUSBHostDevice",
//                   "IOUSBDevice", "IOUSBMassStorage", "IOUSBAttachedSCSI",
//                   "UAS"; the device's class also for "DiskImage", "HDIX"
//   device.props    "Protocol Characteristics" (object) holding
//                   "Physical Interconnect" and "Physical Interconnect Location";
//                   the same two keys are also looked for on the node itself;
//                   "Device Characteristics" (object) holding "Product Name",
//                   "Vendor Name", "Serial Number", "Product Revision Level",
//                   "Medium Type" ("Solid State" or "Rotational");
//                   "NVMe SMART Capable", "SMART Capable" (true/false), "USB Bridge"
//   ancestors       nearest first: the same interconnect keys, "Model Number",
//                   "Vendor Name", "Serial Number", "Firmware Revision",
//                   "SMART Capable", "NVMe SMART Capable"; on the USB device
//                   node "idVendor", "idProduct" (whole numbers),
//                   "kUSBVendorString"/"USB Vendor Name",
//                   "kUSBProductString"/"USB Product Name",
//                   "kUSBSerialNumberString"/"USB Serial Number"
//   da              "DADeviceProtocol" ("Disk Image"), "DADeviceModel",
//                   "DADeviceVendor", "DADeviceRevision", "DADeviceInternal"
//   children        per media node: class ("AppleAPFSMedia",
//                   "AppleAPFSVolume", "AppleAPFSSnapshot", anything else is a
//                   partition), parent, mount; props "BSD Name", "Size",
//                   "Content", "FullName", "Role" (text or list of texts),
//                   "Writable"; da "DAVolumeName", "DAVolumeKind", "DAVolumeUUID"
//   mount           the whole disk's own mount
//   driver.props    "Statistics" (object)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/disk_facts.hpp"
#include "records/model.hpp"
#include "support/json.hpp"

namespace zelvar::recorded {

// One mounted file system.
using MountInfo = platform::devices::Mount;

// A property map: property name to JSON value, looked up by exact key (the first
// entry with the key). Written with its keys sorted by bytes, at every level.
using Props = json::Object;

// One registry node.
struct RegNode {
    std::string class_name;  // JSON "class"
    std::string name;
    std::uint64_t entry_id = 0;
    Props props;

    bool operator==(const RegNode&) const = default;
};

// One media node below a whole disk: partition, APFS container, volume or snapshot.
struct MediaNode {
    std::string class_name;  // JSON "class"
    std::uint64_t entry_id = 0;
    // The device name of the nearest media node above this one that has one (the whole
    // disk's for the first level).
    std::optional<std::string> parent;
    Props props;
    Props da;
    std::optional<MountInfo> mount;

    bool operator==(const MediaNode&) const = default;
};

// One whole disk.
struct DiskSnapshot {
    RegNode media;                    // the whole disk's media node
    RegNode driver;                   // the block-storage driver above it ("Statistics" only)
    RegNode device;                   // the node above the driver
    std::vector<RegNode> ancestors;   // above the device, nearest first
    std::vector<MediaNode> children;  // every media node below the disk, parents first
    Props da;                         // disk-arbitration description of the whole disk
    std::optional<MountInfo> mount;   // the whole disk's own mount

    bool operator==(const DiskSnapshot&) const = default;
};

// ---------------------------------------------------------------- snapshot JSON

// Snapshots as one JSON array. Every member is written (null when absent) and
// the members of every object, props included, come sorted by name.
json::Value to_value(const DiskSnapshot& s);
json::Value to_value(const std::vector<DiskSnapshot>& list);

// Reads one snapshot object. Required: `media`, `device`; in a node `class`; in
// a mount all five members. Unknown members are skipped; props keep the last of
// duplicate keys.
json::Read<DiskSnapshot> read_snapshot(json::Parser& p);
// Reads an array of snapshot objects.
json::Read<std::vector<DiskSnapshot>> read_snapshots(json::Parser& p);

// ---------------------------------------------------------------- properties

// The value of `key`, or nullptr.
const json::Value* find(const Props& map, std::string_view key);
// A text with white space trimmed; nothing for an empty text or any other value.
std::optional<std::string> str_of(const Props& map, std::string_view key);
// true/false as is; a number is true unless it is the whole number 0; the texts
// "Yes", "yes", "true" are true and other texts false; nothing otherwise.
std::optional<bool> bool_of(const Props& map, std::string_view key);
// A JSON number without fraction or exponent (non-negative); nothing otherwise.
std::optional<std::uint64_t> whole_of(const Props& map, std::string_view key);

// ---------------------------------------------------------------- the facts

// The facts of the disk a snapshot describes. Never fails. The registry's words become the values
// a live scan sets: the interconnect and its location a bus, the "USB Bridge" name a bridge family.
// A mounted snapshot lends its mount to the volume it was taken of.
platform::devices::DiskFacts facts_of(const DiskSnapshot& s);

// The drive a snapshot describes, as the fixture backend lists it: its facts classified, the
// volumes the Mac keeps for itself hidden.
model::Drive drive_of(const DiskSnapshot& s);

// Hides, beside the system partitions classification knows (classify::system_partition), the
// volumes a recorded Mac keeps for itself: those of one of its system roles (Preboot, Recovery, VM,
// Update, xART, Hardware, Installer) and those it mounts under /System/Volumes/, but its data
// volume. The fixtures' drives pass through it, recorded snapshots and drives alike.
void hide_system_volumes(std::vector<model::Volume>& volumes);

// The bus a registry interconnect ("PCI-Express", "USB", "Secure Digital", …, any case) names at
// its location ("Internal", "External", "File"), and the registry's own words for one no bus value
// names ("ATAPI").
std::pair<platform::devices::Bus, std::optional<std::string>> bus_of(const std::optional<std::string>& interconnect,
                                                                     const std::optional<std::string>& location);

}  // namespace zelvar::recorded
