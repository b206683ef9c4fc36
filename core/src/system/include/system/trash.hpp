// SPDX-License-Identifier: GPL-3.0-or-later
// Moving one file or folder to the user's Trash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "os/trash.hpp"

namespace zelvar::system::trash {

// Moves `path` (a symbolic link itself, not what it points at) to the Trash;
// gives its new path there. Nothing is deleted or copied: when no trash on the
// item's own file system takes it, the call fails and the item stays.
Result<std::optional<std::string>> trash(std::string_view path,
                                         const platform::TrashPlace& place = platform::TrashPlace::current_user());

}  // namespace zelvar::system::trash
