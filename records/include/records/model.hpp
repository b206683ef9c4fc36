// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's description of drives and volumes, the drive events of a watch,
// and their JSON form as it crosses the C interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "root/bridge_family.hpp"
#include "support/json.hpp"

namespace zelvar::model {

// How a drive is attached. Written as snake_case text ("apple_fabric", …).
enum class Interface {
    AppleFabric,
    PcieInternal,
    Thunderbolt,
    Usb,
    Sata,
    Sas,
    Firewire,
    SdCard,
    DiskImage,
    Other,
};

// The command set a drive speaks.
enum class Protocol { Nvme, Ata, Scsi, Unknown };

// The storage medium.
enum class Medium { Ssd, Rotational, Unknown };

// The family of a USB bridge whose tunnel carries an NVMe drive's commands: the root stack's own
// value, the one the scan found and the tunnel reads through. Written as its maker's name, as
// people know it ("JMicron", "ASMedia", "Realtek").
using BridgeFamily = platform::root::usb_bridge::Family;

// The JSON text of each value ("pcie_internal", "nvme", "rotational", "ASMedia", …).
std::string_view to_string(Interface v);
std::string_view to_string(Protocol v);
std::string_view to_string(Medium v);
std::string_view to_string(BridgeFamily v);

// Every JSON text of an enumeration, in declaration order (also the order the
// reader lists them in its "unknown variant" message).
const std::vector<std::string_view>& interface_names();
const std::vector<std::string_view>& protocol_names();
const std::vector<std::string_view>& medium_names();

// The USB bridge a drive sits behind.
struct UsbInfo {
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    bool uas = false;  // attached over USB Attached SCSI

    bool operator==(const UsbInfo&) const = default;
};

// How the engine can read a drive's health.
struct HealthSupport {
    // "nvme", "ata" or "none" in JSON. Unknown only in a drive that isn't classified yet (a
    // fixture's drive that doesn't say), written as "".
    enum class Kind { Nvme, Ata, None, Unknown };
    Kind kind = Kind::Unknown;
    std::optional<std::string> reason;      // why no health can be read (with "none")
    std::optional<std::uint64_t> entry_id;  // the id of the device that answers (with "nvme"/"ata")
    // The family of the USB bridge whose tunnel carries the health reads, for an NVMe drive behind
    // one.
    std::optional<BridgeFamily> bridge{};
    // Whether that tunnel also carries the drive's own self-test. Decided where the drive is found,
    // from the bridge table; the JSON names the family alone.
    bool bridge_self_test = false;

    bool operator==(const HealthSupport&) const = default;
};

std::string_view to_string(HealthSupport::Kind v);

// One partition, APFS container, APFS volume or snapshot.
struct Volume {
    // What the volume is: a partition of a disk (or a file system on the whole disk), a container
    // of volumes that share its space, one of those volumes, or a snapshot of one. Written as the
    // names the drive records have always carried: "partition", "apfs_container", "apfs_volume",
    // "apfs_snapshot"; like the other enumerations here, any other word is an error on reading.
    enum class Kind { Partition, Container, ContainerVolume, Snapshot };

    std::string device_name;
    Kind kind = Kind::Partition;
    std::optional<std::string> parent;
    std::optional<std::string> name;
    std::optional<std::string> content;
    std::optional<std::string> filesystem;
    std::optional<std::string> mount_point;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> free;  // what someone who isn't root may still write
    // As `df` counts them, for a mounted file system: its blocks less the free ones, and the free
    // ones kept for root (given only when there are any), neither of which is `free`. The file
    // system's size is used + reserved + free.
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> reserved;
    bool writable = false;
    std::vector<std::string> roles;
    // The system keeps the volume for itself (its firmware's partition, a recovery or boot
    // container, a recorded Mac's own support volumes): never one of the person's. Written only
    // when set.
    bool hidden = false;

    bool operator==(const Volume&) const = default;
};

std::string_view to_string(Volume::Kind v);

// One whole disk. Member order is also the JSON order.
struct Drive {
    std::string id;  // the whole disk's device name, "disk4"
    std::string key;
    std::string model;
    std::optional<std::string> vendor;
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    std::uint64_t capacity = 0;
    std::optional<std::uint64_t> block_size;
    Interface interface = Interface::Other;
    std::string interface_label;
    Protocol protocol = Protocol::Unknown;
    Medium medium = Medium::Unknown;
    bool internal = false;
    bool removable = false;
    bool ejectable = false;
    bool is_virtual = false;  // JSON "virtual": a disk image and the like
    std::optional<UsbInfo> usb;
    HealthSupport health_support;
    std::vector<Volume> volumes;
    // Where the drive is attached, as the kernel names the way to it (udev's by-path name,
    // "pci-0000:00:17.0-ata-2"): a drive put in another's place takes its place.
    std::optional<std::string> place;

    bool operator==(const Drive&) const = default;

    // The key that names a drive across launches: trimmed model, "|", then the
    // trimmed serial, or `fallback` untouched when the serial is missing or blank.
    static std::string make_key(std::string_view model, const std::optional<std::string>& serial,
                                std::string_view fallback);
    // The key a drive without a serial number had while its kernel name stood in for the serial
    // (its model, "|", its id), where its key is now made of what stays with it; none otherwise.
    std::optional<std::string> former_key() const;
    // What tells the drive apart from another listed under the same key on one machine: where it
    // is attached, else its kernel name.
    std::string apart() const { return place.value_or(id); }
};

// The key under which what is kept of a drive listed under `key` is kept, where other drives may
// be listed under that key on the same machine (cloned drives, an enclosure that reports one serial
// number for each disk). `apart` tells it apart (Drive::apart); `twins_before` and `twins_after`
// tell apart the other drives listed under `key` now, before and after it in the list's order.
// `kept(k)` says whether something is kept under the key k: none when nothing is, else where that
// drive was attached (none where that wasn't kept). The rule, the same wherever it is kept:
//   - a drive kept apart before ("<key>|<apart>") stays so, also once its twins have left;
//   - a drive alone under its key keeps the key, wherever it is now attached;
//   - else the key is the drive's that was kept at its place, and where none was, the first listed
//     that isn't kept apart takes it; each other is kept apart.
std::string twin_key(std::string_view key, std::string_view apart, const std::vector<std::string>& twins_before,
                     const std::vector<std::string>& twins_after,
                     const std::function<std::optional<std::optional<std::string>>(const std::string&)>& kept);

// One change of the drive list.
struct DriveEvent {
    enum class Type { Added, Changed, Removed };

    Type type = Type::Added;
    Drive drive;     // the new drive, for added and changed
    std::string id;  // the id of the drive that went, for removed

    static DriveEvent added(Drive d) { return {Type::Added, std::move(d), {}}; }
    static DriveEvent changed(Drive d) { return {Type::Changed, std::move(d), {}}; }
    static DriveEvent removed(std::string id) { return {Type::Removed, {}, std::move(id)}; }

    bool operator==(const DriveEvent&) const = default;
};

// The drive events that turn `old` into `now`: removed events in the old
// list's order, then added and changed events in the new list's order. A drive
// is the same drive when its id and key are equal; free space alone is no change.
std::vector<DriveEvent> diff(const std::vector<Drive>& old, const std::vector<Drive>& now);

// ---------------------------------------------------------------- JSON

// Compact JSON; optional members are left out when not given.
void write(json::Writer& w, const Drive& d);
void write(json::Writer& w, const Volume& v);
void write(json::Writer& w, const UsbInfo& u);
void write(json::Writer& w, const HealthSupport& h);
void write(json::Writer& w, const DriveEvent& e);
std::string to_json(const Drive& d);
// A drive list: "[" drives joined by "," "]".
std::string to_json(const std::vector<Drive>& drives);
// {"type":"added","drive":…}, {"type":"changed","drive":…} or {"type":"removed","id":…}.
std::string to_json(const DriveEvent& e);

// Reads a drive's members one at a time, for records that carry a drive's
// members side by side with their own (a fixture drive). Feed each key that
// `is_member` accepts to `read_member` with the parser at its value, then call
// `finish` at the end of the object.
class DriveReader {
public:
    static bool is_member(std::string_view key);

    // Reads the value of drive member `key`; a member given twice fails with
    // "duplicate field `key`" pointing at `key_offset` (where the key ended).
    json::Status read_member(json::Parser& p, std::string_view key, std::size_t key_offset);
    // Checks the required members ("missing field `id`" at the parser's position).
    json::Read<Drive> finish(const json::Parser& p);

private:
    Drive drive_;
    std::uint64_t seen_ = 0;
};

// Reads one drive object; keys no drive record defines are skipped at every level.
json::Read<Drive> read_drive(json::Parser& p, std::string_view expected = "struct Drive");
// Reads one drive event as `to_json` writes it: an added or changed event needs its drive, a
// removed one its id.
json::Read<DriveEvent> read_event(json::Parser& p);

}  // namespace zelvar::model
