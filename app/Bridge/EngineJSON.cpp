// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/EngineJSON.hpp"

#include <cmath>

namespace halvora::EngineJSON {

namespace {

// Checks that a value can be written as JSON, then writes it as compact text for the engine. The
// check walks lists and objects to their leaves and throws EncodeError at the first bad number or
// text, so no partial output is made.
void checkWritable(const zelvar::json::Value& v) {
    using Type = zelvar::json::Value::Type;
    switch (v.type()) {
        case Type::Float:
            if (!std::isfinite(v.as_double()))
                throw EncodeError("The value can't be written as JSON: a number isn't finite.");
            return;
        case Type::String:
            if (!zelvar::json::is_valid_utf8(v.as_string()))
                throw EncodeError("The value can't be written as JSON: a text isn't UTF-8.");
            return;
        case Type::Array:
            for (const auto& e : v.as_array()) checkWritable(e);
            return;
        case Type::Object:
            for (const auto& [key, e] : v.as_object()) {
                // The key becomes a string value here, so it gets the same UTF-8 check as any
                // other text.
                checkWritable(key);
                checkWritable(e);
            }
            return;
        default:
            return;
    }
}

}  // namespace

std::string request(const zelvar::json::Value& value) {
    checkWritable(value);
    return zelvar::json::dump(value);
}

}  // namespace halvora::EngineJSON
