// SPDX-License-Identifier: GPL-3.0-or-later
// Which mount a file lies on, asked of the kernel for the file itself: its file system's device
// and the mount's id (statx's STATX_MNT_ID), so that a bind mount of the same file system is a
// mount of its own. Where the kernel gives no mount id, the device alone decides. The mount table
// is never read: a chroot, a sandbox without /proc and a desktop give the same answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvar::platform::os {

struct MountPlace {
    std::uint64_t dev = 0;
    std::optional<std::uint64_t> mount;  // none where the kernel doesn't tell

    // The same mount: the same device, and the same mount where both are known.
    bool same(const MountPlace& o) const { return dev == o.dev && (!mount || !o.mount || *mount == *o.mount); }
};

// Where the object `name` names relative to the folder `dirfd` lies, its last component not
// followed and nothing mounted on demand; an empty `name` asks of `dirfd` itself. None, with
// errno set, when the kernel can't tell.
std::optional<MountPlace> mount_place_at(int dirfd, const char* name);
// The same for a path; a relative one is relative to the working folder.
std::optional<MountPlace> mount_place(const std::filesystem::path& path);

// Whether any folder below `folder` (itself not followed when it is a link) lies on another mount
// than `folder`. Also true when some folder below can't be read, or `folder` can't be opened
// as one: what can't be seen may hold a mount.
bool holds_other_mount(const std::filesystem::path& folder);

}  // namespace zelvar::platform::os
