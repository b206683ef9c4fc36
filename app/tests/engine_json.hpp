// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' JSON tool: nlohmann's values for building and taking apart the engine's texts in
// tests, with a strict generic coder between them and the records (a record of the application's
// declares its fields in a static `members(self, visit)`; the engine's go by their own tables).
// The application itself reads and writes JSON only through support's layer (Bridge/FileJSON.hpp).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Bridge/EngineJSON.hpp"
#include "json.hpp"

namespace halvora {

using Json = nlohmann::json;

// With snake a field named mountPoint is looked up as mount_point, and with camel the name is used
// as it stands. A key given by the record overrides both.
enum class KeyStyle { snake, camel };

namespace coding {

// "mountPoint" -> "mount_point".
inline std::string snakeCase(std::string_view name);

// A visitor that does nothing. It exists so that the Record concept can ask whether T::members
// compiles with a visitor, and its defaulted third argument allows fields with and without a key
// of their own.
struct NullVisitor {
    template <class F>
    void operator()(const char*, F&, const char* = nullptr) const {}
};

template <class T>
concept Record = requires(T& t) {
    // The call is checked by the compiler and not run, so a type counts as a record as soon as its
    // members function accepts a visitor.
    T::members(t, NullVisitor{});
};

// Enumerations kept as texts: `textNames(value)` (found by argument lookup) lists the texts in
// the order of the enumerators.
template <class T>
concept TextEnum = std::is_enum_v<T> && requires(T t) {
    textNames(t);
};

// Where a reading failed, for the error text: "[0].volumes[1]".
class Path {
public:
    // Each push is matched by a pop once the part has been read. When a reading fails the
    // exception skips the pop, which does no harm because fromJson's path goes with it.
    void push(std::string part) { parts_.push_back(std::move(part)); }
    void pop() { parts_.pop_back(); }
    std::string text() const;

private:
    std::vector<std::string> parts_;
};

// Marked as not returning, so the readers can use a value right after its check without an else
// branch.
[[noreturn]] inline void fail(const Path& path, const std::string& problem);
inline std::string kindName(const Json& j);
inline std::string keyFor(const char* name, const char* key, KeyStyle style);

inline void read(const Json& j, std::string& out, const Path& path);
inline void read(const Json& j, bool& out, const Path& path);
inline void read(const Json& j, std::int64_t& out, const Path& path);
inline void read(const Json& j, std::uint64_t& out, const Path& path);
inline void read(const Json& j, double& out, const Path& path);

template <class T>
inline void read(const Json& j, std::vector<T>& out, Path& path, KeyStyle style);
template <Record T>
inline void read(const Json& j, T& out, Path& path, KeyStyle style);
template <TextEnum T>
inline void read(const Json& j, T& out, const Path& path, KeyStyle);

template <EngineRecord T>
void readEngine(const Json& j, T& out, const Path& path) {
    // The value is written out as text again because the engine's table reads from its own parser
    // and not from nlohmann's values.
    const std::string text = j.dump();
    zelvar::json::Parser p(text);
    auto read = EngineTable<T>::read(p);
    // An error is placed at the path of the whole engine record. What went wrong inside it comes
    // from the parser's description.
    if (!read) fail(path, read.error().description);
    out = std::move(*read);
}

template <class T>
void readAny(const Json& j, T& out, Path& path, KeyStyle style) {
    // Chooses the reader by exact type. A 32-bit integer or a float matches none of the plain
    // types and no reader that takes a style, so a record of the application's must use the 64-bit
    // types and double.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>)
        read(j, out, path);
    else if constexpr (EngineRecord<T>)
        readEngine(j, out, path);
    else
        read(j, out, path, style);
}

template <TextEnum T>
inline void read(const Json& j, T& out, const Path& path, KeyStyle) {
    if (!j.is_string()) fail(path, "expected a text, found " + kindName(j));
    const auto& text = j.get_ref<const std::string&>();
    // The T{} just picks the right textNames overload; its value isn't looked at here.
    const auto& names = textNames(T{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            // The position in the list becomes the enumerator's value, so the enumerators must
            // count up from 0 without gaps. A match at the second text, i = 1, gives the
            // enumerator with value 1.
            out = static_cast<T>(i);
            return;
        }
    }
    // A text outside the list is an error and doesn't fall back to some default.
    fail(path, "unknown value \"" + text + "\"");
}

template <class T>
inline void read(const Json& j, std::vector<T>& out, Path& path, KeyStyle style) {
    if (!j.is_array()) fail(path, "expected a list, found " + kindName(j));
    // The list replaces what `out` held. If an element fails, `out` keeps those read before it,
    // and fromJson drops such a partial result.
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        // The index goes on the path before the element is read, so an error inside the second
        // element carries [1].
        path.push("[" + std::to_string(i) + "]");
        T element{};
        readAny(j[i], element, path, style);
        out.push_back(std::move(element));
        path.pop();
    }
}

template <Record T>
inline void read(const Json& j, T& out, Path& path, KeyStyle style) {
    if (!j.is_object()) fail(path, "expected an object, found " + kindName(j));
    // The record's own fields drive the reading, in the order members visits them. The first bad
    // field is the one reported, and keys in the JSON that no field asks for are passed over.
    T::members(out, [&](const char* name, auto& field, const char* key = nullptr) {
        using F = std::remove_cvref_t<decltype(field)>;
        const std::string k = keyFor(name, key, style);
        auto it = j.find(k);
        // Pushed before the checks below, so that a missing member is named in its own error.
        path.push("." + k);
        if constexpr (IsOptional<F>::value) {
            // An absent member and a null both read as none. The reset also clears any value the
            // field held before.
            if (it == j.end() || it->is_null()) {
                field.reset();
            } else {
                // Read into a value of its own first, so the field changes only once the whole
                // reading has succeeded.
                typename F::value_type value{};
                readAny(*it, value, path, style);
                field = std::move(value);
            }
        } else {
            // Absence must be ruled out first, because the null check on the next line looks
            // through the iterator.
            if (it == j.end()) fail(path, "the member is missing");
            if (it->is_null()) fail(path, "the member is null");
            readAny(*it, field, path, style);
        }
        path.pop();
    });
}

// These have to be declared ahead of writeAny. Its arguments belong to other namespaces, so a
// later declaration in this one wouldn't be found when the template is used.
inline void write(Json& j, const std::string& v);
inline void write(Json& j, bool v);
inline void write(Json& j, std::int64_t v);
inline void write(Json& j, std::uint64_t v);
inline void write(Json& j, double v);

// Declared early because lists and records write their parts through writeAny, which in turn calls
// their writers.
template <class T>
void writeAny(Json& j, const T& v, KeyStyle style);

template <TextEnum T>
void write(Json& j, T v, KeyStyle) {
    // The reverse of the reading: the enumerator's value is the index into the list, so it must
    // lie within the list.
    j = std::string(textNames(T{})[static_cast<std::size_t>(v)]);
}

template <class T>
void write(Json& j, const std::vector<T>& v, KeyStyle style) {
    // Set before the loop so that an empty vector is written as [] and not as null.
    j = Json::array();
    for (const auto& element : v) {
        Json e;
        writeAny(e, element, style);
        j.push_back(std::move(e));
    }
}

template <Record T>
void write(Json& j, const T& v, KeyStyle style) {
    // Set first so that a record whose optional fields are all empty is written as {} and not as
    // null.
    j = Json::object();
    T::members(v, [&](const char* name, const auto& field, const char* key = nullptr) {
        using F = std::remove_cvref_t<decltype(field)>;
        const std::string k = keyFor(name, key, style);
        if constexpr (IsOptional<F>::value) {
            // Indexing with j[k] creates the member, so it is done only when there is a value. An
            // empty optional leaves no key at all, which the reader takes as none again.
            if (field) writeAny(j[k], *field, style);
        } else {
            writeAny(j[k], field, style);
        }
    });
}

template <class T>
void writeAny(Json& j, const T& v, KeyStyle style) {
    // The same choice as in readAny. An engine record is first written by the engine's own coder
    // and that text is parsed, so it can sit inside a larger value.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>)
        write(j, v);
    else if constexpr (EngineRecord<T>)
        j = Json::parse(engineText(v));
    else
        write(j, v, style);
}

}  // namespace coding

// The one shared pair of coders for the engine's snake_case texts. Also used for the cached
// storage report, which keeps the engine's form.
namespace EngineJSON {

// Parses a text strictly (UTF-8, one JSON value); fails with DecodeError naming the problem.
inline Json parse(std::string_view text);

// Reads a value of T from its JSON; std::optional<T> reads the JSON null as none.
template <class T>
T fromJson(const Json& j, KeyStyle style = KeyStyle::snake) {
    coding::Path path;
    // An optional is taken apart here, at the top, as the record reader does for its fields, so
    // readAny is handed the value inside it.
    if constexpr (coding::IsOptional<T>::value) {
        if (j.is_null()) return std::nullopt;
        typename T::value_type value{};
        coding::readAny(j, value, path, style);
        return value;
    } else {
        // The path is still empty, so the error speaks of "the top level".
        if (j.is_null()) coding::fail(path, "found null where a value was expected");
        T value{};
        coding::readAny(j, value, path, style);
        return value;
    }
}

template <class T>
Json toJson(const T& value, KeyStyle style = KeyStyle::snake) {
    Json j;
    // Numbers that aren't finite pass through here unnoticed; serialize is where they are refused.
    coding::writeAny(j, value, style);
    return j;
}

// Compact JSON text; fails with EncodeError on a text that isn't UTF-8 or a number that isn't finite.
inline std::string serialize(const Json& j);

}  // namespace EngineJSON


}  // namespace halvora

// ---- definitions

namespace halvora {

namespace coding {

inline std::string snakeCase(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        // Each capital gets an underscore of its own, also at the start or in a run: driveID
        // becomes drive_i_d. A field whose JSON name differs from that needs an explicit key.
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

inline std::string keyFor(const char* name, const char* key, KeyStyle style) {
    // A key given by the record is used as it is, whatever the style.
    if (key) return key;
    return style == KeyStyle::snake ? snakeCase(name) : std::string(name);
}

inline std::string Path::text() const {
    if (parts_.empty()) return "the top level";
    // The parts bring their own dots and brackets, so they are simply joined: [0], .volumes and
    // [1] give $[0].volumes[1].
    std::string out = "$";
    for (const auto& p : parts_) out += p;
    return out;
}

inline void fail(const Path& path, const std::string& problem) {
    throw DecodeError("Couldn't read the value at " + path.text() + ": " + problem + ".");
}

inline std::string kindName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a truth value";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        // nlohmann keeps three kinds of numbers, and an error text needs no more than the one word
        // for them.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        default:
            return "something else";
    }
}

inline void read(const Json& j, std::string& out, const Path& path) {
    if (!j.is_string()) fail(path, "expected a text, found " + kindName(j));
    out = j.get_ref<const std::string&>();
}

inline void read(const Json& j, bool& out, const Path& path) {
    // Nothing is converted: a 1 or the text "true" is refused.
    if (!j.is_boolean()) fail(path, "expected a truth value, found " + kindName(j));
    out = j.get<bool>();
}


// A floating-point number reads as an integer only when it is one exactly. Beyond 2^53 a double no
// longer tells neighbouring integers apart, so the text it came from may have been rounded.
inline constexpr double kExactLimit = 9007199254740992.0;
// The test for finite numbers is needed because infinity equals its own truncation. 3.0 passes,
// while 2.5 fails since it truncates to 2.
inline bool integral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

inline std::string numberText(const Json& j) { return j.dump(); }


inline void read(const Json& j, std::int64_t& out, const Path& path) {
    switch (j.type()) {
        case Json::value_t::number_integer:
            out = j.get<std::int64_t>();
            return;
        // nlohmann's parser stores whole numbers without a minus sign as unsigned, so ordinary
        // positive values arrive here. 9223372036854775807 still fits, and one more is refused
        // instead of turning negative.
        case Json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(path, numberText(j) + " is too large for a signed 64-bit integer");
            out = static_cast<std::int64_t>(u);
            return;
        }
        case Json::value_t::number_float: {
            const double d = j.get<double>();
            // Both checks come before the cast, since casting a double outside the integer's range
            // is undefined. 5.0 reads as 5, 2.5 stops here, and 1e300 is whole but stops at the
            // limit.
            if (!integral(d)) fail(path, numberText(j) + " is not a whole number");
            if (d < -kExactLimit || d > kExactLimit)
                fail(path, numberText(j) + " is too large to read exactly as an integer");
            out = static_cast<std::int64_t>(d);
            return;
        }
        default:
            fail(path, "expected a number, found " + kindName(j));
    }
}

inline void read(const Json& j, std::uint64_t& out, const Path& path) {
    switch (j.type()) {
        case Json::value_t::number_unsigned:
            out = j.get<std::uint64_t>();
            return;
        // Parsed text brings negative numbers here, but a value built in code from a signed
        // integer may be positive, so the sign is checked instead of refusing the kind.
        case Json::value_t::number_integer: {
            const auto i = j.get<std::int64_t>();
            if (i < 0) fail(path, numberText(j) + " is negative where an unsigned count belongs");
            out = static_cast<std::uint64_t>(i);
            return;
        }
        case Json::value_t::number_float: {
            const double d = j.get<double>();
            if (!integral(d)) fail(path, numberText(j) + " is not a whole number");
            // -0.0 isn't below zero and reads as 0. A value such as -0.5 has already been refused
            // as not whole.
            if (d < 0) fail(path, numberText(j) + " is negative where an unsigned count belongs");
            if (d > kExactLimit) fail(path, numberText(j) + " is too large to read exactly as an integer");
            out = static_cast<std::uint64_t>(d);
            return;
        }
        default:
            fail(path, "expected a number, found " + kindName(j));
    }
}

inline void read(const Json& j, double& out, const Path& path) {
    if (!j.is_number()) fail(path, "expected a number, found " + kindName(j));
    // Whole numbers are accepted too. Beyond 2^53 they may be rounded to the nearest double.
    out = j.get<double>();
}

inline void write(Json& j, const std::string& v) { j = v; }
inline void write(Json& j, bool v) { j = v; }
inline void write(Json& j, std::int64_t v) { j = v; }
// Kept apart from the signed overload so that counts above the signed 64-bit maximum are stored
// unchanged.
inline void write(Json& j, std::uint64_t v) { j = v; }
inline void write(Json& j, double v) { j = v; }

}  // namespace coding

namespace EngineJSON {


// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the useful part.
inline std::string withoutTag(const char* what) {
    std::string_view s(what);
    if (!s.empty() && s.front() == '[') {
        // Cuts after the first "] ", so "[json.exception.parse_error.101] parse error" becomes
        // "parse error". A text without that mark is returned whole.
        auto end = s.find("] ");
        if (end != std::string_view::npos) s.remove_prefix(end + 2);
    }
    return std::string(s);
}

inline void checkFinite(const Json& j) {
    // nlohmann writes infinity and NaN as null without an error, so they have to be caught before
    // the text is made.
    if (j.is_number_float() && !std::isfinite(j.get<double>()))
        throw EncodeError("The value can't be written as JSON: a number isn't finite.");
    // Goes down into lists and objects, so a bad number at any depth is found.
    if (j.is_structured())
        for (const auto& e : j) checkFinite(e);
}


inline Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Turned into the same error type that the readers throw, so a caller catches malformed
        // text and unsuitable values alike.
        throw DecodeError("The text isn't valid JSON: " + withoutTag(e.what()));
    }
}

inline std::string serialize(const Json& j) {
    checkFinite(j);
    try {
        return j.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw EncodeError("The value can't be written as JSON: " + withoutTag(e.what()));
    }
}

}  // namespace EngineJSON

}  // namespace halvora
