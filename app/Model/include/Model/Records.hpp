// SPDX-License-Identifier: GPL-3.0-or-later
// What the application remembers across launches in its own record files: `drives.json` (one
// record per physical drive ever seen) and `tests.json` (every finished drive test).
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/JobRecords.hpp"
#include "Model/FileIO.hpp"
#include "Model/Levels.hpp"
#include "Model/TestPlans.hpp"

namespace halvora {

// What the application remembers about one physical drive; identified by `key`.
struct DriveRecord {
    std::string key;
    std::string model;
    std::optional<std::string> serial;
    std::string interfaceLabel;
    std::int64_t capacity = 0;
    bool isInternal = false;
    std::optional<std::string> customName;
    std::string autoName;
    QDateTime firstSeen;
    QDateTime lastSeen;
    bool notifications = true;
    std::optional<VerdictLevel> shownLevel;
    std::optional<std::string> shownSentence;
    std::optional<VerdictLevel> lastRawLevel;
    std::optional<QDateTime> lastCheck;
    // What the last check read itself: the engine's verdict of its report, before any finding of a
    // drive test raised it. Files written before it was kept read without it.
    std::optional<VerdictLevel> lastCheckLevel;
    // Per notification cause: the local day ("2026-03-14") a once-a-day notification was last posted.
    std::map<std::string, std::string> notified;
    // The last wear mark notified: 0, 90 or 100.
    std::int64_t wearNotified = 0;
    // The worst level (Watch or Replace soon) a notification has told the person of since the drive
    // was last Good: none until one has, so a drive already in trouble is told once, and a restart
    // doesn't tell it again. Files written before it was kept read without it.
    std::optional<VerdictLevel> toldLevel;

    bool operator==(const DriveRecord&) const = default;
};

// One finished drive test; identified by `id`.
struct TestRecord {
    QUuid id;
    TestKind kind = TestKind::readFiles;
    std::string volume;                    // the volume's name, else its mount point, else "/"
    QDateTime date;                        // when the test ended
    JobState state = JobState::Completed;  // completed, failed or cancelled
    std::optional<JobResult> result;
    std::optional<std::string> errorMessage;
    std::optional<double> stoppedAt;  // the progress fraction when a test that did not complete stopped

    bool operator==(const TestRecord&) const = default;
};

// What a test's record keeps of its result: the findings the file holds for its kind, the rest
// (what the engine measures beyond them) left at nothing, as a record read back from the file has it.
JobResult keptFindings(const JobResult& result);

using DriveRecords = std::map<std::string, DriveRecord>;
using TestRecords = std::map<std::string, std::vector<TestRecord>>;

namespace RecordStore {

// The files' texts: pretty-printed JSON with sorted member names, dates as "2026-03-14T09:26:53Z"
// (whole seconds, UTC), UUIDs in upper case, slashes escaped. Encoding gives none when a value
// cannot be written (a number that isn't finite, a text that isn't UTF-8, a date outside years
// 1 to 9999); decoding gives none when any part of the text does not fit.
std::optional<std::string> encodeDrives(const DriveRecords& records);
std::optional<std::string> encodeTests(const TestRecords& tests);
std::optional<DriveRecords> decodeDrives(std::string_view text);
std::optional<TestRecords> decodeTests(std::string_view text);

// Writes the whole map in one atomic step, into the data folder. A file there that cannot be read
// back is first set aside beside itself under a dated name, so its records can still be
// recovered. False when the map was not written (the file keeps its previous content), with the
// system's errno for why (EINVAL for a map that can't be written as JSON): callers that report
// outcomes say so, the others go on.
using Saved = FileIO::Saved;
Saved saveDrives(const DriveRecords& records);
Saved saveTests(const TestRecords& tests);

struct AddedTests {
    TestRecords all;  // the map with the tests added, as saved when `saved`
    Saved saved;      // whether it reached the file
};

// Adds finished tests to `tests.json` as the file holds it now, all under the file's lock, so
// what another copy of the application added meanwhile stays; a test the file holds already (by
// its id) isn't added twice. When the file cannot be read, `fallback` (what the store holds) is the
// base, so earlier tests are never lost; the unreadable file is set aside when written.
AddedTests addTests(const TestRecords& tests, const TestRecords& fallback);

// Appends to each drive's list in `into` the tests of `tests` it doesn't hold (by id), in their order.
void addMissing(TestRecords& into, const TestRecords& tests);

// Reads a file back; a missing, unreadable or undecodable file reads as empty.
DriveRecords loadDrives();
TestRecords loadTests();

QString drivesFile();
QString testsFile();

}  // namespace RecordStore

}  // namespace halvora

template <>
struct std::hash<halvora::DriveRecord> {
    std::size_t operator()(const halvora::DriveRecord& r) const;
};

template <>
struct std::hash<halvora::TestRecord> {
    std::size_t operator()(const halvora::TestRecord& r) const;
};
