// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/trash.hpp"

#include "json.hpp"

namespace zelvar::system::trash {

namespace {

// The text up to its first NUL, invalid UTF-8 replaced.
std::string text_of(std::string_view s) { return json::sanitize_utf8(s.substr(0, s.find('\0'))); }

}  // namespace

// Three results are possible: an error, the item's new path, or success with nullopt when the
// platform names no new path.
Result<std::optional<std::string>> trash(std::string_view path, const platform::TrashPlace& place) {
    const std::string shown = json::sanitize_utf8(path);
    // A NUL can't be part of a POSIX path, so such a path is refused before anything is moved.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return fail(error::Error::invalid_argument(shown + " isn't a valid path"));
    const platform::TrashOutcome out = platform::trash_item(std::string(path), place);
    if (!out.ok) {
        std::string text = text_of(out.description);
        // Also reached when the description begins with a NUL, since text_of then gives nothing.
        if (text.empty()) text = shown + " couldn't be moved to the Trash";
        return fail(error::Error::io(std::move(text)));
    }
    if (out.new_path.empty()) return std::optional<std::string>();
    return std::optional<std::string>(text_of(out.new_path));
}

}  // namespace zelvar::system::trash
