// SPDX-License-Identifier: GPL-3.0-or-later
// The application's JSON coders for the engine's texts and its own record files.
//
// A record declares its fields once, in a static `members(self, visit)` template that calls
// `visit("fieldName", self.fieldName)` per field in order (with a third argument when the record
// keeps a member under a key of its own). From that one list come strict reading, writing,
// and hashing. Keys are the snake_case form of the field names for the engine's texts and the
// field names themselves for the application's own files.
//
// The engine's own records (zelvar_records: drives, volumes, drive events) are not declared here a
// second time: `EngineTable<T>` hands each to the engine's own table, which reads and writes it
// wherever it stands, alone or inside a record of the application.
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

#include "Bridge/FileJSON.hpp"
#include "json.hpp"

namespace halvora {

using Json = nlohmann::json;

enum class KeyStyle { snake, camel };

namespace coding {

// "mountPoint" -> "mount_point".
std::string snakeCase(std::string_view name);

struct NullVisitor {
    template <class F>
    void operator()(const char*, F&, const char* = nullptr) const {}
};

template <class T>
concept Record = requires(T& t) {
    T::members(t, NullVisitor{});
};

// Enumerations kept as texts: `textNames(value)` (found by argument lookup) lists the texts in
// the order of the enumerators.
template <class T>
concept TextEnum = std::is_enum_v<T> && requires(T t) {
    textNames(t);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Where a reading failed, for the error text: "[0].volumes[1]".
class Path {
public:
    void push(std::string part) { parts_.push_back(std::move(part)); }
    void pop() { parts_.pop_back(); }
    std::string text() const;

private:
    std::vector<std::string> parts_;
};

[[noreturn]] void fail(const Path& path, const std::string& problem);
std::string kindName(const Json& j);
std::string keyFor(const char* name, const char* key, KeyStyle style);

void read(const Json& j, std::string& out, const Path& path);
void read(const Json& j, bool& out, const Path& path);
void read(const Json& j, std::int64_t& out, const Path& path);
void read(const Json& j, std::uint64_t& out, const Path& path);
void read(const Json& j, double& out, const Path& path);

template <class T>
void read(const Json& j, std::vector<T>& out, Path& path, KeyStyle style);
template <Record T>
void read(const Json& j, T& out, Path& path, KeyStyle style);
template <TextEnum T>
void read(const Json& j, T& out, const Path& path, KeyStyle);

template <EngineRecord T>
void readEngine(const Json& j, T& out, const Path& path) {
    const std::string text = j.dump();
    zelvar::json::Parser p(text);
    auto read = EngineTable<T>::read(p);
    if (!read) fail(path, read.error().description);
    out = std::move(*read);
}

template <class T>
void readAny(const Json& j, T& out, Path& path, KeyStyle style) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>)
        read(j, out, path);
    else if constexpr (EngineRecord<T>)
        readEngine(j, out, path);
    else
        read(j, out, path, style);
}

template <TextEnum T>
void read(const Json& j, T& out, const Path& path, KeyStyle) {
    if (!j.is_string()) fail(path, "expected a text, found " + kindName(j));
    const auto& text = j.get_ref<const std::string&>();
    const auto& names = textNames(T{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            out = static_cast<T>(i);
            return;
        }
    }
    fail(path, "unknown value \"" + text + "\"");
}

template <class T>
void read(const Json& j, std::vector<T>& out, Path& path, KeyStyle style) {
    if (!j.is_array()) fail(path, "expected a list, found " + kindName(j));
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        path.push("[" + std::to_string(i) + "]");
        T element{};
        readAny(j[i], element, path, style);
        out.push_back(std::move(element));
        path.pop();
    }
}

template <Record T>
void read(const Json& j, T& out, Path& path, KeyStyle style) {
    if (!j.is_object()) fail(path, "expected an object, found " + kindName(j));
    T::members(out, [&](const char* name, auto& field, const char* key = nullptr) {
        using F = std::remove_cvref_t<decltype(field)>;
        const std::string k = keyFor(name, key, style);
        auto it = j.find(k);
        path.push("." + k);
        if constexpr (IsOptional<F>::value) {
            if (it == j.end() || it->is_null()) {
                field.reset();
            } else {
                typename F::value_type value{};
                readAny(*it, value, path, style);
                field = std::move(value);
            }
        } else {
            if (it == j.end()) fail(path, "the member is missing");
            if (it->is_null()) fail(path, "the member is null");
            readAny(*it, field, path, style);
        }
        path.pop();
    });
}

void write(Json& j, const std::string& v);
void write(Json& j, bool v);
void write(Json& j, std::int64_t v);
void write(Json& j, std::uint64_t v);
void write(Json& j, double v);

template <class T>
void writeAny(Json& j, const T& v, KeyStyle style);

template <TextEnum T>
void write(Json& j, T v, KeyStyle) {
    j = std::string(textNames(T{})[static_cast<std::size_t>(v)]);
}

template <class T>
void write(Json& j, const std::vector<T>& v, KeyStyle style) {
    j = Json::array();
    for (const auto& element : v) {
        Json e;
        writeAny(e, element, style);
        j.push_back(std::move(e));
    }
}

template <Record T>
void write(Json& j, const T& v, KeyStyle style) {
    j = Json::object();
    T::members(v, [&](const char* name, const auto& field, const char* key = nullptr) {
        using F = std::remove_cvref_t<decltype(field)>;
        const std::string k = keyFor(name, key, style);
        if constexpr (IsOptional<F>::value) {
            if (field) writeAny(j[k], *field, style);
        } else {
            writeAny(j[k], field, style);
        }
    });
}

template <class T>
void writeAny(Json& j, const T& v, KeyStyle style) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>)
        write(j, v);
    else if constexpr (EngineRecord<T>)
        j = Json::parse(engineText(v));
    else
        write(j, v, style);
}

inline void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
void hashAny(std::size_t& seed, const T& v) {
    if constexpr (IsOptional<T>::value) {
        combine(seed, v ? 1 : 0);
        if (v) hashAny(seed, *v);
    } else if constexpr (Record<T>) {
        T::members(v, [&](const char*, const auto& field, const char* = nullptr) { hashAny(seed, field); });
    } else if constexpr (EngineRecord<T>) {
        combine(seed, std::hash<std::string>{}(engineText(v)));
    } else if constexpr (requires {
                             v.size();
                             v.begin();
                         } &&
                         !std::is_same_v<T, std::string>) {
        combine(seed, v.size());
        for (const auto& e : v) hashAny(seed, e);
    } else if constexpr (std::is_same_v<T, double>) {
        combine(seed, std::hash<double>{}(v == 0.0 ? 0.0 : v));  // 0.0 and -0.0 are equal
    } else if constexpr (std::is_enum_v<T>) {
        combine(seed, static_cast<std::size_t>(v));
    } else {
        combine(seed, std::hash<T>{}(v));
    }
}

}  // namespace coding

// The one shared pair of coders for the engine's snake_case texts. Also used for the cached
// storage report, which keeps the engine's form.
namespace EngineJSON {

// Parses a text strictly (UTF-8, one JSON value); fails with DecodeError naming the problem.
Json parse(std::string_view text);

// Reads a value of T from its JSON; std::optional<T> reads the JSON null as none.
template <class T>
T fromJson(const Json& j, KeyStyle style = KeyStyle::snake) {
    coding::Path path;
    if constexpr (coding::IsOptional<T>::value) {
        if (j.is_null()) return std::nullopt;
        typename T::value_type value{};
        coding::readAny(j, value, path, style);
        return value;
    } else {
        if (j.is_null()) coding::fail(path, "found null where a value was expected");
        T value{};
        coding::readAny(j, value, path, style);
        return value;
    }
}

// Reads an engine's text of T (a record of the engine's, a list of them, or one or null) by the
// engine's own tables; fails with DecodeError naming the member where reading stopped.
template <class T>
T decode(std::string_view text) {
    if constexpr (coding::IsOptional<T>::value || requires { typename T::allocator_type; })
        return FileJSON::decode<T>(text, FileJSON::kEngine<typename T::value_type>);
    else
        return FileJSON::decode<T>(text, FileJSON::kEngine<T>);
}

template <class T>
Json toJson(const T& value, KeyStyle style = KeyStyle::snake) {
    Json j;
    coding::writeAny(j, value, style);
    return j;
}

// Compact JSON text; fails with EncodeError on a text that isn't UTF-8 or a number that isn't finite.
std::string serialize(const Json& j);

// An engine's record (or a list of them) is the engine's own text, byte for byte.
template <class T>
std::string encode(const T& value) {
    if constexpr (requires { coding::engineText(value); })
        return coding::engineText(value);
    else
        return serialize(toJson(value));
}

}  // namespace EngineJSON


}  // namespace halvora

// Every record hashes over all of its fields, in order; an engine's record over its text.
template <class T>
    requires halvora::coding::Record<T> || halvora::coding::EngineRecord<T>
struct std::hash<T> {
    std::size_t operator()(const T& v) const {
        std::size_t seed = 0;
        halvora::coding::hashAny(seed, v);
        return seed;
    }
};
