// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/mount_table.hpp"

#include <algorithm>
#include <charconv>

namespace zelvar::platform::posix {

namespace {

// "major:minor", both decimal and nothing else.
bool parse_dev_numbers(std::string_view s, unsigned& major, unsigned& minor) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    const auto number = [](std::string_view part, unsigned& out) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        // from_chars takes no sign or leading space for an unsigned, and reports overflow through
        // ec. The end check refuses trailing characters, so "8:1x" fails, and "8:1:2" fails as its
        // second part stops at the colon.
        return !part.empty() && ec == std::errc() && end == part.data() + part.size();
    };
    return number(s.substr(0, colon), major) && number(s.substr(colon + 1), minor);
}

}  // namespace

// Decodes in a single pass: "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A decoded backslash is
// not read again, so "\134040" yields the four characters "\040".
std::string unescape_mount_field(std::string_view f) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && octal(f[i + 1]) && octal(f[i + 2]) && octal(f[i + 3])) {
            const int v = (f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0');
            // Three octal digits can reach 511. From "\400" (256) on the value fits no byte, so
            // the backslash and its digits are copied as they stand.
            if (v <= 255) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(f[i]);
    }
    return out;
}

// On false, `out` may already be partly filled, so its contents count only when this returns true.
bool parse_mountinfo_line(std::string_view line, MountLine& out) {
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const auto j = std::min(line.find(' ', i), line.size());
        f.push_back(line.substr(i, j - i));
        i = j;
    }
    // id parent major:minor root mount-point options [optional…] - fstype source super-options
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The search for "-" starts at 6, so passing this check also proves that fields 0 to 5 exist.
    // It fails when there is no separator, or when the type or source after it is absent.
    if (dash + 2 >= f.size()) return false;
    if (!parse_dev_numbers(f[2], out.major, out.minor)) return false;
    out.dev_numbers = std::string(f[2]);
    out.root = unescape_mount_field(f[3]);
    out.mount_point = unescape_mount_field(f[4]);
    out.options = std::string(f[5]);
    out.fstype = unescape_mount_field(f[dash + 1]);
    out.source = unescape_mount_field(f[dash + 2]);
    // Kept escaped, unlike the paths: overlay_layers splits at commas first and decodes
    // afterwards, so a "\054" inside a name doesn't end an option.
    out.super_options = dash + 3 < f.size() ? std::string(f[dash + 3]) : std::string();
    return !out.mount_point.empty() && out.mount_point.front() == '/';
}

std::vector<MountLine> parse_mountinfo(std::string_view text) {
    std::vector<MountLine> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // `line` views the caller's buffer, not `text`, so it stays valid when `text` moves on.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        MountLine m;
        // A line that doesn't parse is skipped and the rest are still read.
        if (parse_mountinfo_line(line, m)) out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> overlay_layers(std::string_view super_options) {
    // An option's value with the table's octal escapes decoded, then the overlay's own: a backslash
    // keeps the next character as it is, so it never separates layers. Cut at the other ':' where
    // the option names `many` layers, up to a "::", which begins the data-only ones.
    const auto layers_in = [](std::string_view raw, bool many) {
        const std::string value = unescape_mount_field(raw);
        std::vector<std::string> out{std::string()};
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                out.back() += value[++i];
            else if (many && value[i] == ':')
                out.emplace_back();
            else
                out.back() += value[i];
        }
        // Cuts from the first empty entry on: "/a:/b::/data" splits into "/a", "/b", "", "/data"
        // and keeps the first two. An empty value leaves nothing.
        out.erase(std::find(out.begin(), out.end(), std::string()), out.end());
        return out;
    };
    std::vector<std::string> upper, lower;
    while (!super_options.empty()) {
        const auto comma = super_options.find(',');
        const std::string_view option = super_options.substr(0, comma);
        super_options = comma == std::string_view::npos ? std::string_view{} : super_options.substr(comma + 1);
        const auto eq = option.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = option.substr(0, eq);
        // Assignment, not appending: a repeated option replaces the earlier one.
        if (name == "upperdir") upper = layers_in(option.substr(eq + 1), false);
        if (name == "lowerdir") lower = layers_in(option.substr(eq + 1), true);
    }
    upper.insert(upper.end(), lower.begin(), lower.end());
    // Relative names go only after the cut at "::", so "rel:/abs" still yields "/abs".
    std::erase_if(upper, [](const std::string& path) { return !path.starts_with('/'); });
    return upper;
}

}  // namespace zelvar::platform::posix
