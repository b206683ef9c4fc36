// SPDX-License-Identifier: GPL-3.0-or-later
// halvora-fsck: checks one file system without repairing anything. Given a mounted
// volume, a block device or a file-system image, it finds the file system's
// type, runs that type's checker in its read-only mode with the output passed
// straight through, and ends with the checker's status as its own.
//
// Run through pkexec (PKEXEC_UID set), it runs as root for someone who may not
// read the target themselves, and checks only a drive or a partition: a block
// device, or the one a mounted volume is on. That device is opened once,
// without following a link or waiting on a pipe, checked to be the block
// device looked at, and handed to the checker as that open descriptor, so
// nothing put in its place meanwhile is read as root.
//
// A file system mounted for writing changes under a checker that only reads,
// which then reports errors a healthy one doesn't have: it isn't checked, and
// nothing is checked that the kernel doesn't vouch for. A device is claimed,
// whatever its format: an exclusive open of it fails while a file system is
// mounted from it in any mount namespace or another program holds it, and it
// is kept until the checker has ended, so nothing mounts the device meanwhile.
// An image file is refused while a loop device reads it (its device is checked
// instead), and is claimed by a read lease, which the kernel grants only while
// nothing has the file open for writing and breaks when anything opens it for
// writing: a check during which that happened counts as not run.
//
// Exit status: once the checker ran to its end, its status in fsck's
// convention (0 no errors, 1 and 2 errors fixed, 4 errors left, 8 an
// operational error, 16 a usage error, 32 cancelled, 128 a shared-library
// error; a checker with a convention of its own has its status put into
// fsck's). Otherwise a status with bit 64 set, which fsck never gives: 77 when
// the check needs privileges this user lacks, 69 when the target can't be
// checked here at all, the checker ended by a signal or stopped at its time
// limit among them (the helper's last line on standard output says why), 64
// on bad usage. The engine reads the verdict from this status alone, never
// from the text (root/fsck_helper.hpp).
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "root/fsck_helper.hpp"
#include "posix/mount_table.hpp"
#include "posix/process.hpp"

namespace {

namespace posix = zelvar::platform::posix;
namespace root = zelvar::platform::root;
using namespace root::fsck_helper;

struct Checker {
    const char* fs;
    const char* program;
    std::vector<const char*> read_only_args;
    // Whether its exit status follows fsck's convention; the others answer 0 for a clean file
    // system, 1 for errors found (left, as nothing is repaired) and anything else for a failure.
    bool fsck_status;
};

// Every checker in its mode that only reads.
const Checker kCheckers[] = {
    {"ext2", "e2fsck", {"-f", "-n"}, true},
    {"ext3", "e2fsck", {"-f", "-n"}, true},
    {"ext4", "e2fsck", {"-f", "-n"}, true},
    {"xfs", "xfs_repair", {"-n"}, false},
    // btrfs's own mount check is an exclusive open, which this helper's own claim on the device
    // would fail: --force leaves it out, the claim being that check.
    {"btrfs", "btrfs", {"check", "--readonly", "--force"}, false},
    {"vfat", "fsck.vfat", {"-n"}, false},
    {"exfat", "fsck.exfat", {"-n"}, true},
    {"f2fs", "fsck.f2fs", {"--dry-run"}, false},
    {"ntfs", "ntfsfix", {"--no-action"}, false},
};

// The checker's exit status in fsck's convention.
int fsck_status(const Checker& checker, int status) {
    if (checker.fsck_status) return status;
    return status == 0 ? 0 : status == 1 ? kFsckErrorsLeft : kFsckOperationalError;
}

[[noreturn]] void cant_check(const std::string& why) {
    std::printf("%s\n", why.c_str());
    std::exit(kExitCantCheck);
}

std::string quoted(const std::string& s) { return "\u201c" + s + "\u201d"; }

// White space, Unicode's included, as UTF-8.
constexpr std::string_view kSpaces[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
    "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
    "\u202f", "\u205f", "\u3000",
};

// `s` without the white space around it.
std::string trimmed(std::string_view s) {
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view space : kSpaces) {
            for (; s.starts_with(space); cut = true) s.remove_prefix(space.size());
            for (; s.ends_with(space); cut = true) s.remove_suffix(space.size());
        }
    }
    return std::string(s);
}

// Whether the file system itself is read-only, not only this mount of it: then no mount anywhere
// writes it.
bool mounted_read_only(const posix::MountLine& m) {
    return m.super_options == "ro" || m.super_options.starts_with("ro,");
}

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file system type from the superblock read through `fd`; empty when unknown.
std::string probe(int fd) {
    std::vector<unsigned char> b(65536 + 4096, 0);
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    auto at = [&](std::size_t off, const char* magic) {
        const std::size_t len = std::strlen(magic);
        return off + len <= got && std::memcmp(b.data() + off, magic, len) == 0;
    };
    auto u16 = [&](std::size_t off) { return off + 2 <= got ? b[off] | (b[off + 1] << 8) : 0; };
    auto u32 = [&](std::size_t off) {
        return off + 4 <= got ? std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 |
                                    std::uint32_t(b[off + 2]) << 16 | std::uint32_t(b[off + 3]) << 24
                              : 0u;
    };
    if (u16(1080) == 0xEF53) return "ext4";
    if (at(0, "XFSB")) return "xfs";
    if (at(65536 + 64, "_BHRfS_M")) return "btrfs";
    if (at(3, "EXFAT   ")) return "exfat";
    if (at(3, "NTFS    ")) return "ntfs";
    if (u32(1024) == 0xF2F52010u) return "f2fs";
    if (u16(510) == 0xAA55 && (at(54, "FAT") || at(82, "FAT32"))) return "vfat";
    return {};
}

[[noreturn]] void no_permission(const std::string& device) {
    std::printf("Checking %s needs administrator privileges: permission denied.\n", quoted(device).c_str());
    std::exit(kExitNoPermission);
}

[[noreturn]] void only_devices(const std::string& target) {
    cant_check("Only a drive or a partition is checked with an administrator's rights, and " + quoted(target) +
               " is neither.");
}

// The block device at `device` (its links resolved), opened once for reading: anything else in
// its place, or put there after it was looked at, is refused without being opened or waited on.
int open_block_device(const std::string& device) {
    char buf[PATH_MAX];
    struct stat seen {};
    if (!::realpath(device.c_str(), buf) || ::lstat(buf, &seen) != 0 || !S_ISBLK(seen.st_mode))
        only_devices(device);
    const int fd = ::open(buf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP) cant_check(quoted(device) + " can't be opened: " + std::strerror(errno) + ".");
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != seen.st_rdev)
        cant_check(quoted(device) + " changed while it was being opened, so it wasn't checked.");
    ::fcntl(fd, F_SETFL, 0);  // a device's reads may wait: it is the device that was asked for
    return fd;
}

enum class MountState { none, read_only, writable };

// How the file system on the block device `device` is mounted here: not at all, only read-only,
// or writable somewhere.
MountState mount_state(const std::vector<posix::MountLine>& mounts, const struct stat& device) {
    MountState state = MountState::none;
    for (const auto& m : mounts) {
        // A disk's file system names its device in /dev; other sources aren't looked up.
        struct stat source {};
        if (!m.source.starts_with("/dev/") || ::stat(m.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode))
            continue;
        if (source.st_rdev == device.st_rdev)
            state =
                mounted_read_only(m) && state != MountState::writable ? MountState::read_only : MountState::writable;
    }
    return state;
}

// Whether something other than this helper has the device open exclusively (a file system mounted
// from it in any mount namespace, device-mapper, RAID, another program): the kernel answers an
// exclusive open of it with EBUSY then. Otherwise the open is the helper's claim on the device,
// held (as the descriptor returned) until the checker has ended, so nothing mounts it meanwhile.
// The device is opened through `fd`, so it is the one already looked at.
int claim(int fd, bool& busy) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int held = ::open(self.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    busy = held < 0 && errno == EBUSY;
    return held;
}

// The loop device that reads the image `image` (the same file, by device and inode), or nothing.
// As root the loop device itself says which file it reads; otherwise the name sysfs gives it is
// looked up here.
std::string loop_reading(const struct stat& image) {
    DIR* dir = ::opendir("/sys/block");
    if (!dir) cant_check("The loop devices can't be listed: " + std::string(std::strerror(errno)) + ".");
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!name.starts_with("loop") || name.size() == 4 || name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        const std::string node = "/dev/" + name;
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            loop_info64 info {};
            const int rc = ::ioctl(fd, LOOP_GET_STATUS64, &info);
            const int error = errno;
            ::close(fd);
            if (rc == 0 || error == ENXIO) {  // ENXIO: it reads no file
                if (rc == 0 && info.lo_device == image.st_dev && info.lo_inode == image.st_ino) found = node;
                continue;
            }
        }
        std::string backing = read_all(("/sys/block/" + name + "/loop/backing_file").c_str());
        if (backing.ends_with('\n')) backing.pop_back();
        struct stat file {};
        if (!backing.empty() && ::stat(backing.c_str(), &file) == 0 && file.st_dev == image.st_dev &&
            file.st_ino == image.st_ino)
            found = node;
    }
    ::closedir(dir);
    return found;
}

void lease_broken(int) {}

// Claims the image open at `fd` (read-only) for the check with a read lease, or refuses it. The
// kernel grants one only while nothing has the file open for writing (a loop device's writer, a
// program, in any mount namespace), and breaks it when anything opens the file for writing while
// it is held: `still_claimed` says afterwards whether that happened.
void claim_image(int fd, const std::string& image) {
    // The kernel's word of a break is a signal, which would end the helper; F_GETLEASE tells of it.
    struct sigaction quiet {};
    quiet.sa_handler = lease_broken;
    quiet.sa_flags = SA_RESTART;
    ::sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGIO, &quiet, nullptr);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return;
    const std::string why = errno == EAGAIN ? " is open for writing (by a loop device or a program, here or in another "
                                              "mount namespace), so its file system can't be judged while it may "
                                              "change: check it again once nothing writes it."
                            : errno == EACCES || errno == EPERM
                                ? " can't be claimed for the check, which only its owner or an administrator may do, "
                                  "so it isn't checked."
                                : " can't be claimed for the check (" + std::string(std::strerror(errno)) +
                                      "), so whether anything writes it meanwhile can't be known, and it isn't "
                                      "checked.";
    cant_check(quoted(image) + why);
}

bool still_claimed(int fd) { return ::fcntl(fd, F_GETLEASE) == F_RDLCK; }

// Refuses, before it runs, a checker that would only refuse the mounted file system itself (its
// "mounted" exit status is the one it gives for errors found), or one that would read a file
// system changing under it and report what is in flux as errors. `busy`: something the mount
// table here doesn't show may mount or hold the device.
void refuse_if_mounted(const FileSystem& fs, const Checker& checker, const std::string& device, MountState state,
                       bool busy) {
    const std::string name(fs.name);
    if (state == MountState::none && busy)
        cant_check(quoted(device) + " is mounted where this check can't see it (in another mount namespace, such as "
                   "a container's or a service's) or held by another program, so its " + name +
                   " file system can't be judged while it may change: unmount it or stop what holds it, then check "
                   "it again (the check only reads it).");
    if (state == MountState::none) return;
    if (fs.mounted == WhileMounted::none)
        cant_check(quoted(device) + " holds a mounted " + name + " file system, which " + checker.program +
                   " can't check while it is mounted: unmount it first.");
    if (state == MountState::writable)
        cant_check(quoted(device) + " holds " + std::string(fs.article) + " " + name +
                   " file system mounted for writing, which can't be judged while it may change: unmount it or "
                   "mount it read-only, then check it again (the check only reads it).");
}

std::string find_program(const char* name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--") args.erase(args.begin());
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: halvora-fsck [--] VOLUME|DEVICE|IMAGE\n");
        return kExitUsage;
    }
    const bool for_another_user = std::getenv("PKEXEC_UID") != nullptr;
    std::string target = args[0];
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        // The caller may hand a name with blanks around it, or a bare device name.
        std::string name = trimmed(target);
        if (name.find('/') == std::string::npos && !name.empty()) name = "/dev/" + name;
        if (name.empty() || ::stat(name.c_str(), &st) != 0) cant_check(quoted(target) + " doesn't exist.");
        target = name;
    }
    // What may be checked: a device, or (for the person's own run) a file-system image.
    const auto checkable = [&](const struct stat& s) {
        return S_ISBLK(s.st_mode) || (S_ISREG(s.st_mode) && !for_another_user);
    };

    const auto mounts = posix::parse_mountinfo(read_all("/proc/self/mountinfo"));
    std::string device, fs;
    if (S_ISDIR(st.st_mode)) {
        char buf[PATH_MAX];
        const std::string canon = ::realpath(target.c_str(), buf) ? buf : target;
        const posix::MountLine* hit = nullptr;
        for (const auto& m : mounts)
            if (m.mount_point == canon) hit = &m;  // the last mount on a point is the visible one
        if (!hit) cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
        device = hit->source;
        fs = hit->fstype;
        struct stat dev {};
        if (::stat(device.c_str(), &dev) != 0 || !checkable(dev))
            cant_check("The " + quoted(fs) + " file system of " + quoted(target) +
                       " isn't stored on a disk, so it has no checker.");
        if (fs == "vfat" || fs == "msdos" || fs == "fat") fs = "vfat";
        if (fs == "ntfs3") fs = "ntfs";
    } else if (checkable(st)) {
        device = target;
    } else if (for_another_user) {
        only_devices(target);
    } else {
        cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
    }

    // As root for someone else the device is opened once, here, and the checker reads that;
    // otherwise the checker opens the path itself, and an open here reads the superblock, asks
    // whether it may, and claims a device.
    int fd = for_another_user ? open_block_device(device) : -1;
    const auto open_here = [&] {
        if (fd >= 0) return;
        fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) no_permission(device);
        if (fd < 0) cant_check(quoted(device) + " can't be opened: " + std::strerror(errno) + ".");
    };
    if (fs.empty()) {
        open_here();
        fs = probe(fd);
        if (fs.empty()) cant_check(quoted(device) + " holds no file system this tool knows how to check.");
    }

    const Checker* checker = nullptr;
    for (const auto& c : kCheckers)
        if (fs == c.fs) checker = &c;
    const FileSystem* known = checker ? file_system(checker->fs) : nullptr;
    if (!known) cant_check("The " + quoted(fs) + " file system of " + quoted(device) + " has no checker here.");
    // Whatever the format, what is checked is claimed first, or not checked.
    open_here();
    struct stat checked {};
    if (::fstat(fd, &checked) != 0) cant_check(quoted(device) + " can't be looked at: " + std::strerror(errno) + ".");
    int held = -1;
    const bool image = S_ISREG(checked.st_mode);
    if (image) {
        if (const std::string loop = loop_reading(checked); !loop.empty())
            cant_check(quoted(device) + " is read by the loop device " + loop + ", which may change it: check " + loop +
                       " (or the volume mounted from it) instead.");
        claim_image(fd, device);
    } else if (S_ISBLK(checked.st_mode)) {
        bool busy = false;
        held = claim(fd, busy);
        if (held < 0 && !busy)
            cant_check(quoted(device) + " can't be claimed for the check (" + std::strerror(errno) +
                       "), so whether anything mounts it meanwhile can't be known, and it isn't checked.");
        refuse_if_mounted(*known, *checker, device, mount_state(mounts, checked), busy);
    } else {
        cant_check(quoted(device) + " is neither a block device nor a file-system image, so it can't be claimed for "
                   "the check.");
    }
    const std::string program = find_program(checker->program);
    if (program.empty())
        cant_check("Checking " + quoted(device) + " needs " + checker->program + ", which isn't installed.");

    std::printf("Checking %s (%s) with %s, read-only: nothing will be repaired.\n", quoted(device).c_str(), fs.c_str(),
                checker->program);
    std::fflush(stdout);
    // The checker gets the standard three descriptors and, as root, the device's as its descriptor
    // 3; nothing else. It stays in this helper's process group, so whoever stops the helper (the
    // engine, at a cancel) stops the checker too, and its output is passed straight through.
    posix::RunOptions options;
    options.timeout = kTimeLimit;
    options.own_group = false;
    options.errors = posix::ErrorStream::separate;
    options.max_output = 0;
    // Once nobody reads what it prints, the checker is stopped, as it would be writing there itself.
    bool reader_gone = false;
    options.on_output = [&](std::string_view piece, bool from_errors) {
        while (!piece.empty()) {
            const ssize_t n = ::write(from_errors ? STDERR_FILENO : STDOUT_FILENO, piece.data(), piece.size());
            if (n > 0) {
                piece.remove_prefix(static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                reader_gone = reader_gone || (n < 0 && errno == EPIPE);
                return;
            }
        }
    };
    options.stop = [&] { return reader_gone; };
    std::string path = device;
    if (for_another_user) {
        options.descriptor_3 = fd;
        path = "/proc/self/fd/3";
    }
    std::vector<std::string> args_of_checker(checker->read_only_args.begin(), checker->read_only_args.end());
    args_of_checker.push_back("--");
    args_of_checker.push_back(path);
    const posix::RunResult run = posix::run_process(program, args_of_checker, options);
    const bool claimed_throughout = !image || still_claimed(fd);
    if (fd >= 0) ::close(fd);
    if (held >= 0) ::close(held);
    const std::string name = checker->program;
    if (!run.started) cant_check(name + " couldn't start: " + std::strerror(run.spawn_error) + ".");
    if (!claimed_throughout)
        cant_check(quoted(device) + " was opened for writing while " + name +
                   " read it, so what it found can't be trusted: check it again once nothing writes it.");
    if (run.timed_out) {
        const auto hours = std::chrono::duration_cast<std::chrono::hours>(kTimeLimit).count();
        cant_check(name + " was still running after " + std::to_string(hours) + " hours, so it was " +
                   (run.left_running ? "told to stop." : "stopped."));
    }
    if (run.exit_status < 0)
        cant_check(name + " was stopped by signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) +
                   ") before it finished.");
    const int code = fsck_status(*checker, run.exit_status);
    if (!is_checker_status(code))
        cant_check(name + " ended with status " + std::to_string(code) + ", which fsck doesn't define.");
    std::printf("File system check exit code is %d.\n", code);
    return code;
}
