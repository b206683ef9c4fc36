// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/scan.hpp"

#include <algorithm>
#include <cctype>

#include "devices/mounts.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace zelvar::platform::devices::scan {

// Takes a snapshot of the machine's disks from sysfs, the udev database and the mount table. For
// each name under block, locate drops what is no disk or has no size, device_of runs the probe for
// its kind, and disk climbs the nodes from the device's parent, merging what they say into one
// DiskFacts. Scan::node fills the shared nodes, the folder cache and the list of external ports on
// demand, so a probe has to call it before external_above_dir can find a port. Mounts are added
// last, by device name.
std::uint64_t device_id_of(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned bytes, so that one of 0x80 or more isn't sign-extended into the high bits of the
    // hash.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Keep IDs in the positive range of a signed number and never 0.
    h &= 0x7fffffffffffffffull;
    return h ? h : 1;
}

// The division finds an overflow before it happens, and the test for zero keeps it from dividing
// by zero. With a = 2^60 and b = 512, UINT64_MAX / a is 15, so the result is UINT64_MAX.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

std::string upper(std::string s) {
    // std::toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty attribute counts as a missing one, so that callers can fall back with value_or or a
// plain test.
std::optional<std::string> nonempty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// The last part of the link's target: a driver link to ".../drivers/ahci" gives "ahci". A link
// that can't be resolved gives an empty string, which equals none of the names Scan::node compares
// it with.
std::string link_name(const std::string& link) {
    auto t = os::resolve_link(link);
    return t ? os::basename_of(*t) : std::string();
}

namespace {

// "KEY=VALUE" lines of a device's uevent file.
std::unordered_map<std::string, std::string> read_uevent(const std::string& dir) {
    std::unordered_map<std::string, std::string> out;
    auto text = os::read_file(dir + "/uevent", 16384);
    // An unreadable file and an empty one both give an empty map; Scan::node tells them apart with
    // a read of its own.
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // A last line without a newline ends the loop: substr has already taken all of it.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // The first "=" splits the line, so a value may hold more of them. Lines without a key are
        // dropped, and of a repeated key the first value stays.
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

// Reads up to the first character that is no hex digit and returns what it has by then, 0 for
// none. "0781" goes 0, 7, 120, 1921.
std::int64_t hex_number(const std::string& t) {
    std::int64_t v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        // At most INT64_MAX >> 4 may be multiplied: times 16 plus 15 that is exactly INT64_MAX.
        // Further digits are ignored.
        if (d < 0 || v > (INT64_MAX >> 4)) return v;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

// ------------------------------------------------------------ the devices above the disks

std::uint32_t Scan::node(const std::string& dir) {
    // The climb ends here: the devices folder itself and any path outside it stand for the root.
    if (dir.size() <= devices.size() || !dir.starts_with(devices + "/")) return root;
    // Disks below one controller share its node, and its attributes are read once per scan.
    if (auto it = by_dir.find(dir); it != by_dir.end()) return it->second;
    // The parent comes first, since what this node is depends on the parent's kind and driver.
    const std::uint32_t parent = node(os::dirname_of(dir));
    auto ev = read_uevent(dir);
    // Folders that are no device (class folders such as "nvme") pass their parent on.
    if (ev.empty() && !os::read_file(dir + "/uevent", 1)) {
        // Cached under this folder too, so that the next disk below it skips the reads.
        by_dir.emplace(dir, parent);
        return parent;
    }
    using Kind = Node::Kind;
    const std::string name = os::basename_of(dir);
    const std::string subsystem = link_name(dir + "/subsystem");
    const std::string devtype = ev.count("DEVTYPE") ? ev["DEVTYPE"] : std::string();
    const Node* up = get(parent);
    // What is needed of the parent is copied now, as a pointer into the nodes may not outlast the
    // push_back below.
    const Kind up_kind = up ? up->kind : Kind::Other;
    const std::string parent_driver = up ? up->driver : std::string();

    Node n;
    n.parent = parent;
    n.driver = link_name(dir + "/driver");
    if (subsystem == "pci") {
        if (n.driver == "ahci") {
            n.kind = Kind::AhciController;
            n.way.ata = true;
        }
        // The folder is noted, not the node, because external_above_dir compares paths.
        if (os::read_attr(dir + "/removable").value_or("") == "removable") external.push_back(dir);
    } else if (subsystem == "nvme") {
        n.way.nvme = true;
        if (auto model = nonempty(os::read_attr(dir + "/model")))
            n.controller = Identity{std::move(model), std::nullopt, nonempty(os::read_attr(dir + "/serial")),
                                    nonempty(os::read_attr(dir + "/firmware_rev"))};
    } else if (subsystem == "nvme-subsystem") {
        n.way.nvme = true;
    } else if (subsystem == "usb" && devtype == "usb_device") {
        // A USB device with nothing of USB above it is the controller's own root hub. "usb1" below
        // a PCI controller is one; "1-1" below "usb1" is a real device. A root hub gets neither
        // the USB flag nor an identity, so it is never taken for the device a disk is reached
        // through.
        const bool root_hub = up_kind != Kind::UsbDevice && up_kind != Kind::UsbInterface && up_kind != Kind::UsbRootHub;
        n.kind = root_hub ? Kind::UsbRootHub : Kind::UsbDevice;
        if (!root_hub) {
            n.way.usb = true;
            UsbDevice u;
            if (auto t = nonempty(os::read_attr(dir + "/idVendor"))) u.vendor_id = hex_number(*t);
            if (auto t = nonempty(os::read_attr(dir + "/idProduct"))) u.product_id = hex_number(*t);
            u.vendor = nonempty(os::read_attr(dir + "/manufacturer"));
            u.product = nonempty(os::read_attr(dir + "/product"));
            u.serial = nonempty(os::read_attr(dir + "/serial"));
            n.usb = std::move(u);
        }
    } else if (subsystem == "usb" && devtype == "usb_interface") {
        n.kind = Kind::UsbInterface;
    } else if (subsystem == "scsi" && devtype == "scsi_host") {
        // The host's own folder doesn't tell the transport, so the driver or the kind of the node
        // above decides. A host that matches none of these counts as plain SCSI.
        if (parent_driver == "uas") {
            n.way.usb = n.way.uas = n.way.scsi = true;
        } else if (parent_driver == "usb-storage") {
            n.way.usb = true;
        } else if (up_kind == Kind::AhciPort || up_kind == Kind::AtaPort) {
            n.way.ata = true;
        } else {
            n.way.scsi = true;
        }
    } else if (subsystem == "scsi") {  // a target or a logical unit
        n.way.scsi = true;
    } else if (name.starts_with("ata") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3]))) {
        // The digit after "ata" lets "ata1" in and keeps "ata_port" out. Either sign of AHCI
        // above, driver or kind, makes it an AHCI port.
        n.kind = parent_driver == "ahci" || up_kind == Kind::AhciController ? Kind::AhciPort : Kind::AtaPort;
        n.way.ata = true;
    }
    nodes.push_back(std::move(n));
    // A handle is the node's position plus one: the first node gets 1.
    const auto h = static_cast<std::uint32_t>(nodes.size());
    by_dir.emplace(dir, h);
    return h;
}

// The slashes make whole folder names match, and let a port count as above itself: for "/a/b",
// "/a/b/x" matches "/a/b/", while "/a/b1/x" doesn't.
bool Scan::external_above_dir(const std::string& dir) const {
    for (const auto& e : external)
        if ((dir + "/x").starts_with(e + "/")) return true;
    return false;
}

Media Scan::media_at(const std::string& name, const std::string& path) const {
    Media m;
    m.name = name;
    m.path = path;
    // The kernel counts this size in 512-byte sectors whatever the disk's block size. A missing
    // file gives 0, which locate takes for no medium.
    m.size = saturating_mul(os::read_number(path + "/size").value_or(0), 512);
    m.read_only = os::read_number(path + "/ro").value_or(0) != 0;
    m.udev = os::read_udev(r, os::read_attr(path + "/dev").value_or(""));
    return m;
}

// ------------------------------------------------------------ the disks

namespace {

namespace usb_bridge = root::usb_bridge;

// Which probe reads the device of a disk on each bus.
struct BusProbe {
    DiskKind kind;
    Probe probe;
};
// Every kind that kind_of returns has one row here. A kind without a row would keep the defaults
// device_of sets.
constexpr BusProbe kProbes[] = {
    {DiskKind::Nvme, nvme_device},
    {DiskKind::Ata, ata_device},
    {DiskKind::Usb, usb_device},
    {DiskKind::Sas, sas_device},
    {DiskKind::Scsi, scsi_device},
    {DiskKind::HyperV, hyperv_device},
    {DiskKind::Virtio, paravirtual_device},
    {DiskKind::Xen, paravirtual_device},
    {DiskKind::Mmc, card_device},
    {DiskKind::Loop, image_device},
    {DiskKind::Other, other_device},
};

// Names that settle the kind come first, then the path. The order of the path tests matters, since
// a path holds every device above the disk and the first match wins. An "sda" below "/ata1/" is
// Ata, and an "sdb" below "/usb1/" is Usb whatever follows in its path.
DiskKind kind_of(const std::string& name, const std::string& canonical, const std::string& dev_dir) {
    if (name.starts_with("loop")) return DiskKind::Loop;
    if (name.starts_with("nvme")) return DiskKind::Nvme;
    if (name.starts_with("mmcblk")) return DiskKind::Mmc;
    if (name.starts_with("xvd")) return DiskKind::Xen;
    if (name.starts_with("vd")) return DiskKind::Virtio;
    if (!name.starts_with("sd") && dev_dir.empty()) return DiskKind::Other;
    if (contains(canonical, "/usb")) return DiskKind::Usb;
    if (contains(canonical, "/virtio")) return DiskKind::Virtio;
    if (contains(canonical, "/VMBUS") || contains(canonical, "/vmbus")) return DiskKind::HyperV;
    if (contains(canonical, "/end_device-")) return DiskKind::Sas;
    if (contains(canonical, "/ata")) return DiskKind::Ata;
    if (name.starts_with("sd")) return DiskKind::Scsi;
    return DiskKind::Other;
}

std::optional<Disk> locate(const Scan& scan, const std::string& name) {
    DiskPlace place = place_of(scan.r, name);
    const std::string& canonical = place.canonical;
    const bool virt = contains(canonical, "/devices/virtual/");
    if (virt && !name.starts_with("loop")) return std::nullopt;  // RAM disks, mapped and assembled devices
    Media whole = scan.media_at(name, canonical);
    if (whole.size == 0) return std::nullopt;  // no medium, or a loop device with nothing attached
    Disk d;
    d.name = name;
    d.canonical = canonical;
    // Empty when the disk has no device link; kind_of and the probes test for that.
    d.dev_dir = os::resolve_link(canonical + "/device").value_or("");
    d.kind = kind_of(name, canonical, d.dev_dir);
    // Only seq is moved out of place; canonical still refers to its other field.
    d.seq = std::move(place.seq);
    d.whole = std::move(whole);
    return d;
}

Device device_of(Scan& scan, const Disk& d) {
    Device dev;
    // Defaults from the kernel's flag, set before the probe so that it can override them, as
    // usb_device does with ejectable.
    dev.removable = dev.ejectable = os::read_number(d.canonical + "/removable").value_or(0) != 0;
    dev.parent = scan.root;
    for (const auto& p : kProbes)
        if (p.kind == d.kind) {
            p.probe(scan, d, dev);
            break;
        }
    return dev;
}

// A flag added to Way has to be added here too, or disk loses it on the climb.
Way& operator|=(Way& a, const Way& b) {
    a.nvme |= b.nvme;
    a.ata |= b.ata;
    a.scsi |= b.scsi;
    a.usb |= b.usb;
    a.uas |= b.uas;
    a.thunderbolt |= b.thunderbolt;
    a.image |= b.image;
    return a;
}

// The facts of one disk: its device, the way to it, and its media.
std::optional<DiskFacts> disk(Scan& scan, const std::string& name) {
    const auto found = locate(scan, name);
    if (!found) return std::nullopt;
    const Disk& d = *found;
    // This has to precede the climb below: the probe creates the nodes and sets the parent it
    // starts from.
    const Device dev = device_of(scan, d);

    DiskFacts f;
    f.name = d.name;
    f.place = {d.canonical, d.seq};
    f.media_name = dev.model.value_or(d.name);
    f.bus = dev.bus;
    f.bus_name = dev.bus_name;
    f.internal = dev.internal;
    f.way = dev.way;
    // The devices above, nearest first: the first NVMe controller that names its model speaks for
    // the disk, and the first USB device is the one it is reached through.
    for (const Node* n = scan.get(dev.parent); n; n = scan.get(n->parent)) {
        // The way collects flags from every node, while controller and USB device stay with the
        // nearest. For a drive behind a hub, the drive's node comes first and the hub doesn't
        // replace it.
        f.way |= n->way;
        if (n->controller && !f.controller.model) f.controller = *n->controller;
        if (n->usb && !f.usb) f.usb = n->usb;
    }
    f.device = {dev.model, dev.vendor, dev.serial, dev.firmware};
    f.medium = dev.medium;
    f.block_size = os::read_number(d.canonical + "/queue/logical_block_size");
    f.removable = dev.removable;
    f.ejectable = dev.ejectable;
    f.smart.device_id = d.id("#device");
    // Unknown becomes false for NVMe, while the ATA answer below stays unset when nobody knows.
    f.smart.nvme = dev.nvme_capable.value_or(false);
    f.smart.ata = dev.smart_capable;
    f.smart.bridge = dev.smart.bridge;
    f.smart.path = dev.smart;
    f.statistics = disk_statistics(d.canonical);
    f.backing_file = dev.backing_file;
    add_media(scan, d, f);
    const os::UdevProps& u = d.whole.udev;
    // The longer form is preferred, as its extension can tell apart units that share the short
    // one.
    f.wwn = os::udev_text(u, "ID_WWN_WITH_EXTENSION");
    if (!f.wwn) f.wwn = os::udev_text(u, "ID_WWN");
    f.path = os::udev_text(u, "ID_PATH");
    f.part_table_uuid = os::udev_text(u, "ID_PART_TABLE_UUID");
    // A virtual device's folder is named after the disk, as a loop device's is: it names nothing lasting.
    if (!d.dev_dir.empty() && d.dev_dir.starts_with(scan.devices + "/") && !contains(d.dev_dir, "/devices/virtual/"))
        f.device_folder = d.dev_dir.substr(scan.r.sys.size());
    return f;
}

}  // namespace

DiskPlace place_of(const os::Roots& roots, const std::string& name) {
    const std::string link = roots.sys + "/block/" + name;
    DiskPlace place;
    place.canonical = os::resolve_link(link).value_or(link);
    // The kernel gives a new sequence number to each disk it attaches, so another disk under an
    // old name differs. Without that file both sides are "@" and the path alone decides.
    place.seq = "@" + os::read_attr(place.canonical + "/diskseq").value_or("");
    return place;
}

namespace {

// The mount table by the kernel name of the block device mounted; of two mounts of one device, the
// later (the whole file system's).
std::unordered_map<std::string, Mount> mounts_by_device(const os::Roots& roots) {
    std::unordered_map<std::string, Mount> out;
    for (const auto& e : mounted_file_systems(roots)) {
        const std::string from = json::sanitize_utf8(e.source);
        // Sources such as "tmpfs" or "proc" have no block device.
        if (!from.starts_with("/dev/")) continue;
        Mount m;
        m.path = json::sanitize_utf8(e.mount_point);
        m.filesystem = json::sanitize_utf8(e.type);
        const FsSpace space = e.space();
        m.total = space.total;
        m.free = space.available;
        if (e.blocks > 0) {  // the file system was asked for its sizes
            m.used = space.used;
            m.reserved = space.reserved;
        }
        m.read_only = e.read_only;
        // "/dev/sda1" is stored as "sda1", the form of Volume::name. Assigning, unlike emplace,
        // lets the later mount win.
        out[from.substr(5)] = std::move(m);
    }
    return out;
}

}  // namespace

}  // namespace zelvar::platform::devices::scan

namespace zelvar::platform::devices {

DiskScan scan_disks(const os::Roots& roots) {
    scan::Scan scan(roots);
    // Has to be set before the first probe runs, because Scan::node measures every path against
    // it.
    scan.devices = roots.sys + "/devices";
    auto names = os::list_dir(roots.sys + "/block");
    std::sort(names.begin(), names.end());
    DiskScan out;
    for (const auto& n : names)
        if (auto f = scan::disk(scan, n)) out.disks.push_back(std::move(*f));
    const auto mounts = scan::mounts_by_device(roots);
    const auto mount_of = [&](Volume& v) {
        if (auto it = mounts.find(v.name); it != mounts.end()) v.mount = it->second;
    };
    for (auto& d : out.disks) {
        mount_of(d.media);
        for (auto& c : d.children) mount_of(c);
    }
    return out;
}

// The pointer is into disks, so it holds only while this scan lives and its list is unchanged;
// null when no disk matches.
const DiskFacts* DiskScan::disk(std::string_view name) const {
    for (const auto& d : disks)
        if (d.name == name) return &d;
    return nullptr;
}

const DiskFacts* DiskScan::with_device(std::uint64_t device_id) const {
    for (const auto& d : disks)
        if (d.smart.device_id == device_id) return &d;
    return nullptr;
}

bool DiskScan::still_there(std::string_view name, const os::Roots& roots) const {
    const DiskFacts* d = disk(name);
    // The name becomes part of a path below, so a slash or a NUL in it is turned away.
    if (!d || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    const auto found = scan::place_of(roots, std::string(name));
    // The place has to be the same and the size not 0: a card reader whose card was taken out
    // keeps its place but no longer counts.
    return found == d->place && os::read_number(found.canonical + "/size").value_or(0) != 0;
}

}  // namespace zelvar::platform::devices
