// SPDX-License-Identifier: GPL-3.0-or-later
// Facts about the startup disk that walking folders cannot give: volumes and
// snapshots of its container, local backup snapshots, swap, and the simulators
// the developer tools know, asked of the system's command-line tools. Every
// probe is optional: a tool that is missing, fails or prints something
// unexpected leaves its facts empty, and nothing here reports an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "storage.hpp"

namespace zelvar::storage::probe {

struct Volume {
    std::string name;
    std::string role;  // its first role
    std::uint64_t used = 0;
};

struct Snapshot {
    std::string name;
    bool purgeable = false;
};

struct Simulator {
    std::string udid;
    std::string name;
    std::string runtime;  // display form, such as "iOS 17.2"
    bool available = true;
};

// What the probes found for one scan or clean; everything starts empty.
struct Facts {
    std::optional<std::uint64_t> container_total, container_free, swap, purgeable;
    std::vector<Volume> volumes;      // every volume of the data volume's container
    std::vector<Snapshot> snapshots;  // the data volume's snapshots that are not backups
    std::optional<std::string> system_volume, data_device;
    std::optional<std::vector<std::string>> local_snapshots;  // such as 2024-05-01-123456
    std::optional<std::vector<Simulator>> simulators;
};

// The container that holds the data volume.
struct Apfs {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::vector<Volume> volumes;
    std::optional<std::string> system_volume;
    std::optional<std::string> data_device;
};

// How long a tool may run before it is stopped and counts as failed.
inline constexpr std::chrono::seconds tool_time_limit{60};

Facts gather(const std::filesystem::path& home);

// The tool's standard output (invalid UTF-8 replaced) when it started and
// ended with status 0; standard input is empty and standard error dropped.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& arguments);
// Property-list data converted to JSON by the system's converter.
std::optional<json::Value> plist(const std::string& data);
// One value of a property-list file, trimmed; none when missing or empty.
std::optional<std::string> plist_value(const std::filesystem::path& file, std::string_view key);

std::optional<Apfs> parse_apfs(const json::Value& listing, const std::optional<std::string>& data_device);
std::vector<Snapshot> parse_snapshots(const json::Value& listing);
std::vector<std::string> parse_tmutil(std::string_view text);
std::vector<Simulator> parse_simctl(const json::Value& listing);
// The total of the swap areas the kernel lists (/proc/swaps), in bytes.
std::optional<std::uint64_t> parse_swaps(std::string_view text);

// Seconds since 1970 of a backup snapshot name such as 2024-05-01-123456, in
// local time.
std::optional<std::int64_t> snapshot_time(std::string_view name);
// Seconds since 1970 of a UTC time such as 2024-05-01T12:34:56Z.
std::optional<std::int64_t> iso_time(std::string_view text);

// The first of the usual install folders that holds a regular file `name`.
std::optional<std::filesystem::path> find_tool(std::string_view name, const std::filesystem::path& home);

// The name the system gives the volume it runs from: the label of its root
// file system, else the system's own name (os-release's PRETTY_NAME), else
// the host name.
std::string system_name(const SystemNames& names);
// The system's name in an os-release text: PRETTY_NAME, else NAME, unquoted
// as a shell would; none when it has neither.
std::optional<std::string> os_release_name(std::string_view text);

// Space the file system could free on demand. Linux keeps no such reserve, so
// there is never a value.
std::optional<std::uint64_t> purgeable(const std::filesystem::path& path);

namespace detail {
// The outside world of `gather`, replaceable in tests: running a tool with
// optional standard input, and reading the swap total.
struct World {
    std::function<std::optional<std::string>(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::optional<std::string>& input)>
        run;
    std::function<std::optional<std::uint64_t>()> swap;
    std::function<bool(const std::filesystem::path&)> is_dir;
};
World system_world();
Facts gather(const std::filesystem::path& home, const World& world);
}  // namespace detail

}  // namespace zelvar::storage::probe
