// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/trash.hpp"

#include "json.hpp"
#include "properties.hpp"

namespace zelvar::system::trash {

Result<std::optional<std::string>> trash(std::string_view path, const platform::TrashPlace& place) {
    const std::string shown = json::sanitize_utf8(path);
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return fail(error::Error::invalid_argument(shown + " isn't a valid path"));
    const platform::TrashOutcome out = platform::trash_item(std::string(path), place);
    if (!out.ok) {
        const platform::PropertyValue description = platform::PropertyValue::string(out.description);
        auto text = properties::string(&description);
        if (!text || text->empty()) text = shown + " couldn't be moved to the Trash";
        return fail(error::Error::io(std::move(*text)));
    }
    if (out.new_path.empty()) return std::optional<std::string>();
    const platform::PropertyValue moved = platform::PropertyValue::string(out.new_path);
    return properties::string(&moved);
}

}  // namespace zelvar::system::trash
