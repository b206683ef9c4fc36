// SPDX-License-Identifier: GPL-3.0-or-later
// Registry snapshots and drive classification.
//
// A registry snapshot is the raw record of one whole disk as the platform
// describes it: the disk's registry node, the nodes around it, its partitions
// and volumes, its disk-arbitration description and its mount, each holding
// properties under the platform's own names. Classification turns one snapshot
// into a model::Drive with pure logic on that data: no platform call, no clock,
// no state. Live scans and fixtures feed it the same records, so a recorded
// snapshot and a live one of the same disk give the same drive.
//
// Property names are matched exactly and case-sensitively. What classification
// reads, node by node (a backend that builds snapshots from another platform
// fills in these names with the closest facts it has):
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
//                   "Physical Interconnect" (e.g. "PCI-Express", "USB",
//                   "SATA", "Apple Fabric", "Virtual Interface", "Secure
//                   Digital") and "Physical Interconnect Location"
//                   ("Internal", "External", "File"); the same two keys are
//                   also looked for on the node itself;
//                   "Device Characteristics" (object) holding "Product Name",
//                   "Vendor Name", "Serial Number", "Product Revision Level",
//                   "Medium Type" ("Solid State" or "Rotational");
//                   "NVMe SMART Capable", "SMART Capable" (true/false): the node
//                   that answers health requests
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
//                   "Content" (partition type, GUIDs named), "FullName",
//                   "Role" (text or list of texts), "Writable"; da
//                   "DAVolumeName", "DAVolumeKind"
//   mount           the whole disk's own mount: a file system written on the
//                   disk itself makes the disk its own volume, read like a
//                   child from media.props and da
//   driver.props    "Statistics" (object), read by io_stats for a health check
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "health.hpp"
#include "json.hpp"
#include "model.hpp"

namespace zelvar::classify {

// A property map: property name to JSON value, looked up by exact key (the first
// entry with the key). Written with its keys sorted by bytes, at every level.
using Props = json::Object;

// One mounted file system.
struct MountInfo {
    std::string path;         // the mount point
    std::string filesystem;   // "apfs", "hfs", "msdos", "ext4", …
    std::uint64_t total = 0;  // bytes
    std::uint64_t free = 0;   // bytes available to an unprivileged user
    bool read_only = false;
    // As `df` counts them: all blocks less the free ones, and the free ones only root may use.
    // Absent where the file system wasn't asked for its sizes (and in older recordings).
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> reserved;

    bool operator==(const MountInfo&) const = default;
};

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

// ---------------------------------------------------------------- classification

// The whole derivation of a drive from its snapshot. Never fails. Its volumes
// are the whole disk's own when it is mounted, then the children's.
model::Drive classify(const DiskSnapshot& s);

model::Interface interface_of(const DiskSnapshot& s);
model::Protocol protocol_of(const DiskSnapshot& s, model::Interface interface);
// The physical interconnect and its location: the device node's, else the first
// ancestor that names an interconnect.
std::pair<std::optional<std::string>, std::optional<std::string>> interconnect(const DiskSnapshot& s);
model::HealthSupport health_support(const DiskSnapshot& s, model::Interface interface, model::Protocol protocol);
// An NVMe drive's health read through the tunnel of a USB bridge of `family`, and whether that
// tunnel carries the drive's self-test too, as the bridge table says: decided once, where the
// drive is found, so what reads the drive's health needs no bridge table of its own.
void through_bridge(model::HealthSupport& support, model::BridgeFamily family);
// Why a drive attached this way offers no health data.
std::string unavailable_reason(model::Interface interface, model::Protocol protocol);
// The same as a cause: a USB enclosure's bridge, or a connection with no way to ask.
health::Cause unavailable_cause(model::Interface interface);
// The attachment as shown to people ("Built-in SSD", "USB", …).
std::string_view interface_label(model::Interface interface);
// A partition type GUID's name ("Apple_APFS", "EFI", …); other text unchanged.
std::string partition_type_name(std::string_view content);
// One volume per child media node with a device name, in order. A volume is named by its
// "DAVolumeName", else its "FullName" (not a snapshot's), else, when it is mounted, for its size
// ("275 GB Volume").
std::vector<model::Volume> volumes(const std::vector<MediaNode>& children);
// The device node's class or any ancestor's class contains `text`.
bool any_class(const DiskSnapshot& s, std::string_view text);

// A block driver's counters from its "Statistics" dictionary ("Bytes (Read)",
// "Bytes (Write)", "Errors (Read)", "Errors (Write)", "Retries (Read)",
// "Retries (Write)"); a counter that is missing or no whole number is 0, and so
// is every counter when `statistics` is missing or no dictionary.
health::IoStats io_stats(const json::Value* statistics);

// Natural sort key of a device name: the text before the first digit, the first
// run of digits as a number, and the rest; so disk2 sorts before disk10.
std::tuple<std::string, std::uint64_t, std::string> device_name_sort_key(std::string_view name);

}  // namespace zelvar::classify
