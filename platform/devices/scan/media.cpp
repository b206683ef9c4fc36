// SPDX-License-Identifier: GPL-3.0-or-later
// What is below a whole disk: its own block device, the partitions of its table, and the mapped
// (device-mapper) and assembled devices built on either, each with its file system as the device
// database names it.
#include <algorithm>

#include "devices/scan.hpp"

namespace zelvar::platform::devices::scan {

namespace {

// A block device and its file system.
Volume volume_of(const Media& m, std::optional<std::string> parent) {
    Volume v;
    v.name = m.name;
    v.parent = std::move(parent);
    v.size = std::min<std::uint64_t>(m.size, INT64_MAX);
    v.writable = !m.read_only;
    v.filesystem = os::udev_text(m.udev, "ID_FS_TYPE");
    v.label = os::udev_text(m.udev, "ID_FS_LABEL");
    if (auto uuid = os::udev_text(m.udev, "ID_FS_UUID")) v.uuid = upper(*uuid);
    return v;
}

// The mapped and assembled devices built on the block device at `path`, named `parent`, each
// followed by those built on it.
void holders_below(const Scan& scan, const std::string& path, const std::string& parent, int depth,
                   std::vector<Volume>& out) {
    if (depth >= 8) return;
    auto names = os::list_dir(path + "/holders");
    std::sort(names.begin(), names.end());
    for (const auto& h : names) {
        const std::string hp = os::resolve_link(path + "/holders/" + h).value_or(path + "/holders/" + h);
        out.push_back(volume_of(scan.media_at(h, hp), parent));
        holders_below(scan, hp, h, depth + 1, out);
    }
}

}  // namespace

void add_media(const Scan& scan, const Disk& d, DiskFacts& facts) {
    std::vector<std::pair<std::uint64_t, std::string>> parts;
    for (const auto& e : os::list_dir(d.canonical))
        if (auto n = os::read_number(d.canonical + "/" + e + "/partition")) parts.emplace_back(*n, e);
    std::sort(parts.begin(), parts.end());

    facts.media = volume_of(d.whole, std::nullopt);
    const os::UdevProps& u = d.whole.udev;
    if (auto t = u.find("ID_PART_TABLE_TYPE"); t != u.end() && (t->second == "gpt" || t->second == "dos"))
        facts.media.part_type = t->second;
    for (const auto& part : parts) {
        const Media pm = scan.media_at(part.second, d.canonical + "/" + part.second);
        Volume v = volume_of(pm, d.name);
        if (auto t = pm.udev.find("ID_PART_ENTRY_TYPE"); t != pm.udev.end())
            v.part_type = t->second.starts_with("0x") ? t->second : upper(t->second);
        facts.children.push_back(std::move(v));
        holders_below(scan, pm.path, pm.name, 0, facts.children);
    }
    holders_below(scan, d.canonical, d.name, 0, facts.children);
}

}  // namespace zelvar::platform::devices::scan
