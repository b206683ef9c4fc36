// SPDX-License-Identifier: GPL-3.0-or-later
// The facts of the mounted volume that holds a path, as the C interface hands them out: the engine's
// checks find them (core/src/jobs' volume.hpp) and the application reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace zelvar::volume {

// The mounted volume that holds a path. Members in JSON order.
struct VolumeInfo {
    std::string path;                        // as asked
    std::string mount_point;                 // where the volume is mounted
    std::string device;                      // what it is mounted from
    std::optional<std::string> device_name;  // device without "/dev/", for devices under /dev; "bsd_name"
    std::string filesystem;                  // type name, such as "ext4"
    std::uint64_t total = 0;
    std::uint64_t available = 0;  // to unprivileged users
    std::uint64_t used = 0;       // from the free blocks, so total need not be available + used
    std::uint64_t reserved = 0;   // free but kept for root: total = used + available + reserved
    bool read_only = false;
    bool local = true;  // not a network file system

    bool operator==(const VolumeInfo&) const = default;
};

// `bsd_name` left out when there is none.
void write_json(json::Writer& w, const VolumeInfo& info);
// Compact JSON object.
std::string to_json(const VolumeInfo& info);
// Every member but `bsd_name` required, as the interface always writes them; unknown keys skipped,
// repeated keys refused.
json::Read<VolumeInfo> read_volume_info(json::Parser& p);

}  // namespace zelvar::volume
