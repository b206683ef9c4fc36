// SPDX-License-Identifier: GPL-3.0-or-later
// Small readers for the kernel's device tree, the device database and the
// mount table. Every reader takes its root folders, so a fake tree serves
// tests the same way the live one serves the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelvar::platform::os {

struct Roots {
    std::string sys = "/sys";                        // the kernel's device tree
    std::string udev = "/run/udev/data";             // the device database
    std::string mountinfo = "/proc/self/mountinfo";  // the mount table
    std::string dev = "/dev";                        // device nodes
    std::string proc_fs = "/proc/fs";                // the file systems' own files (ext4's options)
    // Whether mounted file systems are asked for their sizes (off for fake trees
    // whose mount points do not exist here).
    bool statvfs = true;

    static Roots system() { return {}; }
};

// The whole content of a small file, or none when it cannot be read.
std::optional<std::string> read_file(const std::string& path, std::size_t limit = 65536);
// A sysfs attribute with white space trimmed at both ends; none when missing.
std::optional<std::string> read_attr(const std::string& path);
// A decimal (or 0x-prefixed hexadecimal) attribute.
std::optional<std::uint64_t> read_number(const std::string& path);
// Names in a folder (without "." and ".."), unsorted; empty when unreadable.
std::vector<std::string> list_dir(const std::string& path);
// Where a symbolic link points, resolved against the link's folder and
// normalised ("." and ".." removed); none when it is no link.
std::optional<std::string> resolve_link(const std::string& link);
std::string basename_of(std::string_view path);
std::string dirname_of(std::string_view path);

// What udev knows of one block device ("<major>:<minor>"), its properties by name; empty when it
// has no record of the device (yet). Where udev runs and `roots` are the system's, udev's library
// answers; elsewhere (a fake tree, a system without udev, a sandbox that hides its folder) the
// record files in `roots.udev` are read.
using UdevProps = std::unordered_map<std::string, std::string>;
UdevProps read_udev(const Roots& roots, std::string_view dev_numbers);
// The "E:" lines of the device's record file in `roots.udev` ("b<major>:<minor>").
UdevProps read_udev_file(const Roots& roots, std::string_view dev_numbers);

// Whether udev runs: its daemon's control socket is in its folder.
bool udev_runs(const std::string& run_dir = "/run/udev");
// Who answers read_udev for `roots`: udev's library only for the system's own folders.
enum class UdevSource { Library, Files };
UdevSource udev_source(const Roots& roots, bool udev_running);
// Decodes the database's \xNN escapes (used by the *_ENC properties).
std::string udev_decode(std::string_view s);
// A property's text, trimmed: its decoded "_ENC" form when there is one;
// none when missing or blank.
std::optional<std::string> udev_text(const UdevProps& u, const std::string& key);

}  // namespace zelvar::platform::os
