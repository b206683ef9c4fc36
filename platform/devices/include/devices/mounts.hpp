// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table: where each file system is mounted, what it is mounted from, its type and its
// sizes (statvfs's counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/sysfs.hpp"
#include "posix/mount_table.hpp"

namespace zelvar::platform::devices {

// A file system's space as `df` counts it, in bytes. What is free but kept back for root (ext4's
// reserved blocks) is neither used nor available to the person: it is its own part, so used +
// available + reserved is the size whenever the file system's counts are in order.
struct FsSpace {
    std::uint64_t total = 0;      // all blocks
    std::uint64_t used = 0;       // all blocks less the free ones
    std::uint64_t available = 0;  // what someone who isn't root may still write
    std::uint64_t reserved = 0;   // free, but only for root

    bool operator==(const FsSpace&) const = default;
};
// From the statistics' counts (f_blocks, f_bfree, f_bavail, in units of f_frsize); every product
// saturates instead of overflowing, and a count that runs backwards gives 0, never a wrap.
FsSpace fs_space(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail, std::uint64_t block_size);

// One line of the mount table, with its file system's counts.
struct MountedFs {
    // "/dev/" and the kernel's name of the block device when the mount's
    // device numbers name one (so "/dev/root" and "/dev/mapper/x" read as the
    // device they are); otherwise the source as the table gives it.
    std::string source;
    std::string mount_point;
    std::string type;
    std::uint64_t blocks = 0;  // in units of bsize
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;
    std::uint64_t bsize = 0;
    bool read_only = false;

    FsSpace space() const { return fs_space(blocks, bfree, bavail, bsize); }
};

// Every mounted file system. Mounts of a folder inside a file system (bind
// mounts, whose root is not "/") come before the mounts of whole file
// systems, so a reader that lets later entries win keeps the real mount.
// Sizes are asked only for file systems mounted from a block device.
// A process in a chroot sees no line for its own root (the mount lies outside it): the file system
// holding "/" then stands in the table as mounted at "/", from the device its numbers name.
std::vector<MountedFs> mounted_file_systems(const os::Roots& roots);

// The kernel's name of the block device numbered "<major>:<minor>" ("sda1"); none when the
// numbers name no block device (a tmpfs, an overlay).
std::optional<std::string> block_device_name(const os::Roots& roots, std::string_view dev_numbers);

// The mount table's lines, read by the root programs' stack.
using posix::MountLine;
using posix::parse_mountinfo;
using posix::parse_mountinfo_line;
using posix::unescape_mount_field;

// A file system the kernel made read-only after finding an error in it, since the machine started:
// its mount was made writable, ext4 (whose driver also mounts ext2 and ext3) counts an error in
// sysfs, the last one after the boot, and the file system is read-only: "ro" or "emergency_ro"
// among its own options, or, on kernels that show neither, errors=remount-ro in effect (ext4's own
// options in /proc/fs/ext4). A file system mounted read-only on purpose, one whose errors don't
// make it read-only, and one without an error since the boot are none of these; so are other
// file systems, whose drivers keep no such record.
struct ReadOnlyAfterError {
    std::string device;  // the kernel's name of the block device: "sda1", "dm-0"
    std::string mount_point;
};
// One for each such file system, named by its whole mount when it also has mounts of folders.
std::vector<ReadOnlyAfterError> read_only_after_error(const os::Roots& roots);

}  // namespace zelvar::platform::devices
