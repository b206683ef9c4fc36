// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <thread>

#include "Bridge/StorageBridge.hpp"
#include "app_tests/samples.hpp"
#include "app_tests/support.hpp"
#include "zelvar_ffi.h"

namespace bridge_storage_test {

using namespace halvora;
using samples::edited;
using samples::removed;

namespace {

// The storage tests decode this report, write it back, and let the stubbed library return it from
// a scan. Its two categories share the id "trash" so that a lookup has to choose between them.
// They also split the optional members: the first has clean, the second has manage,
// approximate_reason and status_note. Tests address categories by position, so their order
// matters, and any change here has to be made in kCached as well.
const char* kReport = R"({"time":1700000000,"volume":"/","volume_name":"Macintosh HD","container_total":1000,
 "container_free":400,"data_used":500,"full_disk_access":false,"found_total":300,"explained":200,"other":100,
 "safe_total":50,"categories":[{"id":"trash","title":"Trash","explanation":"Deleted files.","group":"user",
 "size":50,"size_known":true,"reclaimable":50,"approximate":false,"item_count":1,"files":3,"paths":["~/.Trash"],
 "items":[{"id":"t1","title":"Old.zip","path":"~/.Trash/Old.zip","size":50,"reclaimable":50,"size_known":true,
 "files":1,"date":1690000000,"cleanable":true}],"safety":"safe","safety_title":"Safe",
 "safety_reason":"Only what you deleted.","status":"ok","clean":{"method":"delete_contents","title":"Empty Trash",
 "per_item":false,"moves_to_trash":false,"permanent":true,"confirm_title":"Empty the Trash?",
 "confirm_button":"Empty Trash"},"counted":true,"noun":"item","remainder":false},
 {"id":"trash","title":"Second","explanation":"e","group":"g","size":0,"size_known":false,"reclaimable":0,
 "approximate":true,"approximate_reason":"Estimated.","item_count":0,"files":0,"paths":[],"items":[],
 "safety":"system","safety_title":"System","safety_reason":"r","status":"partial","status_note":"n",
 "manage":{"title":"Open Settings","url":"x-apple.systempreferences:"},"counted":false,"noun":"file",
 "remainder":true}],
 "not_found":[{"id":"ios_backups","title":"iOS backups"}],"notes":[],"seconds":1.25,"fixture":true,"format":1})";

// The change in free space is negative although 50 was freed, so the member has to be signed.
// There is no after member, which the tests read as nullopt and also add with a wrong type.
const char* kCleanResult = R"({"category":"trash","cleaned":1,"freed":50,"free_space_change":-3,"moved_to_trash":false,
 "in_trash":0,"failures":[{"item":"t2","message":"It's in use."}],"message":"Emptied the Trash."})";

// kReport as storage.json holds it.
const char* kCached =
    R"({"categories":[{"approximate":false,"clean":{"confirm_button":"Empty Trash")"
    R"(,"confirm_title":"Empty the Trash?","method":"delete_contents","moves_to_trash":false)"
    R"(,"per_item":false,"permanent":true,"title":"Empty Trash"},"counted":true)"
    R"(,"explanation":"Deleted files.","files":3,"group":"user","id":"trash","item_count":1)"
    R"(,"items":[{"cleanable":true,"date":1690000000,"files":1,"id":"t1","path":"~/.Trash/Old.zip")"
    R"(,"reclaimable":50,"size":50,"size_known":true,"title":"Old.zip"}],"noun":"item","paths":["~/.Trash"])"
    R"(,"reclaimable":50,"remainder":false,"safety":"safe","safety_reason":"Only what you deleted.")"
    R"(,"safety_title":"Safe")"
    R"(,"size":50,"size_known":true,"status":"ok","title":"Trash"},{"approximate":true)"
    R"(,"approximate_reason":"Estimated.","counted":false,"explanation":"e","files":0,"group":"g")"
    R"(,"id":"trash","item_count":0,"items":[],"manage":{"title":"Open Settings")"
    R"(,"url":"x-apple.systempreferences:"},"noun":"file","paths":[],"reclaimable":0,"remainder":true)"
    R"(,"safety":"system")"
    R"(,"safety_reason":"r","safety_title":"System","size":0,"size_known":false,"status":"partial")"
    R"(,"status_note":"n","title":"Second"}],"container_free":400,"container_total":1000,"data_used":500)"
    R"(,"explained":200,"fixture":true,"format":1,"found_total":300,"full_disk_access":false)"
    R"(,"not_found":[{"id":"ios_backups","title":"iOS backups"}],"notes":[],"other":100,"safe_total":50)"
    R"(,"seconds":1.25,"time":1700000000,"volume":"/","volume_name":"Macintosh HD"})";

}  // namespace

TEST(StorageRecordTest, ReadsAndRoundTripsAReport) {
    const auto report = EngineJSON::decode<StorageReport>(kReport);
    EXPECT_EQ(report.purgeable, std::nullopt);
    EXPECT_EQ(report.categories[0].safety, StorageSafety::Safe);
    EXPECT_EQ(report.categories[1].safety, StorageSafety::System);
    EXPECT_FALSE(report.categories[0].items[0].unreadable);
    // The second category's manage has a title and a url only, so its command reads as absent.
    EXPECT_EQ(report.categories[1].manage->command, std::nullopt);
    EXPECT_EQ(report.categories[0].clean->confirm_title, "Empty the Trash?");
    EXPECT_EQ(report.categories[1].noun, "file");
    EXPECT_TRUE(report.categories[1].remainder);
    EXPECT_EQ(report.format, zelvar::storage::kReportFormat);
    // Both categories match this id; the first in the report's order wins, so the title is "Trash"
    // and not "Second".
    EXPECT_EQ(categoryIn(report, StorageCategoryKind::Trash)->title, "Trash");
    EXPECT_EQ(categoryIn(report, StorageCategoryId::from_word(std::string("caches"))), std::nullopt);
    EXPECT_EQ(EngineJSON::decode<StorageReport>(EngineJSON::encode(report)), report);

    // An optional member without a value is left out of the text, not written as null, while an
    // empty list is still written as []. Safety goes out as its word, not as a number.
    StorageReport bare = report;
    bare.container_total.reset();
    TestJSON::Value encoded = TestJSON::of(bare);
    EXPECT_EQ(encoded.find("container_total"), nullptr);
    EXPECT_EQ(TestJSON::at(encoded, "/notes"), TestJSON::Value(TestJSON::Array{}));
    EXPECT_EQ(TestJSON::at(encoded, "/categories/0/safety"), TestJSON::Value("safe"));
}

TEST(StorageRecordTest, TheCachedReportKeepsItsFilesForm) {
    // storage.json holds the engine's members with their keys sorted at every level, and a whole
    // number of seconds written as a fraction.
    StorageReport report = EngineJSON::decode<StorageReport>(kReport);
    const std::string cached = storageCacheText(report);
    // The whole text is compared, so a change in key order, spacing or number form fails here even
    // if the report would still decode.
    EXPECT_EQ(cached, kCached);
    EXPECT_EQ(EngineJSON::decode<StorageReport>(cached), report);
    // The sample's 1.25 has a fraction of its own, so a whole number is needed to see the added
    // ".0". The neighbouring members in the searched text show that safe_total and time stay whole
    // numbers.
    report.seconds = 2;
    EXPECT_NE(storageCacheText(report).find(R"("safe_total":50,"seconds":2.0,"time":1700000000,)"), std::string::npos);
}

TEST(StorageRecordTest, RefusesWhatTheRecordsCannotHold) {
    // Each row spoils one member of a valid report. Words are matched exactly, so "Safe" fails
    // where "safe" is read, and strings are not turned into numbers or booleans: "1.25" and "true"
    // are both refused.
    for (const auto& [pointer, value] : std::vector<std::pair<const char*, TestJSON::Change>>{
             {"/seconds", "1.25"},
             {"/categories/1/safety", "unknown"},
             {"/categories/1/safety", "Safe"},
             {"/categories/0/items/0/size", nullptr},
             {"/categories/0/clean/per_item", removed()},
             {"/not_found/0/title", removed()},
             {"/fixture", "true"},
         }) {
        SCOPED_TRACE(pointer);
        EXPECT_THROW(EngineJSON::decode<StorageReport>(edited(kReport, pointer, value)), DecodeError);
    }
    // An optional member may be absent, as the next line shows, but once present it has to have
    // the right form; a wrong one is not read as absent.
    EXPECT_THROW(EngineJSON::decode<StorageCleanResult>(edited(kCleanResult, "/after", "trash")), DecodeError);
    EXPECT_EQ(EngineJSON::decode<StorageCleanResult>(kCleanResult).after, std::nullopt);
}

TEST_F(StubTest, OpeningAnAnalyser) {
    {
        // Without options the library is still given an object, the empty one, and not an empty
        // text.
        StorageEngine real;
        EXPECT_FALSE(real.isFixture());
        EXPECT_EQ(stub::last("zv_storage_new")->args[0], "{}");
        // The value is false and the analyser still counts as a fixture, so isFixture doesn't
        // follow the member's value.
        StorageEngine fixture(zelvar::json::Object{{"fixture", false}});
        EXPECT_TRUE(fixture.isFixture());
        EXPECT_EQ(stub::last("zv_storage_new")->args[0], R"({"fixture":false})");
    }
    // Both analysers went out of scope with the block, and each freed its own handle.
    EXPECT_EQ(stub::freed("storage"), 2);

    // Four refusals, taken in order by the four constructors below: a failure code, a zero code,
    // an error with a readable text and one with an unreadable text.
    stub::reply("zv_storage_new", {-1, std::nullopt, std::nullopt, false});
    stub::reply("zv_storage_new", {0, std::nullopt, std::nullopt, false});
    stub::reply(
        "zv_storage_new",
        {5, std::nullopt, R"({"code":5,"kind":"invalid_argument","message":"The options aren't valid: x"})", false});
    stub::reply("zv_storage_new", {5, std::nullopt, "garbage", false});
    // With no error text the return code is kept, and the kind and message are the bridge's own.
    // The zero code in the next check is handled the same way.
    EXPECT_EQ(failure<EngineError>([] { StorageEngine s; }),
              EngineError(ZV_EUSAGE, zelvar::error::Kind::Internal, "The storage scanner didn’t start."));
    EXPECT_EQ(failure<EngineError>([] { StorageEngine s; }),
              EngineError(ZV_OK, zelvar::error::Kind::Internal, "The storage scanner didn’t start."));
    EXPECT_EQ(failure<EngineError>([] { StorageEngine s; }),
              EngineError(zelvar::error::Error::invalid_argument("The options aren't valid: x")));
    // The error text can't be read, so the code comes from the call's return value and isn't lost
    // with the text.
    EXPECT_EQ(failure<EngineError>([] { StorageEngine s; }).code(), ZV_EINVALID);
    const auto before = stub::calls().size();
    EXPECT_THROW(StorageEngine(zelvar::json::Object{{"fixture", "\xfe"}}), EncodeError);
    EXPECT_EQ(stub::calls().size(), before);
    // Still the two from the block above: a constructor that fails has no handle to free.
    EXPECT_EQ(stub::freed("storage"), 2);
}

TEST_F(StubTest, ScanWithProgressAndItsFailures) {
    StorageEngine storage(zelvar::json::Object{{"fixture", "demo"}});
    // Counted again after the scan, when the number has to be the same: the box for the progress
    // callback lives no longer than the call.
    const long boxes = CallbackBox::alive();
    // Five reports, of which the callback gets two: the second isn't JSON, the third has a number
    // for its phase and the fourth has no text. Dropping them doesn't stop the scan or the last
    // report.
    stub::onScan({R"({"phase":"walk","files":10})", "not json", R"({"phase":7})", std::nullopt,
                  R"({"phase":"done","files":20,"fraction":1})"});
    stub::reply("zv_storage_scan", {0, kReport});
    std::vector<StorageProgress> progress;
    const auto report = storage.scan([&](StorageProgress p) { progress.push_back(p); });
    EXPECT_TRUE(report.fixture);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].files, 20);
    EXPECT_EQ(progress[1].fraction, 1.0);
    EXPECT_EQ(CallbackBox::alive(), boxes);

    // One reply for each of the four scans below, in order: success with neither report nor error,
    // a bare failure code, a zero code with an error text, and a report that can't be decoded.
    stub::reply("zv_storage_scan", {0});
    stub::reply("zv_storage_scan", {-1});
    stub::reply("zv_storage_scan", {0, std::nullopt, R"({"code":4,"kind":"io","message":"Couldn't measure"})"});
    stub::reply("zv_storage_scan", {0, edited(kReport, "/categories/0/safety", "unknown")});
    // A zero code without a report is a failure of kind Internal. The bare -1 in the next check
    // keeps its kind empty instead.
    EXPECT_EQ(failure<EngineError>([&] { storage.scan(); }),
              EngineError(ZV_OK, zelvar::error::Kind::Internal, "The storage scanner failed (code 0)."));
    EXPECT_EQ(failure<EngineError>([&] { storage.scan(); }),
              EngineError(ZV_EUSAGE, std::nullopt, "The storage scanner failed (code -1)."));
    // The error text counts even though the code is zero.
    EXPECT_EQ(failure<EngineError>([&] { storage.scan(); }).message(), "Couldn't measure");
    EXPECT_THROW(storage.scan(), DecodeError);
    EXPECT_EQ(CallbackBox::alive(), boxes);
}

TEST_F(StubTest, Clean) {
    StorageEngine storage;
    stub::reply("zv_storage_clean", {0, kCleanResult});
    // No items is sent as an empty list; the member isn't left out of the request.
    const auto result = storage.clean(StorageCategoryKind::Trash, {});
    EXPECT_EQ(result.free_space_change, -3);
    EXPECT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(stub::last("zv_storage_clean")->args[0], R"({"category":"trash","items":[]})");
    // This reply has both a result text and an error, and the error decides: "{}" is never taken
    // for a result.
    stub::reply("zv_storage_clean",
                {5, "{}", R"({"code":5,"kind":"invalid_argument","message":"The request isn't valid: y"})"});
    EXPECT_EQ(failure<EngineError>([&] {
                  storage.clean(StorageCategoryId::from_word(std::string("caches")), {"a", "b"});
              }),
              EngineError(zelvar::error::Error::invalid_argument("The request isn't valid: y")));
    EXPECT_EQ(stub::last("zv_storage_clean")->args[0], R"({"category":"caches","items":["a","b"]})");
}

// The same probe runs inside the stubbed scan and the stubbed clean. If the bridge let both in at
// once, the second to enter would find the first still there.
TEST_F(StubTest, ScanAndCleanOnOneAnalyserNeverOverlap) {
    StorageEngine storage;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto busy = [&] {
        // fetch_add returns the count before the addition: 0 for a caller that is alone, 1 for one
        // that enters while the other is inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // The wait keeps each call inside long enough for the other thread to arrive; without it,
        // two unguarded calls could pass one after the other by chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inside.fetch_sub(1);
    };
    stub::whileScanning(busy);
    stub::whileCleaning(busy);
    // Both replies are set before the threads start and have to be good ones: an exception that
    // leaves a std::thread ends the whole program.
    stub::reply("zv_storage_scan", {0, kReport});
    stub::reply("zv_storage_clean", {0, kCleanResult});
    std::thread scanner([&] { storage.scan(); });
    std::thread cleaner([&] { storage.clean(StorageCategoryKind::Trash, {}); });
    scanner.join();
    cleaner.join();
    // Read after both joins, when neither thread can change it any more.
    EXPECT_FALSE(overlapped);
}

}  // namespace bridge_storage_test
