// SPDX-License-Identifier: GPL-3.0-or-later
// halvora-fsck: checks one file system without repairing anything. Given a mounted
// volume, a block device or a file-system image, it finds the file system's
// type, runs that type's checker in its read-only mode with the output passed
// straight through, and ends with the checker's status as its own.
//
// Run through pkexec (PKEXEC_UID set), it runs as root for someone who may not
// read the target themselves, and checks only a drive or a partition: a block
// device, or the one a mounted volume is on. Run as the person themselves, it
// checks those or a file-system image of theirs.
//
// Every route names the target once: it is held by a handle that opens
// nothing (O_PATH), looked at through that handle, and refused unopened
// unless it is a kind that is checked; then it is opened through the handle,
// without waiting on anything, and handed to the checker as that open
// descriptor. So a FIFO never holds up a check, and nothing put in the
// target's place meanwhile is read, by the checker or as root.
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
// writing. An image reached through an overlay is the overlay's file in one of
// its layers: that file is matched against the loop devices too and leased as
// well, since its writers never open the overlay's; one the overlay's layers
// don't show here is refused. A writer that breaks a lease is let through at
// once and the check is given up: it counts as not run.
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
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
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
#include "posix/fd.hpp"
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

// The name by which the kernel opens again what the descriptor `fd` holds.
std::string self_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path of what `fd` holds, as the kernel names it here; empty where it has none.
std::string held_path(int fd) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(self_path(fd).c_str(), buf, sizeof buf);
    return n > 0 && n < ssize_t(sizeof buf) && buf[0] == '/' ? std::string(buf, std::size_t(n)) : std::string();
}

// What `path` names (its links followed unless `follow` is false), held by a handle that opens
// nothing: a FIFO isn't waited on and no device's driver is asked anything. Its kind is in `st`.
// None where nothing is there.
posix::Fd hold(const std::string& path, struct stat& st, bool follow = true) {
    posix::Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (handle && ::fstat(handle.get(), &st) != 0) handle.reset();
    return handle;
}

// What `handle` holds (`seen`), opened for reading through the handle, never by a name again, and
// without waiting: the object looked at, whatever its name names by now. None where it can't be
// opened (errno says why; ESTALE: /proc gave another object, so it isn't the kernel's).
posix::Fd reopen(const posix::Fd& handle, const struct stat& seen) {
    posix::Fd fd(::open(self_path(handle.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd && (::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)) {
        fd.reset();
        errno = ESTALE;
    }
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
posix::Fd claim(int fd, bool& busy) {
    posix::Fd held(::open(self_path(fd).c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    busy = !held && errno == EBUSY;
    return held;
}

// The loop device that reads the image known as any of `files` (the same file, by device and
// inode), or nothing. As root the loop device itself says which file it reads; otherwise the name
// sysfs gives it is looked up here.
std::string loop_reading(const std::vector<struct stat>& files) {
    const auto is_image = [&](dev_t dev, ino_t ino) {
        return std::any_of(files.begin(), files.end(),
                           [&](const struct stat& f) { return f.st_dev == dev && f.st_ino == ino; });
    };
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
                if (rc == 0 && is_image(dev_t(info.lo_device), ino_t(info.lo_inode))) found = node;
                continue;
            }
        }
        std::string backing = read_all(("/sys/block/" + name + "/loop/backing_file").c_str());
        if (backing.ends_with('\n')) backing.pop_back();
        struct stat file {};
        if (!backing.empty() && ::stat(backing.c_str(), &file) == 0 && is_image(file.st_dev, file.st_ino)) found = node;
    }
    ::closedir(dir);
    return found;
}

// Whether `shown` (an overlay's file) is `file` (a file in one of its layers), by what the kernel
// says of each: the overlay shows its layer's file's own size, blocks, owner and times, to the
// nanosecond, though neither its device nor always its inode number.
bool shows(const struct stat& shown, const struct stat& file) {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return S_ISREG(file.st_mode) && file.st_mode == shown.st_mode && file.st_size == shown.st_size &&
           file.st_blocks == shown.st_blocks && file.st_uid == shown.st_uid && file.st_gid == shown.st_gid &&
           same(file.st_mtim, shown.st_mtim) && same(file.st_ctim, shown.st_ctim);
}

// The file that holds the image open at `fd` (a file of an overlay) in the overlay's layers, opened
// for reading: the one at the image's place in its upper folder, else in the first of its lower
// ones that has one there, if it is the file the overlay shows. None where the layers don't show
// it here (they lie in another mount namespace, a renamed folder leads elsewhere, this user may not
// read it there).
posix::Fd layer_file(int fd, const std::vector<posix::MountLine>& mounts) {
    const std::string path = held_path(fd);
    struct statx image {};
    if (path.empty() || ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &image) != 0 || !(image.stx_mask & STATX_MNT_ID))
        return {};
    // The overlay is the mount at the longest start of that path that is the image's mount itself
    // (by its id: another mount over it at that place has another).
    const posix::MountLine* overlay = nullptr;
    std::string place;
    for (const auto& m : mounts) {
        const std::string_view point = m.mount_point == "/" ? std::string_view() : std::string_view(m.mount_point);
        struct statx at {};
        if (m.fstype == "overlay" && path.starts_with(point) &&
            (path.size() == point.size() || path[point.size()] == '/') &&
            ::statx(AT_FDCWD, m.mount_point.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &at) == 0 &&
            (at.stx_mask & STATX_MNT_ID) && at.stx_mnt_id == image.stx_mnt_id) {
            overlay = &m;
            place = (m.root == "/" ? std::string() : m.root) + path.substr(point.size());
        }
    }
    if (!overlay) return {};
    struct stat shown {};
    if (::fstat(fd, &shown) != 0) return {};
    for (const std::string& layer : posix::overlay_layers(overlay->super_options)) {
        struct stat st {};
        const posix::Fd file = hold(layer + place, st, false);
        if (file && shows(shown, st)) return reopen(file, st);  // none where this user may not read it
    }
    return {};
}

// How deep the kernel stacks file systems (FILESYSTEM_MAX_STACK_DEPTH): an overlay's layer may lie on
// another overlay, whose layers don't.
constexpr std::size_t kMostOverlays = 2;

// The descriptors whose leases claim the image (its own, and its overlays' files for it), and
// whether the kernel broke one.
int g_leased[1 + kMostOverlays] = {-1, -1, -1};
volatile sig_atomic_t g_lease_broken = 0;

// The kernel's word that something opens a leased image for writing, which waits until the lease is
// let go of, or for the kernel's lease-break-time (45 s) at most: it is let go of here and now, so
// the writer goes on at once, and the check is given up.
void lease_broken(int) {
    const int saved = errno;
    for (const int fd : g_leased)
        if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    g_lease_broken = 1;
    errno = saved;
}

// Takes a read lease on `fd`, the image `image` or its overlay's file for it, or refuses the image.
// The kernel grants one only while nothing has the file open for writing (a loop device's writer, a
// program, in any mount namespace).
void lease(int fd, const std::string& image) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        *std::find(std::begin(g_leased), std::end(g_leased), -1) = fd;
        return;
    }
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

// Claims the image open at `fd` (read-only) for the check, or refuses it: it is refused while a
// loop device reads it, and leased, and so is the file that holds it where it lies on an overlay
// (whose writers open that file, never the overlay's), and so on down where that file lies on
// another. The leases are held until the descriptors are closed: those files are returned, to be
// kept open until then. A writer breaks them: `still_leased` says afterwards whether one did.
std::vector<posix::Fd> claim_image(int fd, const std::string& image, const std::vector<posix::MountLine>& mounts) {
    // The kernel's word of a break is a signal, which would end the helper.
    struct sigaction let_go {};
    let_go.sa_handler = lease_broken;
    let_go.sa_flags = SA_RESTART;
    ::sigemptyset(&let_go.sa_mask);
    ::sigaction(SIGIO, &let_go, nullptr);
    std::vector<struct stat> known(1);
    ::fstat(fd, &known[0]);
    std::vector<posix::Fd> underneath;
    for (int top = fd; underneath.size() < kMostOverlays;) {
        struct statfs on {};
        if (::fstatfs(top, &on) != 0 || on.f_type != OVERLAYFS_SUPER_MAGIC) break;
        posix::Fd file = layer_file(top, mounts);
        if (!file)
            cant_check(quoted(image) +
                       " is on an overlay whose own file for it, in one of its layers, can't be reached here, so what "
                       "writes that file can't be watched and it isn't checked: copy it off the overlay, then check "
                       "the copy.");
        top = file.get();
        ::fstat(top, &known.emplace_back());
        underneath.push_back(std::move(file));
    }
    if (const std::string loop = loop_reading(known); !loop.empty())
        cant_check(quoted(image) + " is read by the loop device " + loop + ", which may change it: check " + loop +
                   " (or the volume mounted from it) instead.");
    lease(fd, image);
    for (const posix::Fd& file : underneath) lease(file.get(), image);
    return underneath;
}

bool still_leased() {
    return !g_lease_broken && std::all_of(std::begin(g_leased), std::end(g_leased),
                                          [](int fd) { return fd < 0 || ::fcntl(fd, F_GETLEASE) == F_RDLCK; });
}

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
    posix::Fd named = hold(target, st);
    if (!named) {
        // The caller may hand a name with blanks around it, or a bare device name.
        std::string name = trimmed(target);
        if (name.find('/') == std::string::npos && !name.empty()) name = "/dev/" + name;
        if (name.empty() || !(named = hold(name, st))) cant_check(quoted(target) + " doesn't exist.");
        target = name;
    }

    const auto mounts = posix::parse_mountinfo(read_all("/proc/self/mountinfo"));
    std::string device = target, fs;
    if (S_ISDIR(st.st_mode)) {
        const std::string folder = held_path(named.get());
        const posix::MountLine* hit = nullptr;
        for (const auto& m : mounts)
            if (m.mount_point == folder) hit = &m;  // the last mount on a point is the visible one
        if (!hit) cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
        device = hit->source;
        fs = hit->fstype;
        // A mount may name anything as its source: only a disk's device holds a file system to check.
        named = device.starts_with('/') ? hold(device, st) : posix::Fd();
        if (!named || !S_ISBLK(st.st_mode))
            cant_check("The " + quoted(fs) + " file system of " + quoted(target) +
                       " isn't stored on a disk, so it has no checker.");
        if (fs == "vfat" || fs == "msdos" || fs == "fat") fs = "vfat";
        if (fs == "ntfs3") fs = "ntfs";
    } else if (for_another_user && !S_ISBLK(st.st_mode)) {
        only_devices(target);
    } else if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
    }

    // What was looked at is opened once, here, for the superblock, the claim and the checker alike.
    const posix::Fd fd = reopen(named, st);
    if (!fd && errno == ESTALE)
        cant_check(quoted(device) + " changed while it was being opened, so it wasn't checked.");
    if (!fd && !for_another_user && (errno == EACCES || errno == EPERM)) no_permission(device);
    if (!fd) cant_check(quoted(device) + " can't be opened: " + std::strerror(errno) + ".");
    if (fs.empty()) {
        fs = probe(fd.get());
        if (fs.empty()) cant_check(quoted(device) + " holds no file system this tool knows how to check.");
    }

    const Checker* checker = nullptr;
    for (const auto& c : kCheckers)
        if (fs == c.fs) checker = &c;
    const FileSystem* known = checker ? file_system(checker->fs) : nullptr;
    if (!known) cant_check("The " + quoted(fs) + " file system of " + quoted(device) + " has no checker here.");
    // Whatever the format, what is checked is claimed first, or not checked.
    posix::Fd held;
    std::vector<posix::Fd> underneath;
    const bool image = S_ISREG(st.st_mode);
    if (image) {
        underneath = claim_image(fd.get(), device, mounts);
    } else {
        bool busy = false;
        held = claim(fd.get(), busy);
        if (!held && !busy)
            cant_check(quoted(device) + " can't be claimed for the check (" + std::strerror(errno) +
                       "), so whether anything mounts it meanwhile can't be known, and it isn't checked.");
        refuse_if_mounted(*known, *checker, device, mount_state(mounts, st), busy);
    }
    const std::string program = find_program(checker->program);
    if (program.empty())
        cant_check("Checking " + quoted(device) + " needs " + checker->program + ", which isn't installed.");

    std::printf("Checking %s (%s) with %s, read-only: nothing will be repaired.\n", quoted(device).c_str(), fs.c_str(),
                checker->program);
    std::fflush(stdout);
    // The checker gets the standard three descriptors and what was opened here as its descriptor 3,
    // by which it reads it; nothing else. It stays in this helper's process group, so whoever stops
    // the helper (the engine, at a cancel) stops the checker too, and its output is passed straight
    // through.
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
    // A writer let through is reading's end: what the checker would find no longer counts.
    options.stop = [&] { return reader_gone || g_lease_broken; };
    options.descriptor_3 = fd.get();
    std::vector<std::string> args_of_checker(checker->read_only_args.begin(), checker->read_only_args.end());
    args_of_checker.push_back("--");
    args_of_checker.push_back("/proc/self/fd/3");
    const posix::RunResult run = posix::run_process(program, args_of_checker, options);
    const bool claimed_throughout = !image || still_leased();
    const std::string name = checker->program;
    if (!run.started) cant_check(name + " couldn't start: " + std::strerror(run.spawn_error) + ".");
    if (!claimed_throughout)
        cant_check(quoted(device) + " was opened for writing while " + name +
                   " read it, so the check was given up and the writer let through at once: check it again once "
                   "nothing writes it.");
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
