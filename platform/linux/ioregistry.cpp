#include "ioregistry.hpp"

#include <algorithm>
#include <cctype>

#include "text.hpp"

namespace zelvar::platform {

namespace {

struct ClassParent {
    std::string_view cls, parent;
};
constexpr ClassParent kHierarchy[] = {
    {"IORegistryEntry", ""},
    {"IOService", "IORegistryEntry"},
    {"IOStorage", "IOService"},
    {"IOMedia", "IOStorage"},
    {"AppleAPFSMedia", "IOMedia"},
    {"AppleAPFSVolume", "IOMedia"},
    {"AppleAPFSSnapshot", "IOMedia"},
    {"IOBlockStorageDriver", "IOStorage"},
    {"IOPartitionScheme", "IOStorage"},
    {"IOGUIDPartitionScheme", "IOPartitionScheme"},
    {"IOFDiskPartitionScheme", "IOPartitionScheme"},
    {"IOBlockStorageDevice", "IOService"},
    {"IONVMeBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOAHCIBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOATABlockStorageDevice", "IOBlockStorageDevice"},
    {"IOSCSIPeripheralDeviceType00", "IOBlockStorageDevice"},
    {"IOVirtIOBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOXenBlockStorageDevice", "IOBlockStorageDevice"},
    {"IOSDBlockStorageDevice", "IOBlockStorageDevice"},
    {"IODiskImageBlockStorageDevice", "IOBlockStorageDevice"},
};

std::string_view parent_class(std::string_view cls) {
    for (const auto& e : kHierarchy)
        if (e.cls == cls) return e.parent;
    return "IOService";
}

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Keep IDs in the positive range of a signed number and never 0.
    h &= 0x7fffffffffffffffull;
    return h ? h : 1;
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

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

std::string link_name(const std::string& link) {
    auto t = resolve_link(link);
    return t ? basename_of(*t) : std::string();
}

std::optional<std::string> nonempty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

std::optional<std::string> udev_text(const UdevProps& u, const std::string& key) {
    if (auto it = u.find(key + "_ENC"); it != u.end()) {
        std::string v(trim(udev_decode(it->second)));
        if (!v.empty()) return v;
    }
    if (auto it = u.find(key); it != u.end()) {
        std::string v(trim(it->second));
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// Unit serial number from the device's identification page 80h.
std::optional<std::string> vpd_serial(const std::string& dev_dir) {
    auto page = read_file(dev_dir + "/vpd_pg80", 512);
    if (!page || page->size() < 4) return std::nullopt;
    const std::size_t len = static_cast<unsigned char>((*page)[3]);
    std::string s = page->substr(4, std::min(len, page->size() - 4));
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return nonempty(std::string(trim(s)));
}

enum class DiskKind { Nvme, Ata, Usb, Virtio, Xen, HyperV, Sas, Scsi, Mmc, Loop, Other };

struct Media {
    std::string name;  // kernel name
    std::string path;  // canonical sysfs folder
    std::uint64_t size = 0;
    bool read_only = false;
    UdevProps udev;
};

class Builder {
public:
    Builder(const Roots& roots, Registry& reg) : r_(roots), reg_(reg) {}

    void run() {
        RegEntry root;
        root.class_name = "IOPlatformExpertDevice";
        root.name = nonempty(read_attr(r_.sys + "/class/dmi/id/product_name")).value_or("Linux");
        root.entry_id = fnv1a("/");
        root_ = reg_.add(std::move(root), 0);
        devices_ = r_.sys + "/devices";
        auto names = list_dir(r_.sys + "/block");
        std::sort(names.begin(), names.end());
        for (const auto& n : names) disk(n);
    }

private:
    // ------------------------------------------------------------ ancestors

    std::uint32_t node(const std::string& dir) {
        if (dir.size() <= devices_.size() || !dir.starts_with(devices_ + "/")) return root_;
        if (auto it = nodes_.find(dir); it != nodes_.end()) return it->second;
        const std::uint32_t parent = node(dirname_of(dir));
        auto ev = read_uevent(dir);
        // Folders that are no device (class folders such as "nvme") pass their parent on.
        if (ev.empty() && !read_file(dir + "/uevent", 1)) {
            nodes_.emplace(dir, parent);
            return parent;
        }
        const std::string name = basename_of(dir);
        const std::string subsystem = link_name(dir + "/subsystem");
        const std::string driver = link_name(dir + "/driver");
        const std::string devtype = ev.count("DEVTYPE") ? ev["DEVTYPE"] : std::string();
        const RegEntry* up = reg_.get(parent);
        const std::string parent_driver = drivers_.count(parent) ? drivers_[parent] : std::string();

        RegEntry e;
        e.name = name;
        e.entry_id = fnv1a(dir);
        auto& p = e.props;
        if (subsystem == "pci") {
            const auto cls = read_number(dir + "/class").value_or(0);
            e.class_name = driver == "ahci"       ? "IOAHCIController"
                           : (cls >> 8) == 0x0604 ? "IOPCI2PCIBridge"
                                                  : "IOPCIDevice";
            if (read_attr(dir + "/removable").value_or("") == "removable") external_.push_back(dir);
        } else if (subsystem == "nvme") {
            e.class_name = "IONVMeController";
            if (auto v = nonempty(read_attr(dir + "/model"))) p.set("Model Number", CfValue::string(*v));
            if (auto v = nonempty(read_attr(dir + "/serial"))) p.set("Serial Number", CfValue::string(*v));
            if (auto v = nonempty(read_attr(dir + "/firmware_rev"))) p.set("Firmware Revision", CfValue::string(*v));
        } else if (subsystem == "nvme-subsystem") {
            e.class_name = "IONVMeSubsystem";
        } else if (subsystem == "usb" && devtype == "usb_device") {
            const bool root_hub =
                !up || (up->class_name != "IOUSBHostDevice" && up->class_name != "IOUSBHostInterface" &&
                        up->class_name != "IOUSBRootHubDevice");
            e.class_name = root_hub ? "IOUSBRootHubDevice" : "IOUSBHostDevice";
            if (auto t = nonempty(read_attr(dir + "/idVendor"))) p.set("idVendor", CfValue::integer(hex(*t)));
            if (auto t = nonempty(read_attr(dir + "/idProduct"))) p.set("idProduct", CfValue::integer(hex(*t)));
            if (auto v = nonempty(read_attr(dir + "/manufacturer"))) {
                p.set("kUSBVendorString", CfValue::string(*v));
                p.set("USB Vendor Name", CfValue::string(*v));
            }
            if (auto v = nonempty(read_attr(dir + "/product"))) {
                p.set("kUSBProductString", CfValue::string(*v));
                p.set("USB Product Name", CfValue::string(*v));
                e.name = *v;
            }
            if (auto v = nonempty(read_attr(dir + "/serial"))) {
                p.set("kUSBSerialNumberString", CfValue::string(*v));
                p.set("USB Serial Number", CfValue::string(*v));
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
                if (code >= 0) p.set("Device Speed", CfValue::integer(code));
            }
        } else if (subsystem == "usb" && devtype == "usb_interface") {
            e.class_name = "IOUSBHostInterface";
            for (const char* k : {"bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"})
                if (auto t = nonempty(read_attr(dir + "/" + k))) p.set(k, CfValue::integer(hex(*t)));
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
        const auto h = reg_.add(std::move(e), parent);
        nodes_.emplace(dir, h);
        if (!driver.empty()) drivers_[h] = driver;
        return h;
    }

    static std::int64_t hex(const std::string& t) {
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

    bool external_above(const std::string& dir) const {
        for (const auto& e : external_)
            if (dir.starts_with(e + "/")) return true;
        return false;
    }

    // ------------------------------------------------------------ disks

    Media media_at(const std::string& name, const std::string& path) {
        Media m;
        m.name = name;
        m.path = path;
        m.size = sat_mul(read_number(path + "/size").value_or(0), 512);
        m.read_only = read_number(path + "/ro").value_or(0) != 0;
        m.udev = read_udev(r_, read_attr(path + "/dev").value_or(""));
        return m;
    }

    static DiskKind kind_of(const std::string& name, const std::string& canonical, const std::string& dev_dir) {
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

    void disk(const std::string& name) {
        const std::string link = r_.sys + "/block/" + name;
        const std::string canonical = resolve_link(link).value_or(link);
        const bool virt = contains(canonical, "/devices/virtual/");
        if (virt && !name.starts_with("loop")) return;  // RAM disks, mapped and assembled devices
        Media whole = media_at(name, canonical);
        if (whole.size == 0) return;  // no medium, or a loop device with nothing attached
        const std::string dev_dir = resolve_link(canonical + "/device").value_or("");
        const DiskKind kind = kind_of(name, canonical, dev_dir);
        const std::string seq = "@" + read_attr(canonical + "/diskseq").value_or("");
        const auto id = [&](std::string_view role) { return fnv1a(canonical + std::string(role) + seq); };

        // The device above the driver and what it says about itself.
        RegEntry dev;
        dev.entry_id = id("#device");
        CfValue chars = CfValue::dictionary();
        CfValue proto = CfValue::dictionary();
        std::optional<std::string> model, vendor, serial, firmware;
        std::string interconnect, location = "Internal";
        std::optional<bool> smart_capable, nvme_capable;
        std::optional<std::string> medium;
        bool removable = read_number(canonical + "/removable").value_or(0) != 0;
        bool ejectable = removable;
        std::uint32_t parent = root_;
        const UdevProps& u = whole.udev;

        const auto rotational = [&]() -> std::optional<std::string> {
            if (auto rpm = u.find("ID_ATA_ROTATION_RATE_RPM"); rpm != u.end())
                return rpm->second == "0" ? "Solid State" : "Rotational";
            auto r = read_number(canonical + "/queue/rotational");
            if (!r) return std::nullopt;
            return *r ? "Rotational" : "Solid State";
        };
        const auto scsi_identity = [&] {
            model = udev_text(u, "ID_MODEL");
            if (!model) model = nonempty(read_attr(dev_dir + "/model"));
            vendor = nonempty(read_attr(dev_dir + "/vendor"));
            if (vendor && *vendor == "ATA") vendor.reset();
            serial = vpd_serial(dev_dir);
            if (!serial) serial = udev_text(u, "ID_SERIAL_SHORT");
            firmware = udev_text(u, "ID_REVISION");
            if (!firmware) firmware = nonempty(read_attr(dev_dir + "/rev"));
            // A translation layer that speaks for an ATA disk answers pass-through commands.
            if (read_attr(dev_dir + "/vendor").value_or("") == "ATA") smart_capable = true;
            if (auto f = u.find("ID_ATA_FEATURE_SET_SMART"); f != u.end()) smart_capable = f->second == "1";
        };

        switch (kind) {
            case DiskKind::Nvme: {
                std::string ctrl = dev_dir;
                if (basename_of(dev_dir).starts_with("nvme-subsys")) {
                    auto entries = list_dir(dev_dir);
                    std::sort(entries.begin(), entries.end());
                    for (const auto& e : entries)
                        if (e.starts_with("nvme") && e.size() > 4 && std::isdigit(static_cast<unsigned char>(e[4])))
                            if (auto c = resolve_link(dev_dir + "/" + e)) {
                                ctrl = *c;
                                break;
                            }
                }
                dev.class_name = "IONVMeBlockStorageDevice";
                dev.name = "IONVMeBlockStorageDevice";
                model = nonempty(read_attr(ctrl + "/model"));
                serial = nonempty(read_attr(ctrl + "/serial"));
                firmware = nonempty(read_attr(ctrl + "/firmware_rev"));
                const std::string transport = read_attr(ctrl + "/transport").value_or("pcie");
                interconnect = transport == "pcie" ? "PCI-Express" : transport == "loop" ? "Loop" : "NVMe over Fabrics";
                // The nodes above are read first: they tell whether the controller sits
                // behind an external-facing port (Thunderbolt, USB4).
                parent = ctrl.empty() ? root_ : node(ctrl);
                if (external_above_dir(ctrl)) location = "External";
                medium = "Solid State";
                nvme_capable = true;
                dev.smart = {SmartPath::Kind::Nvme, r_.dev + "/" + basename_of(ctrl),
                             static_cast<std::uint32_t>(read_number(canonical + "/nsid").value_or(1))};
                break;
            }
            case DiskKind::Ata:
            case DiskKind::Usb:
            case DiskKind::Sas:
            case DiskKind::Scsi:
            case DiskKind::HyperV: {
                scsi_identity();
                const bool ahci = contains(canonical, "/ata") && ancestor_driver(canonical, "ahci");
                dev.class_name = kind == DiskKind::Ata ? (ahci ? "IOAHCIBlockStorageDevice" : "IOATABlockStorageDevice")
                                                       : "IOSCSIPeripheralDeviceType00";
                dev.name = dev.class_name;
                interconnect = kind == DiskKind::Ata      ? "SATA"
                               : kind == DiskKind::Usb    ? "USB"
                               : kind == DiskKind::Sas    ? "SAS"
                               : kind == DiskKind::HyperV ? "Hyper-V"
                                                          : "SCSI";
                if (kind == DiskKind::Usb) {
                    location = "External";
                    ejectable = true;
                    if (auto rpm = u.find("ID_ATA_ROTATION_RATE_RPM"); rpm != u.end())
                        medium = rpm->second == "0" ? "Solid State" : "Rotational";
                    // Only a bridge the device database saw answering ATA commands is asked.
                    auto f = u.find("ID_ATA_FEATURE_SET_SMART");
                    if (f == u.end()) smart_capable.reset();
                } else {
                    medium = rotational();
                    if (removable) location = "External";
                }
                if (kind == DiskKind::Ata && !smart_capable) smart_capable = true;
                if (smart_capable.value_or(false)) dev.smart = {SmartPath::Kind::Ata, r_.dev + "/" + name, 0};
                parent = dev_dir.empty() ? root_ : node(dirname_of(dev_dir));
                break;
            }
            case DiskKind::Virtio:
            case DiskKind::Xen: {
                if (name.starts_with("sd")) {
                    scsi_identity();
                    smart_capable.reset();
                    dev.smart = {};
                    dev.class_name = "IOSCSIPeripheralDeviceType00";
                    parent = dev_dir.empty() ? root_ : node(dirname_of(dev_dir));
                } else {
                    dev.class_name =
                        kind == DiskKind::Virtio ? "IOVirtIOBlockStorageDevice" : "IOXenBlockStorageDevice";
                    model = kind == DiskKind::Virtio ? "VirtIO Block Device" : "Xen Virtual Block Device";
                    serial = nonempty(read_attr(canonical + "/serial"));
                    if (!serial) serial = udev_text(u, "ID_SERIAL");
                    parent = dev_dir.empty() ? root_ : node(dev_dir);
                }
                dev.name = dev.class_name;
                interconnect = kind == DiskKind::Virtio ? "Virtio" : "Xen";
                break;
            }
            case DiskKind::Mmc: {
                dev.class_name = "IOSDBlockStorageDevice";
                dev.name = dev.class_name;
                model = nonempty(read_attr(dev_dir + "/name"));
                serial = nonempty(read_attr(dev_dir + "/serial"));
                firmware = nonempty(read_attr(dev_dir + "/fwrev"));
                medium = "Solid State";
                const std::string type = read_attr(dev_dir + "/type").value_or("");
                if (type == "MMC") {
                    interconnect = "eMMC";
                } else {
                    interconnect = "Secure Digital";
                    location = "External";
                    removable = ejectable = true;
                }
                parent = dev_dir.empty() ? root_ : node(dirname_of(dev_dir));
                break;
            }
            case DiskKind::Loop: {
                dev.class_name = "IODiskImageBlockStorageDevice";
                dev.name = "IODiskImageBlockStorageDevice";
                model = "Disk Image";
                interconnect = "Virtual Interface";
                location = "File";
                removable = ejectable = true;
                if (auto f = nonempty(read_attr(canonical + "/loop/backing_file")))
                    dev.props.set("Backing File", CfValue::string(*f));
                if (!loop_controller_) {
                    RegEntry c;
                    c.class_name = "IODiskImageController";
                    c.name = "loop";
                    c.entry_id = fnv1a("loop-controller");
                    loop_controller_ = reg_.add(std::move(c), root_);
                }
                parent = loop_controller_;
                break;
            }
            case DiskKind::Other: {
                dev.class_name = "IOBlockStorageDevice";
                dev.name = dev.class_name;
                model = nonempty(read_attr(dev_dir + "/model"));
                if (!model) model = udev_text(u, "ID_MODEL");
                serial = udev_text(u, "ID_SERIAL_SHORT");
                parent = dev_dir.empty() ? root_ : node(dev_dir);
                break;
            }
        }

        if (model) chars.set("Product Name", CfValue::string(*model));
        if (vendor) chars.set("Vendor Name", CfValue::string(*vendor));
        if (serial) chars.set("Serial Number", CfValue::string(*serial));
        if (firmware) chars.set("Product Revision Level", CfValue::string(*firmware));
        if (medium) chars.set("Medium Type", CfValue::string(*medium));
        dev.props.set("Device Characteristics", std::move(chars));
        if (!interconnect.empty()) {
            proto.set("Physical Interconnect", CfValue::string(interconnect));
            proto.set("Physical Interconnect Location", CfValue::string(location));
            dev.props.set("Protocol Characteristics", std::move(proto));
        }
        if (nvme_capable) dev.props.set("NVMe SMART Capable", CfValue::boolean(*nvme_capable));
        if (smart_capable) dev.props.set("SMART Capable", CfValue::boolean(*smart_capable));
        const auto dev_h = reg_.add(std::move(dev), parent);

        // The block storage driver with its counters.
        RegEntry drv;
        drv.class_name = "IOBlockStorageDriver";
        drv.name = "IOBlockStorageDriver";
        drv.entry_id = id("#driver");
        if (auto stats = statistics(canonical)) drv.props.set("Statistics", std::move(*stats));
        const auto drv_h = reg_.add(std::move(drv), dev_h);

        // Facts every description of this disk's media shares.
        device_facts_ = CfValue::dictionary();
        if (model) device_facts_.set("DADeviceModel", CfValue::string(*model));
        if (vendor) device_facts_.set("DADeviceVendor", CfValue::string(*vendor));
        if (firmware) device_facts_.set("DADeviceRevision", CfValue::string(*firmware));
        if (!interconnect.empty())
            device_facts_.set("DADeviceProtocol",
                              CfValue::string(kind == DiskKind::Loop ? "Disk Image" : interconnect));
        device_facts_.set("DADeviceInternal", CfValue::boolean(location == "Internal"));
        device_facts_.set("DADevicePath", CfValue::string(canonical));
        removable_ = removable;
        ejectable_ = ejectable;
        block_size_ = read_number(canonical + "/queue/logical_block_size");

        // Partitions below the whole disk, in their table's order.
        std::vector<std::pair<std::uint64_t, std::string>> parts;
        for (const auto& e : list_dir(canonical))
            if (auto n = read_number(canonical + "/" + e + "/partition")) parts.emplace_back(*n, e);
        std::sort(parts.begin(), parts.end());
        const auto holders = list_dir(canonical + "/holders");

        std::string table = u.count("ID_PART_TABLE_TYPE") ? u.at("ID_PART_TABLE_TYPE") : "";
        CfValue media_props = media_base(whole, true, parts.empty() && holders.empty());
        if (table == "gpt") media_props.set("Content", CfValue::string("GUID_partition_scheme"));
        if (table == "dos") media_props.set("Content", CfValue::string("FDisk_partition_scheme"));
        if (auto t = u.find("ID_PART_TABLE_UUID"); t != u.end())
            media_props.set("UUID", CfValue::string(upper(t->second)));
        RegEntry m;
        m.class_name = "IOMedia";
        m.name = (model ? *model : name) + " Media";
        m.entry_id = id("#media");
        m.bsd_name = name;
        m.props = std::move(media_props);
        const auto media_h = reg_.add(std::move(m), drv_h);
        describe(whole, reg_.get(media_h)->name, *reg_.get(media_h));

        if (!parts.empty()) {
            RegEntry scheme;
            scheme.class_name = table == "gpt"   ? "IOGUIDPartitionScheme"
                                : table == "dos" ? "IOFDiskPartitionScheme"
                                                 : "IOPartitionScheme";
            scheme.name = scheme.class_name;
            scheme.entry_id = id("#scheme");
            const auto scheme_h = reg_.add(std::move(scheme), media_h);
            for (const auto& [num, pname] : parts) {
                Media pm = media_at(pname, canonical + "/" + pname);
                const auto pholders = list_dir(pm.path + "/holders");
                CfValue props = media_base(pm, false, pholders.empty());
                if (auto t = pm.udev.find("ID_PART_ENTRY_TYPE"); t != pm.udev.end())
                    props.set("Content", CfValue::string(t->second.starts_with("0x") ? t->second : upper(t->second)));
                if (auto t = pm.udev.find("ID_PART_ENTRY_UUID"); t != pm.udev.end())
                    props.set("UUID", CfValue::string(upper(t->second)));
                RegEntry pe;
                pe.class_name = "IOMedia";
                if (auto n = pm.udev.find("ID_PART_ENTRY_NAME");
                    n != pm.udev.end() && !trim(udev_decode(n->second)).empty())
                    pe.name = std::string(trim(udev_decode(n->second)));
                else
                    pe.name = pname;
                pe.entry_id = id("#" + pname);
                pe.bsd_name = pname;
                pe.props = std::move(props);
                const auto ph = reg_.add(std::move(pe), scheme_h);
                describe(pm, reg_.get(ph)->name, *reg_.get(ph));
                holders_below(pm.path, ph, 0, seq);
            }
        }
        holders_below(canonical, media_h, 0, seq);
    }

    bool external_above_dir(const std::string& dir) const { return external_above(dir + "/x"); }

    bool ancestor_driver(const std::string& canonical, std::string_view driver) {
        for (std::string d = dirname_of(canonical); d.size() > devices_.size(); d = dirname_of(d))
            if (link_name(d + "/driver") == driver) return true;
        return false;
    }

    CfValue media_base(const Media& m, bool whole, bool leaf) const {
        CfValue p = CfValue::dictionary();
        p.set("BSD Name", CfValue::string(m.name));
        p.set("Size", CfValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(m.size, INT64_MAX))));
        p.set("Whole", CfValue::boolean(whole));
        p.set("Leaf", CfValue::boolean(leaf));
        p.set("Writable", CfValue::boolean(!m.read_only));
        p.set("Removable", CfValue::boolean(removable_));
        p.set("Ejectable", CfValue::boolean(ejectable_));
        if (block_size_) p.set("Preferred Block Size", CfValue::integer(static_cast<std::int64_t>(*block_size_)));
        return p;
    }

    void describe(const Media& m, const std::string& media_name, const RegEntry& e) {
        CfValue d = device_facts_;
        d.set("DAMediaBSDName", CfValue::string(m.name));
        d.set("DAMediaName", CfValue::string(media_name));
        d.set("DAMediaKind", CfValue::string("IOMedia"));
        for (const auto& [key, da] : {std::pair<const char*, const char*>{"Size", "DAMediaSize"},
                                      {"Whole", "DAMediaWhole"},
                                      {"Leaf", "DAMediaLeaf"},
                                      {"Writable", "DAMediaWritable"},
                                      {"Removable", "DAMediaRemovable"},
                                      {"Ejectable", "DAMediaEjectable"},
                                      {"Content", "DAMediaContent"},
                                      {"Preferred Block Size", "DAMediaBlockSize"}})
            if (auto* v = e.props.get(key)) d.set(da, *v);
        if (auto v = udev_text(m.udev, "ID_FS_TYPE")) d.set("DAVolumeKind", CfValue::string(*v));
        if (auto v = udev_text(m.udev, "ID_FS_LABEL")) d.set("DAVolumeName", CfValue::string(*v));
        if (auto v = udev_text(m.udev, "ID_FS_UUID")) d.set("DAVolumeUUID", CfValue::string(upper(*v)));
        if (auto v = m.udev.find("ID_FS_USAGE"); v != m.udev.end())
            d.set("DAVolumeMountable", CfValue::boolean(v->second == "filesystem"));
        d.set("DAVolumeNetwork", CfValue::boolean(false));
        reg_.set_description(m.name, std::move(d));
    }

    // Mapped and assembled devices built on a disk or partition appear below it.
    void holders_below(const std::string& path, std::uint32_t parent, int depth, const std::string& seq) {
        if (depth >= 8) return;
        auto names = list_dir(path + "/holders");
        std::sort(names.begin(), names.end());
        for (const auto& h : names) {
            const std::string hp = resolve_link(path + "/holders/" + h).value_or(path + "/holders/" + h);
            Media hm = media_at(h, hp);
            const bool leaf = list_dir(hp + "/holders").empty();
            CfValue props = media_base(hm, false, leaf);
            RegEntry e;
            e.class_name = "IOMedia";
            e.name = nonempty(read_attr(hp + "/dm/name")).value_or(h);
            e.entry_id = fnv1a(hp + "#holder-of" + path + seq);
            e.bsd_name = h;
            e.props = std::move(props);
            const auto hh = reg_.add(std::move(e), parent);
            describe(hm, reg_.get(hh)->name, *reg_.get(hh));
            holders_below(hp, hh, depth + 1, seq);
        }
    }

    std::optional<CfValue> statistics(const std::string& canonical) const {
        auto text = read_attr(canonical + "/stat");
        if (!text) return std::nullopt;
        std::vector<std::uint64_t> f;
        std::size_t i = 0;
        const std::string& s = *text;
        while (i < s.size()) {
            while (i < s.size() && s[i] == ' ') ++i;
            if (i >= s.size()) break;
            std::uint64_t v = 0;
            bool ok = false;
            while (i < s.size() && s[i] != ' ') {
                if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
                v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<unsigned>(s[i] - '0');
                ok = true;
                ++i;
            }
            if (ok) f.push_back(v);
        }
        if (f.size() < 8) return std::nullopt;
        const auto i64 = [](std::uint64_t v) {
            return CfValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
        };
        CfValue st = CfValue::dictionary();
        st.set("Operations (Read)", i64(f[0]));
        st.set("Bytes (Read)", i64(sat_mul(f[2], 512)));
        st.set("Total Time (Read)", i64(sat_mul(f[3], 1000000)));
        st.set("Operations (Write)", i64(f[4]));
        st.set("Bytes (Write)", i64(sat_mul(f[6], 512)));
        st.set("Total Time (Write)", i64(sat_mul(f[7], 1000000)));
        return st;
    }

    const Roots& r_;
    Registry& reg_;
    std::string devices_;
    std::uint32_t root_ = 0;
    std::uint32_t loop_controller_ = 0;
    std::unordered_map<std::string, std::uint32_t> nodes_;
    std::unordered_map<std::uint32_t, std::string> drivers_;
    std::vector<std::string> external_;  // PCI devices the kernel marks as external-facing
    CfValue device_facts_ = CfValue::dictionary();
    bool removable_ = false, ejectable_ = false;
    std::optional<std::uint64_t> block_size_;
};

}  // namespace

bool class_derives(std::string_view cls, std::string_view base) {
    for (int guard = 0; guard < 16 && !cls.empty(); ++guard) {
        if (cls == base) return true;
        cls = parent_class(cls);
    }
    return false;
}

std::shared_ptr<Registry> Registry::build(const Roots& roots) {
    auto reg = std::make_shared<Registry>();
    Builder(roots, *reg).run();
    return reg;
}

const RegEntry* Registry::get(std::uint32_t h) const {
    if (h == 0 || h > entries_.size()) return nullptr;
    return &entries_[h - 1];
}

std::uint32_t Registry::add(RegEntry e, std::uint32_t parent) {
    e.parent = get(parent) ? parent : 0;
    entries_.push_back(std::move(e));
    const auto h = static_cast<std::uint32_t>(entries_.size());
    if (auto* p = parent ? &entries_[parent - 1] : nullptr; p && parent < h) p->children.push_back(h);
    return h;
}

std::vector<std::uint32_t> Registry::matching(std::string_view cls) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (class_derives(entries_[h - 1].class_name, cls)) out.push_back(h);
    return out;
}

bool Registry::conforms_to(std::uint32_t h, std::string_view cls) const {
    const auto* e = get(h);
    return e && class_derives(e->class_name, cls);
}

std::uint32_t Registry::find_entry_id(std::uint64_t id) const {
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (entries_[h - 1].entry_id == id) return h;
    return 0;
}

std::uint32_t Registry::find_bsd_name(std::string_view bsd) const {
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (!entries_[h - 1].bsd_name.empty() && entries_[h - 1].bsd_name == bsd &&
            class_derives(entries_[h - 1].class_name, "IOMedia"))
            return h;
    return 0;
}

const CfValue* Registry::describe(std::string_view bsd) const {
    auto it = descriptions_.find(std::string(bsd));
    return it == descriptions_.end() ? nullptr : &it->second;
}

}  // namespace zelvar::platform
