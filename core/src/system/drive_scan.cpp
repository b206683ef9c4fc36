// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/drive_scan.hpp"

#include <algorithm>
#include <iterator>

#include "drives/classify.hpp"

namespace zelvar::system::drive_scan {

// The pointer leads into the facts held by `disks`, so it may be used only while something still
// owns them. A scan without disks gives nullptr, just like an unknown id.
const platform::devices::SmartPath* Scan::path_of(std::uint64_t device_id) const {
    const platform::devices::DiskFacts* disk = disks ? disks->with_device(device_id) : nullptr;
    return disk ? &disk->smart.path : nullptr;
}

// Builds the scan in three steps: read the facts, classify each disk into one drive, then sort the
// drives. The result is handed out as const, so several readers can share it without a lock once
// it is made.
std::shared_ptr<const Scan> scan_of(const platform::os::Roots& roots, const ScanDisks& scan_disks) {
    auto out = std::make_shared<Scan>();
    // An empty function tests false, which selects the real device scan; a given one replaces it
    // entirely.
    out->disks = scan_disks ? scan_disks(roots)
                            : std::make_shared<platform::devices::DiskScan>(platform::devices::scan_disks(roots));
    for (const auto& f : out->disks->disks) out->drives.push_back(classify::classify(f));
    // Only the drives are sorted, while the facts keep the order they were read in. The same index
    // in the two lists can therefore mean different disks, so match them by id. Drives with equal
    // keys keep their order from the scan.
    std::stable_sort(out->drives.begin(), out->drives.end(), [](const auto& a, const auto& b) {
        return classify::device_name_sort_key(a.id) < classify::device_name_sort_key(b.id);
    });
    return out;
}

// ---------------------------------------------------------------- JSON

namespace {

// Only an absent value becomes null. A counter that is present and zero is written as 0, so a
// reader can tell "none" from "not known".
template <class T>
json::Value or_null(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

json::Value identity_value(const platform::devices::Identity& i) {
    return json::Object{{"firmware", or_null(i.firmware)},
                        {"model", or_null(i.model)},
                        {"serial", or_null(i.serial)},
                        {"vendor", or_null(i.vendor)}};
}

// Null as a whole means the volume isn't mounted. Within a mount, only `reserved` and `used` can
// be null, meaning the figure wasn't found.
json::Value mount_value(const std::optional<platform::devices::Mount>& m) {
    if (!m) return nullptr;
    return json::Object{{"filesystem", m->filesystem}, {"free", m->free},         {"path", m->path},
                        {"read_only", m->read_only},   {"reserved", or_null(m->reserved)},
                        {"total", m->total},           {"used", or_null(m->used)}};
}

// A bus's word, in the order of its values.
constexpr std::string_view kBusWords[] = {"pcie",    "thunderbolt", "ata",    "sas",   "scsi",
                                          "usb",     "sd_card",     "emmc",   "virtio", "xen",
                                          "hyper_v", "image",       "firewire", "fabric", "other"};
// The words are indexed by the enum's number, so 15 words require Other to be 14. This catches a
// bus added without its word, but not two words in the wrong order, so a new bus needs its word at
// the same position.
static_assert(std::size(kBusWords) == static_cast<std::size_t>(platform::devices::Bus::Other) + 1);

// Any layer other than the three tested is written as "partition".
std::string_view layer_name(platform::devices::Volume::Layer l) {
    using Layer = platform::devices::Volume::Layer;
    return l == Layer::Container ? "container" : l == Layer::Volume ? "volume" : l == Layer::Snapshot ? "snapshot"
                                                                                                       : "partition";
}

// Serves both a disk's children and its whole media, so the two have the same members in the JSON.
json::Value volume_value(const platform::devices::Volume& v) {
    json::Array roles;
    // A volume without roles gets an empty array, not null.
    for (const auto& r : v.roles) roles.push_back(r);
    return json::Object{{"filesystem", or_null(v.filesystem)},
                        {"label", or_null(v.label)},
                        {"layer", layer_name(v.layer)},
                        {"mount", mount_value(v.mount)},
                        {"name", v.name},
                        {"parent", or_null(v.parent)},
                        {"part_name", or_null(v.part_name)},
                        {"part_type", or_null(v.part_type)},
                        {"roles", std::move(roles)},
                        {"size", or_null(v.size)},
                        {"uuid", or_null(v.uuid)},
                        {"writable", v.writable}};
}

// Null when the disk has no statistics at all. The error and retry counters are optional one by
// one, while the counts, bytes and times come with any statistics.
json::Value statistics_value(const std::optional<platform::devices::DiskStatistics>& s) {
    if (!s) return nullptr;
    return json::Object{{"bytes_read", s->bytes_read},
                        {"bytes_written", s->bytes_written},
                        {"read_errors", or_null(s->read_errors)},
                        {"read_ns", s->read_ns},
                        {"read_retries", or_null(s->read_retries)},
                        {"reads", s->reads},
                        {"write_errors", or_null(s->write_errors)},
                        {"write_ns", s->write_ns},
                        {"write_retries", or_null(s->write_retries)},
                        {"writes", s->writes}};
}

}  // namespace

// Parts that need a loop or a condition are built first, then everything is put together in one
// object whose members are listed alphabetically.
json::Value to_value(const platform::devices::DiskFacts& f) {
    json::Array children;
    for (const auto& c : f.children) children.push_back(volume_value(c));
    const platform::devices::Way& w = f.way;
    // Stays null for a disk without USB facts, so the `usb` member is written in either case. With
    // USB facts it is an object, even if each of its fields is null.
    json::Value usb;
    if (f.usb)
        usb = json::Object{{"product", or_null(f.usb->product)},       {"product_id", or_null(f.usb->product_id)},
                           {"serial", or_null(f.usb->serial)},         {"vendor", or_null(f.usb->vendor)},
                           {"vendor_id", or_null(f.usb->vendor_id)}};
    json::Value medium;
    // An unknown medium stays null instead of being taken for solid state; a known one that isn't
    // rotational is written as "solid_state".
    if (f.medium) medium = *f.medium == platform::devices::Medium::Rotational ? "rotational" : "solid_state";
    // The bus is cast to its number to pick its word, which relies on the table having an entry
    // for each value up to Other. `children` and `medium` are moved in and mustn't be read
    // afterwards.
    return json::Object{
        {"backing_file", or_null(f.backing_file)},
        {"block_size", or_null(f.block_size)},
        {"bus", kBusWords[static_cast<std::size_t>(f.bus)]},
        {"bus_name", or_null(f.bus_name)},
        {"children", std::move(children)},
        {"controller", identity_value(f.controller)},
        {"described", identity_value(f.described)},
        {"device", identity_value(f.device)},
        {"device_folder", or_null(f.device_folder)},
        {"ejectable", f.ejectable},
        {"internal", f.internal},
        {"media", volume_value(f.media)},
        {"media_name", f.media_name},
        {"medium", std::move(medium)},
        {"name", f.name},
        {"part_table_uuid", or_null(f.part_table_uuid)},
        {"path", or_null(f.path)},
        {"removable", f.removable},
        {"smart", json::Object{{"ata", or_null(f.smart.ata)},
                               {"ata_above", or_null(f.smart.ata_above)},
                               {"bridge", f.smart.bridge ? json::Value(platform::root::usb_bridge::name(*f.smart.bridge))
                                                         : json::Value()},
                               {"device_id", f.smart.device_id},
                               {"nvme", f.smart.nvme},
                               {"nvme_above", or_null(f.smart.nvme_above)}}},
        {"statistics", statistics_value(f.statistics)},
        {"usb", std::move(usb)},
        {"way", json::Object{{"ata", w.ata},
                             {"image", w.image},
                             {"nvme", w.nvme},
                             {"scsi", w.scsi},
                             {"thunderbolt", w.thunderbolt},
                             {"uas", w.uas},
                             {"usb", w.usb}}},
        {"wwn", or_null(f.wwn)},
    };
}

// Keeps the order it is given, so a caller who wants the disks sorted does that first, as the
// backend's snapshot does. An empty list gives an empty array.
json::Value to_value(const std::vector<platform::devices::DiskFacts>& list) {
    json::Array out;
    out.reserve(list.size());
    for (const auto& f : list) out.push_back(to_value(f));
    return out;
}

}  // namespace zelvar::system::drive_scan

namespace zelvar::system {

// Copies the list out of a scan that is then dropped. Nothing is kept for later health reads,
// unlike a scan made through the backend.
std::vector<model::Drive> scan(const platform::os::Roots& roots) { return drive_scan::scan_of(roots)->drives; }

}  // namespace zelvar::system
