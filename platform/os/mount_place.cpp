// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/mount_place.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zelvar::platform::os {

std::optional<MountPlace> mount_place_at(int dirfd, const char* name) {
    struct statx st {};
    const int flags = (*name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH) | AT_NO_AUTOMOUNT;
    if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &st) != 0) return std::nullopt;
    MountPlace p;
    p.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (st.stx_mask & STATX_MNT_ID) p.mount = st.stx_mnt_id;
    return p;
}

std::optional<MountPlace> mount_place(const std::filesystem::path& path) {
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
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        const auto here = mount_place_at(::dirfd(listing), name);
        if (!here) continue;  // gone meanwhile
        if (!here->same(*place)) {
            holds = true;
            break;
        }
        const int sub = ::openat(::dirfd(listing), name, kDir);
        if (sub < 0) {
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
    for (DIR* d : open) ::closedir(d);
    return holds;
}

}  // namespace zelvar::platform::os
