// SPDX-License-Identifier: GPL-3.0-or-later
// Drive classification: the facts the device scan found of one whole disk (platform::devices::DiskFacts)
// turned into a model::Drive with pure logic: no platform call, no clock, no state. Live scans
// and fixtures feed it the same record (a fixture's recorded snapshot through recorded::facts_of),
// so a recorded disk and a live one give the same drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/disk_facts.hpp"
#include "health/health.hpp"
#include "records/model.hpp"

namespace zelvar::classify {

using Facts = platform::devices::DiskFacts;

// ---------------------------------------------------------------- classification

// The whole derivation of a drive from the facts of its disk. Never fails. Its volumes
// are the whole disk's own when it is mounted, then the children's.
model::Drive classify(const Facts& f);

// What names a disk whatever the kernel calls it, for the key of a drive without a serial number:
// its World Wide Name ("wwn-0x5000c500a1b2c3d4"), else the way to it ("pci-0000:00:02.0"), else its
// partition table ("ptuuid-" and the table's UUID), else a loop device's image file, else where the
// kernel lists its device ("/devices/pci0000:00/0000:00:02.0/virtio1"); its kernel name only where
// none of these is known (a recording).
std::string lasting_name(const Facts& f);

model::Interface interface_of(const Facts& f);
model::Protocol protocol_of(const Facts& f, model::Interface interface);
model::HealthSupport health_support(const Facts& f, model::Interface interface, model::Protocol protocol);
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
// A partition type GUID's name ("EFI", "Linux Filesystem", …); other text unchanged.
std::string partition_type_name(std::string_view content);
// Whether a volume is a partition the system keeps for itself, by its type's name or its own: the
// EFI system partition, and Apple's boot and recovery containers on a disk a Mac formatted.
bool system_partition(const model::Volume& volume);
// One volume per block device with a kernel name, in order. A volume is named by its file
// system's label, else its partition entry's name (not a snapshot's), else, when it is mounted,
// for its size ("275 GB Volume"); a system partition is hidden.
std::vector<model::Volume> volumes(const std::vector<platform::devices::Volume>& children);

// A disk's counters as a health check reports them.
health::IoStats io_stats(const platform::devices::DiskStatistics& statistics);

// Natural sort key of a device name: the text before the first digit, the first
// run of digits as a number, and the rest; so disk2 sorts before disk10.
std::tuple<std::string, std::uint64_t, std::string> device_name_sort_key(std::string_view name);

}  // namespace zelvar::classify
