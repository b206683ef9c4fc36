// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/TestsSheetRules.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>

#include "Model/Saturating.hpp"
#include "Model/StorageRules.hpp"
#include "root/fsck_helper.hpp"
#include "Model/TestCenter.hpp"
#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/TestWords.hpp"

namespace halvora {

namespace {

// Holds the logic behind a sheet that plans and runs drive tests. TestPlanRules turns the user's
// ticks, volumes and sizes into a list of planned tests, with blocker as the one gate that plan
// and blockedNote both consult. BackupFirstRules takes ticks away according to the drive's
// verdict, and RunningRules words a run from its position and latest snapshots. All state lives in
// the PlanState and TestRun the caller passes in; only applyDefaults and holdBack change it.
QString separator() { return QString::fromUtf16(kFactSeparator); }

QString quoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// An unnamed volume gives an empty string here, unlike volumeTitle, which falls back to the device
// name.
QString nameOf(const Volume& volume) { return QString::fromStdString(volume.name.value_or(std::string())); }

// Not writable, unless it is the startup volume mounted at "/" (read-only there by design).
bool readOnly(const Volume& volume) { return !volume.writable && volume.mount_point.value_or(std::string()) != "/"; }

}  // namespace

namespace DateText {

// Converted to local time before the time is taken out, so a date stored in UTC shows the user's
// own clock.
QString shortTime(const QDateTime& date) { return wordingLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat); }

QString dateAndTime(const QDateTime& date) {
    return DesignRules::abbreviatedDate(date) + QStringLiteral(" at ") + shortTime(date);
}

QString dayAndMonth(const QDateTime& date) {
    // The month's name comes from the wording locale, while the order, month before day, is fixed
    // by the pattern.
    return wordingLocale().toString(date.toLocalTime().date(), QStringLiteral("MMM d"));
}

}  // namespace DateText

namespace TestPlanRules {

// Returns a reference, so the lists are statics that outlive the call; they are built once, on
// first use. A size of 0 stands for all free space, which blocker treats as having no size to
// check. Kinds without a size get the shared empty list.
const std::vector<SizeOption>& sizeOptions(TestKind kind) {
    static const std::vector<SizeOption> freeSpace{{QStringLiteral("1 GB"), kGiB},
                                                   {QStringLiteral("4 GB"), 4 * kGiB},
                                                   {QStringLiteral("16 GB"), 16 * kGiB},
                                                   {QStringLiteral("All free space"), 0}};
    static const std::vector<SizeOption> speed{
        {QStringLiteral("256 MB"), kGiB / 4}, {QStringLiteral("1 GB"), kGiB}, {QStringLiteral("4 GB"), 4 * kGiB}};
    static const std::vector<SizeOption> none;
    if (kind == TestKind::freeSpace) return freeSpace;
    if (kind == TestKind::speed) return speed;
    return none;
}

QString sizeLabel(TestKind kind) {
    if (kind == TestKind::freeSpace) return QStringLiteral("Test");
    if (kind == TestKind::speed) return QStringLiteral("File size");
    return {};
}

// The volume a test would use: the one picked for its kind if it is still in the list, otherwise
// the first. A volume unmounted after it was picked therefore falls back quietly. Empty only when
// there are no volumes.
std::optional<Volume> volume(const PlanState& state, TestKind kind, const std::vector<Volume>& volumes) {
    if (volumes.empty()) return std::nullopt;
    if (const auto picked = state.volumeID.find(kind); picked != state.volumeID.end()) {
        const auto it = std::find_if(volumes.begin(), volumes.end(),
                                     [&](const Volume& v) { return v.device_name == picked->second; });
        if (it != volumes.end()) return *it;
    }
    return volumes.front();
}

QString volumeTitle(const Volume& volume) {
    return QString::fromStdString(volume.name ? *volume.name : volume.device_name);
}

// Sets starting values for a drive: the first writable volume for every kind, or the first of any
// sort if none can be written. It overwrites earlier picks, so calling it again discards the
// user's choice of volumes.
void applyDefaults(PlanState& state, const std::vector<Volume>& volumes) {
    std::optional<Volume> pick;
    const auto writable = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.writable; });
    if (writable != volumes.end())
        pick = *writable;
    else if (!volumes.empty())
        pick = volumes.front();

    for (const TestKind kind : allTestKinds) {
        if (pick)
            state.volumeID[kind] = pick->device_name;
        else
            state.volumeID.erase(kind);
    }
    // Sizes follow the free space. With 5 GiB free the speed file is a quarter GiB and the
    // free-space test 1 GiB; with 7 GiB only the speed file is small and freeSize stays as it was;
    // from 8 GiB on the speed file is 1 GiB.
    if (pick && pick->free && *pick->free >= kGiB) {
        state.speedSize = *pick->free < 8 * kGiB ? kGiB / 4 : kGiB;
        if (*pick->free < 6 * kGiB) state.freeSize = kGiB;
    } else {
        // Below 1 GiB, or with the free space unknown, the speed test is unticked, in line with
        // blocker, which would refuse it for the same reason.
        state.chosen.erase(TestKind::speed);
        state.freeSize = kGiB;
    }
}

// Why a ticked test can't run, in words for the user, or empty when it can. It resolves the volume
// through volume(), so the reason is always about the volume the plan would really use.
std::optional<QString> blocker(const PlanState& state, TestKind kind, const std::vector<Volume>& volumes) {
    const auto v = volume(state, kind, volumes);
    if (!v) return QStringLiteral("No mounted volume");
    const QString name = nameOf(*v);
    // Unknown free space counts as none, so a test that needs a certain size is refused rather
    // than started on a guess.
    const std::int64_t free = v->free.value_or(0);
    switch (kind) {
        case TestKind::freeSpace:
            if (readOnly(*v)) return quoted(name) + QStringLiteral(" is read-only");
            // Signed and held at the range's ends: a volume with less than the reserve free comes
            // out negative, never as a huge unsigned number that would pass the check.
            if (state.freeSize > 0 && saturatingSub(free, kFreeSpaceReserve) < state.freeSize)
                return QStringLiteral("Not enough free space on ") + quoted(name) + QStringLiteral(" for that size");
            return std::nullopt;
        case TestKind::speed:
            if (free < kGiB)
                return QStringLiteral("Not enough free space on ") + quoted(name) +
                       QStringLiteral(" for the test file");
            if (readOnly(*v)) return quoted(name) + QStringLiteral(" is read-only");
            return std::nullopt;
        case TestKind::fsCheck: {
            // Said before the run, where the check would only refuse it.
            namespace fsck = zelvar::platform::root::fsck_helper;
            const auto* fs = fsck::file_system(v->filesystem.value_or(std::string()));
            // A filesystem the helper has no entry for is not held back here.
            if (!fs) return std::nullopt;
            // The length is passed along with the data, so the name needs no terminating zero.
            const QString type = QString::fromUtf8(fs->name.data(), qsizetype(fs->name.size()));
            if (fs->mounted == fsck::WhileMounted::none)
                return quoted(name) + QStringLiteral(" is mounted, and its ") + type +
                       QStringLiteral(" file system can only be checked unmounted: check it from a live system");
            // A type that can be checked while mounted still has to be mounted read-only, because
            // a structure that changes during the check can't be judged.
            if (v->writable)
                return quoted(name) + QStringLiteral(" is mounted for writing, and its ") + type +
                       QStringLiteral(" file system can\u2019t be judged while it may change: check it from a live "
                                      "system, or mount it read-only");
            return std::nullopt;
        }
        case TestKind::readFiles:
            return std::nullopt;
    }
    return std::nullopt;
}

// The read test and the filesystem check have no size of their own and report 0. For the
// free-space test 0 means all free space, so the number has to be read together with the kind.
std::int64_t plannedSize(const PlanState& state, TestKind kind) {
    if (kind == TestKind::freeSpace) return state.freeSize;
    if (kind == TestKind::speed) return state.speedSize;
    return 0;
}

// Lists the ticked tests that nothing blocks, in the order of allTestKinds and not the order of
// ticking. Each kind appears at most once, which snapshotOf relies on.
std::vector<PlannedTest> plan(const PlanState& state, const std::vector<Volume>& volumes) {
    std::vector<PlannedTest> tests;
    for (const TestKind kind : allTestKinds) {
        if (!state.chosen.count(kind) || blocker(state, kind, volumes)) continue;
        // Dereferencing is sound only because blocker has just returned a reason for the case
        // without a volume. Removing that check from blocker would break this line.
        tests.push_back({kind, *volume(state, kind, volumes), plannedSize(state, kind)});
    }
    return tests;
}

// The estimate as the user sees it. The footer adds up these shown figures rather than the raw
// ones, so its total is built from the same numbers as the single tests.
double estimateSeconds(const PlannedTest& test, const Drive& drive, const std::vector<TestRecord>& kept) {
    return TestCenter::shownSeconds(TestCenter::estimatedSeconds(test, drive, kept));
}

QString footer(const std::vector<PlannedTest>& plan, const Drive& drive, const std::vector<TestRecord>& kept) {
    double sum = 0;
    for (const auto& test : plan) sum += estimateSeconds(test, drive, kept);
    return counted(static_cast<std::int64_t>(plan.size()), QStringLiteral("test")) + separator() +
           TestCenter::words(sum) + separator() + QStringLiteral("you can keep using the drive");
}

QString emptyPlanNote(const PlanState& state) {
    return state.chosen.empty() ? QStringLiteral("Tick a test") : QStringLiteral("Choose a volume");
}

// Names the ticked tests that the plan leaves out. Without volumes every test would be blocked,
// and one list of all of them would say nothing useful, so the note stays empty.
std::optional<QString> blockedNote(const PlanState& state, const std::vector<Volume>& volumes) {
    if (volumes.empty()) return std::nullopt;
    QStringList blocked;
    for (const TestKind kind : allTestKinds)
        if (state.chosen.count(kind) && blocker(state, kind, volumes))
            blocked << (blocked.isEmpty() ? TestWords::title(kind) : lowercasedFirst(TestWords::title(kind)));
    if (blocked.isEmpty()) return std::nullopt;
    // The last name is split off to be joined with "and": one name stands alone, and three give
    // "Read test, free-space test and speed test can't run as chosen".
    const QString last = blocked.takeLast();
    const QString names = blocked.isEmpty() ? last : blocked.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return names + QStringLiteral(" can\u2019t run as chosen");
}

QString subtitle(const Drive& drive) {
    QStringList parts{byteString(drive.capacity),
                      drive.internal ? QStringLiteral("Internal") : QString::fromStdString(drive.interface_label)};
    // Used space is added only when VerdictRules can tell it; otherwise the line ends after the
    // connection.
    if (const auto space = VerdictRules::space(drive)) parts << byteString(space->used) + QStringLiteral(" used");
    return parts.join(separator());
}

QString explanation(TestKind kind, const PlanState& state, const std::vector<Volume>& volumes, const Drive&) {
    switch (kind) {
        case TestKind::readFiles:
            return QStringLiteral(
                "Reads every file on the volume once and lists the ones that can\u2019t be read. Nothing is written. "
                "Files your user can\u2019t read (the system\u2019s, other users\u2019 files) are counted, not read.");
        case TestKind::freeSpace:
            return QStringLiteral(
                "Writes a test file into free space, then reads it back and compares every block. It finds flash "
                "drives and cards that lose data or claim more space than they have. The file is deleted "
                "afterwards.");
        case TestKind::speed: {
            QString text = QStringLiteral("Writes a temporary file");
            // The volume is named only if it has a name, so the sentence still reads well without
            // one.
            if (const auto v = volume(state, kind, volumes); v && v->name)
                text += QStringLiteral(" on ") + quoted(QString::fromStdString(*v->name));
            text += QStringLiteral(" and reads it back: sequential and random speeds. The file is deleted afterwards.");
            return text;
        }
        case TestKind::fsCheck:
            return QStringLiteral(
                "Checks the volume\u2019s structure with the file system\u2019s own check (fsck), without changing "
                "anything. Repairs happen in Disks or with fsck. An ext4, XFS or Btrfs volume in use, like the startup "
                "volume, is checked from a live system.");
    }
    return {};
}

QString noVolumeError() {
    return QStringLiteral("No volume of this drive is mounted, so there\u2019s nothing to test. Mount one first.");
}

}  // namespace TestPlanRules

namespace BackupFirstRules {

// The tests a verdict advises against. Watch holds back the two that write; replaceSoon also holds
// back the long read. The filesystem check is never held back, and without data nothing is.
std::set<TestKind> heldBack(VerdictLevel level) {
    switch (level) {
        case VerdictLevel::replaceSoon:
            return {TestKind::readFiles, TestKind::freeSpace, TestKind::speed};
        case VerdictLevel::watch:
            return {TestKind::freeSpace, TestKind::speed};
        case VerdictLevel::good:
        case VerdictLevel::noData:
            return {};
    }
    return {};
}

// Only removes ticks and never adds any, so running it twice changes nothing. applyDefaults adds
// none either, so the two may run in either order.
void holdBack(TestPlanRules::PlanState& state, VerdictLevel level) {
    for (const TestKind kind : heldBack(level)) state.chosen.erase(kind);
}

std::optional<QString> line(VerdictLevel level) {
    switch (level) {
        case VerdictLevel::replaceSoon:
            return QStringLiteral("Back up first: reading the whole drive puts hours of load on a failing disk");
        case VerdictLevel::watch:
            return QStringLiteral("Back up first: writing test files puts extra load on a disk that needs watching");
        case VerdictLevel::good:
        case VerdictLevel::noData:
            return std::nullopt;
    }
    return std::nullopt;
}

// On a failing drive the start button gives up its default role, so pressing Return doesn't begin
// a test by accident.
bool startIsDefault(VerdictLevel level) { return level != VerdictLevel::replaceSoon; }

bool prefersShortSelfTest(VerdictLevel level) { return level == VerdictLevel::replaceSoon; }

}  // namespace BackupFirstRules

namespace RunningRules {

// Places a test relative to the one at run.index. Those after it are waiting, or skipped once the
// run is stopped; when the index has moved past the last test, every position counts as ended.
Phase phase(int position, const TestRun& run) {
    if (position < run.index) return Phase::ended;
    if (position == run.index) return Phase::current;
    return run.stopped ? Phase::skipped : Phase::waiting;
}

std::int64_t percent(const std::optional<JobSnapshot>& snapshot) {
    // No snapshot, or a job that gives no fraction, reads as 0 percent rather than leaving the
    // number out.
    if (!snapshot || !snapshot->progress.fraction) return 0;
    return truncated(*snapshot->progress.fraction * 100);
}

// The time left, or nothing when it can't be told. With 3,000,000,000 bytes to go at 100,000,000 a
// second, 30 seconds go on to the wording.
std::optional<QString> timeLeft(const std::optional<JobSnapshot>& snapshot) {
    if (!snapshot) return std::nullopt;
    const JobProgress& p = snapshot->progress;
    const std::int64_t remaining =
        saturatingSub(static_cast<std::int64_t>(std::min<std::uint64_t>(p.bytes_total, INT64_MAX)),
                      static_cast<std::int64_t>(std::min<std::uint64_t>(p.bytes_done, INT64_MAX)));
    // Needs a known total, bytes still to go and a rate above 1. The rate test is negated so that
    // not-a-number is refused too, and it keeps the division below from giving absurdly long
    // times.
    if (p.bytes_total < 1 || !p.rate || !(*p.rate > 1) || remaining <= 0) return std::nullopt;
    return CopyProgressText::timeLeft(static_cast<double>(remaining) / *p.rate);
}

// While paused, works on a copy without the rate. The caller's snapshot keeps its own, so the
// speed is back as soon as the run resumes.
std::optional<JobSnapshot> shown(const std::optional<JobSnapshot>& snapshot, bool paused) {
    if (!snapshot || !paused) return snapshot;
    JobSnapshot still = *snapshot;
    still.progress.rate.reset();
    return still;
}

QStringList liveFacts(TestKind kind, const std::optional<JobSnapshot>& snapshot, bool paused) {
    const auto now = shown(snapshot, paused);
    // Built from the adjusted snapshot, so a paused test shows its amounts but no speed. The last
    // fact is then either the pause or the time left, never both.
    QStringList facts = TestWords::liveFacts(kind, now);
    if (paused)
        facts << QString::fromUtf16(kPaused);
    else if (const auto left = timeLeft(now))
        facts << *left;
    return facts;
}

QString liveLine(TestKind kind, const std::optional<JobSnapshot>& snapshot, bool paused) {
    return liveFacts(kind, snapshot, paused).join(separator());
}

// Passes the snapshot on unchanged, because the time left is asked for only when the run isn't
// paused.
QString accessibilityValue(const std::optional<JobSnapshot>& snapshot, bool paused) {
    QString value = QString::number(percent(snapshot)) + QStringLiteral(" percent");
    if (paused)
        value += QStringLiteral(", ") + QString::fromUtf16(kPaused);
    else if (const auto left = timeLeft(snapshot))
        value += QStringLiteral(", ") + *left;
    return value;
}

std::optional<QString> currentNote(TestKind kind) {
    if (kind == TestKind::readFiles) return QStringLiteral("No unreadable files so far");
    if (kind == TestKind::fsCheck) return QStringLiteral("This check can\u2019t be paused.");
    return std::nullopt;
}

QString sectionTitle(const PlannedTest& test) {
    QString title = TestWords::title(test.kind);
    if (test.volume.name) title += separator() + quoted(QString::fromStdString(*test.volume.name));
    return title;
}

QString title(const TestRun& run) { return QStringLiteral("Test ") + run.driveName; }

QString runningSubtitle(const TestRun& run) {
    return counted(static_cast<std::int64_t>(run.tests.size()), QStringLiteral("test"));
}

QString finishedSubtitle(const TestRun& run) {
    return run.stopped ? QStringLiteral("Stopped") : QStringLiteral("Finished");
}

QString runningStatus(bool paused) {
    return paused ? QStringLiteral("Paused. The drive stays usable.")
                  : QStringLiteral("The drive stays usable; the test slows it down. The computer stays awake until the "
                                   "test ends.");
}

// notKept carries the reason the results couldn't be saved; an empty one means they were.
QString finishedStatus(const QString& notKept) {
    if (notKept.isEmpty()) return QStringLiteral("Results are kept with the drive.");
    return QStringLiteral("These results are kept only until Halvora quits: ") + notKept;
}

QString pauseTitle(bool paused) { return paused ? QStringLiteral("Resume") : QStringLiteral("Pause"); }

// The bounds check covers a run that has not begun or has gone past its last test; indexing the
// vector there would be undefined. Only then is the kind asked.
bool canPause(const TestRun& run) {
    if (run.index < 0 || run.index >= static_cast<int>(run.tests.size())) return false;
    return run.tests[static_cast<std::size_t>(run.index)].kind != TestKind::fsCheck;
}

QString pauseHelp(const TestRun& run) {
    return canPause(run) ? QStringLiteral("Pause between blocks")
                         : QStringLiteral("The filesystem check can\u2019t be paused");
}

// Snapshots are stored under the kind's raw text, one for each kind. A test that hasn't reported
// yet has no entry, which the wording above takes as starting.
std::optional<JobSnapshot> snapshotOf(const TestRun& run, TestKind kind) {
    const auto it = run.snapshots.find(std::string(rawValue(kind)));
    if (it == run.snapshots.end()) return std::nullopt;
    return it->second;
}

}  // namespace RunningRules

}  // namespace halvora
