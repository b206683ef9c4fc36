// SPDX-License-Identifier: GPL-3.0-or-later
// An in-memory object registry of the machine's storage, built from the
// kernel's device tree and the device database: every disk with the block
// storage driver and device above it, the buses and controllers above those,
// the partitions and mapped volumes below it. Nodes carry class names, names,
// entry IDs and property tables under the platform's own property names, and
// the disk descriptions (keyed by the kernel's device name) come with it. The
// scan that fills it is in scan/, a file per bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cf_value.hpp"
#include "disk_facts.hpp"
#include "os/sysfs.hpp"
#include "smart/usb_bridge.hpp"

namespace zelvar::platform {

struct RegEntry {
    std::string class_name;
    std::string name;
    std::uint64_t entry_id = 0;
    PropertyValue props = PropertyValue::dictionary();
    std::uint32_t parent = 0;  // handle, 0 for none
    std::vector<std::uint32_t> children;
    SmartPath smart;
    std::string device_name;  // media nodes
};

class Registry {
public:
    // Reads the machine (or the fake tree the roots name). Never fails: what
    // cannot be read is left out.
    static std::shared_ptr<Registry> build(const Roots& roots);

    // Handles are 1-based; 0 is no object.
    const RegEntry* get(std::uint32_t handle) const;
    std::uint32_t add(RegEntry entry, std::uint32_t parent);
    // Every object whose class is `cls` or derives from it, in registry order.
    std::vector<std::uint32_t> matching(std::string_view cls) const;
    bool conforms_to(std::uint32_t handle, std::string_view cls) const;
    std::uint32_t find_entry_id(std::uint64_t id) const;
    std::uint32_t find_device_name(std::string_view device_name) const;

    // The disk description of a device name, or nullptr.
    const PropertyValue* describe(std::string_view device_name) const;
    void set_description(std::string device_name, PropertyValue desc) {
        descriptions_[std::move(device_name)] = std::move(desc);
    }

    // Where the scan found the whole disk of kernel name `name`, or nullptr.
    const DiskPlace* place_of(std::string_view name) const;
    void set_place(std::string name, DiskPlace place) { places_[std::move(name)] = std::move(place); }
    // Whether the kernel's disk `name` is still the one the scan found, with a medium in it: the
    // same folder and the same disk sequence number. Reads three small files; never scans.
    bool still_there(std::string_view name, const Roots& roots) const;

    // Handle bookkeeping: each handle handed to a caller is retained once and
    // must be released once.
    void retain() const { outstanding_.fetch_add(1, std::memory_order_relaxed); }
    void release() const { outstanding_.fetch_sub(1, std::memory_order_relaxed); }
    long outstanding() const { return outstanding_.load(std::memory_order_relaxed); }

    std::size_t size() const { return entries_.size(); }

private:
    std::vector<RegEntry> entries_;
    std::unordered_map<std::string, PropertyValue> descriptions_;
    std::unordered_map<std::string, DiskPlace> places_;
    mutable std::atomic<long> outstanding_{0};
};

// The I/O counters of the whole disk whose canonical sysfs folder is `canonical`, under the names
// of the block storage driver's "Statistics"; none when its "stat" file can't be read.
std::optional<PropertyValue> disk_statistics(const std::string& canonical);

// Whether class `cls` is `base` or derives from it.
bool class_derives(std::string_view cls, std::string_view base);

}  // namespace zelvar::platform
