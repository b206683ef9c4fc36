// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/mounts.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace zelvar::platform::devices {

namespace {

// Turns the mount table into two answers: which file systems are mounted, with their sizes, and
// which ext4 ones stopped accepting writes after an error. Both parse roots.mountinfo and follow a
// line's device numbers through the links under dev/block to the kernel's device name. A table
// that can't be read gives an empty list in either case.
bool has_option(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        // Whole options are compared, so "ro" is not found in "rw,errors=remount-ro".
        if (options.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// Sizes and read-only state from the file system itself.
void add_sizes(MountedFs& s) {
    struct statvfs v {};
    // On failure the sizes stay 0 and the read-only state stays as the mount table gave it.
    if (::statvfs(s.mount_point.c_str(), &v) != 0) return;
    s.bsize = v.f_frsize ? v.f_frsize : v.f_bsize;
    s.blocks = v.f_blocks;
    s.bfree = v.f_bfree;
    s.bavail = v.f_bavail;
    s.read_only = s.read_only || (v.f_flag & ST_RDONLY);
}

}  // namespace

std::optional<std::string> block_device_name(const os::Roots& roots, std::string_view dev_numbers) {
    // Major number 0 marks file systems without a block device of their own, such as tmpfs.
    if (dev_numbers.empty() || dev_numbers.starts_with("0:")) return std::nullopt;
    auto dev = os::resolve_link(roots.sys + "/dev/block/" + std::string(dev_numbers));
    if (!dev) return std::nullopt;
    return os::basename_of(*dev);
}

FsSpace fs_space(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail, std::uint64_t block_size) {
    const auto bytes = [block_size](std::uint64_t n) {
        std::uint64_t r;
        return __builtin_mul_overflow(n, block_size, &r) ? UINT64_MAX : r;
    };
    // With 100 blocks, 30 free, 25 available and a block size of 4096, used is 70 blocks (286720
    // bytes), available 25 (102400) and reserved 5 (20480), which add up to the total of 409600.
    FsSpace s;
    s.total = bytes(blocks);
    s.used = bytes(blocks > bfree ? blocks - bfree : 0);
    s.available = bytes(bavail);
    s.reserved = bytes(bfree > bavail ? bfree - bavail : 0);
    return s;
}

std::vector<MountedFs> mounted_file_systems(const os::Roots& roots) {
    std::vector<MountedFs> folders, whole;
    auto text = os::read_file(roots.mountinfo, 16 << 20);
    if (!text) return {};
    for (const MountLine& m : parse_mountinfo(*text)) {
        MountedFs s;
        s.mount_point = m.mount_point;
        s.type = m.fstype;
        s.source = m.source;
        bool block = false;
        if (auto dev = block_device_name(roots, m.dev_numbers)) {
            s.source = "/dev/" + *dev;
            block = true;
        }
        // Btrfs mounts carry anonymous device numbers, so the lookup above finds nothing; their
        // /dev/ source still gets them their sizes.
        if (!block && s.source.starts_with("/dev/")) block = true;
        s.read_only = has_option(m.options, "ro") || has_option(m.super_options, "ro");
        if (block && roots.statvfs) add_sizes(s);
        (m.root == "/" ? whole : folders).push_back(std::move(s));
    }
    const auto is_root = [](const MountedFs& s) { return s.mount_point == "/"; };
    struct stat root {};
    // Only the live table: a fake tree's "/" is not this machine's.
    if (roots.statvfs && std::none_of(whole.begin(), whole.end(), is_root) &&
        std::none_of(folders.begin(), folders.end(), is_root) && ::stat("/", &root) == 0) {
        // When no line covers "/", its device is taken from stat instead. The entry made here has
        // no type, and its read-only state comes from statvfs alone.
        const std::string numbers = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
        if (auto dev = block_device_name(roots, numbers)) {
            MountedFs s;
            s.source = "/dev/" + *dev;
            s.mount_point = "/";
            add_sizes(s);
            whole.push_back(std::move(s));
        }
    }
    folders.insert(folders.end(), std::make_move_iterator(whole.begin()), std::make_move_iterator(whole.end()));
    return folders;
}

std::vector<ReadOnlyAfterError> read_only_after_error(const os::Roots& roots) {
    std::vector<ReadOnlyAfterError> out;
    auto text = os::read_file(roots.mountinfo, 16 << 20);
    if (!text) return out;
    timespec real{}, since_boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
    // Boot time on the wall clock. Both clocks lose their fractions, so one second is taken off to
    // keep the result from landing after the real boot: 1000.2 less 300.9 is 699.3, while whole
    // seconds give 700, then 699.
    const auto boot = static_cast<std::uint64_t>(std::max<time_t>(real.tv_sec - since_boot.tv_sec - 1, 0));
    for (const MountLine& m : parse_mountinfo(*text)) {
        if (m.dev_numbers.starts_with("0:") || has_option(m.options, "ro")) continue;
        const auto dev = os::resolve_link(roots.sys + "/dev/block/" + m.dev_numbers);
        if (!dev) continue;
        const std::string name = os::basename_of(*dev);
        // ext4's folders are named after the device; a file system of another driver has none.
        const std::string counts = roots.sys + "/fs/ext4/" + name;
        const auto errors = os::read_number(counts + "/errors_count");
        const auto last = os::read_number(counts + "/last_error_time");
        // Ext4 keeps its error count and time on disk across reboots, so an error older than this
        // boot says nothing about the present state.
        if (!errors || *errors == 0 || !last || *last < boot) continue;
        // Newer kernels keep the file system writable underneath and show "emergency_ro"; some
        // show nothing at all, so the setting that made it read-only stands for the state.
        const auto remount_ro = [&] {
            if (has_option(m.super_options, "errors=remount-ro")) return true;
            const auto own = os::read_file(roots.proc_fs + "/ext4/" + name + "/options");
            // The added newlines let the first and last lines match too, while still requiring a
            // whole line.
            return own && ("\n" + *own + "\n").find("\nerrors=remount-ro\n") != std::string::npos;
        };
        if (!has_option(m.super_options, "ro") && !has_option(m.super_options, "emergency_ro") && !remount_ro())
            continue;
        // A device is reported once however often it is mounted. A bind mount seen first gives way
        // to a later mount of the whole file system.
        const auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.device == name; });
        if (same == out.end())
            out.push_back({name, m.mount_point});
        else if (m.root == "/")
            same->mount_point = m.mount_point;
    }
    return out;
}

}  // namespace zelvar::platform::devices
