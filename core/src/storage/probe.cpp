// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "devices/mounts.hpp"
#include "os/sysfs.hpp"
#include "support/text.hpp"

namespace zelvar::storage::probe {

namespace {

// Reads swap sizes, works out a name for the running system and looks for installed tools, holding
// no state between calls. split serves both text parsers: it returns views into the caller's text,
// which must outlive them, and it keeps empty parts, so even an empty text gives one part.
// read_swaps hands /proc/swaps to parse_swaps, while system_name tries root_label, then
// os_release_name on a file's text, then the host name. A missing source shows as an empty
// optional, which lets the caller move on to the next choice.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> read_swaps() {
    std::ifstream f("/proc/swaps");
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_swaps(ss.str());
}

}  // namespace

Facts gather() { return Facts{read_swaps()}; }

// ---------------------------------------------------------------- the system's name

namespace {

// The label of the file system mounted on "/": asked of the device database
// for the mount's own device, and for the device it is mounted from (whose
// numbers a file system with subvolumes doesn't show).
std::optional<std::string> root_label(const SystemNames& names) {
    platform::os::Roots roots;
    roots.sys = names.sys;
    roots.udev = names.udev;
    const auto table = platform::os::read_file(names.mountinfo, 16 << 20);
    if (!table) return std::nullopt;
    std::optional<platform::posix::MountLine> root;
    for (auto& m : platform::posix::parse_mountinfo(*table))
        if (m.mount_point == "/") root = std::move(m);  // the last mount on "/" is the one in sight
    if (!root) return std::nullopt;
    // The order is the order of preference: the mount's own numbers are asked first, and the
    // source device's numbers only matter when those give no label.
    std::vector<std::string> devices{root->dev_numbers};
    if (root->source.starts_with("/dev/")) {
        // A source may be a link, such as /dev/mapper/root leading to /dev/dm-0, while
        // /sys/class/block lists the kernel's name, dm-0. When the link can't be resolved, the
        // source's own last component is tried.
        const std::string name =
            platform::os::basename_of(platform::os::resolve_link(root->source).value_or(root->source));
        if (auto numbers = platform::os::read_attr(names.sys + "/class/block/" + name + "/dev"))
            devices.push_back(*numbers);
    }
    for (const auto& d : devices)
        if (auto label = platform::os::udev_text(platform::os::read_udev(roots, d), "ID_FS_LABEL"))
            return json::sanitize_utf8(*label);
    return std::nullopt;
}

}  // namespace

// A later line with the same key replaces an earlier one, but an empty value is skipped and so
// can't erase a good one. PRETTY_NAME wins over NAME wherever the two stand in the text.
std::optional<std::string> os_release_name(std::string_view text) {
    std::optional<std::string> pretty, name;
    for (std::string_view line : split(text, '\n')) {
        line = trim(line);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        std::string_view raw = line.substr(eq + 1);
        // Quoted as a shell would: in double quotes a backslash keeps the next character.
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            const char quote = raw.front();
            bool closed = false;
            for (std::size_t i = 1; i < raw.size(); ++i) {
                // Inside double quotes, "A \"B\" C" gives A "B" C. Single quotes have no escapes,
                // so a backslash there is kept as text.
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
                    value += raw[++i];
                } else if (raw[i] == quote) {
                    closed = true;
                    break;
                } else {
                    value += raw[i];
                }
            }
            // A quote that never closes drops the whole line; text after a closing quote is
            // ignored.
            if (!closed) continue;
        } else {
            value = std::string(raw);
        }
        value = std::string(trim(json::sanitize_utf8(value)));
        if (value.empty()) continue;
        if (key == "PRETTY_NAME") pretty = std::move(value);
        if (key == "NAME") name = std::move(value);
    }
    return pretty ? pretty : name;
}

std::string system_name(const SystemNames& names) {
    if (auto label = root_label(names)) return *label;
    for (const auto& path : names.os_release) {
        const auto text = platform::os::read_file(path);
        if (!text) continue;  // the next place holds it
        if (auto name = os_release_name(*text)) return *name;
        // Only an unreadable file leads to the next path. The first readable one settles the
        // matter: if it names nothing, the host name is next.
        break;
    }
    if (auto host = platform::os::read_file(names.hostname))
        if (const std::string h(trim(json::sanitize_utf8(*host))); !h.empty()) return h;
    return "This computer";
}

// ---------------------------------------------------------------- parsers

std::optional<std::uint64_t> parse_swaps(std::string_view text) {
    // "Filename Type Size Used Priority", sizes in KiB; names have their
    // blanks escaped, so fields split on white space.
    const auto lines = split(text, '\n');
    // Without the header the text isn't the kernel's list, so the answer is none; the header alone
    // means no swap areas and gives 0.
    if (lines.empty() || !trim(lines.front()).starts_with("Filename")) return std::nullopt;
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields{std::string(lines[i])};
        std::string name, type, size;
        if (!(fields >> name >> type >> size)) continue;
        std::uint64_t kib = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), kib);
        // The whole field must be digits, so "12k" is skipped instead of counting as 12. A size of
        // 8388604 adds 8589930496 bytes.
        if (ec != std::errc() || end != size.data() + size.size()) continue;
        total += kib * 1024;
    }
    return total;
}

// ---------------------------------------------------------------- places

std::optional<std::filesystem::path> find_tool(std::string_view name, const std::filesystem::path& home) {
    const std::filesystem::path folders[] = {"/usr/local/bin",   home / ".local/share/pnpm", home / ".local/bin",
                                             home / ".bun/bin", home / ".volta/bin"};
    for (const auto& f : folders) {
        // The name must be relative: joining an absolute path would discard the folder.
        const auto p = f / std::string(name);
        struct stat st {};
        // stat follows links, so a link to a regular file counts and a dangling one doesn't. The
        // path returned is the link's own, and the folder order decides between several installs.
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
    return std::nullopt;
}

}  // namespace zelvar::storage::probe
