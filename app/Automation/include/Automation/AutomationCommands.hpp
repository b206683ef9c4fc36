// SPDX-License-Identifier: GPL-3.0-or-later
// The drive, history and test commands of the automation script, and the pure routines behind
// them (the samples of a synthetic history, the faked test runs, the stored read result), which
// the tests check without a running application.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Automation/Automation.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora {
class TestCenter;
}

namespace halvora::Automation {

namespace Commands {

// AutomationDrives.cpp
void select(Context context, const Line& line, Done done);      // "select"
void tab(Context context, const Line& line, Done done);         // "tab"
void firstRun(Context context, const Line& line, Done done);    // "first-run"
void checkAll(Context context, const Line& line, Done done);    // "check-all"
void fixture(Context context, const Line& line, Done done);     // "fixture"
void state(Context context, const Line& line, Done done);       // "state"
void printState(Context context, const Line& line, Done done);  // "print-state"
// One line per mounted volume of the listed drives: "volume <name> drive=<id> mount="<path>"
// size=<bytes>" and each of its space figures given ("used=", "free=", "reserved=", in bytes).
void printVolumes(Context context, const Line& line, Done done);  // "print-volumes"

// AutomationHistory.cpp
void history(Context context, const Line& line, Done done);      // "history"
void printCharts(Context context, const Line& line, Done done);  // "print-charts"

// AutomationTests.cpp
// "test <drive> fs-check" runs a real file-system check of the drive's first test volume and prints
// "test fs_check " and its last-test line, with " error=" and its error where it failed.
void test(Context context, const Line& line, Done done);         // "test"
void testsResult(Context context, const Line& line, Done done);  // "tests-result"

}  // namespace Commands

// ---- Synthetic history ----

// The longest span a synthetic history reaches back, in days (a year). Longer spans are held to
// it, so the day arithmetic cannot overflow and the samples (one engine call each, every call
// rewriting the file) stay a bounded number.
inline constexpr std::int64_t kLongestHistoryDays = 365;

// The samples of a synthetic history ending at `now` (Unix seconds), from the drive's current
// values, oldest first; none for a negative span.
std::vector<Sample> syntheticSamples(const KeyValues& base, std::int64_t now, std::int64_t days, bool hot);

// Builds the samples from the drive's report and writes them into the history file, one engine
// call each, off the main thread; a refused sample is dropped. `done` runs on the main thread
// once every sample was handed to the engine (at once when the drive has no report).
void syntheticHistory(const DriveStore& store, const std::string& key, std::int64_t now, std::int64_t days, bool hot,
                      Done done);

// ---- Demo tests and stored results ----

// The faked run of a mode ("running", "unreadable" or any other word but "run") on a volume.
TestRun fakeRun(const std::string& key, const QString& driveName, const Volume& volume, const QString& mode,
                const QDateTime& now);
// The planned tests of a real run on the temporary copy of the volume.
std::vector<PlannedTest> realRunTests(const Volume& volume, const QString& temporaryFolder);
// The read record "tests-result" stores, dated an hour before `now`.
TestRecord storedReadRecord(bool unreadable, const QDateTime& now);

// Puts a faked run of a drive of `store`, started `now`, into `tests`, or starts the short real run
// for "run".
void fakeTest(const DriveStore& store, TestCenter& tests, const std::string& key, const QString& mode,
              const QDateTime& now);
// Adds the stored read record to the drive's tests in tests.json and tells the drive store;
// prints "couldn’t write" and the file's path when the record did not reach the file.
void storeReadResult(DriveStore& store, const std::string& key, bool unreadable, const QDateTime& now);

// Whether the run has a data folder of its own (HALVORA_DATA_DIR, or the fixture's own): only
// then do the commands that write history or test records act.
bool privateData();

}  // namespace halvora::Automation
