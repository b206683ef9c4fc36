// SPDX-License-Identifier: GPL-3.0-or-later
// The recorded demo's adapter: disk descriptions in the registry's own words, read from JSON and
// turned into the facts a live scan gives.
#include "drives/recorded.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drives/classify.hpp"
#include "test_helpers/paths.hpp"

namespace recorded_test {

using namespace zelvar;
using namespace zelvar::recorded;
using model::Interface;
using model::Protocol;
using platform::devices::Bus;

namespace {

// Recorded snapshots are classified through the facts they give.
model::Drive classify_snapshot(const DiskSnapshot& s) { return drive_of(s); }
// The counters of a snapshot whose driver holds `statistics`.
health::IoStats io_stats(const json::Value* statistics) {
    DiskSnapshot s;
    // The value goes in as the driver node's "Statistics" property, so it takes the same way
    // through facts_of as a recorded one. A null pointer leaves the driver without props, which is
    // how a disk with no counters looks.
    if (statistics) s.driver.props.emplace_back("Statistics", *statistics);
    // When the snapshot yields no statistics, default-made ones are classified in their place, so
    // a caller gets an IoStats in either case and compares it with an empty one.
    return classify::io_stats(facts_of(s).statistics.value_or(platform::devices::DiskStatistics{}));
}

// Reads one snapshot and then closes the parser, in that order, since finish() judges what is left
// after the value. An error from either step goes back to the caller, which lets the error tests
// look at its description and offset.
json::Read<DiskSnapshot> read_one(std::string_view text) {
    json::Parser p(text);
    ZV_TRY_ASSIGN(DiskSnapshot s, read_snapshot(p));
    ZV_TRY(p.finish());
    return s;
}

// A snapshot from JSON text; the test fails when it does not read.
DiskSnapshot snap(std::string_view text) {
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed read is noted with
    // EXPECT_TRUE and the test runs on with an empty snapshot. The streamed message is evaluated
    // only on failure, so error() isn't called on a good read.
    auto s = read_one(text);
    EXPECT_TRUE(s) << text << ": " << s.error().message();
    return s ? *s : DiskSnapshot{};
}

// A snapshot whose device has these props and whose ancestors have these classes
// (and empty props), written compactly for the rule tables.
DiskSnapshot device(std::string device_class, std::string device_props, std::vector<std::string> ancestors = {},
                    std::string da = "{}") {
    // The props and the description are spliced in as raw JSON, so callers pass whole objects such
    // as "{}". Class names land between quotes unescaped and must hold no quote or backslash. The
    // device has entry id 7, which no ancestor made here shares.
    std::string text = R"({"media":{"class":"IOMedia"},"device":{"class":")" + device_class +
                       R"(","entry_id":7,"props":)" + device_props + R"(},"da":)" + da + R"(,"ancestors":[)";
    // Ancestors keep the order of the list, the nearest to the device first, with a comma before
    // each one but the first. For {"A", "B"} this gives A the entry id 100 and B 101; their props
    // are left out and read as empty.
    for (std::size_t i = 0; i < ancestors.size(); ++i)
        text += (i ? "," : "") + std::string(R"({"class":")") + ancestors[i] + R"(","entry_id":)" +
                std::to_string(100 + i) + "}";
    // Closes the ancestors' array and then the snapshot's object. A mistake in the spliced parts
    // shows up here as a failed read with the whole text in the message.
    return snap(text + "]}");
}

// Gives the file's bytes unchanged. A file that can't be opened gives an empty string and no
// error, so the caller learns of it only when it parses the text.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// Each case of the fixture holds a name, a snapshot and the drive record expected from it. The
// snapshot is checked twice: through classification against that record, and through writing and
// reading back against itself.
TEST(RecordedDrive, RecordedSnapshots) {
    const std::string text = read_file(std::string(zelvar::testing::fixtures_dir()) + "/classify/drives.json");
    auto cases = json::parse(text);
    ASSERT_TRUE(cases) << cases.error().message();
    // The count is pinned because the loop below would pass without checking anything on an empty
    // list. A case added to the fixture needs this number raised too.
    ASSERT_EQ(cases->as_array().size(), 7u);
    for (const auto& c : cases->as_array()) {
        // The results of find() are used without a check, so every case in the fixture must have
        // the keys "name", "snapshot" and "drive".
        const std::string name = c.find("name")->as_string();
        // The snapshot is turned back into text because read_one works on text. That way the
        // fixture passes through the same reader as a recording would, not through a shortcut from
        // parsed values.
        const std::string snapshot_text = json::dump(*c.find("snapshot"));
        auto s = read_one(snapshot_text);
        ASSERT_TRUE(s) << name << ": " << s.error().message();
        // The two records are compared as text, so the order of the keys counts as well as the
        // values: the fixture must list a drive's keys in the order to_json writes them.
        EXPECT_EQ(model::to_json(classify_snapshot(*s)), json::dump(*c.find("drive"))) << name;

        // Written and read back, a snapshot gives the same record.
        auto again = read_one(json::dump(to_value(*s)));
        ASSERT_TRUE(again) << name << ": " << again.error().message();
        EXPECT_EQ(*again, *s) << name;
    }
}

TEST(RecordedDrive, EmptySnapshot) {
    DiskSnapshot s;
    // The name ends in the suffix twice and the expected model is "Mystery", so the suffix has to
    // be removed repeatedly. Stopping after one would leave "Mystery Media".
    s.media.name = "Mystery Media Media";
    const model::Drive d = classify_snapshot(s);
    // The whole record is pinned to show what a drive gets when nothing is known but its media
    // name: interface "other", protocol and medium "unknown", no flag set, and no health support,
    // with a reason in words. The key is the model and a bar with nothing after it, as there is
    // neither a serial nor a BSD name.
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

// The identity is put together from three places: the device's characteristics, the props of its
// ancestors and the disk arbitration description. Each field is looked up by itself, so one drive
// can take its model from one place and its serial from another.
TEST(RecordedDrive, IdentityFallbacks) {
    struct Case {
        const char* name;
        std::string ancestor_props;
        std::string characteristics;
        std::string da;
        const char* model;
        std::optional<std::string> vendor, serial, firmware;
    };
    // In the first row the ancestor's "WDC X" wins the model over "Prod" and "DAModel", yet the
    // serial is "S2", trimmed, from the characteristics and not the ancestor's "S1"; the firmware
    // "F1" comes from the ancestor because the characteristics give none. In the last row the
    // model number is 7, which is no text, so "P" is taken, and the characteristics' vendor "V0"
    // and revision "R0" beat "V1" and "DAR".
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
        // The ancestor's props belong to A1, the second ancestor, and A0 has none. A lookup that
        // stopped at the nearest ancestor would miss them.
        auto s = snap(R"({"media":{"class":"IOMedia","props":{"BSD Name":"disk2"}},"device":{"class":"D","props":)"
                      R"({"Device Characteristics":)" +
                      c.characteristics + R"(}},"ancestors":[{"class":"A0"},{"class":"A1","props":)" +
                      c.ancestor_props + R"(}],"da":)" + c.da + "}");
        const model::Drive d = classify_snapshot(s);
        EXPECT_EQ(d.model, c.model) << c.name;
        EXPECT_EQ(d.vendor, c.vendor) << c.name;
        EXPECT_EQ(d.serial, c.serial) << c.name;
        EXPECT_EQ(d.firmware, c.firmware) << c.name;
        // The expected key is built from the drive's own model and serial, which the lines above
        // have checked, and the BSD name of the media node. This shows that classification hands
        // on that name too.
        EXPECT_EQ(d.key, model::Drive::make_key(d.model, d.serial, "disk2")) << c.name;
    }
}

TEST(RecordedDrive, MediumAndInternal) {
    struct Case {
        const char* props;
        const char* da;
        model::Medium medium;
        bool internal;
    };
    // The medium comes from "Medium Type" inside the characteristics, so characteristics that are
    // plain text give Unknown even when the text is "Solid State". "Hybrid" names no medium here;
    // that row is an SSD because its NVMe property, the number 1, counts as true. For the internal
    // flag, the location is matched in any case and with blanks trimmed ("INTERNAL", "Internal "),
    // and the description's "yes" counts as true.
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

TEST(RecordedDrive, UsbBridge) {
    // A USB interface without a device node above gives no bridge record.
    auto no_device = classify_snapshot(device("IOSCSIPeripheralDeviceType00", "{}", {"IOUSBMassStorageDriverNub"}));
    // The driver nub's class is enough to make the interface USB, and the device's own class gives
    // SCSI. The bridge record needs a USB device node, which is missing here, so it stays absent.
    EXPECT_EQ(no_device.interface, Interface::Usb);
    EXPECT_EQ(no_device.protocol, Protocol::Scsi);
    EXPECT_FALSE(no_device.usb);

    // The legacy device class counts when equal, not when merely contained.
    auto legacy =
        classify_snapshot(device("D", R"({"Physical Interconnect":"USB"})", {"IOUSBDeviceNub", "IOUSBDevice"}));
    ASSERT_TRUE(legacy.usb);
    // The device node has no props, so the record is present but empty. That differs from the
    // absent record above: a bridge was found, and nothing is known about it.
    EXPECT_EQ(*legacy.usb, model::UsbInfo{});

    // A bridge is read only for drives classified as USB.
    auto tb = classify_snapshot(device("D", R"({"Physical Interconnect":"Thunderbolt"})", {"IOUSBHostDevice"}));
    EXPECT_EQ(tb.interface, Interface::Usb);  // the class test wins over the interconnect
    auto sata =
        classify_snapshot(snap(R"({"media":{"class":"IOMedia"},"device":{"class":"D","props":{"Physical )"
                                R"(Interconnect":"SATA"}},"ancestors":[{"class":"Hub","props":{"idVendor":1}}]})"));
    // The ancestor has an "idVendor", but SATA and a class without USB in it make this no USB
    // drive, so the vendor id is not looked at.
    EXPECT_FALSE(sata.usb);

    // Neither id is a whole number as the readers see it: -1 is negative and 1e2 is written with
    // an exponent, so both stay absent instead of becoming 0 or 100. Of the two vendor keys " V "
    // wins over "W" and is trimmed, and the product comes from "USB Product Name".
    auto uas = classify_snapshot(snap(
        R"({"media":{"class":"IOMedia"},"device":{"class":"D"},"ancestors":[)"
        R"({"class":"IOUSBHostDevice","props":{"idVendor":-1,"idProduct":1e2,"kUSBVendorString":" V ",)"
        R"("USB Vendor Name":"W","kUSBProductString":"","USB Product Name":"P"}},{"class":"AppleUASController"}]})"));
    ASSERT_TRUE(uas.usb);
    // The last field is true because of the AppleUASController among the ancestors; the device
    // node itself says nothing about it.
    EXPECT_EQ(*uas.usb, (model::UsbInfo{std::nullopt, std::nullopt, "V", "P", std::nullopt, true}));
    EXPECT_EQ(uas.model, "P");  // the bridge's product is the model of last resort but one
    EXPECT_EQ(uas.vendor, "V");
}

// ---------------------------------------------------------------- the registry's words as values

// The interconnect's words name a bus, in any case; its location decides between an internal and an
// external PCI Express link and marks an image file.
TEST(RecordedBus, TheRegistryWordsNameABus) {
    struct Case {
        std::optional<std::string> type, location;
        Bus bus;
        std::optional<std::string> name;
    };
    // Some rows guard the order and strictness of the tests. "USB" with the location "FILE" is an
    // image, so the location is looked at before the type. "ATAPI" contains "ATA" and still gives
    // Other, so "ATA" has to match as a whole word. "PCI-Express" is Pcie with "Internal" and
    // Thunderbolt with "eXternal".
    const Case cases[] = {
        {"Apple Fabric", "Internal", Bus::Fabric, {}},
        {"APPLE FABRIC", "", Bus::Fabric, {}},
        {"PCI-Express", "Internal", Bus::Pcie, {}},
        {"PCI-Express", "eXternal", Bus::Thunderbolt, {}},
        {"Thunderbolt", "External", Bus::Thunderbolt, {}},
        {"USB4", "External", Bus::Usb, {}},  // "usb" is looked at first
        {"USB", "External", Bus::Usb, {}},
        {"SATA", "Internal", Bus::Ata, {}},
        {"ATA", "Internal", Bus::Ata, {}},
        {"SAS", "Internal", Bus::Sas, {}},
        {"IEEE 1394", "External", Bus::Firewire, {}},
        {"Secure Digital", "Internal", Bus::SdCard, {}},
        {"SD", "Internal", Bus::SdCard, {}},
        {"Virtual Interface", "Internal", Bus::Image, {}},
        {"USB", "FILE", Bus::Image, {}},
        {"ATAPI", "Internal", Bus::Other, "ATAPI"},  // words no bus names are kept for the label
        {std::nullopt, "File", Bus::Other, {}},      // a location alone says nothing
    };
    // Bus and name are compared as a pair, so each row that names a known bus also checks that no
    // leftover word is kept for the label.
    for (const auto& c : cases)
        EXPECT_EQ(bus_of(c.type, c.location), std::make_pair(c.bus, c.name))
            << c.type.value_or("(none)") << " / " << c.location.value_or("(none)");
}

// The type is searched from the device upwards, and within a node first in its "Protocol
// Characteristics" and then among its own keys. A node that gives no type is passed over.
TEST(RecordedBus, TheInterconnectIsTheNearestNodes) {
    struct Case {
        const char* what;
        DiskSnapshot snapshot;
        Bus bus;
    };
    // In the first row the device says "External" and ancestor A says "File", both without a type.
    // Joined to B's "PCI-Express", the first would give Thunderbolt and the second an image; the
    // expected Pcie shows that both locations are dropped. In the last row the location in the
    // characteristics still counts although the type comes from beside them, hence Thunderbolt.
    const Case cases[] = {
        {"the first ancestor that names one, with its own location",
         snap(R"({"media":{"class":"M"},"device":{"class":"D","props":{"Physical Interconnect Location":"External"}},)"
              R"("ancestors":[{"class":"A","props":{"Physical Interconnect Location":"File"}},)"
              R"({"class":"B","props":{"Protocol Characteristics":{"Physical Interconnect":"PCI-Express",)"
              R"("Physical Interconnect Location":"Internal"}}}]})"),
         Bus::Pcie},
        {"characteristics that are no dictionary: the node's own keys",
         device("D", R"({"Protocol Characteristics":["x"],"Physical Interconnect":"SAS"})"), Bus::Sas},
        {"characteristics without a type: the node's own key",
         device("D", R"({"Protocol Characteristics":{"Physical Interconnect Location":"External"},)"
                     R"("Physical Interconnect":"PCI-Express"})"),
         Bus::Thunderbolt},
    };
    for (const auto& c : cases) EXPECT_EQ(facts_of(c.snapshot).bus, c.bus) << c.what;
}

// The classes of the nodes on the way to the disk say what it passes through; a disk image is known
// by its own class or its description.
TEST(RecordedBus, TheWayFromTheNodesClasses) {
    using platform::devices::Way;
    struct Case {
        DiskSnapshot snapshot;
        // A pointer to a member picks the one flag a row looks at. The other flags of the same
        // snapshot aren't checked, so a row doesn't claim that they are clear.
        bool Way::*flag;
        bool set;
    };
    // The rows mix classes of the device itself with classes of ancestors. NVMe, SCSI and image
    // are shown on the device's own class, and ATA, USB, UAS and Thunderbolt on an ancestor's. The
    // Thunderbolt node stands second, behind a PCI one, so the search has to go past the nearest
    // ancestor.
    const Case cases[] = {
        {device("IONVMeBlockStorageDevice", "{}"), &Way::nvme, true},
        {device("D", "{}", {"AppleAHCIPort"}), &Way::ata, true},
        {device("IOSCSIPeripheralDeviceType00", "{}"), &Way::scsi, true},
        {device("D", "{}", {"IOUSBHostInterface", "IOUSBHostDevice"}), &Way::usb, true},
        {device("D", "{}", {"IOUSBAttachedSCSI"}), &Way::uas, true},
        {device("D", "{}", {"IOPCIDevice", "IOThunderboltSwitchType3"}), &Way::thunderbolt, true},
        {device("IOHDIXHDDriveOutKernel", "{}"), &Way::image, true},
        {device("D", "{}", {}, R"({"DADeviceProtocol":"DISK IMAGE"})"), &Way::image, true},
        {device("D", "{}", {"AppleDiskImageDevice"}), &Way::image, false},  // only the device's own class
    };
    // The rows have no names, so a failure is reported by its index, counted from 0.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(facts_of(cases[i].snapshot).way.*cases[i].flag, cases[i].set) << "case " << i;
}

TEST(RecordedBus, TheBridgeByItsName) {
    const auto bridge = [](const char* name) {
        // The name is read from the device's "USB Bridge" property. An unknown name and a missing
        // property end alike, with no family.
        return facts_of(device("D", std::string(R"({"USB Bridge":")") + name + R"("})")).smart.bridge;
    };
    EXPECT_EQ(bridge("Realtek"), platform::root::usb_bridge::Family::Realtek);
    EXPECT_EQ(bridge("JMicron"), platform::root::usb_bridge::Family::Jmicron);
    EXPECT_EQ(bridge("realtek"), std::nullopt);  // names are matched exactly
    EXPECT_EQ(facts_of(device("D", "{}")).smart.bridge, std::nullopt);
}

// Any ancestor answering ATA health requests speaks before every one answering NVMe ones.
TEST(RecordedBus, HealthFromTheNearestAnsweringAncestor) {
    const auto ata = facts_of(snap(R"({"media":{"class":"M"},"device":{"class":"D","props":{"SMART Capable":false}},)"
                                   R"("ancestors":[{"class":"A","entry_id":1,"props":{"NVMe SMART Capable":true}},)"
                                   R"({"class":"B","entry_id":2,"props":{"SMART Capable":"true"}}]})"));
    // These are entry ids, not positions in the list: B has 2 and A has 1. Both are kept side by
    // side, and the text "true" counts as a yes just as the boolean does.
    EXPECT_EQ(ata.smart.ata_above, 2u);
    EXPECT_EQ(ata.smart.nvme_above, 1u);
    // The device's own answer stays false although an ancestor says yes; the two are separate
    // facts.
    EXPECT_EQ(ata.smart.ata, false);
    const auto nvme = facts_of(snap(R"({"media":{"class":"M"},"device":{"class":"D"},"ancestors":[)"
                                    R"({"class":"A","entry_id":1,"props":{"SMART Capable":"no"}},)"
                                    R"({"class":"B","entry_id":2,"props":{"NVMe SMART Capable":true}}]})"));
    // A's "no" is a text that reads as false, so having the key is not enough to be taken as
    // answering.
    EXPECT_EQ(nvme.smart.ata_above, std::nullopt);
    EXPECT_EQ(nvme.smart.nvme_above, 2u);
}

// ---------------------------------------------------------------- volumes

TEST(RecordedVolumes, KindsNamesAndRoles) {
    // The five children are told apart by class: IOMedia, a container, a class that is close to a
    // volume's but not equal, and two snapshots. The results keep the children's order, which the
    // indexes below rely on.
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
    const auto v = classify::volumes(facts_of(s).children);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].kind, model::Volume::Kind::Partition);
    EXPECT_EQ(v[0].name, "Full");
    EXPECT_EQ(v[0].content, "Apple_HFS");
    EXPECT_EQ(v[0].roles, std::vector<std::string>{"Preboot"});
    EXPECT_TRUE(v[0].writable);
    EXPECT_EQ(v[0].size, 0u);  // not a whole number
    EXPECT_EQ(v[1].kind, model::Volume::Kind::Container);
    // The container's node does have a "Content" of "x", and it is left out of the volume all the
    // same.
    EXPECT_FALSE(v[1].content);
    EXPECT_EQ(v[2].kind, model::Volume::Kind::Partition);  // class names are compared whole
    // The role is a dictionary here, not text, so it gives no role at all instead of an error.
    EXPECT_TRUE(v[2].roles.empty());
    EXPECT_FALSE(v[2].parent);
    EXPECT_EQ(v[3].kind, model::Volume::Kind::Snapshot);
    EXPECT_EQ(v[3].name, "Snapshot");  // a snapshot takes no full name, and one without a name is called so
    // The name from the disk arbitration description is taken for a snapshot too, ahead of the
    // fallback "Snapshot".
    EXPECT_EQ(v[4].name, "Named");

    // A snapshot whose parent is not in the list lends its mount to nobody.
    const model::Drive d = classify_snapshot(s);
    // The snapshot's parent is "disk9s9", while the list has "disk9", "disk9s1" and others that
    // only resemble it. Names are matched whole, so the snapshot itself is left as the one volume
    // with a mount point.
    for (const auto& vol : d.volumes)
        EXPECT_EQ(vol.mount_point.has_value(), vol.device_name == "disk9s9s1") << vol.device_name;
}

TEST(RecordedVolumes, SnapshotLendsItsMountOnce) {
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
    // Three volumes share the name "disk3s1". The first is mounted at "/Volumes/X" and is passed
    // over, the second takes "/", and the third gets nothing because the mount has been lent by
    // then.
    EXPECT_EQ(d.volumes[1].mount_point, "/");
    EXPECT_EQ(d.volumes[1].filesystem, "hfs");
    // The free space comes along with the lent mount, while the filesystem "hfs" from the volume's
    // own description is kept over the mount's "apfs".
    EXPECT_EQ(d.volumes[1].free, 5u);
    // The volume's node has no "Writable" property; it becomes writable because the lent mount is
    // not read-only.
    EXPECT_TRUE(d.volumes[1].writable);
    EXPECT_FALSE(d.volumes[2].mount_point);
    EXPECT_EQ(d.volumes[3].name, "Snapshot");
    // Lending copies the mount, so the snapshot still has its own afterwards.
    EXPECT_EQ(d.volumes[3].mount_point, "/");
}

// The volumes a recorded Mac keeps for itself are hidden: by their role, by their place under
// /System/Volumes but the data volume's, or as classification's system partitions; one hidden
// already stays so.
TEST(RecordedVolumes, TheMacsOwnVolumesAreHidden) {
    struct Case {
        const char* what;
        std::vector<std::string> roles;
        std::optional<std::string> mount, content;
        bool hidden;
    };
    // The first four rows must stay visible. "/System/Volumes/Data" is the exception under its
    // folder, and "System" and "Backup" are roles that don't hide. One hiding role among several
    // is enough, as "Data" with "Recovery" shows. The content rows have no roles, so the content
    // alone decides there.
    const Case cases[] = {
        {"the system", {"System"}, "/", std::nullopt, false},
        {"the data volume", {"Data"}, "/System/Volumes/Data", std::nullopt, false},
        {"a backup", {"Backup"}, "/Volumes/Backups", std::nullopt, false},
        {"a stick", {}, "/Volumes/STICK", "Microsoft Basic Data", false},
        {"preboot", {"Preboot"}, std::nullopt, std::nullopt, true},
        {"one of several roles", {"Data", "Recovery"}, std::nullopt, std::nullopt, true},
        {"each system role", {"VM"}, std::nullopt, std::nullopt, true},
        {"", {"Update"}, std::nullopt, std::nullopt, true},
        {"", {"xART"}, std::nullopt, std::nullopt, true},
        {"", {"Hardware"}, std::nullopt, std::nullopt, true},
        {"", {"Installer"}, std::nullopt, std::nullopt, true},
        {"mounted for the system", {}, "/System/Volumes/Preboot", std::nullopt, true},
        {"the recovery container", {}, std::nullopt, "Apple_APFS_Recovery", true},
        {"the boot container", {}, std::nullopt, "Apple_APFS_ISC", true},
        {"the firmware's", {}, "/Volumes/EFI", "EFI", true},
    };
    for (const Case& c : cases) {
        // hide_system_volumes changes the list in place, so each row gets a fresh volume, and a
        // flag set for one row can't carry over to the next.
        std::vector<model::Volume> volumes(1);
        volumes[0].device_name = "disk3s1";
        volumes[0].name = "Volume";
        volumes[0].roles = c.roles;
        volumes[0].mount_point = c.mount;
        volumes[0].content = c.content;
        hide_system_volumes(volumes);
        // Some rows have no description, so the message adds the first role to tell them apart.
        EXPECT_EQ(volumes[0].hidden, c.hidden) << c.what << " " << (c.roles.empty() ? "" : c.roles[0]);
    }
    // This volume has no role, mount point or content that could hide it, so the flag can be true
    // afterwards only if it was left alone.
    std::vector<model::Volume> kept(1);
    kept[0].hidden = true;
    hide_system_volumes(kept);
    EXPECT_TRUE(kept[0].hidden);
}

// ---------------------------------------------------------------- property readers

TEST(RecordedProps, Readers) {
    // One object feeds all three readers, so each value is also read as the types it isn't. The
    // "blank" text holds a no-break space beside a plain one, and trimming has to remove both for
    // it to count as missing.
    auto v = json::parse(R"({"t":"  x y\n","blank":" \u00a0","n":0,"one":1,"neg":-3,"f0":0.0,"e":1e2,)"
                         R"("Yes":"Yes","yes":"yes","true":"true","TRUE":"TRUE","no":"no","b":false,"nil":null,)"
                         R"("list":[1],"obj":{},"big":18446744073709551615,"huge":18446744073709551616})");
    ASSERT_TRUE(v);
    // This refers into the parsed value, which must outlive it; the readers below take it as it
    // is.
    const Props& m = v->as_object();
    struct Case {
        const char* key;
        std::optional<std::string> str;
        std::optional<bool> flag;
        std::optional<std::uint64_t> whole;
    };
    // As a flag, the integer 0 is false while other numbers, even 0.0, are true. Of the texts here
    // "Yes", "yes" and "true" are true and the rest false, "TRUE" included; null, lists and
    // dictionaries give no answer. As a whole number, an integer from 0 to 18446744073709551615 is
    // taken. One more than that doesn't fit and gives none, though it still counts as true.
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

// ---------------------------------------------------------------- snapshot JSON

TEST(RecordedSnapshotJson, MinimalSnapshotWrittenWhole) {
    auto s = read_one(R"({"media":{"class":"IOMedia"},"device":{"class":"X"}})");
    ASSERT_TRUE(s) << s.error().message();
    // Only the two classes were given. A node's missing name reads as empty and its entry id as 0,
    // and the driver, lists, description and mount are optional.
    EXPECT_EQ(*s, (DiskSnapshot{{"IOMedia", "", 0, {}}, {}, {"X", "", 0, {}}, {}, {}, {}, std::nullopt}));
    // The writer leaves nothing out at this level: fields absent from the input appear with their
    // defaults, the missing mount as null, and the keys in alphabetical order.
    EXPECT_EQ(json::dump(to_value(std::vector<DiskSnapshot>{*s})),
              R"([{"ancestors":[],"children":[],"da":{},"device":{"class":"X","entry_id":0,"name":"","props":{}},)"
              R"("driver":{"class":"","entry_id":0,"name":"","props":{}},)"
              R"("media":{"class":"IOMedia","entry_id":0,"name":"","props":{}},"mount":null}])");
}

TEST(RecordedSnapshotJson, MediaNodesAndMounts) {
    // Unknown keys such as "comment" are skipped in a node and in the snapshot, whatever value
    // they hold. A null mount or parent reads as absent, and the second child shows that keys may
    // come in any order.
    auto s = read_one(R"({"media":{"class":"M","comment":"x"},"device":{"class":"D"},"mount":null,"comment":[1],)"
                      R"("children":[{"class":"IOMedia","parent":null,"entry_id":5},)"
                      R"({"mount":{"total":10,"read_only":true,"free":2,"filesystem":"apfs","path":"/V"},)"
                      R"("class":"AppleAPFSVolume","parent":"disk3"}]})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(s->mount);
    ASSERT_EQ(s->children.size(), 2u);
    EXPECT_FALSE(s->children[0].parent);
    EXPECT_EQ(s->children[1].mount, (MountInfo{"/V", "apfs", 10, 2, true, std::nullopt, std::nullopt}));
    // Only a part of the output is searched for. A missing mount or parent is written as null, but
    // the two absent optional fields at the end of a mount are left out altogether.
    const std::string out = json::dump(to_value(*s));
    EXPECT_NE(out.find(R"("children":[{"class":"IOMedia","da":{},"entry_id":5,"mount":null,"parent":null,"props":{}},)"
                       R"({"class":"AppleAPFSVolume","da":{},"entry_id":0,"mount":{"filesystem":"apfs","free":2,)"
                       R"("path":"/V","read_only":true,"total":10},"parent":"disk3","props":{}}])"),
              std::string::npos)
        << out;
}

TEST(RecordedSnapshotJson, PropsKeepEveryValueSortedByKey) {
    auto s = read_one(R"({"media":{"class":"M","props":{"z":{"b":[1,{"y":null,"x":true}],"a":-1.5},"A":"s",)"
                      R"("m":false,"n":18446744073709551615,"dup":1,"dup":2,"e":[],"o":{}}},"device":{"class":"D"}})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(find(s->media.props, "dup")->as_uint(), 2u);  // the last of a key given twice
    // Sorting reaches into nested dictionaries and those inside lists, while lists keep their own
    // order. "A" comes before "dup" because capitals sort before small letters by their byte
    // values.
    EXPECT_EQ(json::dump(*to_value(*s).find("media")->find("props")),
              R"({"A":"s","dup":2,"e":[],"m":false,"n":18446744073709551615,"o":{},)"
              R"("z":{"a":-1.5,"b":[1,{"x":true,"y":null}]}})");

    // Maps built in code are written sorted too.
    DiskSnapshot built;
    built.da = {{"b", 1}, {"a", json::Object{{"d", 1}, {"c", 2}}}};
    EXPECT_EQ(json::dump(*to_value(built).find("da")), R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(RecordedSnapshotJson, ReadErrors) {
    struct Case {
        const char* text;
        const char* description;
    };
    // The rows cover missing, repeated and wrongly typed fields at each level. A field of the
    // snapshot given twice is an error, unlike a repeated key in props, where the last one counts.
    // Null is refused for "da" although "mount" accepts it.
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
        // Each error must also carry its place in the text, which the line and column of a message
        // are worked out from.
        EXPECT_TRUE(s.error().offset) << c.text;
    }

    // One bad element fails the whole list. The second object is empty, and a missing field can be
    // noticed only once its object ends: column 50 is the closing brace of that object.
    json::Parser list("[{\"media\":{\"class\":\"M\"},\"device\":{\"class\":\"D\"}},{}]");
    auto r = read_snapshots(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing field `media` at line 1 column 50");
}

TEST(RecordedIoStats, Counters) {
    // The raw strings need the delimiter j because a key such as "Bytes (Read)" contains a bracket
    // followed by a quote, which would end a plain raw string. Of the odd values, 2.0 and the text
    // "3" give no count, the largest 64-bit number is kept, and "Latency" has no field to go to.
    auto stats = json::parse(R"j({"Bytes (Read)":1000,"Bytes (Write)":2000,"Errors (Read)":1,"Errors (Write)":2.0,)j"
                             R"j("Retries (Read)":"3","Retries (Write)":18446744073709551615,"Latency":9})j");
    ASSERT_TRUE(stats);
    // A counter that isn't a whole number counted nothing: none, never 0. The recording is a Mac's,
    // whose block driver counted them.
    EXPECT_EQ(io_stats(&*stats),
              (health::IoStats{1000, 2000, 1, std::nullopt, std::nullopt, 18446744073709551615ull, "macOS"}));
    // Without counters the result is entirely empty, without the "macOS" that accompanies real
    // ones. A list in place of the dictionary is treated the same way below.
    EXPECT_EQ(io_stats(nullptr), health::IoStats{});
    const json::Value list = json::Array{1, 2};
    EXPECT_EQ(io_stats(&list), health::IoStats{});

    // The driver node of a recorded snapshot carries them.
    const auto s = snap(R"j({"media":{"class":"M"},"device":{"class":"D"},"driver":{"class":"D",)j"
                        R"j("props":{"Statistics":{"Bytes (Read)":5}}}})j");
    // The counters are looked up in a snapshot read from JSON and passed on by pointer, which ties
    // the hand-made values above to the place where a recording keeps them.
    EXPECT_EQ(io_stats(find(s.driver.props, "Statistics")).bytes_read, 5u);
}

}  // namespace recorded_test
