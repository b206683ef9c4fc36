// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the page decoder tests: building raw pages and reading
// a whole JSON text with one record reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace zelvar::pagetest {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `width` bytes of `v` little-endian at `at`.
inline void put(Bytes& p, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads `text` with `read`; nothing may follow the record.
template <class T, class F>
json::Read<T> read_whole(std::string_view text, F&& read) {
    json::Parser p(text);
    ZV_TRY_ASSIGN(T v, read(p));
    ZV_TRY(p.finish());
    return v;
}

// The description of a failed read, or "<read>" when it succeeded.
template <class R>
std::string read_error(const R& r) {
    return r ? std::string("<read>") : r.error().description;
}

}  // namespace zelvar::pagetest
