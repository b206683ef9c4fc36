// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "support/json.hpp"

namespace zelvar {

namespace {

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Code point and length of the UTF-8 sequence at s[i]; a stray byte counts as
// one non-space unit so that invalid text is never trimmed into.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, n};
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto [cp, n] = decode_at(s, b);
        if (!is_unicode_space(cp)) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last sequence.
        std::size_t start = e - 1;
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, n] = decode_at(s, start);
        if (start + n != e || !is_unicode_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::string shown_as_data(std::string_view text, std::size_t most) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    // Only the first `most` bytes and a character can show: no more of a long text is looked at.
    const std::string valid = json::sanitize_utf8(text.substr(0, most + 4));
    std::string out;
    std::size_t fits = 0;  // the end of the last character that leaves room for the ellipsis
    for (std::size_t i = 0; i < valid.size() && out.size() <= most;) {
        const auto [cp, n] = decode_at(valid, i);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (cp == '\t')
            out += ' ';
        else if (control)
            out += kReplacement;
        else
            out.append(valid, i, n);
        i += n;
        if (out.size() + kEllipsis.size() <= most) fits = out.size();
    }
    // Nothing shown is shorter than what it shows: a text longer than `most` is cut, whatever of it
    // was looked at.
    if (text.size() <= most && out.size() <= most) return out;
    out.resize(fits);
    out += kEllipsis;
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string with_unit(std::string_view number, std::string_view unit) {
    std::string out(number);
    out += ' ';
    out += unit;
    return out;
}

std::string fmt_bytes(std::uint64_t n) {
    if (n < 1000) return std::to_string(n) + " bytes";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    double x = static_cast<double>(n) / 1000.0;
    int u = 0;
    while (x >= 1000.0 && u < 4) {
        x /= 1000.0;
        ++u;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, x >= 100.0 ? "%.0f" : "%.1f", x);
    return std::string(buf) + " " + kUnits[u];
}

}  // namespace zelvar
