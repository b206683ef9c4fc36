// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveStore.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <functional>
#include <utility>

#include "Model/AppPaths.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/FileIO.hpp"
#include "Model/FileSteps.hpp"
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

// Which file is at `path` now, if any: a save puts a new file in place, so another one there says
// a save went through.
std::optional<std::pair<dev_t, ino_t>> identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Makes a change to the history through the engine, and says on the strip how its write went where
// that is known: a new file in place was written, an immutable one refused. Why it was refused, as
// the person reads it; none when it went through (or had nothing to change).
FileSteps::Refused changeHistory(ReportStore& kept, const std::function<void(const std::filesystem::path&)>& change) {
    const std::filesystem::path path = historyPath();
    const QString history = QString::fromStdString(path.string());
    const auto before = identity(path);
    try {
        change(path);
    } catch (const EngineError& e) {
        // Linux refusing the change itself (an immutable file) reads to the engine as any refusal:
        // the file says which it is.
        if (e.refused() && SaveProblems::causeOf(history, WriteFailure::NotPermitted).barrier) {
            kept.noteSaved(SaveProblems::File::history, history, WriteFailure::NotPermitted);
            return SaveProblems::reason(history, WriteFailure::NotPermitted) + u'.';
        }
        return QString::fromStdString(e.message());
    } catch (...) {
        return failureText(std::current_exception());
    }
    if (identity(path) != before) kept.noteSaved(SaveProblems::File::history, history, std::nullopt);
    return std::nullopt;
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

DriveStore::DriveStore(Platform::Services& services, ReportStore& kept, DriveList& list, QObject* parent)
    : QObject(parent), services_(services), kept_(kept), list_(list), firstRunCard_(!services.prefs.boolValue(Prefs::kFirstRunDone, false)) {}

// ---- Observed state ----

void DriveStore::setEngine(std::shared_ptr<DriveEngine> engine) {
    engine_ = std::move(engine);
    emit engineChanged();
}

void DriveStore::setEngineProblem(std::optional<QString> value) {
    if (assignChanged(engineProblem_, std::move(value))) emit engineProblemChanged();
}
void DriveStore::setCheckingAll(bool value) {
    if (assignChanged(checkingAll_, std::move(value))) emit checkingAllChanged();
}
void DriveStore::setFirstRunCard(bool value) {
    if (assignChanged(firstRunCard_, std::move(value))) emit firstRunCardChanged();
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
    list_.listed(kept);
    for (const auto& d : kept) kept_.remember(d, list_.drives());
    kept_.saveRecords();
}

void DriveStore::rename(const std::string& key, const QString& newName) {
    const QString trimmed = trimBlanks(newName);
    kept_.editRecord(key, [&](DriveRecord& r) {
        r.customName = trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString());
    });
    kept_.saveRecords();
}

void DriveStore::forget(const std::string& key) {
    const QString driveName = name(key);
    // The history can't be put back: it goes last, once the records are written, and they are put
    // back where it refuses. A drive whose history stays is not forgotten, and stays listed.
    const auto removeHistory = [&] {
        return changeHistory(kept_, [&](const std::filesystem::path& history) { HistoryFile::forget(history, key); });
    };
    if (const auto refused = kept_.forget(key, removeHistory)) return notForgotten(key, driveName, *refused);
    emit forgotten(key);
    kept_.raiseRevision();
}

void DriveStore::pruneHistory(int days) {
    if (days <= 0) return;
    if (const auto refused =
            changeHistory(kept_, [days](const std::filesystem::path& history) { HistoryFile::prune(history, days); }))
        qCDebug(logStore).noquote() << "the history wasn't pruned:" << *refused;
    kept_.raiseRevision();
}

void DriveStore::notForgotten(const std::string& key, const QString& driveName, const QString& why) {
    qCInfo(logStore).noquote() << QStringLiteral("%1 (%2) wasn't forgotten: %3")
                                      .arg(driveName, QString::fromStdString(key), why);
    emit forgetRefused(key, driveName, why);
}

void DriveStore::forgetDisconnected() {
    for (const auto& record : list_.seenBefore()) forget(record.key);
}

// ---- Checks ----

void DriveStore::checkAll(bool personStarted) {
    refreshDrives();
    ++passes_;
    setCheckingAll(true);
    auto keys = std::make_shared<std::vector<std::string>>();
    for (const auto& d : list_.drives()) keys->push_back(d.key);
    QPointer<DriveStore> self(this);
    onMain(self, [self, keys, personStarted] { self->checkEach(keys, 0, personStarted); });
}

void DriveStore::tellUntold() {
    for (const Drive& d : list_.drives()) {
        const auto* report = kept_.reportOf(d.key);
        const auto* record = kept_.recordOf(d.key);
        if (!report || !record) continue;
        const auto told = Notifier::levelChanged(services_, *this, *record, record->shownLevel, *report);
        if (told == record->toldLevel) continue;
        kept_.editRecord(d.key, [&](DriveRecord& held) { held.toldLevel = told; });
        kept_.saveRecords();
    }
}

void DriveStore::checkEach(std::shared_ptr<std::vector<std::string>> keys, std::size_t next, bool personStarted) {
    if (next >= keys->size()) {
        --passes_;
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
    if (wake) kept_.woken(key);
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
    if (kept_.checking().count(key)) return finish();
    if (services_.prefs.boolValue(Prefs::kWakeSleepingDrives, false)) wake = true;
    // A disk that said it had spun down is asked again (that never wakes it); a drive taken as
    // asleep for any other reason waits.
    if (kept_.asleep().count(key) && !kept_.saidSpunDown(key) && !wake) return finish();

    kept_.checkStarted(key);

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
    kept_.checkEnded(key);
    if (!outcome.value) {
        const QString why = failureText(outcome.error);
        qCDebug(logStore).noquote()
            << QStringLiteral("the health check of %1 failed: %2").arg(QString::fromStdString(drive.id), why);
        kept_.readFailed(key, why);
    } else if (outcome.value->standby) {
        // Nothing was read: the drive shows as asleep with what it showed before.
        kept_.spunDown(key);
        kept_.readCleared(key);
    } else {
        kept_.answered(key);
        const HealthReport& report = *outcome.value;
        // The reading stands whether or not its sample was saved; a failed save is said apart.
        if (report.not_recorded)
            kept_.noteSaved(SaveProblems::File::history, QString::fromStdString(report.not_recorded->file),
                            report.not_recorded->failure);
        else if (report.source != zelvar::health::Source::None)
            kept_.noteSaved(SaveProblems::File::history, QString::fromStdString(historyPath().string()), std::nullopt);
        if (report.unavailable && report.unavailable->detail && readsHealth(drive)) {
            const std::string& detail = *report.unavailable->detail;
            const QString text = failureOfRead(report.unavailable->cause.value_or(Cause::Io), detail);
            // The log keeps the engine's own words, once for each new failure of a drive.
            if (const auto was = kept_.failures().find(key); was == kept_.failures().end() || was->second != text)
                qCInfo(logStore).noquote()
                    << QStringLiteral("Halvora couldn't read the health of %1: %2")
                           .arg(QString::fromStdString(drive.id), QString::fromStdString(detail));
            kept_.readFailed(key, text);
        } else {
            kept_.readCleared(key);
            apply(report, key);
        }
    }
    kept_.raiseRevision();
    if (!checkingAll_) refreshDrives();
}

void DriveStore::apply(const HealthReport& report, const std::string& key) {
    std::optional<HealthReport> previous;
    if (const auto* held = kept_.reportOf(key)) previous = *held;
    kept_.setReport(key, report);

    const auto* kept = kept_.recordOf(key);
    if (!kept) return;
    DriveRecord record = *kept;
    const VerdictLevel raised = list_.raisedLevel(key, report);
    const std::optional<VerdictLevel> before = record.shownLevel;
    const VerdictLevel shown = VerdictRules::settle(before, record.lastRawLevel, raised);
    record.lastRawLevel = raised;
    record.shownLevel = shown;
    if (shown == raised)
        record.shownSentence = VerdictRules::sentence(report, raised, kept_.testsOf(key),
                                                      Temperature::current(services_.prefs), drive(key))
                                   .toStdString();
    record.lastCheck = dateFromSeconds(report.time);
    record.lastCheckLevel = verdictLevelFromEngine(report.assessment.verdict);
    kept_.editRecord(key, [&](DriveRecord& held) { held = record; });
    kept_.saveRecords();

    keepTold(key, record,
             Notifier::healthChanged(services_, *this, record, before, report, previous ? &*previous : nullptr));
    if (const auto crossed = Notifier::wearCrossed(services_, *this, record, report)) {
        kept_.editRecord(key, [&](DriveRecord& held) { held.wearNotified = crossed->wearNotified; });
        kept_.saveRecords();
    }
    announce(record, before);
}

void DriveStore::keepTold(const std::string& key, const DriveRecord& record, std::optional<VerdictLevel> told) {
    if (told == record.toldLevel) return;
    kept_.editRecord(key, [&](DriveRecord& held) { held.toldLevel = told; });
    kept_.saveRecords();
}

void DriveStore::announce(const DriveRecord& record, std::optional<VerdictLevel> before) {
    const std::optional<VerdictLevel> shown = record.shownLevel;
    if (shown && *shown != VerdictLevel::noData && before && *before != *shown)
        services_.announce(VerdictRules::recordName(record) + QStringLiteral(": ") +
                           DriveState{DriveState::Verdict{*shown}}.title());
}

void DriveStore::testsChanged(const std::string& key) {
    kept_.reloadTests();
    reconsider(key);
}

void DriveStore::reconsider(const std::string& key) {
    const auto* kept = kept_.recordOf(key);
    if (!kept) return;
    DriveRecord record = *kept;
    const HealthReport* report = kept_.reportOf(key);
    const auto& tests = kept_.testsOf(key);
    const VerdictLevel raised =
        report ? list_.raisedLevel(key, *report) : VerdictRules::raised(VerdictLevel::noData, tests);
    const std::optional<VerdictLevel> before = record.shownLevel;
    record.shownLevel = VerdictRules::reraise(before, raised);
    // Words come from a reading in hand; without one, a remembered sentence stays with its level
    // unless a finding raised it.
    if (record.shownLevel == raised && (report || before != raised))
        record.shownSentence = VerdictRules::sentence(report ? *report : HealthReport{}, raised, tests,
                                                      Temperature::current(services_.prefs), drive(key))
                                   .toStdString();
    if (record == *kept) return;
    kept_.editRecord(key, [&](DriveRecord& held) { held = record; });
    kept_.saveRecords();
    if (record.shownLevel == before) return;
    keepTold(key, record,
             Notifier::levelChanged(services_, *this, record, before, report ? *report : HealthReport{}));
    announce(record, before);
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
    kept_.load();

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

    pruneHistory(services_.prefs.keepHistoryDays());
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
            if (VerdictRules::lists(event.drive)) {
                list_.upsert(event.drive);
                kept_.remember(event.drive, list_.drives());
            }
            return;
        case DriveEvent::Type::Removed: {
            const auto gone = list_.removeId(event.id);
            if (!gone) return;
            const std::string key = *gone;
            if (kept_.recordOf(key)) {
                kept_.editRecord(key, [this](DriveRecord& r) { r.lastSeen = services_.now(); });
                kept_.saveRecords();
            }
            emit left(key);
            return;
        }
        case DriveEvent::Type::Added: {
            if (!VerdictRules::lists(event.drive)) return;
            const Drive& d = event.drive;
            const bool known = list_.drive(d.key).has_value();
            const QDateTime now = services_.now();
            list_.upsert(d, known ? std::nullopt : std::optional<QDateTime>(now));
            kept_.remember(d, list_.drives());
            if (known) return;

            const auto* record = kept_.recordOf(d.key);
            const bool recent = kept_.reportOf(d.key) && record && record->lastCheck &&
                                record->lastCheck->secsTo(now) <= kRecentCheckSeconds;
            if (!recent) {
                QPointer<DriveStore> self(this);
                onMain(self, [self, key = d.key] { self->checkNow(key); });
            }
            if (record && record->shownLevel == VerdictLevel::replaceSoon && !Automation::isActive() &&
                Notifier::post(services_, *this, NotificationCause::replace, d.key,
                               VerdictRules::recordName(*record) + QStringLiteral(" is back: Replace soon"),
                               QString::fromStdString(record->shownSentence.value_or("")), false, false)) {
                // Told, so the check that follows doesn't tell it again.
                kept_.editRecord(d.key, [](DriveRecord& r) { r.toldLevel = VerdictLevel::replaceSoon; });
                kept_.saveRecords();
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
