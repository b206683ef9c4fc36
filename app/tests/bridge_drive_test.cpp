// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Bridge/DriveBridge.hpp"
#include "app_tests/drive_self_test_samples.hpp"
#include "app_tests/samples.hpp"
#include "app_tests/support.hpp"
#include "zelvar_ffi.h"

namespace bridge_drive_test {

using namespace halvora;
using samples::edited;
using samples::removed;

namespace {

// Decodes the sample afresh on each call, so a test may change its copy without touching what
// another comparison uses.
Drive drive() { return EngineJSON::decode<Drive>(samples::kDrive); }

// Puts array brackets around the text. The argument may also be several objects joined by commas,
// which is how a good and a broken drive get into one list.
std::string list(const std::string& drive) { return "[" + drive + "]"; }

}  // namespace

TEST(DriveRecordTest, ReadsEveryField) {
    const Drive d = drive();
    EXPECT_EQ(d.id, "disk4");
    EXPECT_EQ(d.protocol, Protocol::Scsi);
    EXPECT_FALSE(d.internal);
    EXPECT_FALSE(d.is_virtual);
    EXPECT_EQ(d.block_size, 512);
    ASSERT_TRUE(d.usb);
    EXPECT_EQ(d.usb->vendor_id, 1234);
    // USB facts can be partly known: the object is present and has a vendor id, yet a member it
    // lacks reads as nullopt.
    EXPECT_EQ(d.usb->serial, std::nullopt);
    EXPECT_EQ(d.health_support.kind, HealthSupport::Kind::None);
    ASSERT_EQ(d.volumes.size(), 2u);
    EXPECT_EQ(d.volumes[0].mount_point, "/Volumes/Backup");
    // The field is device_name in C++, but its JSON key is bsd_name, as the edits in the tests
    // below show. Renaming the field must not change the key.
    EXPECT_EQ(d.volumes[1].device_name, "disk4s2");
    EXPECT_EQ(d.volumes[1].mount_point, std::nullopt);
    EXPECT_EQ(d.volumes[1].roles, (std::vector<std::string>{"Data"}));
}

TEST(DriveRecordTest, OptionalMembersMayBeMissingOrNull) {
    // Each pass edits the result of the one before, so the record decoded afterwards lacks all six
    // members at once.
    std::string text = samples::kDrive;
    for (const char* key : {"/vendor", "/serial", "/firmware", "/block_size", "/usb", "/health_support/reason"})
        text = edited(text.c_str(), key, removed());
    Drive d = EngineJSON::decode<Drive>(text);
    EXPECT_EQ(d.vendor, std::nullopt);
    EXPECT_EQ(d.usb, std::nullopt);
    EXPECT_EQ(d.health_support.reason, std::nullopt);
    // An explicit null reads the same as a member that isn't there.
    EXPECT_EQ(EngineJSON::decode<Drive>(edited(samples::kDrive, "/vendor", nullptr)).vendor, std::nullopt);
    // An empty USB object is USB facts with nothing known, not the absence of USB facts.
    const Drive emptyUsb = EngineJSON::decode<Drive>(edited(samples::kDrive, "/usb", TestJSON::Object{}));
    EXPECT_EQ(emptyUsb.usb, UsbInfo{});
    EXPECT_NE(emptyUsb, EngineJSON::decode<Drive>(edited(samples::kDrive, "/usb", removed())));
}

TEST(DriveRecordTest, RequiredMembersFailTheWholeList) {
    // Each pair is one change to an otherwise valid drive. A null is refused for model and
    // writable although vendor accepts it, so being nullable is decided member by member. No
    // conversion is made either: 1 is not taken as true, nor "1" as a number.
    const std::pair<const char*, TestJSON::Change> bad[] = {
        {"/id", removed()},
        {"/health_support/kind", removed()},
        {"/volumes/0/bsd_name", removed()},
        {"/volumes/1/kind", removed()},
        {"/protocol", "sata"},
        {"/capacity", -1.5},
        {"/capacity", "1"},
        {"/internal", 1},
        {"/volumes/1/writable", nullptr},
        {"/health_support/kind", 3},
        {"/usb/vendor_id", "x"},
        {"/model", nullptr},
    };
    for (const auto& [pointer, value] : bad) {
        SCOPED_TRACE(pointer);
        const std::string broken = edited(samples::kDrive, pointer, value);
        // The intact drive comes first and the broken one second, so the exception shows that one
        // bad record fails the list instead of being skipped or leaving a shorter result.
        EXPECT_THROW(EngineJSON::decode<std::vector<Drive>>(list(std::string(samples::kDrive) + "," + broken)),
                     DecodeError);
    }
    // The record's own keys, not the snake_case forms of its field names.
    TestJSON::Value renamed = TestJSON::parse(samples::kDrive);
    // The value is put under device_name and bsd_name is then taken away, so it is there only
    // under the C++ field's name. Decoding must still fail.
    TestJSON::at(renamed, "/volumes/0/device_name") = TestJSON::at(renamed, "/volumes/0/bsd_name");
    EXPECT_THROW(EngineJSON::decode<Drive>(edited(TestJSON::text(renamed), "/volumes/0/bsd_name", removed())),
                 DecodeError);
}

TEST(DriveRecordTest, EqualityCoversEveryFieldAndEncodingRoundTrips) {
    const Drive d = drive();
    Drive swapped = d;
    // The same two volumes in another order make a different drive, because the vector is compared
    // position by position.
    std::swap(swapped.volumes[0], swapped.volumes[1]);
    EXPECT_NE(d, swapped);
    Drive relabelled = d;
    relabelled.interface_label = "USB 3";
    EXPECT_NE(d, relabelled);
    // Unequal drives are allowed to share a hash, so this is a check on this fixed pair, not a
    // promise for others. It shows that interface_label takes part in the hash.
    EXPECT_NE(std::hash<Drive>{}(d), std::hash<Drive>{}(relabelled));

    TestJSON::Value encoded = TestJSON::of(d);
    // The field is_virtual is written under the key "virtual", since that word is reserved in C++
    // and can't be a field name.
    EXPECT_TRUE(encoded.find("protocol") && encoded.find("internal") && encoded.find("virtual"));
    // An absent optional is left out of the text, not written as null, so find has no member to
    // return.
    EXPECT_EQ(TestJSON::at(encoded, "/volumes/1").find("mount_point"), nullptr);
    EXPECT_EQ(EngineJSON::decode<Drive>(EngineJSON::encode(d)), d);
}

TEST(DriveRecordTest, VolumeInfo) {
    const char* text = R"({"path":"/tmp/x","mount_point":"/","device":"/dev/disk3s1","filesystem":"apfs",
        "total":100,"available":40,"used":60,"reserved":0,"read_only":false,"local":true})";
    // The text has no bsd_name, which is allowed for a volume's information; the same key is
    // required in a drive's volumes.
    EXPECT_EQ(EngineJSON::decode<VolumeInfo>(text).device_name, std::nullopt);
    // The pointer names a member the text lacks, so here edited adds one instead of replacing it.
    EXPECT_EQ(EngineJSON::decode<VolumeInfo>(edited(text, "/bsd_name", "disk3s1")).device_name, "disk3s1");
    EXPECT_THROW(EngineJSON::decode<VolumeInfo>(edited(text, "/read_only", removed())), DecodeError);
}

TEST_F(StubTest, OpeningAnEngine) {
    // Replies wait under their function's name and are taken in order: the first plain open gets
    // status 0 without a handle, the second gets status 3 with an error text. The false at the end
    // withholds the handle.
    stub::reply("zv_backend_new", {0, std::nullopt, std::nullopt, false});
    stub::reply("zv_backend_new_fixture", {0, std::nullopt, std::nullopt, false});
    stub::reply("zv_backend_new", {3, std::nullopt, R"({"code":3,"kind":"permission_denied","message":"No"})", false});
    // Status 0 without a handle still counts as a failure. The engine gave no error to pass on, so
    // the bridge makes its own, with ZV_EUSAGE and no kind; the fixture form differs only in its
    // sentence.
    EXPECT_EQ(failure<EngineError>([] { DriveEngine e; }),
              EngineError(ZV_EUSAGE, std::nullopt, "The drive engine didn't start."));
    EXPECT_EQ(failure<EngineError>([] { DriveEngine e("demo"); }),
              EngineError(ZV_EUSAGE, std::nullopt, "The fixture didn't load."));
    EXPECT_EQ(failure<EngineError>([] { DriveEngine e; }).message(), "No");
    // None of the three attempts received a handle, so there must be nothing to free.
    EXPECT_EQ(stub::freed("backend"), 0);
    {
        // The queued replies are used up by now, so these opens get the stub's ordinary answer
        // with a handle. The constructor with a text calls zv_backend_new_fixture and the one
        // without calls zv_backend_new.
        DriveEngine fixture("demo");
        EXPECT_TRUE(fixture.isFixture());
        EXPECT_EQ(stub::last("zv_backend_new_fixture")->args[0], "demo");
        DriveEngine system;
        EXPECT_FALSE(system.isFixture());
    }
    // Leaving the block destroys both engines, and each frees its own handle once.
    EXPECT_EQ(stub::freed("backend"), 2);
}

TEST_F(StubTest, DrivesHealthSnapshotAndFixtureCommands) {
    DriveEngine engine("demo");
    stub::reply("zv_drives", {0, list(samples::kDrive)});
    // The second reply has a string where the volumes list belongs, so the next drives() call
    // throws and returns no drive at all.
    stub::reply("zv_drives", {0, list(edited(samples::kDrive, "/volumes", "disk4s1"))});
    EXPECT_EQ(engine.drives(), std::vector<Drive>{drive()});
    EXPECT_THROW(engine.drives(), DecodeError);

    // One reply for each of the three health calls below; each of them decodes a whole report.
    for (int i = 0; i < 3; ++i) stub::reply("zv_health_with", {0, samples::kReport});
    // With the last two arguments left out, the call may wake the drive and counts as a background
    // check. A missing history path is passed on as null, not as an empty string.
    engine.health("disk0", std::nullopt, true);
    auto call = stub::last("zv_health_with");
    EXPECT_EQ(call->args, (std::vector<std::optional<std::string>>{"disk0", std::nullopt, "wake", "background"}));
    // The fourth argument, false, turns "wake" into "leave-asleep". The C side takes words here,
    // so a change to either word has to be made on both sides.
    engine.health("disk0", std::filesystem::path("/data/history.json"), true, false);
    call = stub::last("zv_health_with");
    EXPECT_EQ(call->args[1], "/data/history.json");
    EXPECT_EQ(call->args[2], "leave-asleep");
    EXPECT_TRUE(call->record);
    // Only a check the person started may ask them to authenticate.
    engine.health("disk0", std::nullopt, false, true, true);
    EXPECT_EQ(stub::last("zv_health_with")->args[3], "person");

    stub::reply("zv_snapshot", {0, R"({"IOMedia":[]})"});
    // The snapshot is handed back as the text it came in, without being decoded into a record.
    EXPECT_EQ(engine.snapshot(), R"({"IOMedia":[]})");

    stub::reply(
        "zv_backend_fixture_command",
        {2, std::nullopt, R"({"code":2,"kind":"unsupported","message":"Only fixture backends take commands"})"});
    EXPECT_EQ(failure<EngineError>([&] { engine.fixtureCommand(R"({"cmd":"unplug","id":"disk4"})"); }),
              EngineError(zelvar::error::Error::unsupported("Only fixture backends take commands")));
    EXPECT_EQ(stub::last("zv_backend_fixture_command")->args[0], R"({"cmd":"unplug","id":"disk4"})");
}

TEST_F(StubTest, DriveSelfTestAndItsHistory) {
    DriveEngine engine("demo");
    stub::reply("zv_drive_self_test", {0, R"({"done":true})"});
    // Left out, the last two arguments give wake false and person true, the reverse of what health
    // assumes. A self-test therefore doesn't wake a sleeping drive unless asked to.
    EXPECT_EQ(engine.driveSelfTest("WD-1", "short"), (DriveSelfTestAnswer{true, ""}));
    EXPECT_TRUE(TestJSON::same(*stub::last("zv_drive_self_test")->args[0],
                               R"({"drive":"WD-1","action":"short","wake":false,"person":true})"));

    // The curly quotes lie outside ASCII, so the sentence also has to survive the JSON round trip
    // unchanged.
    const std::string asleep = "\u201CWDC WD40EFRX\u201D is asleep: wake it to start a self-test.";
    stub::reply("zv_drive_self_test", {0, TestJSON::text(TestJSON::Object{{"done", false}, {"refused", asleep}})});
    // A command the drive doesn't take is an ordinary answer with done false and a sentence to
    // show. Only an error status, as in the next reply, becomes an exception.
    EXPECT_EQ(engine.driveSelfTest("WD-1", "abort", true, false), (DriveSelfTestAnswer{false, asleep}));
    EXPECT_TRUE(TestJSON::same(*stub::last("zv_drive_self_test")->args[0],
                               R"({"drive":"WD-1","action":"abort","wake":true,"person":false})"));

    stub::reply("zv_drive_self_test",
                {5, std::nullopt, R"({"code":5,"kind":"invalid_argument","message":"Unknown action \"long\""})"});
    EXPECT_EQ(failure<EngineError>([&] { engine.driveSelfTest("WD-1", "long"); }),
              EngineError(zelvar::error::Error::invalid_argument("Unknown action \"long\"")));
    // A command not taken always comes with its sentence.
    for (const char* text : {R"({"refused":"no"})", R"({"done":false})"}) {
        // The first text lacks done and the second lacks the sentence. The answer {"done":true}
        // above is complete without one, so the sentence is required only when done is false.
        stub::reply("zv_drive_self_test", {0, text});
        EXPECT_THROW(engine.driveSelfTest("WD-1", "short"), DecodeError) << text;
    }

    stub::reply("zv_history_self_tests",
                {0, R"([{"time":1700000000,"kind":"short","result":"passed","power_on_hours":1234},
                        {"time":1700003600,"kind":"extended","result":"failed_read","power_on_hours":1235,
                         "failing_lba":5,"ran_at":1699999000}])"});
    // The members are in the order time, kind, outcome, hours, failing address, ran_at. The first
    // line of the reply has neither of the last two, so the address is nullopt and ran_at keeps
    // its default.
    EXPECT_EQ(HistoryFile::selfTests("/data/history.json", "WD-1"),
              (std::vector<DriveSelfTestLine>{{1700000000, halvora::testing::kindOf("short"),
                                               halvora::testing::outcomeOf("passed"), 1234, std::nullopt},
                                              {1700003600, halvora::testing::kindOf("extended"),
                                               halvora::testing::outcomeOf("failed_read"), 1235, 5, 1699999000}}));
    EXPECT_EQ(stub::last("zv_history_self_tests")->args,
              (std::vector<std::optional<std::string>>{"/data/history.json", "WD-1"}));
    // An empty list means no tests are recorded and is a valid result, unlike a missing text,
    // which can't be decoded as a list.
    stub::reply("zv_history_self_tests", {0, "[]"});
    EXPECT_TRUE(HistoryFile::selfTests("/data/history.json", "WD-1").empty());
}

TEST(DriveEventTest, EventReader) {
    const std::string d = samples::kDrive;
    const std::string noVolumes = edited(samples::kDrive, "/volumes", removed());
    Drive withoutVolumes = drive();
    // The expected drive for the event without volumes: the missing list reads as an empty one,
    // and the rest of the drive is unchanged.
    withoutVolumes.volumes.clear();
    struct Case {
        std::string text;
        // A nullopt means the handler must not be called for this text.
        std::optional<DriveEvent> expected;
    };
    const Case cases[] = {
        {R"({"type":"removed","id":"disk6"})", DriveEvent::removed("disk6")},
        {R"({"type":"added","drive":)" + d + "}", DriveEvent::added(drive())},
        {R"({"type":"changed","drive":)" + d + "}", DriveEvent::changed(drive())},
        // The engine's reader: a type it doesn't send, or a member of the wrong kind, drops the event;
        // a drive's members it may leave out are left out.
        {R"({"type":"renamed","drive":)" + d + "}", std::nullopt},
        {R"({"type":"removed","id":6,"drive":)" + d + "}", std::nullopt},
        {R"({"type":"removed"})", std::nullopt},
        {R"({"type":"added","drive":)" + noVolumes + "}", DriveEvent::added(withoutVolumes)},
        {R"({"drive":)" + d + "}", std::nullopt},
        {R"({"type":1,"drive":)" + d + "}", std::nullopt},
        {R"([{"type":"removed","id":"disk6"}])", std::nullopt},
        {R"({"type":"added","drive":"disk4"})", std::nullopt},
        {R"({"type":"added","drive":4})", std::nullopt},
        {R"({"type":"added","drive":)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<DriveEvent> seen;
        // An unreadable text has to be dropped inside readEvent. An exception that got out of it
        // would end the test here, before the remaining cases ran.
        DriveWatch::readEvent(c.text, [&](DriveEvent e) { seen.push_back(std::move(e)); });
        if (c.expected) {
            // Stops the test when the count is wrong, since the next line reads seen[0].
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], *c.expected);
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST_F(StubTest, WatchDeliversEventsFromTheStartOnAndItsBoxGoesWithIt) {
    DriveEngine engine("demo");
    const std::string added = R"({"type":"added","drive":)" + std::string(samples::kDrive) + "}";
    // These texts are delivered while the watch is being started, before engine.watch returns. The
    // middle one has a drive without its required members.
    stub::onWatchStart({added, R"({"type":"added","drive":{}})", added});
    std::vector<DriveEvent> seen;
    // The count covers whatever boxes exist at the time, so the tests compare with this earlier
    // value and not with zero.
    const long boxes = CallbackBox::alive();
    auto watch = engine.watch([&](DriveEvent e) { seen.push_back(std::move(e)); });
    EXPECT_EQ(seen.size(), 2u);  // the broken one dropped, the next still arrives
    stub::deliverWatch(R"({"type":"removed","id":"disk4"})");
    // A null text is passed over, so the count afterwards is three and not four.
    stub::deliverWatch(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], DriveEvent::removed("disk4"));

    // Letting go of the watch has to do two things: free the engine's handle once and drop the box
    // that holds the handler, which brings the count back to where it was.
    watch.reset();
    EXPECT_EQ(stub::freed("watch"), 1);
    EXPECT_EQ(CallbackBox::alive(), boxes);
}

TEST_F(StubTest, AWatchLetGoInsideItsHandlerKeepsItsBoxUntilTheHandlerReturns) {
    DriveEngine engine("demo");
    const long boxes = CallbackBox::alive();
    // Declared ahead of the handler so that the lambda can capture it by reference and let go of
    // it from inside its own call.
    std::shared_ptr<DriveWatch> watch;
    long aliveInside = 0;
    std::vector<std::string> seen;
    // The string is kept in the closure itself, and the closure is kept in the box. If the box
    // went together with the watch, the push_back after the reset would read destroyed memory.
    watch = engine.watch([&, own = std::string("the handler's own state")](DriveEvent) {
        watch.reset();
        aliveInside = CallbackBox::alive();
        seen.push_back(own);
    });
    stub::deliverWatch(R"({"type":"removed","id":"disk4"})");
    EXPECT_EQ(stub::freed("watch"), 1);
    // One box more than before the watch means the handler's box outlived the reset. It must be
    // gone after deliverWatch has returned, which the last check confirms.
    EXPECT_EQ(aliveInside, boxes + 1);
    EXPECT_EQ(seen, std::vector<std::string>{"the handler's own state"});
    EXPECT_EQ(CallbackBox::alive(), boxes);
}

TEST_F(StubTest, FailedWatchStartGivesTheBoxBack) {
    DriveEngine engine("demo");
    const long boxes = CallbackBox::alive();
    // Two ways to fail: an error from the engine, and status 0 without a handle. The second has no
    // engine error behind it, so its code is ZV_EUSAGE.
    stub::reply("zv_watch_start", {4, std::nullopt, R"({"code":4,"kind":"io","message":"No watch"})", false});
    stub::reply("zv_watch_start", {0, std::nullopt, std::nullopt, false});
    EXPECT_EQ(failure<EngineError>([&] { engine.watch([](DriveEvent) {}); }).message(), "No watch");
    EXPECT_EQ(failure<EngineError>([&] { engine.watch([](DriveEvent) {}); }).code(), ZV_EUSAGE);
    // The handler's box has to exist before the start, since events may arrive during it. When the
    // start fails there is no watch to give it back later, so it must be released on that path
    // too.
    EXPECT_EQ(CallbackBox::alive(), boxes);
    EXPECT_EQ(stub::freed("watch"), 0);
}

TEST_F(StubTest, PostedWatchEventsDoNotWaitForTheReceiver) {
    // On a fixture the events arrive inside `watch` on the calling thread; a receiver that posts
    // them handles them only once its own queue runs.
    DriveEngine engine("demo");
    stub::onWatchStart({R"({"type":"removed","id":"disk9"})"});
    std::vector<std::function<void()>> queue;
    std::vector<DriveEvent> handled;
    // The event does arrive during this call, but all postTo does with it is add one closure to
    // the queue. The receiver first sees it when queue[0] is run below.
    auto watch = engine.watch(postTo<DriveEvent>([&](std::function<void()> f) { queue.push_back(std::move(f)); },
                                                 [&](DriveEvent e) { handled.push_back(std::move(e)); }));
    EXPECT_TRUE(handled.empty());
    ASSERT_EQ(queue.size(), 1u);
    queue[0]();
    EXPECT_EQ(handled, std::vector<DriveEvent>{DriveEvent::removed("disk9")});
}

TEST_F(StubTest, HistoryFile) {
    const std::filesystem::path file = "/data/history.json";
    Sample s;
    s.time = 1700000000;
    s.values.temperature_celsius = 41;
    HistoryFile::record(file, "K1", "Model", s);
    auto call = stub::last("zv_history_record");
    // Only the values that are set are written: out of all the key values, the text holds just the
    // temperature next to the time.
    EXPECT_EQ(call->args, (std::vector<std::optional<std::string>>{"/data/history.json", "K1", "Model",
                                                                   R"({"time":1700000000,"temperature_celsius":41})"}));

    // The first sample has crc_errors before power_cycles, and encoding it below gives them the
    // other way round. The order comes from the record, not from the text that was read.
    stub::reply("zv_history_samples", {0, R"([{"time":1,"crc_errors":4,"power_cycles":2},{"time":2,"pending":1}])"});
    const auto read = HistoryFile::samples(file, "K1");
    ASSERT_EQ(read.size(), 2u);
    // Every key value the engine keeps comes back, in the engine's order.
    EXPECT_EQ(EngineJSON::encode(read[0]), R"({"time":1,"power_cycles":2,"crc_errors":4})");
    EXPECT_EQ(read[1].values.pending, 1u);
    // The second sample has no time, which is required, so the call throws and doesn't return the
    // first one alone.
    stub::reply("zv_history_samples", {0, R"([{"time":1},{"pending":1}])"});
    EXPECT_THROW(HistoryFile::samples(file, "K1"), DecodeError);

    // A text of null means there are no trends and gives the same nullopt as a missing result.
    stub::reply("zv_history_trends", {0, "null"});
    EXPECT_EQ(HistoryFile::trends(file, "K1"), std::nullopt);
    stub::reply("zv_history_trends",
                {0, R"({"samples":2,"span_days":1,"life":{"kind":"unknown","message":"Not enough history."}})"});
    // The text has the whole number 1, and it is read into a floating-point field without
    // complaint.
    EXPECT_EQ(HistoryFile::trends(file, "K1")->span_days, 1.0);

    HistoryFile::forget(file, "K1");
    EXPECT_EQ(stub::last("zv_history_forget")->args[1], "K1");
    HistoryFile::prune(file, 365);
    EXPECT_EQ(stub::last("zv_history_prune")->days, 365u);
    // Taken before the two refused calls, so that the comparison after them shows that neither
    // reached the engine.
    const auto before = stub::calls().size();
    // The C call takes an unsigned number of days. Narrowed to 32 bits, -1 would become
    // 4294967295, so the range is checked first and the refusal is an EngineError with the kind
    // InvalidArgument.
    EXPECT_EQ(failure<EngineError>([&] { HistoryFile::prune(file, -1); }).errorKind(),
              zelvar::error::Kind::InvalidArgument);
    // This is 2 to the power of 32, one more than 32 unsigned bits can hold. Narrowed, it would
    // become 0 days, so it has to be refused as well.
    EXPECT_THROW(HistoryFile::prune(file, 4294967296), EngineError);
    EXPECT_EQ(stub::calls().size(), before);

    stub::reply("zv_history_forget",
                {5, std::nullopt, R"({"code":5,"kind":"invalid_argument","message":"The drive key is missing"})"});
    EXPECT_EQ(failure<EngineError>([&] { HistoryFile::forget(file, "K1"); }).message(), "The drive key is missing");
}

// What a fixture variable names: a readable UTF-8 file's text, else the value itself (a name such
// as "demo", a description, or a path that can't be the fixture).
TEST(FixtureText, AFileThatReadsAsUtf8ElseTheValue) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time from writing to or
    // removing each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("halvora-fixture-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Writes the bytes and returns the path to use as the value. The stream is a temporary, so it
    // is closed at the end of its statement and the content is on file before fixtureText reads
    // it. Binary mode keeps the bytes as given.
    const auto file = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    struct Case {
        const char* name;
        std::string value;
        std::string text;
    };
    // In Latin-1 the byte 0xfc is a whole letter, but in UTF-8 it can't start a character, so the
    // file doesn't read as text and the path itself is the result.
    const std::string latin1 = file("latin1.json", "{\"drives\": [{\"model\": \"Z\xfcrich\"}]}");
    // The bytes c0 af spell a slash in two bytes where one is enough. UTF-8 forbids such longer
    // forms, so a check of the bit patterns alone would wrongly accept this file.
    const std::string overlong = file("overlong.json", "{\"a\": \"\xc0\xaf\"}");
    // The bytes e2 82 are the first two of a three-byte character, and a quotation mark or the end
    // of the file doesn't complete it.
    const std::string cut = file("cut.json", "{\"a\": \"\xe2\x82");
    // For a readable file the result is its content, less a leading byte-order mark, and an empty
    // file gives an empty text, not its path. For a folder, a missing file or bytes that aren't
    // UTF-8, the value comes back unchanged.
    const Case cases[] = {
        {"a name", "demo", "demo"},
        {"a description", R"({"drives": []})", R"({"drives": []})"},
        {"a file", file("plain.json", "{\"a\": \"Z\xc3\xbcrich \xe2\x82\xac\"}"),
         "{\"a\": \"Z\xc3\xbcrich \xe2\x82\xac\"}"},
        {"a file with a byte-order mark", file("bom.json", "\xef\xbb\xbf{}"), "{}"},
        {"an empty file", file("empty.json", ""), ""},
        {"a file in Latin-1", latin1, latin1},
        {"an overlong form", overlong, overlong},
        {"a character cut off", cut, cut},
        {"a folder", dir.string(), dir.string()},
        {"a missing file", (dir / "missing.json").string(), (dir / "missing.json").string()},
        {"nothing", "", ""},
    };
    // EXPECT lets the loop go on after a mismatch, so the folder is still removed below.
    for (const Case& c : cases) EXPECT_EQ(fixtureText(c.value), c.text) << c.name;
    fs::remove_all(dir);
}

}  // namespace bridge_drive_test
