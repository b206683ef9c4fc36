// SPDX-License-Identifier: GPL-3.0-or-later
// The device scan: every whole disk of the machine (or of the fake tree the roots name), read from
// the kernel's device tree, the device database and the mount table into one DiskFacts each. The
// scan itself is in scan/, a file per bus behind one table of probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/disk_facts.hpp"
#include "os/sysfs.hpp"

namespace zelvar::platform::devices {

// One scan of the machine.
struct DiskScan {
    std::vector<DiskFacts> disks;  // in the order of their kernel names' bytes

    // The disk of kernel name `name`, or nullptr.
    const DiskFacts* disk(std::string_view name) const;
    // The disk whose device has the id `device_id` (DiskFacts::smart.device_id), or nullptr.
    const DiskFacts* with_device(std::uint64_t device_id) const;
    // Whether the kernel's disk `name` is still the one the scan found, with a medium in it: the
    // same folder and the same disk sequence number. Reads three small files; never scans.
    bool still_there(std::string_view name, const os::Roots& roots) const;
};

// Reads the machine. Never fails: what cannot be read is left out.
DiskScan scan_disks(const os::Roots& roots);

// The I/O counters of the whole disk whose canonical sysfs folder is `canonical`, as they are now;
// none when its "stat" file can't be read.
std::optional<DiskStatistics> disk_statistics(const std::string& canonical);

}  // namespace zelvar::platform::devices
