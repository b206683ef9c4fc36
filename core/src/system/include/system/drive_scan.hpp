// SPDX-License-Identifier: GPL-3.0-or-later
// The drive list of the machine: the device scan's facts of every whole disk, each classified into
// a drive; and the scan kept for the health reads after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/disks.hpp"
#include "support/json.hpp"
#include "records/model.hpp"
#include "os/sysfs.hpp"

namespace zelvar::system {

// One drive per whole disk, in the natural order of the kernel's names. Never fails.
std::vector<model::Drive> scan(const platform::os::Roots& roots = platform::os::Roots::system());

}  // namespace zelvar::system

namespace zelvar::system::drive_scan {

// How the machine is read: platform::devices::scan_disks, unless a test looks on.
using ScanDisks = std::function<std::shared_ptr<const platform::devices::DiskScan>(const platform::os::Roots&)>;

// One scan of the machine, kept for the reads that follow it: each disk's facts, with its route to
// its self-monitoring data, and the drive list made from them.
struct Scan {
    std::shared_ptr<const platform::devices::DiskScan> disks;
    std::vector<model::Drive> drives;

    // The route the scan found to the device with id `device_id`, or nullptr.
    const platform::devices::SmartPath* path_of(std::uint64_t device_id) const;
};

// Scans the machine. Never fails.
std::shared_ptr<const Scan> scan_of(const platform::os::Roots& roots, const ScanDisks& scan_disks = {});

// The facts of whole disks as JSON, every member written (null when absent), for the backend's
// snapshot. The route to a disk's device (a path on this machine) isn't written.
json::Value to_value(const platform::devices::DiskFacts& facts);
json::Value to_value(const std::vector<platform::devices::DiskFacts>& list);

}  // namespace zelvar::system::drive_scan
