// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>

#include "Model/AppPaths.hpp"
#include "Model/FileIO.hpp"
#include "Model/Records.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/planted_support.hpp"

namespace halvora::model_records_test {
namespace {

using testing::DataDir;

// Pins down how drive and test records are kept on disk. Builder functions make sample records,
// two literals hold the exact JSON expected for them, and the Records tests run the encoder and
// decoder against both. The RecordStore tests then go through real files, having redirected the
// data folder first: loading, saving and adding, damaged or foreign files, locks, failed writes
// and two processes at once. Builders and literals must change together, because the texts are
// compared byte for byte and the same samples are used throughout.
QDateTime at(const char* iso) { return QDateTime::fromString(iso, Qt::ISODate); }

// Sets the optional fields that bareDrive() leaves empty, so that the two records together show
// each of these members both present and absent in the file.
DriveRecord fullDrive() {
    DriveRecord r;
    r.key = "nvme:APPLE SSD AP0512Z:0ba0";
    r.model = "APPLE SSD AP0512Z";
    r.serial = "0ba0";
    r.interfaceLabel = "Apple Fabric";
    r.capacity = 500'277'792'768;
    r.isInternal = true;
    // The quotes and the slash are there for the escaping: the file must hold them as \" and \/.
    r.customName = "Work \"disk\" / main";
    r.autoName = "Macintosh HD";
    r.firstSeen = at("2026-01-02T03:04:05Z");
    r.lastSeen = at("2026-03-14T09:26:53Z");
    // The opposite of the default, which bareDrive() shows to be true, so a reader that skipped
    // this member would be caught.
    r.notifications = false;
    r.shownLevel = VerdictLevel::watch;
    r.shownSentence = "It has used 92 % of its rated life. Keep a current backup.";
    r.lastRawLevel = VerdictLevel::good;
    r.lastCheck = at("2026-03-14T09:26:50Z");
    r.lastCheckLevel = VerdictLevel::good;
    // Listed with "watch" first, while the file has "newErrors" first: the order comes from
    // sorting, not from how the record was filled. The days are plain texts here, not QDateTime
    // values.
    r.notified = {{"watch", "2026-03-14"}, {"newErrors", "2026-03-01"}};
    r.wearNotified = 90;
    r.toldLevel = VerdictLevel::watch;
    return r;
}

// An unset optional leaves its member out of the file altogether instead of writing null. The
// fields with defaults are still written, as "notifications": true, "notified": {} and
// "wearNotified": 0, and the reader insists on at least the last two.
DriveRecord bareDrive() {
    DriveRecord r;
    r.key = "usb:Samsung PSSD T7:S5";
    r.model = "PSSD T7";
    r.interfaceLabel = "USB";
    r.capacity = 1'000'204'886'016;
    r.autoName = "Samsung PSSD T7";
    r.firstSeen = at("2026-02-01T00:00:00Z");
    r.lastSeen = at("2026-02-01T00:00:00Z");
    return r;
}

// Fills what every kept test has. The result, error message and stopping point stay unset, for the
// caller to add where the state calls for them.
TestRecord kept(const char* id, TestKind kind, const char* volume, const char* date, JobState state) {
    TestRecord t;
    // Parsing ignores case, and a malformed id would give the null UUID rather than an error.
    // readTest() passes lower case on purpose, as the file always shows the id in capitals.
    t.id = QUuid::fromString(QString::fromLatin1(id));
    t.kind = kind;
    t.volume = volume;
    t.date = at(date);
    t.state = state;
    return t;
}

TestRecord readTest() {
    TestRecord t = kept("0f8fad5b-d9cb-469f-a165-70867728950e", TestKind::readFiles, "Macintosh HD",
                        "2026-03-14T10:00:00Z", JobState::Completed);
    ReadFilesResult r;
    r.root = "/Users/ann";
    r.files_read = 1200;
    r.bytes_read = 3'000'000'000;
    r.unreadable_count = 2;
    // One entry with an offset and one without: the second must leave "offset" out of the file,
    // since 0 would name a real position.
    r.unreadable = {{"/Users/ann/a.jpg", "Input/output error", 1'048'576},
                    {"/Users/ann/b.mov", "Input/output error", std::nullopt}};
    r.no_permission = 3;
    r.ok = false;
    r.message = "2 files couldn\u2019t be read.";
    r.seconds = 1500.5;
    r.read_mb_s = 512.25;
    t.result = r;
    return t;
}

TestRecord freeSpaceTest() {
    TestRecord t = kept("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", TestKind::freeSpace, "T7", "2026-03-14T11:00:00Z",
                        JobState::Completed);
    FreeSpaceResult r;
    r.folder = "/Volumes/T7";
    // 4294967296 is 2^32, one more than 32 bits can hold, so a count cut to that width anywhere on
    // the way would show.
    r.bytes_tested = 4'294'967'296;
    r.bad_blocks = 1;
    r.bad_offsets = {1'048'576};
    r.write_mb_s = 410.5;
    // A whole number in a floating-point field: the file must say 455.0, so that the text still
    // shows which kind of number it is.
    r.read_mb_s = 455;
    r.stopped_when_full = true;
    r.ok = false;
    r.message = "1 block of 4.29 GB came back wrong or unreadable.";
    r.seconds = 20;
    t.result = r;
    return t;
}

TestRecord speedTest() {
    TestRecord t = kept("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", TestKind::speed, "T7", "2026-03-14T12:00:00Z",
                        JobState::Completed);
    SpeedResult r;
    r.folder = "/Volumes/T7";
    // An integer field, written as 1073741824 with no decimals, in contrast to the rates below,
    // where 9700 becomes 9700.0.
    r.file_size = 1'073'741'824;
    r.seq_write_mb_s = 912.5;
    r.seq_read_mb_s = 1040;
    r.random_write_iops = 9700;
    r.random_read_iops = 10500;
    r.random_write_mb_s = 38.25;
    r.random_read_mb_s = 41;
    r.seconds = 70.5;
    t.result = r;
    return t;
}

TestRecord checkTest() {
    TestRecord t = kept("6BA7B811-9DAD-11D1-80B4-00C04FD430C8", TestKind::fsCheck, "T7", "2026-03-14T13:00:00Z",
                        JobState::Completed);
    FsCheckResult r;
    r.target = "/dev/sdb1";
    r.ok = true;
    // ok is true although problems were found, because they were fixed. The outcome is therefore
    // stored beside the pass mark, which couldn't tell this case from a clean check.
    r.outcome = CheckOutcome::ErrorsFixed;
    r.message = "The checker found problems and fixed them.";
    // The warnings are left alone, and the file still holds "warnings": []. An empty list is
    // written, unlike an unset optional.
    r.problems = {"Inode 12 has illegal blocks."};
    r.output = {"e2fsck 1.47.0", "Inode 12 has illegal blocks."};
    r.seconds = 3.25;
    t.result = r;
    return t;
}

TestRecord cancelledTest() {
    TestRecord t =
        kept("7C9E6679-7425-40DE-944B-E07FC1F90AE7", TestKind::speed, "/", "2026-03-15T08:30:00Z", JobState::Cancelled);
    t.errorMessage = "The test was cancelled.";
    // 0.375 is 3/8, which a double holds exactly, so the text and the value read back match
    // without rounding.
    t.stoppedAt = 0.375;
    return t;
}

// Has a message but neither a result nor a stopping point, so both members must be missing from
// the text.
TestRecord failedTest() {
    TestRecord t = kept("7C9E6680-7425-40DE-944B-E07FC1F90AE7", TestKind::readFiles, "X", "2026-03-15T09:00:00Z",
                        JobState::Failed);
    t.errorMessage = "/Volumes/X doesn't exist";
    return t;
}

// The exact text the files hold, member names sorted, dates in whole seconds, slashes escaped.
constexpr const char* kDrivesText = R"({
  "nvme:APPLE SSD AP0512Z:0ba0": {
    "autoName": "Macintosh HD",
    "capacity": 500277792768,
    "customName": "Work \"disk\" \/ main",
    "firstSeen": "2026-01-02T03:04:05Z",
    "interfaceLabel": "Apple Fabric",
    "isInternal": true,
    "key": "nvme:APPLE SSD AP0512Z:0ba0",
    "lastCheck": "2026-03-14T09:26:50Z",
    "lastCheckLevel": "good",
    "lastRawLevel": "good",
    "lastSeen": "2026-03-14T09:26:53Z",
    "model": "APPLE SSD AP0512Z",
    "notifications": false,
    "notified": {
      "newErrors": "2026-03-01",
      "watch": "2026-03-14"
    },
    "serial": "0ba0",
    "shownLevel": "watch",
    "shownSentence": "It has used 92 % of its rated life. Keep a current backup.",
    "toldLevel": "watch",
    "wearNotified": 90
  },
  "usb:Samsung PSSD T7:S5": {
    "autoName": "Samsung PSSD T7",
    "capacity": 1000204886016,
    "firstSeen": "2026-02-01T00:00:00Z",
    "interfaceLabel": "USB",
    "isInternal": false,
    "key": "usb:Samsung PSSD T7:S5",
    "lastSeen": "2026-02-01T00:00:00Z",
    "model": "PSSD T7",
    "notifications": true,
    "notified": {},
    "wearNotified": 0
  }
})";

// As the application has always kept each kind of test: the findings it keeps of each, under its
// own names.
constexpr const char* kTestsText = R"({
  "nvme:APPLE SSD AP0512Z:0ba0": [
    {
      "date": "2026-03-14T10:00:00Z",
      "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "kind": "read_files",
      "result": {
        "bytesRead": 3000000000,
        "filesRead": 1200,
        "kind": "read_files",
        "message": "2 files couldn’t be read.",
        "noPermission": 3,
        "ok": false,
        "readMbS": 512.25,
        "root": "\/Users\/ann",
        "seconds": 1500.5,
        "skippedCloud": 0,
        "unreadable": [
          {
            "error": "Input\/output error",
            "offset": 1048576,
            "path": "\/Users\/ann\/a.jpg"
          },
          {
            "error": "Input\/output error",
            "path": "\/Users\/ann\/b.mov"
          }
        ],
        "unreadableCount": 2
      },
      "state": "completed",
      "volume": "Macintosh HD"
    },
    {
      "date": "2026-03-14T11:00:00Z",
      "id": "1B4E28BA-2FA1-11D2-883F-0016D3CCA427",
      "kind": "free_space",
      "result": {
        "badBlocks": 1,
        "badOffsets": [
          1048576
        ],
        "bytesTested": 4294967296,
        "folder": "\/Volumes\/T7",
        "kind": "free_space",
        "message": "1 block of 4.29 GB came back wrong or unreadable.",
        "ok": false,
        "readMbS": 455.0,
        "seconds": 20.0,
        "stoppedWhenFull": true,
        "writeMbS": 410.5
      },
      "state": "completed",
      "volume": "T7"
    },
    {
      "date": "2026-03-14T12:00:00Z",
      "id": "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "kind": "speed",
      "result": {
        "fileSize": 1073741824,
        "folder": "\/Volumes\/T7",
        "kind": "speed",
        "randomReadIops": 10500.0,
        "randomReadMbS": 41.0,
        "randomWriteIops": 9700.0,
        "randomWriteMbS": 38.25,
        "seconds": 70.5,
        "seqReadMbS": 1040.0,
        "seqWriteMbS": 912.5
      },
      "state": "completed",
      "volume": "T7"
    },
    {
      "date": "2026-03-14T13:00:00Z",
      "id": "6BA7B811-9DAD-11D1-80B4-00C04FD430C8",
      "kind": "fs_check",
      "result": {
        "kind": "fs_check",
        "message": "The checker found problems and fixed them.",
        "ok": true,
        "outcome": "errors_fixed",
        "output": [
          "e2fsck 1.47.0",
          "Inode 12 has illegal blocks."
        ],
        "problems": [
          "Inode 12 has illegal blocks."
        ],
        "seconds": 3.25,
        "target": "\/dev\/sdb1",
        "warnings": []
      },
      "state": "completed",
      "volume": "T7"
    },
    {
      "date": "2026-03-15T08:30:00Z",
      "errorMessage": "The test was cancelled.",
      "id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
      "kind": "speed",
      "state": "cancelled",
      "stoppedAt": 0.375,
      "volume": "\/"
    },
    {
      "date": "2026-03-15T09:00:00Z",
      "errorMessage": "\/Volumes\/X doesn't exist",
      "id": "7C9E6680-7425-40DE-944B-E07FC1F90AE7",
      "kind": "read_files",
      "state": "failed",
      "volume": "X"
    }
  ]
})";

// Each record is filed under its own key, so the file holds the key twice: as the member's name
// and inside the record.
DriveRecords drives() { return {{fullDrive().key, fullDrive()}, {bareDrive().key, bareDrive()}}; }
// All six tests belong to one drive. Their order is part of the format: member names are sorted,
// but the list stays as it was given.
TestRecords tests() {
    return {{fullDrive().key, {readTest(), freeSpaceTest(), speedTest(), checkTest(), cancelledTest(), failedTest()}}};
}

TEST(Records, DrivesFileHasItsExactForm) {
    EXPECT_EQ(RecordStore::encodeDrives(drives()), kDrivesText);
    const auto back = RecordStore::decodeDrives(kDrivesText);
    // The decoder returns an optional that is empty on failure, so this must stop the test before
    // the value is used.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, drives());
    // Encodes what was read once more. Unlike the comparison above, this doesn't depend on
    // operator== looking at every field.
    EXPECT_EQ(RecordStore::encodeDrives(*back), kDrivesText);
}

TEST(Records, TestsFileHasItsExactForm) {
    // Covers the four kinds of result and the two tests without one in a single comparison, so a
    // changed name or number format in any of them shows up here.
    EXPECT_EQ(RecordStore::encodeTests(tests()), kTestsText);
    const auto back = RecordStore::decodeTests(kTestsText);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tests());
    EXPECT_EQ(RecordStore::encodeTests(*back), kTestsText);
}

// What the engine reports beyond what the file keeps is left out, and reads back as nothing.
TEST(Records, ATestKeepsItsFindingsUnderItsOwnNames) {
    TestRecord speed = speedTest();
    // Set in memory only, since the format has no member for it. Such a record doesn't compare
    // equal to itself after a save and a load.
    std::get<SpeedResult>(*speed.result).random_read_latency_us = 120;
    TestRecord check = checkTest();
    std::get<FsCheckResult>(*check.result).exit_code = 1;
    std::get<FsCheckResult>(*check.result).fsck_exit_code = 1;
    // The same text with and without the extra values proves that they are dropped, and that they
    // don't make the encoder refuse the record.
    EXPECT_EQ(RecordStore::encodeTests({{"k", {speed, check}}}),
              RecordStore::encodeTests({{"k", {speedTest(), checkTest()}}}));
}

// A check kept before checks said how they went reads its outcome from its pass mark, and is then
// kept with it; one kept by a later copy with an outcome this one doesn't know reads as not run.
TEST(Records, ACheckKeptWithoutItsOutcomeReadsItFromItsPassMark) {
    for (const bool ok : {true, false}) {
        // The text leaves out the outcome, message, problems and times, so it also shows that a
        // check with few members is still accepted.
        const std::string text =
            std::string(R"({"k": [{"id": "6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "kind": "fs_check", "volume": "T7",)"
                        R"( "date": "2026-03-14T13:00:00Z", "state": "completed", "result": {"kind": "fs_check",)"
                        R"( "target": "\/dev\/sdb1", "ok": )") +
            (ok ? "true" : "false") + "}}]}";
        const auto back = RecordStore::decodeTests(text);
        ASSERT_TRUE(back) << text;
        const auto* check = findings<FsCheckResult>(back->at("k").at(0).result);
        ASSERT_TRUE(check);
        // true becomes NoErrors and false becomes ErrorsLeft. ErrorsFixed can't be recovered from
        // the pass mark alone.
        EXPECT_EQ(check->outcome, ok ? CheckOutcome::NoErrors : CheckOutcome::ErrorsLeft);
        // The derived outcome is written out like any other, so the next save brings an old file
        // up to the present form.
        EXPECT_NE(
            RecordStore::encodeTests(*back)->find(ok ? R"("outcome": "no_errors")" : R"("outcome": "errors_left")"),
            std::string::npos);
    }
    // An outcome this copy doesn't know is nothing it can vouch for.
    const auto later = RecordStore::decodeTests(
        R"({"k": [{"id": "6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "kind": "fs_check", "volume": "T7", "date": )"
        R"("2026-03-14T13:00:00Z", "state": "completed", "result": {"kind": "fs_check", "ok": true, "outcome": "fine"}}]})");
    ASSERT_TRUE(later);
    // The pass mark here is true and yet isn't used: it stands in only for a missing outcome,
    // never for an unknown one.
    EXPECT_EQ(findings<FsCheckResult>(later->at("k").at(0).result)->outcome, CheckOutcome::NotRun);
}

TEST(Records, EmptyMapsAreEmptyObjects) {
    EXPECT_EQ(RecordStore::encodeDrives({}), "{}");
    EXPECT_EQ(RecordStore::encodeTests({}), "{}");
    // Success with an empty map, not a failure: an empty optional would not compare equal to
    // DriveRecords{}.
    EXPECT_EQ(RecordStore::decodeDrives("{}"), DriveRecords{});
}

TEST(Records, ReadersAcceptAnyLayoutAndBothSlashForms) {
    const auto back = RecordStore::decodeTests(
        R"({"k" : [ {"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"fs_check","volume":"/Volumes/X",)"
        R"("date":"2026-03-14T11:00:00+01:00","state":"failed","result":null}]})");
    ASSERT_TRUE(back);
    const TestRecord& t = back->at("k").at(0);
    EXPECT_EQ(t.volume, "/Volumes/X");
    // 11:00 at +01:00 is 10:00 UTC. The comparison is between moments, so the zone the file used
    // makes no difference.
    EXPECT_EQ(t.date, at("2026-03-14T10:00:00Z"));
    EXPECT_EQ(t.id, readTest().id);
    // A null in place of an optional member counts as absent. In a required member it makes the
    // whole file fail, as the "required null" case below shows.
    EXPECT_FALSE(t.result || t.errorMessage || t.stoppedAt);
}

TEST(Records, DatesLoseTheirFractionOnly) {
    TestRecord t = cancelledTest();
    // 999 milliseconds would round up to 08:30:01, so expecting 08:30:00 shows that the fraction
    // is cut off.
    t.date = at("2026-03-15T08:30:00Z").addMSecs(999);
    const auto text = RecordStore::encodeTests({{"k", {t}}});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"2026-03-15T08:30:00Z\""), std::string::npos);
    EXPECT_EQ(RecordStore::decodeTests(*text)->at("k")[0].date, at("2026-03-15T08:30:00Z"));
}

// One bad record makes the whole file read as empty.
TEST(Records, AnyBadPartFailsTheWholeFile) {
    // Returns a copy of the good text with the first match exchanged, so each case differs from a
    // readable file in one place only.
    auto replaced = [](const char* from, const char* to) {
        std::string text = kDrivesText;
        const auto at = text.find(from);
        // A search text that no longer occurs must be reported here, with its wording. The replace
        // below would otherwise throw on npos without saying which one it was.
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, std::string(from).size(), to);
    };
    // The edits keep the JSON itself valid where the case is about a record: the search text for
    // wearNotified takes in the comma and line break before it, so the file fails for the missing
    // member and not for a stray comma. Dates are matched narrowly too: 30 February, a fraction
    // and a missing zone are each refused.
    const std::pair<const char*, std::string> drivesCases[] = {
        {"unknown level", replaced(R"("shownLevel": "watch")", R"("shownLevel": "Watch")")},
        {"missing wearNotified", replaced(R"(,
    "wearNotified": 0)",
                                          "")},
        {"missing notified", replaced(R"("notified": {},)", "")},
        {"notified not texts", replaced(R"("notified": {},)", R"("notified": {"wear": 90},)")},
        {"capacity as text", replaced(R"("capacity": 1000204886016)", R"("capacity": "1000204886016")")},
        {"capacity with a fraction", replaced(R"("capacity": 1000204886016)", R"("capacity": 1.5)")},
        {"required null", replaced(R"("model": "PSSD T7")", R"("model": null)")},
        {"date with fraction", replaced("2026-01-02T03:04:05Z", "2026-01-02T03:04:05.250Z")},
        {"date without zone", replaced("2026-01-02T03:04:05Z", "2026-01-02T03:04:05")},
        {"impossible date", replaced("2026-01-02T03:04:05Z", "2026-02-30T03:04:05Z")},
        {"record not an object", R"({"k": []})"},
        {"top level a list", "[]"},
        {"not JSON", "{"},
        {"empty", ""},
    };
    for (const auto& [name, text] : drivesCases) EXPECT_FALSE(RecordStore::decodeDrives(text)) << name;

    // Names are matched exactly: "Failed" with a capital is as unknown as a kind that doesn't
    // exist. A result must also name its own kind, even though the test around it already does.
    const std::pair<const char*, const char*> testsCases[] = {
        {"short UUID",
         R"({"k": [{"id": "0F8FAD5B", "kind": "speed", "volume": "/", "date": "2026-03-15T08:30:00Z", "state": "failed"}]})"},
        {"missing state",
         R"({"k": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "kind": "speed", "volume": "/", "date": "2026-03-15T08:30:00Z"}]})"},
        {"result without kind",
         R"({"k": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "kind": "speed", "volume": "/", "date": "2026-03-15T08:30:00Z", "state": "completed", "result": {}}]})"},
        {"unknown kind",
         R"({"k": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "kind": "smart", "volume": "/", "date": "2026-03-15T08:30:00Z", "state": "failed"}]})"},
        {"unknown state",
         R"({"k": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "kind": "speed", "volume": "/", "date": "2026-03-15T08:30:00Z", "state": "Failed"}]})"},
        {"count as text",
         R"({"k": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "kind": "free_space", "volume": "/", "date": "2026-03-15T08:30:00Z", "state": "completed", "result": {"kind": "free_space", "badBlocks": "1"}}]})"},
        {"list not an array", R"({"k": {}})"},
    };
    for (const auto& [name, text] : testsCases) EXPECT_FALSE(RecordStore::decodeTests(text)) << name;
}

TEST(Records, UnwritableValuesWriteNothing) {
    TestRecord t = cancelledTest();
    // JSON has no way to write NaN, so the encoder gives up on the whole text rather than put
    // something else in its place.
    t.stoppedAt = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(RecordStore::encodeTests({{"k", {t}}}));
    DriveRecord d = bareDrive();
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so this text can't go into a JSON file.
    d.model = "\xff\xfe";
    EXPECT_FALSE(RecordStore::encodeDrives({{d.key, d}}));
    d = bareDrive();
    // The format has room for four digits of the year. The parser may refuse a five-digit year
    // itself, in which case the next line builds the same moment from its parts.
    d.lastCheck = QDateTime::fromString("10000-01-01T00:00:00Z", Qt::ISODate);
    if (!d.lastCheck->isValid()) d.lastCheck = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_FALSE(RecordStore::encodeDrives({{d.key, d}}));
}

TEST(RecordStore, SaveAndLoadInTheDataFolder) {
    DataDir data;
    // No file exists yet, and that reads as an empty map, just as a damaged file does.
    EXPECT_EQ(RecordStore::loadDrives(), DriveRecords{});
    RecordStore::saveDrives(drives());
    RecordStore::saveTests(tests());
    // Compares the raw bytes, so the store must write the encoder's text unchanged, with no final
    // line break added.
    EXPECT_EQ(testing::readAll(data.file("drives.json")), kDrivesText);
    EXPECT_EQ(testing::readAll(data.file("tests.json")), kTestsText);
    EXPECT_EQ(RecordStore::loadDrives(), drives());
    EXPECT_EQ(RecordStore::loadTests(), tests());
    // Beside the files only their locks: no temporary files are left.
    EXPECT_EQ(QDir(data.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"drives.json", "drives.lock", "tests.json", "tests.lock"}));
}

TEST(RecordStore, AFailedEncodingKeepsTheOldFile) {
    DataDir data;
    RecordStore::saveTests(tests());
    TestRecord t = cancelledTest();
    // Infinity can't be written as JSON either, so the encoding fails before the good file is
    // touched.
    t.stoppedAt = std::numeric_limits<double>::infinity();
    RecordStore::saveTests({{"k", {t}}});
    EXPECT_EQ(testing::readAll(data.file("tests.json")), kTestsText);
}

TEST(RecordStore, AnUnreadableFileIsSetAsideBeforeItIsOverwritten) {
    DataDir data;
    // Doubles the comma after each "completed", which makes the text invalid JSON while most of it
    // stays legible, as with real damage.
    const QByteArray damaged = QByteArray(kTestsText).replace("\"completed\"", "\"completed\",,");
    testing::writeAll(data.file("tests.json"), damaged);
    EXPECT_EQ(RecordStore::loadTests(), TestRecords{});  // reads as empty, and stays where it is
    EXPECT_EQ(testing::readAll(data.file("tests.json")), damaged);

    // Saving, not loading, is what moves the damaged file: its contents would otherwise be lost
    // when the new text takes its place.
    RecordStore::saveTests({{"k", {cancelledTest()}}});
    const QStringList aside = QDir(data.path()).entryList({"tests-unreadable-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(testing::readAll(data.file(aside[0])), damaged);
    // Only the test just saved is there. Nothing is salvaged from the damaged file into the new
    // one.
    EXPECT_EQ(RecordStore::loadTests().at("k").size(), 1u);

    // A second damaged file in the same second gets a name of its own.
    testing::writeAll(data.file("tests.json"), "not json");
    RecordStore::saveTests({});
    EXPECT_EQ(QDir(data.path()).entryList({"tests-unreadable-*.json"}, QDir::Files).size(), 2);
    // An empty map is still written, as "{}": saving nothing replaces the file and doesn't delete
    // it.
    EXPECT_EQ(testing::readAll(data.file("tests.json")), "{}");
}

TEST(RecordStore, WhatIsPlantedInAFilesPlaceReadsAsEmptyAndIsSetAsideWhole) {
    for (const auto& planted : testing::plantedItems()) {
        SCOPED_TRACE(planted.name);
        // A new folder for each item, so that the count of files set aside starts from zero every
        // round.
        DataDir data;
        const QString victim = data.file("history.json");
        // drivesFile() follows the data folder in force, so it may be called only after the
        // DataDir above exists.
        ASSERT_TRUE(testing::plant(planted, RecordStore::drivesFile(), victim));
        EXPECT_EQ(RecordStore::loadDrives(), DriveRecords{});
        RecordStore::saveDrives(drives());
        EXPECT_EQ(RecordStore::loadDrives(), drives());
        // System takes in pipes and other special files, and AllEntries takes in folders,
        // whichever of them was planted.
        const QStringList aside = QDir(data.path()).entryList({"drives-unreadable-*.json"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(testing::stillPlanted(planted, data.file(aside[0]), victim));
    }
}

// Whatever lies at a record's lock file costs no record: it is set aside whole, nothing is written
// through it, and the save goes ahead and says so.
TEST(RecordStore, WhatIsPlantedAtALockIsSetAsideAndTheRecordIsStored) {
    for (const auto& planted : testing::plantedAtLocks()) {
        SCOPED_TRACE(planted.name);
        DataDir data;
        const QString victim = data.file("victim.json");
        ASSERT_TRUE(testing::plant(planted, data.file("drives.lock"), victim));
        // Each lock gets a neighbour file of its own, so that the checks at the end can tell which
        // of the two saves did any damage.
        ASSERT_TRUE(testing::plant(planted, data.file("tests.lock"), victim + "2"));
        EXPECT_TRUE(RecordStore::saveDrives(drives()));
        EXPECT_EQ(RecordStore::loadDrives(), drives());
        // The empty second argument is the base to add to. The tests file doesn't exist yet, so
        // the outcome is the new test alone.
        const auto added = RecordStore::addTests({{"k", {cancelledTest()}}}, {});
        EXPECT_TRUE(added.saved);
        // added.all is what now stands in the file, so a caller can go on with it and needn't load
        // again.
        EXPECT_EQ(RecordStore::loadTests(), added.all);
        for (const auto& [lock, from] : {std::pair{"drives", victim}, std::pair{"tests", victim + "2"}}) {
            const QStringList aside =
                QDir(data.path())
                    .entryList({QStringLiteral("%1-unreadable-*.lock").arg(lock)}, QDir::AllEntries | QDir::System);
            ASSERT_EQ(aside.size(), 1) << lock;
            EXPECT_TRUE(testing::stillPlanted(planted, data.file(aside[0]), from)) << lock;
            // A regular lock file has taken the planted item's place, and it stays there after the
            // save.
            EXPECT_TRUE(QFileInfo(data.file(QStringLiteral("%1.lock").arg(lock))).isFile()) << lock;
        }
    }
}

TEST(RecordStore, ASaveThatFailsSaysSo) {
    DataDir data;
    // A data folder below a file can be made by no one, root included.
    testing::writeAll(data.file("plain"), "x");
    testing::ScopedEnv below("HALVORA_DATA_DIR", data.file("plain/data").toUtf8());
    // The result is the only sign of failure here: the call doesn't throw, so a caller that
    // ignores it won't know the records are not on disk.
    EXPECT_FALSE(RecordStore::saveDrives(drives()));
    EXPECT_FALSE(RecordStore::saveTests(tests()));
    // No file can be read here either, so the tests handed in as the base are what the new one is
    // added to.
    const auto added = RecordStore::addTests({{"k", {cancelledTest()}}}, tests());
    EXPECT_FALSE(added.saved);
    // The merged records come back even though saving failed, so the caller can still show the new
    // test and try again later.
    EXPECT_EQ(added.all.at("k").size(), 1u);  // the base kept, the new test on it
}

TEST(RecordStore, AFileOverTheCapReadsAsEmptyAndIsSetAside) {
    DataDir data;
    RecordStore::saveTests(tests());
    // Spaces after the closing brace leave the JSON valid, so size is the only reason to refuse
    // it: it exceeds the cap by exactly the length of kTestsText.
    const QByteArray padded = QByteArray(kTestsText).append(QByteArray(FileIO::kMaxRecordBytes, ' '));
    testing::writeAll(data.file("tests.json"), padded);
    EXPECT_EQ(RecordStore::loadTests(), TestRecords{});
    RecordStore::saveTests(tests());
    EXPECT_EQ(QDir(data.path()).entryList({"tests-unreadable-*.json"}, QDir::Files).size(), 1);
    // The file set aside doesn't get in the way: the new one is complete and reads back in full.
    EXPECT_EQ(RecordStore::loadTests(), tests());
}

TEST(RecordStore, AWriteThatFailsLeavesTheFileAsItWas) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    DataDir data;
    RecordStore::saveDrives(drives());
    // Takes away the right to create or rename anything in the folder, while drives.json itself
    // stays writable. A save that wrote straight into the file would therefore succeed and leave
    // "{}" behind.
    QFile::setPermissions(data.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    RecordStore::saveDrives({});
    // Put back before any check, as the files in the folder can't be deleted without it when
    // DataDir cleans up.
    QFile::setPermissions(data.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(testing::readAll(data.file("drives.json")), kDrivesText);
}

// The id of a process that has ended.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    // _exit leaves at once, without running the exit handlers or flushing the output buffers that
    // the child copied from the test program.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The wait above matters: until it is collected, an ended child still holds its process id and
    // could pass for a running one.
    return pid;
}

TEST(RecordStore, ASaveRemovesWhatAWriterKilledMidwayLeft) {
    DataDir data;
    const QString dead = QString::number(endedProcess());
    // The lambdas capture nothing, so they convert to plain function pointers. The third case
    // calls FileIO directly, which shows that the clearing up isn't tied to drive or test records.
    struct Case {
        const char* file;
        void (*save)();
    } cases[] = {
        {"drives", [] { RecordStore::saveDrives(drives()); }},
        {"tests", [] { RecordStore::saveTests(tests()); }},
        {"storage", [] { EXPECT_TRUE(FileIO::writeAtomically(AppPaths::dataFile("storage.json"), "{}")); }},
    };
    for (const Case& c : cases) {
        // The number after "tmp-" is the writer's process id: drives.tmp-4321-3 would belong to
        // process 4321, and whether that process still runs decides if the file may go.
        const QString left = data.file(QStringLiteral("%1.tmp-%2-3").arg(c.file, dead));
        // Process 1 runs as long as the system does: its file is never touched.
        const QString live = data.file(QStringLiteral("%1.tmp-1-3").arg(c.file));
        testing::writeAll(left, "{\"half");
        testing::writeAll(live, "{\"half");
        c.save();
        EXPECT_FALSE(QFileInfo::exists(left)) << c.file;
        // A file whose writer is alive may be a save in progress, and removing it would make that
        // save fail.
        EXPECT_TRUE(QFileInfo::exists(live)) << c.file;
        EXPECT_TRUE(QFileInfo::exists(data.file(QStringLiteral("%1.json").arg(c.file)))) << c.file;
    }
}

// This test program run again as another process, running only the test below in the data
// folder and under the key it is given.
pid_t addTestsElsewhere(const QString& folder, const char* key) {
    // Set before the fork so that the child inherits both variables. They are restored when this
    // function returns, so the parent never takes itself for one of the children.
    testing::ScopedEnv data("HALVORA_TEST_DATA", folder.toUtf8());
    testing::ScopedEnv name("HALVORA_TEST_KEY", QByteArray(key));
    // The child then starts the program afresh, so the two writers have no memory in common and
    // only the file and its lock stand between them.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Keeps the child's own test report out of the parent's output. Its error output stays as
        // it was.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 1);
        ::execl("/proc/self/exe", "halvora_model_tests", "--gtest_filter=RecordStore.TwoProcessesAddingTestsLoseNone",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Only the parent gets here, without waiting for the child, so the caller must collect this
    // process id with waitpid. A child that can't start the program ends with 127 instead.
    return pid;
}

TEST(RecordStore, TwoProcessesAddingTestsLoseNone) {
    constexpr int kEach = 40;
    // Must come before anything is forked: a child runs this very test, and without this branch it
    // would start two children of its own, and so on without end.
    if (const char* key = std::getenv("HALVORA_TEST_KEY")) {
        // One of the two processes.
        testing::ScopedEnv data("HALVORA_DATA_DIR", QByteArray(std::getenv("HALVORA_TEST_DATA")));
        for (int i = 0; i < kEach; ++i) {
            TestRecord test = cancelledTest();
            test.id = QUuid::createUuid();  // each a test of its own
            // The empty base doesn't wipe what is stored: each call adds to what the file holds at
            // that moment, the other process's tests included.
            RecordStore::addTests({{key, {test}}}, {});
        }
        return;
    }
    DataDir data;
    // Gives the file some contents first, so the test also notices if the two writers lose what
    // was there before them.
    RecordStore::saveTests(tests());
    const pid_t a = addTestsElsewhere(data.path(), "a");
    // Started before either is waited for, so that the two sets of 40 additions can overlap.
    const pid_t b = addTestsElsewhere(data.path(), "b");
    for (const pid_t pid : {a, b}) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A failed check in the child makes its exit status nonzero, and so does a program that
        // couldn't be started.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TestRecords all = RecordStore::loadTests();
    // Had one process read the file, and the other saved before the first wrote, the later write
    // would drop tests and a count would fall below 40.
    EXPECT_EQ(all["a"].size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(all["b"].size(), static_cast<std::size_t>(kEach));
    all.erase("a");
    all.erase("b");
    // With the two added keys taken out, what remains must be exactly the starting contents.
    EXPECT_EQ(all, tests());
}

TEST(Records, EqualRecordsHashAlike) {
    // Two separately built records with equal contents, so the hash must come from the values and
    // not from where they lie in memory.
    EXPECT_EQ(std::hash<DriveRecord>{}(fullDrive()), std::hash<DriveRecord>{}(fullDrive()));
    DriveRecord other = fullDrive();
    other.notified["wear"] = "2026-03-15";
    // Only inequality is checked for the changed record, not a different hash, because unequal
    // values may share one.
    EXPECT_NE(other, fullDrive());
    EXPECT_EQ(std::hash<TestRecord>{}(readTest()), std::hash<TestRecord>{}(readTest()));
}

}  // namespace
}  // namespace halvora::model_records_test
