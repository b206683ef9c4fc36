// SPDX-License-Identifier: GPL-3.0-or-later
// The registry scan: every whole disk with the nodes around it, its
// partitions and mapped volumes, its disk descriptions and mounts, recorded as
// registry snapshots under the platform's own property names; and the drive
// list made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "classify.hpp"
#include "recorded.hpp"
#include "devices/ioregistry.hpp"
#include "devices/mounts.hpp"
#include "json.hpp"
#include "model.hpp"
#include "os/sysfs.hpp"
#include "sys.hpp"

namespace zelvar::system {

// One drive per whole disk, in BSD-name order. Never fails.
std::vector<model::Drive> scan(const platform::Roots& roots = platform::Roots::system());

}  // namespace zelvar::system

namespace zelvar::system::registry {

// How the registry is read: platform::Registry::build, unless a test looks on.
using Build = std::function<std::shared_ptr<const platform::Registry>(const platform::Roots&)>;

// One scan of the machine, kept for the reads that follow it: the registry, with each drive's route
// to its self-monitoring data, and the drive list made from it.
struct Scan {
    std::shared_ptr<const platform::Registry> registry;
    std::vector<model::Drive> drives;

    // The route the scan found for the device with registry entry `entry_id`, or nullptr.
    const platform::SmartPath* path_of(std::uint64_t entry_id) const;
};

// Scans the machine. Never fails.
std::shared_ptr<const Scan> scan_of(const platform::Roots& roots, const Build& build = {});

using MountMap = std::unordered_map<std::string, recorded::MountInfo>;

// A disk-description session.
class Da {
public:
    explicit Da(std::shared_ptr<const platform::Registry> registry) : reg_(std::move(registry)) {}
    // The description of a device name without "DADevicePath" and
    // "DAAppearanceTime"; empty when there is none.
    static json::Object describe(const Da& session, std::string_view device_name);

private:
    std::shared_ptr<const platform::Registry> reg_;
};

// Every whole disk, sorted by device name in natural order. Never fails.
std::vector<recorded::DiskSnapshot> snapshots(const platform::Roots& roots = platform::Roots::system());
// The snapshots of an already built registry.
std::vector<recorded::DiskSnapshot> snapshots_of(const std::shared_ptr<const platform::Registry>& registry,
                                                 const MountMap& mounts);

// Appends the media nodes below `object`, parents first.
void walk_media(const sys::IoObject& object, const std::string& parent, int depth,
                std::vector<recorded::MediaNode>& out, const Da* session, const MountMap& mounts);

// The entries of `props` whose names begin with one of `prefixes`, then small().
json::Object keep(const json::Object& props, const std::vector<std::string_view>& prefixes);
// `props` without values longer than 2048 bytes of JSON text and without
// texts ending "is not serializable".
json::Object small(const json::Object& props);
recorded::RegNode node(const sys::IoObject& object, json::Object props);

// The mount table by device name.
MountMap mounts(const platform::Roots& roots = platform::Roots::system());
recorded::MountInfo mount_info(const platform::FsStat& entry);

// The block storage driver's "Statistics" for a device name.
std::optional<json::Value> driver_statistics(std::string_view device_name,
                                             const platform::Roots& roots = platform::Roots::system());
// As driver_statistics, for a whole disk `registry` holds: the counters as they are now.
std::optional<json::Value> driver_statistics(const platform::Registry& registry, std::string_view device_name);

extern const std::vector<std::string_view> kMediaProps;
extern const std::vector<std::string_view> kAncestorProps;

}  // namespace zelvar::system::registry
