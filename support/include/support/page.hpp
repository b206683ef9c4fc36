// SPDX-License-Identifier: GPL-3.0-or-later
// Little helpers for raw device pages: little-endian fields and the lossy
// UTF-8 reading of text fields. Callers check the page length first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::page {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

inline std::uint16_t le16(View p, std::size_t at) { return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8)); }
inline std::uint32_t le32(View p, std::size_t at) {
    return static_cast<std::uint32_t>(le16(p, at)) | (static_cast<std::uint32_t>(le16(p, at + 2)) << 16);
}
inline std::uint64_t le64(View p, std::size_t at) {
    return static_cast<std::uint64_t>(le32(p, at)) | (static_cast<std::uint64_t>(le32(p, at + 4)) << 32);
}

// Writes the low `width` bytes of `v` little-endian at `at`.
inline void put_le(Bytes& p, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Decodes bytes as UTF-8, each maximal invalid subpart becoming U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text of a device string field: lossy UTF-8 with spaces and NULs removed
// from both ends.
std::string field_text(std::string_view bytes);

}  // namespace zelvar::page
