// SPDX-License-Identifier: GPL-3.0-or-later
// The files the metrics mode keeps beside the history, in the data folder: the drives it has seen
// (metrics-seen.json), the last report of each (metrics-last.json), when drives never read first
// failed to read (metrics-unreadable.json), the drives it forgot (metrics-forgotten.json), and its
// stamp with its clocks (metrics-state.json). Each is read whole or not at all: a file that can't be
// read is said, set aside by a recording run and started anew, and one found gone while the others
// are there is said too. Each is written whole, in one rename, and only where it changed.
#pragma once

#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Metrics/Metrics.hpp"
#include "Metrics/MetricsSaid.hpp"
#include "Model/FileIO.hpp"
#include "Model/Records.hpp"

namespace halvora::Metrics {

using LastReports = std::map<std::string, HealthReport>;
using Times = std::map<std::string, double>;

inline const QString kSeenFile = QStringLiteral("metrics-seen.json");
inline const QString kLastFile = QStringLiteral("metrics-last.json");
inline const QString kUnreadableFile = QStringLiteral("metrics-unreadable.json");
inline const QString kForgottenFile = QStringLiteral("metrics-forgotten.json");
inline const QString kStateFile = QStringLiteral("metrics-state.json");
// The member of kStateFile that holds when the state was first started, and the start of those
// that hold when a file of it was started anew (followed by the file's name).
inline const std::string kCreated = "created";
inline const std::string kResetPrefix = "reset ";
// The members that hold when what it keeps was found lost as a whole, by cause, and the machine it
// was made on (its mark).
inline const std::string kLostPrefix = "lost ";
inline const std::string kMachinePrefix = "machine ";
// The members that hold the last recording run's clocks (the boot's id after the prefix), and the
// latest step of the wall clock a run found: when, and how far.
inline const std::string kClockWall = "clock wall";
inline const std::string kClockBootPrefix = "clock boot ";
inline const std::string kStepAt = "step at";
inline const std::string kStepSeconds = "step seconds";

// What the run keeps beside the history, by drive key, in a file of its own: a JSON object with a
// member per drive.
template <class T>
struct Kept {
    std::optional<QString> file;
    std::map<std::string, T> byDrive;
    // The file was damaged or gone, and starts anew: a recording run writes it even with nothing in it.
    bool reset = false;
    // Something was at the file's name when the run began.
    bool there = false;
    // Its times were moved with a step of the clock: written even where nothing else changed.
    bool moved = false;
};

// What the run reads of the data folder.
struct DataFolder {
    DriveRecords records;
    TestRecords tests;
    // The drive tests of the drive with `key`, oldest first.
    const std::vector<TestRecord>& testsOf(const std::string& key) const;
    std::optional<std::filesystem::path> history;
    Kept<HealthReport> last;  // the last report read of each drive
    Kept<double> unreadable;  // when a drive never read was first found failing to read
    Kept<SeenDrive> seen;     // each drive listed within the retention
    // When each drive was forgotten (--forget, the retention, a key it no longer goes by), kept for
    // the retention: exported, so the alert rules tell a drive forgotten from one whose memory is lost.
    Kept<double> forgotten;
    // The clocks the times of metrics-unreadable.json and metrics-forgotten.json were kept on, which
    // each keeps among its members (taken out of them as read), as the stamp keeps its own.
    std::optional<RunClock> unreadableClock, forgottenClock;
    // When what it keeps was first started (kCreated), kept apart from it: a state file gone while
    // this is there was lost, and a new stamp tells Prometheus the whole folder was started anew.
    Kept<double> state;
    // A recording run holds the lock of what it remembers from reading it to writing it, so a drive
    // forgotten meanwhile stays forgotten.
    std::unique_ptr<FileIO::Lock> lock;
    // What the history keeps of each drive, once read (historyDrives).
    std::optional<std::map<std::string, HistoryDrive>> historyDrives;
    // This machine's mark (machineMark), and whether the folder's stamp bore another machine's: then
    // what it kept was that machine's, and this one started its own.
    std::optional<std::string> machine;
    bool cloned = false;
    // The stamp of when it started what it keeps was gone while other files were there (sayStampGone).
    bool stampGone = false;
    // When the run found what it keeps lost as a whole, by cause (see Run::stateLost).
    std::map<std::string, double> lost;
    // How far the wall clock stepped since the last recording run beyond the time that passed; the
    // times kept, and those of its last metrics, were moved by as much.
    double step = 0;
};

QString fileName(const QString& file);

// The members of `file` by drive key. A file that isn't there holds none; one that can't be read
// (damaged, or anything but a regular file, a link included, which is never followed) holds none
// either, and the problem says so with `lost`, what that costs: a recording run sets it aside beside
// itself under a dated name, as the application's records are, and writes it anew. For a SeenDrive,
// a HealthReport or a time (double).
template <class T>
Kept<T> readKept(const QString& file, const QString& what, const QString& lost, bool record, Problems& problems);

// Replaces what `kept` holds with `now`, unless that is what it holds already. A file that holds
// nothing is written only where it was reset, or `evenEmpty` (one whose absence would say it was
// lost). Whether the file holds `now`; where it couldn't be written, the problems say so.
template <class T>
bool keep(const Kept<T>& kept, const std::map<std::string, T>& now, const QString& what, Problems& problems,
          bool evenEmpty = false);

inline const QString kLastReports = QStringLiteral("the last reports");
inline const QString kUnreadableTimes = QStringLiteral("when it first found drives failing to read");
inline const QString kSeenDrives = QStringLiteral("the drives it has seen");
inline const QString kForgottenDrives = QStringLiteral("the drives it has forgotten");
inline const QString kStateStamp = QStringLiteral("when it started what it keeps");

// Each listed drive as it is now, and each one remembered that left within the retention; a
// recording run forgets (saying so) one away for longer.
// Each is kept with `clock`, the run's.
std::map<std::string, SeenDrive> takeSeenDrives(const DataFolder& data, const std::vector<Reading>& read, double now,
                                                const RunClock& clock, int retentionDays, bool record,
                                                std::map<std::string, double>& forgotten, Problems& problems);

// The drives forgotten, as kept, with those forgotten now; a drive listed again is no longer
// forgotten, and one forgotten longer ago than the retention is dropped.
std::map<std::string, double> takeForgotten(const DataFolder& data, std::map<std::string, double> now,
                                            const std::vector<Reading>& read, double at, int retentionDays);

// A recording run keeps the drives it has seen and those it has forgotten. A drive leaves the first
// (forgotten, or moved from a former key) only once the second holds it: where that can't be
// written, the drives seen stay as kept, and the next run makes both changes again. The forgotten
// are kept with `clock`, the run's.
void keepSeenAndForgotten(const DataFolder& data, const std::map<std::string, SeenDrive>& seen,
                          const std::map<std::string, double>& forgotten, const RunClock& clock,
                          Problems& problems);

struct State {
    std::optional<double> created;
    std::map<std::string, double> resets;  // by file name, within the last day
    std::map<std::string, double> lost;    // by cause, within the last day
    std::optional<std::pair<double, double>> step;  // when and how far, within the last day
};

// When what the run keeps was first started, as its stamp says, else (a recording run) now; and
// the files started anew within the last day, those of this run (`now`, by file name) among them,
// each exported for that day, so Prometheus learns of a reset it wasn't there to see. A recording
// run keeps them.
State takeState(const DataFolder& data, const std::map<std::string, double>& resetNow, const RunClock& clock,
                double now, bool record, Problems& problems);

// A recording run makes the folder; any other reads what is there and makes nothing.
DataFolder readDataFolder(bool record, Problems& problems);

// Says the stamp gone while other files were there, once the run knows what else was lost with it.
void sayStampGone(const DataFolder& data, Problems& problems);

// What the run started anew, by file name, at `now`.
std::map<std::string, double> resetsOf(const DataFolder& data, double now);

// A recording run keeps the newest report read of each listed drive, and the one kept before of a
// drive it could not read this time; a drive no longer listed is dropped.
void keepLastReports(const DataFolder& data, const std::vector<Reading>& read, Problems& problems);

// A drive never read whose read fails or is refused has no last read to grow old: it counts from
// when it was first found so, as kept before, else from now. A recording run keeps those times; a
// drive read since, asleep or no longer listed is dropped. They are kept with `clock`, the run's.
void takeUnreadableTimes(const DataFolder& data, std::vector<Reading>& read, double now, const RunClock& clock,
                         bool record, Problems& problems);

}  // namespace halvora::Metrics
