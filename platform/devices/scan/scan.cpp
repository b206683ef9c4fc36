// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan.hpp"

#include <algorithm>
#include <cctype>

namespace zelvar::platform::scan {

std::uint64_t entry_id_of(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Keep IDs in the positive range of a signed number and never 0.
    h &= 0x7fffffffffffffffull;
    return h ? h : 1;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> nonempty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

std::string link_name(const std::string& link) {
    auto t = resolve_link(link);
    return t ? basename_of(*t) : std::string();
}

namespace {

// "KEY=VALUE" lines of a device's uevent file.
std::unordered_map<std::string, std::string> read_uevent(const std::string& dir) {
    std::unordered_map<std::string, std::string> out;
    auto text = read_file(dir + "/uevent", 16384);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

std::int64_t hex_number(const std::string& t) {
    std::int64_t v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0 || v > (INT64_MAX >> 4)) return v;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

// ------------------------------------------------------------ the nodes above the disks

std::uint32_t Scan::node(const std::string& dir) {
    if (dir.size() <= devices.size() || !dir.starts_with(devices + "/")) return root;
    if (auto it = nodes.find(dir); it != nodes.end()) return it->second;
    const std::uint32_t parent = node(dirname_of(dir));
    auto ev = read_uevent(dir);
    // Folders that are no device (class folders such as "nvme") pass their parent on.
    if (ev.empty() && !read_file(dir + "/uevent", 1)) {
        nodes.emplace(dir, parent);
        return parent;
    }
    const std::string name = basename_of(dir);
    const std::string subsystem = link_name(dir + "/subsystem");
    const std::string driver = link_name(dir + "/driver");
    const std::string devtype = ev.count("DEVTYPE") ? ev["DEVTYPE"] : std::string();
    const RegEntry* up = reg.get(parent);
    const std::string parent_driver = drivers.count(parent) ? drivers[parent] : std::string();

    RegEntry e;
    e.name = name;
    e.entry_id = entry_id_of(dir);
    auto& p = e.props;
    if (subsystem == "pci") {
        const auto cls = read_number(dir + "/class").value_or(0);
        e.class_name = driver == "ahci" ? "IOAHCIController" : (cls >> 8) == 0x0604 ? "IOPCI2PCIBridge" : "IOPCIDevice";
        if (read_attr(dir + "/removable").value_or("") == "removable") external.push_back(dir);
    } else if (subsystem == "nvme") {
        e.class_name = "IONVMeController";
        if (auto v = nonempty(read_attr(dir + "/model"))) p.set("Model Number", PropertyValue::string(*v));
        if (auto v = nonempty(read_attr(dir + "/serial"))) p.set("Serial Number", PropertyValue::string(*v));
        if (auto v = nonempty(read_attr(dir + "/firmware_rev"))) p.set("Firmware Revision", PropertyValue::string(*v));
    } else if (subsystem == "nvme-subsystem") {
        e.class_name = "IONVMeSubsystem";
    } else if (subsystem == "usb" && devtype == "usb_device") {
        const bool root_hub = !up || (up->class_name != "IOUSBHostDevice" && up->class_name != "IOUSBHostInterface" &&
                                      up->class_name != "IOUSBRootHubDevice");
        e.class_name = root_hub ? "IOUSBRootHubDevice" : "IOUSBHostDevice";
        if (auto t = nonempty(read_attr(dir + "/idVendor"))) p.set("idVendor", PropertyValue::integer(hex_number(*t)));
        if (auto t = nonempty(read_attr(dir + "/idProduct")))
            p.set("idProduct", PropertyValue::integer(hex_number(*t)));
        if (auto v = nonempty(read_attr(dir + "/manufacturer"))) {
            p.set("kUSBVendorString", PropertyValue::string(*v));
            p.set("USB Vendor Name", PropertyValue::string(*v));
        }
        if (auto v = nonempty(read_attr(dir + "/product"))) {
            p.set("kUSBProductString", PropertyValue::string(*v));
            p.set("USB Product Name", PropertyValue::string(*v));
            e.name = *v;
        }
        if (auto v = nonempty(read_attr(dir + "/serial"))) {
            p.set("kUSBSerialNumberString", PropertyValue::string(*v));
            p.set("USB Serial Number", PropertyValue::string(*v));
        }
        if (auto s = read_attr(dir + "/speed")) {
            const std::string& v = *s;
            const int code = v == "1.5"     ? 0
                             : v == "12"    ? 1
                             : v == "480"   ? 2
                             : v == "5000"  ? 3
                             : v == "10000" ? 4
                             : v == "20000" ? 5
                                            : -1;
            if (code >= 0) p.set("Device Speed", PropertyValue::integer(code));
        }
    } else if (subsystem == "usb" && devtype == "usb_interface") {
        e.class_name = "IOUSBHostInterface";
        for (const char* k : {"bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"})
            if (auto t = nonempty(read_attr(dir + "/" + k))) p.set(k, PropertyValue::integer(hex_number(*t)));
    } else if (subsystem == "scsi" && devtype == "scsi_host") {
        e.class_name = parent_driver == "uas"                 ? "IOUSBAttachedSCSI"
                       : parent_driver == "usb-storage"       ? "IOUSBMassStorageDriver"
                       : up && up->class_name == "IOAHCIPort" ? "IOAHCIPortHost"
                       : up && up->class_name == "IOATAPort"  ? "IOATAPortHost"
                                                              : "IOSCSIParallelInterfaceController";
    } else if (subsystem == "scsi" && devtype == "scsi_target") {
        e.class_name = "IOSCSITargetDevice";
    } else if (subsystem == "scsi") {
        e.class_name = "IOSCSILogicalUnitNub";
    } else if (name.starts_with("ata") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3]))) {
        e.class_name =
            parent_driver == "ahci" || (up && up->class_name == "IOAHCIController") ? "IOAHCIPort" : "IOATAPort";
    } else if (subsystem == "virtio") {
        e.class_name = "IOVirtIODevice";
    } else if (subsystem == "mmc_host") {
        e.class_name = "IOSDHostController";
    } else if (subsystem == "mmc") {
        e.class_name = "IOSDCard";
    } else if (subsystem == "platform") {
        e.class_name = "IOPlatformDevice";
    } else {
        e.class_name = "IOService";
    }
    const auto h = reg.add(std::move(e), parent);
    nodes.emplace(dir, h);
    if (!driver.empty()) drivers[h] = driver;
    return h;
}

bool Scan::external_above_dir(const std::string& dir) const {
    for (const auto& e : external)
        if ((dir + "/x").starts_with(e + "/")) return true;
    return false;
}

bool Scan::ancestor_driver(const std::string& canonical, std::string_view driver) const {
    for (std::string d = dirname_of(canonical); d.size() > devices.size(); d = dirname_of(d))
        if (link_name(d + "/driver") == driver) return true;
    return false;
}

Media Scan::media_at(const std::string& name, const std::string& path) const {
    Media m;
    m.name = name;
    m.path = path;
    m.size = saturating_mul(read_number(path + "/size").value_or(0), 512);
    m.read_only = read_number(path + "/ro").value_or(0) != 0;
    m.udev = read_udev(r, read_attr(path + "/dev").value_or(""));
    return m;
}

// ------------------------------------------------------------ the disks

namespace {

namespace usb_bridge = smart::usb_bridge;

// Which probe reads the device of a disk on each bus.
struct BusProbe {
    DiskKind kind;
    Probe probe;
};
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
    d.dev_dir = resolve_link(canonical + "/device").value_or("");
    d.kind = kind_of(name, canonical, d.dev_dir);
    d.seq = std::move(place.seq);
    d.whole = std::move(whole);
    return d;
}

Device device_of(Scan& scan, const Disk& d) {
    Device dev;
    dev.removable = dev.ejectable = read_number(d.canonical + "/removable").value_or(0) != 0;
    dev.parent = scan.root;
    for (const auto& p : kProbes)
        if (p.kind == d.kind) {
            p.probe(scan, d, dev);
            break;
        }
    return dev;
}

std::uint32_t add_device(Scan& scan, const Disk& d, const Device& dev) {
    RegEntry e;
    e.class_name = dev.class_name;
    e.name = dev.class_name;
    e.entry_id = d.id("#device");
    e.smart = dev.smart;
    if (dev.backing_file) e.props.set("Backing File", PropertyValue::string(*dev.backing_file));
    PropertyValue chars = PropertyValue::dictionary();
    if (dev.model) chars.set("Product Name", PropertyValue::string(*dev.model));
    if (dev.vendor) chars.set("Vendor Name", PropertyValue::string(*dev.vendor));
    if (dev.serial) chars.set("Serial Number", PropertyValue::string(*dev.serial));
    if (dev.firmware) chars.set("Product Revision Level", PropertyValue::string(*dev.firmware));
    if (dev.medium) chars.set("Medium Type", PropertyValue::string(*dev.medium));
    e.props.set("Device Characteristics", std::move(chars));
    if (!dev.interconnect.empty()) {
        PropertyValue proto = PropertyValue::dictionary();
        proto.set("Physical Interconnect", PropertyValue::string(dev.interconnect));
        proto.set("Physical Interconnect Location", PropertyValue::string(dev.location));
        e.props.set("Protocol Characteristics", std::move(proto));
    }
    if (dev.nvme_capable) e.props.set("NVMe SMART Capable", PropertyValue::boolean(*dev.nvme_capable));
    if (dev.smart.bridge)
        e.props.set("USB Bridge", PropertyValue::string(std::string(usb_bridge::name(*dev.smart.bridge))));
    if (dev.smart_capable) e.props.set("SMART Capable", PropertyValue::boolean(*dev.smart_capable));
    return scan.reg.add(std::move(e), dev.parent);
}

// The block storage driver with its counters.
std::uint32_t add_driver(Scan& scan, const Disk& d, std::uint32_t device) {
    RegEntry drv;
    drv.class_name = "IOBlockStorageDriver";
    drv.name = "IOBlockStorageDriver";
    drv.entry_id = d.id("#driver");
    if (auto stats = disk_statistics(d.canonical)) drv.props.set("Statistics", std::move(*stats));
    return scan.reg.add(std::move(drv), device);
}

// Facts every description of this disk's media shares.
MediaFacts media_facts(const Disk& d, const Device& dev) {
    MediaFacts f;
    if (dev.model) f.device.set("DADeviceModel", PropertyValue::string(*dev.model));
    if (dev.vendor) f.device.set("DADeviceVendor", PropertyValue::string(*dev.vendor));
    if (dev.firmware) f.device.set("DADeviceRevision", PropertyValue::string(*dev.firmware));
    if (!dev.interconnect.empty())
        f.device.set("DADeviceProtocol",
                     PropertyValue::string(d.kind == DiskKind::Loop ? "Disk Image" : dev.interconnect));
    f.device.set("DADeviceInternal", PropertyValue::boolean(dev.location == "Internal"));
    f.device.set("DADevicePath", PropertyValue::string(d.canonical));
    f.removable = dev.removable;
    f.ejectable = dev.ejectable;
    f.block_size = read_number(d.canonical + "/queue/logical_block_size");
    return f;
}

// The device, its block storage driver and the media, in that order: the
// media's descriptions carry facts of the device.
void disk(Scan& scan, const std::string& name) {
    const auto found = locate(scan, name);
    if (!found) return;
    const Disk& d = *found;
    scan.reg.set_place(d.name, {d.canonical, d.seq});
    const Device dev = device_of(scan, d);
    const auto driver = add_driver(scan, d, add_device(scan, d, dev));
    add_media(scan, d, media_facts(d, dev), dev.model, driver);
}

}  // namespace

DiskPlace place_of(const Roots& roots, const std::string& name) {
    const std::string link = roots.sys + "/block/" + name;
    DiskPlace place;
    place.canonical = resolve_link(link).value_or(link);
    place.seq = "@" + read_attr(place.canonical + "/diskseq").value_or("");
    return place;
}

void fill(const Roots& roots, Registry& registry) {
    Scan scan(roots, registry);
    RegEntry root;
    root.class_name = "IOPlatformExpertDevice";
    root.name = nonempty(read_attr(roots.sys + "/class/dmi/id/product_name")).value_or("Linux");
    root.entry_id = entry_id_of("/");
    scan.root = registry.add(std::move(root), 0);
    scan.devices = roots.sys + "/devices";
    auto names = list_dir(roots.sys + "/block");
    std::sort(names.begin(), names.end());
    for (const auto& n : names) disk(scan, n);
}

}  // namespace zelvar::platform::scan
