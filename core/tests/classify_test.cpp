// SPDX-License-Identifier: GPL-3.0-or-later
#include "classify.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "recorded.hpp"

namespace classify_test {

using namespace zelvar;
using namespace zelvar::classify;
using namespace zelvar::recorded;
using model::Interface;
using model::Protocol;

namespace {

// Recorded snapshots are classified through the facts they give.
model::Drive classify_snapshot(const DiskSnapshot& s) { return classify::classify(facts_of(s)); }
model::Interface interface_of(const DiskSnapshot& s) { return classify::interface_of(facts_of(s)); }
model::Protocol protocol_of(const DiskSnapshot& s, model::Interface i) {
    return classify::protocol_of(facts_of(s), i);
}
model::HealthSupport health_support(const DiskSnapshot& s, model::Interface i, model::Protocol p) {
    return classify::health_support(facts_of(s), i, p);
}
std::vector<model::Volume> volumes(const std::vector<MediaNode>& children) {
    DiskSnapshot s;
    s.children = children;
    return classify::volumes(facts_of(s).children);
}
// The counters of a snapshot whose driver holds `statistics`.
health::IoStats io_stats(const json::Value* statistics) {
    DiskSnapshot s;
    if (statistics) s.driver.props.emplace_back("Statistics", *statistics);
    return classify::io_stats(facts_of(s).statistics.value_or(platform::devices::DiskStatistics{}));
}

json::Read<DiskSnapshot> read_one(std::string_view text) {
    json::Parser p(text);
    ZV_TRY_ASSIGN(DiskSnapshot s, read_snapshot(p));
    ZV_TRY(p.finish());
    return s;
}

// A snapshot from JSON text; the test fails when it does not read.
DiskSnapshot snap(std::string_view text) {
    auto s = read_one(text);
    EXPECT_TRUE(s) << text << ": " << s.error().message();
    return s ? *s : DiskSnapshot{};
}

// A snapshot whose device has these props and whose ancestors have these classes
// (and empty props), written compactly for the rule tables.
DiskSnapshot device(std::string device_class, std::string device_props, std::vector<std::string> ancestors = {},
                    std::string da = "{}") {
    std::string text = R"({"media":{"class":"IOMedia"},"device":{"class":")" + device_class +
                       R"(","entry_id":7,"props":)" + device_props + R"(},"da":)" + da + R"(,"ancestors":[)";
    for (std::size_t i = 0; i < ancestors.size(); ++i)
        text += (i ? "," : "") + std::string(R"({"class":")") + ancestors[i] + R"(","entry_id":)" +
                std::to_string(100 + i) + "}";
    return snap(text + "]}");
}

std::string interconnect_props(const char* type, const char* location) {
    return std::string(R"({"Protocol Characteristics":{"Physical Interconnect":")") + type +
           R"(","Physical Interconnect Location":")" + location + R"("}})";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// ---------------------------------------------------------------- whole drives

TEST(ClassifyDrive, RecordedSnapshots) {
    const std::string text = read_file(std::string(ZV_FIXTURES_DIR) + "/classify/drives.json");
    auto cases = json::parse(text);
    ASSERT_TRUE(cases) << cases.error().message();
    ASSERT_EQ(cases->as_array().size(), 7u);
    for (const auto& c : cases->as_array()) {
        const std::string name = c.find("name")->as_string();
        const std::string snapshot_text = json::dump(*c.find("snapshot"));
        auto s = read_one(snapshot_text);
        ASSERT_TRUE(s) << name << ": " << s.error().message();
        EXPECT_EQ(model::to_json(classify_snapshot(*s)), json::dump(*c.find("drive"))) << name;

        // Written and read back, a snapshot gives the same record.
        auto again = read_one(json::dump(to_value(*s)));
        ASSERT_TRUE(again) << name << ": " << again.error().message();
        EXPECT_EQ(*again, *s) << name;
    }
}

TEST(ClassifyDrive, EmptySnapshot) {
    DiskSnapshot s;
    s.media.name = "Mystery Media Media";
    const model::Drive d = classify_snapshot(s);
    EXPECT_EQ(model::to_json(d),
              R"({"id":"","key":"Mystery|","model":"Mystery","capacity":0,"interface":"other",)"
              R"("interface_label":"Other","protocol":"unknown","medium":"unknown","internal":false,)"
              R"("removable":false,"ejectable":false,"virtual":false,"health_support":{"kind":"none",)"
              R"("reason":"This connection doesn't share health data with Linux."},"volumes":[]})");
    s.media.name = "Media";  // only the suffix with its blank is removed
    EXPECT_EQ(classify_snapshot(s).model, "Media");
    s.media.name = "Disk";
    EXPECT_EQ(classify_snapshot(s).model, "Disk");
}

TEST(ClassifyDrive, IdentityFallbacks) {
    struct Case {
        const char* name;
        std::string ancestor_props;
        std::string characteristics;
        std::string da;
        const char* model;
        std::optional<std::string> vendor, serial, firmware;
    };
    const Case cases[] = {
        {"model number beats product name", R"({"Model Number":"WDC X","Serial Number":"S1","Firmware Revision":"F1"})",
         R"({"Product Name":"Prod","Serial Number":" S2 "})", R"({"DADeviceModel":"DAModel"})", "WDC X", std::nullopt,
         "S2", "F1"},
        {"blank model number falls through", R"({"Model Number":"  ","Vendor Name":"V1"})",
         R"({"Product Name":"Prod"})", "{}", "Prod", "V1", std::nullopt, std::nullopt},
        {"disk arbitration last but one", "{}", "{}",
         R"({"DADeviceModel":" DAModel ","DADeviceVendor":"DAV","DADeviceRevision":"DAR"})", "DAModel", "DAV",
         std::nullopt, "DAR"},
        {"characteristics first", R"({"Model Number":7,"Vendor Name":"V1"})",
         R"({"Product Name":"P","Vendor Name":"V0","Product Revision Level":"R0"})", R"({"DADeviceRevision":"DAR"})",
         "P", "V0", std::nullopt, "R0"},
    };
    for (const auto& c : cases) {
        auto s = snap(R"({"media":{"class":"IOMedia","props":{"BSD Name":"disk2"}},"device":{"class":"D","props":)"
                      R"({"Device Characteristics":)" +
                      c.characteristics + R"(}},"ancestors":[{"class":"A0"},{"class":"A1","props":)" +
                      c.ancestor_props + R"(}],"da":)" + c.da + "}");
        const model::Drive d = classify_snapshot(s);
        EXPECT_EQ(d.model, c.model) << c.name;
        EXPECT_EQ(d.vendor, c.vendor) << c.name;
        EXPECT_EQ(d.serial, c.serial) << c.name;
        EXPECT_EQ(d.firmware, c.firmware) << c.name;
        EXPECT_EQ(d.key, model::Drive::make_key(d.model, d.serial, "disk2")) << c.name;
    }
}

// A drive without a serial number is keyed by what stays with it when the kernel renames its disks,
// its kernel name only where a recording knows nothing else; a serial number always wins. Its
// former key is the one its kernel name gave it.
TEST(ClassifyDrive, ADriveWithoutASerialIsKeyedByWhatStaysWithIt) {
    using platform::devices::DiskFacts;
    const auto facts = [](const char* name, auto&& set) {
        DiskFacts f;
        f.name = name;
        f.device.model = "QEMU HARDDISK";
        set(f);
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(DiskFacts&)> set;
        const char* key;
        std::optional<std::string> place;
    };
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
        const model::Drive before = classify::classify(facts("sdb", c.set));
        const model::Drive after = classify::classify(facts("sdc", c.set));
        EXPECT_EQ(before.place, c.place) << c.name;
        if (!c.key) {
            EXPECT_EQ(before.key, "QEMU HARDDISK|sdb") << c.name;
            EXPECT_EQ(before.former_key(), std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(before.key, c.key) << c.name;
        EXPECT_EQ(after.key, c.key) << c.name << ": renamed";
        const bool serial = before.serial.has_value();
        EXPECT_EQ(before.former_key(), serial ? std::nullopt : std::optional<std::string>("QEMU HARDDISK|sdb"))
            << c.name;
    }
}

TEST(ClassifyDrive, MediumAndInternal) {
    struct Case {
        const char* props;
        const char* da;
        model::Medium medium;
        bool internal;
    };
    const Case cases[] = {
        {R"({"Device Characteristics":{"Medium Type":"Solid State"},"Physical Interconnect":"SATA",)"
         R"("Physical Interconnect Location":"INTERNAL"})",
         "{}", model::Medium::Ssd, true},
        {R"({"Device Characteristics":{"Medium Type":"Rotational"},"Physical Interconnect Location":"Internal"})",
         R"({"DADeviceInternal":false})", model::Medium::Rotational, false},
        {R"({"Device Characteristics":{"Medium Type":"Hybrid"},"NVMe SMART Capable":1})",
         R"({"DADeviceInternal":"yes"})", model::Medium::Ssd, true},
        {R"({"Device Characteristics":"Solid State","Physical Interconnect":"x",)"
         R"("Physical Interconnect Location":"Internal "})",
         "{}", model::Medium::Unknown, true},
        // A location without an interconnect type is not taken.
        {R"({"Physical Interconnect Location":"Internal"})", "{}", model::Medium::Unknown, false},
    };
    for (const auto& c : cases) {
        const model::Drive d = classify_snapshot(device("D", c.props, {}, c.da));
        EXPECT_EQ(d.medium, c.medium) << c.props;
        EXPECT_EQ(d.internal, c.internal) << c.props;
    }
}

TEST(ClassifyDrive, UsbBridge) {
    // A USB interface without a device node above gives no bridge record.
    auto no_device = classify_snapshot(device("IOSCSIPeripheralDeviceType00", "{}", {"IOUSBMassStorageDriverNub"}));
    EXPECT_EQ(no_device.interface, Interface::Usb);
    EXPECT_EQ(no_device.protocol, Protocol::Scsi);
    EXPECT_FALSE(no_device.usb);

    // The legacy device class counts when equal, not when merely contained.
    auto legacy =
        classify_snapshot(device("D", R"({"Physical Interconnect":"USB"})", {"IOUSBDeviceNub", "IOUSBDevice"}));
    ASSERT_TRUE(legacy.usb);
    EXPECT_EQ(*legacy.usb, model::UsbInfo{});

    // A bridge is read only for drives classified as USB.
    auto tb = classify_snapshot(device("D", R"({"Physical Interconnect":"Thunderbolt"})", {"IOUSBHostDevice"}));
    EXPECT_EQ(tb.interface, Interface::Usb);  // the class test wins over the interconnect
    auto sata =
        classify_snapshot(snap(R"({"media":{"class":"IOMedia"},"device":{"class":"D","props":{"Physical )"
                                R"(Interconnect":"SATA"}},"ancestors":[{"class":"Hub","props":{"idVendor":1}}]})"));
    EXPECT_FALSE(sata.usb);

    auto uas = classify_snapshot(snap(
        R"({"media":{"class":"IOMedia"},"device":{"class":"D"},"ancestors":[)"
        R"({"class":"IOUSBHostDevice","props":{"idVendor":-1,"idProduct":1e2,"kUSBVendorString":" V ",)"
        R"("USB Vendor Name":"W","kUSBProductString":"","USB Product Name":"P"}},{"class":"AppleUASController"}]})"));
    ASSERT_TRUE(uas.usb);
    EXPECT_EQ(*uas.usb, (model::UsbInfo{std::nullopt, std::nullopt, "V", "P", std::nullopt, true}));
    EXPECT_EQ(uas.model, "P");  // the bridge's product is the model of last resort but one
    EXPECT_EQ(uas.vendor, "V");
}

// ---------------------------------------------------------------- rules

TEST(ClassifyInterface, Rules) {
    struct Case {
        DiskSnapshot snapshot;
        Interface interface;
    };
    const Case cases[] = {
        {device("D", interconnect_props("Apple Fabric", "Internal")), Interface::AppleFabric},
        {device("D", interconnect_props("APPLE FABRIC", "")), Interface::AppleFabric},
        {device("D", interconnect_props("PCI-Express", "External")), Interface::Thunderbolt},
        {device("D", interconnect_props("PCI-Express", "eXternal")), Interface::Thunderbolt},
        {device("D", interconnect_props("PCI-Express", "Internal")), Interface::PcieInternal},
        {device("D", interconnect_props("PCI", "Internal"), {"IOPCIDevice", "IOThunderboltSwitchType3"}),
         Interface::Thunderbolt},
        {device("D", interconnect_props("Thunderbolt", "External")), Interface::Thunderbolt},
        {device("D", interconnect_props("USB4", "External")), Interface::Usb},  // "usb" is looked at first
        {device("D", interconnect_props("USB", "External")), Interface::Usb},
        {device("D", "{}", {"IOUSBHostInterface", "IOUSBHostDevice"}), Interface::Usb},
        {device("D", interconnect_props("SATA", "Internal")), Interface::Sata},
        {device("D", interconnect_props("ATA", "Internal")), Interface::Sata},
        {device("D", interconnect_props("ATAPI", "Internal")), Interface::Other},
        {device("D", interconnect_props("SAS", "Internal")), Interface::Sas},
        {device("D", interconnect_props("FireWire", "External")), Interface::Firewire},
        {device("D", interconnect_props("IEEE 1394", "External")), Interface::Firewire},
        {device("D", interconnect_props("Secure Digital", "Internal")), Interface::SdCard},
        {device("D", interconnect_props("SD", "Internal")), Interface::SdCard},
        {device("D", interconnect_props("Virtual Interface", "Internal")), Interface::DiskImage},
        {device("D", interconnect_props("USB", "FILE")), Interface::DiskImage},
        {device("D", interconnect_props("USB", "External"), {}, R"({"DADeviceProtocol":"DISK IMAGE"})"),
         Interface::DiskImage},
        {device("IOHDIXHDDriveOutKernel", interconnect_props("SATA", "")), Interface::DiskImage},
        {device("D", "{}", {"AppleDiskImageDevice"}), Interface::Other},  // only the device's own class counts
        {device("D", "{}"), Interface::Other},
        // The interconnect comes from the first ancestor that names one, with its own location.
        {snap(R"({"media":{"class":"M"},"device":{"class":"D","props":{"Physical Interconnect Location":"External"}},)"
              R"("ancestors":[{"class":"A","props":{"Physical Interconnect Location":"File"}},)"
              R"({"class":"B","props":{"Protocol Characteristics":{"Physical Interconnect":"PCI-Express",)"
              R"("Physical Interconnect Location":"Internal"}}}]})"),
         Interface::PcieInternal},
        // Characteristics that are no dictionary: the node's own keys.
        {device("D", R"({"Protocol Characteristics":["x"],"Physical Interconnect":"SAS"})"), Interface::Sas},
        // Characteristics without a type: the node's own key.
        {device("D", R"({"Protocol Characteristics":{"Physical Interconnect Location":"External"},)"
                     R"("Physical Interconnect":"PCI-Express"})"),
         Interface::Thunderbolt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(interface_of(cases[i].snapshot), cases[i].interface) << "case " << i;
}

TEST(ClassifyProtocol, Rules) {
    struct Case {
        DiskSnapshot snapshot;
        Interface interface;
        Protocol protocol;
    };
    const Case cases[] = {
        {device("IONVMeBlockStorageDevice", "{}"), Interface::Other, Protocol::Nvme},
        {device("D", "{}", {"AppleANS2NVMeController"}), Interface::Sata, Protocol::Nvme},
        {device("D", "{}"), Interface::AppleFabric, Protocol::Nvme},
        {device("D", R"({"NVMe SMART Capable":"Yes"})"), Interface::Other, Protocol::Nvme},
        {device("D", "{}", {"AppleAHCIPort"}), Interface::Other, Protocol::Ata},
        {device("IOATABlockStorageDevice", "{}"), Interface::Other, Protocol::Ata},
        {device("D", R"({"SMART Capable":false})"), Interface::Usb, Protocol::Ata},
        {device("D", R"({"SMART Capable":null})"), Interface::Other, Protocol::Unknown},
        {device("IOSCSIPeripheralDeviceType00", "{}"), Interface::Other, Protocol::Scsi},
        {device("D", "{}"), Interface::Usb, Protocol::Scsi},
        {device("D", "{}", {"IOUSBAttachedSCSI"}), Interface::Other, Protocol::Scsi},
        {device("D", "{}"), Interface::Thunderbolt, Protocol::Unknown},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(protocol_of(cases[i].snapshot, cases[i].interface), cases[i].protocol) << "case " << i;
}

TEST(ClassifyHealth, Support) {
    using HS = model::HealthSupport;
    const auto none = [](const char* reason) { return HS{HS::Kind::None, std::string(reason), std::nullopt}; };
    struct Case {
        const char* name;
        DiskSnapshot snapshot;
        Interface interface;
        Protocol protocol;
        HS support;
    };
    const Case cases[] = {
        {"device NVMe",
         device("D", R"({"NVMe SMART Capable":true,"SMART Capable":true})"),
         Interface::Other,
         Protocol::Nvme,
         {HS::Kind::Nvme, std::nullopt, 7}},
        {"device ATA",
         device("D", R"({"SMART Capable":1})"),
         Interface::Sata,
         Protocol::Ata,
         {HS::Kind::Ata, std::nullopt, 7}},
        {"ATA ancestor beats a nearer NVMe one",
         snap(R"({"media":{"class":"M"},"device":{"class":"D","props":{"SMART Capable":false}},"ancestors":[)"
              R"({"class":"A","entry_id":1,"props":{"NVMe SMART Capable":true}},)"
              R"({"class":"B","entry_id":2,"props":{"SMART Capable":"true"}}]})"),
         Interface::Sata,
         Protocol::Ata,
         {HS::Kind::Ata, std::nullopt, 2}},
        {"NVMe ancestor",
         snap(R"({"media":{"class":"M"},"device":{"class":"D"},"ancestors":[)"
              R"({"class":"A","entry_id":1,"props":{"SMART Capable":"no"}},)"
              R"({"class":"B","entry_id":2,"props":{"NVMe SMART Capable":true}}]})"),
         Interface::Thunderbolt,
         Protocol::Nvme,
         {HS::Kind::Nvme, std::nullopt, 2}},
        {"SMART switched off", device("D", R"({"SMART Capable":false})"), Interface::Sata, Protocol::Ata,
         none("This connection doesn't share health data with Linux.")},
    };
    for (const auto& c : cases) EXPECT_EQ(health_support(c.snapshot, c.interface, c.protocol), c.support) << c.name;

    // A disk image never offers health, whatever its flags say.
    const model::Drive image =
        classify_snapshot(device("AppleDiskImageDevice", R"({"NVMe SMART Capable":true,"SMART Capable":true})"));
    EXPECT_TRUE(image.is_virtual);
    EXPECT_EQ(image.health_support, none("A disk image is a file, not a drive. Check the drive that holds the file."));
}

TEST(ClassifyHealth, UnavailableReasons) {
    const std::string generic = "This connection doesn't share health data with Linux.";
    struct Case {
        Interface interface;
        Protocol protocol;
        std::string reason;
    };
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
    const char* labels[] = {"Built-in SSD", "Built-in PCIe", "Thunderbolt or USB4", "USB",  "SATA", "SAS",
                            "FireWire",     "SD card",       "Disk image",          "Other"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(interface_label(static_cast<Interface>(i)), labels[i]);
}

// ---------------------------------------------------------------- volumes

TEST(ClassifyVolumes, KindsNamesAndRoles) {
    const auto s =
        snap(R"({"media":{"class":"M"},"device":{"class":"D"},"children":[)"
             R"({"class":"IOMedia","parent":"disk2","props":{"BSD Name":"disk2s1","Content":"Apple_HFS",)"
             R"("FullName":"Full","Role":"Preboot","Writable":true,"Size":1.5}},)"
             R"({"class":"AppleAPFSMedia","parent":"disk2s1","props":{"BSD Name":"disk9","Content":"x"}},)"
             R"({"class":"AppleAPFSVolumeX","props":{"BSD Name":"disk9s1","Role":{"a":1}}},)"
             R"({"class":"AppleAPFSSnapshot","parent":"disk9s9","props":{"BSD Name":"disk9s9s1",)"
             R"("FullName":"com.apple.os.update-1"},"mount":{"path":"/Volumes/S","filesystem":"apfs",)"
             R"("total":1,"free":1,"read_only":true}},)"
             R"({"class":"AppleAPFSSnapshot","props":{"BSD Name":"disk9s1s2"},"da":{"DAVolumeName":"Named"}}]})");
    const auto v = volumes(s.children);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].kind, model::Volume::Kind::Partition);
    EXPECT_EQ(v[0].name, "Full");
    EXPECT_EQ(v[0].content, "Apple_HFS");
    EXPECT_EQ(v[0].roles, std::vector<std::string>{"Preboot"});
    EXPECT_TRUE(v[0].writable);
    EXPECT_EQ(v[0].size, 0u);  // not a whole number
    EXPECT_EQ(v[1].kind, model::Volume::Kind::Container);
    EXPECT_FALSE(v[1].content);
    EXPECT_EQ(v[2].kind, model::Volume::Kind::Partition);  // class names are compared whole
    EXPECT_TRUE(v[2].roles.empty());
    EXPECT_FALSE(v[2].parent);
    EXPECT_EQ(v[3].kind, model::Volume::Kind::Snapshot);
    EXPECT_FALSE(v[3].name);  // a snapshot takes no full name
    EXPECT_EQ(v[4].name, "Named");

    // In a drive: snapshots without a name are called "Snapshot"; a snapshot
    // whose parent is not in the list lends its mount to nobody.
    const model::Drive d = classify_snapshot(s);
    EXPECT_EQ(d.volumes[3].name, "Snapshot");
    EXPECT_EQ(d.volumes[4].name, "Named");
    for (const auto& vol : d.volumes)
        EXPECT_EQ(vol.mount_point.has_value(), vol.device_name == "disk9s9s1") << vol.device_name;
}

TEST(ClassifyVolumes, SnapshotLendsItsMountOnce) {
    // The first matching volume without a mount point takes it; one that has a
    // mount point already keeps its own; the filesystem stays when known.
    const auto d = classify_snapshot(snap(
        R"({"media":{"class":"M"},"device":{"class":"D"},"children":[)"
        R"({"class":"AppleAPFSVolume","props":{"BSD Name":"disk3s1"},"mount":{"path":"/Volumes/X","filesystem":"apfs",)"
        R"("total":1,"free":1,"read_only":false}},)"
        R"({"class":"AppleAPFSVolume","props":{"BSD Name":"disk3s1"},"da":{"DAVolumeKind":"hfs"}},)"
        R"({"class":"AppleAPFSVolume","props":{"BSD Name":"disk3s1"}},)"
        R"({"class":"AppleAPFSSnapshot","parent":"disk3s1","props":{"BSD Name":"disk3s1s1"},)"
        R"("mount":{"path":"/","filesystem":"apfs","total":9,"free":5,"read_only":false}}]})"));
    ASSERT_EQ(d.volumes.size(), 4u);
    EXPECT_EQ(d.volumes[0].mount_point, "/Volumes/X");
    EXPECT_EQ(d.volumes[1].mount_point, "/");
    EXPECT_EQ(d.volumes[1].filesystem, "hfs");
    EXPECT_EQ(d.volumes[1].free, 5u);
    EXPECT_TRUE(d.volumes[1].writable);
    EXPECT_FALSE(d.volumes[2].mount_point);
    EXPECT_EQ(d.volumes[3].name, "Snapshot");
    EXPECT_EQ(d.volumes[3].mount_point, "/");
}

TEST(ClassifyVolumes, MountedWholeDiskIsItsOwnVolume) {
    // A whole disk is a volume only when it is mounted itself; it comes before
    // anything below it, which keeps its own volumes as before.
    const std::string media = R"({"media":{"class":"IOMedia","props":{"BSD Name":"sdb","Size":4096,"Writable":true}},)"
                              R"("device":{"class":"D"},"da":{"DAVolumeKind":"vfat"},)";
    const std::string child = R"("children":[{"class":"IOMedia","parent":"sdb","props":{"BSD Name":"sdb1"}}])";
    const std::string mount = R"("mount":{"path":"/media/STICK","filesystem":"iso9660","total":9,"free":0,)"
                              R"("read_only":true})";
    struct Case {
        const char* what;
        std::string snapshot;
        std::vector<std::string> volumes;
    };
    const Case cases[] = {
        {"unmounted whole disk", media + R"("children":[]})", {}},
        {"partitioned, not mounted whole", media + child + "}", {"sdb1"}},
        {"mounted whole disk", media + mount + "}", {"sdb"}},
        {"mounted whole disk with partitions below", media + child + "," + mount + "}", {"sdb", "sdb1"}},
    };
    for (const auto& c : cases) {
        const model::Drive d = classify_snapshot(snap(c.snapshot));
        std::vector<std::string> names;
        for (const auto& v : d.volumes) names.push_back(v.device_name);
        EXPECT_EQ(names, c.volumes) << c.what;
    }
    const model::Drive whole = classify_snapshot(snap(media + mount + "}"));
    ASSERT_EQ(whole.volumes.size(), 1u);
    const model::Volume& v = whole.volumes[0];
    EXPECT_EQ(v.kind, model::Volume::Kind::Partition);
    EXPECT_FALSE(v.parent);
    EXPECT_EQ(v.filesystem, "iso9660");  // the mount's, not the description's
    EXPECT_EQ(v.mount_point, "/media/STICK");
    EXPECT_EQ(v.size, 4096u);
    EXPECT_EQ(v.free, 0u);
    EXPECT_FALSE(v.writable);  // mounted read-only, though the medium is writable
}

// A file system written without a label has no name in the disk descriptions; mounted, it is
// named for its file system's size (the one its space is told of, not its partition's), whole
// disk and partition alike. A label, an unmounted volume and a snapshot keep their own rules.
TEST(ClassifyVolumes, AnUnlabelledMountedVolumeIsNamedForItsSize) {
    const std::string mount =
        R"("mount":{"path":"/","filesystem":"ext4","total":270550000000,"free":1,"read_only":false})";
    const std::string sizeless = R"("mount":{"path":"/","filesystem":"ext4","total":0,"free":1,"read_only":false})";
    const std::string disk = R"({"media":{"class":"IOMedia","props":{"BSD Name":"vda","Size":275000000000}},)"
                             R"("device":{"class":"D"},)";
    struct Case {
        const char* what;
        std::string snapshot;
        std::vector<std::optional<std::string>> names;
    };
    const Case cases[] = {
        {"mounted whole disk", disk + mount + "}", {"271 GB Volume"}},
        {"mounted whole disk with a label", disk + R"("da":{"DAVolumeName":"root"},)" + mount + "}", {"root"}},
        {"mounted partition",
         disk + R"("children":[{"class":"IOMedia","parent":"vda","props":{"BSD Name":"vda2","Size":486000000000},)" +
             mount + "}]}",
         {"271 GB Volume"}},
        {"mounted partition whose file system gave no size: the partition's",
         disk + R"("children":[{"class":"IOMedia","parent":"vda","props":{"BSD Name":"vda2","Size":486000000000},)" +
             sizeless + "}]}",
         {"486 GB Volume"}},
        {"unmounted partition",
         disk + R"("children":[{"class":"IOMedia","parent":"vda","props":{"BSD Name":"vda2","Size":486000000000}}]})",
         {std::nullopt}},
        {"mounted snapshot",
         disk + R"("children":[{"class":"AppleAPFSSnapshot","parent":"vda","props":{"BSD Name":"vda2s1"},)" + mount +
             "}]}",
         {"Snapshot"}},
    };
    for (const auto& c : cases) {
        const model::Drive d = classify_snapshot(snap(c.snapshot));
        std::vector<std::optional<std::string>> names;
        for (const auto& v : d.volumes) names.push_back(v.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(ClassifyVolumes, PartitionTypeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple_APFS"},
        {"7c3457ef-0000-11aa-aa11-00306543ecac", "Apple_APFS"},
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

// ---------------------------------------------------------------- property readers

TEST(ClassifyProps, Readers) {
    auto v = json::parse(R"({"t":"  x y\n","blank":" \u00a0","n":0,"one":1,"neg":-3,"f0":0.0,"e":1e2,)"
                         R"("Yes":"Yes","yes":"yes","true":"true","TRUE":"TRUE","no":"no","b":false,"nil":null,)"
                         R"("list":[1],"obj":{},"big":18446744073709551615,"huge":18446744073709551616})");
    ASSERT_TRUE(v);
    const Props& m = v->as_object();
    struct Case {
        const char* key;
        std::optional<std::string> str;
        std::optional<bool> flag;
        std::optional<std::uint64_t> whole;
    };
    const Case cases[] = {
        {"t", "x y", false, std::nullopt},
        {"blank", std::nullopt, false, std::nullopt},
        {"n", std::nullopt, false, 0},
        {"one", std::nullopt, true, 1},
        {"neg", std::nullopt, true, std::nullopt},
        {"f0", std::nullopt, true, std::nullopt},
        {"e", std::nullopt, true, std::nullopt},
        {"Yes", "Yes", true, std::nullopt},
        {"yes", "yes", true, std::nullopt},
        {"true", "true", true, std::nullopt},
        {"TRUE", "TRUE", false, std::nullopt},
        {"no", "no", false, std::nullopt},
        {"b", std::nullopt, false, std::nullopt},
        {"nil", std::nullopt, std::nullopt, std::nullopt},
        {"list", std::nullopt, std::nullopt, std::nullopt},
        {"obj", std::nullopt, std::nullopt, std::nullopt},
        {"big", std::nullopt, true, 18446744073709551615ull},
        {"huge", std::nullopt, true, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_of(m, c.key), c.str) << c.key;
        EXPECT_EQ(bool_of(m, c.key), c.flag) << c.key;
        EXPECT_EQ(whole_of(m, c.key), c.whole) << c.key;
    }
}

TEST(ClassifySortKey, NaturalOrder) {
    using K = std::tuple<std::string, std::uint64_t, std::string>;
    EXPECT_EQ(device_name_sort_key("disk4s1"), (K{"disk", 4, "s1"}));
    EXPECT_EQ(device_name_sort_key("disk"), (K{"disk", 0, ""}));
    EXPECT_EQ(device_name_sort_key(""), (K{"", 0, ""}));
    EXPECT_EQ(device_name_sort_key("disk99999999999999999999s2"), (K{"disk", 0, "s2"}));
    std::vector<std::string> names = {"disk10", "disk4s1", "disk2", "disk4", "disk0", " "};
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return device_name_sort_key(a) < device_name_sort_key(b); });
    EXPECT_EQ(names, (std::vector<std::string>{" ", "disk0", "disk2", "disk4", "disk4s1", "disk10"}));
}

// ---------------------------------------------------------------- snapshot JSON

TEST(ClassifySnapshotJson, MinimalSnapshotWrittenWhole) {
    auto s = read_one(R"({"media":{"class":"IOMedia"},"device":{"class":"X"}})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, (DiskSnapshot{{"IOMedia", "", 0, {}}, {}, {"X", "", 0, {}}, {}, {}, {}, std::nullopt}));
    EXPECT_EQ(json::dump(to_value(std::vector<DiskSnapshot>{*s})),
              R"([{"ancestors":[],"children":[],"da":{},"device":{"class":"X","entry_id":0,"name":"","props":{}},)"
              R"("driver":{"class":"","entry_id":0,"name":"","props":{}},)"
              R"("media":{"class":"IOMedia","entry_id":0,"name":"","props":{}},"mount":null}])");
}

TEST(ClassifySnapshotJson, MediaNodesAndMounts) {
    auto s = read_one(R"({"media":{"class":"M","comment":"x"},"device":{"class":"D"},"mount":null,"comment":[1],)"
                      R"("children":[{"class":"IOMedia","parent":null,"entry_id":5},)"
                      R"({"mount":{"total":10,"read_only":true,"free":2,"filesystem":"apfs","path":"/V"},)"
                      R"("class":"AppleAPFSVolume","parent":"disk3"}]})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(s->mount);
    ASSERT_EQ(s->children.size(), 2u);
    EXPECT_FALSE(s->children[0].parent);
    EXPECT_EQ(s->children[1].mount, (MountInfo{"/V", "apfs", 10, 2, true, std::nullopt, std::nullopt}));
    const std::string out = json::dump(to_value(*s));
    EXPECT_NE(out.find(R"("children":[{"class":"IOMedia","da":{},"entry_id":5,"mount":null,"parent":null,"props":{}},)"
                       R"({"class":"AppleAPFSVolume","da":{},"entry_id":0,"mount":{"filesystem":"apfs","free":2,)"
                       R"("path":"/V","read_only":true,"total":10},"parent":"disk3","props":{}}])"),
              std::string::npos)
        << out;
}

TEST(ClassifySnapshotJson, PropsKeepEveryValueSortedByKey) {
    auto s = read_one(R"({"media":{"class":"M","props":{"z":{"b":[1,{"y":null,"x":true}],"a":-1.5},"A":"s",)"
                      R"("m":false,"n":18446744073709551615,"dup":1,"dup":2,"e":[],"o":{}}},"device":{"class":"D"}})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(find(s->media.props, "dup")->as_uint(), 2u);  // the last of a key given twice
    EXPECT_EQ(json::dump(*to_value(*s).find("media")->find("props")),
              R"({"A":"s","dup":2,"e":[],"m":false,"n":18446744073709551615,"o":{},)"
              R"("z":{"a":-1.5,"b":[1,{"x":true,"y":null}]}})");

    // Maps built in code are written sorted too.
    DiskSnapshot built;
    built.da = {{"b", 1}, {"a", json::Object{{"d", 1}, {"c", 2}}}};
    EXPECT_EQ(json::dump(*to_value(built).find("da")), R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(ClassifySnapshotJson, ReadErrors) {
    struct Case {
        const char* text;
        const char* description;
    };
    const Case cases[] = {
        {R"({"device":{"class":"D"}})", "missing field `media`"},
        {R"({"media":{"class":"M"}})", "missing field `device`"},
        {R"({"media":{"name":"M"},"device":{"class":"D"}})", "missing field `class`"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"children":[{"entry_id":1}]})", "missing field `class`"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"mount":{"path":"/","filesystem":"apfs","total":1,"free":1}})",
         "missing field `read_only`"},
        {R"({"media":{"class":"M"},"media":{"class":"M"},"device":{"class":"D"}})", "duplicate field `media`"},
        {R"(7)", "invalid type: integer `7`, expected struct DiskSnapshot"},
        {R"({"media":"disk0","device":{"class":"D"}})", "invalid type: string \"disk0\", expected struct RegNode"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"children":[true]})",
         "invalid type: boolean `true`, expected struct MediaNode"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"mount":"/"})",
         "invalid type: string \"/\", expected struct MountInfo"},
        {R"({"media":{"class":"M","props":[]},"device":{"class":"D"}})", "invalid type: sequence, expected a map"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"da":null})", "invalid type: null, expected a map"},
        {R"({"media":{"class":"M","entry_id":-1},"device":{"class":"D"}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"media":{"class":"M"},"device":{"class":"D"},"ancestors":{}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto s = read_one(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().description, c.description) << c.text;
        EXPECT_TRUE(s.error().offset) << c.text;
    }

    json::Parser list("[{\"media\":{\"class\":\"M\"},\"device\":{\"class\":\"D\"}},{}]");
    auto r = read_snapshots(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing field `media` at line 1 column 50");
}

TEST(ClassifyIoStats, Counters) {
    auto stats = json::parse(R"j({"Bytes (Read)":1000,"Bytes (Write)":2000,"Errors (Read)":1,"Errors (Write)":2.0,)j"
                             R"j("Retries (Read)":"3","Retries (Write)":18446744073709551615,"Latency":9})j");
    ASSERT_TRUE(stats);
    // A counter that isn't a whole number counted nothing: none, never 0.
    EXPECT_EQ(io_stats(&*stats),
              (health::IoStats{1000, 2000, 1, std::nullopt, std::nullopt, 18446744073709551615ull}));
    EXPECT_EQ(io_stats(nullptr), health::IoStats{});
    const json::Value list = json::Array{1, 2};
    EXPECT_EQ(io_stats(&list), health::IoStats{});

    // The driver node of a recorded snapshot carries them.
    const auto s = snap(R"j({"media":{"class":"M"},"device":{"class":"D"},"driver":{"class":"D",)j"
                        R"j("props":{"Statistics":{"Bytes (Read)":5}}}})j");
    EXPECT_EQ(io_stats(find(s.driver.props, "Statistics")).bytes_read, 5u);
}

}  // namespace classify_test
