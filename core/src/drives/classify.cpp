// SPDX-License-Identifier: GPL-3.0-or-later
#include "classify.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "json_record.hpp"
#include "smart/usb_bridge.hpp"
#include "text.hpp"

namespace zelvar::classify {

using model::Interface;
using model::Protocol;

// ---------------------------------------------------------------- properties

namespace {

const Props& empty_props() {
    static const Props none;
    return none;
}

// The object stored under `key`, or an empty map.
const Props& object_of(const Props& map, std::string_view key) {
    const json::Value* v = find(map, key);
    return v && v->is_object() ? v->as_object() : empty_props();
}

std::optional<std::string> str_value(const json::Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view t = trim(v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

const json::Value* find(const Props& map, std::string_view key) {
    for (const auto& [k, v] : map)
        if (k == key) return &v;
    return nullptr;
}

std::optional<std::string> str_of(const Props& map, std::string_view key) { return str_value(find(map, key)); }

std::optional<bool> bool_of(const Props& map, std::string_view key) {
    const json::Value* v = find(map, key);
    if (!v) return std::nullopt;
    switch (v->type()) {
        case json::Value::Type::Bool:
            return v->as_bool();
        case json::Value::Type::Int:
            return true;  // only negative numbers are stored as Int
        case json::Value::Type::UInt:
            return v->as_uint() != 0;
        case json::Value::Type::Float:
            return true;  // a fraction or exponent is never the whole number 0
        case json::Value::Type::String: {
            const std::string& s = v->as_string();
            return s == "Yes" || s == "yes" || s == "true";
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::uint64_t> whole_of(const Props& map, std::string_view key) {
    const json::Value* v = find(map, key);
    if (!v || v->type() != json::Value::Type::UInt) return std::nullopt;
    return v->as_uint();
}

// ---------------------------------------------------------------- interface, protocol

bool any_class(const DiskSnapshot& s, std::string_view text) {
    if (contains(s.device.class_name, text)) return true;
    for (const auto& a : s.ancestors)
        if (contains(a.class_name, text)) return true;
    return false;
}

namespace {

// A node's interconnect: from its "Protocol Characteristics" when that is an
// object (falling back to the node's own keys), else from its own keys.
std::pair<std::optional<std::string>, std::optional<std::string>> node_interconnect(const Props& props) {
    const json::Value* pc = find(props, "Protocol Characteristics");
    if (pc && pc->is_object()) {
        auto type = str_of(pc->as_object(), "Physical Interconnect");
        if (!type) type = str_of(props, "Physical Interconnect");
        auto location = str_of(pc->as_object(), "Physical Interconnect Location");
        if (!location) location = str_of(props, "Physical Interconnect Location");
        return {std::move(type), std::move(location)};
    }
    return {str_of(props, "Physical Interconnect"), str_of(props, "Physical Interconnect Location")};
}

bool usb_class(const DiskSnapshot& s) {
    return any_class(s, "IOUSBHostDevice") || any_class(s, "IOUSBDevice") || any_class(s, "IOUSBMassStorage") ||
           any_class(s, "IOUSBAttachedSCSI");
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> interconnect(const DiskSnapshot& s) {
    auto found = node_interconnect(s.device.props);
    if (found.first) return found;
    for (const auto& a : s.ancestors) {
        auto up = node_interconnect(a.props);
        if (up.first) return up;
    }
    return {};
}

Interface interface_of(const DiskSnapshot& s) {
    const auto [raw_type, raw_location] = interconnect(s);
    const std::string type = ascii_lower(raw_type.value_or(""));
    const std::string location = ascii_lower(raw_location.value_or(""));
    const std::string da_protocol = ascii_lower(str_of(s.da, "DADeviceProtocol").value_or(""));

    if (contains(type, "virtual") || location == "file" || da_protocol == "disk image" ||
        contains(s.device.class_name, "DiskImage") || contains(s.device.class_name, "HDIX"))
        return Interface::DiskImage;
    if (type == "apple fabric") return Interface::AppleFabric;
    if (contains(type, "usb") || usb_class(s)) return Interface::Usb;
    if (contains(type, "thunderbolt") || contains(type, "usb4")) return Interface::Thunderbolt;
    if (contains(type, "pci")) {
        if (location == "external" || any_class(s, "Thunderbolt")) return Interface::Thunderbolt;
        return Interface::PcieInternal;
    }
    if (contains(type, "sata") || type == "ata") return Interface::Sata;
    if (contains(type, "sas")) return Interface::Sas;
    if (contains(type, "firewire") || contains(type, "1394")) return Interface::Firewire;
    if (contains(type, "secure digital") || type == "sd") return Interface::SdCard;
    return Interface::Other;
}

Protocol protocol_of(const DiskSnapshot& s, Interface interface) {
    if (any_class(s, "NVMe")) return Protocol::Nvme;
    if (interface == Interface::AppleFabric || bool_of(s.device.props, "NVMe SMART Capable").value_or(false))
        return Protocol::Nvme;
    if (any_class(s, "AHCI") || any_class(s, "ATA")) return Protocol::Ata;
    if (bool_of(s.device.props, "SMART Capable")) return Protocol::Ata;
    if (any_class(s, "SCSI")) return Protocol::Scsi;
    if (interface == Interface::Usb) return Protocol::Scsi;
    return Protocol::Unknown;
}

// ---------------------------------------------------------------- health support

std::string unavailable_reason(Interface interface, Protocol protocol) {
    switch (interface) {
        case Interface::AppleFabric:
        case Interface::PcieInternal:
            if (protocol == Protocol::Nvme) return "Linux didn't offer health data for this built-in drive.";
            break;
        case Interface::Thunderbolt:
            return "This drive is connected over Thunderbolt or USB4 but isn't run by the NVMe driver, so it "
                   "doesn't share health data with Linux. Drives in SATA or RAID enclosures behave like this.";
        case Interface::Usb:
            return "Linux can't read health data from this drive over USB: the enclosure translates "
                   "commands, and its bridge doesn't pass ATA health requests through (no SAT pass-through) to "
                   "the drive.";
        case Interface::Firewire:
            return "This FireWire bridge doesn't pass health data on.";
        case Interface::SdCard:
            return "Memory cards don't report health data through card readers.";
        case Interface::DiskImage:
            return "A disk image is a file, not a drive. Check the drive that holds the file.";
        default:
            break;
    }
    return "This connection doesn't share health data with Linux.";
}

namespace {

// The bus of a connection no reason speaks of (virtio, Xen, eMMC, Hyper-V, plain SCSI), as the
// system reported it: the label and the reason name it the same way.
std::optional<std::string> other_bus(const DiskSnapshot& s, Interface interface) {
    if (interface != Interface::Other) return std::nullopt;
    auto type = interconnect(s).first;
    if (!type || type->empty()) return std::nullopt;
    return type;
}

}  // namespace

void through_bridge(model::HealthSupport& support, model::BridgeFamily family) {
    namespace ub = platform::smart::usb_bridge;
    support.bridge = family;
    const auto known = ub::family_named(model::to_string(family));
    support.bridge_self_test = known && ub::carries_self_test(*known);
}

health::Cause unavailable_cause(Interface interface) {
    return interface == Interface::Usb ? health::Cause::Bridge : health::Cause::NoInterface;
}

model::HealthSupport health_support(const DiskSnapshot& s, Interface interface, Protocol protocol) {
    using Kind = model::HealthSupport::Kind;
    auto with = [](Kind kind, std::uint64_t entry) {
        return model::HealthSupport{kind, std::nullopt, entry, std::nullopt};
    };
    if (bool_of(s.device.props, "NVMe SMART Capable").value_or(false)) {
        // An NVMe drive behind a USB bridge, reached through the bridge family's tunnel.
        auto nvme = with(Kind::Nvme, s.device.entry_id);
        if (const auto bridge = str_of(s.device.props, "USB Bridge"))
            if (const auto family = model::bridge_family_named(*bridge)) through_bridge(nvme, *family);
        return nvme;
    }
    if (bool_of(s.device.props, "SMART Capable").value_or(false)) return with(Kind::Ata, s.device.entry_id);
    // Any ancestor with ATA SMART wins over every ancestor with NVMe SMART.
    for (const auto& a : s.ancestors)
        if (bool_of(a.props, "SMART Capable").value_or(false)) return with(Kind::Ata, a.entry_id);
    for (const auto& a : s.ancestors)
        if (bool_of(a.props, "NVMe SMART Capable").value_or(false)) return with(Kind::Nvme, a.entry_id);
    // The sentence says which connection keeps the health data back.
    if (const auto bus = other_bus(s, interface))
        return {Kind::None, "This connection (" + *bus + ") doesn't share health data with Linux.", std::nullopt,
                std::nullopt};
    return {Kind::None, unavailable_reason(interface, protocol), std::nullopt, std::nullopt};
}

std::string_view interface_label(Interface interface) {
    switch (interface) {
        case Interface::AppleFabric:
            return "Built-in SSD";
        case Interface::PcieInternal:
            return "Built-in PCIe";
        case Interface::Thunderbolt:
            return "Thunderbolt or USB4";
        case Interface::Usb:
            return "USB";
        case Interface::Sata:
            return "SATA";
        case Interface::Sas:
            return "SAS";
        case Interface::Firewire:
            return "FireWire";
        case Interface::SdCard:
            return "SD card";
        case Interface::DiskImage:
            return "Disk image";
        case Interface::Other:
            break;
    }
    return "Other";
}

// ---------------------------------------------------------------- volumes

std::string partition_type_name(std::string_view content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple_APFS"},
        {"69646961-6700-11AA-AA11-00306543ECAC", "Apple_APFS_ISC"},
        {"52637672-7900-11AA-AA11-00306543ECAC", "Apple_APFS_Recovery"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple_HFS"},
        {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple_Boot"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft Basic Data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft Reserved"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux Filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux Swap"},
    }};
    if (content.size() == 36) {
        std::string upper(content);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const auto& [guid, name] : kTypes)
            if (upper == guid) return std::string(name);
    }
    return std::string(content);
}

namespace {

// The volume of one media node: a child below the whole disk, or the whole disk itself when a
// file system is written on it directly. None without a device name.
std::optional<model::Volume> volume_of(const std::string& class_name, const Props& props, const Props& da,
                                       const std::optional<std::string>& parent,
                                       const std::optional<MountInfo>& mount) {
    auto device_name = str_of(props, "BSD Name");
    if (!device_name) return std::nullopt;
    model::Volume v;
    v.device_name = std::move(*device_name);
    v.kind = class_name == "AppleAPFSSnapshot" ? "apfs_snapshot"
             : class_name == "AppleAPFSVolume" ? "apfs_volume"
             : class_name == "AppleAPFSMedia"  ? "apfs_container"
                                               : "partition";
    v.name = str_of(da, "DAVolumeName");
    if (!v.name && v.kind != "apfs_snapshot") v.name = str_of(props, "FullName");
    // Where disk descriptions come from on the platform this backend was designed for, a mounted
    // volume always has a name. On Linux a file system written without a label has none, and
    // neither the user's volumes nor the tests would see it (the root file system of most installs
    // among them): it gets the name a Linux desktop shows for it, its size and "Volume" ("275 GB
    // Volume"). A snapshot keeps its own rule.
    if (!v.name && mount && v.kind != "apfs_snapshot")
        v.name = fmt_bytes(whole_of(props, "Size").value_or(mount->total)) + " Volume";
    if (const json::Value* role = find(props, "Role")) {
        if (role->is_string()) {
            v.roles.push_back(role->as_string());
        } else if (role->is_array()) {
            for (const auto& e : role->as_array())
                if (e.is_string()) v.roles.push_back(e.as_string());
        }
    }
    if (v.kind == "partition")
        if (auto content = str_of(props, "Content")) v.content = partition_type_name(*content);
    v.parent = parent;
    if (mount) {
        v.filesystem = mount->filesystem;
        v.mount_point = mount->path;
        v.free = mount->free;
        v.used = mount->used;
        if (mount->used && mount->reserved.value_or(0) > 0) v.reserved = mount->reserved;
        v.writable = !mount->read_only;
    } else {
        v.filesystem = str_of(da, "DAVolumeKind");
        v.writable = bool_of(props, "Writable").value_or(false);
    }
    v.size = whole_of(props, "Size").value_or(0);
    return v;
}

}  // namespace

std::vector<model::Volume> volumes(const std::vector<MediaNode>& children) {
    std::vector<model::Volume> out;
    for (const auto& c : children)
        if (auto v = volume_of(c.class_name, c.props, c.da, c.parent, c.mount)) out.push_back(std::move(*v));
    return out;
}

namespace {

// A mounted APFS snapshot (the booted system) lends its mount to the volume it
// was taken of, so that volume shows where the system is mounted.
void lend_snapshot_mounts(std::vector<model::Volume>& vols) {
    struct Lent {
        std::string parent;
        std::string mount_point;
        std::optional<std::uint64_t> free, used, reserved;
        bool writable;
    };
    std::vector<Lent> lent;
    for (const auto& v : vols)
        if (v.kind == "apfs_snapshot" && v.parent && v.mount_point)
            lent.push_back({*v.parent, *v.mount_point, v.free, v.used, v.reserved, v.writable});
    for (const auto& l : lent) {
        for (auto& v : vols) {
            if (v.device_name != l.parent || v.mount_point) continue;
            v.mount_point = l.mount_point;
            v.free = l.free;
            v.used = l.used;
            v.reserved = l.reserved;
            v.writable = l.writable;
            if (!v.filesystem) v.filesystem = "apfs";
            break;
        }
    }
    for (auto& v : vols)
        if (v.kind == "apfs_snapshot" && !v.name) v.name = "Snapshot";
}

std::string strip_media_suffix(std::string name) {
    constexpr std::string_view suffix = " Media";
    while (name.size() >= suffix.size() && std::string_view(name).substr(name.size() - suffix.size()) == suffix)
        name.resize(name.size() - suffix.size());
    return name;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

template <class... Sources>
std::optional<std::string> first_of(Sources&&... sources) {
    std::optional<std::string> out;
    ((out ? void() : void(out = std::forward<Sources>(sources))), ...);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- the drive

model::Drive classify(const DiskSnapshot& s) {
    model::Drive d;
    d.id = str_of(s.media.props, "BSD Name").value_or("");
    d.interface = interface_of(s);
    d.protocol = protocol_of(s, d.interface);

    if (d.interface == Interface::Usb) {
        for (const auto& a : s.ancestors) {
            if (!contains(a.class_name, "IOUSBHostDevice") && a.class_name != "IOUSBDevice") continue;
            model::UsbInfo u;
            if (auto id = whole_of(a.props, "idVendor")) u.vendor_id = static_cast<std::uint16_t>(*id & 0xFFFF);
            if (auto id = whole_of(a.props, "idProduct")) u.product_id = static_cast<std::uint16_t>(*id & 0xFFFF);
            u.vendor = first_of(str_of(a.props, "kUSBVendorString"), str_of(a.props, "USB Vendor Name"));
            u.product = first_of(str_of(a.props, "kUSBProductString"), str_of(a.props, "USB Product Name"));
            u.serial = first_of(str_of(a.props, "kUSBSerialNumberString"), str_of(a.props, "USB Serial Number"));
            u.uas = any_class(s, "IOUSBAttachedSCSI") || any_class(s, "UAS");
            d.usb = std::move(u);
            break;
        }
    }

    const Props& chars = object_of(s.device.props, "Device Characteristics");
    const RegNode* model_node = nullptr;
    for (const auto& a : s.ancestors)
        if (find(a.props, "Model Number")) {
            model_node = &a;
            break;
        }
    const Props& mp = model_node ? model_node->props : empty_props();
    const std::optional<std::string> no_text;
    const auto& usb_product = d.usb ? d.usb->product : no_text;
    const auto& usb_vendor = d.usb ? d.usb->vendor : no_text;
    const auto& usb_serial = d.usb ? d.usb->serial : no_text;

    d.model =
        first_of(str_of(mp, "Model Number"), str_of(chars, "Product Name"), str_of(s.da, "DADeviceModel"), usb_product)
            .value_or(strip_media_suffix(s.media.name));
    d.vendor =
        first_of(str_of(chars, "Vendor Name"), str_of(mp, "Vendor Name"), str_of(s.da, "DADeviceVendor"), usb_vendor);
    d.serial = first_of(str_of(chars, "Serial Number"), str_of(mp, "Serial Number"), usb_serial);
    d.firmware = first_of(str_of(chars, "Product Revision Level"), str_of(mp, "Firmware Revision"),
                          str_of(s.da, "DADeviceRevision"));

    const auto medium = str_of(chars, "Medium Type");
    if (medium == "Rotational")
        d.medium = model::Medium::Rotational;
    else if (medium == "Solid State")
        d.medium = model::Medium::Ssd;
    else
        d.medium = d.protocol == Protocol::Nvme ? model::Medium::Ssd : model::Medium::Unknown;

    if (auto internal = bool_of(s.da, "DADeviceInternal"))
        d.internal = *internal;
    else
        d.internal = equals_ignore_ascii_case(interconnect(s).second.value_or(""), "internal");

    d.health_support =
        d.interface == Interface::DiskImage
            ? model::HealthSupport{model::HealthSupport::Kind::None, unavailable_reason(d.interface, d.protocol),
                                   std::nullopt, std::nullopt}
            : health_support(s, d.interface, d.protocol);
    d.key = model::Drive::make_key(d.model, d.serial, d.id);
    d.capacity = whole_of(s.media.props, "Size").value_or(0);
    d.block_size = whole_of(s.media.props, "Preferred Block Size");
    d.interface_label = other_bus(s, d.interface).value_or(std::string(interface_label(d.interface)));
    d.removable = bool_of(s.media.props, "Removable").value_or(false);
    d.ejectable = bool_of(s.media.props, "Ejectable").value_or(false);
    d.is_virtual = d.interface == Interface::DiskImage;
    // A file system written on the whole disk, with no partition table (a virtual machine's
    // disk, a stick formatted whole), is mounted from the disk itself: the disk is then its own
    // volume, first in the list, ahead of anything below it.
    if (s.mount)
        if (auto whole = volume_of(s.media.class_name, s.media.props, s.da, std::nullopt, s.mount))
            d.volumes.push_back(std::move(*whole));
    for (auto& v : volumes(s.children)) d.volumes.push_back(std::move(v));
    lend_snapshot_mounts(d.volumes);
    return d;
}

health::IoStats io_stats(const json::Value* statistics) {
    health::IoStats io;
    if (!statistics || !statistics->is_object()) return io;
    const Props& m = statistics->as_object();
    io.bytes_read = whole_of(m, "Bytes (Read)").value_or(0);
    io.bytes_written = whole_of(m, "Bytes (Write)").value_or(0);
    io.read_errors = whole_of(m, "Errors (Read)").value_or(0);
    io.write_errors = whole_of(m, "Errors (Write)").value_or(0);
    io.read_retries = whole_of(m, "Retries (Read)").value_or(0);
    io.write_retries = whole_of(m, "Retries (Write)").value_or(0);
    return io;
}

std::tuple<std::string, std::uint64_t, std::string> device_name_sort_key(std::string_view name) {
    std::size_t digits = 0;
    while (digits < name.size() && (name[digits] < '0' || name[digits] > '9')) ++digits;
    std::size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    std::uint64_t number = 0;
    if (end > digits) {
        auto r = std::from_chars(name.data() + digits, name.data() + end, number);
        if (r.ec != std::errc()) number = 0;
    }
    return {std::string(name.substr(0, digits)), number, std::string(name.substr(end))};
}

// ---------------------------------------------------------------- snapshot JSON

namespace {

json::Value mount_value(const std::optional<MountInfo>& m) {
    if (!m) return nullptr;
    json::Object o{{"filesystem", m->filesystem}, {"free", m->free}, {"path", m->path}, {"read_only", m->read_only}};
    if (m->reserved) o.emplace_back("reserved", *m->reserved);
    o.emplace_back("total", m->total);
    if (m->used) o.emplace_back("used", *m->used);
    return o;
}

json::Value node_value(const RegNode& n) {
    return json::Object{{"class", n.class_name},
                        {"entry_id", n.entry_id},
                        {"name", n.name},
                        {"props", json::with_sorted_keys(json::Value(n.props))}};
}

json::Value media_value(const MediaNode& n) {
    return json::Object{{"class", n.class_name},
                        {"da", json::with_sorted_keys(json::Value(n.da))},
                        {"entry_id", n.entry_id},
                        {"mount", mount_value(n.mount)},
                        {"parent", n.parent ? json::Value(*n.parent) : json::Value()},
                        {"props", json::with_sorted_keys(json::Value(n.props))}};
}

}  // namespace

json::Value to_value(const DiskSnapshot& s) {
    json::Array ancestors;
    for (const auto& a : s.ancestors) ancestors.push_back(node_value(a));
    json::Array children;
    for (const auto& c : s.children) children.push_back(media_value(c));
    return json::Object{{"ancestors", std::move(ancestors)},
                        {"children", std::move(children)},
                        {"da", json::with_sorted_keys(json::Value(s.da))},
                        {"device", node_value(s.device)},
                        {"driver", node_value(s.driver)},
                        {"media", node_value(s.media)},
                        {"mount", mount_value(s.mount)}};
}

json::Value to_value(const std::vector<DiskSnapshot>& list) {
    json::Array a;
    a.reserve(list.size());
    for (const auto& s : list) a.push_back(to_value(s));
    return a;
}

namespace {

using json::Parser;
using json::Status;

// Sorts by key and keeps the last of keys given twice, at every level, the way
// a map read from JSON holds them.
void normalise(json::Value& v) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) normalise(e);
        return;
    }
    if (!v.is_object()) return;
    auto& o = v.as_object();
    for (auto& [k, e] : o) normalise(e);
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Object unique;
    unique.reserve(o.size());
    for (auto& member : o) {
        if (!unique.empty() && unique.back().first == member.first)
            unique.back().second = std::move(member.second);
        else
            unique.push_back(std::move(member));
    }
    o = std::move(unique);
}

Status read_props(Parser& p, Props& out) {
    ZV_TRY_ASSIGN(Parser::Kind kind, p.peek());
    if (kind != Parser::Kind::Object) return p.begin_object("a map");  // fails with the found type
    ZV_TRY_ASSIGN(json::Value v, p.read_value());
    normalise(v);
    out = std::move(v.as_object());
    return {};
}

constexpr json::Record kMountInfo{
    "struct MountInfo",
    json::field<&MountInfo::path>("path").required(),
    json::field<&MountInfo::filesystem>("filesystem").required(),
    json::field<&MountInfo::total>("total").required(),
    json::field<&MountInfo::free>("free").required(),
    json::field<&MountInfo::used>("used"),
    json::field<&MountInfo::reserved>("reserved"),
    json::field<&MountInfo::read_only>("read_only").required(),
};

constexpr json::Record kRegNode{
    "struct RegNode",
    json::field<&RegNode::class_name>("class").required(),
    json::field<&RegNode::name>("name"),
    json::field<&RegNode::entry_id>("entry_id"),
    json::field<&RegNode::props>("props", read_props),
};

constexpr json::Record kMediaNode{
    "struct MediaNode",
    json::field<&MediaNode::class_name>("class").required(),
    json::field<&MediaNode::entry_id>("entry_id"),
    json::field<&MediaNode::parent>("parent"),
    json::field<&MediaNode::props>("props", read_props),
    json::field<&MediaNode::da>("da", read_props),
    json::field<&MediaNode::mount>("mount", kMountInfo),
};

constexpr json::Record kDiskSnapshot{
    "struct DiskSnapshot",
    json::field<&DiskSnapshot::media>("media", kRegNode).required(),
    json::field<&DiskSnapshot::driver>("driver", kRegNode),
    json::field<&DiskSnapshot::device>("device", kRegNode).required(),
    json::field<&DiskSnapshot::ancestors>("ancestors", kRegNode),
    json::field<&DiskSnapshot::children>("children", kMediaNode),
    json::field<&DiskSnapshot::da>("da", read_props),
    json::field<&DiskSnapshot::mount>("mount", kMountInfo),
};

}  // namespace

json::Read<DiskSnapshot> read_snapshot(json::Parser& p) { return kDiskSnapshot.read(p); }

json::Read<std::vector<DiskSnapshot>> read_snapshots(json::Parser& p) {
    std::vector<DiskSnapshot> list;
    ZV_TRY(json::read_list(p, list, read_snapshot));
    return list;
}

}  // namespace zelvar::classify
