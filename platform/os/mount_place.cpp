// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/mount_place.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zelvar::platform::os {

namespace {

constexpr std::uint64_t kOverlay = 0x794c7630;  // the overlay file system's statfs type

// An empty name needs AT_EMPTY_PATH for statx to answer for `dirfd` itself; without it the call
// fails with ENOENT.
int statx_flags(const char* name) { return (*name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH) | AT_NO_AUTOMOUNT; }

// The place by the object's device and its file system, for a kernel that gives no mount id.
MountPlace by_device(const struct statx& st, int dirfd, const char* name) {
    MountPlace p;
    p.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    // O_PATH needs no read permission on the object and doesn't set off a device's or pipe's own
    // open. With an empty name the caller's `dirfd` is borrowed, so only a descriptor opened here
    // is closed below.
    const int fd = *name ? ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : dirfd;
    struct statfs fs {};
    // When this fails, `fs_type` stays 0 and `layer` false: `same` then compares devices, or
    // answers no against a place that is a layer.
    if (fd >= 0 && ::fstatfs(fd, &fs) == 0) {
        p.fs_type = static_cast<std::uint64_t>(fs.f_type);
        std::uint32_t id[2];
        static_assert(sizeof id == sizeof fs.f_fsid);
        std::memcpy(id, &fs.f_fsid, sizeof id);
        // The two halves of the id become one number: {1, 2} gives 0x0000000100000002.
        p.fs_id = std::uint64_t{id[0]} << 32 | id[1];
        p.layer = !S_ISDIR(st.stx_mode) && p.fs_type == kOverlay;
    }
    if (*name && fd >= 0) ::close(fd);
    return p;
}

}  // namespace

MountPlace mount_place_of(const struct statx& st, int dirfd, const char* name) {
    // The kernel sets in `stx_mask` what it really filled in, so a missing bit means `stx_mnt_id`
    // holds nothing usable.
    if (!(st.stx_mask & STATX_MNT_ID)) return by_device(st, dirfd, name);
    MountPlace p;
    p.mount = st.stx_mnt_id;
    p.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    return p;
}

std::optional<MountPlace> mount_place_at(int dirfd, const char* name) {
    struct statx st {};
    if (::statx(dirfd, name, statx_flags(name), STATX_TYPE | STATX_MNT_ID, &st) != 0) return std::nullopt;
    return mount_place_of(st, dirfd, name);
}

std::optional<MountPlace> device_place_at(int dirfd, const char* name) {
    struct statx st {};
    // The type is asked for because `by_device` tells folders from other files by it.
    if (::statx(dirfd, name, statx_flags(name), STATX_TYPE, &st) != 0) return std::nullopt;
    return by_device(st, dirfd, name);
}

std::optional<MountPlace> mount_place(const std::filesystem::path& path) {
    // An empty path would otherwise be answered for the working folder, and a path with a NUL
    // inside would be cut short there and name something else.
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        errno = ENOENT;
        return std::nullopt;
    }
    return mount_place_at(AT_FDCWD, path.c_str());
}

bool holds_other_mount(const std::filesystem::path& folder) {
    constexpr int kDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int top = ::open(folder.c_str(), kDir);
    if (top < 0) return true;
    const auto place = mount_place_at(top, "");
    // From here the listing owns `top`, and closedir closes it; only on failure is it closed by
    // hand.
    DIR* first = place ? ::fdopendir(top) : nullptr;
    if (!first) {
        ::close(top);
        return true;
    }
    // One listing open for each level, each folder opened from the one above: a depth past
    // PATH_MAX is followed as well.
    std::vector<DIR*> open{first};
    bool holds = false;
    while (!open.empty() && !holds) {
        DIR* listing = open.back();
        // readdir returns null both at the end and on an error; only a changed errno tells them
        // apart.
        errno = 0;
        const dirent* e = ::readdir(listing);
        if (!e) {
            holds = errno != 0;
            ::closedir(listing);
            open.pop_back();
            continue;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // Some file systems give no type; such an entry goes on, and O_DIRECTORY sorts it out at
        // the open.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        const auto here = mount_place_at(::dirfd(listing), name);
        if (!here) continue;  // gone meanwhile
        if (!here->same(*place)) {
            holds = true;
            break;
        }
        const int sub = ::openat(::dirfd(listing), name, kDir);
        if (sub < 0) {
            // These three mean the entry is no folder or has gone; any other error, such as EACCES
            // or too many open descriptors, leaves something unseen and counts as a mount.
            holds = errno != ENOTDIR && errno != ELOOP && errno != ENOENT;
            continue;
        }
        DIR* next = ::fdopendir(sub);
        if (!next) {
            ::close(sub);
            holds = true;
            continue;
        }
        open.push_back(next);
    }
    // Leaving early keeps the listings of the levels above open; after a full walk none are left.
    for (DIR* d : open) ::closedir(d);
    return holds;
}

}  // namespace zelvar::platform::os
