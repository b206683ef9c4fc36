#include "mounts.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>

namespace zelvar::platform {

namespace {

bool has_option(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        if (options.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// "major:minor", both decimal and nothing else.
bool parse_dev_numbers(std::string_view s, unsigned& major, unsigned& minor) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    const auto number = [](std::string_view part, unsigned& out) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && end == part.data() + part.size();
    };
    return number(s.substr(0, colon), major) && number(s.substr(colon + 1), minor);
}

}  // namespace

std::string unescape_mount_field(std::string_view f) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && octal(f[i + 1]) && octal(f[i + 2]) && octal(f[i + 3])) {
            const int v = (f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0');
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
    if (dash + 2 >= f.size()) return false;
    if (!parse_dev_numbers(f[2], out.major, out.minor)) return false;
    out.dev_numbers = std::string(f[2]);
    out.root = unescape_mount_field(f[3]);
    out.mount_point = unescape_mount_field(f[4]);
    out.options = std::string(f[5]);
    out.fstype = unescape_mount_field(f[dash + 1]);
    out.source = unescape_mount_field(f[dash + 2]);
    out.super_options = dash + 3 < f.size() ? std::string(f[dash + 3]) : std::string();
    return !out.mount_point.empty() && out.mount_point.front() == '/';
}

std::vector<MountLine> parse_mountinfo(std::string_view text) {
    std::vector<MountLine> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        MountLine m;
        if (parse_mountinfo_line(line, m)) out.push_back(std::move(m));
    }
    return out;
}

FsSpace fs_space(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail, std::uint64_t block_size) {
    const auto bytes = [block_size](std::uint64_t n) {
        std::uint64_t r;
        return __builtin_mul_overflow(n, block_size, &r) ? UINT64_MAX : r;
    };
    FsSpace s;
    s.total = bytes(blocks);
    s.used = bytes(blocks > bfree ? blocks - bfree : 0);
    s.available = bytes(bavail);
    s.reserved = bytes(bfree > bavail ? bfree - bavail : 0);
    return s;
}

std::vector<FsStat> getfsstat(const Roots& roots) {
    std::vector<FsStat> folders, whole;
    auto text = read_file(roots.mountinfo, 16 << 20);
    if (!text) return {};
    for (const MountLine& m : parse_mountinfo(*text)) {
        FsStat s;
        s.mntonname = m.mount_point;
        s.fstypename = m.fstype;
        s.mntfromname = m.source;
        bool block = false;
        if (!m.dev_numbers.starts_with("0:")) {
            if (auto dev = resolve_link(roots.sys + "/dev/block/" + m.dev_numbers)) {
                s.mntfromname = "/dev/" + basename_of(*dev);
                block = true;
            }
        }
        if (!block && s.mntfromname.starts_with("/dev/")) block = true;
        s.read_only = has_option(m.options, "ro") || has_option(m.super_options, "ro");
        if (block && roots.statvfs) {
            struct statvfs v {};
            if (::statvfs(m.mount_point.c_str(), &v) == 0) {
                s.bsize = v.f_frsize ? v.f_frsize : v.f_bsize;
                s.blocks = v.f_blocks;
                s.bfree = v.f_bfree;
                s.bavail = v.f_bavail;
                s.read_only = s.read_only || (v.f_flag & ST_RDONLY);
            }
        }
        (m.root == "/" ? whole : folders).push_back(std::move(s));
    }
    folders.insert(folders.end(), std::make_move_iterator(whole.begin()), std::make_move_iterator(whole.end()));
    return folders;
}

}  // namespace zelvar::platform
