// SPDX-License-Identifier: GPL-3.0-or-later
#include "ioregistry.hpp"

#include "scan/scan.hpp"

namespace zelvar::platform {

namespace {

// Keeps the storage registry as one flat vector, where a handle is a position plus one, and
// answers class questions by climbing a fixed table of parent names. Registry::build makes an
// empty registry and has scan::fill populate it; the lookups then walk the entries in order or
// read the maps keyed by device name. Entries are only ever appended, so a handle keeps its
// meaning for the registry's life.
struct ClassParent {
    std::string_view cls, parent;
};
constexpr ClassParent kHierarchy[] = {
    {"IORegistryEntry", ""},
    {"IOService", "IORegistryEntry"},
    {"IOStorage", "IOService"},
    {"IOMedia", "IOStorage"},
    {"AppleAPFSMedia", "IOMedia"},
    {"AppleAPFSVolume", "IOMedia"},
    {"AppleAPFSSnapshot", "IOMedia"},
    {"IOBlockStorageDriver", "IOStorage"},
    {"IOPartitionScheme", "IOStorage"},
    {"IOGUIDPartitionScheme", "IOPartitionScheme"},
    {"IOFDiskPartitionScheme", "IOPartitionScheme"},
    {"IOBlockStorageDevice", "IOService"},
    {"IONVMeBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOAHCIBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOATABlockStorageDevice", "IOBlockStorageDevice"},
    {"IOSCSIPeripheralDeviceType00", "IOBlockStorageDevice"},
    {"IOVirtIOBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOXenBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOSDBlockStorageDevice", "IOBlockStorageDevice"},
    {"IODiskImageBlockStorageDevice", "IOBlockStorageDevice"},
};

std::string_view parent_class(std::string_view cls) {
    for (const auto& e : kHierarchy)
        if (e.cls == cls) return e.parent;
    // A class missing from the table counts as a direct child of IOService, so it matches
    // IOService and IORegistryEntry but nothing more specific.
    return "IOService";
}
}  // namespace

bool class_derives(std::string_view cls, std::string_view base) {
    // The climb ends at IORegistryEntry's empty parent, so an empty `base` never matches. The
    // guard keeps a cycle in the table from looping forever.
    for (int guard = 0; guard < 16 && !cls.empty(); ++guard) {
        if (cls == base) return true;
        cls = parent_class(cls);
    }
    return false;
}

std::shared_ptr<Registry> Registry::build(const Roots& roots) {
    auto reg = std::make_shared<Registry>();
    scan::fill(roots, *reg);
    return reg;
}

const RegEntry* Registry::get(std::uint32_t h) const {
    if (h == 0 || h > entries_.size()) return nullptr;
    return &entries_[h - 1];
}

std::uint32_t Registry::add(RegEntry e, std::uint32_t parent) {
    // Checked before the push, so a handle that does not exist yet, even the one this entry is
    // about to get, is stored as 0.
    e.parent = get(parent) ? parent : 0;
    // Growth can move the entries, so pointers from an earlier get() must not be kept across an
    // add().
    entries_.push_back(std::move(e));
    const auto h = static_cast<std::uint32_t>(entries_.size());
    if (auto* p = parent ? &entries_[parent - 1] : nullptr; p && parent < h) p->children.push_back(h);
    return h;
}

std::vector<std::uint32_t> Registry::matching(std::string_view cls) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (class_derives(entries_[h - 1].class_name, cls)) out.push_back(h);
    return out;
}

bool Registry::conforms_to(std::uint32_t h, std::string_view cls) const {
    const auto* e = get(h);
    return e && class_derives(e->class_name, cls);
}

std::uint32_t Registry::find_entry_id(std::uint64_t id) const {
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (entries_[h - 1].entry_id == id) return h;
    return 0;
}

std::uint32_t Registry::find_device_name(std::string_view device_name) const {
    // Entries without a device name are skipped, or an empty query could match one of them.
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (!entries_[h - 1].device_name.empty() && entries_[h - 1].device_name == device_name &&
            class_derives(entries_[h - 1].class_name, "IOMedia"))
            return h;
    return 0;
}

const DiskPlace* Registry::place_of(std::string_view name) const {
    auto it = places_.find(std::string(name));
    return it == places_.end() ? nullptr : &it->second;
}

bool Registry::still_there(std::string_view name, const Roots& roots) const {
    const DiskPlace* place = place_of(name);
    if (!place || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    const auto found = scan::place_of(roots, std::string(name));
    // An equal folder with another sequence number means a different disk took the place; a size
    // that is 0 or unreadable means there is no medium.
    return found.canonical == place->canonical && found.seq == place->seq &&
           read_number(found.canonical + "/size").value_or(0) != 0;
}

const PropertyValue* Registry::describe(std::string_view device_name) const {
    auto it = descriptions_.find(std::string(device_name));
    return it == descriptions_.end() ? nullptr : &it->second;
}

}  // namespace zelvar::platform
