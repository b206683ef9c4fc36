// SPDX-License-Identifier: GPL-3.0-or-later
// What is below a whole disk: its media, the partitions of its table, and the mapped (device-mapper)
// and assembled devices built on either, each with its disk description.
#include <algorithm>

#include "scan.hpp"
#include "text.hpp"

namespace zelvar::platform::scan {

namespace {

class MediaWriter {
public:
    MediaWriter(Scan& scan, const MediaFacts& facts) : scan_(scan), facts_(facts) {}

    // The whole disk's media, the partitions below it in their table's order,
    // and what is built on either.
    void add(const Disk& d, const std::optional<std::string>& model, std::uint32_t driver) {
        std::vector<std::pair<std::uint64_t, std::string>> parts;
        for (const auto& e : list_dir(d.canonical))
            if (auto n = read_number(d.canonical + "/" + e + "/partition")) parts.emplace_back(*n, e);
        std::sort(parts.begin(), parts.end());
        const bool leaf = parts.empty() && list_dir(d.canonical + "/holders").empty();
        const UdevProps& u = d.whole.udev;
        const std::string table = u.count("ID_PART_TABLE_TYPE") ? u.at("ID_PART_TABLE_TYPE") : "";

        const auto media = add_whole_media(d, table, leaf, model, driver);
        if (!parts.empty()) {
            RegEntry scheme;
            scheme.class_name = table == "gpt"   ? "IOGUIDPartitionScheme"
                                : table == "dos" ? "IOFDiskPartitionScheme"
                                                 : "IOPartitionScheme";
            scheme.name = scheme.class_name;
            scheme.entry_id = d.id("#scheme");
            const auto scheme_h = scan_.reg.add(std::move(scheme), media);
            for (const auto& part : parts) add_partition(d, part.second, scheme_h);
        }
        holders_below(d.canonical, media, 0, d.seq);
    }

    std::uint32_t add_whole_media(const Disk& d, const std::string& table, bool leaf,
                                  const std::optional<std::string>& model, std::uint32_t driver) {
        PropertyValue props = media_base(d.whole, true, leaf);
        if (table == "gpt") props.set("Content", PropertyValue::string("GUID_partition_scheme"));
        if (table == "dos") props.set("Content", PropertyValue::string("FDisk_partition_scheme"));
        if (auto t = d.whole.udev.find("ID_PART_TABLE_UUID"); t != d.whole.udev.end())
            props.set("UUID", PropertyValue::string(upper(t->second)));
        RegEntry m;
        m.class_name = "IOMedia";
        m.name = (model ? *model : d.name) + " Media";
        m.entry_id = d.id("#media");
        m.device_name = d.name;
        m.props = std::move(props);
        return add_described(d.whole, std::move(m), driver);
    }

    // One partition, named by its entry in the table when it has a name.
    void add_partition(const Disk& d, const std::string& name, std::uint32_t scheme) {
        Media pm = scan_.media_at(name, d.canonical + "/" + name);
        PropertyValue props = media_base(pm, false, list_dir(pm.path + "/holders").empty());
        if (auto t = pm.udev.find("ID_PART_ENTRY_TYPE"); t != pm.udev.end())
            props.set("Content", PropertyValue::string(t->second.starts_with("0x") ? t->second : upper(t->second)));
        if (auto t = pm.udev.find("ID_PART_ENTRY_UUID"); t != pm.udev.end())
            props.set("UUID", PropertyValue::string(upper(t->second)));
        RegEntry e;
        e.class_name = "IOMedia";
        if (auto n = pm.udev.find("ID_PART_ENTRY_NAME"); n != pm.udev.end() && !trim(udev_decode(n->second)).empty())
            e.name = std::string(trim(udev_decode(n->second)));
        else
            e.name = name;
        e.entry_id = d.id("#" + name);
        e.device_name = name;
        e.props = std::move(props);
        holders_below(pm.path, add_described(pm, std::move(e), scheme), 0, d.seq);
    }

    // Mapped and assembled devices built on a disk or partition appear below it.
    void holders_below(const std::string& path, std::uint32_t parent, int depth, const std::string& seq) {
        if (depth >= 8) return;
        auto names = list_dir(path + "/holders");
        std::sort(names.begin(), names.end());
        for (const auto& h : names) {
            const std::string hp = resolve_link(path + "/holders/" + h).value_or(path + "/holders/" + h);
            Media hm = scan_.media_at(h, hp);
            const bool leaf = list_dir(hp + "/holders").empty();
            RegEntry e;
            e.class_name = "IOMedia";
            e.name = nonempty(read_attr(hp + "/dm/name")).value_or(h);
            e.entry_id = entry_id_of(hp + "#holder-of" + path + seq);
            e.device_name = h;
            e.props = media_base(hm, false, leaf);
            holders_below(hp, add_described(hm, std::move(e), parent), depth + 1, seq);
        }
    }

    PropertyValue media_base(const Media& m, bool whole, bool leaf) const {
        PropertyValue p = PropertyValue::dictionary();
        p.set("BSD Name", PropertyValue::string(m.name));
        p.set("Size", PropertyValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(m.size, INT64_MAX))));
        p.set("Whole", PropertyValue::boolean(whole));
        p.set("Leaf", PropertyValue::boolean(leaf));
        p.set("Writable", PropertyValue::boolean(!m.read_only));
        p.set("Removable", PropertyValue::boolean(facts_.removable));
        p.set("Ejectable", PropertyValue::boolean(facts_.ejectable));
        if (facts_.block_size)
            p.set("Preferred Block Size", PropertyValue::integer(static_cast<std::int64_t>(*facts_.block_size)));
        return p;
    }

    // Adds a media node and its disk description.
    std::uint32_t add_described(const Media& m, RegEntry e, std::uint32_t parent) {
        const auto h = scan_.reg.add(std::move(e), parent);
        describe(m, *scan_.reg.get(h));
        return h;
    }

    void describe(const Media& m, const RegEntry& e) {
        PropertyValue d = facts_.device;
        d.set("DAMediaBSDName", PropertyValue::string(m.name));
        d.set("DAMediaName", PropertyValue::string(e.name));
        d.set("DAMediaKind", PropertyValue::string("IOMedia"));
        for (const auto& [key, da] : {std::pair<const char*, const char*>{"Size", "DAMediaSize"},
                                      {"Whole", "DAMediaWhole"},
                                      {"Leaf", "DAMediaLeaf"},
                                      {"Writable", "DAMediaWritable"},
                                      {"Removable", "DAMediaRemovable"},
                                      {"Ejectable", "DAMediaEjectable"},
                                      {"Content", "DAMediaContent"},
                                      {"Preferred Block Size", "DAMediaBlockSize"}})
            if (auto* v = e.props.get(key)) d.set(da, *v);
        if (auto v = udev_text(m.udev, "ID_FS_TYPE")) d.set("DAVolumeKind", PropertyValue::string(*v));
        if (auto v = udev_text(m.udev, "ID_FS_LABEL")) d.set("DAVolumeName", PropertyValue::string(*v));
        if (auto v = udev_text(m.udev, "ID_FS_UUID")) d.set("DAVolumeUUID", PropertyValue::string(upper(*v)));
        if (auto v = m.udev.find("ID_FS_USAGE"); v != m.udev.end())
            d.set("DAVolumeMountable", PropertyValue::boolean(v->second == "filesystem"));
        d.set("DAVolumeNetwork", PropertyValue::boolean(false));
        scan_.reg.set_description(m.name, std::move(d));
    }

private:
    Scan& scan_;
    const MediaFacts& facts_;
};

}  // namespace

void add_media(Scan& scan, const Disk& d, const MediaFacts& facts, const std::optional<std::string>& model,
               std::uint32_t driver) {
    MediaWriter(scan, facts).add(d, model, driver);
}

}  // namespace zelvar::platform::scan
