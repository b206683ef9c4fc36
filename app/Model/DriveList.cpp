// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveList.hpp"

#include <algorithm>

#include "Model/Background.hpp"
#include "Model/Platform.hpp"
#include "Model/Wording.hpp"

namespace halvora {

// Keeps the ordered list of drives that views show, and works out what each row says. Drive
// changes go through setDrives, upsert or removeId, which emit drivesChanged; that signal and the
// report store's signals all run sync, which rebuilds the wanted rows and turns rows_ into them
// step by step. The three sections come from internalDrives, connectedDrives and seenBefore, in
// that order. Level, state and sentence are worked out on demand from drives_ and the store, so
// they follow both without a copy of their own.
bool readsHealth(const Drive& drive) {
    const auto kind = drive.health_support.kind;
    return kind == HealthSupport::Kind::Nvme || kind == HealthSupport::Kind::Ata;
}

DriveList::DriveList(Platform::Services& services, const ReportStore& kept, QObject* parent)
    : QAbstractListModel(parent), services_(services), kept_(kept) {
    // Connected before any view can connect, so the rows have followed a change when a view hears of it.
    connect(this, &DriveList::drivesChanged, this, &DriveList::sync);
    // A change of any of these in the store can alter a row's level or state, or which rows there
    // are, so each one leads to the same full sync.
    for (auto signal : {&ReportStore::recordsChanged, &ReportStore::reportsChanged, &ReportStore::testRecordsChanged,
                        &ReportStore::failuresChanged, &ReportStore::asleepChanged, &ReportStore::checkingChanged})
        connect(&kept_, signal, this, &DriveList::sync);
    sync();
}

// ---- The rows ----

int DriveList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DriveList::data(const QModelIndex& index, int role) const {
    // Turns away an index that is out of range or has a parent, so the lookup in rows_ below can't
    // run past the end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
        case KeyRole:
            return QString::fromStdString(row.key);
        case Qt::DisplayRole:
        case NameRole:
            // Name, level and state are asked for by key at the time of the call; the copies in
            // the row serve the comparison in sync.
            return name(row.key);
        case SectionRole:
            return int(row.section);
        case ConnectedRole:
            return row.drive.has_value();
        case LevelRole:
            return int(level(row.key));
        case StateRole:
            return state(row.key).title();
        default:
            return {};
    }
}

QHash<int, QByteArray> DriveList::roleNames() const {
    return {{KeyRole, "key"},     {NameRole, "name"},  {SectionRole, "section"}, {ConnectedRole, "connected"},
            {LevelRole, "level"}, {StateRole, "state"}};
}

// Gathers what a row's name, level and state depend on, though most of it is never returned by
// data. A new input to those methods needs a field here too, or sync won't notice its change and
// views keep the old text.
DriveList::Row DriveList::rowOf(const std::string& key, Section section) const {
    Row row;
    row.key = key;
    row.section = section;
    row.drive = drive(key);
    if (const auto* record = kept_.recordOf(key)) row.record = *record;
    if (const auto* report = kept_.reportOf(key)) row.report = *report;
    if (const auto it = kept_.failures().find(key); it != kept_.failures().end()) row.failure = it->second;
    row.asleep = kept_.asleep().count(key) != 0;
    row.checking = kept_.checking().count(key) != 0;
    row.tests = kept_.testsOf(key);
    return row;
}

// Works in three passes: remove rows no longer listed, put the rest in order by inserting and
// moving, then refresh contents. Views thus get small steps and can keep their selection. With
// rows A, B, C and C, A wanted, B is removed, then C moves from 1 to 0, and A already fits.
void DriveList::sync() {
    std::vector<Row> now;
    for (const auto& d : internalDrives()) now.push_back(rowOf(d.key, Section::thisComputer));
    for (const auto& d : connectedDrives()) now.push_back(rowOf(d.key, Section::connected));
    for (const auto& r : seenBefore()) now.push_back(rowOf(r.key, Section::seenBefore));
    const auto listedNow = [&](const std::string& key) {
        return std::any_of(now.begin(), now.end(), [&](const Row& r) { return r.key == key; });
    };

    // Runs from the end, so an erased row doesn't shift the ones still to be looked at.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (listedNow(rows_[std::size_t(i)].key)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Before step i, the rows ahead of i are already in their final places.
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (i < rows_.size() && rows_[i].key == now[i].key) continue;
        // The search starts at i because earlier rows are settled; the minimum keeps the start
        // within rows_.
        const auto at = std::find_if(rows_.begin() + std::ptrdiff_t(std::min(i, rows_.size())), rows_.end(),
                                     [&](const Row& r) { return r.key == now[i].key; });
        if (at == rows_.end()) {
            beginInsertRows({}, int(i), int(i));
            // Copied, not moved, because the last pass still compares rows_ with now.
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), now[i]);
            endInsertRows();
            continue;
        }
        const int from = int(at - rows_.begin());
        // A match lies beyond i, so a row only moves up and i is a valid destination in the
        // numbering before the move, which is what Qt expects.
        beginMoveRows({}, from, from, {}, int(i));
        Row moved = std::move(*at);
        rows_.erase(at);
        rows_.insert(rows_.begin() + std::ptrdiff_t(i), std::move(moved));
        endMoveRows();
    }
    // Comes last, when both lists line up by index. Inserted rows are equal already and send
    // nothing; a row that moved and also changed is refreshed here.
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (rows_[i] == now[i]) continue;
        rows_[i] = std::move(now[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

// ---- The connected drives ----

void DriveList::setDrives(std::vector<Drive> value) {
    // An unchanged list emits nothing, so views and sync aren't stirred by it.
    if (assignChanged(drives_, std::move(value))) emit drivesChanged();
}

void DriveList::listed(std::vector<Drive> drives) {
    // A drive without a known time of appearance gets the epoch, which puts it behind those that
    // were seen to arrive; a time already kept stays. This precedes setDrives, whose signal sorts
    // by these times.
    for (const auto& d : drives)
        if (!appeared_.count(d.key)) appeared_[d.key] = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    setDrives(std::move(drives));
}

// Replaces the drive with the same key in its place, or appends it. The time is stored before the
// signal because sync sorts by it, and the signal goes out even when the drive is unchanged, since
// the time may not be.
void DriveList::upsert(const Drive& drive, std::optional<QDateTime> appeared) {
    if (appeared) appeared_[drive.key] = *appeared;
    const auto it = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key == drive.key; });
    if (it != drives_.end())
        *it = drive;
    else
        drives_.push_back(drive);
    emit drivesChanged();
}

std::optional<std::string> DriveList::removeId(const std::string& id) {
    const auto it = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.id == id; });
    if (it == drives_.end()) return std::nullopt;
    // Copied before the erase, which makes the iterator invalid. The time in appeared_ stays.
    std::string key = it->key;
    std::erase_if(drives_, [&](const Drive& d) { return d.id == id; });
    emit drivesChanged();
    return key;
}

std::optional<Drive> DriveList::drive(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    for (const auto& d : drives_)
        if (d.key == *key) return d;
    return std::nullopt;
}

QString DriveList::name(const std::string& key) const {
    return VerdictRules::shownName(key, kept_.recordOf(key), drive(key));
}

std::vector<Drive> DriveList::internalDrives() const {
    std::vector<Drive> out;
    for (const auto& d : drives_)
        if (d.internal) out.push_back(d);
    return out;
}

// Newest arrival first. Drives without a time come after those with one, and equal times are
// settled by id, so the order doesn't depend on how the drives were listed.
std::vector<Drive> DriveList::connectedDrives() const {
    std::vector<Drive> out;
    for (const auto& d : drives_)
        if (!d.internal) out.push_back(d);
    const auto appearedAt = [this](const Drive& d) -> std::optional<QDateTime> {
        const auto it = appeared_.find(d.key);
        if (it == appeared_.end()) return std::nullopt;  // the distant past
        return it->second;
    };
    std::stable_sort(out.begin(), out.end(), [&](const Drive& a, const Drive& b) {
        const auto ta = appearedAt(a);
        const auto tb = appearedAt(b);
        // With unequal times, a missing one on the right puts a first; a missing one on the left
        // puts it last.
        if (ta != tb) return tb ? (ta && *ta > *tb) : true;
        return a.id < b.id;
    });
    return out;
}

// Leaves out kept records whose key is among drives_, so a drive isn't listed both as connected
// and as seen before. The latest seen comes first.
std::vector<DriveRecord> DriveList::seenBefore() const {
    std::vector<DriveRecord> out;
    for (const auto& [key, record] : kept_.records()) {
        const bool connected =
            std::any_of(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key == key; });
        if (!connected) out.push_back(record);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DriveRecord& a, const DriveRecord& b) { return a.lastSeen > b.lastSeen; });
    return out;
}

// The same three lists in the same order as in sync, but taken from the current data and not from
// rows_.
std::vector<std::string> DriveList::orderedKeys() const {
    std::vector<std::string> keys;
    for (const auto& d : internalDrives()) keys.push_back(d.key);
    for (const auto& d : connectedDrives()) keys.push_back(d.key);
    for (const auto& r : seenBefore()) keys.push_back(r.key);
    return keys;
}

// ---- What a row shows ----

VerdictLevel DriveList::raisedLevel(const std::string& key, const HealthReport& report) const {
    return VerdictRules::raisedLevel(report, kept_.testsOf(key));
}

// A level already shown to the person wins over one worked out from the report, so the list agrees
// with what was last told.
VerdictLevel DriveList::level(const std::string& key) const {
    const auto* report = kept_.reportOf(key);
    const auto* record = kept_.recordOf(key);
    if (report && record && record->shownLevel) return *record->shownLevel;
    if (report) return raisedLevel(key, *report);
    // Asked before the kept level: a connected drive that reads no health is judged by its tests
    // alone, even if its record holds an older level.
    if (const auto d = drive(key); d && !readsHealth(*d))
        return VerdictRules::raised(VerdictLevel::noData, kept_.testsOf(key));
    if (record && record->shownLevel) return *record->shownLevel;
    return VerdictLevel::noData;
}

// The first case that fits wins: not connected, asleep, failed, then a verdict from a report. A
// sleeping drive is thus shown asleep even if a failure is also kept for it.
DriveState DriveList::state(const std::string& key) const {
    const auto* record = kept_.recordOf(key);
    const auto connected = drive(key);
    const auto shown = record ? record->shownLevel : std::nullopt;
    const auto checked = record ? VerdictRules::checkedLevel(*record) : std::nullopt;
    if (!connected) return {DriveState::NotConnected{record ? record->lastSeen : services_.now(), shown, checked}};
    if (kept_.asleep().count(key))
        return {DriveState::Asleep{record ? record->lastCheck : std::nullopt, shown, checked}};
    if (const auto it = kept_.failures().find(key); it != kept_.failures().end())
        return {DriveState::Failed{it->second, level(key), checked}};
    if (kept_.reportOf(key)) return {DriveState::Verdict{level(key)}};
    // A drive that can report health but has no report yet counts as being checked, even before a
    // check is marked as begun.
    if (kept_.checking().count(key) || readsHealth(*connected)) return {DriveState::Checking{}};
    return {DriveState::Verdict{level(key)}};
}

QString DriveList::sentence(const std::string& key) const {
    const auto* record = kept_.recordOf(key);
    if (const auto* report = kept_.reportOf(key)) {
        const VerdictLevel shown = level(key);
        // When the report alone would give another level than the shown one, the kept sentence is
        // used, as it was stored with the shown level; a fresh sentence could contradict it.
        if (raisedLevel(key, *report) != shown && record && record->shownSentence)
            return QString::fromStdString(*record->shownSentence);
        return VerdictRules::sentence(*report, shown, kept_.testsOf(key), Temperature::current(services_.prefs), drive(key));
    }
    // A drive that reports no health is worded as a reading without health data would be.
    if (const auto d = drive(key); d && !readsHealth(*d))
        return VerdictRules::sentence(HealthReport{}, level(key), kept_.testsOf(key),
                                      Temperature::current(services_.prefs), d);
    if (record && record->shownSentence) return QString::fromStdString(*record->shownSentence);
    return {};
}

// Looks at connected drives only; a record of an absent drive doesn't raise attention.
bool DriveList::needsAttention() const {
    return std::any_of(drives_.begin(), drives_.end(),
                       [this](const Drive& d) { return rank(level(d.key)) >= rank(VerdictLevel::watch); });
}

// Starts with the number of connected drives and leaves out levels with none: two good drives and
// one without health data give the total, "2 good" and "1 without health data".
QString DriveList::statusLine() const {
    std::map<VerdictLevel, std::int64_t> counts;
    for (const auto& d : drives_) ++counts[level(d.key)];
    QStringList facts{counted(static_cast<std::int64_t>(drives_.size()), QStringLiteral("drive"))};
    const auto add = [&](VerdictLevel l, const char* words) {
        if (counts[l] != 0) facts << QString::number(counts[l]) + QString::fromUtf8(words);
    };
    add(VerdictLevel::good, " good");
    add(VerdictLevel::watch, " to watch");
    add(VerdictLevel::replaceSoon, " to replace soon");
    add(VerdictLevel::noData, " without health data");
    return facts.join(QString::fromUtf16(kFactSeparator));
}

}  // namespace halvora

#include "Model/moc_DriveList.cpp"
