// SPDX-License-Identifier: GPL-3.0-or-later
// Drives, volumes, health reports and a read test under way made in one call, for the tests and
// benchmarks of the drive page and the test sheets: name only what a case is about, the rest keeps
// a plain default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Bridge/JobRecords.hpp"
#include "app_tests/drive_self_test_samples.hpp"

namespace halvora::pages {

struct VolumeFields {
    std::string bsd{};
    Volume::Kind kind = Volume::Kind::ContainerVolume;
    std::optional<std::string> parent{};
    std::optional<std::string> name{};
    std::optional<std::string> mount{};
    std::optional<std::string> filesystem{};
    std::int64_t size = 0;
    std::optional<std::int64_t> free{};
    bool writable = true;
};

inline Volume volume(const VolumeFields& f) {
    Volume v;
    v.device_name = f.bsd;
    v.kind = f.kind;
    v.parent = f.parent;
    v.name = f.name;
    v.mount_point = f.mount;
    v.filesystem = f.filesystem;
    v.size = f.size;
    v.free = f.free;
    v.writable = f.writable;
    return v;
}

struct DriveFields {
    std::string id = "disk4";
    std::string key{};
    std::string model = "Extreme Pro";
    std::optional<std::string> firmware{};
    Interface interface = Interface::Thunderbolt;
    std::string label = "Thunderbolt";
    std::int64_t capacity = 2'000'000'000'000;
    bool internal = false;
    HealthSupport::Kind health = HealthSupport::Kind::Nvme;
    std::vector<Volume> volumes{};
};

inline Drive drive(const DriveFields& f) {
    Drive d;
    d.id = f.id;
    d.key = f.key;
    d.model = f.model;
    d.firmware = f.firmware;
    d.interface = f.interface;
    d.interface_label = f.label;
    d.capacity = f.capacity;
    d.internal = f.internal;
    d.health_support.kind = f.health;
    d.volumes = f.volumes;
    return d;
}

// An NVMe report of a drive in use for half a year, with the engine's verdict.
inline HealthReport nvmeReport(const std::string& key, const std::string& verdict, std::int64_t time,
                               std::uint64_t mediaErrors = 0) {
    HealthReport r;
    r.drive_key = key;
    r.time = time;
    r.source = Source::Nvme;
    r.nvme.emplace();
    r.values.temperature_celsius = 38;
    r.values.percentage_used = 3;
    r.values.power_on_hours = 4321;
    r.values.bytes_written = 41'200'000'000'000;
    r.values.bytes_read = 98'000'000'000'000;
    r.values.unsafe_shutdowns = 17;
    r.values.media_errors = mediaErrors;
    r.assessment.verdict = halvora::testing::verdictOf(verdict);
    return r;
}

// A read test's snapshot while it runs: files read, bytes done of the total, the rate in bytes per
// second and the share done.
struct ReadingFields {
    std::uint64_t files = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<double> rate{};
    std::optional<double> fraction{};
};

inline JobSnapshot reading(const ReadingFields& f) {
    JobSnapshot s;
    s.kind = JobKind::ReadFiles;
    s.state = JobState::Running;
    s.progress.files_done = f.files;
    s.progress.bytes_done = f.done;
    s.progress.bytes_total = f.total;
    s.progress.rate = f.rate;
    s.progress.fraction = f.fraction;
    return s;
}

}  // namespace halvora::pages
