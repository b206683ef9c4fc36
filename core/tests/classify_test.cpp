// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/classify.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace classify_test {

using namespace zelvar;
using namespace zelvar::classify;
using model::Interface;
using model::Protocol;
using platform::devices::Bus;
using platform::devices::DiskFacts;
using platform::devices::Way;
using Family = platform::root::usb_bridge::Family;

namespace {

// The facts of one disk, as a probe would set them: a builder for the rule tables.
struct Disk {
    // Public on purpose in use: the whole-disk volume test fills f.media directly, where the
    // chained methods have no setter for it.
    DiskFacts f;

    // The name matches the parent that partition() gives its volumes, so a volume added to this
    // disk points back at it.
    Disk() { f.name = "sdb"; }
    // Sets bus and words together: leaving the words out clears any set earlier in the chain. The
    // words matter for Bus::Other, where "NVMe over Fabrics" becomes the label and blank ones fall
    // back to "Other".
    Disk& on(Bus bus, std::optional<std::string> words = std::nullopt) {
        f.bus = bus;
        f.bus_name = std::move(words);
        return *this;
    }
    // Takes a pointer to a member, so one method covers each bool flag of Way. Flags add up over a
    // chain, and through(&Way::nvme).through(&Way::ata) leaves both set, which is how the tests
    // pit one rule against another.
    Disk& through(bool Way::*flag) {
        f.way.*flag = true;
        return *this;
    }
    // The id 7 is the one the health table expects back for the disk's own device. A bridge family
    // is given only for a drive reached through a USB bridge; without one the field is cleared.
    Disk& nvme_health(std::optional<Family> bridge = std::nullopt) {
        f.smart.nvme = true;
        f.smart.device_id = 7;
        f.smart.bridge = bridge;
        return *this;
    }
    // Stores the id even when on is false, so a disk whose SMART was asked for and found off
    // differs from one that was never asked. The protocol table relies on that: on USB the first
    // gives Ata, the second Scsi.
    Disk& ata_health(bool on) {
        f.smart.ata = on;
        f.smart.device_id = 7;
        return *this;
    }
    // Runs the change at once on this disk's facts, so a lambda that captures a loop variable by
    // reference is still valid when it is called.
    Disk& set(const std::function<void(DiskFacts&)>& change) {
        change(f);
        return *this;
    }
    // Appends, so volumes stand in the order of the calls.
    Disk& volume(platform::devices::Volume v) {
        f.children.push_back(std::move(v));
        return *this;
    }
    // Lets a whole chain be passed straight to classify() or protocol_of(). The reference points
    // into this Disk, so it must not outlive it; a temporary lasts until the end of the full
    // expression, which covers the call.
    operator const DiskFacts&() const { return f; }
};

// Always gives the volume the parent "sdb". A test that uses it for the whole disk has to reset
// the parent afterwards.
platform::devices::Volume partition(const char* name, std::uint64_t size,
                                    std::optional<platform::devices::Mount> mount = std::nullopt) {
    platform::devices::Volume v;
    v.name = name;
    v.parent = "sdb";
    v.size = size;
    v.mount = std::move(mount);
    return v;
}

// The total is the file system's own size, which may differ from the size of the partition that
// holds it. One byte is given as free.
platform::devices::Mount mounted(const char* path, std::uint64_t total, bool read_only = false) {
    return {path, "ext4", total, 1, read_only, std::nullopt, std::nullopt};
}

}  // namespace

// ---------------------------------------------------------------- interface, protocol, label

TEST(ClassifyInterface, Rules) {
    struct Case {
        const char* what;
        Disk disk;
        Interface interface;
        const char* label;
    };
    // Several rows set a flag that disagrees with the bus, to fix which one wins. Thunderbolt on
    // the way beats PCIe, image beats USB, and USB beats the SD card bus, but USB on the way
    // leaves the fabric as it is. A change to the order of the checks shows up in these rows
    // first.
    const Case cases[] = {
        {"NVMe on PCI Express", Disk().on(Bus::Pcie), Interface::PcieInternal, "Built-in PCIe"},
        {"PCI Express over a Thunderbolt link", Disk().on(Bus::Pcie).through(&Way::thunderbolt),
         Interface::Thunderbolt, "Thunderbolt or USB4"},
        {"an external-facing port", Disk().on(Bus::Thunderbolt), Interface::Thunderbolt, "Thunderbolt or USB4"},
        {"SATA", Disk().on(Bus::Ata), Interface::Sata, "SATA"},
        {"SAS", Disk().on(Bus::Sas), Interface::Sas, "SAS"},
        {"a USB bridge", Disk().on(Bus::Usb), Interface::Usb, "USB"},
        {"a card reader on USB", Disk().on(Bus::SdCard).through(&Way::usb), Interface::Usb, "USB"},
        {"an SD card", Disk().on(Bus::SdCard), Interface::SdCard, "SD card"},
        {"an image file", Disk().on(Bus::Image), Interface::DiskImage, "Disk image"},
        {"an image file on a USB disk", Disk().on(Bus::Usb).through(&Way::image), Interface::DiskImage,
         "Disk image"},
        {"FireWire", Disk().on(Bus::Firewire), Interface::Firewire, "FireWire"},
        {"the machine's fabric", Disk().on(Bus::Fabric).through(&Way::usb), Interface::AppleFabric, "Built-in SSD"},
        // A bus no interface speaks of is labelled by its own name.
        {"plain SCSI", Disk().on(Bus::Scsi), Interface::Other, "SCSI"},
        {"eMMC", Disk().on(Bus::Emmc), Interface::Other, "eMMC"},
        {"virtio", Disk().on(Bus::Virtio), Interface::Other, "Virtio"},
        {"Xen", Disk().on(Bus::Xen), Interface::Other, "Xen"},
        {"Hyper-V", Disk().on(Bus::HyperV), Interface::Other, "Hyper-V"},
        {"the kernel's words", Disk().on(Bus::Other, "NVMe over Fabrics"), Interface::Other, "NVMe over Fabrics"},
        {"blank words", Disk().on(Bus::Other, "  "), Interface::Other, "Other"},
        {"nothing known", Disk(), Interface::Other, "Other"},
    };
    // Each row goes through the full classify(), so the interface and its label are taken from the
    // same drive and have to agree.
    for (const auto& c : cases) {
        const model::Drive d = classify::classify(c.disk);
        EXPECT_EQ(d.interface, c.interface) << c.what;
        EXPECT_EQ(d.interface_label, c.label) << c.what;
    }
}

// Calls protocol_of() directly and passes the interface by hand, so a row can pair facts with an
// interface that classify() might not give them. That lets each rule be tried alone.
TEST(ClassifyProtocol, Rules) {
    struct Case {
        Disk disk;
        Interface interface;
        Protocol protocol;
    };
    // Rows run from strong evidence to weak. An NVMe flag wins over an ATA flag and even a Sata
    // interface, and ATA wins over SCSI. With no flags the interface decides: the fabric means
    // Nvme, USB means Scsi, and Thunderbolt alone proves nothing, so it stays Unknown.
    const Case cases[] = {
        {Disk().through(&Way::nvme), Interface::Other, Protocol::Nvme},
        {Disk().through(&Way::nvme).through(&Way::ata), Interface::Sata, Protocol::Nvme},
        {Disk(), Interface::AppleFabric, Protocol::Nvme},
        {Disk().nvme_health(), Interface::Other, Protocol::Nvme},
        {Disk().through(&Way::ata).through(&Way::scsi), Interface::Other, Protocol::Ata},
        {Disk().ata_health(false), Interface::Usb, Protocol::Ata},  // asked, even if it said no
        {Disk().through(&Way::scsi), Interface::Other, Protocol::Scsi},
        {Disk(), Interface::Usb, Protocol::Scsi},
        {Disk(), Interface::Thunderbolt, Protocol::Unknown},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(protocol_of(cases[i].disk, cases[i].interface), cases[i].protocol) << "case " << i;
}

// ---------------------------------------------------------------- health support

TEST(ClassifyHealth, Support) {
    using HS = model::HealthSupport;
    // The expected value when health can't be read: a reason for the person and no device id.
    const auto none = [](std::string reason) { return HS{HS::Kind::None, std::move(reason), std::nullopt}; };
    // The id 7 is what nvme_health() stores. The self-test flag is set apart from the braces and
    // is part of the comparison, so a changed entry in the bridge table fails the row.
    const auto bridged = [](Family family, bool self_test) {
        HS s{HS::Kind::Nvme, std::nullopt, 7, family};
        s.bridge_self_test = self_test;
        return s;
    };
    struct Case {
        const char* what;
        Disk disk;
        HS support;
    };
    // The disk's own NVMe device is tried before its ATA one, but among devices above the disk the
    // order turns round and ATA comes first. Both kinds of row are needed, since either order
    // alone would pass half of them.
    const Case cases[] = {
        {"NVMe before ATA", Disk().on(Bus::Pcie).nvme_health().ata_health(true), {HS::Kind::Nvme, std::nullopt, 7}},
        {"ATA", Disk().on(Bus::Ata).ata_health(true), {HS::Kind::Ata, std::nullopt, 7}},
        {"an ATA device above beats an NVMe one",
         Disk().on(Bus::Ata).ata_health(false).set([](DiskFacts& f) {
             // Two different ids show which device was chosen. The disk's own ATA health is off,
             // so its id 7 is passed over, and the answer must be Ata with id 2, not Nvme with id
             // 1.
             f.smart.nvme_above = 1;
             f.smart.ata_above = 2;
         }),
         {HS::Kind::Ata, std::nullopt, 2}},
        {"an NVMe device above", Disk().on(Bus::Thunderbolt).set([](DiskFacts& f) { f.smart.nvme_above = 2; }),
         {HS::Kind::Nvme, std::nullopt, 2}},
        // The bridge table decides whether the tunnel carries the drive's self-test too.
        {"behind a JMicron bridge", Disk().on(Bus::Usb).nvme_health(Family::Jmicron), bridged(Family::Jmicron, true)},
        {"behind a Realtek bridge", Disk().on(Bus::Usb).nvme_health(Family::Realtek), bridged(Family::Realtek, false)},
        {"SMART switched off", Disk().on(Bus::Ata).ata_health(false),
         none("This connection doesn't share health data with Linux.")},
        {"a USB bridge without pass-through", Disk().on(Bus::Usb),
         none("Linux can't read health data from this drive over USB: the enclosure translates commands, and its "
              "bridge doesn't pass ATA health requests through (no SAT pass-through) to the drive.")},
        {"a bus no reason speaks of", Disk().on(Bus::Virtio),
         none("This connection (Virtio) doesn't share health data with Linux.")},
        {"the kernel's words", Disk().on(Bus::Other, "NVMe over Fabrics"),
         none("This connection (NVMe over Fabrics) doesn't share health data with Linux.")},
        // A disk image never offers health, whatever its flags say.
        {"an image file", Disk().on(Bus::Image).nvme_health().ata_health(true),
         none("A disk image is a file, not a drive. Check the drive that holds the file.")},
    };
    // Compares the whole record, so kind, reason, id, bridge family and self-test flag must all
    // match, and a reason must match to the letter.
    for (const auto& c : cases) EXPECT_EQ(classify::classify(c.disk).health_support, c.support) << c.what;
}

TEST(ClassifyHealth, UnavailableReasons) {
    // Only an interface and a protocol are passed here, so there is no bus name to put in. That is
    // why Other gets this plain sentence, while a Virtio disk sent through classify() reads "This
    // connection (Virtio)".
    const std::string generic = "This connection doesn't share health data with Linux.";
    struct Case {
        Interface interface;
        Protocol protocol;
        std::string reason;
    };
    // The built-in reason needs both a built-in interface and Nvme. PcieInternal with Ata, or
    // AppleFabric with an unknown protocol, falls back to the generic sentence.
    const Case cases[] = {
        {Interface::AppleFabric, Protocol::Nvme, "Linux didn't offer health data for this built-in drive."},
        {Interface::PcieInternal, Protocol::Nvme, "Linux didn't offer health data for this built-in drive."},
        {Interface::PcieInternal, Protocol::Ata, generic},
        {Interface::AppleFabric, Protocol::Unknown, generic},
        {Interface::Thunderbolt, Protocol::Nvme,
         "This drive is connected over Thunderbolt or USB4 but isn't run by the NVMe driver, so it doesn't share "
         "health data with Linux. Drives in SATA or RAID enclosures behave like this."},
        {Interface::Usb, Protocol::Scsi,
         "Linux can't read health data from this drive over USB: the enclosure translates commands, and its bridge "
         "doesn't pass ATA health requests through (no SAT pass-through) to the drive."},
        {Interface::Firewire, Protocol::Scsi, "This FireWire bridge doesn't pass health data on."},
        {Interface::SdCard, Protocol::Unknown, "Memory cards don't report health data through card readers."},
        {Interface::DiskImage, Protocol::Ata,
         "A disk image is a file, not a drive. Check the drive that holds the file."},
        {Interface::Sata, Protocol::Ata, generic},
        {Interface::Sas, Protocol::Scsi, generic},
        {Interface::Other, Protocol::Nvme, generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unavailable_reason(c.interface, c.protocol), c.reason) << model::to_string(c.interface);
}

TEST(ClassifyLabel, EveryInterface) {
    // Indexed by the enumerator's value, so the order here must follow the order of Interface.
    // Adding or moving an enumerator shifts the labels after it.
    const char* labels[] = {"Built-in SSD", "Built-in PCIe", "Thunderbolt or USB4", "USB",  "SATA", "SAS",
                            "FireWire",     "SD card",       "Disk image",          "Other"};
    // The bound is the length of the table above, and the cast relies on enumerators running from
    // 0 to 9 without gaps. A new interface needs both a label and a higher bound.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(interface_label(static_cast<Interface>(i)), labels[i]);
}

// ---------------------------------------------------------------- the drive

// The device's own words speak first, then the NVMe controller's, then the description's, then the
// USB bridge's; the medium's name is the model of last resort.
TEST(ClassifyDrive, IdentityFallbacks) {
    using platform::devices::Identity;
    struct Case {
        const char* what;
        // Listed controller, device, description, which is not the order they are asked in. Each
        // is filled as model, vendor, serial, firmware.
        Identity controller, device, described;
        const char* model;
        std::optional<std::string> vendor, serial, firmware;
    };
    // The first row shows the fields being settled one by one: the controller gives the model "WDC
    // X" although the device says "Prod", the device gives the serial " S2 " trimmed to "S2" ahead
    // of "S1", and the firmware "F1" comes from the controller because the device has none.
    const Case cases[] = {
        {"the controller names the model", {"WDC X", {}, "S1", "F1"}, {"Prod", {}, " S2 ", {}}, {"DAModel", {}, {}, {}},
         "WDC X", std::nullopt, "S2", "F1"},
        {"a blank model falls through", {"  ", "V1", {}, {}}, {"Prod", {}, {}, {}}, {}, "Prod", "V1", std::nullopt,
         std::nullopt},
        {"the description last but one", {}, {}, {" DAModel ", "DAV", {}, "DAR"}, "DAModel", "DAV", std::nullopt,
         "DAR"},
        {"the device first but for the model", {{}, "V1", {}, {}}, {"P", "V0", {}, "R0"}, {{}, {}, {}, "DAR"}, "P",
         "V0", std::nullopt, "R0"},
        {"the medium's name", {}, {}, {}, "Mystery", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const model::Drive d = classify::classify(Disk().set([&](DiskFacts& f) {
            // Set on every row, so a row that expects another model also proves that the medium's
            // name did not get in early.
            f.media_name = "Mystery";
            f.controller = c.controller;
            f.device = c.device;
            f.described = c.described;
        }));
        EXPECT_EQ(d.model, c.model) << c.what;
        EXPECT_EQ(d.vendor, c.vendor) << c.what;
        EXPECT_EQ(d.serial, c.serial) << c.what;
        EXPECT_EQ(d.firmware, c.firmware) << c.what;
    }
}

// A USB drive carries its bridge's ids and names, the product the model of last resort but one; a
// drive on any other bus carries none, whatever lies on its way.
TEST(ClassifyDrive, UsbBridge) {
    // The lambda's deduced return type drops the reference that the chain ends with, so the Disk
    // is copied out before the temporary is gone.
    const auto with_bridge = [](Bus bus) {
        return Disk().on(bus).through(&Way::uas).set([](DiskFacts& f) {
            f.media_name = "Media";
            // The first id is wider than 16 bits on purpose: 0x1bcf2 must come out as 0xbcf2, its
            // low 16 bits. The padded " V " must come out trimmed.
            f.usb = platform::devices::UsbDevice{0x1bcf2, 0x0001, " V ", "P", std::nullopt};
        });
    };
    const model::Drive usb = classify::classify(with_bridge(Bus::Usb));
    // Has to stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(usb.usb);
    // The last value is true because the way carries the uas flag.
    EXPECT_EQ(*usb.usb, (model::UsbInfo{0xbcf2, 0x0001, "V", "P", std::nullopt, true}));
    // No identity names a model here, so the bridge's product is used, ahead of the "Media" set as
    // the medium's name.
    EXPECT_EQ(usb.model, "P");
    EXPECT_EQ(usb.vendor, "V");
    EXPECT_EQ(usb.protocol, Protocol::Scsi);
    // The same facts on an ATA bus: the bus alone decides whether the bridge is carried over.
    EXPECT_FALSE(classify::classify(with_bridge(Bus::Ata)).usb);
}

TEST(ClassifyDrive, MediumAndInternal) {
    using platform::devices::Medium;
    struct Case {
        Disk disk;
        model::Medium medium;
        bool internal;
    };
    // The third row states no medium and still expects Ssd, from a PCIe disk with NVMe health. The
    // last row states none either, and an ATA disk then stays Unknown, since it could be of either
    // kind.
    const Case cases[] = {
        {Disk().on(Bus::Ata).set([](DiskFacts& f) { f.medium = Medium::SolidState; f.internal = true; }),
         model::Medium::Ssd, true},
        {Disk().on(Bus::Usb).set([](DiskFacts& f) { f.medium = Medium::Rotational; }), model::Medium::Rotational,
         false},
        {Disk().on(Bus::Pcie).nvme_health().set([](DiskFacts& f) { f.internal = true; }), model::Medium::Ssd, true},
        {Disk().on(Bus::Ata), model::Medium::Unknown, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const model::Drive d = classify::classify(cases[i].disk);
        EXPECT_EQ(d.medium, cases[i].medium) << "case " << i;
        EXPECT_EQ(d.internal, cases[i].internal) << "case " << i;
    }
}

// A drive without a serial number is keyed by what stays with it when the kernel renames its disks,
// its kernel name only where a recording knows nothing else; a serial number always wins. Its
// former key is the one its kernel name gave it.
TEST(ClassifyDrive, ADriveWithoutASerialIsKeyedByWhatStaysWithIt) {
    using platform::devices::DiskFacts;
    // Takes the kernel name apart from the other facts, so the same change can be applied to two
    // disks that differ in name only.
    const auto facts = [](const char* name, auto&& set) {
        DiskFacts f;
        f.name = name;
        // The model is the first half of each key, before the bar, so it is held constant and the
        // rows differ only in the second half.
        f.device.model = "QEMU HARDDISK";
        set(f);
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(DiskFacts&)> set;
        // Null marks the one row whose key follows the kernel name and so can't survive a rename.
        const char* key;
        std::optional<std::string> place;
    };
    // Most rows also set a weaker fact, which must lose: the serial beats the World Wide Name,
    // that beats the path, the path beats the partition table, and the table beats the device
    // folder. The image file is tried alone, so its rank among them is not fixed here.
    const Case cases[] = {
        {"a serial number",
         [](DiskFacts& f) {
             f.device.serial = "QM0001";
             f.wwn = "0x5000c500a1b2c3d4";
             f.path = "pci-0000:00:1f.2-ata-2";
         },
         "QEMU HARDDISK|QM0001", "pci-0000:00:1f.2-ata-2"},
        {"a World Wide Name",
         [](DiskFacts& f) {
             // A serial of blanks counts as none, so the key falls through to the World Wide Name.
             // The place is still the path, whichever fact gives the key.
             f.device.serial = "  ";
             f.wwn = "0x5000c500a1b2c3d4";
             f.path = "pci-0000:00:1f.2-ata-2";
         },
         "QEMU HARDDISK|wwn-0x5000c500a1b2c3d4", "pci-0000:00:1f.2-ata-2"},
        {"the way to it",
         [](DiskFacts& f) {
             f.path = "pci-0000:00:04.0";
             f.part_table_uuid = "5a1b2c3d";
         },
         "QEMU HARDDISK|pci-0000:00:04.0", "pci-0000:00:04.0"},
        {"its partition table",
         [](DiskFacts& f) {
             f.part_table_uuid = "5a1b2c3d";
             f.device_folder = "/devices/x";
         },
         "QEMU HARDDISK|ptuuid-5a1b2c3d", std::nullopt},
        {"a loop device's image", [](DiskFacts& f) { f.backing_file = "/srv/images/disk.img"; },
         "QEMU HARDDISK|/srv/images/disk.img", std::nullopt},
        {"where the kernel lists its device",
         [](DiskFacts& f) { f.device_folder = "/devices/pci0000:00/0000:00:02.0/virtio1"; },
         "QEMU HARDDISK|/devices/pci0000:00/0000:00:02.0/virtio1", std::nullopt},
        {"nothing but its kernel name", [](DiskFacts&) {}, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The two drives stand for the same disk before and after the kernel renames it from sdb
        // to sdc.
        const model::Drive before = classify::classify(facts("sdb", c.set));
        const model::Drive after = classify::classify(facts("sdc", c.set));
        EXPECT_EQ(before.place, c.place) << c.name;
        // Here the key already is the one made from the kernel name, so there is no former key to
        // look up, and the renamed drive is not compared.
        if (!c.key) {
            EXPECT_EQ(before.key, "QEMU HARDDISK|sdb") << c.name;
            EXPECT_EQ(before.former_key(), std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(before.key, c.key) << c.name;
        EXPECT_EQ(after.key, c.key) << c.name << ": renamed";
        // Read from the classified drive, not from the facts, so the row with a blank serial
        // counts as having none and expects the former key "QEMU HARDDISK|sdb".
        const bool serial = before.serial.has_value();
        EXPECT_EQ(before.former_key(), serial ? std::nullopt : std::optional<std::string>("QEMU HARDDISK|sdb"))
            << c.name;
    }
}

// ---------------------------------------------------------------- volumes

TEST(ClassifyVolumes, MountedWholeDiskIsItsOwnVolume) {
    // A whole disk is a volume only when it is mounted itself; it comes before anything below it,
    // which keeps its own volumes as before.
    const auto disk = [](bool partitioned, bool mounted_whole) {
        Disk d;
        d.f.media = partition("sdb", 4096);
        // partition() made "sdb" its own parent; a whole disk has none, and the test checks below
        // that none is reported.
        d.f.media.parent.reset();
        d.f.media.writable = true;
        d.f.media.filesystem = "vfat";
        // Disagrees with the description on purpose: another file system, read-only against
        // writable, and a total of 9 against a size of 4096. The checks below then show which
        // source each field comes from.
        if (mounted_whole) d.f.media.mount = platform::devices::Mount{"/media/STICK", "iso9660", 9, 0, true, {}, {}};
        if (partitioned) d.volume(partition("sdb1", 2048));
        return d;
    };
    struct Case {
        const char* what;
        Disk disk;
        std::vector<std::string> volumes;
    };
    const Case cases[] = {
        {"unmounted whole disk", disk(false, false), {}},
        {"partitioned, not mounted whole", disk(true, false), {"sdb1"}},
        {"mounted whole disk", disk(false, true), {"sdb"}},
        {"mounted whole disk with partitions below", disk(true, true), {"sdb", "sdb1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Names are collected in the order given, so the comparison also checks that the whole
        // disk comes before its partitions.
        for (const auto& v : classify::classify(c.disk).volumes) names.push_back(v.device_name);
        EXPECT_EQ(names, c.volumes) << c.what;
    }
    const model::Drive whole = classify::classify(disk(false, true));
    ASSERT_EQ(whole.volumes.size(), 1u);
    const model::Volume& v = whole.volumes[0];
    // A mounted whole disk is reported with the same kind as a partition; only the empty parent
    // tells them apart.
    EXPECT_EQ(v.kind, model::Volume::Kind::Partition);
    EXPECT_FALSE(v.parent);
    EXPECT_EQ(v.filesystem, "iso9660");  // the mount's, not the description's
    EXPECT_EQ(v.mount_point, "/media/STICK");
    // The size is the medium's own, not the mount's total of 9.
    EXPECT_EQ(v.size, 4096u);
    EXPECT_EQ(v.free, 0u);
    EXPECT_FALSE(v.writable);  // mounted read-only, though the medium is writable
}

// A file system written without a label has no name; mounted, it is named for its file system's
// size (the one its space is told of, not its partition's). A label, the partition entry's name and
// an unmounted volume keep their own rules.
TEST(ClassifyVolumes, AnUnlabelledMountedVolumeIsNamedForItsSize) {
    // Null leaves the field unset, which is not the same as setting an empty label.
    const auto named = [](platform::devices::Volume v, const char* label, const char* part_name) {
        if (label) v.label = label;
        if (part_name) v.part_name = part_name;
        return v;
    };
    struct Case {
        const char* what;
        platform::devices::Volume volume;
        std::optional<std::string> name;
    };
    // Sizes are decimal and rounded: 270550000000 bytes is 270.55 GB, shown as 271 GB. A total of
    // 0 means the size is not known, so the partition's 486000000000 bytes give 486 GB. When a
    // label and an entry name are both there, the label wins.
    const Case cases[] = {
        {"mounted", partition("sdb2", 486000000000, mounted("/", 270550000000)), "271 GB Volume"},
        {"mounted, its file system giving no size: the partition's", partition("sdb2", 486000000000, mounted("/", 0)),
         "486 GB Volume"},
        {"with a label", named(partition("sdb2", 486000000000, mounted("/", 270550000000)), "root", "Entry"), "root"},
        {"with an entry's name", named(partition("sdb2", 486000000000, mounted("/", 270550000000)), nullptr, "Entry"),
         "Entry"},
        {"unmounted", partition("sdb2", 486000000000), std::nullopt},
    };
    for (const auto& c : cases) {
        const model::Drive d = classify::classify(Disk().volume(c.volume));
        // The volume is indexed next, so a wrong count must end the test rather than read past the
        // list.
        ASSERT_EQ(d.volumes.size(), 1u) << c.what;
        EXPECT_EQ(d.volumes[0].name, c.name) << c.what;
    }
}

TEST(ClassifyVolumes, PartitionTypeNames) {
    // Known types match in either case of letters, as the first two rows show. The row with an X
    // at the end shows that the whole text must match, not just its start, and text that isn't
    // known comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple_APFS"},
        {"7c3457ef-0000-11aa-aa11-00306543ecac", "Apple_APFS"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI"},
        {"gpt", "gpt"},  // a whole disk's table keeps the kernel's word
        {"52637672-7900-11AA-AA11-00306543ECAC", "Apple_APFS_Recovery"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple_HFS"},
        {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple_Boot"},
        {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft Reserved"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux Filesystem"},
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux Swap"},
        {"Apple_HFS", "Apple_HFS"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"7c3457ef-0000-11aa-aa11-00306543ecacX", "7c3457ef-0000-11aa-aa11-00306543ecacX"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(partition_type_name(in), out) << in;
}

// A disk's firmware partition and a Mac-formatted disk's boot and recovery containers are the
// system's, by their type or the name, as the scan finds them; every other partition is the person's.
TEST(ClassifyVolumes, SystemPartitionsAreHidden) {
    struct Case {
        const char* type;
        const char* label;
        bool hidden;
    };
    // The type is compared without regard to case and is enough alone, whatever the label. A label
    // of "EFI" hides even a partition with a Linux type, while "efi" on the last row's type does
    // not.
    const Case cases[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "", true},  // the EFI system partition, unlabelled
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "ESP", true},
        {"69646961-6700-11AA-AA11-00306543ECAC", "", true},  // Apple's boot container
        {"52637672-7900-11AA-AA11-00306543ECAC", "", true},  // its recovery container
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "EFI", true},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "debian", false},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "", false},  // an APFS container holds the person's volumes
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "efi", false},
    };
    for (const Case& c : cases) {
        // Goes to volumes() directly with a bare volume, so no disk or mount plays a part in the
        // result.
        platform::devices::Volume b;
        b.name = "sda1";
        b.part_type = c.type;
        // An empty text in the table stands for no label, so the field is left unset.
        if (*c.label) b.label = c.label;
        const auto v = volumes({b});
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hidden, c.hidden) << c.type << " " << c.label;
    }
}

// Splits a name into the text before the first number, the number, and the rest, so that comparing
// the tuples orders by value: 4 comes before 10, where plain text would put "disk10" ahead of
// "disk2".
TEST(ClassifySortKey, NaturalOrder) {
    using K = std::tuple<std::string, std::uint64_t, std::string>;
    EXPECT_EQ(device_name_sort_key("disk4s1"), (K{"disk", 4, "s1"}));
    // A missing number counts as 0.
    EXPECT_EQ(device_name_sort_key("disk"), (K{"disk", 0, ""}));
    EXPECT_EQ(device_name_sort_key(""), (K{"", 0, ""}));
    // Twenty nines don't fit in 64 bits, whose largest value is 18446744073709551615. The number
    // then becomes 0, and the digits are still skipped, so the rest is "s2".
    EXPECT_EQ(device_name_sort_key("disk99999999999999999999s2"), (K{"disk", 0, "s2"}));
    std::vector<std::string> names = {"disk10", "disk4s1", "disk2", "disk4", "disk0", " "};
    // Stable, so names with equal keys would keep the order they came in.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return device_name_sort_key(a) < device_name_sort_key(b); });
    // "disk4" comes before "disk4s1" because their numbers tie and an empty rest sorts first. The
    // lone space leads because its first part sorts before "disk".
    EXPECT_EQ(names, (std::vector<std::string>{" ", "disk0", "disk2", "disk4", "disk4s1", "disk10"}));
}

}  // namespace classify_test
