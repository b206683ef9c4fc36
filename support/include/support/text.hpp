// SPDX-License-Identifier: GPL-3.0-or-later
// Text helpers the engine and its platform layer share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvar {

// Unicode white space removed from both ends of UTF-8 text. Bytes that are
// not valid UTF-8 are never white space.
std::string_view trim(std::string_view s);

// Whether `part` occurs in `text`.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text with the ASCII capitals A to Z made small; every other byte as it is.
std::string ascii_lower(std::string_view s);

// Text another program wrote (a root helper's words, a tool's error), made fit to show as data in a
// reason, a log line or a terminal: invalid UTF-8 replaced with U+FFFD, every control character
// (C0, DEL, C1) with U+FFFD but a tab with a space, and a text longer than `most` bytes cut at a
// character's end to fit with "…" after it.
inline constexpr std::size_t kMostShownBytes = 512;
std::string shown_as_data(std::string_view text, std::size_t most = kMostShownBytes);

// `number` and its unit or noun joined by a plain space: "13 %", "3 I/O errors". Callers and
// scripts match these bytes; keeping the two on one line is the window's business.
std::string with_unit(std::string_view number, std::string_view unit);

// Byte counts in decimal units: "999 bytes", "1.5 KB", "123 MB".
std::string fmt_bytes(std::uint64_t n);

}  // namespace zelvar
