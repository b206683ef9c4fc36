/*
 * Walks the kernel's sysfs tree and lays out what it finds as a registry of entries carrying macOS
 * I/O Registry class names and property keys. One build makes a root entry, then takes the block
 * disks in name order: each is located, read by the reader for its bus, and added as a chain of
 * device, driver, media, partition scheme and partitions. Folders above a disk become entries on
 * demand and are cached, so disks behind one controller share it. Facts of the current disk sit in
 * shared members and must be set before its media are added. Lookups afterwards are plain scans,
 * with class queries answered from a small parent table.
 */
#include "ioregistry.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "json.hpp"
#include "text.hpp"

namespace zelvar::platform {

namespace {

// One row of the class tree: a class and the class directly above it. An empty parent marks the
// top.
struct ClassParent {
    std::string_view cls, parent;
};
// A class that must match a query for anything between itself and IOService needs a row here.
// IORegistryEntry needs its own row with an empty parent: without it the fallback would name
// IOService above it, and a walk upwards would go round between the two.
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
    // A class without a row, such as IOPCIDevice, counts as a direct child of IOService.
    return "IOService";
}

// Hashes text to an entry ID byte by byte, XOR before multiply, with the unsigned product wrapping
// on purpose. Equal text gives an equal ID in every run, so changing a constant or the order of
// the two steps changes the IDs of all entries.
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

// Multiplies, or gives UINT64_MAX when the product does not fit. The division tests this
// beforehand, because an unsigned product would wrap unnoticed: for 2^60 times 512, UINT64_MAX /
// 2^60 is 15, and 512 is more than that.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
// above 127 would give where char is signed.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "KEY=VALUE" lines of a device's uevent file.
std::unordered_map<std::string, std::string> read_uevent(const std::string& dir) {
    // A missing file and one without usable lines both give an empty map, so a caller that must
    // tell them apart has to look for the file itself.
    std::unordered_map<std::string, std::string> out;
    auto text = read_file(dir + "/uevent", 16384);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // A last line without a newline is still taken; the rest then becomes empty and ends the
        // loop.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Only the first '=' splits, so a value may hold more of them. Lines with no '=' or no key
        // are dropped, and emplace keeps the first of two equal keys.
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

// Reduces a link to the last part of its target: a driver link to ".../drivers/ahci" gives "ahci".
// A link that does not resolve gives an empty string, which callers treat as no driver or no
// subsystem.
std::string link_name(const std::string& link) {
    auto t = resolve_link(link);
    return t ? basename_of(*t) : std::string();
}

// Makes an empty attribute count as absent, so that fallbacks are tried and no empty property is
// stored.
std::optional<std::string> nonempty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// Unit serial number from the device's identification page 80h.
std::optional<std::string> vpd_serial(const std::string& dev_dir) {
    auto page = read_file(dev_dir + "/vpd_pg80", 512);
    if (!page || page->size() < 4) return std::nullopt;
    // The page begins with four header bytes, the last of which is the text's length. The cast
    // keeps lengths above 127 from turning negative.
    const std::size_t len = static_cast<unsigned char>((*page)[3]);
    // The stated length is capped by what was read: a length of 20 in a page of 12 bytes gives the
    // 8 bytes after the header.
    std::string s = page->substr(4, std::min(len, page->size() - 4));
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return nonempty(std::string(trim(s)));
}

// The IDENTIFY data libata read from an ATA disk when it found it, kept in the port's device
// folder (ataN/linkN/devN.D/ata_device/devN.D/id, or devN.P.0 behind a port multiplier) as 256
// words in hexadecimal; none when the kernel keeps none for this disk. `dev_dir` is the disk's
// SCSI device folder, ".../ataN/hostH/targetH:C:I/H:C:I:L".
std::optional<std::vector<std::uint16_t>> ata_identify(const std::string& dev_dir) {
    // Example: ".../ata3/host2/target2:0:0/2:0:0:0" gives port "3" and address 2:0:0:0, so the
    // file is ".../ata3/link3/dev3.0/ata_device/dev3.0/id". The last "/ata" in the path is the one
    // used.
    const std::size_t at = dev_dir.rfind("/ata");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = dev_dir.find('/', at + 1);
    const std::string port = dev_dir.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    // The port must be digits alone, which turns away other folders whose names merely begin with
    // "ata".
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::string address = basename_of(dev_dir);  // H:C:I:L
    unsigned h = 0, c = 0, i = 0, lun = 0;
    if (std::sscanf(address.c_str(), "%u:%u:%u:%u", &h, &c, &i, &lun) != 4) return std::nullopt;
    // A channel other than 0 means a port multiplier: on port 3, channel 2 gives device "3.2.0" on
    // link "3.2", while channel 0 with target 1 gives "3.1" on link "3".
    const std::string dev = c == 0 ? port + "." + std::to_string(i) : port + "." + std::to_string(c) + ".0";
    const std::string link = c == 0 ? port : port + "." + std::to_string(c);
    const auto text =
        read_file(dev_dir.substr(0, end) + "/link" + link + "/dev" + dev + "/ata_device/dev" + dev + "/id", 8192);
    if (!text) return std::nullopt;
    std::vector<std::uint16_t> words;
    for (std::size_t p = 0; p < text->size();) {
        while (p < text->size() && std::isspace(static_cast<unsigned char>((*text)[p]))) ++p;
        if (p >= text->size()) break;
        unsigned w = 0;
        const auto r = std::from_chars(text->data() + p, text->data() + text->size(), w, 16);
        // One bad word discards the whole record, since a skipped word would shift all that
        // follow. A successful parse consumes at least one character, so the loop moves on each
        // time.
        if (r.ec != std::errc() || w > 0xFFFF) return std::nullopt;
        words.push_back(static_cast<std::uint16_t>(w));
        p = static_cast<std::size_t>(r.ptr - text->data());
    }
    // Callers pick fields by word number, so a record of another length is not used at all.
    if (words.size() != 256) return std::nullopt;
    return words;
}

// The text in words [first, end) of IDENTIFY data: two characters a word, the first in the high
// byte, blanks and NULs trimmed; none when that leaves nothing.
std::optional<std::string> identify_text(const std::vector<std::uint16_t>& words, std::size_t first, std::size_t end) {
    // Example: the word 0x5341 gives 'S' (0x53) and then 'A' (0x41). The bound on words.size()
    // lets a range run past the end without reading there.
    std::string s;
    for (std::size_t w = first; w < end && w < words.size(); ++w) {
        s += static_cast<char>(words[w] >> 8);
        s += static_cast<char>(words[w] & 0xFF);
    }
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return nonempty(json::sanitize_utf8(trim(s)));
}

// Chosen once by kind_of() from the disk's name and path; device_of() then picks the reader by it.
enum class DiskKind { Nvme, Ata, Usb, Virtio, Xen, HyperV, Sas, Scsi, Mmc, Loop, Other };

// One block device as media_at() reads it: a whole disk, a partition, or a device built on either.
struct Media {
    std::string name;  // kernel name
    std::string path;  // canonical sysfs folder
    // In bytes. A whole disk of size 0 is left out by locate(), but partitions and holders of size
    // 0 are still added.
    std::uint64_t size = 0;
    bool read_only = false;
    UdevProps udev;
};

// One whole disk: where the kernel lists it, and on which bus.
struct Disk {
    std::string name;       // kernel name
    std::string canonical;  // canonical sysfs folder
    std::string dev_dir;    // the device folder it links to; empty when none
    DiskKind kind = DiskKind::Other;
    // Just "@" when the kernel gives no number. Entry IDs then rest on the path and role alone.
    std::string seq;  // "@" and the kernel's disk sequence number
    Media whole;

    // Entry IDs stay while the disk stays, and change when another disk takes its place.
    std::uint64_t id(std::string_view role) const { return fnv1a(canonical + std::string(role) + seq); }
};

// What a disk's device says about itself, as the reader of its bus found it.
struct Device {
    std::string class_name;
    std::uint32_t parent = 0;  // the node it hangs below
    std::optional<std::string> model, vendor, serial, firmware, medium, backing_file;
    std::string interconnect, location = "Internal";
    // Three states: an unset value leaves the property out of the entry, while false is written as
    // false.
    std::optional<bool> smart_capable, nvme_capable;
    bool removable = false, ejectable = false;
    // Stays at its default when no way to ask the disk for its health data was found.
    SmartPath smart;
};

namespace usb_bridge = smart::usb_bridge;

// Fills one registry in a single pass. It keeps references to the roots and the registry, so both
// must outlive it, and the facts it holds about the current disk are overwritten by the next one.
class Builder {
public:
    Builder(const Roots& roots, Registry& reg) : r_(roots), reg_(reg) {}

    void run() {
        RegEntry root;
        root.class_name = "IOPlatformExpertDevice";
        root.name = nonempty(read_attr(r_.sys + "/class/dmi/id/product_name")).value_or("Linux");
        root.entry_id = fnv1a("/");
        // The root has to come first, because folders outside the device tree are mapped to its
        // handle. Parent 0 means that nothing is above it.
        root_ = reg_.add(std::move(root), 0);
        // Needed before the first disk: the walks up the tree use this path to know where to stop.
        devices_ = r_.sys + "/devices";
        auto names = list_dir(r_.sys + "/block");
        // Sorting makes handles and the order of children independent of how the folder happens to
        // be listed. The order is by text, so "sdaa" comes before "sdb".
        std::sort(names.begin(), names.end());
        for (const auto& n : names) disk(n);
    }

private:
    // ------------------------------------------------------------ ancestors

    std::uint32_t node(const std::string& dir) {
        // Gives the handle for a sysfs folder, adding missing ancestors on the way. The devices
        // folder itself, and whatever lies outside it, is the root entry, which ends the
        // recursion.
        if (dir.size() <= devices_.size() || !dir.starts_with(devices_ + "/")) return root_;
        if (auto it = nodes_.find(dir); it != nodes_.end()) return it->second;
        // The parent comes first: its class and driver decide the class of several kinds of entry
        // below, and add() needs its handle.
        const std::uint32_t parent = node(dirname_of(dir));
        // An empty map does not prove that the file is missing, so the condition below asks for
        // the file once more before it passes the folder over.
        auto ev = read_uevent(dir);
        // Folders that are no device (class folders such as "nvme") pass their parent on.
        if (ev.empty() && !read_file(dir + "/uevent", 1)) {
            // The skipped folder is cached with its parent's handle, so it is examined only once.
            nodes_.emplace(dir, parent);
            return parent;
        }
        const std::string name = basename_of(dir);
        const std::string subsystem = link_name(dir + "/subsystem");
        const std::string driver = link_name(dir + "/driver");
        const std::string devtype = ev.count("DEVTYPE") ? ev["DEVTYPE"] : std::string();
        // Points into the registry's own storage, so it is used only before the add() further
        // down, which may move the entries.
        const RegEntry* up = reg_.get(parent);
        const std::string parent_driver = drivers_.count(parent) ? drivers_[parent] : std::string();

        RegEntry e;
        e.name = name;
        e.entry_id = fnv1a(dir);
        auto& p = e.props;
        if (subsystem == "pci") {
            const auto cls = read_number(dir + "/class").value_or(0);
            // The class number has three bytes, and the shift drops the lowest: 0x060400 becomes
            // 0x0604, a PCI-to-PCI bridge. The driver is looked at first, so a device run by
            // "ahci" is an AHCI controller whatever its number.
            e.class_name = driver == "ahci"       ? "IOAHCIController"
                           : (cls >> 8) == 0x0604 ? "IOPCI2PCIBridge"
                                                  : "IOPCIDevice";
            // Remembered for external_above(). As ancestors are visited before their children, the
            // list already covers a folder's whole path once node() returns for it.
            if (read_attr(dir + "/removable").value_or("") == "removable") external_.push_back(dir);
        } else if (subsystem == "nvme") {
            e.class_name = "IONVMeController";
            if (auto v = nonempty(read_attr(dir + "/model"))) p.set("Model Number", CfValue::string(*v));
            if (auto v = nonempty(read_attr(dir + "/serial"))) p.set("Serial Number", CfValue::string(*v));
            if (auto v = nonempty(read_attr(dir + "/firmware_rev"))) p.set("Firmware Revision", CfValue::string(*v));
        } else if (subsystem == "nvme-subsystem") {
            e.class_name = "IONVMeSubsystem";
        } else if (subsystem == "usb" && devtype == "usb_device") {
            // A USB device with no USB entry directly above it is the bus's own root hub. A hub
            // plugged in below that finds a root hub or host device above it and becomes an
            // ordinary host device.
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
                // The product's own name replaces the kernel name, which is a port path such as
                // "1-2".
                e.name = *v;
            }
            if (auto v = nonempty(read_attr(dir + "/serial"))) {
                p.set("kUSBSerialNumberString", CfValue::string(*v));
                p.set("USB Serial Number", CfValue::string(*v));
            }
            if (auto s = read_attr(dir + "/speed")) {
                const std::string& v = *s;
                // The speed is compared as text because "1.5" is no whole number. It is in
                // megabits a second, and a speed not in this list leaves the property out.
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
            // A host is told apart by what it hangs below: the driver bound to the USB interface,
            // or the class already given to the ATA port. What matches neither is taken as a plain
            // SCSI controller.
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
            // A port is known by its folder name, "ata" and a digit as in "ata3". Its class
            // follows the controller above it.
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
        // Only entries with a driver are kept, so a handle missing from the map means that none is
        // bound. Children read this to choose their own class.
        if (!driver.empty()) drivers_[h] = driver;
        return h;
    }

    // Reads hexadecimal digits without a prefix: "0a12" gives 2578. It stops at the first other
    // character and gives what it has so far, so "0x10" would give 0 and text without digits gives
    // 0.
    static std::int64_t hex(const std::string& t) {
        std::int64_t v = 0;
        for (char c : t) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
            // The second test stops before a shift by four bits could overflow the signed result.
            if (d < 0 || v > (INT64_MAX >> 4)) return v;
            v = v * 16 + d;
        }
        return v;
    }

    // The added slash keeps a sibling with a longer name from matching: a marked ".../1" covers
    // ".../1/a" but not ".../10". The marked folder itself does not count.
    bool external_above(const std::string& dir) const {
        for (const auto& e : external_)
            if (dir.starts_with(e + "/")) return true;
        return false;
    }

    // ------------------------------------------------------------ disks

    // The device, its block storage driver and the media, in that order: the
    // media's descriptions carry facts of the device.
    void disk(const std::string& name) {
        // Nothing is added for a disk that locate() turns away.
        const auto found = locate(name);
        if (!found) return;
        const Disk& d = *found;
        const Device dev = device_of(d);
        const auto driver = add_driver(d, add_device(d, dev));
        // Must come before add_media(): the members it overwrites are read for each media entry,
        // which would otherwise get the previous disk's model and flags.
        share_device_facts(d, dev);
        add_media(d, dev.model, driver);
    }

    // Finds the disk's folders and kind. Mapped and assembled devices are refused here because
    // they appear later, below the disk or partition they are built on.
    std::optional<Disk> locate(const std::string& name) {
        const std::string link = r_.sys + "/block/" + name;
        const std::string canonical = resolve_link(link).value_or(link);
        const bool virt = contains(canonical, "/devices/virtual/");
        if (virt && !name.starts_with("loop")) return std::nullopt;  // RAM disks, mapped and assembled devices
        Media whole = media_at(name, canonical);
        if (whole.size == 0) return std::nullopt;  // no medium, or a loop device with nothing attached
        Disk d;
        d.name = name;
        d.canonical = canonical;
        // Empty for a device that has no "device" link; the readers then hang it below the root
        // entry or use no device folder.
        d.dev_dir = resolve_link(canonical + "/device").value_or("");
        d.kind = kind_of(name, canonical, d.dev_dir);
        d.seq = "@" + read_attr(canonical + "/diskseq").value_or("");
        d.whole = std::move(whole);
        return d;
    }

    // The order of the tests matters. Names that settle the matter come first, then the path is
    // searched for the bus: "sda" below ".../virtio2/host2/..." is Virtio, and an ATA disk behind
    // a SAS expander is Sas because its end device is seen before "/ata" is tried. An "sd" disk
    // that matches no bus is plain SCSI.
    static DiskKind kind_of(const std::string& name, const std::string& canonical, const std::string& dev_dir) {
        if (name.starts_with("loop")) return DiskKind::Loop;
        if (name.starts_with("nvme")) return DiskKind::Nvme;
        if (name.starts_with("mmcblk")) return DiskKind::Mmc;
        if (name.starts_with("xvd")) return DiskKind::Xen;
        if (name.starts_with("vd")) return DiskKind::Virtio;
        // Without a device folder and without the "sd" prefix, the bus is not looked for in the
        // path.
        if (!name.starts_with("sd") && dev_dir.empty()) return DiskKind::Other;
        if (contains(canonical, "/usb")) return DiskKind::Usb;
        if (contains(canonical, "/virtio")) return DiskKind::Virtio;
        if (contains(canonical, "/VMBUS") || contains(canonical, "/vmbus")) return DiskKind::HyperV;
        if (contains(canonical, "/end_device-")) return DiskKind::Sas;
        if (contains(canonical, "/ata")) return DiskKind::Ata;
        if (name.starts_with("sd")) return DiskKind::Scsi;
        return DiskKind::Other;
    }

    Media media_at(const std::string& name, const std::string& path) {
        Media m;
        m.name = name;
        m.path = path;
        // Sysfs gives the size in units of 512 bytes whatever the disk's block size: 2048 means
        // 1048576 bytes. A missing file counts as 0.
        m.size = sat_mul(read_number(path + "/size").value_or(0), 512);
        m.read_only = read_number(path + "/ro").value_or(0) != 0;
        // The device database is looked up by the device number, such as "8:0", not by name.
        m.udev = read_udev(r_, read_attr(path + "/dev").value_or(""));
        return m;
    }

    // ------------------------------------------------------------ the device, by bus

    Device device_of(const Disk& d) {
        Device dev;
        // Starting values that a reader may change: USB makes the disk ejectable, and cards and
        // disk images set both flags.
        dev.removable = dev.ejectable = read_number(d.canonical + "/removable").value_or(0) != 0;
        dev.parent = root_;
        // Each kind needs its case here. A kind without one would give an entry with an empty
        // class name below the root.
        switch (d.kind) {
            case DiskKind::Nvme:
                nvme_device(d, dev);
                break;
            case DiskKind::Ata:
                ata_device(d, dev);
                break;
            case DiskKind::Usb:
                usb_device(d, dev);
                break;
            case DiskKind::Sas:
                scsi_device(d, dev, "SAS");
                break;
            case DiskKind::Scsi:
                scsi_device(d, dev, "SCSI");
                break;
            case DiskKind::HyperV:
                scsi_device(d, dev, "Hyper-V");
                break;
            case DiskKind::Virtio:
            case DiskKind::Xen:
                paravirtual_device(d, dev);
                break;
            case DiskKind::Mmc:
                card_device(d, dev);
                break;
            case DiskKind::Loop:
                image_device(d, dev);
                break;
            case DiskKind::Other:
                other_device(d, dev);
                break;
        }
        return dev;
    }

    void nvme_device(const Disk& d, Device& dev) {
        const std::string ctrl = nvme_controller(d.dev_dir);
        dev.class_name = "IONVMeBlockStorageDevice";
        dev.model = nonempty(read_attr(ctrl + "/model"));
        dev.serial = nonempty(read_attr(ctrl + "/serial"));
        dev.firmware = nonempty(read_attr(ctrl + "/firmware_rev"));
        // A controller that names no transport is taken to be on PCI Express.
        const std::string transport = read_attr(ctrl + "/transport").value_or("pcie");
        dev.interconnect = transport == "pcie" ? "PCI-Express" : transport == "loop" ? "Loop" : "NVMe over Fabrics";
        // The nodes above are read first: they tell whether the controller sits
        // behind an external-facing port (Thunderbolt, USB4).
        dev.parent = ctrl.empty() ? root_ : node(ctrl);
        if (external_above_dir(ctrl)) dev.location = "External";
        dev.medium = "Solid State";
        dev.nvme_capable = true;
        // Health data is asked of the controller, with the namespace given by number: "nvme0n1" on
        // controller nvme0 leads to "nvme0" in the device folder and its nsid, or 1 when that
        // cannot be read.
        dev.smart = {SmartPath::Kind::Nvme, r_.dev + "/" + basename_of(ctrl),
                     static_cast<std::uint32_t>(read_number(d.canonical + "/nsid").value_or(1)), std::nullopt};
    }

    // The controller a namespace hangs below; for a namespace of a subsystem,
    // the subsystem's first controller.
    static std::string nvme_controller(const std::string& dev_dir) {
        // When the kernel groups paths to one drive, the device folder is the subsystem's, not a
        // controller's. Otherwise the folder already is the controller and is given back as it is.
        if (!basename_of(dev_dir).starts_with("nvme-subsys")) return dev_dir;
        auto entries = list_dir(dev_dir);
        // Sorting puts "nvme0" before "nvme0n1", so the controller is tried before a namespace.
        // The digit asked for after "nvme" keeps out names such as "nvme-subsys0".
        std::sort(entries.begin(), entries.end());
        for (const auto& e : entries)
            if (e.starts_with("nvme") && e.size() > 4 && std::isdigit(static_cast<unsigned char>(e[4])))
                if (auto c = resolve_link(dev_dir + "/" + e)) return *c;
        return dev_dir;
    }

    // A disk behind an ATA port, on AHCI or an older controller. It answers
    // self-monitoring requests unless the device database saw them turned off.
    void ata_device(const Disk& d, Device& dev) {
        // Runs first, because the steps below only fill or replace what the device database and
        // the serial number page left open.
        scsi_identity(d, dev);
        // Without the device database's record the SCSI layer's inquiry data is all that's left,
        // and its product field holds only the model's first 16 characters: the disk's own
        // IDENTIFY data names it whole, so its name and key don't change with udev.
        const UdevProps& u = d.whole.udev;
        // The IDENTIFY data is read only when at least one of the three values could still gain
        // from it.
        if (!udev_text(u, "ID_MODEL") || !udev_text(u, "ID_REVISION") || !dev.serial)
            if (const auto id = ata_identify(d.dev_dir)) {
                // Words 27 to 46 hold 40 characters. When they leave no text, the shorter inquiry
                // model stays.
                if (!udev_text(u, "ID_MODEL"))
                    if (auto model = identify_text(*id, 27, 47)) dev.model = std::move(model);
                // Words 23 to 26 hold the 8 characters of the firmware revision.
                if (!udev_text(u, "ID_REVISION"))
                    if (auto firmware = identify_text(*id, 23, 27)) dev.firmware = std::move(firmware);
                // Words 10 to 19 hold 20 characters. Unlike the model, a serial number already
                // found is kept, whichever source gave it.
                if (!dev.serial) dev.serial = identify_text(*id, 10, 20);
            }
        const bool ahci = contains(d.canonical, "/ata") && ancestor_driver(d.canonical, "ahci");
        dev.class_name = ahci ? "IOAHCIBlockStorageDevice" : "IOATABlockStorageDevice";
        dev.interconnect = "SATA";
        dev.medium = rotational(d);
        if (dev.removable) dev.location = "External";
        if (!dev.smart_capable) dev.smart_capable = true;
        // Has to follow the line above, since a path is set only once the disk counts as capable.
        // A false from the device database survives that line and leaves the disk without a path.
        ata_path_if_capable(d, dev);
        dev.parent = scsi_parent(d);
    }

    void usb_device(const Disk& d, Device& dev) {
        scsi_identity(d, dev);
        dev.class_name = "IOSCSIPeripheralDeviceType00";
        dev.interconnect = "USB";
        dev.location = "External";
        // Whether the medium itself is removable still follows the kernel; only ejecting is
        // allowed for all USB disks.
        dev.ejectable = true;
        // Only a rotation rate in the device database decides the medium here. The kernel's own
        // rotational flag, which rotational() falls back on, is not used for USB, so the medium
        // may stay unknown.
        if (auto rpm = d.whole.udev.find("ID_ATA_ROTATION_RATE_RPM"); rpm != d.whole.udev.end())
            dev.medium = rpm->second == "0" ? "Solid State" : "Rotational";
        // The key's presence alone counts; its value is not looked at.
        const bool sat = d.whole.udev.count(std::string(usb_bridge::kSatProbeKey)) != 0;
        // A bridge the table knows carries an NVMe drive, read through the bridge's own tunnel.
        const auto id = usb_bridge::usb_ids_above(d.canonical, devices_);
        if (const auto family = id ? usb_bridge::tunnel_for(*id, sat) : std::nullopt) {
            // Clears what scsi_identity() may have found, so that the entry offers only the NVMe
            // way.
            dev.smart_capable.reset();
            dev.nvme_capable = true;
            // The request goes to the disk's own node, not to a controller, and the bridge family
            // says which tunnel to use.
            dev.smart = {SmartPath::Kind::Nvme, r_.dev + "/" + d.name, 0, family};
        } else {
            // Any other is asked only when the device database saw it answering ATA commands.
            if (!sat) dev.smart_capable.reset();
            ata_path_if_capable(d, dev);
        }
        dev.parent = scsi_parent(d);
    }

    // SAS, parallel SCSI and Hyper-V disks.
    void scsi_device(const Disk& d, Device& dev, std::string interconnect) {
        scsi_identity(d, dev);
        dev.class_name = "IOSCSIPeripheralDeviceType00";
        dev.interconnect = std::move(interconnect);
        dev.medium = rotational(d);
        if (dev.removable) dev.location = "External";
        ata_path_if_capable(d, dev);
        dev.parent = scsi_parent(d);
    }

    // A virtual machine's disk: a block device of its own, or a disk on its
    // paravirtual SCSI adapter, which never passes self-monitoring requests on.
    void paravirtual_device(const Disk& d, Device& dev) {
        const bool virtio = d.kind == DiskKind::Virtio;
        if (d.name.starts_with("sd")) {
            scsi_identity(d, dev);
            // Undoes a capability that scsi_identity() may have set from the vendor field or the
            // device database.
            dev.smart_capable.reset();
            dev.class_name = "IOSCSIPeripheralDeviceType00";
            dev.parent = scsi_parent(d);
        } else {
            dev.class_name = virtio ? "IOVirtIOBlockStorageDevice" : "IOXenBlockStorageDevice";
            dev.model = virtio ? "VirtIO Block Device" : "Xen Virtual Block Device";
            dev.serial = nonempty(read_attr(d.canonical + "/serial"));
            if (!dev.serial) dev.serial = udev_text(d.whole.udev, "ID_SERIAL");
            dev.parent = d.dev_dir.empty() ? root_ : node(d.dev_dir);
        }
        dev.interconnect = virtio ? "Virtio" : "Xen";
    }

    // An SD card in a reader, or a soldered eMMC chip.
    void card_device(const Disk& d, Device& dev) {
        dev.class_name = "IOSDBlockStorageDevice";
        dev.model = nonempty(read_attr(d.dev_dir + "/name"));
        dev.serial = nonempty(read_attr(d.dev_dir + "/serial"));
        dev.firmware = nonempty(read_attr(d.dev_dir + "/fwrev"));
        dev.medium = "Solid State";
        // Only the type "MMC" counts as a soldered chip. Another type, or none that can be read,
        // is treated as a card that can be taken out.
        if (read_attr(d.dev_dir + "/type").value_or("") == "MMC") {
            dev.interconnect = "eMMC";
        } else {
            dev.interconnect = "Secure Digital";
            dev.location = "External";
            dev.removable = dev.ejectable = true;
        }
        // The parent is the folder above the card's own, so the card gets no second entry of its
        // own between its host and this device.
        dev.parent = d.dev_dir.empty() ? root_ : node(dirname_of(d.dev_dir));
    }

    // A loop device: an image file attached as a disk, below one controller for all of them.
    void image_device(const Disk& d, Device& dev) {
        dev.class_name = "IODiskImageBlockStorageDevice";
        dev.model = "Disk Image";
        dev.interconnect = "Virtual Interface";
        dev.location = "File";
        dev.removable = dev.ejectable = true;
        dev.backing_file = nonempty(read_attr(d.canonical + "/loop/backing_file"));
        // Handle 0 means not made yet. The first loop disk makes the controller, so a system
        // without loop disks has none.
        if (!loop_controller_) {
            RegEntry c;
            c.class_name = "IODiskImageController";
            c.name = "loop";
            c.entry_id = fnv1a("loop-controller");
            loop_controller_ = reg_.add(std::move(c), root_);
        }
        dev.parent = loop_controller_;
    }

    void other_device(const Disk& d, Device& dev) {
        dev.class_name = "IOBlockStorageDevice";
        // The device's own field comes first here and the database second, the reverse of
        // scsi_identity().
        dev.model = nonempty(read_attr(d.dev_dir + "/model"));
        if (!dev.model) dev.model = udev_text(d.whole.udev, "ID_MODEL");
        dev.serial = udev_text(d.whole.udev, "ID_SERIAL_SHORT");
        dev.parent = d.dev_dir.empty() ? root_ : node(d.dev_dir);
    }

    // What a disk on the SCSI layer says about itself: its inquiry data and
    // unit serial number, where the device database does not say better.
    void scsi_identity(const Disk& d, Device& dev) const {
        // For model and firmware the device database comes first, while the serial number is first
        // taken from the disk's own page.
        const UdevProps& u = d.whole.udev;
        dev.model = udev_text(u, "ID_MODEL");
        if (!dev.model) dev.model = nonempty(read_attr(d.dev_dir + "/model"));
        dev.vendor = nonempty(read_attr(d.dev_dir + "/vendor"));
        // "ATA" is what the translation layer puts in the vendor field, not a maker's name. As it
        // is cleared here, the capability test below reads the attribute again.
        if (dev.vendor && *dev.vendor == "ATA") dev.vendor.reset();
        dev.serial = vpd_serial(d.dev_dir);
        if (!dev.serial) dev.serial = udev_text(u, "ID_SERIAL_SHORT");
        dev.firmware = udev_text(u, "ID_REVISION");
        if (!dev.firmware) dev.firmware = nonempty(read_attr(d.dev_dir + "/rev"));
        // A translation layer that speaks for an ATA disk answers pass-through commands.
        if (read_attr(d.dev_dir + "/vendor").value_or("") == "ATA") dev.smart_capable = true;
        // The database has the last word in both directions: "1" sets the capability, and another
        // value sets false even for a disk whose vendor field says ATA.
        if (auto f = u.find("ID_ATA_FEATURE_SET_SMART"); f != u.end()) dev.smart_capable = f->second == "1";
    }

    // A SCSI disk's device hangs below its target.
    std::uint32_t scsi_parent(const Disk& d) { return d.dev_dir.empty() ? root_ : node(dirname_of(d.dev_dir)); }

    // Call it after the last change to smart_capable. Both false and unset leave the disk without
    // a path.
    void ata_path_if_capable(const Disk& d, Device& dev) const {
        if (dev.smart_capable.value_or(false)) dev.smart = {SmartPath::Kind::Ata, r_.dev + "/" + d.name, 0, std::nullopt};
    }

    // A rate of "0" in the device database means no spinning parts. Without a rate the kernel's
    // flag decides, and without either the medium stays unknown.
    static std::optional<std::string> rotational(const Disk& d) {
        if (auto rpm = d.whole.udev.find("ID_ATA_ROTATION_RATE_RPM"); rpm != d.whole.udev.end())
            return rpm->second == "0" ? "Solid State" : "Rotational";
        auto r = read_number(d.canonical + "/queue/rotational");
        if (!r) return std::nullopt;
        return *r ? "Rotational" : "Solid State";
    }

    // Adds a made-up child so that the folder itself counts too: a marked folder P matches "P/x".
    bool external_above_dir(const std::string& dir) const { return external_above(dir + "/x"); }

    // Climbs from the folder above the disk until the devices folder is reached. It reads the
    // driver links directly because ata_device() asks before node() has filled the driver map for
    // this disk.
    bool ancestor_driver(const std::string& canonical, std::string_view driver) {
        for (std::string d = dirname_of(canonical); d.size() > devices_.size(); d = dirname_of(d))
            if (link_name(d + "/driver") == driver) return true;
        return false;
    }

    // ------------------------------------------------------------ device, driver, shared facts

    std::uint32_t add_device(const Disk& d, const Device& dev) {
        RegEntry e;
        e.class_name = dev.class_name;
        e.name = dev.class_name;
        // The suffix keeps the entries of one disk apart, as they share its folder and sequence
        // number.
        e.entry_id = d.id("#device");
        e.smart = dev.smart;
        if (dev.backing_file) e.props.set("Backing File", CfValue::string(*dev.backing_file));
        CfValue chars = CfValue::dictionary();
        if (dev.model) chars.set("Product Name", CfValue::string(*dev.model));
        if (dev.vendor) chars.set("Vendor Name", CfValue::string(*dev.vendor));
        if (dev.serial) chars.set("Serial Number", CfValue::string(*dev.serial));
        if (dev.firmware) chars.set("Product Revision Level", CfValue::string(*dev.firmware));
        if (dev.medium) chars.set("Medium Type", CfValue::string(*dev.medium));
        // Set even when the dictionary is empty, so readers find the key on each device.
        e.props.set("Device Characteristics", std::move(chars));
        // Only other_device() leaves the interconnect empty; such a disk gets no protocol facts.
        if (!dev.interconnect.empty()) {
            CfValue proto = CfValue::dictionary();
            proto.set("Physical Interconnect", CfValue::string(dev.interconnect));
            proto.set("Physical Interconnect Location", CfValue::string(dev.location));
            e.props.set("Protocol Characteristics", std::move(proto));
        }
        if (dev.nvme_capable) e.props.set("NVMe SMART Capable", CfValue::boolean(*dev.nvme_capable));
        if (dev.smart.bridge) e.props.set("USB Bridge", CfValue::string(std::string(usb_bridge::name(*dev.smart.bridge))));
        if (dev.smart_capable) e.props.set("SMART Capable", CfValue::boolean(*dev.smart_capable));
        return reg_.add(std::move(e), dev.parent);
    }

    // The block storage driver with its counters.
    std::uint32_t add_driver(const Disk& d, std::uint32_t device) {
        RegEntry drv;
        drv.class_name = "IOBlockStorageDriver";
        drv.name = "IOBlockStorageDriver";
        drv.entry_id = d.id("#driver");
        // Without readable counters the driver entry is still added, so the media below keep the
        // same place in the tree.
        if (auto stats = statistics(d.canonical)) drv.props.set("Statistics", std::move(*stats));
        return reg_.add(std::move(drv), device);
    }

    // Facts every description of this disk's media shares.
    void share_device_facts(const Disk& d, const Device& dev) {
        // Starts from an empty dictionary, so that a fact this disk lacks is not inherited from
        // the one before.
        device_facts_ = CfValue::dictionary();
        if (dev.model) device_facts_.set("DADeviceModel", CfValue::string(*dev.model));
        if (dev.vendor) device_facts_.set("DADeviceVendor", CfValue::string(*dev.vendor));
        if (dev.firmware) device_facts_.set("DADeviceRevision", CfValue::string(*dev.firmware));
        // A loop disk's description says "Disk Image", while its device entry says "Virtual
        // Interface".
        if (!dev.interconnect.empty())
            device_facts_.set("DADeviceProtocol",
                              CfValue::string(d.kind == DiskKind::Loop ? "Disk Image" : dev.interconnect));
        // The location "File" of a disk image counts as not internal, just like "External".
        device_facts_.set("DADeviceInternal", CfValue::boolean(dev.location == "Internal"));
        device_facts_.set("DADevicePath", CfValue::string(d.canonical));
        removable_ = dev.removable;
        ejectable_ = dev.ejectable;
        block_size_ = read_number(d.canonical + "/queue/logical_block_size");
    }

    // ------------------------------------------------------------ media and partitions

    // The whole disk's media, the partitions below it in their table's order,
    // and what is built on either.
    void add_media(const Disk& d, const std::optional<std::string>& model, std::uint32_t driver) {
        std::vector<std::pair<std::uint64_t, std::string>> parts;
        for (const auto& e : list_dir(d.canonical))
            if (auto n = read_number(d.canonical + "/" + e + "/partition")) parts.emplace_back(*n, e);
        // The number comes first in the pair, so the order is numeric: partition 2 comes before
        // partition 10, which sorting by name would reverse.
        std::sort(parts.begin(), parts.end());
        // A whole disk is a leaf only when it has no partitions and nothing is built directly on
        // it.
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
            const auto scheme_h = reg_.add(std::move(scheme), media);
            for (const auto& part : parts) add_partition(d, part.second, scheme_h);
        }
        // Covers devices built on the whole disk rather than on a partition; they hang directly
        // below its media.
        holders_below(d.canonical, media, 0, d.seq);
    }

    std::uint32_t add_whole_media(const Disk& d, const std::string& table, bool leaf,
                                  const std::optional<std::string>& model, std::uint32_t driver) {
        CfValue props = media_base(d.whole, true, leaf);
        if (table == "gpt") props.set("Content", CfValue::string("GUID_partition_scheme"));
        if (table == "dos") props.set("Content", CfValue::string("FDisk_partition_scheme"));
        if (auto t = d.whole.udev.find("ID_PART_TABLE_UUID"); t != d.whole.udev.end())
            props.set("UUID", CfValue::string(upper(t->second)));
        RegEntry m;
        m.class_name = "IOMedia";
        m.name = (model ? *model : d.name) + " Media";
        m.entry_id = d.id("#media");
        m.bsd_name = d.name;
        m.props = std::move(props);
        return add_described(d.whole, std::move(m), driver);
    }

    // One partition, named by its entry in the table when it has a name.
    void add_partition(const Disk& d, const std::string& name, std::uint32_t scheme) {
        Media pm = media_at(name, d.canonical + "/" + name);
        CfValue props = media_base(pm, false, list_dir(pm.path + "/holders").empty());
        // A DOS table's type such as "0x83" is kept as written, while a GPT type is a UUID and is
        // put in capitals.
        if (auto t = pm.udev.find("ID_PART_ENTRY_TYPE"); t != pm.udev.end())
            props.set("Content", CfValue::string(t->second.starts_with("0x") ? t->second : upper(t->second)));
        if (auto t = pm.udev.find("ID_PART_ENTRY_UUID"); t != pm.udev.end())
            props.set("UUID", CfValue::string(upper(t->second)));
        RegEntry e;
        e.class_name = "IOMedia";
        // The name is decoded before it is trimmed and tested, so one made only of encoded blanks
        // falls back to the kernel name.
        if (auto n = pm.udev.find("ID_PART_ENTRY_NAME"); n != pm.udev.end() && !trim(udev_decode(n->second)).empty())
            e.name = std::string(trim(udev_decode(n->second)));
        else
            e.name = name;
        e.entry_id = d.id("#" + name);
        e.bsd_name = name;
        e.props = std::move(props);
        // The partition is added first, as the argument, and the handle it gives becomes the
        // parent of whatever is built on it.
        holders_below(pm.path, add_described(pm, std::move(e), scheme), 0, d.seq);
    }

    // Mapped and assembled devices built on a disk or partition appear below it.
    void holders_below(const std::string& path, std::uint32_t parent, int depth, const std::string& seq) {
        // Bounds the recursion: holders are added at depths 0 to 7, and nothing deeper is
        // followed.
        if (depth >= 8) return;
        auto names = list_dir(path + "/holders");
        std::sort(names.begin(), names.end());
        for (const auto& h : names) {
            const std::string hp = resolve_link(path + "/holders/" + h).value_or(path + "/holders/" + h);
            Media hm = media_at(h, hp);
            const bool leaf = list_dir(hp + "/holders").empty();
            RegEntry e;
            e.class_name = "IOMedia";
            e.name = nonempty(read_attr(hp + "/dm/name")).value_or(h);
            // The path it was reached by is part of the ID. An array built on two partitions
            // appears below each of them, and the two entries need different IDs.
            e.entry_id = fnv1a(hp + "#holder-of" + path + seq);
            e.bsd_name = h;
            e.props = media_base(hm, false, leaf);
            holders_below(hp, add_described(hm, std::move(e), parent), depth + 1, seq);
        }
    }

    // Reads the current disk's flags and block size, so it is right only after
    // share_device_facts() has run for that disk.
    CfValue media_base(const Media& m, bool whole, bool leaf) const {
        CfValue p = CfValue::dictionary();
        p.set("BSD Name", CfValue::string(m.name));
        // Property integers are signed, so a larger size, such as one that sat_mul() capped, is
        // held at INT64_MAX.
        p.set("Size", CfValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(m.size, INT64_MAX))));
        p.set("Whole", CfValue::boolean(whole));
        p.set("Leaf", CfValue::boolean(leaf));
        p.set("Writable", CfValue::boolean(!m.read_only));
        p.set("Removable", CfValue::boolean(removable_));
        p.set("Ejectable", CfValue::boolean(ejectable_));
        if (block_size_) p.set("Preferred Block Size", CfValue::integer(static_cast<std::int64_t>(*block_size_)));
        return p;
    }

    // Adds a media node and its disk description.
    std::uint32_t add_described(const Media& m, RegEntry e, std::uint32_t parent) {
        const auto h = reg_.add(std::move(e), parent);
        // The entry was moved into the registry, so it is fetched again by its handle.
        describe(m, *reg_.get(h));
        return h;
    }

    void describe(const Media& m, const RegEntry& e) {
        // Works on a copy, so that one medium's values do not reach the descriptions of the others
        // on the disk.
        CfValue d = device_facts_;
        d.set("DAMediaBSDName", CfValue::string(m.name));
        d.set("DAMediaName", CfValue::string(e.name));
        d.set("DAMediaKind", CfValue::string("IOMedia"));
        // Copies only what the entry has: the content type and block size may be absent, and their
        // keys are then left out.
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
        // Other uses than a file system, such as a RAID member, give false. Without a record the
        // key is left out, so unknown differs from not mountable.
        if (auto v = m.udev.find("ID_FS_USAGE"); v != m.udev.end())
            d.set("DAVolumeMountable", CfValue::boolean(v->second == "filesystem"));
        d.set("DAVolumeNetwork", CfValue::boolean(false));
        reg_.set_description(m.name, std::move(d));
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
                // A character that is neither digit nor space drops all the counters, since the
                // fields are told apart only by their position.
                if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
                // (UINT64_MAX - 9) / 10 is the largest value that can take one more digit of any
                // size. Beyond it the result sticks at UINT64_MAX for the remaining digits.
                v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<unsigned>(s[i] - '0');
                ok = true;
                ++i;
            }
            if (ok) f.push_back(v);
        }
        // The last field used is number 7, so eight are needed. Further fields are ignored.
        if (f.size() < 8) return std::nullopt;
        const auto i64 = [](std::uint64_t v) {
            return CfValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
        };
        CfValue st = CfValue::dictionary();
        // Fields 0 to 3 are about reads and 4 to 7 about writes, each as requests, merged
        // requests, sectors and milliseconds. The merged counts in 1 and 5 are not used.
        st.set("Operations (Read)", i64(f[0]));
        st.set("Bytes (Read)", i64(sat_mul(f[2], 512)));
        // Milliseconds become nanoseconds: 1500 gives 1500000000.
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
    // From folder to handle. A folder that is no device is kept too, with the handle of the
    // nearest entry above it.
    std::unordered_map<std::string, std::uint32_t> nodes_;
    std::unordered_map<std::uint32_t, std::string> drivers_;
    std::vector<std::string> external_;  // PCI devices the kernel marks as external-facing
    // This and the members below describe the disk being added and are replaced together by
    // share_device_facts().
    CfValue device_facts_ = CfValue::dictionary();
    bool removable_ = false, ejectable_ = false;
    std::optional<std::uint64_t> block_size_;
};

}  // namespace

// Climbs from the class towards the top, and a class counts as derived from itself.
// IOGUIDPartitionScheme reaches IOStorage on the third comparison, by way of IOPartitionScheme.
// The guard ends the walk should the table ever contain a loop, and an empty class derives from
// nothing.
bool class_derives(std::string_view cls, std::string_view base) {
    for (int guard = 0; guard < 16 && !cls.empty(); ++guard) {
        if (cls == base) return true;
        cls = parent_class(cls);
    }
    return false;
}

std::shared_ptr<Registry> Registry::build(const Roots& roots) {
    auto reg = std::make_shared<Registry>();
    // The builder is a temporary, so its caches are gone after this statement and only the
    // registry remains.
    Builder(roots, *reg).run();
    return reg;
}

// Handles are positions plus one, which leaves 0 free to mean none. The pointer should not be kept
// across an add(), which may move the entries.
const RegEntry* Registry::get(std::uint32_t h) const {
    if (h == 0 || h > entries_.size()) return nullptr;
    return &entries_[h - 1];
}

// The parent must be 0 or a handle given earlier, so parents have lower handles than their
// children. Its address is taken only after the append, which may move the entries.
std::uint32_t Registry::add(RegEntry e, std::uint32_t parent) {
    e.parent = get(parent) ? parent : 0;
    entries_.push_back(std::move(e));
    const auto h = static_cast<std::uint32_t>(entries_.size());
    if (auto* p = parent ? &entries_[parent - 1] : nullptr; p && parent < h) p->children.push_back(h);
    return h;
}

// Gives handles in the order the entries were added, with the class itself included as well as
// those derived from it.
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

// Gives the first entry with this ID, or 0, which is no entry's handle.
std::uint32_t Registry::find_entry_id(std::uint64_t id) const {
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (entries_[h - 1].entry_id == id) return h;
    return 0;
}

// Only media match, and an entry without a kernel name is passed over even when an empty name is
// asked for. A device built on several disks has several entries with one name; the one added
// first is given.
std::uint32_t Registry::find_bsd_name(std::string_view bsd) const {
    for (std::uint32_t h = 1; h <= entries_.size(); ++h)
        if (!entries_[h - 1].bsd_name.empty() && entries_[h - 1].bsd_name == bsd &&
            class_derives(entries_[h - 1].class_name, "IOMedia"))
            return h;
    return 0;
}

// The description stays the registry's own; nullptr means that no media of this name was
// described.
const CfValue* Registry::describe(std::string_view bsd) const {
    auto it = descriptions_.find(std::string(bsd));
    return it == descriptions_.end() ? nullptr : &it->second;
}

}  // namespace zelvar::platform
