// Text helpers the engine and its platform layer share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvar {

// Unicode white space removed from both ends of UTF-8 text. Bytes that are
// not valid UTF-8 are never white space.
std::string_view trim(std::string_view s);

// The text with the ASCII capitals A to Z made small; every other byte as it is.
std::string ascii_lower(std::string_view s);

// Byte counts in decimal units for messages and names: "999 bytes", "1.5 KB", "123 MB".
std::string fmt_bytes(std::uint64_t n);

}  // namespace zelvar
