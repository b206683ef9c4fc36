// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the tests sheet, apart from its widgets: what a plan of drive tests holds and why a
// ticked test cannot start (`TestPlanRules`), and what the running and finished views say about a
// run (`RunningRules`). Plain functions of their arguments (and the locale for grouped counts and
// dates); no widgets, so they are tested in tables.
//
// A plan is made from the configure view's state (`PlanState`) and the drive's test volumes
// (VerdictRules::testVolumes): tests always come in the order read test, free-space test, speed
// test, file-system check; a ticked test that is blocked is left out, and its section says why.
// Free space is compared in signed 64-bit arithmetic that holds at the ends of the range, so a
// nearly full (or oddly reported) volume never wraps round into "enough space".
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Bridge/JobRecords.hpp"
#include "Model/Levels.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora {

// Dates and times as the drive page and the sheets show them, in local time and the locale's
// words.
namespace DateText {
// The time of day in the short style ("9:26 AM").
QString shortTime(const QDateTime& date);
// The abbreviated date with the short time ("Mar 14, 2026 at 9:26 AM").
QString dateAndTime(const QDateTime& date);
// The abbreviated month and the day of the month, no year ("Mar 14").
QString dayAndMonth(const QDateTime& date);
}  // namespace DateText

namespace TestPlanRules {

inline constexpr std::int64_t kGiB = 1'073'741'824;
// What the free-space test leaves free beyond its size.
inline constexpr std::int64_t kFreeSpaceReserve = 2 * kGiB;

// The configure view's own state, at the values a new view starts with.
using PlanState = TestChoices;

// One choice of a size picker.
struct SizeOption {
    QString label;
    std::int64_t bytes = 0;
};
// The free-space test's and the speed test's sizes, in picker order; none for the other kinds.
const std::vector<SizeOption>& sizeOptions(TestKind kind);
// "Test" and "File size"; empty for kinds without a size.
QString sizeLabel(TestKind kind);

// The volume the kind would run on: its picked volume, else the first test volume; none without
// test volumes.
std::optional<Volume> volume(const PlanState& state, TestKind kind, const std::vector<Volume>& volumes);
// How a volume is listed in the picker: its name, else its BSD name.
QString volumeTitle(const Volume& volume);

// Adjusts a new view's state to the drive's test volumes: every kind on the first writable one (else
// the first), sizes that fit its free space, no speed test without 1 GiB free.
void applyDefaults(PlanState& state, const std::vector<Volume>& volumes);

// Why the kind cannot start, or none.
std::optional<QString> blocker(const PlanState& state, TestKind kind, const std::vector<Volume>& volumes);

// The tests Start hands over: every ticked kind without a blocker, in the fixed order.
std::vector<PlannedTest> plan(const PlanState& state, const std::vector<Volume>& volumes);
// The size a kind is planned with: the picked sizes for the free-space and speed tests, else 0.
std::int64_t plannedSize(const PlanState& state, TestKind kind);

// The estimated running time in seconds, read back from the test centre's words: "a few seconds"
// 10, "about N min" N × 60, "about N hours" N × 3600; words without a number count as one minute
// (one hour when they speak of hours).
double estimateSeconds(const PlannedTest& test, const Drive& drive, const std::vector<TestRecord>& kept);
// "2 tests · about 12 min · you can keep using the drive".
QString footer(const std::vector<PlannedTest>& plan, const Drive& drive, const std::vector<TestRecord>& kept);
// The status note of an empty plan: "Tick a test" when nothing is ticked, else "Choose a volume".
QString emptyPlanNote(const PlanState& state);
// The ticked tests a blocker leaves out of the plan, said where Start is rather than only in their
// sections ("Filesystem check can’t run as chosen"); none when every ticked test runs, or when no
// volume is mounted at all (the sheet says that first).
std::optional<QString> blockedNote(const PlanState& state, const std::vector<Volume>& volumes);
// "2 TB · Thunderbolt · 1.2 TB used".
QString subtitle(const Drive& drive);
// The explanation under a kind's title; the speed test's names its volume.
QString explanation(TestKind kind, const PlanState& state, const std::vector<Volume>& volumes, const Drive& drive);

// The error heading the content when nothing of the drive is mounted.
QString noVolumeError();

}  // namespace TestPlanRules

// What the sheet does first for a drive in trouble: a failing disk should be backed up before
// anything loads it for long. At Replace soon the sheet opens with nothing ticked that reads the
// whole volume or writes (the read, free-space and speed tests), says to back up first, offers the
// drive's own short self-test as the one quick check and has no default button, so Return starts
// nothing; at Watch it leaves the write tests unticked and says so in the same place. The person
// can still tick any test.
namespace BackupFirstRules {

// The tests a drive at `level` opens without, whatever was ticked for its last run.
std::set<TestKind> heldBack(VerdictLevel level);
// Takes them out of the ticked tests.
void holdBack(TestPlanRules::PlanState& state, VerdictLevel level);
// The line heading the sheet, or none: "Back up first: reading the whole drive puts hours of load
// on a failing disk" at Replace soon, the same for the write tests at Watch.
std::optional<QString> line(VerdictLevel level);
// Whether Start is the sheet's default button (Return): not at Replace soon.
bool startIsDefault(VerdictLevel level);
// Whether the drive's own self-test section starts on its short test: at Replace soon.
bool prefersShortSelfTest(VerdictLevel level);

}  // namespace BackupFirstRules

namespace RunningRules {

// Where a planned test stands in its run.
enum class Phase { ended, current, waiting, skipped };
Phase phase(int position, const TestRun& run);

// The progress fraction × 100 truncated toward zero; 0 without a snapshot or a fraction.
std::int64_t percent(const std::optional<JobSnapshot>& snapshot);
// "About 5 minutes left" when the progress has a total, a rate above 1 byte/s and bytes still to
// go; else none.
std::optional<QString> timeLeft(const std::optional<JobSnapshot>& snapshot);
// The word a paused test shows where its time left stood.
inline constexpr char16_t kPaused[] = u"paused";
// What a test shows of its snapshot: while paused, nothing that moves only while it runs (the rate
// and the time left, which the snapshot keeps from before the pause); running, all of it.
std::optional<JobSnapshot> shown(const std::optional<JobSnapshot>& snapshot, bool paused);
// The live line: the live finding and the time left, joined by " · "; paused, the finding without
// its rate and "paused". `liveFacts` gives its facts, which a line too narrow for all of them shows
// whole or not at all, from the middle out (`DesignRules::fitParts`).
QStringList liveFacts(TestKind kind, const std::optional<JobSnapshot>& snapshot, bool paused = false);
QString liveLine(TestKind kind, const std::optional<JobSnapshot>& snapshot, bool paused = false);
// "42 percent, About 5 minutes left"; paused, "42 percent, paused".
QString accessibilityValue(const std::optional<JobSnapshot>& snapshot, bool paused = false);
// The note under the current test: "No unreadable files so far" (read test), "This check can’t be
// paused." (file-system check); none for the others.
std::optional<QString> currentNote(TestKind kind);

// "Read test · “Data”", or the title alone for a volume without a name.
QString sectionTitle(const PlannedTest& test);
// "Test " and the drive's name.
QString title(const TestRun& run);
// "3 tests".
QString runningSubtitle(const TestRun& run);
// "Stopped" or "Finished".
QString finishedSubtitle(const TestRun& run);
QString runningStatus(bool paused);
// "Results are kept with the drive.", or, for a run whose results the file couldn't take
// (`notKept`: why, and the way out), that they are kept only until Halvora quits, and why.
QString finishedStatus(const QString& notKept = {});
// The pause action: its title, whether it is enabled (there is a current test and it is not the
// file-system check) and its tooltip.
QString pauseTitle(bool paused);
bool canPause(const TestRun& run);
QString pauseHelp(const TestRun& run);
// The snapshot kept for a kind in the run, if any.
std::optional<JobSnapshot> snapshotOf(const TestRun& run, TestKind kind);

}  // namespace RunningRules

}  // namespace halvora
