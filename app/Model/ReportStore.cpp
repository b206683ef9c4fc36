// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/ReportStore.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <iterator>

#include "Model/Background.hpp"
#include "Model/Log.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"

namespace halvora {

// Holds what the session knows of the drives, from reports and running checks to records and
// tests, and signals when it changes. The setters replace a whole value and signal if it differs,
// while the methods for one drive change their entry in place. Changing records doesn't save them:
// the caller follows with saveRecords(), whereas tests are written as they are added. unsaved_
// holds tests the file hasn't taken, so that a later write can carry them. Outcomes of saves, the
// settings' included through the connection made here, go through noteSaved(), which signals when
// the problem to show changes.
ReportStore::ReportStore(Platform::Services& services, QObject* parent) : QObject(parent), services_(services) {
    connect(&services_.prefs.changes(), &Prefs::Changes::saved, this,
            [this](const QString& file, std::optional<WriteFailure> failure) {
                noteSaved(SaveProblems::File::settings, file, failure);
            });
}

// ---- Observed state ----

void ReportStore::setReports(ReportMap value) {
    if (assignChanged(reports_, std::move(value))) emit reportsChanged();
}
void ReportStore::setChecking(KeySet value) {
    if (assignChanged(checking_, std::move(value))) emit checkingChanged();
}
void ReportStore::setFailures(FailureMap value) {
    if (assignChanged(failures_, std::move(value))) emit failuresChanged();
}
void ReportStore::setAsleep(KeySet value) {
    if (assignChanged(asleep_, std::move(value))) emit asleepChanged();
}
void ReportStore::setRecords(DriveRecords value) {
    if (assignChanged(records_, std::move(value))) emit recordsChanged();
}
void ReportStore::setTests(TestRecords value) {
    if (assignChanged(tests_, std::move(value))) emit testRecordsChanged();
}
void ReportStore::setHistoryRevision(std::int64_t value) {
    if (assignChanged(historyRevision_, std::move(value))) emit historyRevisionChanged();
}

// Signals without comparing, as the number has just changed.
void ReportStore::raiseRevision() {
    ++historyRevision_;
    emit historyRevisionChanged();
}

// With an unknown key edit isn't called, but the signal still goes out.
void ReportStore::editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit) {
    if (auto it = records_.find(key); it != records_.end()) edit(it->second);
    emit recordsChanged();
}

// The pointer leads into reports_ and is null for an unknown key. It mustn't be held across a
// change to the map, such as setReports() or forget().
const HealthReport* ReportStore::reportOf(const std::string& key) const {
    const auto it = reports_.find(key);
    return it == reports_.end() ? nullptr : &it->second;
}

const DriveRecord* ReportStore::recordOf(const std::string& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
}

const std::vector<TestRecord>& ReportStore::testsOf(const std::string& key) const {
    // Static because a reference is returned: the empty list has to outlive the call.
    static const std::vector<TestRecord> none;
    const auto it = tests_.find(key);
    return it == tests_.end() ? none : it->second;
}

// ---- What checks find ----

void ReportStore::checkStarted(const std::string& key) {
    checking_.insert(key);
    emit checkingChanged();
}

void ReportStore::checkEnded(const std::string& key) {
    checking_.erase(key);
    emit checkingChanged();
}

void ReportStore::readFailed(const std::string& key, const QString& why) {
    failures_[key] = why;
    emit failuresChanged();
}

void ReportStore::readCleared(const std::string& key) {
    failures_.erase(key);
    emit failuresChanged();
}

// The drive is entered in two sets. asleep_ is the one observers are told of and setAsleep() can
// replace; standby_ remembers which entries came from here, and answered() relies on it.
void ReportStore::spunDown(const std::string& key) {
    standby_.insert(key);
    asleep_.insert(key);
    emit asleepChanged();
}

void ReportStore::answered(const std::string& key) {
    // Clears the sleeping mark only for a drive that spunDown() entered. One marked through
    // setAsleep() alone stays asleep until woken() or another setAsleep().
    if (standby_.erase(key) != 0) {
        asleep_.erase(key);
        emit asleepChanged();
    }
}

void ReportStore::woken(const std::string& key) {
    asleep_.erase(key);
    standby_.erase(key);
    emit asleepChanged();
}

void ReportStore::setReport(const std::string& key, const HealthReport& report) {
    reports_[key] = report;
    emit reportsChanged();
}

// ---- The records ----

void ReportStore::load() {
    setRecords(RecordStore::loadDrives());
    setTests(RecordStore::loadTests());
}

void ReportStore::remember(const Drive& drive, const std::vector<Drive>& listed) {
    const QDateTime now = services_.now();
    // Has to come before the lookup: a record moved from the former key is then found below and
    // keeps its firstSeen and custom name, where otherwise a fresh one would be made.
    takeFormerKey(drive, listed);
    auto it = records_.find(drive.key);
    if (it == records_.end()) {
        DriveRecord fresh;
        fresh.key = drive.key;
        fresh.firstSeen = now;
        fresh.lastSeen = now;
        fresh.notifications = true;
        it = records_.emplace(drive.key, std::move(fresh)).first;
    }
    DriveRecord& r = it->second;
    // Refreshed at each listing, for old and new records alike. What the user or the checks have
    // set, such as customName and notifications, is left alone.
    r.model = drive.model;
    r.serial = drive.serial;
    r.interfaceLabel = drive.interface_label;
    r.capacity = drive.capacity;
    r.isInternal = drive.internal;
    r.autoName = VerdictRules::autoName(drive).toStdString();
    r.lastSeen = now;
    emit recordsChanged();
}

void ReportStore::takeFormerKey(const Drive& drive, const std::vector<Drive>& listed) {
    const std::optional<std::string> former = drive.former_key();
    // A former key that is a listed drive's own stays that drive's.
    if (!former || std::any_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == *former; })) return;
    // The record and the tests move each on its own, where none is kept under the key yet: the two
    // files are saved apart, so a move one of them refused is made at a later listing.
    if (!records_.count(drive.key)) {
        // extract() takes the entry out whole, and is empty if there is no record under the former
        // key.
        if (auto record = records_.extract(*former)) {
            qCDebug(logStore).noquote() << "the drive" << QString::fromStdString(drive.key) << "was known as"
                                        << QString::fromStdString(*former) << "before: its record moves to its key";
            // The key is held twice, as the map's and inside the record, and the two have to
            // agree.
            record.key() = drive.key;
            record.mapped().key = drive.key;
            records_.insert(std::move(record));
        }
    }
    if (!tests_.count(*former) || tests_.count(drive.key)) return;
    qCDebug(logStore).noquote() << "the drive" << QString::fromStdString(drive.key) << "was known as"
                                << QString::fromStdString(*former) << "before: its tests move to its key";
    auto tests = tests_.extract(*former);
    tests.key() = drive.key;
    tests_.insert(std::move(tests));
    // Done before the save. If that fails, these tests wait under the new key, and the next
    // addTest() writes them there.
    if (auto unsaved = unsaved_.extract(*former)) {
        unsaved.key() = drive.key;
        unsaved_.insert(std::move(unsaved));
    }
    saveTests();
    emit testRecordsChanged();
}

void ReportStore::saveRecords() {
    noteSaved(SaveProblems::File::drives, RecordStore::drivesFile(), RecordStore::saveDrives(records_));
}

void ReportStore::saveTests() {
    const RecordStore::Saved saved = RecordStore::saveTests(tests_);
    // tests_ includes the tests in unsaved_, so a write of the whole map that succeeds has taken
    // them too.
    if (saved) unsaved_.clear();
    noteSaved(SaveProblems::File::tests, RecordStore::testsFile(), saved);
}

void ReportStore::addTest(const std::string& key, TestRecord record) {
    // Earlier refused tests go along with the new one. If the file refused test 1, adding test 2
    // offers both; success empties unsaved_, another refusal leaves both waiting.
    TestRecords adding = unsaved_;
    adding[key].push_back(std::move(record));
    RecordStore::AddedTests added = RecordStore::addTests(adding, tests_);
    // Shown either way: a result the file couldn't take is still the drive's for this session.
    unsaved_ = added.saved ? TestRecords{} : std::move(adding);
    noteSaved(SaveProblems::File::tests, RecordStore::testsFile(), added.saved);
    // The merged map also brings in tests that another copy of the application had put in the
    // file.
    setTests(std::move(added.all));
}

// Unlike load(), this puts the tests still waiting for a save back on top of what the file holds,
// so they don't vanish from view.
void ReportStore::reloadTests() {
    TestRecords tests = RecordStore::loadTests();
    RecordStore::addMissing(tests, unsaved_);
    setTests(std::move(tests));
}

// True for an id that isn't waiting in unsaved_, which includes one the store has never held.
bool ReportStore::saved(const QUuid& test) const {
    return std::none_of(unsaved_.begin(), unsaved_.end(), [&](const auto& drive) {
        return std::any_of(drive.second.begin(), drive.second.end(), [&](const TestRecord& r) { return r.id == test; });
    });
}

namespace {

// What a Forget removes, in the order it removes them: the history, which can't be put back, last.
struct Part {
    const char16_t* noun;
    bool plural;
    SaveProblems::File file;
};
// The index of a part is also the index of its step in forget(), and FileSteps reports by that
// index, so both lists have to keep the same order.
constexpr Part kParts[] = {{u"drive record", false, SaveProblems::File::drives},
                           {u"test results", true, SaveProblems::File::tests},
                           {u"history", false, SaveProblems::File::history}};

// "its history", "Its drive record and history".
QString its(const std::vector<std::size_t>& parts, bool opens = false) {
    QStringList nouns;
    for (const std::size_t p : parts) nouns << QString::fromUtf16(kParts[p].noun);
    return (opens ? QStringLiteral("Its ") : QStringLiteral("its ")) + wordingLocale().createSeparatedList(nouns);
}

// Two or more parts take a plural verb; one alone goes by its own flag. The list mustn't be empty,
// since front() is then read.
bool plural(const std::vector<std::size_t>& parts) { return parts.size() > 1 || kParts[parts.front()].plural; }

}  // namespace

// Removes the drive from both files and from the history, or else returns the sentence to show.
// The new maps are copies, and records_ and tests_ stay untouched until the three steps have
// succeeded, because the put-backs write from them.
std::optional<QString> ReportStore::forget(const std::string& key, const std::function<FileSteps::Refused()>& history) {
    using File = SaveProblems::File;
    DriveRecords records = records_;
    records.erase(key);
    TestRecords tests = tests_;
    tests.erase(key);
    // Each write is said on the strip as it ends, a put-back's too.
    const auto said = [this](File file, const QString& path, RecordStore::Saved saved) -> FileSteps::Refused {
        noteSaved(file, path, saved);
        if (saved) return std::nullopt;
        return SaveProblems::reason(path, zelvar::health::write_failure_of(saved.err)) + u'.';
    };
    const auto drives = [&](const DriveRecords& map) {
        return said(File::drives, RecordStore::drivesFile(), RecordStore::saveDrives(map));
    };
    const auto putTestsBack = [&]() -> FileSteps::Refused {
        const RecordStore::Saved saved = RecordStore::saveTests(tests_);
        if (saved) {
            unsaved_.clear();
        } else if (const auto held = tests_.find(key); held != tests_.end()) {
            // The file lost the drive's tests: they are the session's until a save takes them.
            unsaved_[key] = held->second;
        }
        return said(File::tests, RecordStore::testsFile(), saved);
    };
    // Removal writes the copies and put-back writes the members. The tests are saved through
    // RecordStore directly, as the store's own saveTests() would write the members and clear
    // unsaved_ too early. The history has no put-back, which is why it comes last.
    const std::vector<FileSteps::Change> changes{
        {[&] { return drives(records); }, [&] { return drives(records_); }},
        {[&] { return said(File::tests, RecordStore::testsFile(), RecordStore::saveTests(tests)); }, putTestsBack},
        {history, {}},
    };
    const FileSteps::Outcome outcome = FileSteps::makeAll(changes);
    if (!outcome) {
        // The store keeps the drive whole: what a file lost, its next save writes again.
        const QString text =
            its({*outcome.refused}, true) + QStringLiteral(" couldn\u2019t be removed: ") + outcome.why;
        if (outcome.notPutBack.empty()) return text + QStringLiteral(" Nothing of it was removed.");
        std::vector<std::size_t> kept, lost;
        QStringList whys;
        // Sorts the parts into kept and lost. If the history is refused and the drive record can't
        // be put back, kept is {1, 2} and lost is {0}: "Its test results and history are kept, but
        // its drive record was removed and couldn't be put back".
        for (std::size_t p = 0; p < std::size(kParts); ++p) {
            const auto notBack = std::find_if(outcome.notPutBack.begin(), outcome.notPutBack.end(),
                                              [&](const auto& n) { return n.first == p; });
            if (notBack == outcome.notPutBack.end()) {
                kept.push_back(p);
                continue;
            }
            lost.push_back(p);
            // The explanation from whyNotSaved() is preferred; the step's own reason serves when
            // that is empty.
            const QString when = whyNotSaved(kParts[p].file);
            whys << (when.isEmpty() ? notBack->second : when);
        }
        return text + u' ' + its(kept, true) + (plural(kept) ? QStringLiteral(" are") : QStringLiteral(" is")) +
               QStringLiteral(" kept, but ") + its(lost) +
               (plural(lost) ? QStringLiteral(" were") : QStringLiteral(" was")) +
               QStringLiteral(" removed and couldn\u2019t be put back: ") + whys.join(u' ');
    }
    // Reached only after the three steps succeeded, so memory now follows the files.
    records_ = std::move(records);
    tests_ = std::move(tests);
    // The tests written are all the store holds, those of this session included.
    unsaved_.clear();
    emit recordsChanged();
    emit testRecordsChanged();
    reports_.erase(key);
    emit reportsChanged();
    return std::nullopt;
}

void ReportStore::noteSaved(SaveProblems::File file, const QString& path, std::optional<WriteFailure> failure) {
    // saved() says whether the problem to show has changed, so repeating the same outcome needn't
    // signal.
    if (saveProblems_.saved(file, path, failure)) emit saveProblemChanged();
}

void ReportStore::noteSaved(SaveProblems::File file, const QString& path, RecordStore::Saved saved) {
    // A success is passed on as nullopt. The error number is translated only for a failed write.
    noteSaved(file, path,
              saved ? std::nullopt : std::optional<WriteFailure>(zelvar::health::write_failure_of(saved.err)));
}

}  // namespace halvora

#include "Model/moc_ReportStore.cpp"
