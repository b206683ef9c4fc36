// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry.hpp"

#include <algorithm>

#include "properties.hpp"

namespace zelvar::system::registry {

// Builds the drive list from the device registry and the mount table. scan_of gets the registry,
// snapshots_of tries each IOMedia node in it, and snapshot_of climbs from a whole disk to its
// driver, device and ancestors, while walk_media descends to the media below; each snapshot is
// then classified into a drive. Mounts and disk descriptions are joined to media by "BSD Name", so
// a node without that name gets neither. driver_statistics stands apart: it uses the registry only
// to locate a disk and reads the counters at the time of the call.
const std::vector<std::string_view> kMediaProps = {
    "BSD Name",     "Size",     "Whole",     "Leaf",      "Content",
    "Content Hint", "Writable", "Removable", "Ejectable", "Preferred Block Size",
    "UUID",         "Role",     "RoleValue", "FullName",  "Sealed",
    "Encrypted",    "Locked"};

// keep() matches these as case-sensitive prefixes, which is why "built-in" and "Built-In" are both
// listed and why a short entry such as "Port" also lets through longer names that begin with it.
const std::vector<std::string_view> kAncestorProps = {"Physical Interconnect",
                                                      "Protocol Characteristics",
                                                      "Device Characteristics",
                                                      "idVendor",
                                                      "idProduct",
                                                      "USB Product Name",
                                                      "USB Vendor Name",
                                                      "USB Serial Number",
                                                      "kUSBProductString",
                                                      "kUSBVendorString",
                                                      "kUSBSerialNumberString",
                                                      "kUSBCurrentConfiguration",
                                                      "bInterfaceClass",
                                                      "bInterfaceSubClass",
                                                      "bInterfaceProtocol",
                                                      "Model Number",
                                                      "Serial Number",
                                                      "Firmware Revision",
                                                      "Vendor Name",
                                                      "SMART Capable",
                                                      "NVMe SMART Capable",
                                                      "built-in",
                                                      "Built-In",
                                                      "IOCFPlugInTypes",
                                                      "Thunderbolt",
                                                      "Link Status",
                                                      "Link Width",
                                                      "Speed",
                                                      "Device Speed",
                                                      "UsbDeviceSpeed",
                                                      "Medium Type",
                                                      "AHCI",
                                                      "Port"};

namespace {

constexpr std::size_t kSmallLimit = 2048;
constexpr int kMaxAncestors = 24;
// Counts registry levels below the starting object, including nodes that aren't media; children
// met at depth 12 are the last recorded.
constexpr int kMaxMediaDepth = 13;

// dict_to_map_depth returns an object even for missing properties, so as_object() always has one
// to give.
json::Object table_of(const sys::IoObject& o) {
    json::Value v = properties::dict_to_map_depth(o.properties(), 0);
    return std::move(v.as_object());
}

// The pointer leads into `o` and holds only while `o` is neither changed nor destroyed.
const json::Value* find(const json::Object& o, std::string_view key) {
    for (const auto& [k, v] : o)
        if (k == key) return &v;
    return nullptr;
}

std::optional<std::string> device_name_text(const json::Object& props) {
    const auto* v = find(props, "BSD Name");
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<recorded::MountInfo> mount_of(const MountMap& mounts, const std::string& device_name) {
    auto it = mounts.find(device_name);
    if (it == mounts.end()) return std::nullopt;
    return it->second;
}

std::optional<recorded::DiskSnapshot> snapshot_of(const sys::IoObject& media, const Da* session,
                                                  const MountMap& mounts) {
    // Only whole disks have snapshots.
    const json::Value whole = properties::to_json_depth(media.property("Whole"), 0);
    if (!(whole.is_bool() && whole.as_bool())) return std::nullopt;
    // The driver must be the direct parent. A whole disk that hangs from another kind of node gets
    // no snapshot of its own.
    sys::IoObject driver = media.parent();
    if (!driver || !driver.conforms_to("IOBlockStorageDriver")) return std::nullopt;
    sys::IoObject device = driver.parent();
    if (!device) return std::nullopt;

    json::Object media_props = keep(table_of(media), kMediaProps);
    auto device_name = device_name_text(media_props);
    if (!device_name) return std::nullopt;

    json::Object driver_props;
    {
        json::Object all = table_of(driver);
        // Only the counters are taken from the driver, and they bypass small(), so they stay
        // however long their JSON text is.
        for (auto& [k, v] : all)
            if (k == "Statistics") driver_props.emplace_back(k, std::move(v));
    }

    recorded::DiskSnapshot s;
    // Ancestors are listed nearest first, starting above the device, which has its own field. The
    // climb ends at the root, before the platform expert node, or after kMaxAncestors.
    sys::IoObject up = device.parent();
    while (up && static_cast<int>(s.ancestors.size()) < kMaxAncestors) {
        if (up.class_name() == "IOPlatformExpertDevice") break;
        s.ancestors.push_back(node(up, keep(table_of(up), kAncestorProps)));
        up = up.parent();
    }
    // The disk's own name is the first parent name, so media directly below refer to it; the disk
    // itself isn't among `children`.
    walk_media(media, *device_name, 0, s.children, session, mounts);
    s.media = node(media, std::move(media_props));
    s.driver = node(driver, std::move(driver_props));
    // Unlike media and ancestors, the device keeps properties of any name; only small() thins them
    // out.
    s.device = node(device, small(table_of(device)));
    if (session) s.da = Da::describe(*session, *device_name);
    s.mount = mount_of(mounts, *device_name);
    return s;
}

}  // namespace

json::Object Da::describe(const Da& session, std::string_view device_name) {
    if (device_name.find('\0') != std::string_view::npos || !session.reg_) return {};
    const auto* desc = session.reg_->describe(device_name);
    if (!desc) return {};
    json::Value v = properties::dict_to_map_depth(desc, 0);
    json::Object out = std::move(v.as_object());
    std::erase_if(out, [](const auto& kv) { return kv.first == "DADevicePath" || kv.first == "DAAppearanceTime"; });
    return out;
}

json::Object keep(const json::Object& props, const std::vector<std::string_view>& prefixes) {
    json::Object kept;
    for (const auto& [k, v] : props)
        for (auto p : prefixes)
            if (k.starts_with(p)) {
                kept.emplace_back(k, v);
                // One match is enough: "Content Hint" begins with both "Content" and "Content
                // Hint", and without the break it would be added twice.
                break;
            }
    return small(kept);
}

json::Object small(const json::Object& props) {
    json::Object out;
    for (const auto& [k, v] : props) {
        if (v.is_string()) {
            const std::string& s = v.as_string();
            constexpr std::string_view tail = "is not serializable";
            // The size test must come first: for a shorter text the unsigned subtraction would
            // wrap round and substr would throw.
            if (s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail) continue;
        }
        // The limit applies to each value by itself, and a text's quotes count: 2046 plain ASCII
        // characters make 2048 bytes and stay, 2047 are dropped.
        if (json::dump(v).size() > kSmallLimit) continue;
        out.emplace_back(k, v);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

recorded::RegNode node(const sys::IoObject& object, json::Object props) {
    recorded::RegNode n;
    n.class_name = object.class_name();
    n.name = object.name();
    n.entry_id = object.entry_id();
    n.props = std::move(props);
    return n;
}

// `parent` is the name of the nearest named media above. Nodes that aren't media, or media without
// a name, pass it on unchanged: with disk0s2, then a plain node, then disk1 below it, disk1 gets
// the parent "disk0s2".
void walk_media(const sys::IoObject& object, const std::string& parent, int depth,
                std::vector<recorded::MediaNode>& out, const Da* session, const MountMap& mounts) {
    if (depth >= kMaxMediaDepth) return;
    for (auto& child : object.children()) {
        // A fresh copy for each child, so that one child's name never becomes the parent of its
        // siblings' media.
        std::string next = parent;
        if (child.conforms_to("IOMedia")) {
            recorded::MediaNode m;
            m.class_name = child.class_name();
            m.entry_id = child.entry_id();
            m.parent = parent;
            m.props = keep(table_of(child), kMediaProps);
            if (auto device_name = device_name_text(m.props)) {
                if (session) m.da = Da::describe(*session, *device_name);
                m.mount = mount_of(mounts, *device_name);
                next = *device_name;
            }
            // Appending before the recursion puts parents ahead of their children.
            out.push_back(std::move(m));
        }
        walk_media(child, next, depth + 1, out, session, mounts);
    }
}

std::vector<recorded::DiskSnapshot> snapshots_of(const std::shared_ptr<const platform::Registry>& registry,
                                                 const MountMap& mounts) {
    const Da session(registry);
    std::vector<recorded::DiskSnapshot> out;
    for (const auto& media : sys::services_of_class(registry, "IOMedia"))
        if (auto s = snapshot_of(media, &session, mounts)) out.push_back(std::move(*s));
    // Sorting as plain text would put "disk10" before "disk2"; the key gives natural order.
    // snapshot_of refuses media without a name, so the empty fallback isn't expected to decide
    // anything.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return classify::device_name_sort_key(recorded::str_of(a.media.props, "BSD Name").value_or("")) <
               classify::device_name_sort_key(recorded::str_of(b.media.props, "BSD Name").value_or(""));
    });
    return out;
}

std::vector<recorded::DiskSnapshot> snapshots(const platform::Roots& roots) {
    std::shared_ptr<const platform::Registry> registry = platform::Registry::build(roots);
    return snapshots_of(registry, mounts(roots));
}

MountMap mounts(const platform::Roots& roots) {
    MountMap out;
    for (const auto& e : platform::getfsstat(roots)) {
        const std::string from = json::sanitize_utf8(e.mntfromname);
        // Sources that aren't device paths have no device name to be looked up by.
        if (!from.starts_with("/dev/")) continue;
        // Drops the five characters of "/dev/": "/dev/sda1" is stored as "sda1". When a device is
        // mounted more than once, the last entry in the table wins.
        out[from.substr(5)] = mount_info(e);
    }
    return out;
}

recorded::MountInfo mount_info(const platform::FsStat& entry) {
    recorded::MountInfo m;
    m.path = json::sanitize_utf8(entry.mntonname);
    m.filesystem = json::sanitize_utf8(entry.fstypename);
    const platform::FsSpace space = entry.space();
    m.total = space.total;
    m.free = space.available;
    // With zero blocks, `used` and `reserved` keep their defaults, while `total` and `free` are
    // set either way.
    if (entry.blocks > 0) {  // the file system was asked for its sizes
        m.used = space.used;
        m.reserved = space.reserved;
    }
    m.read_only = entry.read_only;
    return m;
}

// Builds a whole registry for one answer; a caller that already holds one should use the other
// overload. The temporary registry lives until the call returns, and the result is a value of its
// own.
std::optional<json::Value> driver_statistics(std::string_view device_name, const platform::Roots& roots) {
    return driver_statistics(*platform::Registry::build(roots), device_name);
}

std::optional<json::Value> driver_statistics(const platform::Registry& registry, std::string_view device_name) {
    if (device_name.find('\0') != std::string_view::npos) return std::nullopt;
    const platform::DiskPlace* place = registry.place_of(device_name);
    if (!place) return std::nullopt;
    // The held registry supplies only the disk's place; the counters are read anew there, so an
    // old registry still gives current numbers.
    const auto stats = platform::disk_statistics(place->canonical);
    if (!stats) return std::nullopt;
    json::Value v = properties::to_json_depth(&*stats, 0);
    if (!v.is_object()) return std::nullopt;
    return v;
}

// The pointer leads into the registry's entry, so the caller must keep this scan, or its registry,
// alive while using it.
const platform::SmartPath* Scan::path_of(std::uint64_t entry_id) const {
    const platform::RegEntry* entry = registry ? registry->get(registry->find_entry_id(entry_id)) : nullptr;
    return entry ? &entry->smart : nullptr;
}

// The registry is kept beside the drives made from it, so that path_of answers from the same scan.
// An empty `build` means the platform's own.
std::shared_ptr<const Scan> scan_of(const platform::Roots& roots, const Build& build) {
    auto out = std::make_shared<Scan>();
    out->registry = build ? build(roots) : platform::Registry::build(roots);
    for (const auto& s : snapshots_of(out->registry, mounts(roots))) out->drives.push_back(classify::classify(recorded::facts_of(s)));
    return out;
}

}  // namespace zelvar::system::registry

namespace zelvar::system {

// The list is copied out before the temporary scan and its hold on the registry go away.
std::vector<model::Drive> scan(const platform::Roots& roots) { return registry::scan_of(roots)->drives; }

}  // namespace zelvar::system
