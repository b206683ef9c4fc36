// The mount table, in the shape of the platform's file-system statistics:
// where each file system is mounted, what it is mounted from, its type and
// its sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/sysfs.hpp"

namespace zelvar::platform {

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

struct FsStat {
    // "/dev/" and the kernel's name of the block device when the mount's
    // device numbers name one (so "/dev/root" and "/dev/mapper/x" read as the
    // device they are); otherwise the source as the table gives it.
    std::string mntfromname;
    std::string mntonname;
    std::string fstypename;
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
std::vector<FsStat> getfsstat(const Roots& roots);

// One line of the mount table (/proc/<pid>/mountinfo), with the escapes
// (\040 and the like) decoded.
struct MountLine {
    std::string dev_numbers;  // "major:minor"
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mount_point;
    std::string options;
    std::string fstype;
    std::string source;
    std::string super_options;
};
// False for a malformed line.
bool parse_mountinfo_line(std::string_view line, MountLine& out);
// Every well-formed line of a mount table's text, in table order.
std::vector<MountLine> parse_mountinfo(std::string_view text);
// Decodes the \NNN octal escapes the kernel puts in mount table fields; a
// backslash without three octal digits stays as it is.
std::string unescape_mount_field(std::string_view field);

}  // namespace zelvar::platform
