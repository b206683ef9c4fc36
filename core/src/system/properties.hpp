// SPDX-License-Identifier: GPL-3.0-or-later
// Property values (what the registry and disk descriptions hand out) turned
// into JSON values, with fixed rules for every value type and a depth limit.
#pragma once

#include <optional>
#include <string>

#include "devices/cf_value.hpp"
#include "json.hpp"

namespace zelvar::system::properties {

using platform::PropertyValue;

// The text of a string value; none for a missing value or one that is no text.
// Bytes up to the first NUL, invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> string(const PropertyValue* value);

// One value; `depth` 0 for a top-level value. Depth 9 and deeper gives null.
json::Value to_json_depth(const PropertyValue* value, int depth);

// A dictionary as an object ordered by key; keys that are not text and
// members whose value converts to null are left out. Missing: empty object.
json::Value dict_to_map_depth(const PropertyValue* dictionary, int depth);

}  // namespace zelvar::system::properties
