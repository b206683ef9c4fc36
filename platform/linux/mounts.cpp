#include "mounts.hpp"

#include <sys/statvfs.h>

#include <algorithm>

namespace zelvar::platform {

namespace {

std::string unescape(std::string_view s) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool has_option(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        if (options.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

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
    // id parent maj:min root mount-point options [optional…] - fstype source super-options
    const auto sep = std::find(f.begin(), f.end(), std::string_view("-"));
    if (sep == f.end() || sep - f.begin() < 6 || f.end() - sep < 3) return false;
    if (f[2].find(':') == std::string_view::npos) return false;
    out.dev_numbers = std::string(f[2]);
    out.root = unescape(f[3]);
    out.mount_point = unescape(f[4]);
    out.options = std::string(f[5]);
    out.fstype = unescape(sep[1]);
    out.source = unescape(sep[2]);
    out.super_options = f.end() - sep > 3 ? std::string(sep[3]) : std::string();
    return !out.mount_point.empty() && out.mount_point.front() == '/';
}

std::vector<FsStat> getfsstat(const Roots& roots) {
    std::vector<FsStat> folders, whole;
    auto text = read_file(roots.mountinfo, 16 << 20);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        MountLine m;
        if (!parse_mountinfo_line(line, m)) continue;
        FsStat s;
        s.mntonname = m.mount_point;
        s.fstypename = m.fstype;
        s.mntfromname = m.source;
        bool block = false;
        if (m.dev_numbers.rfind("0:", 0) != 0) {
            if (auto dev = resolve_link(roots.sys + "/dev/block/" + m.dev_numbers)) {
                s.mntfromname = "/dev/" + basename_of(*dev);
                block = true;
            }
        }
        if (!block && s.mntfromname.rfind("/dev/", 0) == 0) block = true;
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
