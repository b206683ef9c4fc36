// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/model.hpp"

#include <gtest/gtest.h>

namespace model_test {

using namespace zelvar;
using namespace zelvar::model;

namespace {

Volume volume(std::string device_name, Volume::Kind kind) {
    Volume v;
    v.device_name = std::move(device_name);
    v.kind = kind;
    return v;
}

Drive full_drive() {
    Drive d;
    d.id = "disk4";
    d.key = "Extreme|ABC123";
    d.model = "Extreme \"Pro\"";
    d.vendor = "SanDisk";
    d.serial = "ABC123";
    d.firmware = "1.0";
    d.capacity = 1000204886016;
    d.block_size = 512;
    d.interface = Interface::Usb;
    d.interface_label = "USB";
    d.protocol = Protocol::Scsi;
    d.medium = Medium::Ssd;
    d.removable = true;
    d.ejectable = true;
    d.usb = UsbInfo{0x0781, 0x5581, "SanDisk", "Extreme", std::nullopt, true};
    d.health_support = {HealthSupport::Kind::None, "No health here.\n", std::nullopt};
    Volume s1 = volume("disk4s1", Volume::Kind::Partition);
    s1.parent = "disk4";
    s1.name = "EFI";
    s1.content = "EFI";
    s1.filesystem = "msdos";
    s1.size = 209715200;
    s1.hidden = true;
    Volume s2 = volume("disk5s1", Volume::Kind::ContainerVolume);
    s2.parent = "disk5";
    s2.name = "Projects";
    s2.filesystem = "apfs";
    s2.mount_point = "/Volumes/Projects";
    s2.size = 999;
    s2.free = 500;
    s2.writable = true;
    s2.roles = {"Data"};
    d.volumes = {s1, s2};
    return d;
}

const char* kFullDriveJson =
    R"({"id":"disk4","key":"Extreme|ABC123","model":"Extreme \"Pro\"","vendor":"SanDisk","serial":"ABC123",)"
    R"("firmware":"1.0","capacity":1000204886016,"block_size":512,"interface":"usb","interface_label":"USB",)"
    R"("protocol":"scsi","medium":"ssd","internal":false,"removable":true,"ejectable":true,"virtual":false,)"
    R"("usb":{"vendor_id":1921,"product_id":21889,"vendor":"SanDisk","product":"Extreme","uas":true},)"
    R"("health_support":{"kind":"none","reason":"No health here.\n"},)"
    R"("volumes":[{"bsd_name":"disk4s1","kind":"partition","parent":"disk4","name":"EFI","content":"EFI",)"
    R"("filesystem":"msdos","size":209715200,"writable":false,"hidden":true},)"
    R"({"bsd_name":"disk5s1","kind":"apfs_volume","parent":"disk5","name":"Projects","filesystem":"apfs",)"
    R"("mount_point":"/Volumes/Projects","size":999,"free":500,"writable":true,"roles":["Data"]}]})";

json::Read<Drive> parse(std::string_view text) {
    json::Parser p(text);
    ZV_TRY_ASSIGN(Drive d, read_drive(p));
    ZV_TRY(p.finish());
    return d;
}

}  // namespace

TEST(ModelKey, MakeKey) {
    struct Case {
        const char* model;
        std::optional<std::string> serial;
        const char* fallback;
        const char* key;
    };
    const Case cases[] = {
        {"Samsung SSD 990 PRO 2TB", "S7DNNJ0W000000A", "disk0", "Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A"},
        {"  Extreme \t", " \nABC123  ", "disk4", "Extreme|ABC123"},
        {"Ultra", std::nullopt, "disk4", "Ultra|disk4"},
        {"Ultra", "   ", "disk4", "Ultra|disk4"},
        {"   ", std::nullopt, " disk4 ", "| disk4 "},  // the fallback is taken as given
        {"A|B", "C|D", "disk1", "A|B|C|D"},            // nothing is escaped
        {"\u00a0Model\u3000", "\u2003SN\u2029", "disk1", "Model|SN"},
        {"Model\xc2", std::nullopt, "disk1", "Model\xc2|disk1"},  // a stray byte is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(Drive::make_key(c.model, c.serial, c.fallback), c.key) << c.model;
}

TEST(ModelJson, FullDriveByteExact) { EXPECT_EQ(to_json(full_drive()), kFullDriveJson); }

TEST(ModelJson, MinimalDriveLeavesOutWhatIsNotGiven) {
    Drive d;
    d.id = "disk9";
    d.key = "|disk9";
    d.interface_label = "Other";
    EXPECT_EQ(to_json(d),
              R"({"id":"disk9","key":"|disk9","model":"","capacity":0,"interface":"other","interface_label":"Other",)"
              R"("protocol":"unknown","medium":"unknown","internal":false,"removable":false,"ejectable":false,)"
              R"("virtual":false,"health_support":{"kind":""},"volumes":[]})");
    d.usb = UsbInfo{};
    d.health_support = {HealthSupport::Kind::Ata, std::nullopt, 4294967296ull};
    const std::string text = to_json(d);
    EXPECT_NE(text.find(R"("usb":{"uas":false},"health_support":{"kind":"ata","entry_id":4294967296})"),
              std::string::npos)
        << text;
}

TEST(ModelJson, DriveListAndEvents) {
    EXPECT_EQ(to_json(std::vector<Drive>{}), "[]");
    Drive a;
    a.id = "disk2";
    const std::string one = to_json(a);
    EXPECT_EQ(to_json(std::vector<Drive>{a, a}), "[" + one + "," + one + "]");
    EXPECT_EQ(to_json(DriveEvent::removed("disk6")), R"({"type":"removed","id":"disk6"})");
    EXPECT_EQ(to_json(DriveEvent::added(a)), R"({"type":"added","drive":)" + one + "}");
    EXPECT_EQ(to_json(DriveEvent::changed(a)), R"({"type":"changed","drive":)" + one + "}");
}

TEST(ModelRead, WrittenDriveReadsBackEqual) {
    auto d = parse(kFullDriveJson);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d, full_drive());

    Drive bare;
    bare.id = "disk3";
    bare.volumes = {volume("disk3s1", Volume::Kind::Partition)};
    auto b = parse(to_json(bare));
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(*b, bare);
}

TEST(ModelRead, OnlyIdTakesDefaults) {
    auto d = parse(R"({"id":"disk12"})");
    ASSERT_TRUE(d) << d.error().message();
    Drive expected;
    expected.id = "disk12";
    EXPECT_EQ(*d, expected);
    EXPECT_EQ(d->interface, Interface::Other);
    EXPECT_EQ(d->protocol, Protocol::Unknown);
    EXPECT_EQ(d->medium, Medium::Unknown);
    EXPECT_EQ(d->health_support, HealthSupport{});
}

TEST(ModelRead, NullOptionalsAndUnknownKeys) {
    auto d = parse(R"({"id":"disk1","vendor":null,"usb":null,"block_size":null,"extra":{"a":[1,{"b":2}]},)"
                   R"("usb":{"uas":true,"vendor_id":null,"other":1},)"
                   R"("volumes":[{"bsd_name":"disk1s1","kind":"partition","free":null,"comment":"x"}]})");
    // "usb" twice is refused even though the first was null.
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().description, "duplicate field `usb`");

    d = parse(R"({"id":"disk1","vendor":null,"block_size":null,"extra":{"a":[1,{"b":2}]},)"
              R"("usb":{"uas":true,"vendor_id":null,"other":1},)"
              R"("volumes":[{"bsd_name":"disk1s1","kind":"partition","free":null,"comment":"x"}]})");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_FALSE(d->vendor);
    EXPECT_FALSE(d->block_size);
    ASSERT_TRUE(d->usb);
    EXPECT_EQ(*d->usb, (UsbInfo{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
    ASSERT_EQ(d->volumes.size(), 1u);
    EXPECT_EQ(d->volumes[0], volume("disk1s1", Volume::Kind::Partition));
}

TEST(ModelRead, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"model":"X"})", "missing field `id` at line 1 column 13"},
        {R"({"id":"d","volumes":[{"bsd_name":"d1"}]})", "missing field `kind` at line 1 column 38"},
        {R"({"id":"d","volumes":[{"kind":"partition"}]})", "missing field `bsd_name` at line 1 column 41"},
        {R"({"id":"d","health_support":{"reason":"r"}})", "missing field `kind` at line 1 column 41"},
        {R"({"id":"d","interface":"nvme"})",
         "unknown variant `nvme`, expected one of `apple_fabric`, `pcie_internal`, `thunderbolt`, `usb`, `sata`, "
         "`sas`, `firewire`, `sd_card`, `disk_image`, `other` at line 1 column 28"},
        {R"({"id":"d","medium":"SSD"})",
         "unknown variant `SSD`, expected one of `ssd`, `rotational`, `unknown` at line 1 column 24"},
        {R"({"id":"d","protocol":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 22"},
        {R"({"id":"d","health_support":"nvme"})",
         "invalid type: string \"nvme\", expected struct HealthSupport at line 1 column 33"},
        {R"({"id":"d","usb":[1]})", "invalid type: sequence, expected struct UsbInfo at line 1 column 16"},
        {R"({"id":"d","volumes":[7]})", "invalid type: integer `7`, expected struct Volume at line 1 column 22"},
        {R"({"id":"d","usb":{"vendor_id":65536}})", "invalid value: integer `65536`, expected u16 at line 1 column 34"},
        {R"({"id":"d","capacity":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 23"},
        {R"({"id":"d","capacity":null})", "invalid type: null, expected u64 at line 1 column 25"},
        {R"({"id":"d","id":"e"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"d","volumes":[{"bsd_name":"a","kind":"partition","roles":["x",1]}]})",
         "invalid type: integer `1`, expected a string at line 1 column 70"},
        {R"({"id":"d","volumes":[{"bsd_name":"a","kind":"lvm"}]})",
         "unknown variant `lvm`, expected one of `partition`, `apfs_container`, `apfs_volume`, `apfs_snapshot` at "
         "line 1 column 49"},
        {R"([])", "invalid type: sequence, expected struct Drive at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto d = parse(c.text);
        ASSERT_FALSE(d) << c.text;
        EXPECT_EQ(d.error().message(), c.message) << c.text;
    }
}

TEST(ModelJson, VolumeKindsKeepTheirRecordedWords) {
    const std::pair<Volume::Kind, const char*> kinds[] = {
        {Volume::Kind::Partition, "partition"},
        {Volume::Kind::Container, "apfs_container"},
        {Volume::Kind::ContainerVolume, "apfs_volume"},
        {Volume::Kind::Snapshot, "apfs_snapshot"},
    };
    for (const auto& [kind, word] : kinds) {
        const std::string text = std::string(R"({"id":"d","volumes":[{"bsd_name":"d1","kind":")") + word + R"("}]})";
        auto d = parse(text);
        ASSERT_TRUE(d) << word;
        EXPECT_EQ(d->volumes.at(0).kind, kind) << word;
        EXPECT_EQ(to_string(kind), word);
        EXPECT_NE(to_json(*d).find(std::string(R"("kind":")") + word + '"'), std::string::npos) << word;
    }
}

TEST(ModelRead, MembersSideBySideWithOthers) {
    // A record that embeds a drive's members among its own keeps its own keys.
    const std::string text = R"({"health":{"x":1},"id":"disk6","model":"M","io":2})";
    json::Parser p(text);
    ASSERT_TRUE(p.begin_object("struct FixtureDrive"));
    DriveReader reader;
    std::vector<std::string> own;
    std::string key;
    for (;;) {
        auto more = p.next_key(key);
        ASSERT_TRUE(more);
        if (!*more) break;
        if (DriveReader::is_member(key)) {
            ASSERT_TRUE(reader.read_member(p, key, p.key_end()));
        } else {
            own.push_back(key);
            ASSERT_TRUE(p.skip());
        }
    }
    auto d = reader.finish(p);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, "disk6");
    EXPECT_EQ(d->model, "M");
    EXPECT_EQ(own, (std::vector<std::string>{"health", "io"}));
}

TEST(ModelDiff, Events) {
    Drive a;
    a.id = "disk2";
    a.key = "A|1";
    Drive b;
    b.id = "disk3";
    b.key = "B|2";
    Volume v = volume("disk3s1", Volume::Kind::ContainerVolume);
    v.free = 100;
    b.volumes = {v};
    Drive c;
    c.id = "disk4";
    c.key = "C|3";

    Drive b_free = b;
    b_free.volumes[0].free = 50;
    Drive b_firmware = b;
    b_firmware.firmware = "2.0";
    Drive b_volume = b;
    b_volume.volumes.push_back(volume("disk3s2", Volume::Kind::ContainerVolume));
    Drive b_serial = b;
    b_serial.key = "B|9";

    using E = DriveEvent;
    struct Case {
        const char* name;
        std::vector<Drive> old, now;
        std::vector<E> events;
    };
    const Case cases[] = {
        {"free space is no change", {a, b}, {b_free, c}, {E::removed("disk2"), E::added(c)}},
        {"all new", {}, {a, b}, {E::added(a), E::added(b)}},
        {"all gone", {a, b}, {}, {E::removed("disk2"), E::removed("disk3")}},
        {"firmware", {a, b}, {a, b_firmware}, {E::changed(b_firmware)}},
        {"volume added", {b}, {b_volume}, {E::changed(b_volume)}},
        {"key changed", {b, a}, {b_serial, a}, {E::removed("disk3"), E::added(b_serial)}},
        {"changed carries free space",
         {b},
         {[&] {
             Drive x = b_firmware;
             x.volumes[0].free = 7;
             return x;
         }()},
         {E::changed([&] {
             Drive x = b_firmware;
             x.volumes[0].free = 7;
             return x;
         }())}},
        {"free appears",
         {b},
         {[&] {
             Drive x = b;
             x.volumes[0].free.reset();
             return x;
         }()},
         {}},
        {"nothing", {a, b}, {a, b}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(diff(c.old, c.now), c.events) << c.name;
}

}  // namespace model_test
