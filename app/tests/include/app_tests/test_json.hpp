// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' JSON tool on support's values: reading a fixture's text, changing a member and
// writing the text back, to build the texts a test hands the engine or the application.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Bridge/EngineJSON.hpp"
#include "support/json.hpp"

namespace halvora::TestJSON {

using Value = zelvar::json::Value;
using Object = zelvar::json::Object;
using Array = zelvar::json::Array;

// The value of `text`, which a test wrote and so must be JSON.
inline Value parse(std::string_view text) {
    auto value = zelvar::json::parse(text);
    if (!value) throw std::invalid_argument("a test's JSON text doesn't read: " + value.error().message());
    return std::move(*value);
}

// The compact text of `value`.
inline std::string text(const Value& value) { return zelvar::json::dump(value); }

// The value of the engine's record `record` as the engine writes it.
template <class T>
Value of(const T& record) {
    return parse(EngineJSON::encode(record));
}

// The member `key` of the object `object`, added as null when it has none.
inline Value& member(Value& object, std::string_view key) {
    auto& members = object.as_object();
    for (auto& [name, value] : members)
        if (name == key) return value;
    // Made in place: GCC 12 at -O2 takes a moved-from null for an uninitialised one.
    auto& added = members.emplace_back();
    added.first = std::string(key);
    return added.second;
}

// Every member of the object `members` set on the object `object`, over one of the same name.
inline void setMembers(Value& object, const Value& members) {
    for (const auto& [name, value] : members.as_object()) member(object, name) = value;
}

// Whether two texts hold the same value, whatever the order of their objects' members.
inline bool same(std::string_view a, std::string_view b) {
    return zelvar::json::with_sorted_keys(parse(a)) == zelvar::json::with_sorted_keys(parse(b));
}

// The value at the JSON pointer `pointer` ("/volumes/0/writable") of `root`: a missing member
// of an object is added as null, an element past an array's end or a step into a value that is
// neither is a test's own mistake.
inline Value& at(Value& root, std::string_view pointer) {
    Value* here = &root;
    while (!pointer.empty()) {
        if (pointer.front() != '/') throw std::invalid_argument("not a JSON pointer: " + std::string(pointer));
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        const std::string step(pointer.substr(0, end));
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        if (here->is_object()) {
            here = &member(*here, step);
        } else if (here->is_array()) {
            here = &here->as_array().at(std::stoul(step));
        } else {
            throw std::invalid_argument("a JSON pointer steps into a value that holds none: " + step);
        }
    }
    return *here;
}

// A change `edited` makes: the value put at the pointer, or none to remove the member there.
using Change = std::optional<Value>;
inline Change removed() { return std::nullopt; }

// The JSON text `text` with the member at the JSON pointer `pointer` replaced by `change`, or
// removed when it is `removed()`.
inline std::string edited(std::string_view text, std::string_view pointer, const Change& change) {
    Value root = parse(text);
    if (change) {
        at(root, pointer) = *change;
        return TestJSON::text(root);
    }
    const std::size_t last = pointer.rfind('/');
    Value& parent = at(root, pointer.substr(0, last));
    const std::string step(pointer.substr(last + 1));
    if (parent.is_array()) {
        auto& elements = parent.as_array();
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(std::stoul(step)));
    } else {
        std::erase_if(parent.as_object(), [&](const auto& m) { return m.first == step; });
    }
    return TestJSON::text(root);
}

}  // namespace halvora::TestJSON
