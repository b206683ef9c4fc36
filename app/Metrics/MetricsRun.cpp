// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics mode's run: its options, reading the drives, and where the text goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "Metrics/Metrics.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Bridge/FileJSON.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Background.hpp"
#include "Model/FileIO.hpp"
#include "Model/FileSteps.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"
#include "os/locked_file.hpp"
#include "os/power.hpp"
#include "os/regular_file.hpp"
#include "posix/fd.hpp"

namespace halvora::Metrics {

namespace {

const QString kRecordWord = QStringLiteral("--record");
const QString kOutputWord = QStringLiteral("--output");
const QString kOutputPrefix = QStringLiteral("--output=");
const QString kScheduleWord = QStringLiteral("--schedule-self-tests");
const QString kWakeWord = QStringLiteral("--wake-for-self-tests");
const QString kRetentionWord = QStringLiteral("--retention-days");
const QString kForgetWord = QStringLiteral("--forget");
const QString kForgetPrefix = QStringLiteral("--forget=");
constexpr int kMaxRetentionDays = 3650;

void sayOnStandardError(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString usageError(const QString& what) {
    return QStringLiteral("halvora --metrics: ") + what +
           QStringLiteral(
               " Usage: halvora --metrics [--record [--schedule-self-tests [--wake-for-self-tests]]] "
               "[--retention-days N] [--output FILE], or halvora --metrics --forget KEY...");
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A drive's name, model or key in a line of the journal: read from a drive or a file, so its control
// characters are escaped, and no line is split.
QString said(std::string_view text) { return QString::fromStdString(journalText(text)); }

QString cannotWrite(const QString& file, const QString& why) {
    return QStringLiteral("Halvora couldn\u2019t write the metrics to ") + file + QStringLiteral(": ") + why +
           QStringLiteral(".");
}

// What stands at a path in place of a file, in an error's words.
QString notAFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("something other than a file");
}

// What the run says on standard error: a line a problem, said once, and the files of what it keeps
// that it couldn't write gathered by their cause, so a read-only or full folder is one line, not
// one a file. Each is written again by the next run, and the metrics are written all the same.
class Problems {
public:
    void insert(const QString& line) { lines_.insert(line); }
    void unkept(const QString& what, const QString& file, int error) {
        unkept_[{QFileInfo(file).absolutePath(), error}].push_back(what + QStringLiteral(" (") + fileName(file) +
                                                                   QStringLiteral(")"));
    }
    bool empty() const { return lines_.empty() && unkept_.empty(); }
    std::vector<QString> all() const {
        std::vector<QString> out(lines_.begin(), lines_.end());
        for (const auto& [where, whats] : unkept_)
            out.push_back(QStringLiteral("Halvora couldn\u2019t keep ") + listed(whats) +
                          QStringLiteral(" in ") + where.first + QStringLiteral(": ") + systemText(where.second) +
                          QStringLiteral(". Its next run tries again."));
        return out;
    }

private:
    static QString fileName(const QString& file) { return QFileInfo(file).fileName(); }
    static QString listed(QStringList whats) {
        const QString last = whats.takeLast();
        return whats.isEmpty() ? last : whats.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    }
    std::set<QString> lines_;
    std::map<std::pair<QString, int>, QStringList> unkept_;
};

using LastReports = std::map<std::string, HealthReport>;
using Times = std::map<std::string, double>;

const QString kSeenFile = QStringLiteral("metrics-seen.json");
const QString kLastFile = QStringLiteral("metrics-last.json");
const QString kUnreadableFile = QStringLiteral("metrics-unreadable.json");
const QString kForgottenFile = QStringLiteral("metrics-forgotten.json");
const QString kStateFile = QStringLiteral("metrics-state.json");
// The member of kStateFile that holds when the state was first started, and the start of those
// that hold when a file of it was started anew (followed by the file's name).
const std::string kCreated = "created";
const std::string kResetPrefix = "reset ";
// The members that hold when what it keeps was found lost as a whole, by cause, and the machine it
// was made on (its mark).
const std::string kLostPrefix = "lost ";
const std::string kMachinePrefix = "machine ";
// The members that hold the last recording run's clocks (the boot's id after the prefix), and the
// latest step of the wall clock a run found: when, and how far.
const std::string kClockWall = "clock wall";
const std::string kClockBootPrefix = "clock boot ";
const std::string kStepAt = "step at";
const std::string kStepSeconds = "step seconds";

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
    std::optional<std::filesystem::path> history;
    Kept<HealthReport> last;  // the last report read of each drive
    Kept<double> unreadable;  // when a drive never read was first found failing to read
    Kept<SeenDrive> seen;     // each drive listed within the retention
    // When each drive was forgotten (--forget, the retention, a key it no longer goes by), kept for
    // the retention: exported, so the alert rules tell a drive forgotten from one whose memory is lost.
    Kept<double> forgotten;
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
    // When the run found what it keeps lost as a whole, by cause (see Run::stateLost).
    std::map<std::string, double> lost;
    // How far the wall clock stepped since the last recording run beyond the time that passed; the
    // times kept, and those of its last metrics, were moved by as much.
    double step = 0;
};

QString fileName(const QString& file) { return QFileInfo(file).fileName(); }

// A drive's level as the file keeps it: one of levelWord's words and nothing else, so no text of a
// damaged file reaches the level label.
struct LevelText {
    using is_codec = void;
    zelvar::json::Status read(zelvar::json::Parser& p, std::string& out) const {
        auto text = p.read_string();
        if (!text) return zelvar::fail(std::move(text).error());
        if (!levelOfWord(*text)) return zelvar::fail(p.error("unknown level `" + *text + "`", "an unknown level"));
        out = std::move(*text);
        return {};
    }
    void write(zelvar::json::Writer& w, const std::string& v) const { FileJSON::kText.write(w, v); }
};

constexpr zelvar::json::Record kSeenDrive{
    "a drive seen",
    zelvar::json::field<&SeenDrive::name>("name", FileJSON::kText).required(),
    zelvar::json::field<&SeenDrive::model>("model", FileJSON::kText).required(),
    zelvar::json::field<&SeenDrive::device>("device", FileJSON::kText).required(),
    zelvar::json::field<&SeenDrive::internal>("internal").required(),
    zelvar::json::field<&SeenDrive::level>("level", LevelText{}).required(),
    zelvar::json::field<&SeenDrive::lastSeen>("last_seen", FileJSON::kFinite).required(),
    zelvar::json::field<&SeenDrive::place>("place", FileJSON::kText).omit_empty(),
    zelvar::json::field<&SeenDrive::restored>("restored", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::listedSince>("listed_since", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::goneSince>("gone_since", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::backAt>("back_at", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::watchSince>("watch_since", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::replaceSoonEnded>("replace_soon_ended", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::hotSince>("hot_since", FileJSON::kFinite).omit_empty(),
    zelvar::json::field<&SeenDrive::hotRuns>("hot_runs").omit_empty(),
    zelvar::json::field<&SeenDrive::lastRead>("last_read", FileJSON::kFinite).omit_empty(),
};

// How a file of what the run keeps holds each drive's member.
template <class T>
constexpr auto keptAs() {
    if constexpr (std::is_same_v<T, SeenDrive>)
        return kSeenDrive;
    else if constexpr (std::is_same_v<T, double>)
        return FileJSON::kFinite;
    else
        return FileJSON::kEngine<T>;
}

// The members of `file` by drive key. A file that isn't there holds none; one that can't be read
// (damaged, or anything but a regular file, a link included, which is never followed) holds none
// either, and the problem says so with `lost`, what that costs: a recording run sets it aside beside
// itself under a dated name, as the application's records are, and writes it anew.
template <class T>
Kept<T> readKept(const QString& file, const QString& what, const QString& lost, bool record,
                 Problems& problems) {
    Kept<T> out{file, {}};
    const FileIO::Found found = FileIO::look(file);
    out.there = found.there;
    if (!found.there) return out;
    // In words that name the member and the fault but never a value from the file: the service
    // runs as root, and its journal is read by others.
    QString fault = found.why;
    if (found.text) {
        try {
            out.byDrive = FileJSON::decode<std::map<std::string, T>>(*found.text, FileJSON::keyedBy(keptAs<T>()));
            return out;
        } catch (const DecodeError& e) {
            fault = QString::fromUtf8(e.what());
        }
    }
    QString line = QStringLiteral("Halvora couldn\u2019t read ") + what + QStringLiteral(" in ") + file +
                   QStringLiteral(" (") + fault + QStringLiteral("), so ") + lost + QStringLiteral(".");
    if (record) {
        if (const std::optional<QString> aside = FileIO::setAside(file))
            line += QStringLiteral(" It set the file aside as ") + *aside + QStringLiteral(".");
        else
            line += QStringLiteral(" It couldn\u2019t set the file aside, and writes it anew.");
    }
    problems.insert(line);
    out.byDrive.clear();
    out.reset = true;
    return out;
}

// Replaces what `kept` holds with `now`, unless that is what it holds already. A file that holds
// nothing is written only where it was reset, or `evenEmpty` (one whose absence would say it was
// lost). Whether the file holds `now`; where it couldn't be written, the problems say so.
template <class T>
bool keep(const Kept<T>& kept, const std::map<std::string, T>& now, const QString& what, Problems& problems,
          bool evenEmpty = false) {
    if (!kept.file) return true;
    const bool there = QFileInfo::exists(*kept.file);
    if (!kept.moved && now == kept.byDrive && (there || (now.empty() && !kept.reset && !evenEmpty))) return true;
    const auto text = FileJSON::text([&](zelvar::json::Writer& w) { FileJSON::keyedBy(keptAs<T>()).write(w, now); },
                                     FileJSON::kCompact);
    const int error =
        text ? zelvar::platform::os::replace_file(QFile::encodeName(*kept.file).toStdString(), *text) : EINVAL;
    if (error != 0) problems.unkept(what, *kept.file, error);
    return error == 0;
}

const QString kLastReports = QStringLiteral("the last reports");
const QString kUnreadableTimes = QStringLiteral("when it first found drives failing to read");
const QString kSeenDrives = QStringLiteral("the drives it has seen");
const QString kForgottenDrives = QStringLiteral("the drives it has forgotten");
const QString kStateStamp = QStringLiteral("when it started what it keeps");

// Whether the run read the drive running hot: at or above the temperature at which it runs hot. A
// run that couldn't read it, or left it asleep, is not a hot one.
bool runsHot(const Reading& r) {
    if (!r.healthRead() || r.standby || !r.report->temperature_limits) return false;
    const auto& celsius = r.report->values.temperature_celsius;
    return celsius && *celsius >= r.report->temperature_limits->warning_celsius;
}

// The drive listed now, as `before` remembered it (none: first listed, or its memory lost): its runs
// in a row carried on, or begun now. A member kept by a Halvora that kept none of these times
// counts from `origin` (when the folder's state began): what was going on then goes on.
SeenDrive listedNow(const Reading& r, const SeenDrive* before, double now, double origin) {
    SeenDrive out{r.name.toStdString(), r.drive.model, r.drive.id, r.drive.internal, levelWord(r.level), now,
                  r.drive.place};
    out.lastRead = r.lastReadAt;
    const bool older = before && !before->listedSince && !before->goneSince;
    const auto carried = [&](const std::optional<double>& at) { return at ? at : older ? origin : now; };
    const VerdictLevel was = before ? levelOfWord(before->level).value_or(VerdictLevel::noData) : VerdictLevel::noData;
    if (before && before->listed()) {
        out.listedSince = carried(before->listedSince);
        if (before->backAt && now - *before->backAt < kBackHold) {
            out.goneSince = before->goneSince;
            out.backAt = before->backAt;
        }
    } else {
        out.listedSince = now;
        if (before) {
            out.goneSince = before->goneSince;
            out.backAt = now;
        }
    }
    if (!lower(r.level, VerdictLevel::watch))
        out.watchSince = before && !lower(was, VerdictLevel::watch) ? carried(before->watchSince) : now;
    if (r.level != VerdictLevel::replaceSoon) {
        out.replaceSoonEnded = was == VerdictLevel::replaceSoon ? std::optional(now) : before ? before->replaceSoonEnded
                                                                                              : std::nullopt;
        if (out.replaceSoonEnded && now - *out.replaceSoonEnded >= kReplaceSoonHold) out.replaceSoonEnded.reset();
    }
    const bool hot = runsHot(r);
    if (hot) out.hotSince = before && before->hotSince && before->listed() ? before->hotSince : std::optional(now);
    const unsigned runs = ((before && before->listed() ? before->hotRuns.value_or(0) : 0) << 1 | (hot ? 1 : 0)) &
                          ((1u << kHotRuns) - 1);
    if (runs) out.hotRuns = runs;
    return out;
}

// The drive remembered and not listed now, as `before` remembered it: gone since the run that first
// found it so, or since it first left when it is back for less than kBackHold. Its level and its
// time at it stand; it runs hot no more. One kept by a Halvora that kept no such times left after it
// was last listed.
SeenDrive goneNow(const SeenDrive& before, double now) {
    SeenDrive out = before;
    if (before.listed()) {
        const bool older = !before.listedSince && !before.goneSince;
        const bool returning = before.backAt && now - *before.backAt < kBackHold;
        out.goneSince = older ? before.lastSeen : returning ? before.goneSince : std::optional(now);
    }
    out.backAt.reset();
    out.listedSince.reset();
    out.hotSince.reset();
    out.hotRuns.reset();
    if (out.replaceSoonEnded && now - *out.replaceSoonEnded >= kReplaceSoonHold) out.replaceSoonEnded.reset();
    return out;
}

// Each listed drive as it is now, and each one remembered that left within the retention; a
// recording run forgets (saying so) one away for longer.
std::map<std::string, SeenDrive> takeSeenDrives(const DataFolder& data, const std::vector<Reading>& read, double now,
                                                int retentionDays, bool record, std::map<std::string, double>& forgotten,
                                                Problems& problems) {
    const auto created = data.state.byDrive.find(kCreated);
    const double origin = created == data.state.byDrive.end() ? now : created->second;
    std::map<std::string, SeenDrive> seen;
    for (const Reading& r : read) {
        const auto before = data.seen.byDrive.find(r.drive.key);
        seen[r.drive.key] =
            listedNow(r, before == data.seen.byDrive.end() ? nullptr : &before->second, now, origin);
    }
    const double retention = double(retentionDays) * 86400;
    for (const auto& [key, drive] : data.seen.byDrive) {
        if (seen.count(key)) continue;
        if (now - drive.lastSeen <= retention) {
            seen.emplace(key, goneNow(drive, now));
        } else if (record) {
            forgotten[key] = now;
            problems.insert(QStringLiteral("Halvora forgot the drive ") + said(drive.name) + QStringLiteral(" (") +
                            said(drive.model) + QStringLiteral(", key ") + said(key) +
                            QStringLiteral("): it hasn\u2019t been listed for ") + QString::number(retentionDays) +
                            QStringLiteral(" days."));
        }
    }
    return seen;
}

// The drives forgotten, as kept, with those forgotten now; a drive listed again is no longer
// forgotten, and one forgotten longer ago than the retention is dropped.
std::map<std::string, double> takeForgotten(const DataFolder& data, std::map<std::string, double> now,
                                            const std::vector<Reading>& read, double at, int retentionDays) {
    std::map<std::string, double> out = data.forgotten.byDrive;
    for (const auto& [key, when] : now) out[key] = when;
    for (const Reading& r : read) out.erase(r.drive.key);
    std::erase_if(out, [&](const auto& member) { return at - member.second > double(retentionDays) * 86400; });
    return out;
}

// A recording run keeps the drives it has seen and those it has forgotten. A drive leaves the first
// (forgotten, or moved from a former key) only once the second holds it: where that can't be
// written, the drives seen stay as kept, and the next run makes both changes again.
void keepSeenAndForgotten(const DataFolder& data, const std::map<std::string, SeenDrive>& seen,
                          const std::map<std::string, double>& forgotten, Problems& problems) {
    const bool leaving = std::any_of(data.seen.byDrive.begin(), data.seen.byDrive.end(),
                                     [&](const auto& member) { return !seen.count(member.first); });
    // The drives seen are written even empty: beside the stamp, a file of them that isn't there was
    // deleted.
    if (keep(data.forgotten, forgotten, kForgottenDrives, problems) || !leaving)
        keep(data.seen, seen, kSeenDrives, problems, true);
    else if (data.seen.file)
        problems.insert(QStringLiteral("Halvora keeps the drives it has seen in ") + *data.seen.file +
                        QStringLiteral(" as they were until it can keep those it has forgotten."));
}

// The member of kStateFile that holds when a file of what it keeps was last started anew.
std::string resetMember(const std::string& file) { return kResetPrefix + file; }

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
                double now, bool record, Problems& problems) {
    State out;
    std::map<std::string, double> kept;
    if (const auto created = data.state.byDrive.find(kCreated); created != data.state.byDrive.end())
        out.created = created->second;
    else if (record)
        out.created = now;
    if (out.created) kept[kCreated] = *out.created;
    for (const auto& [member, at] : data.state.byDrive) {
        if (member.starts_with(kResetPrefix) && now - at < 86400) out.resets[member.substr(kResetPrefix.size())] = at;
        if (member.starts_with(kLostPrefix) && now - at < 86400) out.lost[member.substr(kLostPrefix.size())] = at;
        // The machine's mark, kept from when it was first set, and another's where this one has none.
        if (member.starts_with(kMachinePrefix)) kept[member] = at;
    }
    // The latest step of the clock, said for a day; and this run's clocks, for the next to measure
    // the time that passed by.
    const auto member = [&](const std::string& name) -> std::optional<double> {
        const auto found = data.state.byDrive.find(name);
        return found == data.state.byDrive.end() ? std::nullopt : std::optional(found->second);
    };
    if (data.step != 0)
        out.step = {clock.wall, data.step};
    else if (const auto at = member(kStepAt), seconds = member(kStepSeconds); at && seconds && now - *at < 86400)
        out.step = {*at, *seconds};
    if (out.step) {
        kept[kStepAt] = out.step->first;
        kept[kStepSeconds] = out.step->second;
    }
    kept[kClockWall] = clock.wall;
    if (!clock.bootId.empty()) kept[kClockBootPrefix + clock.bootId] = clock.boot;
    if (data.machine && !kept.count(kMachinePrefix + *data.machine)) {
        std::erase_if(kept, [](const auto& member) { return member.first.starts_with(kMachinePrefix); });
        kept[kMachinePrefix + *data.machine] = now;
    }
    for (const auto& [file, at] : resetNow) out.resets[file] = at;
    for (const auto& [file, at] : out.resets) kept[resetMember(file)] = at;
    for (const auto& [cause, at] : data.lost) out.lost[cause] = at;
    for (const auto& [cause, at] : out.lost) kept[kLostPrefix + cause] = at;
    if (record && out.created) keep(data.state, kept, kStateStamp, problems);
    return out;
}

// A file of what the run keeps that is gone while another, or the stamp of when it started them, is
// there was deleted (each recording run writes them together): the drives it remembered, their last
// reports, or the stamp alone, are lost. Said, and counted as a reset.
void sayGone(DataFolder& data, Problems& problems) {
    Kept<SeenDrive>& seen = data.seen;
    Kept<HealthReport>& last = data.last;
    Kept<double>& state = data.state;
    const auto gone = [&](const QString& file, const QString& what, const QString& lost) {
        problems.insert(QStringLiteral("Halvora found no file of ") + what + QStringLiteral(" at ") + file +
                        QStringLiteral(", though it keeps one there beside the others, so ") + lost +
                        QStringLiteral("."));
    };
    const bool stamped = state.byDrive.count(kCreated) > 0;
    // The stamp alone gone, while what it stamps is there: only the stamp is new.
    const auto there = [](const auto& kept) { return kept.file && QFileInfo::exists(*kept.file); };
    if (state.file && !state.reset && !stamped &&
        (there(seen) || there(last) || there(data.unreadable) || there(data.forgotten))) {
        gone(*state.file, kStateStamp,
             QStringLiteral("it stamps what it keeps anew: Prometheus sees a new stamp, and nothing it remembered of "
                            "its drives is lost with it"));
        state.reset = true;
    }
    if (seen.file && last.file && !seen.reset && !last.reset && !QFileInfo::exists(*seen.file) &&
        (QFileInfo::exists(*last.file) || stamped)) {
        gone(*seen.file, kSeenDrives,
             QStringLiteral("it learns the drives anew, from those listed now and its history"));
        seen.reset = true;
    }
    // A drive remembered at a level was read, and its report kept, unless the file went.
    const bool read = std::any_of(seen.byDrive.begin(), seen.byDrive.end(), [](const auto& member) {
        return levelOfWord(member.second.level).value_or(VerdictLevel::noData) != VerdictLevel::noData;
    });
    // A file of the drives it remembered there, damaged or gone, says the reports were kept beside it too.
    if (last.file && !last.reset && (read || seen.reset) && !QFileInfo::exists(*last.file)) {
        gone(*last.file, kLastReports,
             QStringLiteral("a drive it can\u2019t read keeps only the level it remembers, or its history\u2019s"));
        last.reset = true;
    }
}

// This machine's mark: its /etc/machine-id through a keyed hash of Halvora's own, as the system asks
// of an application that needs one, so the id itself is kept nowhere else; none where the file gives
// no id (a container may have none).
std::optional<std::string> machineMark() {
    const zelvar::platform::os::FileRead read =
        zelvar::platform::os::read_regular_file("/etc/machine-id", 4096, zelvar::platform::os::Links::follow);
    if (!read.ok()) return std::nullopt;
    const QByteArray id = QByteArray::fromStdString(read.bytes).trimmed();
    if (id.size() != 32 || QByteArray::fromHex(id).size() != 16 || QByteArray::fromHex(id).toHex() != id.toLower())
        return std::nullopt;
    return QMessageAuthenticationCode::hash(id.toLower(), QByteArrayLiteral("halvora metrics state"),
                                            QCryptographicHash::Sha256)
        .toHex()
        .left(32)
        .toStdString();
}

// What the folder kept was made on another machine (its stamp bears that machine's mark: the folder
// was copied, with a cloned system or by hand): none of it is this machine's. This one starts its own
// memory, said; a recording run sets the other's files aside, where it can still be read.
void startOwnMemory(DataFolder& data, bool record, Problems& problems) {
    QString folder;
    const auto drop = [&](auto& kept) {
        kept.byDrive.clear();
        if (!kept.file) return;
        folder = QFileInfo(*kept.file).absolutePath();
        if (record && kept.there) FileIO::setAside(*kept.file, "from-another-machine");
    };
    drop(data.seen);
    drop(data.last);
    drop(data.unreadable);
    drop(data.forgotten);
    drop(data.state);
    problems.insert(QStringLiteral("Halvora found that what it keeps in ") + folder +
                    QStringLiteral(" was made on another machine (the folder bears another /etc/machine-id): it starts "
                                   "its own memory of this machine\u2019s drives, without the other\u2019s") +
                    (record ? QStringLiteral(", and set the other\u2019s files aside.") : QStringLiteral(".")));
}

// A recording run makes the folder; any other reads what is there and makes nothing.
DataFolder readDataFolder(bool record, Problems& problems) {
    const std::optional<QString> location = AppPaths::dataLocation();
    if (!location) {
        if (record)
            problems.insert(
                QStringLiteral("Halvora can\u2019t tell where its data folder is (the account has no home "
                               "folder and HOME isn\u2019t set), so nothing was recorded."));
        return {};
    }
    const QString folder = record ? AppPaths::data() : *location;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (record)
            problems.insert(QStringLiteral("Halvora couldn\u2019t make its data folder ") + folder +
                            QStringLiteral(", so nothing was recorded."));
        return {};
    }
    const QDir dir(folder);
    DataFolder data;
    if (record) data.lock = std::make_unique<FileIO::Lock>(dir.filePath(kSeenFile));
    data.records = RecordStore::loadDrives();
    data.tests = RecordStore::loadTests();
    data.history = std::filesystem::path(dir.filePath(QStringLiteral("history.json")).toStdString());
    data.last = readKept<HealthReport>(dir.filePath(kLastFile), kLastReports,
                                       QStringLiteral("a drive it can\u2019t read keeps only the level it remembers, "
                                                      "or its history\u2019s, and one left asleep shows no values this "
                                                      "time"),
                                       record, problems);
    data.unreadable =
        readKept<double>(dir.filePath(kUnreadableFile), kUnreadableTimes,
                         QStringLiteral("a drive never read that fails to read counts from now"), record, problems);
    data.seen = readKept<SeenDrive>(dir.filePath(kSeenFile), kSeenDrives,
                                    QStringLiteral("it learns the drives anew, from its last metrics, those listed "
                                                   "now and its history"),
                                    record, problems);
    data.forgotten = readKept<double>(dir.filePath(kForgottenFile), kForgottenDrives,
                                      QStringLiteral("it takes what it forgot before from its last metrics"), record,
                                      problems);
    data.state = readKept<double>(dir.filePath(kStateFile), kStateStamp,
                                  QStringLiteral("it takes its stamp from its last metrics, else stamps what it keeps "
                                                 "anew"),
                                  record, problems);
    data.machine = machineMark();
    if (data.machine)
        for (const auto& [member, at] : data.state.byDrive)
            data.cloned = data.cloned || (member.starts_with(kMachinePrefix) && member != kMachinePrefix + *data.machine);
    if (data.cloned) {
        startOwnMemory(data, record, problems);
        return data;
    }
    sayGone(data, problems);
    return data;
}

// What the run started anew, by file name, at `now`.
std::map<std::string, double> resetsOf(const DataFolder& data, double now) {
    std::map<std::string, double> out;
    const auto add = [&](const auto& kept) {
        if (kept.reset && kept.file) out[fileName(*kept.file).toStdString()] = now;
    };
    add(data.seen);
    add(data.last);
    add(data.unreadable);
    add(data.forgotten);
    add(data.state);
    return out;
}

// A drive without a serial number was once kept under its model and kernel name: what the data
// folder holds under that key is its own, once, where nothing is kept under its key yet.
template <class T>
bool moveFormer(Kept<T>& kept, const std::string& former, const std::string& key) {
    if (kept.byDrive.count(key)) return false;
    auto found = kept.byDrive.extract(former);
    if (!found) return false;
    found.key() = key;
    kept.byDrive.insert(std::move(found));
    return true;
}

void takeFormerKeys(DataFolder& data, const std::vector<Drive>& listed, double now,
                    std::map<std::string, double>& forgotten, Problems& problems) {
    std::set<std::string> keys;
    for (const Drive& drive : listed) keys.insert(drive.key);
    for (const Drive& drive : listed) {
        const std::optional<std::string> former = drive.former_key();
        // A former key that is another listed drive's own stays that drive's.
        if (!former || keys.count(*former)) continue;
        const bool seen = moveFormer(data.seen, *former, drive.key);
        const bool last = moveFormer(data.last, *former, drive.key);
        const bool unreadable = moveFormer(data.unreadable, *former, drive.key);
        // The old key is gone for good: said forgotten, so no rule holds it as a lost drive.
        if (seen) forgotten[*former] = now;
        if (seen || last || unreadable)
            problems.insert(QStringLiteral("Halvora now keys the drive ") + said(drive.model) + QStringLiteral(" (") +
                            said(drive.id) + QStringLiteral(") as ") + said(drive.key) +
                            QStringLiteral(", which stays with it when the "
                                           "kernel renames its disks, in place of ") +
                            said(*former) + QStringLiteral("; what it kept of it moved along."));
    }
}

// A recording run keeps the newest report read of each listed drive, and the one kept before of a
// drive it could not read this time; a drive no longer listed is dropped.
void keepLastReports(const DataFolder& data, const std::vector<Reading>& read, Problems& problems) {
    LastReports kept;
    for (const Reading& r : read) {
        if (r.healthRead() && !r.standby)
            kept[r.drive.key] = *r.report;
        else if (const auto before = data.last.byDrive.find(r.drive.key); before != data.last.byDrive.end())
            kept.insert(*before);
    }
    // Written even empty: a file of them that isn't there beside the drives remembered was deleted,
    // and one never written (no drive read yet) must not be taken for one.
    keep(data.last, kept, kLastReports, problems, true);
}

// A drive never read whose read fails or is refused has no last read to grow old: it counts from
// when it was first found so, as kept before, else from now. A recording run keeps those times; a
// drive read since, asleep or no longer listed is dropped.
void takeUnreadableTimes(const DataFolder& data, std::vector<Reading>& read, double now, bool record,
                         Problems& problems) {
    Times kept;
    for (Reading& r : read) {
        if (r.healthRead() || r.standby || r.lastReadAt || !failsToRead(unreadableReason(r))) continue;
        const auto before = data.unreadable.byDrive.find(r.drive.key);
        if (before != data.unreadable.byDrive.end())
            r.unreadableSince = before->second;
        else if (record)
            r.unreadableSince = now;
        if (r.unreadableSince) kept[r.drive.key] = *r.unreadableSince;
    }
    if (record) keep(data.unreadable, kept, kUnreadableTimes, problems);
}

// What the run says on standard error of a history it couldn't use: the engine's words, except
// where access was refused, which the mode says in its own words: on a server what helps is the
// file's owner and permissions, never a desktop setting.
QString refusedHistoryText(const std::filesystem::path& history) {
    return QStringLiteral("it may not read or write the history file ") + QString::fromStdString(history.string()) +
           QStringLiteral(
               " (look at the owner and permissions of the file and its folder, and whether the "
               "folder is on a read-only file system).");
}

QString historyProblemText(const std::filesystem::path& history, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        if (e.refused()) return refusedHistoryText(history);
    } catch (...) {
    }
    return failureText(error);
}

// Why a reading wasn't saved, in the words of a history that couldn't be used.
QString notRecordedText(const zelvar::health::NotRecorded& failure) {
    using zelvar::health::WriteFailure;
    switch (failure.failure) {
        case WriteFailure::ReadOnly:
        case WriteFailure::NotPermitted:
        case WriteFailure::NoAccess:
            return refusedHistoryText(failure.file);
        case WriteFailure::NoSpace:
        case WriteFailure::Other:
            break;
    }
    return QString::fromStdString(failure.message);
}

// One drive's check as the application's background checks run it, with the history for trends
// (and a sample added when recording), leaving a disk that has spun down asleep. When that fails,
// the drive is read again without the history, so a history that can't be read or written never
// hides the drive's health; the history counts as the problem only when the drive reads without
// it. Throws when the drive can't be read at all.
HealthReport checkDrive(const DriveEngine& engine, const Reading& reading, const DataFolder& data, bool record,
                        Problems& problems, bool& historyFailed) {
    std::exception_ptr historyProblem;
    if (data.history) {
        try {
            HealthReport report = engine.health(reading.drive.id, data.history, record, false);
            // The reading stands with the trends the file gave; only its sample wasn't kept. Said
            // once for the run, whichever drives it touched.
            if (report.not_recorded) {
                historyFailed = true;
                problems.insert(QStringLiteral("Halvora read the drives without saving their readings: ") +
                                notRecordedText(*report.not_recorded));
            }
            return report;
        } catch (...) {
            historyProblem = std::current_exception();
        }
    }
    HealthReport report = engine.health(reading.drive.id, std::nullopt, false, false);
    if (historyProblem) {
        historyFailed = true;
        problems.insert(QStringLiteral("Halvora read ") + reading.name + QStringLiteral(" without its history: ") +
                        historyProblemText(*data.history, historyProblem));
    }
    return report;
}

// When the drive's health was last read: now when it was, else when what the exporter remembers of it
// says (its times move with a step of the clock, which the history's samples don't), else the
// history's newest sample of it, never after now.
std::optional<double> lastRead(const Reading& reading, const DataFolder& data, double now, bool& historyFailed) {
    if (reading.healthRead()) return double(reading.report->time);
    const auto seen = data.seen.byDrive.find(reading.drive.key);
    const std::optional<double> remembered = seen == data.seen.byDrive.end() ? std::nullopt : seen->second.lastRead;
    if (remembered || !data.history || historyFailed) return remembered;
    try {
        const std::vector<Sample> samples = HistoryFile::samples(*data.history, reading.drive.key);
        if (samples.empty()) return remembered;
        std::int64_t newest = samples.front().time;
        for (const Sample& s : samples) newest = std::max(newest, s.time);
        return std::min(double(newest), now);
    } catch (...) {
        historyFailed = true;
        return remembered;
    }
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Calls `f` on each time a drive's memory holds.
template <class F>
void forEachTime(SeenDrive& drive, F f) {
    std::optional<double> lastSeen = drive.lastSeen;
    f(lastSeen);
    drive.lastSeen = *lastSeen;
    for (std::optional<double>* at : {&drive.restored, &drive.listedSince, &drive.goneSince, &drive.backAt,
                                      &drive.watchSince, &drive.replaceSoonEnded, &drive.hotSince, &drive.lastRead})
        f(*at);
}

// The boot-time clock, none where the system gives none.
std::optional<double> bootClock() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The machine's clocks now. Without the boot's id or its clock, the time that passed is told by the
// wall clock alone.
RunClock readClock() {
    RunClock out{secondsSinceEpoch(), 0, {}};
    const std::optional<double> boot = bootClock();
    if (!boot) return out;
    out.boot = *boot;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char id[64] = {};
        if (std::fgets(id, sizeof id, file)) {
            out.bootId = id;
            while (!out.bootId.empty() && std::isspace(static_cast<unsigned char>(out.bootId.back())))
                out.bootId.pop_back();
        }
        std::fclose(file);
    }
    return out;
}

// How a step of the clock reads in the journal: "set back by 2 h 0 min 5 s".
QString stepWords(double step) {
    const auto seconds = static_cast<long long>(std::llround(std::abs(step)));
    QString out = step < 0 ? QStringLiteral("set back by ") : QStringLiteral("set ahead by ");
    if (seconds >= 3600) out += QString::number(seconds / 3600) + QStringLiteral(" h ");
    if (seconds >= 60) out += QString::number(seconds / 60 % 60) + QStringLiteral(" min ");
    return out + QString::number(seconds % 60) + QStringLiteral(" s");
}

// Measures the time that passed since the last recording run by the clocks its stamp keeps, and
// moves every time kept by how far the wall clock stepped beyond it, so each duration grows by the
// time that passed, never by a step; a recording run says the step once. A time still after this
// run's clock (kept while the clock ran ahead with no stamp to tell, or planted) is taken as now,
// so the duration it starts grows from here rather than staying at 0 until the clock reaches it.
void takeClock(DataFolder& data, const RunClock& clock, double longest, bool record, Problems& problems) {
    const auto& state = data.state.byDrive;
    if (const auto wall = state.find(kClockWall); wall != state.end()) {
        RunClock before{wall->second, 0, {}};
        for (const auto& [member, at] : state)
            if (member.starts_with(kClockBootPrefix)) {
                before.bootId = member.substr(kClockBootPrefix.size());
                before.boot = at;
            }
        const SinceLastRun since = sinceLastRun(before, clock, longest);
        data.step = since.step;
        if (since.step != 0 && record)
            problems.insert(QStringLiteral("Halvora found that the machine\u2019s clock was ") + stepWords(since.step) +
                            QStringLiteral(" since its last run, ") + QString::number(std::llround(since.elapsed)) +
                            QStringLiteral(" s ago: the times it keeps moved with the clock, so every duration "
                                           "it exports grows by the time that passed."));
    }
    const auto move = [&](auto& kept, std::optional<double>& at) {
        if (!at) return;
        const double moved = std::min(*at + data.step, clock.wall);
        kept.moved = kept.moved || moved != *at;
        at = moved;
    };
    const auto moveAll = [&](auto& kept, auto&& which) {
        for (auto& [key, value] : kept.byDrive)
            if (which(key)) {
                std::optional<double> at = value;
                move(kept, at);
                value = *at;
            }
    };
    const auto every = [](const std::string&) { return true; };
    for (auto& [key, drive] : data.seen.byDrive)
        forEachTime(drive, [&](std::optional<double>& at) { move(data.seen, at); });
    moveAll(data.unreadable, every);
    moveAll(data.forgotten, every);
    moveAll(data.state, [](const std::string& member) {
        return member == kCreated || member == kStepAt || member.starts_with(kResetPrefix) ||
               member.starts_with(kLostPrefix);
    });
}

// The self-test failure `report` stands on, dated by the history where it kept the result.
std::optional<SelfTestFailure> failureOf(const HealthReport& report, const std::string& key, const DataFolder& data,
                                         bool& historyFailed) {
    std::optional<SelfTestFailure> failure = selfTestFailure(report, {});
    if (!failure || !data.history || historyFailed) return failure;
    try {
        return selfTestFailure(report, HistoryFile::selfTests(*data.history, key));
    } catch (...) {
        historyFailed = true;
        return failure;
    }
}

// What the history keeps of each drive, by the key of its entry, read once when the run needs it
// (its memory lost, or a drive's level with it); none where the history can't be read.
const std::map<std::string, HistoryDrive>& historyDrives(DataFolder& data, bool& historyFailed) {
    if (!data.historyDrives) {
        data.historyDrives.emplace();
        if (data.history && !historyFailed) try {
                for (HistoryDrive& line : HistoryFile::drives(*data.history))
                    data.historyDrives->emplace(line.key, std::move(line));
            } catch (...) {
                historyFailed = true;
            }
    }
    return *data.historyDrives;
}

// The level of a drive as the history last judged it (with a drive test's finding), none where it
// kept none.
std::optional<VerdictLevel> historyLevel(const HistoryDrive& line, const std::vector<TestRecord>& tests) {
    if (!line.verdict) return std::nullopt;
    return VerdictRules::raised(verdictLevelFromEngine(*line.verdict), tests);
}

// The listed drives, each under a key of its own on this machine. Two drives may report one model
// and serial number (cloned drives, an enclosure that reports a fixed serial): each is keyed as
// model::twin_key keys it on what the folder remembers (else, that memory lost, what the history
// keeps), by where each was attached, as the history keeps them: the one remembered under that key
// keeps it, and each other is keyed by it and what tells it apart, "|" between. Said once, when
// such a key is new; `collisions` counts the drives given one while a twin is listed.
std::vector<Drive> uniqueKeys(const std::vector<Drive>& listed, DataFolder& data, bool& historyFailed,
                              std::size_t& collisions, Problems& problems) {
    std::vector<Drive> out;
    for (const Drive& drive : listed)
        if (VerdictRules::lists(drive)) out.push_back(drive);
    const auto kept = [&](const std::string& key) -> std::optional<std::optional<std::string>> {
        if (!data.seen.reset) {
            const auto seen = data.seen.byDrive.find(key);
            if (seen == data.seen.byDrive.end()) return std::nullopt;
            return seen->second.place ? seen->second.place : std::optional<std::string>(seen->second.device);
        }
        const auto& history = historyDrives(data, historyFailed);
        const auto line = history.find(key);
        if (line == history.end()) return std::nullopt;
        return line->second.place;
    };
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Drive& drive = out[i];
        std::vector<std::string> before, after;
        for (std::size_t j = 0; j < out.size(); ++j)
            if (j != i && out[j].key == drive.key) (j < i ? before : after).push_back(out[j].apart());
        const std::size_t twins = before.size() + after.size() + 1;
        std::string key = zelvar::model::twin_key(drive.key, drive.apart(), before, after, kept);
        if (key != drive.key && twins > 1) {
            ++collisions;
            if (!kept(key))
                problems.insert(QStringLiteral("Halvora lists ") + QString::number(twins) +
                                QStringLiteral(" drives with the key ") + said(drive.key) +
                                QStringLiteral(" (cloned drives, or an enclosure that reports one serial number): it "
                                               "exports the one on ") +
                                said(drive.id) + QStringLiteral(" as ") + said(key) + QStringLiteral("."));
        }
        keys.push_back(std::move(key));
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i].key = std::move(keys[i]);
    return out;
}

// What it remembered of the drives it has seen, lost, rebuilt from what the history keeps: each
// drive there that isn't listed now, wasn't forgotten and was last read within the retention, as
// it was then (its model, where it was attached, whether internal, its verdict, with the level a
// drive test's finding gives), named as its record names it, else by its model, and marked
// restored. Said, with the drives the history kept before it kept where each was, which Prometheus
// alone remembers now.
void rebuildSeen(DataFolder& data, const std::vector<Drive>& listed, const std::map<std::string, double>& forgotten,
                 double now, int retentionDays, bool& historyFailed, Problems& problems) {
    static const std::vector<TestRecord> noTests;
    QStringList rebuilt, older;
    for (const auto& [key, line] : historyDrives(data, historyFailed)) {
        if (std::any_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; }) ||
            data.forgotten.byDrive.count(key) || forgotten.count(key) || data.seen.byDrive.count(key) || !line.last ||
            now - double(*line.last) > double(retentionDays) * 86400)
            continue;
        const auto tests = data.tests.find(key);
        const std::optional<VerdictLevel> level =
            historyLevel(line, tests == data.tests.end() ? noTests : tests->second);
        if (!level || !line.internal) {
            older << said(key);
            continue;
        }
        const auto record = data.records.find(key);
        const std::string name =
            record == data.records.end() ? line.model : VerdictRules::recordName(record->second).toStdString();
        data.seen.byDrive[key] = {name,       line.model, {}, *line.internal, levelWord(*level), double(*line.last),
                                  line.place, now};
        rebuilt << said(name) + QStringLiteral(" (") + said(line.model) + QStringLiteral(", key ") + said(key) +
                       QStringLiteral(", ") + QString::fromStdString(levelWord(*level)) + QStringLiteral(")");
    }
    const QString history = QString::fromStdString(data.history->string());
    if (!rebuilt.isEmpty())
        problems.insert(QStringLiteral("Halvora rebuilt what it remembered of ") + QString::number(rebuilt.size()) +
                        QStringLiteral(" drive(s) it no longer lists from its history, ") + history +
                        QStringLiteral(": ") + rebuilt.join(QStringLiteral("; ")) +
                        QStringLiteral(". It exports them as gone, as they were at their last read."));
    if (!older.isEmpty())
        problems.insert(QStringLiteral("Halvora couldn\u2019t rebuild ") + QString::number(older.size()) +
                        QStringLiteral(" drive(s) its history kept before it kept where each was (key ") +
                        older.join(QStringLiteral(", key ")) +
                        QStringLiteral("): only Prometheus remembers those now."));
}

// The exporter's own last text at `file` (its --output): a regular file of this user's, never through
// a link, at most kMaxRecordBytes. Another's file there is never taken for its own: the node
// exporter's folder may be writable by an account that isn't this one. None, and why in words that
// quote nothing of it, else; none and no why where nothing is there.
std::optional<std::string> ownOutput(const QString& file, QString& why) {
    const zelvar::platform::os::OwnFile own(QFile::encodeName(file).toStdString());
    zelvar::platform::posix::Fd fd(own.open(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            why = errno == ELOOP ? QStringLiteral("it is a link, which Halvora doesn\u2019t follow") : systemText(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = systemText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is ") + notAFile(st.st_mode);
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("it belongs to another account");
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = systemText(errno);
            return std::nullopt;
        }
        if (n == 0) return text;
        if (text.size() + std::size_t(n) > FileIO::kMaxRecordBytes) {
            why = QStringLiteral("it is larger than any Halvora writes");
            return std::nullopt;
        }
        text.append(buffer, std::size_t(n));
    }
}

// What the exporter's last text at `file` says it remembered; none where there is none, or it can't
// be read back (said, naming the fault but quoting nothing of the file). Its run is of the time before
// this one's, by the clock before any step the run found (`step`), and within the retention (`longest`
// seconds); its times are moved with the step, and none is after `now`.
std::optional<LastMetrics> lastMetrics(const QString& file, double step, double now, double longest,
                                       Problems& problems) {
    QString why;
    std::optional<std::string> text = ownOutput(file, why);
    if (text) {
        auto read = readBack(*text, now - step, now - step - longest);
        if (auto* last = std::get_if<LastMetrics>(&read)) {
            const auto move = [&](std::optional<double>& at) {
                if (at) at = std::min(*at + step, now);
            };
            const auto moveAll = [&](std::map<std::string, double>& times) {
                for (auto& [key, at] : times) at = std::min(at + step, now);
            };
            last->ranAt = std::min(last->ranAt + step, now);
            move(last->stateCreated);
            for (auto& [key, drive] : last->seen) forEachTime(drive, move);
            moveAll(last->forgotten);
            moveAll(last->unreadableSince);
            return std::move(*last);
        }
        why = QString::fromStdString(std::get<std::string>(read));
    }
    if (!why.isEmpty())
        problems.insert(QStringLiteral("Halvora couldn\u2019t read back its last metrics in ") + file +
                        QStringLiteral(" (") + why + QStringLiteral("), so it takes nothing from them."));
    return std::nullopt;
}

// What it remembered, lost, taken back from its last metrics: with its whole folder (`wiped`) every
// file of it; else the files it found damaged or gone. A drive remembered there that isn't listed now,
// wasn't forgotten and was listed within the retention is remembered again as the text gave it, its
// runs' times with it, and marked restored; said, as the history's rebuild is. The drives listed
// now keep the times of their runs in a row, and each drive when it was last read.
void restore(DataFolder& data, const LastMetrics& last, bool wiped, const QString& file,
             const std::vector<Drive>& listed, const std::map<std::string, double>& forgotten, double now,
             int retentionDays, Problems& problems) {
    if (wiped || data.forgotten.reset)
        for (const auto& [key, at] : last.forgotten) data.forgotten.byDrive.emplace(key, at);
    if (wiped || data.unreadable.reset)
        for (const auto& [key, at] : last.unreadableSince) data.unreadable.byDrive.emplace(key, at);
    if ((wiped || data.state.reset) && last.stateCreated) data.state.byDrive.emplace(kCreated, *last.stateCreated);
    if (!wiped && !data.seen.reset) return;
    QStringList rebuilt;
    for (auto [key, drive] : last.seen) {
        if (data.forgotten.byDrive.count(key) || forgotten.count(key) ||
            now - drive.lastSeen > double(retentionDays) * 86400)
            continue;
        if (std::none_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; })) {
            if (!drive.restored) drive.restored = now;
            rebuilt << said(drive.name) + QStringLiteral(" (") + said(drive.model) + QStringLiteral(", key ") +
                           said(key) + QStringLiteral(", ") + said(drive.level) + QStringLiteral(")");
        }
        data.seen.byDrive.insert_or_assign(key, std::move(drive));
    }
    if (!rebuilt.isEmpty())
        problems.insert(QStringLiteral("Halvora rebuilt what it remembered of ") + QString::number(rebuilt.size()) +
                        QStringLiteral(" drive(s) it no longer lists from its last metrics, ") + file +
                        QStringLiteral(": ") + rebuilt.join(QStringLiteral("; ")) +
                        QStringLiteral(". It exports them as gone, as they were then."));
}

// A file of times, which a recording run writes only once it holds one, gone while the stamp is
// there and the last metrics give times it held: it was deleted. Said, and counted as a reset.
template <class T>
void sayGoneTimes(Kept<T>& kept, bool held, const QString& what, Problems& problems) {
    if (!kept.file || kept.there || kept.reset || !held) return;
    problems.insert(QStringLiteral("Halvora found no file of ") + what + QStringLiteral(" at ") + *kept.file +
                    QStringLiteral(", though its last metrics show it kept one, so it takes them back from those "
                                   "metrics."));
    kept.reset = true;
}

// Takes back what the run found lost from the exporter's last text at `output`: a folder that held
// none of what it keeps where that text shows it kept it was wiped (or Halvora purged and installed
// again), said, and noted as lost; a file damaged or gone gives back what it held. Nothing for a
// folder made on another machine, whose memory isn't this one's.
void takeBack(DataFolder& data, const std::optional<QString>& output, bool record, const std::vector<Drive>& listed,
              const std::map<std::string, double>& forgotten, double now, int retentionDays, Problems& problems) {
    if (!output || data.cloned || !data.seen.file) return;
    const bool empty = !data.seen.there && !data.last.there && !data.unreadable.there && !data.forgotten.there &&
                       !data.state.there;
    // The files of times are written only once they hold one: only the last metrics tell whether one
    // that isn't there was deleted.
    const bool stamped = data.state.byDrive.count(kCreated) > 0;
    const bool maybeGone = stamped && ((!data.unreadable.there && !data.unreadable.reset) ||
                                       (!data.forgotten.there && !data.forgotten.reset));
    bool lostFiles = data.seen.reset || data.unreadable.reset || data.forgotten.reset || data.state.reset;
    if (!(record && empty) && !lostFiles && !maybeGone) return;
    // Where nothing is known lost, the text is read only for that evidence, and a fault of it is
    // said only once something is.
    Problems quiet;
    const std::optional<LastMetrics> last = lastMetrics(*output, data.step, now, double(retentionDays) * 86400,
                                                        (record && empty) || lostFiles ? problems : quiet);
    if (!last) return;
    if (!empty) {
        sayGoneTimes(data.unreadable, !last->unreadableSince.empty(), kUnreadableTimes, problems);
        sayGoneTimes(data.forgotten, !last->forgotten.empty(), kForgottenDrives, problems);
        lostFiles = lostFiles || data.unreadable.reset || data.forgotten.reset;
    }
    const bool wiped = record && empty && last->stateCreated;
    if (wiped) {
        data.lost["wiped"] = now;
        problems.insert(QStringLiteral("Halvora found none of what it keeps in ") +
                        QFileInfo(*data.seen.file).absolutePath() + QStringLiteral(", though its last metrics in ") +
                        *output +
                        QStringLiteral(" show it kept it: its data folder was wiped (or Halvora purged and installed "
                                       "again). It takes back what it remembered from those metrics."));
    }
    if (wiped || lostFiles) restore(data, *last, wiped, *output, listed, forgotten, now, retentionDays, problems);
}

// A run's drives and what it keeps of them; its build and times are the caller's.
Run readDrives(const DriveEngine& engine, const std::vector<Drive>& all, bool record, int retentionDays,
               const std::optional<QString>& output, Problems& problems) {
    DataFolder data = readDataFolder(record, problems);
    Run out;
    bool historyFailed = false;
    const std::vector<Drive> listed = uniqueKeys(all, data, historyFailed, out.keyCollisions, problems);
    std::map<std::string, double> forgotten;
    const RunClock clock = readClock();
    const double began = clock.wall;
    takeClock(data, clock, double(retentionDays) * 86400, record, problems);
    takeFormerKeys(data, listed, began, forgotten, problems);
    if (data.cloned) data.lost["cloned"] = began;
    takeBack(data, output, record, listed, forgotten, began, retentionDays, problems);
    if (data.seen.reset && data.history) rebuildSeen(data, listed, forgotten, began, retentionDays, historyFailed, problems);
    static const std::vector<TestRecord> noTests;
    for (const Drive& drive : listed) {
        Reading reading;
        reading.drive = drive;
        const auto known = data.records.find(drive.key);
        reading.name =
            VerdictRules::shownName(drive.key, known == data.records.end() ? nullptr : &known->second, drive);
        const auto tests = data.tests.find(drive.key);
        const std::vector<TestRecord>& driveTests = tests == data.tests.end() ? noTests : tests->second;
        try {
            reading.report = checkDrive(engine, reading, data, record, problems, historyFailed);
            if (reading.report->standby) {
                reading.standby = true;
                if (const auto last = data.last.byDrive.find(drive.key); last != data.last.byDrive.end())
                    reading.report = last->second;
            }
            reading.level = VerdictRules::rawLevel(*reading.report, driveTests);
            reading.testFinding = VerdictRules::testFinding(driveTests).has_value();
        } catch (const EngineError& e) {
            reading.failure = QString::fromStdString(e.message());
            reading.failureCause = e.refused() ? Cause::Permission : Cause::Io;
        } catch (...) {
            reading.failure = failureText(std::current_exception());
        }
        // A drive that stops answering keeps the verdict it was last read at: its alert holds, at
        // its severity, while the unreadable series says why nothing newer is there.
        if (!reading.healthRead() && !reading.standby) {
            if (const auto last = data.last.byDrive.find(drive.key); last != data.last.byDrive.end()) {
                reading.lastKnown = last->second;
                reading.level = VerdictRules::rawLevel(last->second, driveTests);
                reading.testFinding = VerdictRules::testFinding(driveTests).has_value();
            }
        }
        // A drive whose last report is lost (its file damaged or gone) keeps the level remembered
        // of it, else the one the history kept, so its alert holds at its severity.
        if (!reading.judged()) {
            if (const auto seen = data.seen.byDrive.find(drive.key); seen != data.seen.byDrive.end())
                reading.level = levelOfWord(seen->second.level).value_or(VerdictLevel::noData);
            if (reading.level == VerdictLevel::noData && data.last.reset) {
                const auto& history = historyDrives(data, historyFailed);
                if (const auto line = history.find(drive.key); line != history.end())
                    reading.level = historyLevel(line->second, driveTests).value_or(VerdictLevel::noData);
            }
        }
        if (reading.judged()) reading.selfTestFailure = failureOf(*reading.judged(), drive.key, data, historyFailed);
        out.drives.push_back(std::move(reading));
    }
    if (record) keepLastReports(data, out.drives, problems);
    const double now = secondsSinceEpoch();
    for (Reading& reading : out.drives) reading.lastReadAt = lastRead(reading, data, now, historyFailed);
    takeUnreadableTimes(data, out.drives, now, record, problems);
    // How long each drive that can't be read has gone unread, by this machine's own clock, so no
    // alert compares it with another's.
    for (Reading& r : out.drives)
        if (!r.healthRead() && !r.standby)
            if (const std::optional<double> since = r.lastReadAt ? r.lastReadAt : r.unreadableSince)
                r.unreadFor = std::max(now - *since, 0.0);
    out.seen = takeSeenDrives(data, out.drives, now, retentionDays, record, forgotten, problems);
    out.forgotten = takeForgotten(data, std::move(forgotten), out.drives, now, retentionDays);
    if (record) keepSeenAndForgotten(data, out.seen, out.forgotten, problems);
    const State state = takeState(data, resetsOf(data, now), clock, now, record, problems);
    out.stateCreated = state.created;
    out.stateResets = state.resets;
    out.stateLost = state.lost;
    out.clockStep = state.step;
    if (data.history) out.historyReadable = !historyFailed;
    return out;
}

// Starts the drives' own self-test due now, if any, and says on standard error what it came to.
void startScheduledSelfTest(const std::shared_ptr<DriveEngine>& engine, const std::vector<Reading>& read,
                            const SelfTestSchedule::Settings& settings) {
    std::vector<SelfTestSchedule::Reading> readings;
    for (const Reading& r : read) readings.push_back({r.drive.key, r.report ? &*r.report : nullptr, r.standby});
    const QString file = SelfTestSchedule::startsFile();
    const auto now = static_cast<std::int64_t>(secondsSinceEpoch());
    const SelfTestSchedule::Decision decision = SelfTestSchedule::plan(
        readings, SelfTestSchedule::loadStarts(file), zelvar::platform::os::on_battery(), settings, now);
    if (decision.why != SelfTestSchedule::Why::start) return;
    const auto reading =
        std::find_if(read.begin(), read.end(), [&](const Reading& r) { return r.drive.key == decision.key; });
    const QString name = reading == read.end() ? said(decision.key) : reading->name;
    try {
        const auto answer =
            SelfTestSchedule::carryOut(decision, settings, now, file, SelfTestSchedule::engineCalls().starter(engine));
        if (answer) sayOnStandardError(SelfTestSchedule::answerLine(decision, name, *answer));
    } catch (...) {
        sayOnStandardError(SelfTestSchedule::failedLine(decision, name, failureText(std::current_exception())));
    }
}

// Writes back what `file` held before a change (`before`, as FileIO::look found it): its bytes, or
// no file where none was there. Why it couldn't; none when it is as it was.
FileSteps::Refused putBack(const QString& file, const FileIO::Found& before) {
    const std::string path = QFile::encodeName(file).toStdString();
    int error = 0;
    if (before.text)
        error = zelvar::platform::os::replace_file(path, *before.text);
    else if (before.there)
        return QStringLiteral("what was there wasn\u2019t a file it could read: ") + before.why;
    else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        error = errno;
    if (error == 0) return std::nullopt;
    return systemText(error);
}

// Forgets each drive of `keys` in what the data folder remembers, under the lock a recording run
// holds, so the next run exports nothing of it but when it was forgotten. A key of a drive listed
// now is refused, and nothing changes; so does a file that refuses its change, those changed before
// it put back. A key it doesn't remember (its memory was lost, and Prometheus holds the drive's
// alerts from its own) is forgotten all the same, and said so. The exit status.
int forgetDrives(const std::vector<std::string>& keys, const std::vector<Drive>& listed) {
    const std::optional<QString> location = AppPaths::dataLocation();
    if (!location || !QFileInfo(*location).isDir()) {
        sayOnStandardError(location ? QStringLiteral("Halvora remembers no drives: it has no data folder at ") +
                                          *location + QStringLiteral(".")
                                    : QStringLiteral("Halvora can’t tell where its data folder is (HOME "
                                                     "isn’t set), so it remembers no drives."));
        return 1;
    }
    const QDir dir(*location);
    const QString seenFile = dir.filePath(kSeenFile);
    const FileIO::Lock lock(seenFile);
    Problems problems;
    Kept<SeenDrive> seen =
        readKept<SeenDrive>(seenFile, kSeenDrives, QStringLiteral("it forgot nothing"), false, problems);
    // A damaged file of reports or times is left for the next recording run to set aside.
    Problems ignored;
    Kept<HealthReport> last = readKept<HealthReport>(dir.filePath(kLastFile), kLastReports, QString(), false, ignored);
    Kept<double> unreadable =
        readKept<double>(dir.filePath(kUnreadableFile), kUnreadableTimes, QString(), false, ignored);
    Kept<double> forgotten =
        readKept<double>(dir.filePath(kForgottenFile), kForgottenDrives, QString(), false, ignored);
    for (const std::string& key : keys) {
        if (std::any_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; }))
            problems.insert(QStringLiteral("Halvora lists the drive with the key ") + said(key) +
                            QStringLiteral(" on this machine now: only a drive no longer listed can be forgotten."));
    }
    if (problems.empty()) {
        // Each file is changed in turn, and put back as it was where a later one refuses. Its history
        // goes too, so nothing is rebuilt of it should what the exporter remembers be lost; that
        // can't be put back, so it goes last.
        std::vector<FileSteps::Change> changes;
        std::vector<std::pair<QString, QString>> files;  // each change's file and what it holds
        const auto change = [&](auto& kept, auto now, const QString& what) {
            if (!kept.file) return;
            const FileIO::Found before = FileIO::look(*kept.file);
            files.emplace_back(*kept.file, what);
            changes.push_back({[&kept, now = std::move(now), what, &problems]() -> FileSteps::Refused {
                                   if (keep(kept, now, what, problems)) return std::nullopt;
                                   return QString();
                               },
                               [file = *kept.file, before] { return putBack(file, before); }});
        };
        auto now = forgotten.byDrive;
        const double at = secondsSinceEpoch();
        for (const std::string& key : keys) now[key] = at;
        // A damaged file of forgotten drives is written anew with these: Prometheus keeps the others.
        forgotten.reset = false;
        change(forgotten, std::move(now), kForgottenDrives);
        const auto forget = [&](auto& kept, const QString& what) {
            if (kept.reset) return;
            auto now = kept.byDrive;
            for (const std::string& key : keys) now.erase(key);
            change(kept, std::move(now), what);
        };
        forget(seen, kSeenDrives);
        forget(last, kLastReports);
        forget(unreadable, kUnreadableTimes);
        const QString history = dir.filePath(QStringLiteral("history.json"));
        const auto forgetHistory = [&]() -> FileSteps::Refused {
            if (!QFileInfo::exists(history)) return std::nullopt;
            try {
                for (const std::string& key : keys) HistoryFile::forget(history.toStdString(), key);
                return std::nullopt;
            } catch (...) {
                const QString why = failureText(std::current_exception());
                problems.insert(QStringLiteral("Halvora couldn\u2019t forget the drive in its history: ") + why);
                return why;
            }
        };
        changes.push_back({forgetHistory, {}});
        for (const auto& [index, why] : FileSteps::makeAll(changes).notPutBack)
            problems.insert(QStringLiteral("Halvora couldn\u2019t put back ") + files[index].second +
                            QStringLiteral(" in ") + files[index].first + QStringLiteral(" as it was (") + why +
                            QStringLiteral("), so the drive is forgotten there all the same."));
    }
    if (!problems.empty()) {
        for (const QString& problem : problems.all()) sayOnStandardError(problem);
        return 1;
    }
    for (const std::string& key : keys) {
        const auto drive = seen.byDrive.find(key);
        if (drive == seen.byDrive.end())
            sayOnStandardError(QStringLiteral("Halvora remembers no drive with the key ") + said(key) +
                               QStringLiteral(" in ") + seenFile +
                               QStringLiteral("; it keeps it as forgotten all the same, so alerts Prometheus holds of "
                                              "it end at its next run."));
        else
            sayOnStandardError(QStringLiteral("Halvora forgot the drive ") + said(drive->second.name) +
                               QStringLiteral(" (") + said(drive->second.model) + QStringLiteral(", key ") + said(key) +
                               QStringLiteral("): its next run exports nothing of it, so its alerts end."));
    }
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::variant<Options, QString> options(const QStringList& arguments) {
    Options chosen;
    bool retentionGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QStringView(kWord)) continue;
        if (word == kRecordWord) {
            chosen.record = true;
            continue;
        }
        if (word == kScheduleWord) {
            chosen.selfTests.on = true;
            continue;
        }
        if (word == kWakeWord) {
            chosen.selfTests.wake = true;
            continue;
        }
        if (word == kRetentionWord) {
            bool number = false;
            const int days = i + 1 < arguments.size() ? arguments[i + 1].toInt(&number) : 0;
            if (!number || days < 1 || days > kMaxRetentionDays)
                return usageError(QStringLiteral("--retention-days needs a number of days from 1 to ") +
                                  QString::number(kMaxRetentionDays) + QStringLiteral("."));
            chosen.retentionDays = days;
            retentionGiven = true;
            ++i;
            continue;
        }
        if (word == kForgetWord || word.startsWith(kForgetPrefix)) {
            const bool joined = word != kForgetWord;
            if (!joined && i + 1 == arguments.size())
                return usageError(QStringLiteral("--forget needs a drive’s key."));
            const QString key = joined ? word.mid(kForgetPrefix.size()) : arguments[++i];
            if (key.trimmed().isEmpty()) return usageError(QStringLiteral("--forget needs a drive’s key."));
            chosen.forget.push_back(key.toStdString());
            continue;
        }
        QString file;
        if (word == kOutputWord) {
            if (i + 1 == arguments.size()) return usageError(QStringLiteral("--output needs a file name."));
            file = arguments[++i];
        } else if (word.startsWith(kOutputPrefix)) {
            file = word.mid(kOutputPrefix.size());
        } else {
            return usageError(QStringLiteral("\u201C") + word +
                              QStringLiteral("\u201D isn\u2019t one of its options."));
        }
        if (file.isEmpty()) return usageError(QStringLiteral("--output needs a file name."));
        if (chosen.output) return usageError(QStringLiteral("--output is given twice."));
        chosen.output = file;
    }
    // The schedule keeps when it last started each test in the data folder, which only a recording
    // run writes.
    if (chosen.selfTests.on && !chosen.record)
        return usageError(QStringLiteral("--schedule-self-tests needs --record."));
    if (chosen.selfTests.wake && !chosen.selfTests.on)
        return usageError(QStringLiteral("--wake-for-self-tests needs --schedule-self-tests."));
    // Forgetting changes only what the exporter remembers, once: no drive is read, nothing written for
    // the node exporter, and the retention is the timer's.
    if (!chosen.forget.empty() && (chosen.record || chosen.output || retentionGiven))
        return usageError(QStringLiteral("--forget goes alone: it changes only what the exporter remembers."));
    return chosen;
}

std::optional<QString> publish(const QString& file, std::string_view text) {
    const QByteArray path = QFile::encodeName(file);
    // A link is replaced by the rename; anything else but a file stays as it is.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return cannotWrite(file, QStringLiteral("it is ") + notAFile(st.st_mode) + QStringLiteral(", not a file"));
    // A run killed while writing leaves its temporary file; where its process id comes round again
    // (a container started the same way each time) the name would be taken. Those of writers that
    // have ended go first, and a name still taken is passed over.
    zelvar::platform::os::remove_stale_temporaries(path.toStdString());
    if (const int error = zelvar::platform::os::write_replacing(path.toStdString(), text, 0644); error != 0)
        return cannotWrite(file, systemText(error));
    return std::nullopt;
}

std::variant<OpenedEngine, QString> openEngineWithDrives() {
    OpenedEngine opened;
    try {
        opened.engine = openEngine();
    } catch (...) {
        return QStringLiteral("Halvora couldn\u2019t open the drive engine: ") + failureText(std::current_exception());
    }
    try {
        opened.drives = opened.engine->drives();
    } catch (...) {
        return QStringLiteral("Halvora couldn\u2019t list the drives: ") + failureText(std::current_exception());
    }
    return opened;
}

int runMode(const QStringList& arguments, const Build& build) {
    const auto started = std::chrono::steady_clock::now();
    const auto parsed = options(arguments);
    if (const auto* usage = std::get_if<QString>(&parsed)) {
        sayOnStandardError(*usage);
        return 2;
    }
    const Options& chosen = std::get<Options>(parsed);

    auto opened = openEngineWithDrives();
    if (const auto* failed = std::get_if<QString>(&opened)) {
        sayOnStandardError(*failed);
        return 1;
    }
    auto& [engine, listed] = std::get<OpenedEngine>(opened);
    if (!chosen.forget.empty()) return forgetDrives(chosen.forget, listed);

    Problems problems;
    Run run = readDrives(*engine, listed, chosen.record, chosen.retentionDays, chosen.output, problems);
    run.build = build;
    if (chosen.selfTests.on) startScheduledSelfTest(engine, run.drives, chosen.selfTests);
    run.seconds = secondsSince(started);
    run.finishedAt = secondsSinceEpoch();
    run.finishedAtBoot = bootClock();
    for (const QString& problem : problems.all()) sayOnStandardError(problem);

    const std::string text = exposition(run);
    if (chosen.output) {
        if (const auto failed = publish(*chosen.output, text)) {
            sayOnStandardError(*failed);
            return 1;
        }
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        sayOnStandardError(cannotWrite(QStringLiteral("standard output"), systemText(errno)));
        return 1;
    }
    return 0;
}

}  // namespace halvora::Metrics
