// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/sysfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/text.hpp"

namespace zelvar::platform::os {

// Reads small facts about devices from text files, folder entries and links, and reports a failure
// as nullopt or an empty result. read_number builds on read_attr, which builds on read_file, so
// the text narrows step by step: bytes up to a limit, trimmed text, an unsigned value. Links are
// followed one step and then tidied purely as text. udev properties are parsed by read_udev_file
// and looked up by udev_text, which decodes escapes on the way. The functions share no state.
std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // A longer file is cut to limit bytes and still counts as a success, so callers can't tell
        // a cut from a whole read.
        if (out.size() >= limit) {
            out.resize(limit);
            break;
        }
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_attr(const std::string& path) {
    auto text = read_file(path, 4096);
    if (!text) return std::nullopt;
    // Attributes end at their first NUL, if they hold one.
    if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    return std::string(trim(*text));
}

std::optional<std::uint64_t> read_number(const std::string& path) {
    auto text = read_attr(path);
    if (!text || text->empty()) return std::nullopt;
    int base = 10;
    std::string_view digits = *text;
    // A prefix needs at least one digit after it: a bare "0x" stays in base 10 and fails at the
    // 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        // Tests for overflow before multiplying. With v at 1844674407370955161 in base 10, a digit
        // 5 gives exactly UINT64_MAX and passes; a digit 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    return v;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> out;
    DIR* d = ::opendir(path.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

std::string basename_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The path "/" keeps its slash through the loop above and so has an empty base name.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirname_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

namespace {
std::string normalise(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // The bound includes path.size() so that a path ending in a slash yields one last empty part,
    // which is dropped; i then passes the end and the loop stops.
    while (i <= path.size()) {
        const auto j = std::min(path.find('/', i), path.size());
        const auto part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}
}  // namespace

std::optional<std::string> resolve_link(const std::string& link) {
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // An empty target is refused as well, since front() below needs at least one character.
    if (n <= 0) return std::nullopt;
    std::string target(buf, static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: "/sys/block/x" leading to
    // "../devices/x" becomes "/sys/block/../devices/x", then "/sys/devices/x".
    if (target.front() != '/') target = dirname_of(link) + "/" + target;
    return normalise(target);
}

UdevProps read_udev_file(const Roots& roots, std::string_view dev_numbers) {
    UdevProps out;
    if (dev_numbers.empty()) return out;
    auto text = read_file(roots.udev + "/b" + std::string(dev_numbers));
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.size() < 3 || line[0] != 'E' || line[1] != ':') continue;
        line.remove_prefix(2);
        const auto eq = line.find('=');
        // Only the first '=' splits the line, so "E:A=b=c" gives the key "A" and the value "b=c".
        // A line without a key is skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

std::optional<std::string> udev_text(const UdevProps& u, const std::string& key) {
    if (auto it = u.find(key + "_ENC"); it != u.end()) {
        // Decoding comes before trimming, so that spaces written as escapes are trimmed too. A
        // value left empty falls through to the plain key.
        std::string v(trim(udev_decode(it->second)));
        if (!v.empty()) return v;
    }
    if (auto it = u.find(key); it != u.end()) {
        std::string v(trim(it->second));
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

std::string udev_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs all four characters of an escape: "\x20" gives 2 * 16 + 0 = 32, a space. A short
        // or malformed one is copied as it stands. Decoded output isn't scanned again, so
        // "\x5cx20" ends as the text "\x20".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
            out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace zelvar::platform::os
