// SPDX-License-Identifier: GPL-3.0-or-later
// Moving an item to the desktop Trash: the home trash when the item lives on
// the same file system, otherwise the trash folder at the top of the item's
// own file system. The item is renamed into place, never copied.
#pragma once

#include <string>

namespace zelvar::platform::os {

struct TrashPlace {
    std::string home_trash;  // "$XDG_DATA_HOME/Trash" or "$HOME/.local/share/Trash"; empty for none
    unsigned uid = 0;

    static TrashPlace current_user();
};

struct TrashOutcome {
    bool ok = false;
    std::string new_path;     // the item's path inside the trash
    std::string description;  // why it failed, for the user; empty when there is nothing better to say
};

// `path` must be absolute or relative to the working folder; an empty one moves nothing.
TrashOutcome trash_item(const std::string& path, const TrashPlace& place);

}  // namespace zelvar::platform::os
