// SPDX-License-Identifier: GPL-3.0-or-later
// What the device scan knows of one whole disk, in the kernel's and udev's terms: its device and
// the way to it, its media, the partitions and mapped devices on it with their file systems and
// mounts, and the route to its self-monitoring data. The scan (scan/) fills one per disk, and
// drive classification reads nothing else; a recorded description of a disk from elsewhere is
// turned into one at the edge that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "root/bridge_family.hpp"

namespace zelvar::platform::devices {

// How a disk answers self-monitoring requests, found by our own scan.
struct SmartPath {
    enum class Kind { None, Nvme, Ata };
    Kind kind = Kind::None;
    std::string device;      // device node path
    std::uint32_t nsid = 0;  // NVMe namespace of the disk
    // An NVMe drive behind a USB bridge: the family whose tunnel reaches it through the whole
    // SCSI disk `device`.
    std::optional<root::usb_bridge::Family> bridge{};
    // The bridge may carry a SATA drive: its tunnel asks it first (usb_bridge::tunnel).
    bool prove_nvme = false;
};

// Where the scan found a whole disk: enough to tell later whether the kernel's disk of that name is
// still the one it found.
struct DiskPlace {
    std::string canonical;  // canonical sysfs folder
    std::string seq;        // "@" and the kernel's disk sequence number

    bool operator==(const DiskPlace&) const = default;
};

// One mounted file system, from the mount table.
struct Mount {
    std::string path;         // the mount point
    std::string filesystem;   // "ext4", "vfat", "ntfs3", …
    std::uint64_t total = 0;  // bytes
    std::uint64_t free = 0;   // bytes available to an unprivileged user
    bool read_only = false;
    // As `df` counts them: all blocks less the free ones, and the free ones only root may use.
    // Absent where the file system wasn't asked for its sizes (and in older recordings).
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> reserved;

    bool operator==(const Mount&) const = default;
};

// What one source says a disk is: its model, vendor, serial number and firmware revision.
struct Identity {
    std::optional<std::string> model, vendor, serial, firmware;

    bool operator==(const Identity&) const = default;
};

// The USB device a disk is reached through.
struct UsbDevice {
    std::optional<std::uint64_t> vendor_id, product_id;
    std::optional<std::string> vendor, product, serial;

    bool operator==(const UsbDevice&) const = default;
};

// What the way from the machine to the disk passes through.
struct Way {
    bool nvme = false;         // an NVMe controller or subsystem
    bool ata = false;          // an ATA port or AHCI controller
    bool scsi = false;         // the SCSI layer
    bool usb = false;          // a USB device or storage bridge
    bool uas = false;          // USB Attached SCSI
    bool thunderbolt = false;  // a Thunderbolt link
    bool image = false;        // the disk is an image file

    bool operator==(const Way&) const = default;
};

// A block device: the whole disk's own, a partition, a device mapped or assembled on either, or
// (in recorded descriptions only) a container, a volume in one, or a volume's snapshot.
struct Volume {
    enum class Layer { Partition, Container, Volume, Snapshot };
    Layer layer = Layer::Partition;
    std::string name;                   // the kernel's name
    std::optional<std::string> parent;  // the kernel name of the block device it is built on
    std::optional<std::uint64_t> size;  // bytes
    bool writable = false;
    std::optional<std::string> part_type;  // partition type GUID (or MBR code), or the table's kind
    std::optional<std::string> part_name;  // the partition table entry's name (recorded only)
    std::vector<std::string> roles;        // recorded only
    std::optional<std::string> filesystem, label, uuid;
    std::optional<Mount> mount;

    bool operator==(const Volume&) const = default;
};

// The self-monitoring data: whether the disk's device answers and how to reach it.
struct Smart {
    std::uint64_t device_id = 0;  // stays while the disk does; health reads name the disk by it
    bool nvme = false;            // answers NVMe health requests
    std::optional<bool> ata;      // answers ATA ones (present: the device was asked about it)
    std::optional<root::usb_bridge::Family> bridge;  // the USB bridge whose tunnel carries NVMe reads
    // Recorded descriptions only: a device above the disk's that answers, by its id.
    std::optional<std::uint64_t> ata_above, nvme_above;
    SmartPath path;  // the scan's route to the device node

    bool operator==(const Smart&) const;
};

// The I/O counters of a whole disk.
struct DiskStatistics {
    std::uint64_t reads = 0, bytes_read = 0, read_ns = 0;
    std::uint64_t writes = 0, bytes_written = 0, write_ns = 0;
    // Recorded descriptions only: the errors and retries a driver counted. Linux keeps no such
    // count of a disk's (a SCSI disk's ioerr_cnt takes in every pass-through answer that carries
    // the drive's registers), so a scan leaves them none.
    std::optional<std::uint64_t> read_errors, write_errors, read_retries, write_retries;
    // The system that counted them, as the recording names it ("macOS" for a recorded Mac).
    std::optional<std::string> counted_by;

    bool operator==(const DiskStatistics&) const = default;
};

enum class Medium { Rotational, SolidState };

// How a disk is attached: the bus the probe that read it found it on.
enum class Bus {
    Pcie,         // NVMe on PCI Express, inside the machine
    Thunderbolt,  // PCI Express through an external-facing port: a Thunderbolt or USB4 link
    Ata,          // an ATA port: SATA on AHCI, or an older controller
    Sas,          // Serial Attached SCSI
    Scsi,         // any other SCSI host: parallel SCSI, a virtual machine's SCSI adapter
    Usb,          // a USB storage bridge, by UAS where `Way::uas` says so, else by mass storage
    SdCard,       // an SD card in a reader
    Emmc,         // a soldered eMMC chip
    Virtio,       // a virtual machine's disks: virtio's (a block device or on its SCSI adapter),
    Xen,          // Xen's,
    HyperV,       // Hyper-V's
    Image,        // an image file attached as a disk: a loop device
    Firewire,     // recorded descriptions only: a FireWire bridge
    Fabric,       // recorded descriptions only: the machine's own storage fabric
    Other,        // any other, named by `DiskFacts::bus_name` where the kernel's words name it
};

// One whole disk.
struct DiskFacts {
    std::string name;        // the kernel's name: the drive id
    std::string media_name;  // what the medium is called where no source names a model
    Bus bus = Bus::Other;
    // The kernel's words for a bus no value above names, as its label gives them ("NVMe over
    // Fabrics"); none where there are none.
    std::optional<std::string> bus_name;
    // Inside the machine, as the probe judged it: not on an external port, a removable medium or a
    // file.
    bool internal = false;
    Way way;
    Identity controller;  // the NVMe controller's, where it names its model
    Identity device;      // what the disk's device says
    Identity described;   // what the device database says
    std::optional<UsbDevice> usb;
    std::optional<Medium> medium;
    std::optional<std::uint64_t> block_size;
    bool removable = false, ejectable = false;
    Volume media;                  // the whole disk's own block device, with its mount
    std::vector<Volume> children;  // every block device below it, parents first
    Smart smart;
    std::optional<DiskStatistics> statistics;
    std::optional<std::string> backing_file;  // a loop device's image file
    DiskPlace place;                          // where the scan found it (none in a recording)
    // What names the disk whatever the kernel calls it, from udev: its World Wide Name as its by-id
    // link has it ("0x5000c500a1b2c3d4"), the way to it as its by-path link has it
    // ("pci-0000:00:17.0-ata-2"), its partition table's UUID.
    std::optional<std::string> wwn, path, part_table_uuid;
    // Where the kernel lists the disk's device, below /sys ("/devices/pci0000:00/0000:00:02.0/virtio1"),
    // which holds no name the kernel gave the disk itself (none in a recording).
    std::optional<std::string> device_folder;

    bool operator==(const DiskFacts&) const = default;
};

inline bool Smart::operator==(const Smart& o) const {
    return device_id == o.device_id && nvme == o.nvme && ata == o.ata && bridge == o.bridge &&
           ata_above == o.ata_above && nvme_above == o.nvme_above && path.kind == o.path.kind &&
           path.device == o.path.device && path.nsid == o.path.nsid && path.bridge == o.path.bridge &&
           path.prove_nvme == o.path.prove_nvme;
}

}  // namespace zelvar::platform::devices
