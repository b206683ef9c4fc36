// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveStore.hpp"

#include <QFile>
#include <QLocale>
#include <algorithm>

#include "Model/AppPaths.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/FileIO.hpp"
#include "Model/Log.hpp"
#include "Model/Notifier.hpp"
#include "Model/Prefs.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

// Where the built-in demos' made-up drives keep their self-tests between runs: a folder of the
// demo's own in the data folder, made on first use.
QString demoSelfTestsFile() {
    const QString fixture = qEnvironmentVariable("HALVORA_FIXTURE").trimmed();
    if (fixture != QStringLiteral("demo") && fixture != QStringLiteral("1") && fixture != QStringLiteral("desktop"))
        return {};
    return AppPaths::data() + QStringLiteral("/Demo/self-tests-") +
           (fixture == QStringLiteral("1") ? QStringLiteral("demo") : fixture) + QStringLiteral(".json");
}

// Where eject and mount go: the desktop's disk service through its command-line client.
const QString kDiskTool = QStringLiteral("/usr/bin/udisksctl");

std::filesystem::path historyPath() { return AppPaths::dataFile(QStringLiteral("history.json")).toStdString(); }

bool hasSmartAccess(const Drive& drive) {
    const auto kind = drive.health_support.kind;
    return kind == HealthSupport::Kind::Nvme || kind == HealthSupport::Kind::Ata;
}

// What a person reads of a drive whose health read failed for `cause`, the engine's `detail` beside it.
QString failureOfRead(Cause cause, const std::string& detail) {
    switch (cause) {
        case Cause::Gone:
            return QStringLiteral("The drive stopped answering. Unplug it, plug it back in and press Check Now.");
        case Cause::HelperOtherVersion:
            // The engine's sentence is the person's whole answer.
            return QString::fromStdString(detail) + QStringLiteral(".");
        default:
            return QStringLiteral("The system refused the request (") + QString::fromStdString(detail) +
                   QStringLiteral(").");
    }
}

// White space as the user sees it at the ends of a name: blanks, tabs and the other space
// separators, but not line breaks.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

QDateTime epoch() { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }

// A block device's name as the disk service takes it; none for a name that could point elsewhere.
std::optional<QString> devicePath(const std::string& name) {
    const QString n = QString::fromStdString(name);
    if (n.isEmpty() || n.contains(u'/') || n.startsWith(u'.') || n.startsWith(u'-')) return std::nullopt;
    return QStringLiteral("/dev/") + n;
}

// A drive event as the log tells it.
QString eventLine(const DriveEvent& event) {
    const QString id = QString::fromStdString(event.type == DriveEvent::Type::Removed ? event.id : event.drive.id);
    switch (event.type) {
        case DriveEvent::Type::Added:
            return QStringLiteral("drive added: ") + id;
        case DriveEvent::Type::Changed:
            return QStringLiteral("drive changed: ") + id;
        case DriveEvent::Type::Removed:
            break;
    }
    return QStringLiteral("drive removed: ") + id;
}

}  // namespace

DriveStore::DriveStore(Platform::Services& services, QObject* parent)
    : QObject(parent), services_(services), firstRunCard_(!services.prefs.boolValue(Prefs::kFirstRunDone, false)) {
    connect(&services.prefs.changes(), &Prefs::Changes::saved, this,
            [this](const QString& file, std::optional<WriteFailure> failure) {
                noteSaved(SaveProblems::File::settings, file, failure);
            });
}

// ---- Observed state ----

void DriveStore::setEngine(std::shared_ptr<DriveEngine> engine) {
    engine_ = std::move(engine);
    emit engineChanged();
}

void DriveStore::setEngineProblem(std::optional<QString> value) {
    if (assignChanged(engineProblem_, std::move(value))) emit engineProblemChanged();
}
void DriveStore::setDrives(std::vector<Drive> value) {
    if (assignChanged(drives_, std::move(value))) emit drivesChanged();
}
void DriveStore::setReports(ReportMap value) {
    if (assignChanged(reports_, std::move(value))) emit reportsChanged();
}
void DriveStore::setChecking(KeySet value) {
    if (assignChanged(checking_, std::move(value))) emit checkingChanged();
}
void DriveStore::setFailures(FailureMap value) {
    if (assignChanged(failures_, std::move(value))) emit failuresChanged();
}
void DriveStore::setAsleep(KeySet value) {
    if (assignChanged(asleep_, std::move(value))) emit asleepChanged();
}
void DriveStore::setRecords(DriveRecords value) {
    if (assignChanged(records_, std::move(value))) emit recordsChanged();
}
void DriveStore::setTests(TestRecords value) {
    if (assignChanged(tests_, std::move(value))) emit testRecordsChanged();
}
void DriveStore::setCheckingAll(bool value) {
    if (assignChanged(checkingAll_, std::move(value))) emit checkingAllChanged();
}
void DriveStore::setHistoryRevision(std::int64_t value) {
    if (assignChanged(historyRevision_, std::move(value))) emit historyRevisionChanged();
}
void DriveStore::setFirstRunCard(bool value) {
    if (assignChanged(firstRunCard_, std::move(value))) emit firstRunCardChanged();
}

void DriveStore::editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit) {
    if (auto it = records_.find(key); it != records_.end()) edit(it->second);
    emit recordsChanged();
}

const std::vector<TestRecord>& DriveStore::testsOf(const std::string& key) const {
    static const std::vector<TestRecord> none;
    const auto it = tests_.find(key);
    return it == tests_.end() ? none : it->second;
}

const HealthReport* DriveStore::reportOf(const std::string& key) const {
    const auto it = reports_.find(key);
    return it == reports_.end() ? nullptr : &it->second;
}

const DriveRecord* DriveStore::recordOf(const std::string& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
}

void DriveStore::saveRecords() {
    noteSaved(SaveProblems::File::drives, RecordStore::drivesFile(), RecordStore::saveDrives(records_));
}

void DriveStore::saveTests() {
    noteSaved(SaveProblems::File::tests, RecordStore::testsFile(), RecordStore::saveTests(tests_));
}

void DriveStore::noteSaved(SaveProblems::File file, const QString& path, std::optional<WriteFailure> failure) {
    if (saveProblems_.saved(file, path, failure)) emit saveProblemChanged();
}

void DriveStore::noteSaved(SaveProblems::File file, const QString& path, RecordStore::Saved saved) {
    noteSaved(file, path,
              saved ? std::nullopt : std::optional<WriteFailure>(zelvar::health::write_failure_of(saved.err)));
}

void DriveStore::raiseRevision() {
    ++historyRevision_;
    emit historyRevisionChanged();
}

// ---- The drive list ----

void DriveStore::refreshDrives() {
    if (!engine_) return;
    std::vector<Drive> listed;
    try {
        listed = engine_->drives();
    } catch (...) {
        qCDebug(logStore).noquote() << "the drive list couldn't be read:" << failureText(std::current_exception());
        return;
    }
    std::vector<Drive> kept;
    for (auto& d : listed)
        if (VerdictRules::lists(d)) kept.push_back(std::move(d));
    qCDebug(logStore) << "the engine lists" << listed.size() << "drives, of which" << kept.size() << "are shown";
    for (const auto& d : kept)
        if (!appeared_.count(d.key)) appeared_[d.key] = epoch();
    setDrives(kept);
    for (const auto& d : kept) remember(d);
    saveRecords();
}

void DriveStore::remember(const Drive& drive) {
    const QDateTime now = services_.now();
    auto it = records_.find(drive.key);
    if (it == records_.end()) takeFormerKey(drive);
    it = records_.find(drive.key);
    if (it == records_.end()) {
        DriveRecord fresh;
        fresh.key = drive.key;
        fresh.firstSeen = now;
        fresh.lastSeen = now;
        fresh.notifications = true;
        it = records_.emplace(drive.key, std::move(fresh)).first;
    }
    DriveRecord& r = it->second;
    r.model = drive.model;
    r.serial = drive.serial;
    r.interfaceLabel = drive.interface_label;
    r.capacity = drive.capacity;
    r.isInternal = drive.internal;
    r.autoName = VerdictRules::autoName(drive).toStdString();
    r.lastSeen = now;
    emit recordsChanged();
}

void DriveStore::takeFormerKey(const Drive& drive) {
    const std::optional<std::string> former = drive.former_key();
    // A former key that is a listed drive's own stays that drive's.
    if (!former || std::any_of(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key == *former; }))
        return;
    auto record = records_.extract(*former);
    if (!record) return;
    qCDebug(logStore).noquote() << "the drive" << QString::fromStdString(drive.key) << "was known as"
                                << QString::fromStdString(*former) << "before: its record and tests move to its key";
    record.key() = drive.key;
    record.mapped().key = drive.key;
    records_.insert(std::move(record));
    if (tests_.count(*former) && !tests_.count(drive.key)) {
        auto tests = tests_.extract(*former);
        tests.key() = drive.key;
        tests_.insert(std::move(tests));
        saveTests();
        emit testRecordsChanged();
    }
}

void DriveStore::upsert(const Drive& drive) {
    const auto it = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key == drive.key; });
    if (it != drives_.end())
        *it = drive;
    else
        drives_.push_back(drive);
    emit drivesChanged();
    remember(drive);
}

std::optional<Drive> DriveStore::drive(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    for (const auto& d : drives_)
        if (d.key == *key) return d;
    return std::nullopt;
}

QString DriveStore::name(const std::string& key) const {
    return VerdictRules::shownName(key, recordOf(key), drive(key));
}

std::vector<Drive> DriveStore::internalDrives() const {
    std::vector<Drive> out;
    for (const auto& d : drives_)
        if (d.internal) out.push_back(d);
    return out;
}

std::vector<Drive> DriveStore::connectedDrives() const {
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
        if (ta != tb) return tb ? (ta && *ta > *tb) : true;
        return a.id < b.id;
    });
    return out;
}

std::vector<DriveRecord> DriveStore::seenBefore() const {
    std::vector<DriveRecord> out;
    for (const auto& [key, record] : records_) {
        const bool connected =
            std::any_of(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key == key; });
        if (!connected) out.push_back(record);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DriveRecord& a, const DriveRecord& b) { return a.lastSeen > b.lastSeen; });
    return out;
}

std::vector<std::string> DriveStore::orderedKeys() const {
    std::vector<std::string> keys;
    for (const auto& d : internalDrives()) keys.push_back(d.key);
    for (const auto& d : connectedDrives()) keys.push_back(d.key);
    for (const auto& r : seenBefore()) keys.push_back(r.key);
    return keys;
}

void DriveStore::rename(const std::string& key, const QString& newName) {
    const QString trimmed = trimBlanks(newName);
    editRecord(key, [&](DriveRecord& r) {
        r.customName = trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString());
    });
    saveRecords();
}

void DriveStore::forget(const std::string& key) {
    const QString driveName = name(key);
    // The history goes first: a drive whose history stays is not forgotten, and stays listed.
    try {
        HistoryFile::forget(historyPath(), key);
    } catch (...) {
        return notForgotten(key, driveName, QStringLiteral("Its history couldn\u2019t be removed: ") +
                                                failureText(std::current_exception()));
    }
    const DriveRecords keptRecords = records_;
    const TestRecords keptTests = tests_;
    records_.erase(key);
    tests_.erase(key);
    if (!RecordStore::saveDrives(records_) || !RecordStore::saveTests(tests_)) {
        // What the files hold is what the store keeps showing.
        records_ = keptRecords;
        tests_ = keptTests;
        RecordStore::saveDrives(records_);
        return notForgotten(key, driveName,
                            QStringLiteral("Its records couldn\u2019t be written in ") + AppPaths::data() +
                                QStringLiteral("."));
    }
    emit recordsChanged();
    emit testRecordsChanged();
    reports_.erase(key);
    emit reportsChanged();
    emit forgotten(key);
    raiseRevision();
}

void DriveStore::notForgotten(const std::string& key, const QString& driveName, const QString& why) {
    qCInfo(logStore).noquote() << QStringLiteral("%1 (%2) wasn't forgotten: %3")
                                      .arg(driveName, QString::fromStdString(key), why);
    emit forgetRefused(key, driveName, why);
}

void DriveStore::forgetDisconnected() {
    for (const auto& record : seenBefore()) forget(record.key);
}

// ---- Checks ----

void DriveStore::checkAll(bool personStarted) {
    refreshDrives();
    setCheckingAll(true);
    auto keys = std::make_shared<std::vector<std::string>>();
    for (const auto& d : drives_) keys->push_back(d.key);
    QPointer<DriveStore> self(this);
    onMain(self, [self, keys, personStarted] { self->checkEach(keys, 0, personStarted); });
}

void DriveStore::checkEach(std::shared_ptr<std::vector<std::string>> keys, std::size_t next, bool personStarted) {
    if (next >= keys->size()) {
        setCheckingAll(false);
        emit roundEnded();
        return;
    }
    QPointer<DriveStore> self(this);
    checkNow((*keys)[next],
             [self, keys, next, personStarted] {
                 if (self) self->checkEach(keys, next + 1, personStarted);
             },
             false, personStarted);
}

void DriveStore::check(const std::string& key, bool wake) {
    if (wake) {
        asleep_.erase(key);
        standby_.erase(key);
        emit asleepChanged();
    }
    QPointer<DriveStore> self(this);
    onMain(self, [self, key, wake] { self->checkNow(key, {}, wake, true); });
}

void DriveStore::checkNow(const std::string& key, std::function<void()> done, bool wake, bool personStarted) {
    const auto finish = [&] {
        if (done) done();
    };
    if (!engine_) return finish();
    const auto connected = drive(key);
    if (!connected) return finish();
    if (checking_.count(key)) return finish();
    if (services_.prefs.boolValue(Prefs::kWakeSleepingDrives, false)) wake = true;
    // A disk that said it had spun down is asked again (that never wakes it); a drive taken as
    // asleep for any other reason waits.
    if (asleep_.count(key) && !standby_.count(key) && !wake) return finish();

    checking_.insert(key);
    emit checkingChanged();

    // The background call holds its own references: the engine, the drive's id and the history path.
    std::function<HealthReport()> work = [engine = engine_, id = connected->id, history = historyPath(), wake,
                                          personStarted] {
        return engine->health(id, history, true, wake, personStarted);
    };
    QPointer<DriveStore> self(this);
    inBackground<HealthReport>(this, std::move(work),
                               [self, key, drive = *connected, done = std::move(done)](Outcome<HealthReport> outcome) {
                                   self->finishCheck(key, drive, outcome);
                                   if (done) done();
                               });
}

void DriveStore::finishCheck(const std::string& key, const Drive& drive, const Outcome<HealthReport>& outcome) {
    checking_.erase(key);
    emit checkingChanged();
    if (!outcome.value) {
        failures_[key] = failureText(outcome.error);
        qCDebug(logStore).noquote() << QStringLiteral("the health check of %1 failed: %2")
                                           .arg(QString::fromStdString(drive.id), failures_[key]);
        emit failuresChanged();
    } else if (outcome.value->standby) {
        // Nothing was read: the drive shows as asleep with what it showed before.
        standby_.insert(key);
        asleep_.insert(key);
        emit asleepChanged();
        failures_.erase(key);
        emit failuresChanged();
    } else {
        if (standby_.erase(key) != 0) {
            asleep_.erase(key);
            emit asleepChanged();
        }
        const HealthReport& report = *outcome.value;
        // The reading stands whether or not its sample was saved; a failed save is said apart.
        if (report.not_recorded)
            noteSaved(SaveProblems::File::history, QString::fromStdString(report.not_recorded->file),
                      report.not_recorded->failure);
        else if (report.source != zelvar::health::Source::None)
            noteSaved(SaveProblems::File::history, QString::fromStdString(historyPath().string()), std::nullopt);
        if (report.unavailable && report.unavailable->detail && hasSmartAccess(drive)) {
            const std::string& detail = *report.unavailable->detail;
            const QString text = failureOfRead(report.unavailable->cause.value_or(Cause::Io), detail);
            // The log keeps the engine's own words, once for each new failure of a drive.
            if (const auto was = failures_.find(key); was == failures_.end() || was->second != text)
                qCInfo(logStore).noquote()
                    << QStringLiteral("Halvora couldn't read the health of %1: %2")
                           .arg(QString::fromStdString(drive.id), QString::fromStdString(detail));
            failures_[key] = text;
            emit failuresChanged();
        } else {
            failures_.erase(key);
            emit failuresChanged();
            apply(report, key);
        }
    }
    raiseRevision();
    if (!checkingAll_) refreshDrives();
}

VerdictLevel DriveStore::rawLevel(const std::string& key, const HealthReport& report) const {
    return VerdictRules::rawLevel(report, testsOf(key));
}

void DriveStore::apply(const HealthReport& report, const std::string& key) {
    std::optional<HealthReport> previous;
    if (const auto* held = reportOf(key)) previous = *held;
    reports_[key] = report;
    emit reportsChanged();

    const auto it = records_.find(key);
    if (it == records_.end()) return;
    DriveRecord record = it->second;
    const VerdictLevel raw = rawLevel(key, report);
    const std::optional<VerdictLevel> before = record.shownLevel;
    const VerdictLevel shown = VerdictRules::settle(before, record.lastRawLevel, raw);
    record.lastRawLevel = raw;
    record.shownLevel = shown;
    if (shown == raw)
        record.shownSentence =
            VerdictRules::sentence(report, raw, testsOf(key), Temperature::current(services_.prefs), drive(key)).toStdString();
    record.lastCheck = dateFromSeconds(report.time);
    records_[key] = record;
    emit recordsChanged();
    saveRecords();

    const auto told =
        Notifier::healthChanged(services_, *this, record, before, report, previous ? &*previous : nullptr);
    if (told != record.toldLevel) {
        editRecord(key, [&](DriveRecord& held) { held.toldLevel = told; });
        saveRecords();
    }
    if (const auto crossed = Notifier::wearCrossed(services_, *this, record, report)) {
        editRecord(key, [&](DriveRecord& held) { held.wearNotified = crossed->wearNotified; });
        saveRecords();
    }

    if (shown != VerdictLevel::noData && before && *before != shown)
        services_.announce(VerdictRules::recordName(record) + QStringLiteral(": ") +
                           DriveState{DriveState::Verdict{shown}}.title());
}

void DriveStore::addTest(const std::string& key, TestRecord record) {
    RecordStore::AddedTest added = RecordStore::addTest(key, std::move(record), tests_);
    noteSaved(SaveProblems::File::tests, RecordStore::testsFile(), added.saved);
    setTests(std::move(added.all));
}

void DriveStore::testsChanged(const std::string& key) {
    setTests(RecordStore::loadTests());
    if (const auto* report = reportOf(key)) {
        const HealthReport held = *report;
        apply(held, key);
        return;
    }
    if (!recordOf(key)) return;
    const QString words = sentence(key);
    DriveRecord record = records_[key];
    record.shownLevel = VerdictRules::testFinding(testsOf(key)) ? VerdictLevel::replaceSoon : VerdictLevel::noData;
    record.shownSentence = words.toStdString();
    records_[key] = record;
    emit recordsChanged();
    saveRecords();
}

VerdictLevel DriveStore::level(const std::string& key) const {
    const auto* report = reportOf(key);
    const auto* record = recordOf(key);
    if (report && record && record->shownLevel) return *record->shownLevel;
    if (report) return rawLevel(key, *report);
    if (const auto d = drive(key); d && !hasSmartAccess(*d))
        return VerdictRules::testFinding(testsOf(key)) ? VerdictLevel::replaceSoon : VerdictLevel::noData;
    if (record && record->shownLevel) return *record->shownLevel;
    return VerdictLevel::noData;
}

DriveState DriveStore::state(const std::string& key) const {
    const auto* record = recordOf(key);
    const auto connected = drive(key);
    if (!connected)
        return {DriveState::NotConnected{record ? record->lastSeen : services_.now(),
                                         record ? record->shownLevel : std::nullopt}};
    if (asleep_.count(key))
        return {
            DriveState::Asleep{record ? record->lastCheck : std::nullopt, record ? record->shownLevel : std::nullopt}};
    if (const auto it = failures_.find(key); it != failures_.end()) return {DriveState::Failed{it->second}};
    if (reportOf(key)) return {DriveState::Verdict{level(key)}};
    if (checking_.count(key) || hasSmartAccess(*connected)) return {DriveState::Checking{}};
    return {DriveState::Verdict{level(key)}};
}

QString DriveStore::sentence(const std::string& key) const {
    const auto* record = recordOf(key);
    if (const auto* report = reportOf(key)) {
        const VerdictLevel shown = level(key);
        if (rawLevel(key, *report) != shown && record && record->shownSentence)
            return QString::fromStdString(*record->shownSentence);
        return VerdictRules::sentence(*report, shown, testsOf(key), Temperature::current(services_.prefs), drive(key));
    }
    if (const auto d = drive(key); d && !hasSmartAccess(*d)) {
        if (const auto finding = VerdictRules::testFinding(testsOf(key)))
            return *finding + QStringLiteral(" Back it up now and plan a replacement.");
        return VerdictRules::noHealthSentence(d, std::nullopt);
    }
    if (record && record->shownSentence) return QString::fromStdString(*record->shownSentence);
    return {};
}

bool DriveStore::needsAttention() const {
    return std::any_of(drives_.begin(), drives_.end(),
                       [this](const Drive& d) { return rank(level(d.key)) >= rank(VerdictLevel::watch); });
}

QString DriveStore::statusLine() const {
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

// ---- Start, drive events and drive actions ----

void DriveStore::start() {
    if (started_) return;
    started_ = true;
    // What saves killed midway left beside the data folder's files goes at start: a file that a
    // run never saves would keep its leftovers for good.
    emit starting();
    FileIO::removeLeftovers(
        {RecordStore::drivesFile(), RecordStore::testsFile(), AppPaths::dataFile(QStringLiteral("history.json"))});
    setRecords(RecordStore::loadDrives());
    setTests(RecordStore::loadTests());

    std::shared_ptr<DriveEngine> opened;
    try {
        opened = halvora::openEngine();
    } catch (...) {
        setEngineProblem(failureText(std::current_exception()));
        return;
    }
    setEngine(std::move(opened));
    // A demo drive's self-test goes on across quit and restart, as a real drive's does.
    if (const QString kept = demoSelfTestsFile(); !kept.isEmpty() && engine_->isFixture()) {
        try {
            engine_->fixtureCommand("keep-self-tests " + kept.toStdString());
        } catch (...) {
            qCDebug(logStore).noquote() << "the demo's self-tests aren't kept:"
                                        << failureText(std::current_exception());
        }
    }

    if (const int days = services_.prefs.keepHistoryDays(); days > 0) {
        try {
            HistoryFile::prune(historyPath(), days);
        } catch (...) {
            qCDebug(logStore).noquote() << "the history wasn't pruned:" << failureText(std::current_exception());
        }
    }
    emit engineOpened();
    refreshDrives();
    emit listed();
    checkAll();
    startWatching();
}

void DriveStore::startWatching() {
    if (!engine_) return;
    QPointer<DriveStore> self(this);
    try {
        watch_ = engine_->watch(
            [self](DriveEvent event) { onMain(self, [self, event = std::move(event)] { self->handle(event); }); });
    } catch (...) {
        qCDebug(logWatch).noquote() << "the drive watch couldn't start:" << failureText(std::current_exception());
        watch_.reset();
    }
}

void DriveStore::handle(const DriveEvent& event) {
    qCDebug(logWatch).noquote() << eventLine(event);
    switch (event.type) {
        case DriveEvent::Type::Changed:
            if (VerdictRules::lists(event.drive)) upsert(event.drive);
            return;
        case DriveEvent::Type::Removed: {
            const auto it =
                std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.id == event.id; });
            if (it == drives_.end()) return;
            const std::string key = it->key;
            std::erase_if(drives_, [&](const Drive& d) { return d.id == event.id; });
            emit drivesChanged();
            if (records_.count(key)) {
                editRecord(key, [this](DriveRecord& r) { r.lastSeen = services_.now(); });
                saveRecords();
            }
            emit left(key);
            return;
        }
        case DriveEvent::Type::Added: {
            if (!VerdictRules::lists(event.drive)) return;
            const Drive& d = event.drive;
            const bool known =
                std::any_of(drives_.begin(), drives_.end(), [&](const Drive& x) { return x.key == d.key; });
            upsert(d);
            if (known) return;
            const QDateTime now = services_.now();
            appeared_[d.key] = now;

            const auto* record = recordOf(d.key);
            const bool recent =
                reportOf(d.key) && record && record->lastCheck && record->lastCheck->secsTo(now) <= kRecentCheckSeconds;
            if (!recent) {
                QPointer<DriveStore> self(this);
                onMain(self, [self, key = d.key] { self->checkNow(key); });
            }
            if (record && record->shownLevel == VerdictLevel::replaceSoon && !Automation::isActive() &&
                Notifier::post(services_, *this, NotificationCause::replace, d.key,
                               VerdictRules::recordName(*record) + QStringLiteral(" is back: Replace soon"),
                               QString::fromStdString(record->shownSentence.value_or("")), false, false)) {
                // Told, so the check that follows doesn't tell it again.
                editRecord(d.key, [](DriveRecord& r) { r.toldLevel = VerdictLevel::replaceSoon; });
                saveRecords();
            }
            return;
        }
    }
}

void DriveStore::endEject(const std::string& key, const QString& driveName, const std::optional<ShellResult>& failure) {
    emit ejectEnded(key, driveName, failure ? std::optional<QString>(failure->output.trimmed()) : std::nullopt);
}

void DriveStore::eject(const std::string& key) {
    const auto d = drive(key);
    if (!d || d->internal) return;
    const QString driveName = name(key);

    if (engine_ && engine_->isFixture()) {
        try {
            engine_->fixtureCommand(EngineJSON::request(zelvar::json::Object{{"cmd", "unplug"}, {"id", d->id}}));
        } catch (...) {
        }
        endEject(key, driveName, std::nullopt);
        return;
    }

    // Unmount every mounted volume of the drive, then power the drive off.
    std::vector<QStringList> steps;
    bool named = true;
    for (const auto& v : d->volumes) {
        if (!v.mount_point) continue;
        const auto device = devicePath(v.device_name);
        if (!device)
            named = false;
        else
            steps.push_back(
                {QStringLiteral("unmount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"), *device});
    }
    const auto whole = devicePath(d->id);
    if (!whole)
        named = false;
    else
        steps.push_back(
            {QStringLiteral("power-off"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"), *whole});
    if (!named) {
        endEject(key, driveName,
                 ShellResult{-1, QStringLiteral("The drive has no device name the disk service takes.")});
        return;
    }

    std::function<ShellResult()> work = [steps, run = services_.shell] {
        for (const auto& args : steps) {
            ShellResult result = run(kDiskTool, args);
            if (result.status != 0) return result;
        }
        return ShellResult{};
    };
    QPointer<DriveStore> self(this);
    inBackground<ShellResult>(this, std::move(work), [self, key, driveName](Outcome<ShellResult> outcome) {
        const ShellResult result = outcome.value.value_or(ShellResult{-1, failureText(outcome.error)});
        self->endEject(key, driveName, result.status == 0 ? std::nullopt : std::optional<ShellResult>(result));
        self->refreshDrives();
    });
}

void DriveStore::mount(const Volume& volume) {
    const auto device = devicePath(volume.device_name);
    if (!device) return;
    std::function<ShellResult()> work = [device = *device, run = services_.shell] {
        return run(kDiskTool,
                   {QStringLiteral("mount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"), device});
    };
    QPointer<DriveStore> self(this);
    inBackground<ShellResult>(this, std::move(work), [self](Outcome<ShellResult>) { self->refreshDrives(); });
}

}  // namespace halvora

#include "Model/moc_DriveStore.cpp"
