// SPDX-License-Identifier: GPL-3.0-or-later
// Which mount a file lies on, asked of the kernel for the file itself: the mount's id (statx's
// STATX_MNT_ID, Linux 5.8 and later), so that a bind mount of the same file system is a mount of
// its own and an overlay whose layers lie on several file systems is one mount. Where the kernel
// gives no mount id, the device decides as the kernel means it for the file's kind: a folder's
// device is its mount's file system, but an overlay's other files name the layer they come from,
// so those are told by the file system statfs names for them. The mount table is never read: a
// chroot, a sandbox without /proc and a desktop give the same answers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvar::platform::os {

struct MountPlace {
    std::optional<std::uint64_t> mount;  // the mount's id; none where the kernel doesn't tell
    // Where it doesn't: the object's device, and whether that names an overlay's layer rather than
    // the overlay (a file other than a folder on an overlay), with the file system statfs names.
    std::uint64_t dev = 0;
    bool layer = false;
    std::uint64_t fs_type = 0, fs_id = 0;

    // The same mount: the same mount id where both are known, else as above.
    bool same(const MountPlace& o) const {
        if (mount && o.mount) return *mount == *o.mount;
        if (layer || o.layer) return fs_type != 0 && fs_type == o.fs_type && fs_id == o.fs_id;
        return dev == o.dev;
    }
};

// Where the object `name` names relative to the folder `dirfd` lies, its last component not
// followed and nothing mounted on demand; an empty `name` asks of `dirfd` itself. None, with
// errno set, when the kernel can't tell.
std::optional<MountPlace> mount_place_at(int dirfd, const char* name);
// The same for a path; a relative one is relative to the working folder.
std::optional<MountPlace> mount_place(const std::filesystem::path& path);
// The place of the object statx described in `st`, asked as `name` of `dirfd` was (statx with
// STATX_MNT_ID among what it asked for): what a walk that reads each file's facts anyway makes of
// them. Asks the kernel more only where `st` holds no mount id.
MountPlace mount_place_of(const struct statx& st, int dirfd, const char* name);
// The place as a kernel that gives no mount id tells it; what the others fall back on there.
std::optional<MountPlace> device_place_at(int dirfd, const char* name);

// Whether any folder below `folder` (itself not followed when it is a link) lies on another mount
// than `folder`. Also true when some folder below can't be read, or `folder` can't be opened
// as one: what can't be seen may hold a mount.
bool holds_other_mount(const std::filesystem::path& folder);

}  // namespace zelvar::platform::os
