// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's texts on the application's side: each of the engine's records (zelvar_records:
// drives, volumes, drive events, reports, jobs, storage) is read and written by the engine's own
// table, which `coding::EngineTable<T>` hands it to (see Bridge/FileJSON.hpp), wherever it stands,
// alone or inside a record of the application.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Bridge/FileJSON.hpp"

namespace halvora {

namespace coding {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

inline void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
void hashAny(std::size_t& seed, const T& v) {
    if constexpr (IsOptional<T>::value) {
        combine(seed, v ? 1 : 0);
        if (v) hashAny(seed, *v);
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

namespace EngineJSON {

// Reads an engine's text of T (a record of the engine's, a list of them, or one or null) by the
// engine's own tables; fails with DecodeError naming the member where reading stopped.
template <class T>
T decode(std::string_view text) {
    if constexpr (coding::IsOptional<T>::value || requires { typename T::allocator_type; })
        return FileJSON::decode<T>(text, FileJSON::kEngine<typename T::value_type>);
    else
        return FileJSON::decode<T>(text, FileJSON::kEngine<T>);
}

// The text of a request to the engine; fails with EncodeError on a text that isn't UTF-8 or a
// number that isn't finite, which writing would otherwise change into another.
std::string request(const zelvar::json::Value& value);

// An engine's record (or a list of them) as the engine's own text, byte for byte.
template <class T>
std::string encode(const T& value) {
    return coding::engineText(value);
}

}  // namespace EngineJSON

}  // namespace halvora

// An engine's record hashes over its text.
template <class T>
    requires halvora::coding::EngineRecord<T>
struct std::hash<T> {
    std::size_t operator()(const T& v) const {
        std::size_t seed = 0;
        halvora::coding::hashAny(seed, v);
        return seed;
    }
};
