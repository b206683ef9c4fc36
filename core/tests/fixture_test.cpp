// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "drives/fixture/demo.hpp"
#include "health/verdict.hpp"

namespace fixture_test {

namespace fs = std::filesystem;
using namespace zelvar;
using fixture::FixtureBackend;

namespace {

// A failed load records a test failure and returns null instead of aborting, because an ASSERT
// can't be used in a function that returns a value. Callers therefore check the pointer with
// ASSERT_TRUE before they dereference it.
std::shared_ptr<FixtureBackend> load(std::string_view text) {
    auto b = FixtureBackend::from_json(text);
    EXPECT_TRUE(b) << (b ? "" : b.error().message());
    return b ? *b : nullptr;
}

// Returns the list by value, so a result taken before a command can be compared with one taken
// after it. A failure is recorded and gives an empty list, which a following size check then
// reports too.
std::vector<model::Drive> drives_of(FixtureBackend& b) {
    auto d = b.drives();
    EXPECT_TRUE(d);
    return d ? *d : std::vector<model::Drive>{};
}

// For queries that are expected to succeed. A failure is recorded together with the query and a
// default report comes back; tests that expect an error call health() directly so that they can
// look at its kind and message.
health::HealthReport report_of(FixtureBackend& b, std::string_view query) {
    auto r = b.health(query);
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().message());
    return r ? *r : health::HealthReport{};
}

// Records every event a watch delivers, as JSON text.
struct Recorder {
    // Guards events, which the sink appends to and take() empties, so that a delivery on another
    // thread can't race with the test's reading.
    std::mutex m;
    std::vector<std::string> events;
    // The callback captures this, so the Recorder must outlive every watch that holds the sink.
    // The test below declares its recorders before its watches, and locals are destroyed in
    // reverse order.
    backend::EventSink sink() {
        return std::make_shared<const std::function<void(const model::DriveEvent&)>>(
            [this](const model::DriveEvent& e) {
                std::lock_guard g(m);
                events.push_back(model::to_json(e));
            });
    }
    // Swaps the list for an empty one under the lock, so each call returns just the events since
    // the previous call. The tests rely on this to check one command at a time.
    std::vector<std::string> take() {
        std::lock_guard g(m);
        return std::exchange(events, {});
    }
};

// Depends on the JSON being compact and opening with the type. The prefix {"type":" is 9
// characters long, so in {"type":"removed","id":"disk6"} the closing quote is found at 16 and
// substr(9, 7) gives removed.
std::string event_type(const std::string& json) { return json.substr(9, json.find('"', 9) - 9); }

}  // namespace

// ---------------------------------------------------------------- reading

TEST(FixtureRead, DemoSelectionAndEmptyFixtures) {
    // The selecting words are matched with surrounding spaces, tabs and newlines ignored, and 1
    // selects the same drives as demo. Case matters: Demo is parsed as JSON and refused in the
    // next test.
    for (const char* text : {"demo", " demo ", "1", "\n1\t"}) {
        auto b = load(text);
        ASSERT_TRUE(b);
        EXPECT_EQ(drives_of(*b).size(), 8u) << text;
    }
    // Each of these is a valid fixture with no drives: the lists may be left out or empty, a
    // member the reader doesn't know is skipped, and a null now counts as no time given.
    for (const char* text : {"{}", R"({"drives":[],"comment":"x"})", R"({"snapshots":[],"now":null})"}) {
        auto b = load(text);
        ASSERT_TRUE(b);
        EXPECT_TRUE(drives_of(*b).empty()) << text;
    }
}

// Each text is refused with the kind InvalidArgument, a fixed prefix, a description and a
// position. Duplicate members are refused rather than letting one of them win, and numbers out of
// range are refused rather than clamped.
TEST(FixtureRead, RefusedFixturesNameTheFirstProblem) {
    struct Case {
        const char* text;
        const char* description;  // the message after the prefix, up to the position
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"Demo", "expected value"},
        {"[]", "invalid type: sequence, expected struct Fixture"},
        {"{} x", "trailing characters"},
        {R"({"drives":5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"drives":[5]})", "invalid type: integer `5`, expected struct FixtureDrive"},
        {R"({"drives":[{"model":"X"}]})", "missing field `id`"},
        {R"({"drives":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        {R"({"drives":[{"id":"a","interface":"nvme"}]})",
         "unknown variant `nvme`, expected one of `apple_fabric`, `pcie_internal`, `thunderbolt`, `usb`, `sata`, "
         "`sas`, `firewire`, `sd_card`, `disk_image`, `other`"},
        {R"({"drives":[{"id":"a","health_support":{"reason":"r"}}]})", "missing field `kind`"},
        {R"({"drives":[{"id":"a","volumes":[{"kind":"partition"}]}]})", "missing field `bsd_name`"},
        {R"({"drives":[{"id":"a","volumes":[{"bsd_name":"a1"}]}]})", "missing field `kind`"},
        {R"({"drives":[{"id":"a","health":5}]})", "invalid type: integer `5`, expected struct FixtureHealth"},
        {R"({"drives":[{"id":"a","health":{},"health":{}}]})", "duplicate field `health`"},
        {R"({"drives":[{"id":"a","health":{"nvme_hex":"00","nvme_hex":"00"}}]})", "duplicate field `nvme_hex`"},
        {R"({"drives":[{"id":"a","health":{"ata":[]}}]})", "invalid type: sequence, expected struct FixtureAta"},
        {R"({"drives":[{"id":"a","io":"x"}]})", "invalid type: string \"x\", expected struct IoStats"},
        {R"({"drives":[{"id":"a","health":{"nvme":{"percentage_used":300}}}]})", "invalid value: integer `300`"},
        {R"({"drives":[{"id":"a","health":{"unavailable":"U","cause":"read_failed"}}]})",
         "unknown variant `read_failed`, expected one of `permission`, `io`, `timeout`, `no_interface`, `bridge`, "
         "`asleep`, `gone`, `helper_other_version`"},
    };
    for (const auto& c : cases) {
        // Calls from_json directly because load() would record the expected refusal as a test
        // failure.
        auto b = FixtureBackend::from_json(c.text);
        ASSERT_FALSE(b) << c.text;
        EXPECT_EQ(b.error().kind(), error::Kind::InvalidArgument);
        const std::string expected = std::string("The fixture isn't valid: ") + c.description;
        // Compares only as much of the message as the case spells out, so the rows needn't repeat
        // the position. substr shortens itself when the message is shorter than expected, which
        // then fails as a plain mismatch.
        EXPECT_EQ(b.error().message().substr(0, expected.size()), expected) << c.text;
        EXPECT_NE(b.error().message().find(" at line "), std::string::npos) << c.text;
    }
}

TEST(FixtureRead, HealthErrorsComeBeforeDriveMembers) {
    // The drive's own members are read once the whole object has been walked.
    auto b = FixtureBackend::from_json(R"({"drives":[{"interface":"nvme","health":5}]})");
    // The drive has three problems: no id, an unknown interface and a health member of the wrong
    // type. The health one is reported although interface stands before it in the text.
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().message().find("expected struct FixtureHealth"), std::string::npos) << b.error().message();
}

// Covers unknown and missing members, wrong types, repeated members and text after the end.
// Positions count columns from 1: {"cmd":"unplug"} is 16 characters long, so its missing id is
// noticed at column 16, the closing brace, while a repeated cmd is reported at column 21, where
// the second key ends.
TEST(FixtureRead, RefusedCommandsLeaveTheFixtureAlone) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"cmd":"unplug"})", "missing field `id` at line 1 column 16"},
        {R"({"cmd":"eject","id":"disk6"})",
         "unknown variant `eject`, expected one of `plug`, `unplug`, `set_health` at line 1 column 14"},
        {R"({"cmd":"set_health","id":"disk4"})", "missing field `health` at line 1 column 33"},
        {R"({"cmd":"plug"})", "missing field `drive` at line 1 column 14"},
        {R"({"id":"disk6"})", "missing field `cmd` at line 1 column 14"},
        {R"({"cmd":"unplug","cmd":"unplug","id":"disk6"})", "duplicate field `cmd` at line 1 column 21"},
        {R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
        {R"(["unplug","disk6"])", "invalid type: sequence, expected internally tagged enum FixtureCommand"},
        {R"({"cmd":"unplug","id":"disk6"} x)", "trailing characters at line 1 column 31"},
        {R"({"cmd":"unplug","id":"disk6")", "EOF while parsing an object"},
        {R"({"cmd":"plug","drive":{"model":"X"}})", "missing field `id`"},
        {R"({"cmd":"set_health","id":"disk4","health":{},"io":[1,2,3,4,5,6,7]})", ""},
    };
    // One backend takes all the refused commands, so a change made by any of them would still show
    // in the comparison after the loop.
    auto b = load("demo");
    ASSERT_TRUE(b);
    const auto before = drives_of(*b);
    for (const auto& c : cases) {
        auto r = b->command(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), error::Kind::InvalidArgument);
        // A case with an empty message checks the prefix alone: the command must be refused,
        // whatever the reason given.
        const std::string expected = std::string("Unknown fixture command: ") + c.message;
        EXPECT_EQ(r.error().message().substr(0, expected.size()), expected) << c.text;
    }
    EXPECT_EQ(drives_of(*b), before);
}

// The cmd member decides how the others are read, yet it may come after them, so the reader can't
// depend on seeing it first. Space around the object is accepted too.
TEST(FixtureRead, CommandMembersMayComeInAnyOrder) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->command(R"(  {"id":"disk6","cmd":"unplug"}  )"));
    EXPECT_EQ(drives_of(*b).size(), 7u);
    // The same command is well formed but now names a drive that is gone. That is NotFound, unlike
    // the InvalidArgument that malformed commands get.
    auto r = b->command(R"({"cmd":"unplug","id":"disk6"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Kind::NotFound);
    EXPECT_EQ(r.error().message(), "No fixture drive \u201cdisk6\u201d");
    r = b->command(R"({"cmd":"set_health","id":"disk99","health":{}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No fixture drive \u201cdisk99\u201d");
}

// ---------------------------------------------------------------- recorded health

TEST(FixtureHealth, FirstRecordedFormDecides) {
    // Two hex digits make a byte, so these stand for 192, 600 and 512 bytes. Each uses its own
    // digit, which lets a report's raw data be traced back to the text it came from.
    const std::string hex192(384, '1');
    const std::string hex600(1200, '2');
    const std::string hex512(1024, '3');
    // A member without its enclosing braces, so it can be joined with others inside several health
    // objects below.
    const std::string log = R"("nvme":{"percentage_used":7})";
    // One drive for each combination of recorded forms, with the id naming the case. The fixed now
    // makes the reports' time predictable.
    const std::string text = R"({"now":1700000000,"drives":[)"
                             R"({"id":"h192","health":{"nvme_hex":")" +
                             hex192 +
                             R"("}},)"
                             R"({"id":"h600","health":{"nvme_hex":")" +
                             hex600 +
                             R"("}},)"
                             R"({"id":"both","health":{"nvme_hex":")" +
                             hex192 + R"(",)" + log +
                             "}},"
                             R"({"id":"nvmeata","health":{)" +
                             log +
                             R"(,"ata":{}}},)"
                             R"({"id":"idhex","health":{)" +
                             log +
                             R"(,"nvme_identify_hex":"00"}},)"
                             R"({"id":"idrec","health":{"nvme_hex":"00","nvme_identify":{"model":"M"}}},)"
                             R"({"id":"ata512","health":{"ata_hex":")" +
                             hex512 +
                             R"("}},)"
                             R"({"id":"odd","health":{"nvme_hex":"abc"}},)"
                             R"({"id":"oddid","health":{"nvme_hex":"00","nvme_identify_hex":"0g"}},)"
                             R"({"id":"badata","health":{"ata_hex":"zz"}},)"
                             R"({"id":"why","health":{"unavailable":"Asleep.","detail":"d"}},)"
                             R"({"id":"left","health":{"unavailable":"U","detail":"d","cause":"gone"}},)"
                             R"({"id":"ignored","health":{"ata":{},"unavailable":"Asleep."}},)"
                             R"({"id":"kindonly","health_support":{"kind":"none"}},)"
                             R"({"id":"bare","interface":"usb"})"
                             "]}";
    // Loading succeeds although three of the drives hold hex that doesn't decode. The hex is
    // judged when health is asked for, not when the fixture is read.
    auto b = load(text);
    ASSERT_TRUE(b);

    auto r = report_of(*b, "h192");
    EXPECT_EQ(r.source, health::Source::Nvme);
    ASSERT_TRUE(r.raw_hex);
    // A short log is filled up with zero bytes to 512 bytes, which is 1024 digits: the 384
    // recorded ones and 640 zeros.
    EXPECT_EQ(*r.raw_hex, hex192 + std::string(1024 - 384, '0'));
    EXPECT_EQ(r.time, 1700000000);
    EXPECT_FALSE(r.nvme->identify);

    r = report_of(*b, "h600");
    // A log that is too long is cut to the same 512 bytes: of the 1200 digits the first 1024
    // remain.
    EXPECT_EQ(*r.raw_hex, hex600.substr(0, 1024));

    r = report_of(*b, "both");
    // With both a hex log and a decoded one recorded, the raw data starts with the recorded hex,
    // so nvme_hex comes before nvme.
    EXPECT_EQ(r.raw_hex->substr(0, 384), hex192);

    r = report_of(*b, "nvmeata");
    // NVMe forms come before ATA ones when a drive has both.
    EXPECT_EQ(r.source, health::Source::Nvme);
    EXPECT_EQ(r.values.percentage_used, 7);

    r = report_of(*b, "idhex");
    EXPECT_EQ(r.values.percentage_used, 7);
    // The identify hex next to a decoded log isn't used, so the report has the log's values and no
    // identify data.
    EXPECT_FALSE(r.nvme->identify);

    r = report_of(*b, "idrec");
    ASSERT_TRUE(r.nvme->identify);
    // Here the log is hex and the identify data is decoded; the two forms can be mixed this way
    // round, and the recorded model reaches the report.
    EXPECT_EQ(r.nvme->identify->model, "M");

    r = report_of(*b, "ata512");
    EXPECT_EQ(r.source, health::Source::Ata);
    // The raw data for ATA is 2048 digits: the 512 recorded bytes, followed by 512 zero bytes
    // because the fixture records nothing for them.
    EXPECT_EQ(*r.raw_hex, hex512 + std::string(1024, '0'));
    EXPECT_FALSE(r.ata->threshold_exceeded);
    EXPECT_FALSE(r.ata->identify);

    // Three ways for hex to be wrong: an odd number of digits (abc), a bad second digit (0g) and
    // no valid digit at all (zz). The message names both the drive and the member, so a mistake
    // can be found in a long fixture.
    for (auto [id, key] : {std::pair{"odd", "nvme_hex"}, {"oddid", "nvme_identify_hex"}, {"badata", "ata_hex"}}) {
        auto bad = b->health(id);
        ASSERT_FALSE(bad) << id;
        EXPECT_EQ(bad.error().kind(), error::Kind::InvalidArgument);
        EXPECT_EQ(bad.error().message(), std::string("Fixture ") + id + ": " + key + " isn't valid hex");
    }
    // A drive whose hex does not decode still answers everything else.
    ASSERT_TRUE(b->drive("odd"));

    // A recorded detail stands for a read that failed; without one the cause is the connection's.
    r = report_of(*b, "why");
    EXPECT_EQ(r.source, health::Source::None);
    EXPECT_EQ(r.unavailable->reason, "Asleep.");
    EXPECT_EQ(r.unavailable->detail, "d");
    EXPECT_EQ(r.unavailable->cause, health::Cause::Io);
    // A recorded cause is the report's.
    EXPECT_EQ(report_of(*b, "left").unavailable->cause, health::Cause::Gone);

    r = report_of(*b, "ignored");
    // An empty ata object still counts as recorded data, so it wins over the unavailable text
    // beside it.
    EXPECT_EQ(r.source, health::Source::Ata);

    r = report_of(*b, "kindonly");
    // The fixture gives the kind none without a reason, and no health either, so the report falls
    // back on a general sentence.
    EXPECT_EQ(r.unavailable->reason, "No health data for this drive.");

    // The cause follows from the connection. This drive names no interface, which is read as
    // Other, and so gets NoInterface; the USB drive below gets Bridge.
    EXPECT_EQ(r.unavailable->cause, health::Cause::NoInterface);

    r = report_of(*b, "bare");
    // With nothing recorded, the report repeats the reason already derived for the drive, and the
    // headline repeats it once more. The drive list and the report therefore can't disagree about
    // why there is no data.
    EXPECT_EQ(r.unavailable->reason, *b->drive("bare")->health_support.reason);
    EXPECT_EQ(r.assessment.headline, r.unavailable->reason);
    EXPECT_EQ(r.unavailable->cause, health::Cause::Bridge);
}

// ---------------------------------------------------------------- the backend

TEST(FixtureBackend, CompletesWhatDrivesLeaveOut) {
    // Each drive leaves out different members, so that each default and each derived value can be
    // seen separately. The last entry repeats the first one's id.
    auto b = load(R"({"drives":[
        {"id":"disk12"},
        {"id":"n","model":"  Fast  ","serial":"S1","interface":"thunderbolt","health":{"nvme_hex":"00"}},
        {"id":"a","interface":"sata","health":{"ata":{}}},
        {"id":"u","interface":"usb","protocol":"scsi","health":{"unavailable":"Not now."}},
        {"id":"k","key":"mine","model":"M","interface_label":"Dock",
         "health_support":{"kind":"nvme","entry_id":7}},
        {"id":"disk12","model":"Second"}]})");
    ASSERT_TRUE(b);
    const auto d = drives_of(*b);
    // Six entries give five drives: a repeated id keeps the first entry, so the model Second never
    // appears.
    ASSERT_EQ(d.size(), 5u);

    EXPECT_EQ(d[0].model, "Drive");
    // A key is the model, a bar and the serial number. Without a serial the id takes its place,
    // and without a model the word Drive does, which gives Drive|disk12.
    EXPECT_EQ(d[0].key, "Drive|disk12");
    EXPECT_EQ(d[0].interface, model::Interface::Other);
    EXPECT_EQ(d[0].interface_label, "Other");
    EXPECT_EQ(d[0].protocol, model::Protocol::Unknown);
    EXPECT_EQ(d[0].medium, model::Medium::Unknown);
    EXPECT_EQ(d[0].capacity, 0u);
    EXPECT_TRUE(d[0].volumes.empty());
    EXPECT_EQ(d[0].health_support.kind, model::HealthSupport::Kind::None);
    EXPECT_EQ(d[0].health_support.reason, "This connection doesn't share health data with Linux.");
    EXPECT_EQ(report_of(*b, "disk12").unavailable->reason, "This connection doesn't share health data with Linux.");

    // The model is trimmed before the key is built, so the spaces around Fast don't become part of
    // the drive's identity.
    EXPECT_EQ(d[1].key, "Fast|S1");
    EXPECT_EQ(d[1].interface_label, "Thunderbolt or USB4");
    // The support is derived from the recorded health: an NVMe log means NVMe support, with
    // neither a reason nor an entry id. In the next drive an ata object means ATA in the same way.
    EXPECT_EQ(d[1].health_support,
              (model::HealthSupport{model::HealthSupport::Kind::Nvme, std::nullopt, std::nullopt}));
    EXPECT_EQ(d[2].health_support.kind, model::HealthSupport::Kind::Ata);
    EXPECT_EQ(d[2].interface_label, "SATA");

    EXPECT_EQ(d[3].health_support.kind, model::HealthSupport::Kind::None);
    // The recorded unavailable text doesn't become the drive's reason. The drive gets the one
    // derived from its interface and protocol, while the report below gives the recorded Not now.
    EXPECT_EQ(d[3].health_support.reason,
              std::string(classify::unavailable_reason(model::Interface::Usb, model::Protocol::Scsi)));
    EXPECT_EQ(report_of(*b, "u").unavailable->reason, "Not now.");

    // What the fixture states is kept: its own key and label aren't replaced by derived ones, and
    // the support keeps its entry id of 7.
    EXPECT_EQ(d[4].key, "mine");
    EXPECT_EQ(d[4].interface_label, "Dock");
    EXPECT_EQ(d[4].health_support, (model::HealthSupport{model::HealthSupport::Kind::Nvme, std::nullopt, 7}));
}

// A fixture's drives and its recorded snapshots alike have the recorded Mac's own volumes hidden,
// and so do the drives a command plugs in.
TEST(FixtureBackend, TheRecordedMacsOwnVolumesAreHidden) {
    // The first drive comes from the drives list and the second from a registry snapshot, so both
    // ways of building volumes go through the same check.
    auto b = load(R"({"drives":[{"id":"disk0","volumes":[
        {"bsd_name":"disk3s1","kind":"apfs_volume","name":"Macintosh HD","mount_point":"/","roles":["System"]},
        {"bsd_name":"disk3s2","kind":"apfs_volume","name":"Preboot","roles":["Preboot"]}]}],
      "snapshots":[{"media":{"class":"IOMedia","props":{"BSD Name":"disk1"}},"device":{"class":"D"},"children":[
        {"class":"AppleAPFSVolume","parent":"disk1","props":{"BSD Name":"disk1s1","FullName":"VM","Role":"VM"}},
        {"class":"AppleAPFSVolume","parent":"disk1","props":{"BSD Name":"disk1s2","FullName":"Data","Role":"Data"}}]}]})");
    ASSERT_TRUE(b);
    // Reduces a drive to its hidden flags in volume order, so one comparison covers all of its
    // volumes.
    const auto hidden = [](const model::Drive& d) {
        std::vector<bool> out;
        for (const auto& v : d.volumes) out.push_back(v.hidden);
        return out;
    };
    const auto d = drives_of(*b);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(hidden(d[0]), (std::vector<bool>{true, false}));  // the snapshot's: VM, Data
    // The system volume mounted at / stays visible although it belongs to the system; Preboot is
    // hidden.
    EXPECT_EQ(hidden(d[1]), (std::vector<bool>{false, true}));
    // A plugged drive is completed like the ones read at load time. This volume is a partition
    // with no roles recorded, and it is hidden all the same.
    ASSERT_TRUE(b->command(
        R"({"cmd":"plug","drive":{"id":"disk9","volumes":[{"bsd_name":"disk9s1","kind":"partition","name":"Recovery",)"
        R"("content":"Apple_APFS_Recovery"}]}})"));
    EXPECT_TRUE(b->drive("disk9")->volumes[0].hidden);
}

// Drives built from snapshots and drives listed in the fixture are joined by id: the snapshot
// describes the drive, and the entry with the same id supplies its health and I/O counters.
TEST(FixtureBackend, SnapshotDrivesComeFirstWithTheFixtureDrivesHealth) {
    // disk4 is listed twice and is in the snapshot as well. The report below shows 12 % used, so
    // for a snapshot drive the health of the later entry is the one that counts, not the text
    // first.
    auto b = load(R"({"now":5,"drives":[
        {"id":"disk2","model":"Listed"},
        {"id":"disk4","model":"Ignored","health":{"unavailable":"first"}},
        {"id":"disk4","health":{"nvme":{"percentage_used":12}},"io":{"read_errors":2}}],
      "snapshots":[{"media":{"class":"IOMedia","props":{"BSD Name":"disk4","Size":1000}},
                    "device":{"class":"IONVMeController","entry_id":9,
                              "props":{"NVMe SMART Capable":true,"Physical Interconnect":"PCI-Express",
                                       "Physical Interconnect Location":"External"}}}]})");
    ASSERT_TRUE(b);
    const auto d = drives_of(*b);
    // Neither listed disk4 becomes a drive of its own, so there are two drives. The snapshot's
    // comes first although disk2 stands first in the list.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].id, "disk4");
    // No interface is given. It follows from the registry properties: an NVMe controller on
    // PCI-Express whose location is External is taken for a Thunderbolt drive.
    EXPECT_EQ(d[0].interface, model::Interface::Thunderbolt);
    EXPECT_EQ(d[0].capacity, 1000u);
    // The entry id is the one of the snapshot's device, 9, not something taken from the drives
    // list.
    EXPECT_EQ(d[0].health_support, (model::HealthSupport{model::HealthSupport::Kind::Nvme, std::nullopt, 9}));
    EXPECT_EQ(d[1].id, "disk2");

    const auto r = report_of(*b, "disk4");
    EXPECT_EQ(r.values.percentage_used, 12);
    ASSERT_TRUE(r.io_since_boot);
    EXPECT_EQ(r.io_since_boot->read_errors, 2u);
    EXPECT_EQ(r.time, 5);
    // The fixture's now is the time of each report, including one for a drive that has no health
    // data.
    EXPECT_EQ(report_of(*b, "disk2").time, 5);

    auto snap = b->snapshot();
    ASSERT_TRUE(snap);
    ASSERT_TRUE(snap->is_array());
    ASSERT_EQ(snap->as_array().size(), 1u);
    const std::string written = json::dump(*snap);
    // The snapshot is written back with the members the fixture left out: empty lists for
    // ancestors and children, and a null mount. The expected start is 31 characters long, which is
    // where the 31 comes from.
    EXPECT_EQ(written.substr(0, 31), R"([{"ancestors":[],"children":[],)");
    EXPECT_NE(written.find(R"("mount":null)"), std::string::npos);

    // set_health clears the registry's health support and derives it anew,
    // keeping the I/O counters when the command gives none.
    ASSERT_TRUE(b->command(R"({"cmd":"set_health","id":"disk4","health":{}})"));
    const auto after = *b->drive("disk4");
    EXPECT_EQ(after.health_support.kind, model::HealthSupport::Kind::None);
    // With no recorded data left the kind is None, and the reason is the one for a Thunderbolt
    // drive without an NVMe driver. The interface itself is still the one from the snapshot.
    EXPECT_EQ(after.health_support.reason,
              "This drive is connected over Thunderbolt or USB4 but isn't run by the NVMe driver, so it doesn't "
              "share health data with Linux. Drives in SATA or RAID enclosures behave like this.");
    EXPECT_EQ(report_of(*b, "disk4").io_since_boot->read_errors, 2u);
    ASSERT_TRUE(b->command(R"({"cmd":"set_health","id":"disk4","health":{"ata_hex":""},"io":{"write_errors":1}})"));
    EXPECT_EQ(b->drive("disk4")->health_support.kind, model::HealthSupport::Kind::Ata);
    // Counters given with the command replace the earlier set as a whole; they aren't merged, so
    // the 2 read errors from before are gone.
    EXPECT_EQ(report_of(*b, "disk4").io_since_boot,
              (health::IoStats{0, 0, std::nullopt, 1, std::nullopt, std::nullopt}));
}

// Follows two watches through plugging, unplugging and health changes. The recorders are emptied
// after each step, so each expectation covers just the commands since the one before.
TEST(FixtureBackend, CommandsChangeTheListAndTellEveryWatcher) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    Recorder first;
    Recorder second;
    auto w1 = b->watch(first.sink());
    ASSERT_TRUE(w1);
    // The "added" events come before watch returns.
    const auto added = first.take();
    // A new watch first gets an added event for each drive present, in list order, so a watcher
    // needs no separate call to learn the starting list.
    ASSERT_EQ(added.size(), 8u);
    for (const auto& e : added) EXPECT_EQ(event_type(e), "added");
    EXPECT_NE(added[0].find(R"("id":"disk0")"), std::string::npos);

    ASSERT_TRUE(b->command(R"({"cmd":"unplug","id":"disk6"})"));
    ASSERT_TRUE(b->command(R"({"cmd":"plug","drive":{"id":"disk12","model":"Ultra","interface":"usb"}})"));
    // A removed event carries just the id, while an added one carries the whole drive as the
    // backend now lists it, derived members included.
    EXPECT_EQ(first.take(), (std::vector<std::string>{R"({"type":"removed","id":"disk6"})",
                                                      model::to_json(model::DriveEvent::added(*b->drive("disk12")))}));
    EXPECT_EQ(b->drive("disk12")->interface_label, "USB");

    auto w2 = b->watch(second.sink());
    ASSERT_TRUE(w2);
    // One drive went and one came, so a late watcher is again told of eight drives.
    EXPECT_EQ(second.take().size(), 8u);

    // Plugging an id that is there moves it to the end and reports it added.
    ASSERT_TRUE(b->command(R"({"cmd":"plug","drive":{"id":"disk0","model":"Replaced"}})"));
    const auto d = drives_of(*b);
    EXPECT_EQ(d.back().id, "disk0");
    EXPECT_EQ(d.back().model, "Replaced");
    EXPECT_EQ(d.size(), 8u);
    // Replacing a drive gives each watcher a single added event with no removed before it. A
    // watcher must be ready to replace a drive it already knows.
    for (auto* r : {&first, &second}) {
        const auto events = r->take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(event_type(events[0]), "added");
    }

    // This USB drive had no health support before. Recording an NVMe log derives the support anew,
    // and the changed event already carries the new kind.
    ASSERT_TRUE(b->command(R"({"cmd":"set_health","id":"disk7","health":{"nvme_hex":"00"}})"));
    const auto changed = first.take();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(event_type(changed[0]), "changed");
    EXPECT_NE(changed[0].find(R"("health_support":{"kind":"nvme"})"), std::string::npos);

    // A failed command sends nothing; a released watch hears nothing more.
    EXPECT_FALSE(b->command(R"({"cmd":"unplug","id":"disk6"})"));
    w1->release();
    ASSERT_TRUE(b->command(R"({"cmd":"unplug","id":"disk4"})"));
    EXPECT_TRUE(first.take().empty());
    // The second watch stays active and hears of two changes since it was last emptied: the new
    // health of disk7 and the removal of disk4. The failed unplug adds nothing.
    EXPECT_EQ(second.take().size(), 2u);
}

// Each load builds its own list, so commands to one demo don't reach another, nor one loaded
// later.
TEST(FixtureBackend, DemoBackendsAreIndependent) {
    auto a = load("demo");
    auto b = load("1");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->command(R"({"cmd":"unplug","id":"disk6"})"));
    EXPECT_EQ(drives_of(*a).size(), 7u);
    EXPECT_EQ(drives_of(*b).size(), 8u);
    EXPECT_EQ(drives_of(*load("demo")).size(), 8u);
}

// A callback may read the drives and even send a command. If the backend held a lock over the
// delivery that those calls need as well, this test would hang.
TEST(FixtureBackend, CallbacksMayCallBackIn) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    std::vector<std::size_t> sizes;
    auto sink = std::make_shared<const std::function<void(const model::DriveEvent&)>>([&](const model::DriveEvent& e) {
        sizes.push_back(drives_of(*b).size());
        // The check on the id ends the recursion: the nested command's own event is for disk7 and
        // sends no further command.
        if (e.type == model::DriveEvent::Type::Removed && e.id == "disk6") {
            EXPECT_TRUE(b->command(R"({"cmd":"unplug","id":"disk7"})"));
        }
    });
    auto w = b->watch(sink);
    ASSERT_TRUE(w);
    ASSERT_TRUE(b->command(R"({"cmd":"unplug","id":"disk6"})"));
    // Eight added events come from watch(), one removed event from the command here and one from
    // the command sent inside the callback.
    EXPECT_EQ(sizes.size(), 10u);
    EXPECT_EQ(drives_of(*b).size(), 6u);
}

TEST(FixtureBackend, StopFromInsideTheOwnCallbackEndsTheWatch) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    // Declared before the sink so that the callback can reach it. It stays empty until the move
    // below, which is why the callback leaves it alone during the added events that arrive inside
    // watch().
    backend::Watch watch;
    int calls = 0;
    auto sink = std::make_shared<const std::function<void(const model::DriveEvent&)>>([&](const model::DriveEvent& e) {
        ++calls;
        if (e.type == model::DriveEvent::Type::Removed) watch.release();
    });
    auto w = b->watch(sink);
    ASSERT_TRUE(w);
    watch = std::move(*w);
    EXPECT_EQ(calls, 8);
    ASSERT_TRUE(b->command(R"({"cmd":"unplug","id":"disk6"})"));
    // The callback released its own watch while it was running. Waiting for that very call to
    // finish would have hung here, so a stop must not wait for the call it is made from.
    EXPECT_FALSE(watch.running());
    ASSERT_TRUE(b->command(R"({"cmd":"unplug","id":"disk7"})"));
    // The eight added events and the first removal; the second removal is no longer delivered.
    EXPECT_EQ(calls, 9);
}

TEST(FixtureBackend, StopFromInsideWaitsForTheCallbackOnAnotherThread) {
    // Two commands deliver to one watch at once. Stopped inside the second one's call, the watch
    // waits for the first one's call to return, so none runs once the stopping call has returned.
    auto b = load("demo");
    ASSERT_TRUE(b);
    backend::Watch watch;
    // first_in tells the test that the first callback is running, and go lets that callback
    // return. Together they hold one delivery open for as long as the test needs.
    std::promise<void> first_in, go;
    auto go_on = go.get_future().share();
    std::atomic<bool> first_out{false}, stopped{false};
    auto sink = std::make_shared<const std::function<void(const model::DriveEvent&)>>([&](const model::DriveEvent& e) {
        // Ignores the added events that come during watch(), when the watch hasn't been moved into
        // place yet.
        if (e.type != model::DriveEvent::Type::Removed) return;
        if (e.id == "disk6") {
            first_in.set_value();
            go_on.wait();
            first_out = true;
            return;
        }
        watch.release();
        // release() has returned, so the callback for disk6 must have passed its last step.
        // Without the wait this would still be false.
        EXPECT_TRUE(first_out);
        stopped = true;
    });
    auto w = b->watch(sink);
    ASSERT_TRUE(w);
    watch = std::move(*w);
    std::thread first([&] { EXPECT_TRUE(b->command(R"({"cmd":"unplug","id":"disk6"})")); });
    // Makes sure the first delivery is inside its callback before the second command starts;
    // otherwise the stop might find nothing to wait for and the test would prove nothing.
    first_in.get_future().wait();
    std::thread second([&] { EXPECT_TRUE(b->command(R"({"cmd":"unplug","id":"disk7"})")); });
    // Meanwhile the stop waits: one that didn't would have returned by now. (A busy machine only
    // makes this look less closely; it can't make it fail.)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An EXPECT and not an ASSERT: returning here would destroy two threads that can still be
    // joined, which ends the program.
    EXPECT_FALSE(stopped);
    go.set_value();
    // Both threads use locals of this test by reference, so they must have ended before it
    // returns. After the joins the callback for disk7 has ended as well, and stopped can be
    // checked.
    first.join();
    second.join();
    EXPECT_TRUE(stopped);
}

// A caller frees its callback's context right after the stop returns; no
// delivery may still be running or start afterwards.
TEST(FixtureBackend, StoppedWatchesAreNeverCalledAgain) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    std::atomic<bool> done{false};
    // Keeps a steady stream of events going while the main thread opens and closes watches. Each
    // plug is followed by an unplug of the same id, so the unplug finds its drive and the list
    // returns to the demo's own.
    std::thread commands([&] {
        for (int i = 0; !done; ++i) {
            // Cycles through x0 to x3, names that none of the demo's drives has.
            const std::string id = "x" + std::to_string(i % 4);
            EXPECT_TRUE(b->command(R"({"cmd":"plug","drive":{"id":")" + id + R"("}})"));
            EXPECT_TRUE(b->command(R"({"cmd":"unplug","id":")" + id + R"("})"));
        }
    });
    for (int round = 0; round < 300; ++round) {
        auto context = std::make_unique<std::atomic<int>>(0);
        // The sink gets a bare pointer and not a share in the counter, like a caller that frees
        // its context by hand. Sharing it would hide a late delivery.
        auto* seen = context.get();
        auto sink =
            std::make_shared<const std::function<void(const model::DriveEvent&)>>([seen](const model::DriveEvent&) {
                // Counts once on entry and once on exit, with a yield between them to widen the
                // gap. An odd total therefore means that a callback is halfway through.
                seen->fetch_add(1);
                std::this_thread::yield();
                seen->fetch_add(1);
            });
        auto w = b->watch(sink);
        ASSERT_TRUE(w);
        // Varies the moment of the stop: in rounds 0, 3, 6 and so on the other thread gets a
        // chance to run between watch() and release().
        if (round % 3 == 0) std::this_thread::yield();
        w->release();
        // Even, because release() has waited for a call in progress to make its second count.
        EXPECT_EQ(seen->load() % 2, 0);
        context.reset();  // a late delivery would touch freed memory here
    }
    // Must come before the join, since the thread loops until it sees this flag.
    done = true;
    commands.join();
}

TEST(FixtureBackend, HundredsOfDrivesLoad) {
    std::string text = R"({"drives":[)";
    // Builds 600 drives that differ in id, serial, volume and mount point. The remainder keeps the
    // percentage between 0 and 100, because a value such as 300 is refused by the reader.
    for (int i = 0; i < 600; ++i) {
        if (i) text += ',';
        text += R"({"id":"disk)" + std::to_string(i) + R"(","model":"M","serial":"S)" + std::to_string(i) +
                R"(","volumes":[{"bsd_name":"disk)" + std::to_string(i) +
                R"(s1","kind":"partition","mount_point":"/Volumes/V)" + std::to_string(i) +
                R"("}],"health":{"nvme":{"percentage_used":)" + std::to_string(i % 101) + "}}}";
    }
    text += "]}";
    auto b = load(text);
    ASSERT_TRUE(b);
    EXPECT_EQ(drives_of(*b).size(), 600u);
    // Looks the last drive up by the mount point of its volume, not by its id. The expected value
    // is 599 - 5 * 101 = 94.
    EXPECT_EQ(report_of(*b, "/Volumes/V599").values.percentage_used, 599 % 101);
}

// ---------------------------------------------------------------- the demo

TEST(FixtureDemo, ListsTheEightDrives) {
    // The expected values are written out in full, so a change to the demo's text or to the way
    // drives are completed has to be repeated here.
    auto b = load("demo");
    ASSERT_TRUE(b);
    const auto d = drives_of(*b);
    struct Row {
        const char* id;
        const char* key;
        model::Interface interface;
        const char* label;
        const char* health;
        std::vector<std::string> volumes;
    };
    // Two USB drives share this reason, since it depends on the connection and not on the model.
    const std::string usb_reason =
        "Linux can't read health data from this drive over USB: the enclosure translates commands, and its bridge "
        "doesn't pass ATA health requests through (no SAT pass-through) to the drive.";
    const Row rows[] = {
        {"disk0",
         "APPLE SSD AP1024R|0ba0000000000001",
         model::Interface::AppleFabric,
         "Built-in SSD",
         "nvme",
         {"disk0s2", "disk3", "disk3s1", "disk3s5"}},
        {"disk4",
         "Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A",
         model::Interface::Thunderbolt,
         "Thunderbolt or USB4",
         "nvme",
         {"disk4s2", "disk5s1"}},
        {"disk6", "PSSD T7|S5SXNS0R000000", model::Interface::Usb, "USB", "none", {"disk6s1"}},
        {"disk7", "Ultra Fit|disk7", model::Interface::Usb, "USB", "none", {"disk7s1"}},
        {"disk8", "WDC WD40EFRX-68N32N0|WD-WCC7K0000000", model::Interface::Sata, "SATA", "ata", {"disk8s2"}},
        {"disk9", "ST2000DM008-2FR102|ZFL00000", model::Interface::Sata, "SATA", "ata", {"disk9s2"}},
        {"disk13",
         "CT4000P3PSSD8|2310E6A00000",
         model::Interface::Thunderbolt,
         "Thunderbolt or USB4",
         "nvme",
         {"disk13s2", "disk14s1"}},
        {"disk10", "Disk Image|disk10", model::Interface::DiskImage, "Disk image", "none", {"disk11s1"}},
    };
    ASSERT_EQ(d.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(d[i].id, r.id);
        // Ultra Fit and Disk Image have their id after the bar instead of a serial number. Such a
        // key changes when the drive is given another device name.
        EXPECT_EQ(d[i].key, r.key);
        EXPECT_EQ(d[i].interface, r.interface);
        EXPECT_EQ(d[i].interface_label, r.label);
        EXPECT_EQ(model::to_string(d[i].health_support.kind), r.health);
        EXPECT_FALSE(d[i].health_support.entry_id);
        // A reason is present exactly when the kind is none; a drive that can be read carries no
        // explanation.
        EXPECT_EQ(d[i].health_support.reason.has_value(), std::string(r.health) == "none");
        std::vector<std::string> volumes;
        for (const auto& v : d[i].volumes) {
            volumes.push_back(v.device_name);
            EXPECT_FALSE(v.hidden) << v.device_name;  // the demo keeps none for its system
        }
        EXPECT_EQ(volumes, r.volumes);
        // Index 7 is the disk image, the last row and the only virtual drive.
        EXPECT_EQ(d[i].is_virtual, i == 7);
    }
    EXPECT_EQ(d[2].health_support.reason, usb_reason);
    EXPECT_EQ(d[3].health_support.reason, usb_reason);
    EXPECT_EQ(d[7].health_support.reason, "A disk image is a file, not a drive. Check the drive that holds the file.");

    // The internal drive and its system volume.
    const model::Drive& mac = d[0];
    EXPECT_TRUE(mac.internal);
    EXPECT_EQ(mac.model, "APPLE SSD AP1024R");
    EXPECT_EQ(mac.capacity, 1000555581440u);
    EXPECT_EQ(mac.block_size, 4096u);
    EXPECT_EQ(mac.firmware, "591.40.3");
    EXPECT_EQ(mac.protocol, model::Protocol::Nvme);
    EXPECT_EQ(mac.medium, model::Medium::Ssd);
    // The indexes follow the row for disk0: 1 is disk3, 2 is the system volume disk3s1 and 3 is
    // disk3s5. The system volume is read-only and disk3s5 is writable.
    EXPECT_EQ(mac.volumes[1].size, 994662584320u);
    EXPECT_EQ(mac.volumes[2].name, "Macintosh HD");
    EXPECT_EQ(mac.volumes[2].mount_point, "/");
    EXPECT_EQ(mac.volumes[2].free, 402653184000u);
    EXPECT_EQ(mac.volumes[2].roles, std::vector<std::string>{"System"});
    EXPECT_FALSE(mac.volumes[2].writable);
    EXPECT_TRUE(mac.volumes[3].writable);
    EXPECT_EQ(d[2].volumes[0].name, "T7");
    EXPECT_EQ(d[2].volumes[0].content, "Microsoft Basic Data");
    ASSERT_TRUE(d[2].usb);
    EXPECT_EQ(d[2].usb, (model::UsbInfo{1256, 16737, "Samsung", "PSSD T7", std::nullopt, true}));
    EXPECT_EQ(d[3].usb, (model::UsbInfo{1921, 21889, "SanDisk", "Ultra Fit", std::nullopt, false}));
    EXPECT_EQ(d[3].medium, model::Medium::Unknown);
    EXPECT_TRUE(d[3].removable);
    EXPECT_EQ(d[7].protocol, model::Protocol::Unknown);
    // The volume's parent is disk11 although the drive is disk10: a volume may hang below a device
    // other than the drive that lists it.
    EXPECT_EQ(d[7].volumes[0].parent, "disk11");

    auto snap = b->snapshot();
    ASSERT_TRUE(snap);
    // The demo lists its drives directly, so there is no registry snapshot to give back. The
    // result is an empty list, not an error.
    EXPECT_EQ(json::dump(*snap), "[]");
}

TEST(FixtureDemo, HealthReportsGiveEveryVerdict) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    struct Row {
        const char* id;
        const char* source;
        const char* verdict;
        std::string headline;
        std::vector<std::string> codes;
    };
    // The codes are compared in order. A reason doesn't have to lower the verdict: disk0 has
    // unsafe_shutdowns and is still good. Nor does a verdict need health data: disk7 has none, and
    // its I/O errors alone make it watch.
    const Row rows[] = {
        {"disk0", "nvme", "good", "No warning signs. The drive reports normal health.", {"unsafe_shutdowns"}},
        {"disk4", "nvme", "watch", "It has used 92 % of its rated life.", {"life_mostly_used", "unsafe_shutdowns"}},
        {"disk6",
         "none",
         "unknown",
         "Linux can't read health data from this drive over USB: the enclosure translates commands, and its bridge "
         "doesn't pass ATA health requests through (no SAT pass-through) to the drive.",
         {}},
        {"disk7",
         "none",
         "watch",
         "macOS has seen 3 I/O errors on this drive since it was connected (3 reading, 0 writing).",
         {"io_errors"}},
        {"disk8", "ata", "watch", "The drive has recorded 8 unstable sectors.", {"pending"}},
        {"disk9",
         "ata",
         "replace_soon",
         "The drive's own self-assessment says it's failing.",
         {"smart_failing", "attribute_5_failing", "reallocated", "pending", "offline_uncorrectable",
          "reported_uncorrectable", "self_test_failed"}},
        {"disk13",
         "nvme",
         "replace_soon",
         "The drive reports media errors (12).",
         {"media_errors_rising", "unsafe_shutdowns"}},
        {"disk10", "none", "unknown", "A disk image is a file, not a drive. Check the drive that holds the file.", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        const auto rep = report_of(*b, r.id);
        EXPECT_EQ(rep.drive_id, r.id);
        EXPECT_EQ(health::to_string(rep.source), r.source);
        EXPECT_EQ(verdict::name(rep.assessment.verdict), r.verdict);
        EXPECT_EQ(rep.assessment.headline, r.headline);
        std::vector<std::string> codes;
        for (const auto& reason : rep.assessment.reasons) codes.push_back(verdict::code_word(reason));
        EXPECT_EQ(codes, r.codes);
        // Trends need a history file, which health() isn't given; the history test further down
        // adds them.
        EXPECT_FALSE(rep.trends);
    }

    const auto mac = report_of(*b, "disk0");
    EXPECT_EQ(mac.values.temperature_celsius, 31);
    EXPECT_EQ(mac.values.percentage_used, 5);
    EXPECT_EQ(mac.values.available_spare, 100);
    EXPECT_EQ(mac.values.power_on_hours, 2510u);
    EXPECT_EQ(mac.values.power_cycles, 658u);
    EXPECT_EQ(mac.values.unsafe_shutdowns, 41u);
    // The log counts data in units of 1000 blocks of 512 bytes, so a unit is 512000 bytes:
    // 241065931 units make 123425756672000 bytes. The ull suffix keeps the multiplication in 64
    // bits.
    EXPECT_EQ(mac.values.bytes_read, 241065931ull * 512000);
    EXPECT_EQ(mac.values.bytes_written, 306619189ull * 512000);
    EXPECT_EQ(mac.values.media_errors, 0u);
    EXPECT_EQ(mac.nvme->smart.available_spare_threshold, 99);
    EXPECT_EQ(mac.nvme->smart.host_read_commands, 5600024329u);
    EXPECT_EQ(mac.nvme->smart.host_write_commands, 6586220513u);
    EXPECT_TRUE(mac.nvme->smart.temperature_sensors.empty());
    ASSERT_TRUE(mac.nvme->identify);
    EXPECT_EQ(mac.nvme->identify->nvme_version, "1.10");
    EXPECT_EQ(mac.nvme->identify->namespaces, 3u);
    EXPECT_EQ(mac.nvme->identify->serial, "0ba0000000000001");
    EXPECT_EQ(mac.io_since_boot,
              (health::IoStats{365041569792, 241753509888, 0, 0, std::nullopt, std::nullopt, "macOS"}));

    const auto tb = report_of(*b, "disk4");
    EXPECT_EQ(tb.values.percentage_used, 92);
    EXPECT_EQ(tb.values.temperature_celsius, 44);
    EXPECT_EQ(tb.nvme->smart.temperature_sensors.size(), 2u);
    EXPECT_EQ(tb.nvme->identify->warning_temp_celsius, 82);
    EXPECT_EQ(tb.values.bytes_written, 600000000000000u);

    const auto crucial = report_of(*b, "disk13");
    EXPECT_EQ(crucial.values.media_errors, 12u);
    EXPECT_EQ(crucial.values.error_log_entries, 37u);
    EXPECT_EQ(crucial.values.temperature_celsius, 47);
    EXPECT_EQ(crucial.nvme->smart.controller_busy_minutes, 1240u);

    const auto wd = report_of(*b, "disk8");
    EXPECT_EQ(wd.values.temperature_celsius, 33);
    EXPECT_EQ(wd.values.power_on_hours, 43528u);
    EXPECT_EQ(wd.values.pending, 8u);
    EXPECT_EQ(wd.medium, model::Medium::Rotational);
    // Compared with false, whereas disk9 below must give true. That true is what puts
    // smart_failing first among its reasons.
    EXPECT_EQ(wd.ata->threshold_exceeded, false);
    EXPECT_EQ(wd.ata->self_test, "The last self-test passed");
    EXPECT_TRUE(wd.ata->checksum_ok);
    ASSERT_TRUE(wd.ata->identify);
    EXPECT_EQ(wd.ata->identify->sectors, 7814037168u);
    EXPECT_EQ(wd.ata->identify->rotation_rate, 5400);
    EXPECT_EQ(wd.ata->attributes.size(), 8u);

    const auto sg = report_of(*b, "disk9");
    EXPECT_EQ(sg.values.temperature_celsius, 38);
    EXPECT_EQ(sg.values.power_on_hours, 33650u);
    // These four counts are behind reallocated, reported_uncorrectable, pending and
    // offline_uncorrectable in the row for disk9 above.
    EXPECT_EQ(sg.values.reallocated, 3816u);
    EXPECT_EQ(sg.values.reported_uncorrectable, 412u);
    EXPECT_EQ(sg.values.pending, 64u);
    EXPECT_EQ(sg.values.offline_uncorrectable, 64u);
    EXPECT_EQ(sg.ata->threshold_exceeded, true);
    EXPECT_FALSE(sg.ata->identify);
    ASSERT_FALSE(sg.ata->attributes.empty());
    EXPECT_EQ(sg.ata->attributes[0].id, 5);
    EXPECT_TRUE(sg.ata->attributes[0].failing_now);
    // Index 1 is attribute_5_failing in that row. The message shows the comparison that decided
    // it: the value 5 is at or below the threshold 10.
    EXPECT_EQ(sg.assessment.reasons[1].message,
              "\u201cReallocated sectors\u201d has fallen to the drive's failure threshold (5 \u2264 10).");

    const auto stick = report_of(*b, "disk7");
    // The same 3 read errors that the headline for disk7 quotes.
    EXPECT_EQ(stick.io_since_boot->read_errors, 3u);

    auto missing = b->health("disk99");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::NotFound);
    // An unknown drive is NotFound here as in a command, but the words differ: this sentence is
    // not the one commands use.
    EXPECT_EQ(missing.error().message(), "There's no drive called \u201cdisk99\u201d.");
}

// The Linux desktop: the kernel's names, the mounts a Debian desktop has, the bridge named as the
// Linux backend names it, and a drive at each of good and watch.
TEST(FixtureDesktop, ALinuxDesktopsDrives) {
    // The name desktop selects another built-in set of drives and is trimmed like demo.
    for (const char* text : {"desktop", " desktop\n"}) {
        auto b = load(text);
        ASSERT_TRUE(b) << text;
        std::vector<std::string> ids;
        std::vector<std::pair<std::string, std::string>> mounts;
        for (const auto& d : drives_of(*b)) {
            ids.push_back(d.id);
            for (const auto& v : d.volumes) {
                // Collects mounted volumes in drive order, then volume order. A mounted volume
                // without a filesystem would show up as an empty string in the comparison instead
                // of being left out.
                if (v.mount_point) mounts.emplace_back(*v.mount_point, v.filesystem.value_or(""));
                EXPECT_FALSE(v.hidden) << v.device_name;  // as the window has always listed them
            }
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"nvme0n1", "sda", "sdb"}));
        EXPECT_EQ(mounts, (std::vector<std::pair<std::string, std::string>>{{"/boot/efi", "vfat"},
                                                                            {"/", "ext4"},
                                                                            {"/home", "btrfs"},
                                                                            {"/mnt/backup", "ext4"},
                                                                            {"/media/alex/X9 Pro", "exfat"}}));
    }
    auto b = load("desktop");
    ASSERT_TRUE(b);
    const auto portable = b->drive("sdb");
    ASSERT_TRUE(portable);
    EXPECT_EQ(portable->interface, model::Interface::Usb);
    // This USB drive can be read as NVMe because its bridge family is known, unlike the demo's USB
    // drives, whose support is none.
    EXPECT_EQ(portable->health_support.kind, model::HealthSupport::Kind::Nvme);
    EXPECT_EQ(portable->health_support.bridge, model::BridgeFamily::Asmedia);
    EXPECT_FALSE(portable->health_support.bridge_self_test);
    struct Row {
        const char* id;
        const char* source;
        const char* verdict;
    };
    for (const Row& r : {Row{"nvme0n1", "nvme", "good"}, Row{"sda", "ata", "watch"}, Row{"sdb", "nvme", "good"}}) {
        SCOPED_TRACE(r.id);
        const auto rep = report_of(*b, r.id);
        EXPECT_EQ(health::to_string(rep.source), r.source);
        EXPECT_EQ(verdict::name(rep.assessment.verdict), r.verdict);
    }
    EXPECT_EQ(report_of(*b, "sda").assessment.headline, "The drive has recorded 6 unstable sectors.");
}

TEST(FixtureDemo, HealthChecksWithAndWithoutHistory) {
    auto b = load("demo");
    ASSERT_TRUE(b);
    std::shared_ptr<backend::Backend> backend = b;
    // The process id in the name keeps test processes running at the same time out of each other's
    // history.
    const fs::path dir = fs::path(::testing::TempDir()) / ("fixture-history-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since a failed ASSERT
    // returns before the cleanup at the end. An old history would spoil the first pass, which
    // counts on having one sample.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "history.json").string();

    for (const auto& d : drives_of(*b)) {
        SCOPED_TRACE(d.id);
        auto plain = backend->health(d.id);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->trends);
        // The first pass starts without any history for the drive, the second finds what the first
        // one saved. Both must give trends and the drive's key, even for a drive without health
        // data.
        for (int pass = 0; pass < 2; ++pass) {
            auto report = backend->health(d.id);
            ASSERT_TRUE(report);
            // The report is moved in and comes back completed, so each pass asks the backend for a
            // fresh one and plain stays untouched for the comparison.
            auto checked = health::with_history(std::move(*report), path, true);
            ASSERT_TRUE(checked) << checked.error().message();
            ASSERT_TRUE(checked->trends);
            EXPECT_EQ(checked->drive_key, d.key);
            // With one sample there are no 30-day changes yet, so the verdict stands, for the same
            // reasons (the recorded self-test log's among them).
            if (pass == 0) {
                EXPECT_EQ(checked->assessment.verdict, plain->assessment.verdict);
                const auto codes = [](const health::HealthReport& r) {
                    std::vector<std::string> out;
                    for (const auto& reason : r.assessment.reasons) out.push_back(verdict::code_word(reason));
                    return out;
                };
                EXPECT_EQ(codes(*checked), codes(*plain));
            }
        }
    }
    // Only drives with data were recorded.
    std::ifstream in(path);
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // disk0 has health data, so its key is in the file. disk6 has none, so its key must be absent
    // although it went through the same two passes.
    EXPECT_NE(saved.find("APPLE SSD AP1024R|0ba0000000000001"), std::string::npos);
    EXPECT_EQ(saved.find("PSSD T7|S5SXNS0R000000"), std::string::npos);
    fs::remove_all(dir);
}

TEST(FixtureDemo, TextIsTheFixtureReadersInput) {
    const auto text = fixture::demo::text();
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '\n');
    // Reads the text without building a backend, so the drives appear as written, before anything
    // is completed.
    auto f = fixture::read_fixture(text);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_FALSE(f->now);
    EXPECT_TRUE(f->snapshots.empty());
    for (const auto& d : f->drives) {
        // Keys, labels and health support are left out of the text on purpose of this check: the
        // values in the tests above are therefore derived by the backend, and Unknown is the kind
        // before that has happened.
        EXPECT_TRUE(d.drive.key.empty());
        EXPECT_TRUE(d.drive.interface_label.empty());
        EXPECT_EQ(d.drive.health_support.kind, model::HealthSupport::Kind::Unknown);
    }
}

}  // namespace fixture_test
