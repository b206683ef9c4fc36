// SPDX-License-Identifier: GPL-3.0-or-later
// The files of what the metrics mode keeps: reading and writing them, the drives remembered in them,
// the stamp, and what a run finds gone or made on another machine.
#include "Metrics/MetricsKept.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cerrno>
#include <set>

#include "Bridge/FileJSON.hpp"
#include "Metrics/MetricsClock.hpp"
#include "Model/AppPaths.hpp"
#include "os/locked_file.hpp"
#include "os/regular_file.hpp"

namespace halvora::Metrics {

QString fileName(const QString& file) { return QFileInfo(file).fileName(); }

const std::vector<TestRecord>& DataFolder::testsOf(const std::string& key) const {
    static const std::vector<TestRecord> none;
    const auto found = tests.find(key);
    return found == tests.end() ? none : found->second;
}

namespace {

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

// A number a file keeps, within `low` and kLatestTime: a time (since the epoch, or for a boot-time
// clock since boot) from 0, how far the clock stepped from as far below. No damaged value is taken
// for a step of centuries or reaches an exported duration.
struct KeptNumber {
    using is_codec = void;
    double low = 0;
    zelvar::json::Status read(zelvar::json::Parser& p, double& out) const {
        auto value = p.read_f64();
        if (!value) return zelvar::fail(std::move(value).error());
        if (!(*value >= low && *value <= kLatestTime))
            return zelvar::fail(p.error("a number out of range", "a number out of range"));
        out = *value;
        return {};
    }
    void write(zelvar::json::Writer& w, double v) const { FileJSON::kFinite.write(w, v); }
};
constexpr KeptNumber kKeptTime{0};

// Which of a drive's last runs found it hot: no more bits than those runs.
struct HotRuns {
    using is_codec = void;
    zelvar::json::Status read(zelvar::json::Parser& p, unsigned& out) const {
        auto value = p.read_u64();
        if (!value) return zelvar::fail(std::move(value).error());
        if (*value >= 1u << kHotRuns) return zelvar::fail(p.error("hot runs out of range", "hot runs out of range"));
        out = unsigned(*value);
        return {};
    }
    void write(zelvar::json::Writer& w, unsigned v) const { w.value(std::uint64_t(v)); }
};

// A name or model kept as the drive or the person gave it: written as UTF-8 whatever bytes it came
// with, so no drive's name makes the file unwritable.
struct KeptText {
    using is_codec = void;
    zelvar::json::Status read(zelvar::json::Parser& p, std::string& out) const { return FileJSON::kText.read(p, out); }
    void write(zelvar::json::Writer& w, const std::string& v) const {
        FileJSON::kText.write(w, zelvar::json::sanitize_utf8(v));
    }
};

constexpr zelvar::json::Record kKeptClock{
    "a run's clocks",
    zelvar::json::field<&RunClock::wall>("wall", kKeptTime).required(),
    zelvar::json::field<&RunClock::boot>("boot", kKeptTime).required(),
    zelvar::json::field<&RunClock::bootId>("boot_id", FileJSON::kText).omit_empty(),
};

constexpr zelvar::json::Record kSeenDrive{
    "a drive seen",
    zelvar::json::field<&SeenDrive::name>("name", KeptText{}).required(),
    zelvar::json::field<&SeenDrive::model>("model", KeptText{}).required(),
    zelvar::json::field<&SeenDrive::device>("device", KeptText{}).required(),
    zelvar::json::field<&SeenDrive::internal>("internal").required(),
    zelvar::json::field<&SeenDrive::level>("level", LevelText{}).required(),
    zelvar::json::field<&SeenDrive::lastSeen>("last_seen", kKeptTime).required(),
    zelvar::json::field<&SeenDrive::place>("place", KeptText{}).omit_empty(),
    zelvar::json::field<&SeenDrive::restored>("restored", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::listedSince>("listed_since", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::goneSince>("gone_since", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::backAt>("back_at", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::watchSince>("watch_since", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::replaceSoonEnded>("replace_soon_ended", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::hotSince>("hot_since", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::hotRuns>("hot_runs", HotRuns{}).omit_empty(),
    zelvar::json::field<&SeenDrive::lastRead>("last_read", kKeptTime).omit_empty(),
    zelvar::json::field<&SeenDrive::clock>("clock", kKeptClock).omit_empty(),
};

// How a file of what the run keeps holds each drive's member.
template <class T>
constexpr auto keptAs() {
    if constexpr (std::is_same_v<T, SeenDrive>)
        return kSeenDrive;
    else if constexpr (std::is_same_v<T, double>)
        return KeptNumber{-kLatestTime};
    else
        return FileJSON::kEngine<T>;
}

}  // namespace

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
            // Of a file of times, only how far the clock stepped may be below 0.
            const auto below = [](const auto& member) {
                if constexpr (std::is_same_v<T, double>) return member.second < 0 && member.first != kStepSeconds;
                return false;
            };
            if (std::none_of(out.byDrive.begin(), out.byDrive.end(), below)) return out;
            fault = QStringLiteral("a time below 0");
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

template <class T>
bool keep(const Kept<T>& kept, const std::map<std::string, T>& now, const QString& what, Problems& problems,
          bool evenEmpty) {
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

template Kept<SeenDrive> readKept(const QString&, const QString&, const QString&, bool, Problems&);
template Kept<HealthReport> readKept(const QString&, const QString&, const QString&, bool, Problems&);
template Kept<double> readKept(const QString&, const QString&, const QString&, bool, Problems&);
template bool keep(const Kept<SeenDrive>&, const std::map<std::string, SeenDrive>&, const QString&, Problems&, bool);
template bool keep(const Kept<HealthReport>&, const LastReports&, const QString&, Problems&, bool);
template bool keep(const Kept<double>&, const Times&, const QString&, Problems&, bool);

namespace {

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

}  // namespace

std::map<std::string, SeenDrive> takeSeenDrives(const DataFolder& data, const std::vector<Reading>& read, double now,
                                                const RunClock& clock, int retentionDays, bool record,
                                                std::map<std::string, double>& forgotten, Problems& problems) {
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
            SeenDrive gone = goneNow(drive, now);
            // Its level is the one remembered of it, raised as the window raises a drive not connected.
            gone.level = levelWord(driveLevel(nullptr, true, levelOfWord(drive.level), data.testsOf(key)));
            seen.emplace(key, std::move(gone));
        } else if (record) {
            forgotten[key] = now;
            problems.insert(QStringLiteral("Halvora forgot the drive ") + said(drive.name) + QStringLiteral(" (") +
                            said(drive.model) + QStringLiteral(", key ") + said(key) +
                            QStringLiteral("): it hasn\u2019t been listed for ") + QString::number(retentionDays) +
                            QStringLiteral(" days."));
        }
    }
    for (auto& [key, drive] : seen) drive.clock = clock;
    return seen;
}

std::map<std::string, double> takeForgotten(const DataFolder& data, std::map<std::string, double> now,
                                            const std::vector<Reading>& read, double at, int retentionDays) {
    std::map<std::string, double> out = data.forgotten.byDrive;
    for (const auto& [key, when] : now) out[key] = when;
    for (const Reading& r : read) out.erase(r.drive.key);
    std::erase_if(out, [&](const auto& member) { return at - member.second > double(retentionDays) * 86400; });
    return out;
}

void keepSeenAndForgotten(const DataFolder& data, const std::map<std::string, SeenDrive>& seen,
                          const std::map<std::string, double>& forgotten, const RunClock& clock,
                          Problems& problems) {
    Times written = forgotten;
    addClock(written, clock);
    const bool leaving = std::any_of(data.seen.byDrive.begin(), data.seen.byDrive.end(),
                                     [&](const auto& member) { return !seen.count(member.first); });
    // Both are written even empty: a file of them that isn't there beside the others was deleted.
    if (keep(data.forgotten, written, kForgottenDrives, problems, true) || !leaving)
        keep(data.seen, seen, kSeenDrives, problems, true);
    else if (data.seen.file)
        problems.insert(QStringLiteral("Halvora keeps the drives it has seen in ") + *data.seen.file +
                        QStringLiteral(" as they were until it can keep those it has forgotten."));
}

namespace {

// The member of kStateFile that holds when a file of what it keeps was last started anew.
std::string resetMember(const std::string& file) { return kResetPrefix + file; }

}  // namespace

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
    addClock(kept, clock);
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

namespace {

// Says that a file of what the run keeps isn't at `file`, though it keeps one there beside the others,
// and what that costs.
void sayGoneFile(const QString& file, const QString& what, const QString& lost, Problems& problems) {
    problems.insert(QStringLiteral("Halvora found no file of ") + what + QStringLiteral(" at ") + file +
                    QStringLiteral(", though it keeps one there beside the others, so ") + lost + QStringLiteral("."));
}

// Each recording run writes every file of what it keeps: one gone while another is there was
// deleted, whichever others went with it. The drives it remembered are learnt anew (from its last
// metrics where it writes them, those listed now and its history), their last reports lost but for
// the level each drive is remembered at; the stamp is said once what else was lost is known
// (sayStampGone), and a file of times by its last metrics (takeBack). Each counts as a reset. A folder
// that holds none of them was wiped, or never used: only the last metrics tell which.
void sayGone(DataFolder& data, Problems& problems) {
    Kept<SeenDrive>& seen = data.seen;
    Kept<HealthReport>& last = data.last;
    Kept<double>& state = data.state;
    if (!seen.file || !(seen.there || last.there || data.unreadable.there || data.forgotten.there || state.there))
        return;
    if (!state.reset && !state.byDrive.count(kCreated)) {
        state.reset = true;
        data.stampGone = true;
    }
    if (!seen.there && !seen.reset) {
        sayGoneFile(*seen.file, kSeenDrives,
                    QStringLiteral("it learns the drives anew, from its last metrics, those listed now and its "
                                   "history"),
                    problems);
        seen.reset = true;
    }
    // A drive remembered at a level was read, and its report kept, unless the file went; a folder
    // whose drives were never read may never have held one.
    const bool read = std::any_of(seen.byDrive.begin(), seen.byDrive.end(), [](const auto& member) {
        return levelOfWord(member.second.level).value_or(VerdictLevel::noData) != VerdictLevel::noData;
    });
    if (!last.there && !last.reset && (read || seen.reset)) {
        sayGoneFile(*last.file, kLastReports,
                    QStringLiteral("a drive it can\u2019t read keeps only the level it remembers, or its "
                                   "history\u2019s"),
                    problems);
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

}  // namespace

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
    data.unreadableClock = takeClockOut(data.unreadable.byDrive);
    data.forgottenClock = takeClockOut(data.forgotten.byDrive);
    sayGone(data, problems);
    return data;
}

void sayStampGone(const DataFolder& data, Problems& problems) {
    if (!data.stampGone) return;
    const bool alone = !data.seen.reset && !data.last.reset && !data.unreadable.reset && !data.forgotten.reset;
    sayGoneFile(*data.state.file, kStateStamp,
                QStringLiteral("it takes its stamp back from its last metrics, else stamps what it keeps anew") +
                    (alone ? QStringLiteral(": nothing it remembered of its drives is lost with it") : QString()),
                problems);
}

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

void takeUnreadableTimes(const DataFolder& data, std::vector<Reading>& read, double now, const RunClock& clock,
                         bool record, Problems& problems) {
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
    addClock(kept, clock);
    if (record) keep(data.unreadable, kept, kUnreadableTimes, problems, true);
}

}  // namespace halvora::Metrics
