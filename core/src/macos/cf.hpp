// Property values (what the registry and disk descriptions hand out) turned
// into JSON values, with fixed rules for every value type and a depth limit.
#pragma once

#include <optional>
#include <string>

#include "devices/cf_value.hpp"
#include "json.hpp"

namespace zelvar::macos::cf {

using platform::CfValue;

// The text of a string value; none for a missing value or one that is no text.
// Bytes up to the first NUL, invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> string(const CfValue* value);

// One value; `depth` 0 for a top-level value. Depth 9 and deeper gives null.
json::Value to_json_depth(const CfValue* value, int depth);

// A dictionary as an object ordered by key; keys that are not text and
// members whose value converts to null are left out. Missing: empty object.
json::Value dict_to_map_depth(const CfValue* dictionary, int depth);

}  // namespace zelvar::macos::cf
