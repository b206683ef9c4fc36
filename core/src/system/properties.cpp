// SPDX-License-Identifier: GPL-3.0-or-later
#include "properties.hpp"

#include <algorithm>
#include <cmath>

namespace zelvar::system::properties {

namespace {

// Turns a tree of property values into JSON through two functions that call each other:
// to_json_depth converts one value and hands a dictionary to dict_to_map_depth, which calls back
// for each member. The depth passed along ends the recursion at kMaxDepth. Null stands for
// whatever has no JSON form; dictionaries drop it, while arrays keep it.
constexpr int kMaxDepth = 9;
constexpr std::size_t kDataShown = 64;

// `limit` counts bytes, not digits. The unsigned cast keeps bytes from 0x80 up from becoming
// negative indexes: 0xA7 gives digits[10] and digits[7], "a7".
std::string hex_of(const std::string& bytes, std::size_t limit) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const std::size_t n = std::min(bytes.size(), limit);
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sixteen bytes make 32 digits, cut into groups of 8-4-4-4-12 in stored order; refusing other
// lengths keeps each substr in range.
std::optional<std::string> uuid_text(const std::string& b) {
    if (b.size() != 16) return std::nullopt;
    std::string hex = hex_of(b, 16);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace

std::optional<std::string> string(const PropertyValue* value) {
    if (!value || !value->is(PropertyValue::Type::String)) return std::nullopt;
    const std::string& b = value->bytes();
    // Without a NUL, find gives npos and substr takes the whole text.
    return json::sanitize_utf8(std::string_view(b).substr(0, b.find('\0')));
}

// The depth test comes before the type, so scalars are cut off too: at depth 8 an array becomes a
// list of nulls and a dictionary an empty object.
json::Value to_json_depth(const PropertyValue* value, int depth) {
    if (depth >= kMaxDepth || !value) return nullptr;
    switch (value->type()) {
        case PropertyValue::Type::String: {
            auto s = string(value);
            return s ? json::Value(std::move(*s)) : json::Value(nullptr);
        }
        case PropertyValue::Type::Boolean:
            return value->boolean_value();
        case PropertyValue::Type::Number:
            if (value->is_float()) {
                const double d = value->double_value();
                // JSON has no NaN or infinity.
                return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
            }
            return static_cast<long long>(value->int_value());
        case PropertyValue::Type::Data: {
            const std::string& b = value->bytes();
            std::string text = "<";
            text.append(hex_of(b, kDataShown));
            if (b.size() > kDataShown) text.append("\u2026");
            text.push_back('>');
            return text;
        }
        case PropertyValue::Type::Dictionary:
            return dict_to_map_depth(value, depth + 1);
        case PropertyValue::Type::Array: {
            json::Array out;
            out.reserve(value->items().size());
            // Nulls stay in, so that each item keeps its index.
            for (const auto& item : value->items()) out.push_back(to_json_depth(&item, depth + 1));
            return out;
        }
        case PropertyValue::Type::Url: {
            // string() accepts only the String type, so the URL's bytes are wrapped to get the
            // same NUL cut and UTF-8 repair.
            const PropertyValue text = PropertyValue::string(value->bytes());
            return string(&text).value_or("");
        }
        case PropertyValue::Type::Uuid: {
            auto s = uuid_text(value->bytes());
            return s ? json::Value(std::move(*s)) : json::Value(nullptr);
        }
        case PropertyValue::Type::Date:
            return nullptr;
    }
    return nullptr;
}

json::Value dict_to_map_depth(const PropertyValue* dictionary, int depth) {
    json::Object out;
    if (!dictionary || !dictionary->is(PropertyValue::Type::Dictionary)) return out;
    const auto& keys = dictionary->keys();
    const auto& values = dictionary->items();
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        auto key = string(&keys[i]);
        if (!key) continue;
        json::Value v = to_json_depth(&values[i], depth);
        if (v.is_null()) continue;
        out.emplace_back(std::move(*key), std::move(v));
    }
    // Keys that differ only after a NUL become equal here; both stay, in their original order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace zelvar::system::properties
