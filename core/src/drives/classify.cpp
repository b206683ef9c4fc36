// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/classify.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "root/usb_bridge.hpp"
#include "support/text.hpp"

namespace zelvar::classify {

using model::Interface;
using model::Protocol;
using platform::devices::Bus;

namespace {

// A text with white space trimmed; nothing for an empty one.
std::optional<std::string> text(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    const std::string_view t = trim(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

template <class... Sources>
std::optional<std::string> first_of(Sources&&... sources) {
    std::optional<std::string> out;
    ((out ? void() : void(out = text(std::forward<Sources>(sources)))), ...);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- interface, protocol

Interface interface_of(const Facts& f) {
    // What the way to the disk passes through speaks before its bus: an image file is no drive, and
    // a disk reached through USB (a card reader on USB, say) is a USB drive.
    if (f.bus == Bus::Image || f.way.image) return Interface::DiskImage;
    if (f.bus == Bus::Fabric) return Interface::AppleFabric;
    if (f.bus == Bus::Usb || f.way.usb) return Interface::Usb;
    switch (f.bus) {
        case Bus::Thunderbolt:
            return Interface::Thunderbolt;
        case Bus::Pcie:
            return f.way.thunderbolt ? Interface::Thunderbolt : Interface::PcieInternal;
        case Bus::Ata:
            return Interface::Sata;
        case Bus::Sas:
            return Interface::Sas;
        case Bus::Firewire:
            return Interface::Firewire;
        case Bus::SdCard:
            return Interface::SdCard;
        default:
            return Interface::Other;
    }
}

Protocol protocol_of(const Facts& f, Interface interface) {
    if (f.way.nvme) return Protocol::Nvme;
    if (interface == Interface::AppleFabric || f.smart.nvme) return Protocol::Nvme;
    if (f.way.ata) return Protocol::Ata;
    if (f.smart.ata.has_value()) return Protocol::Ata;
    if (f.way.scsi) return Protocol::Scsi;
    if (interface == Interface::Usb) return Protocol::Scsi;
    return Protocol::Unknown;
}

// ---------------------------------------------------------------- health support

std::string unavailable_reason(Interface interface, Protocol protocol) {
    switch (interface) {
        case Interface::AppleFabric:
        case Interface::PcieInternal:
            if (protocol == Protocol::Nvme) return "Linux didn't offer health data for this built-in drive.";
            break;
        case Interface::Thunderbolt:
            return "This drive is connected over Thunderbolt or USB4 but isn't run by the NVMe driver, so it "
                   "doesn't share health data with Linux. Drives in SATA or RAID enclosures behave like this.";
        case Interface::Usb:
            return "Linux can't read health data from this drive over USB: the enclosure translates "
                   "commands, and its bridge doesn't pass ATA health requests through (no SAT pass-through) to "
                   "the drive.";
        case Interface::Firewire:
            return "This FireWire bridge doesn't pass health data on.";
        case Interface::SdCard:
            return "Memory cards don't report health data through card readers.";
        case Interface::DiskImage:
            return "A disk image is a file, not a drive. Check the drive that holds the file.";
        default:
            break;
    }
    return "This connection doesn't share health data with Linux.";
}

namespace {

// The bus of a connection no reason speaks of (virtio, Xen, eMMC, Hyper-V, plain SCSI, NVMe over a
// fabric): the label and the reason name it the same way.
std::optional<std::string> other_bus(const Facts& f, Interface interface) {
    if (interface != Interface::Other) return std::nullopt;
    switch (f.bus) {
        case Bus::Scsi:
            return "SCSI";
        case Bus::Emmc:
            return "eMMC";
        case Bus::Virtio:
            return "Virtio";
        case Bus::Xen:
            return "Xen";
        case Bus::HyperV:
            return "Hyper-V";
        default:
            return text(f.bus_name);
    }
}

}  // namespace

void through_bridge(model::HealthSupport& support, model::BridgeFamily family) {
    support.bridge = family;
    support.bridge_self_test = platform::root::usb_bridge::carries_self_test(family);
}

health::Cause unavailable_cause(Interface interface) {
    return interface == Interface::Usb ? health::Cause::Bridge : health::Cause::NoInterface;
}

model::HealthSupport health_support(const Facts& f, Interface interface, Protocol protocol) {
    using Kind = model::HealthSupport::Kind;
    auto with = [](Kind kind, std::uint64_t entry) {
        return model::HealthSupport{kind, std::nullopt, entry, std::nullopt};
    };
    if (f.smart.nvme) {
        // An NVMe drive behind a USB bridge, reached through the bridge family's tunnel.
        auto nvme = with(Kind::Nvme, f.smart.device_id);
        if (f.smart.bridge) through_bridge(nvme, *f.smart.bridge);
        return nvme;
    }
    if (f.smart.ata.value_or(false)) return with(Kind::Ata, f.smart.device_id);
    if (f.smart.ata_above) return with(Kind::Ata, *f.smart.ata_above);
    if (f.smart.nvme_above) return with(Kind::Nvme, *f.smart.nvme_above);
    // The sentence says which connection keeps the health data back.
    if (const auto bus = other_bus(f, interface))
        return {Kind::None, "This connection (" + *bus + ") doesn't share health data with Linux.", std::nullopt,
                std::nullopt};
    return {Kind::None, unavailable_reason(interface, protocol), std::nullopt, std::nullopt};
}

std::string_view interface_label(Interface interface) {
    switch (interface) {
        case Interface::AppleFabric:
            return "Built-in SSD";
        case Interface::PcieInternal:
            return "Built-in PCIe";
        case Interface::Thunderbolt:
            return "Thunderbolt or USB4";
        case Interface::Usb:
            return "USB";
        case Interface::Sata:
            return "SATA";
        case Interface::Sas:
            return "SAS";
        case Interface::Firewire:
            return "FireWire";
        case Interface::SdCard:
            return "SD card";
        case Interface::DiskImage:
            return "Disk image";
        case Interface::Other:
            break;
    }
    return "Other";
}

// ---------------------------------------------------------------- volumes

std::string partition_type_name(std::string_view content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple_APFS"},
        {"69646961-6700-11AA-AA11-00306543ECAC", "Apple_APFS_ISC"},
        {"52637672-7900-11AA-AA11-00306543ECAC", "Apple_APFS_Recovery"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple_HFS"},
        {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple_Boot"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft Basic Data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft Reserved"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux Filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux Swap"},
    }};
    if (content.size() == 36) {
        std::string upper(content);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const auto& [guid, name] : kTypes)
            if (upper == guid) return std::string(name);
    }
    return std::string(content);
}

bool system_partition(const model::Volume& volume) {
    static constexpr std::array<std::string_view, 3> kTypes = {"EFI", "Apple_APFS_ISC", "Apple_APFS_Recovery"};
    if (volume.name == "EFI") return true;
    return volume.content && std::find(kTypes.begin(), kTypes.end(), *volume.content) != kTypes.end();
}

namespace {

// The volume of one block device: one below the whole disk, or the whole disk itself when a
// file system is written on it directly. None without a kernel name.
std::optional<model::Volume> volume_of(const platform::devices::Volume& b) {
    using Layer = platform::devices::Volume::Layer;
    if (!text(b.name)) return std::nullopt;
    model::Volume v;
    v.device_name = *text(b.name);
    v.kind = b.layer == Layer::Snapshot    ? model::Volume::Kind::Snapshot
             : b.layer == Layer::Volume    ? model::Volume::Kind::ContainerVolume
             : b.layer == Layer::Container ? model::Volume::Kind::Container
                                           : model::Volume::Kind::Partition;
    v.name = text(b.label);
    if (!v.name && b.layer != Layer::Snapshot) v.name = text(b.part_name);
    // Where disk descriptions come from on the platform this backend was designed for, a mounted
    // volume always has a name. On Linux a file system written without a label has none, and
    // neither the user's volumes nor the tests would see it (the root file system of most installs
    // among them): it gets the name a Linux desktop shows for it, its file system's size and
    // "Volume" ("271 GB Volume"; the partition's where the file system gave none), the size its
    // space is told of. A snapshot keeps its own rule.
    if (!v.name && b.mount && b.layer != Layer::Snapshot)
        v.name = fmt_bytes(b.mount->total > 0 ? b.mount->total : b.size.value_or(0)) + " Volume";
    v.roles = b.roles;
    if (b.layer == Layer::Partition)
        if (auto content = text(b.part_type)) v.content = partition_type_name(*content);
    v.parent = b.parent;
    if (const auto& mount = b.mount) {
        v.filesystem = mount->filesystem;
        v.mount_point = mount->path;
        v.free = mount->free;
        v.used = mount->used;
        if (mount->used && mount->reserved.value_or(0) > 0) v.reserved = mount->reserved;
        v.writable = !mount->read_only;
    } else {
        v.filesystem = text(b.filesystem);
        v.writable = b.writable;
    }
    v.size = b.size.value_or(0);
    v.hidden = system_partition(v);
    return v;
}

}  // namespace

std::vector<model::Volume> volumes(const std::vector<platform::devices::Volume>& children) {
    std::vector<model::Volume> out;
    for (const auto& c : children)
        if (auto v = volume_of(c)) out.push_back(std::move(*v));
    return out;
}

// ---------------------------------------------------------------- the drive

std::string lasting_name(const Facts& f) {
    if (const auto wwn = text(f.wwn)) return "wwn-" + *wwn;
    if (const auto path = text(f.path)) return *path;
    if (const auto table = text(f.part_table_uuid)) return "ptuuid-" + *table;
    if (const auto image = text(f.backing_file)) return *image;
    if (const auto folder = text(f.device_folder)) return *folder;
    return text(f.name).value_or("");
}

model::Drive classify(const Facts& f) {
    model::Drive d;
    d.id = text(f.name).value_or("");
    d.interface = interface_of(f);
    d.protocol = protocol_of(f, d.interface);

    if (d.interface == Interface::Usb && f.usb) {
        model::UsbInfo u;
        if (f.usb->vendor_id) u.vendor_id = static_cast<std::uint16_t>(*f.usb->vendor_id & 0xFFFF);
        if (f.usb->product_id) u.product_id = static_cast<std::uint16_t>(*f.usb->product_id & 0xFFFF);
        u.vendor = text(f.usb->vendor);
        u.product = text(f.usb->product);
        u.serial = text(f.usb->serial);
        u.uas = f.way.uas;
        d.usb = std::move(u);
    }

    const std::optional<std::string> no_text;
    const auto& usb_product = d.usb ? d.usb->product : no_text;
    const auto& usb_vendor = d.usb ? d.usb->vendor : no_text;
    const auto& usb_serial = d.usb ? d.usb->serial : no_text;
    const platform::devices::Identity& ctrl = f.controller;
    d.model = first_of(ctrl.model, f.device.model, f.described.model, usb_product).value_or(f.media_name);
    d.vendor = first_of(f.device.vendor, ctrl.vendor, f.described.vendor, usb_vendor);
    d.serial = first_of(f.device.serial, ctrl.serial, usb_serial);
    d.firmware = first_of(f.device.firmware, ctrl.firmware, f.described.firmware);

    if (f.medium == platform::devices::Medium::Rotational)
        d.medium = model::Medium::Rotational;
    else if (f.medium == platform::devices::Medium::SolidState)
        d.medium = model::Medium::Ssd;
    else
        d.medium = d.protocol == Protocol::Nvme ? model::Medium::Ssd : model::Medium::Unknown;

    d.internal = f.internal;

    d.health_support =
        d.interface == Interface::DiskImage
            ? model::HealthSupport{model::HealthSupport::Kind::None, unavailable_reason(d.interface, d.protocol),
                                   std::nullopt, std::nullopt}
            : health_support(f, d.interface, d.protocol);
    // A disk's kernel name passes to another disk when the kernel renames them: a drive without a
    // serial number is named by what stays with it.
    d.key = model::Drive::make_key(d.model, d.serial, lasting_name(f));
    d.place = text(f.path);
    d.capacity = f.media.size.value_or(0);
    d.block_size = f.block_size;
    d.interface_label = other_bus(f, d.interface).value_or(std::string(interface_label(d.interface)));
    d.removable = f.removable;
    d.ejectable = f.ejectable;
    d.is_virtual = d.interface == Interface::DiskImage;
    // A file system written on the whole disk, with no partition table (a virtual machine's
    // disk, a stick formatted whole), is mounted from the disk itself: the disk is then its own
    // volume, first in the list, ahead of anything below it.
    if (f.media.mount)
        if (auto whole = volume_of(f.media)) d.volumes.push_back(std::move(*whole));
    for (auto& v : volumes(f.children)) d.volumes.push_back(std::move(v));
    return d;
}

health::IoStats io_stats(const platform::devices::DiskStatistics& s) {
    health::IoStats io;
    io.bytes_read = s.bytes_read;
    io.bytes_written = s.bytes_written;
    io.read_errors = s.read_errors;
    io.write_errors = s.write_errors;
    io.read_retries = s.read_retries;
    io.write_retries = s.write_retries;
    io.counted_by = s.counted_by;
    return io;
}

std::tuple<std::string, std::uint64_t, std::string> device_name_sort_key(std::string_view name) {
    std::size_t digits = 0;
    while (digits < name.size() && (name[digits] < '0' || name[digits] > '9')) ++digits;
    std::size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    std::uint64_t number = 0;
    if (end > digits) {
        auto r = std::from_chars(name.data() + digits, name.data() + end, number);
        if (r.ec != std::errc()) number = 0;
    }
    return {std::string(name.substr(0, digits)), number, std::string(name.substr(end))};
}

}  // namespace zelvar::classify
