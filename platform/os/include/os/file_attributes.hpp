// SPDX-License-Identifier: GPL-3.0-or-later
// The attributes a file system keeps on a file or folder beside its permissions (chattr(1)'s), as
// far as they explain a change the kernel refused with EPERM: an immutable file or folder can't be
// replaced, written in or removed by anyone, root included, and an append-only one only grows.
// Asked of the file itself, through a descriptor opened without following a link or blocking; a
// file system that keeps no such attributes answers none, as does anything that can't be opened.
#pragma once

#include <optional>
#include <string>

namespace zelvar::platform::os {

enum class Attribute { immutable, append_only };

// The attribute of the file or folder at `path` that keeps it from being changed, if any.
std::optional<Attribute> change_barrier(const std::string& path);

}  // namespace zelvar::platform::os
