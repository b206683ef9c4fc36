// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/page.hpp"

namespace zelvar::page {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid sequence at s[i]; when invalid, 0 and `bad` is the length
// of the maximal subpart to replace (at least 1).
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and pass the ASCII
    // test below.
    const auto c = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out: they could only start a two-byte form of a character that fits
    // in one.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // Below 0xA0 the character would fit in two bytes; after 0xED, above 0x9F lie the
        // surrogates.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // Below 0x90 three bytes would do; after 0xF4, above 0x8F lies past U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto cc = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) {
            // The byte that broke the sequence isn't counted, so the caller looks at it afresh: E2
            // 82 41 gives bad = 2, one replacement, then "A".
            bad = k;
            return 0;
        }
    }
    return n;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad;
        const std::size_t n = valid_len(s, i, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

// Trims at both ends only; padding inside stays, and a field of nothing but padding gives an empty
// string.
std::string field_text(std::string_view bytes) {
    std::size_t b = 0, e = bytes.size();
    while (b < e && (bytes[b] == ' ' || bytes[b] == '\0')) ++b;
    while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\0')) --e;
    return lossy_utf8(bytes.substr(b, e - b));
}

}  // namespace zelvar::page
