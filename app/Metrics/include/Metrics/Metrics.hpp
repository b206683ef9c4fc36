// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics mode: every listed drive's health, read once, as metrics in the Prometheus text
// exposition format (version 0.0.4, what a node exporter's textfile collector reads).
//
//   halvora --metrics [--record [--schedule-self-tests [--wake-for-self-tests]]] [--retention-days N]
//                     [--output FILE]
//   halvora --metrics --forget KEY...
//
// It opens the engine as the application does (the fixture HALVORA_FIXTURE gives, else this
// machine's drives), lists the drives the application lists, and names them and maps their
// verdicts to levels with the drive store's own rules (before settling: alert rules do that; see
// driveLevel). It never loads the window module and needs no display.
//
// Without --record it writes nothing of the application's: it reads the data folder's drive and
// test records and its history (for trends) when the folder is there, and makes nothing. With
// --record each drive's check records a history sample, as a check in the application does, and
// the last report read of each drive is kept in the folder's `metrics-last.json`. A disk that has
// spun down is never woken: it is listed as in standby with the last report kept of it, and no
// sample is recorded for it. A
// history that can't be read or written never hides a drive's health: the drive is read again
// without it, standard error says why, and halvora_history_readable is 0.
//
// With --schedule-self-tests (which needs --record) the run then starts the drives' own self-tests
// on their schedule, as the application's setting does: a short test weekly and an extended one
// monthly on each drive that offers them, one drive at a time (none while any drive runs one),
// never on battery; a disk that has spun down is left asleep and tried at the next run, unless
// --wake-for-self-tests is given too. When it last started each test on each drive is kept in the
// folder's `self-tests-scheduled.json`; standard error says what each start came to.
//
// The text goes to standard output, or with --output replaces FILE in one rename (a temporary
// file beside it, mode 0644), so a reader never sees half of it; a link at FILE is replaced, never
// followed, and a device, pipe, socket or folder there is refused and left as it is.
//
// It remembers each drive it has listed (its name, model, whether internal, where it is attached,
// its last level and when it was last listed) in the folder's `metrics-seen.json`, and exports, for
// each drive seen within the retention (--retention-days, 30 by default), whether it is listed now
// and when it last was; a recording run forgets a drive away for longer, and says so on standard
// error. --forget KEY forgets a drive no longer listed at once (one taken out for good), its history
// with it: that run reads no drive's health and writes no metrics, only what it remembers. When each drive was
// forgotten is kept (`metrics-forgotten.json`) and exported for the retention, so the alert rules
// tell a forgotten drive from one whose memory was lost; so is when the folder's state was first
// started (`metrics-state.json`), so Prometheus tells a folder wiped from one never used.
//
// For each drive it remembers it exports too, by this machine's own clock, how long the drive has
// been listed, gone, at Watch or worse, down from Replace soon and running hot (and on how many of
// its last runs), so that the alert rules need no memory of their own and compare no two clocks. The
// time between runs is the boot-time clock's within a boot (each file keeps it with its times, in one
// write, beside the wall clock and the boot), so a step of the wall clock moves every time it keeps by
// as much, once, rather than bending a duration: said once, and exported for a day; a time kept after
// its clock counts from now. The run's boot-time clock is exported too, for the rules to bring
// durations to now by it, and how many series of those durations the text holds, so the rules tell a
// scrape that lost some.
//
// Two listed drives with one key (the same model and serial number) are both exported: the second
// keyed apart by where it is attached, else its kernel name, said once and counted.
//
// A file it keeps that can't be read (damaged, or a link, which it never follows) is said on
// standard error, naming the member and the fault but no value from it, and, by a recording run,
// set aside beside itself under a dated name, as the application's records are; one found gone
// while the others are there is said too, the stamp of when it started them (metrics-state.json)
// among them. Either way it exports for a day when it started that file anew
// (halvora_state_reset_timestamp_seconds), so the alert rules can tell a reset from drives that
// came back. What it lost it takes back from its last text at --output (our own, every value checked,
// and only a file of this account's): the drives it remembered with the times of their runs, what it
// forgot, when drives first failed to read and were last read, its stamp; a data folder that holds
// none of what it keeps where that text shows it kept it was wiped, which it says and exports for a
// day. What that text doesn't give back of a drive no longer listed it rebuilds from what the
// history keeps of each (its model, where it was attached, whether internal, its verdict at its
// last read, and when that was), says so, and exports them as gone at that level, marked restored;
// a drive whose read fails and whose last report is lost keeps the level it remembers of it, else
// the history's. A folder whose stamp bears another machine's mark (from /etc/machine-id) was copied
// from that machine: it starts its own memory, sets the other's files aside, says so and exports it
// for a day.
//
// A drive whose health can't be read is listed with the reason as a short code that stays the same
// from release to release (see unreadableReason), and a drive read before keeps the time it was
// last read (from the history). A drive never read whose read fails or is refused has no such
// time: a recording run keeps when it first found it so, in the folder's `metrics-unreadable.json`,
// so that it alerts as one whose last read is old.
//
// Exit status: 0 when the metrics were written; 1 when the engine could not be opened or list its
// drives, or the text could not be written (one line on standard error says which); 2 on a usage
// error.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/DriveRecords.hpp"
#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/Levels.hpp"
#include "Model/Records.hpp"

namespace halvora::Metrics {

inline constexpr char16_t kWord[] = u"--metrics";

// The failure of the drive's own self-test that its verdict stands on: the newest failed test that
// no later test of its kind has passed (not the newest test, which may have been stopped, or be of
// another kind).
struct DriveSelfTestFailure {
    std::string kind;                    // "short", "extended", … as the drive's log names it
    std::string result;                  // "failed_read", "failed_electrical", …
    std::optional<std::uint64_t> block;  // the first block it couldn't read, where the drive says
    // When the drive ran it, in seconds since the epoch: from its power-on hours against the
    // history's samples where they date it, else against its report's; the drive counts only the
    // hours it runs, so this is the latest the test can have run.
    std::optional<double> ranAt;

    bool operator==(const DriveSelfTestFailure&) const = default;
};

// The failure `report`'s log holds, dated by `history` (the drive's self-test results in the history
// file) where it holds the same result dated.
std::optional<DriveSelfTestFailure> selfTestFailure(const HealthReport& report,
                                                    const std::vector<DriveSelfTestLine>& history);

// What one listed drive read.
struct Reading {
    Drive drive;
    QString name;                        // the name the application shows for it
    std::optional<HealthReport> report;  // none when the check itself failed
    QString failure;                     // why the check failed, when it did
    Cause failureCause = Cause::Io;      // what kept that check from the drive's health
    VerdictLevel level = VerdictLevel::noData;
    // The disk had spun down and was left asleep: `report` is the last one read, when one was kept.
    bool standby = false;
    bool testFinding = false;          // a drive test's finding raised the level
    std::optional<double> lastReadAt;  // when its health was last read, in seconds since the epoch
    // For a drive never read whose read fails or is refused: when a recording run first found it so.
    std::optional<double> unreadableSince;
    // For a drive whose health can't be read now (and not asleep): how long it has gone unread, by
    // this machine's own clock, since its last read, else since unreadableSince.
    std::optional<double> unreadFor;
    // For a drive whose health can't be read now (and not asleep): the last report a recording run
    // kept of it. Its level, reasons and self-test stand until it is read again, so a failing drive
    // that stops answering keeps its verdict's alert; its other values, old now, are left out.
    std::optional<HealthReport> lastKnown;
    // The self-test failure its verdict stands on, where its report has one.
    std::optional<DriveSelfTestFailure> selfTestFailure;

    // Whether `report` holds health data (read now, or kept from before for a disk left asleep).
    bool healthRead() const { return report && !report->unavailable; }
    // Whether its health, which it has, wasn't read now: the check failed, the drive's read failed or
    // was refused, or the disk was left asleep with no report kept of it. A drive that reports no
    // health data (behind a USB bridge that passes none, a virtual disk) has no read to fail.
    bool healthUnread() const;
    // The report the verdict comes from: the one read, else the last one kept; none without either.
    const HealthReport* judged() const {
        if (healthRead()) return &*report;
        return lastKnown ? &*lastKnown : nullptr;
    }
};

// The machine's clocks as a run reads them, kept until the next: the wall clock, which a person, NTP
// or a wrong hardware clock at boot may step; the boot-time clock (CLOCK_BOOTTIME: seconds since
// boot, a suspend counted), which no step moves; and the boot it counts in.
struct RunClock {
    double wall = 0;     // seconds since the epoch
    double boot = 0;     // seconds since boot
    std::string bootId;  // the kernel's id of this boot; empty where it gives none

    bool operator==(const RunClock&) const = default;
};

// A drive the metrics mode has listed, as it remembers it (by key) until it has been away for the
// retention: so an alert can tell a drive that left from one never there, and name it as it was.
struct SeenDrive {
    std::string name;
    std::string model;
    std::string device;  // the kernel's name for it then
    bool internal = false;
    std::string level;    // "good", "watch", "replace_soon" or "unknown", as last listed
    double lastSeen = 0;  // seconds since the epoch
    // Where it was attached (model::Drive's place), where the kernel gives one: a new drive found
    // there once it left has likely replaced it.
    std::optional<std::string> place;
    // When what it remembered of the drive was rebuilt from its last metrics or the history, its own
    // memory lost; until the drive is listed again. Rebuilt from the history, its kernel name is
    // unknown, and `lastSeen` is when it was last read.
    std::optional<double> restored{};
    // The times the alert rules judge it by, all by this machine's own clock, so no rule keeps a
    // memory of its own or compares two machines' clocks. When the runs in a row that list it
    // began; listed again: when the run found it listed.
    std::optional<double> listedSince{};
    // When a run first found it no longer listed. Kept while it is listed again for less than
    // kBackHold, so that a drive that comes and goes is one gone stretch, and `backAt` is then when
    // it came back.
    std::optional<double> goneSince{};
    std::optional<double> backAt{};
    // When the runs in a row that found it at Watch or worse began.
    std::optional<double> watchSince{};
    // When a run first found it below Replace soon after one at Replace soon; for an hour.
    std::optional<double> replaceSoonEnded{};
    // When the runs in a row that found it running hot began, and which of its last runs (at most
    // kHotRuns, the newest in the lowest bit) found it so.
    std::optional<double> hotSince{};
    std::optional<unsigned> hotRuns{};
    // When its health was last read, so a drive whose history is lost still has it.
    std::optional<double> lastRead{};
    // The clocks of the run that kept these times, kept with them in one write: a step of the wall
    // clock since moves them once, however many runs after it couldn't keep them (none where a
    // Halvora that kept none wrote them: the stamp's clocks stand in).
    std::optional<RunClock> clock{};

    bool listed() const { return !goneSince || backAt; }
    bool operator==(const SeenDrive&) const = default;
};

// How long a drive listed again stays one gone stretch with its time away: a drive that leaves
// again within it is gone since it first left, and its gone alert holds meanwhile.
inline constexpr double kBackHold = 900;
// How long the end of a drive's time at Replace soon stays remembered and exported, so that the
// rules hold its page through a reading or two below it.
inline constexpr double kReplaceSoonHold = 3600;
// The runs of a drive its hot runs are counted over: the last hour's, at one run every 10 minutes.
inline constexpr int kHotRuns = 6;

// The level a run exports for a drive, by the window's own rule (VerdictRules::raised, which every
// level passes through): the verdict of `judged`, the report the drive is judged by (read now, one
// without health data included, whose verdict may stand on what the system counted of its errors;
// else the last one kept of it while it can't be read); without one, where its health wasn't read
// (`unread`: see Reading::healthUnread; a drive no longer listed is unread too), the level
// `remembered` of it, else none. A drive test's finding in `tests` (the drive's, oldest first) raises
// each to Replace soon, and a later clean test leaves the level its reading gives, as the window's
// reading does: a drive that reports no health data, which nothing is remembered for, has no level
// of its own once its finding is cleared.
VerdictLevel driveLevel(const HealthReport* judged, bool unread, std::optional<VerdictLevel> remembered,
                        const std::vector<TestRecord>& tests);

// The word a drive's level is remembered and exported by: good, watch, replace_soon, or unknown for a
// drive without a verdict; and the level a word stands for, none for any other word.
std::string levelWord(VerdictLevel level);
std::optional<VerdictLevel> levelOfWord(std::string_view word);

// No time kept or read back is later: 2100-01-01, in seconds since the epoch. A value beyond (a
// damaged file's) is refused rather than taken for a step of the clock, or exported as a duration.
inline constexpr double kLatestTime = 4102444800;

// How long a drive no longer listed is remembered, by default.
inline constexpr int kDefaultRetentionDays = 30;

// The version of the series the fleet's alert rules read, exported with every run so that the rules
// name a machine whose exporter speaks another set than theirs rather than judge it on nothing. It
// goes up by one whenever a series they read is added, renamed, left out or changes its meaning, and
// the rules shipped beside this exporter compare it with their own.
inline constexpr int kSeriesVersion = 2;

// This copy's version and build, as --version shows them.
struct Build {
    std::string version;
    std::string build;
};

// How far the wall clock moved since the last run beyond the time that passed: the time that
// passed by the boot-time clock within one boot, else the wall clock's own difference, no less than
// 0. Across a boot a clock that moved ahead took the time the machine was off, however long, and
// only one that went back stepped. A step under a second is none.
struct SinceLastRun {
    double elapsed = 0;
    double step = 0;
};
SinceLastRun sinceLastRun(const RunClock& before, const RunClock& now);

// How a step of the clock reads in the journal, as halvora_clock_step_seconds exports it, to the same
// digits: "set back by 2 h 0 min 5 s", "set ahead by 1.5 s".
QString stepWords(double step);

// One run: its drives in the engine's order, when it finished and how long it took.
struct Run {
    std::vector<Reading> drives;
    double finishedAt = 0;  // seconds since the epoch
    double seconds = 0;
    // Whether the history could be read (and, when recording, written); none without a data folder.
    std::optional<bool> historyReadable;
    Build build;
    // Every drive seen within the retention, by key: those listed now and those that have left.
    std::map<std::string, SeenDrive> seen;
    // The files of what it keeps that a run found damaged or gone within the last day, and started
    // anew, by name ("metrics-seen.json"): when, in seconds since the epoch.
    std::map<std::string, double> stateResets;
    // The drives forgotten within the retention (--forget, the retention itself, a key a drive no
    // longer goes by), by key: when.
    std::map<std::string, double> forgotten;
    // When what it keeps was first started, as its stamp says; none before a recording run made one.
    std::optional<double> stateCreated;
    // When a run found what it keeps lost as a whole within the last day, by cause: "wiped" (its data
    // folder empty where its last metrics show it kept state) or "cloned" (the folder made on
    // another machine, whose /etc/machine-id it bears).
    std::map<std::string, double> stateLost;
    // The listed drives keyed apart from another under the same model and serial number.
    std::size_t keyCollisions = 0;
    // The boot-time clock when it finished (see RunClock), so a duration is brought to now by a clock
    // no step moves; none where the system gives none.
    std::optional<double> finishedAtBoot;
    // The latest step of the machine's wall clock a run found within the last day: when (by the
    // clock as stepped) and how far, in seconds (negative: set back).
    std::optional<std::pair<double, double>> clockStep;
};

// Why a drive's health couldn't be read, as the short code its series carry, from the cause the
// engine gives: "needs_permission" (the system refused the read), "read_failed" (the drive was
// asked and the read failed or timed out), "usb_bridge" (a USB enclosure that passes no health
// commands through, or a known bridge whose NVMe commands failed: it isn't asked again until the
// drive is plugged in again), "no_health_interface" (a connection with no way to ask for them) or "asleep"
// (a disk left asleep with no report kept of it).
std::string_view unreadableReason(const Reading& reading);

// Whether a drive unreadable for that reason should be readable: its read failed or was refused.
bool failsToRead(std::string_view reason);

// The run's exposition text: each metric's HELP and TYPE lines with its series under them; a
// metric no drive has a value for is left out.
std::string exposition(const Run& run);

// What a run's text (as `exposition` wrote it) says the exporter remembered: each drive it knew,
// forgot, or found failing to read, and when its state began. The times of each drive's runs in a
// row come back from the durations the text gives at `ranAt`. A run whose memory in its data folder
// is lost takes it back from its last text.
struct LastMetrics {
    double ranAt = 0;
    std::optional<double> stateCreated;
    std::map<std::string, SeenDrive> seen;  // the drives listed then are listed()
    std::map<std::string, double> forgotten;
    std::map<std::string, double> unreadableSince;
};

// `text` read back as LastMetrics: every line as `exposition` writes it, every value of the families
// it reads checked against what it may be (a level one of its words, a label as labelValue writes it
// and a drive's key without a line feed, a time finite and not after the run, a duration within it),
// and the run itself not after `notAfter` (the reading run's clock) nor older than `retention`
// seconds. None of it when any line or value isn't, and then the fault in words that quote nothing of
// the text. What a run with that retention would have dropped is left out (a drive gone, or forgotten,
// for longer; a drive's end of Replace soon an hour old), and a duration it counts (listed, at Watch,
// hot) comes back no longer than the retention.
std::variant<LastMetrics, std::string> readBack(std::string_view text, double notAfter, double retention);

// A text from a file or a drive as the journal may say it: each control character written as an
// escape ("\n", "\x1b"), so no line of it is split or coloured.
std::string journalText(std::string_view text);

// A label value as it goes between the format's double quotes: backslash, double quote and line
// feed escaped; every other control character, and each stretch of bytes that is not UTF-8,
// replaced by U+FFFD. labelText is the value as a reader of the text has it: the same replacements,
// without the escapes.
std::string labelValue(std::string_view text);
std::string labelText(std::string_view text);

struct Options {
    bool record = false;
    int retentionDays = kDefaultRetentionDays;
    std::optional<QString> output;
    DriveSelfTestSchedule::Settings selfTests;
    std::vector<std::string> forget;  // the keys of drives to forget, in the order given
};

// The mode's options from the whole argument list (the program first): "--metrics", "--record",
// "--retention-days N" (how long a drive that left is remembered, 1 to 3650 days),
// "--output FILE" or "--output=FILE", "--schedule-self-tests" (with "--record") and
// "--wake-for-self-tests" (with "--schedule-self-tests"); or "--forget KEY", as often as there are
// drives to forget, alone. The usage error's line when they don't fit.
std::variant<Options, QString> options(const QStringList& arguments);

// Puts `text` at `file` as described above. The error's line, naming the file, when it failed.
std::optional<QString> publish(const QString& file, std::string_view text);

// The mode as a whole: reads the drives, writes the text, returns the exit status.
int runMode(const QStringList& arguments, const Build& build);

// The engine and the drives it lists, as a command-line mode starts; the line to say when either
// can't be had.
struct OpenedEngine {
    std::shared_ptr<DriveEngine> engine;
    std::vector<Drive> drives;
};
std::variant<OpenedEngine, QString> openEngineWithDrives();

}  // namespace halvora::Metrics
