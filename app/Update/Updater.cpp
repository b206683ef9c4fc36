// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/Updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVariant>
#include <cmath>
#include <exception>

#include "Model/AppPaths.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/Background.hpp"
#include "Model/FileIO.hpp"
#include "Model/Installed.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "ReleaseKey/ReleaseKey.hpp"
#include "Update/UpdateDownloader.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateRules.hpp"

namespace halvora {

namespace {

// These keys are what the stored preferences are found under, so renaming one orphans the value
// users already have and the default applies again.
const QString kCheckKey = QStringLiteral("updates.checkAutomatically");
const QString kInstallKey = QStringLiteral("updates.installAutomatically");
const QString kLastCheckKey = QStringLiteral("updates.lastCheck");
const QString kAnnouncedKey = QStringLiteral("updates.announcedBuild");
// Carries a note from one process to the next: applicationWillTerminate writes it once the
// installer has started, and readInstallResult takes it out at the next launch.
const QString kPendingKey = QStringLiteral("updates.pendingInstall");

// constinit has the slot initialised at compile time, so it doesn't depend on the order in which
// other static objects are constructed.
constinit Installed<Updater> installed("Updater");

// The updater's preferences, in the store its setup opens.
using Preferences = std::function<std::unique_ptr<Prefs::Store>()>;
// Each of these three helpers calls the factory for a store of its own and drops it at the end of
// the statement, so no open store is held between calls.
QVariant stored(const Preferences& prefs, const QString& key) { return prefs()->value(key); }
void store(const Preferences& prefs, const QString& key, const QVariant& value) { prefs()->setValue(key, value); }
void forget(const Preferences& prefs, const QString& key) { prefs()->remove(key); }

std::optional<bool> storedBool(const Preferences& prefs, const QString& key) { return Prefs::boolOf(stored(prefs, key)); }
std::optional<QString> storedText(const Preferences& prefs, const QString& key) {
    return Prefs::textOf(stored(prefs, key));
}

// The preference store keeps JSON, so a date is kept as ISO 8601 text with milliseconds, in UTC.
std::optional<QDateTime> storedDate(const Preferences& prefs, const QString& key) {
    // Both a real date value and its text form are accepted; any other type, and text that doesn't
    // parse, counts as no date, which makes tick() check again.
    const QVariant v = stored(prefs, key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().isValid() ? std::optional(v.toDateTime()) : std::nullopt;
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    const QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Converts to UTC before formatting, so the text means the same moment if the computer's time zone
// changes before it is read back.
QString dateText(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

// A string list may come back from the store as a general list of values, so both types are
// accepted. One item that isn't text rejects the whole list: "a", "b" gives both, while "a", 3
// gives none rather than a shortened list.
std::optional<QStringList> textsOf(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        out << item.toString();
    }
    return out;
}

// Rethrows the stored exception to get its type back, since an exception_ptr can't be inspected
// directly. The pointer must not be null; callers test the outcome's error first.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

// The helper's result file: a regular file of at most kMaxResultBytes, never waited on (a pipe
// planted there would otherwise hold the launch).
std::optional<UpdateInstaller::Result> readResult(const QString& path) {
    const auto bytes = FileIO::read(path, std::size_t(Updater::kMaxResultBytes));
    if (!bytes) return std::nullopt;
    return UpdateInstaller::Result::decode(*bytes);
}

}  // namespace

// ---- Phase ----

QString UpdatePhase::name() const {
    // The switch has no default, so a compiler can warn when a new kind is left out. The empty
    // text after it is reached only by a value outside the listed kinds.
    switch (kind) {
        case Kind::available:
            return QStringLiteral("available");
        case Kind::downloading:
            return QStringLiteral("downloading");
        case Kind::ready:
            return QStringLiteral("ready");
        case Kind::failed:
            return QStringLiteral("failed");
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::checking:
            return QStringLiteral("checking");
        case Kind::upToDate:
            return QStringLiteral("upToDate");
    }
    return {};
}

// ---- Texts ----

namespace UpdaterTexts {

QString unsupported() {
    return QStringLiteral("This build can't update itself: it isn't a signed release app. Download Halvora from ") +
           UpdateConfig::hostName() + u'.';
}

UpdateAlert restartWhenDone(const QString& reason) {
    // The order of the buttons matters: restartToUpdate goes on only for answer 0, which is the
    // first one here.
    return {QStringLiteral("Restart when this is done?"),
            reason + QStringLiteral(" Halvora restarts to update as soon as it finishes; nothing is interrupted."),
            {QStringLiteral("Restart When Done"), QStringLiteral("Cancel")}};
}

QString unfinished(const QString& version) {
    return QStringLiteral("The update to ") + HostText::name(version) +
           QStringLiteral(" didn't finish. Halvora tries again the next time it quits.");
}

QString installing(const UpdateManifest& staged, const InstalledApp& running, bool relaunching) {
    // One pass over the pattern, so no text put in is read as a place holder.
    return QStringLiteral("installing %1 (%2) over %3 (%4)")
               .arg(HostText::name(staged.version), QString::number(staged.build), running.version,
                    QString::number(running.build)) +
           (relaunching ? QStringLiteral(", relaunching") : QString());
}

}  // namespace UpdaterTexts

// ---- Making ----

Updater::Setup Updater::Setup::standard() {
    // Fills in the real collaborators. The updater reaches the network, the installer, the quit
    // call and the preferences through these members, so another Setup can replace any of them
    // without a change to the updater.
    Setup s;
    s.running = InstalledApp::current();
    s.prefix = InstallTree::runningPrefix();
    s.installed = InstallTree::isInstall(s.prefix);
    // Kept as a function rather than a value because refreshLocation calls it again before
    // decisions that depend on whether the folder can be written.
    s.locate = [] { return InstallLocation::current(); };
    s.releaseKey = UpdateConfig::releaseKey();
    s.packaged = UpdateConfig::packaged();
    s.pid = static_cast<std::int32_t>(::getpid());
    s.log = standardLog();
    // Wrapped in a lambda because fetchManifest has a second parameter with a default, and a
    // default argument isn't available through a plain function pointer. The same holds for stage
    // below.
    s.fetch = [](const QUrl& base) { return UpdateDownloader::fetchManifest(base); };
    s.stage = [](const UpdateManifest& manifest, const QUrl& archive, const QString& folder,
                 const InstalledApp& running, const QString& key) {
        return UpdateDownloader::stage(manifest, archive, folder, running, key);
    };
    s.launch = &UpdateInstaller::launch;
    s.terminate = [] { QCoreApplication::quit(); };
    s.preferences = &Prefs::standard;
    return s;
}

Updater::Updater(Setup setup, Platform::Services& services, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), services_(services) {
    // Stops the program at once, because the very next steps, and nearly every later one, call
    // this factory without testing it.
    if (!setup_.preferences) qFatal("halvora: the updater was made without its preference store");
    location_ = setup_.locate ? setup_.locate() : InstallLocation::of(setup_.prefix);
    // The fields are set directly rather than through the setters, so construction emits no
    // signals, writes nothing back and starts no timer. Both switches count as on until a usable
    // value is stored.
    checkAutomatically_ = storedBool(setup_.preferences, kCheckKey).value_or(true);
    installAutomatically_ = storedBool(setup_.preferences, kInstallKey).value_or(true);
    lastCheck_ = storedDate(setup_.preferences, kLastCheckKey);
}

// Takes this object out of the shared slot, so that shared() isn't left referring to a destroyed
// updater.
Updater::~Updater() { installed.withdraw(this); }

Updater& Updater::shared() { return installed.get(); }

Updater* Updater::install(Updater* updater) { return installed.set(updater); }

void Updater::setSurface(std::shared_ptr<UpdateSurface> surface) { surface_ = std::move(surface); }

// ---- Observed fields ----

void Updater::setPhase(Phase phase) {
    // The observed fields change through setters of this form, which signal only when
    // assignChanged reports a real change; assigning a field directly would leave its observers
    // showing the old value.
    if (assignChanged(phase_, std::move(phase))) emit phaseChanged();
}

void Updater::setLastCheck(std::optional<QDateTime> date) {
    if (assignChanged(lastCheck_, std::move(date))) emit lastCheckChanged();
}

void Updater::setLocation(InstallLocation location) {
    if (assignChanged(location_, std::move(location))) emit locationChanged();
}

// Asks again instead of trusting the value from construction, since permissions on the install
// folder can change while the program runs.
void Updater::refreshLocation() { setLocation(setup_.locate ? setup_.locate() : InstallLocation::of(setup_.prefix)); }

void Updater::setReport(std::optional<InstallReport> report) {
    if (assignChanged(report_, std::move(report))) emit reportChanged();
}

void Updater::setWaitingToRestart(std::optional<QString> reason) {
    if (assignChanged(waitingToRestart_, std::move(reason))) emit waitingToRestartChanged();
}

void Updater::setCheckAutomatically(bool on) {
    const bool changed = assignChanged(checkAutomatically_, on);
    // Stored even when the value is unchanged, so a default the user confirms becomes an explicit
    // choice. It happens before the signal, so a handler that reads the preference finds the new
    // value.
    store(setup_.preferences, kCheckKey, on);
    if (changed) emit checkAutomaticallyChanged();
    // Needed for switching off as well as on: schedule() first retires the running hourly timer
    // and only then looks at the switch.
    schedule();
}

void Updater::setInstallAutomatically(bool on) {
    // No rescheduling is needed here, because judge() reads this switch only when a check has
    // found a newer release.
    const bool changed = assignChanged(installAutomatically_, on);
    store(setup_.preferences, kInstallKey, on);
    if (changed) emit installAutomaticallyChanged();
}

// ---- Small answers ----

bool Updater::isSupported() const {
    // All three must hold: the copy isn't managed by a package, it lies in a recognised install
    // layout, and there is a release key to verify archives with.
    return !setup_.packaged && setup_.installed && !setup_.releaseKey.isEmpty();
}

QString Updater::versionLabel() const { return setup_.running.label(); }

bool Updater::usable() const { return location_.isWritable; }

// Without a surface there can be no open dialog, so only a test run can block the restart.
std::optional<QString> Updater::restartBlocker() const { return restartBlocker(surface_ && surface_->sheetOpen()); }

std::optional<QString> Updater::restartBlocker(bool sheetOpen) {
    const TestCenter& tests = TestCenter::shared();
    // A paused run still counts as unfinished and blocks; only the wording differs. The test run
    // is looked at before the dialog, so its reason is the one shown when both apply.
    if (tests.run() && !tests.run()->finished)
        return tests.paused() ? UpdaterTexts::kDrivesTestPaused : UpdaterTexts::kDrivesTestRunning;
    if (sheetOpen) return UpdaterTexts::kDialogOpen;
    return std::nullopt;
}

void Updater::log(const QString& line) const { UpdateInstaller::appendLog(line, setup_.log); }

void Updater::showWindow(bool activate, bool critical) {
    if (surface_) surface_->showWindow(activate, critical);
}

// Answers -1 when there is no surface to ask on. No button has that number, so callers take it as
// a refusal.
int Updater::alert(const UpdateAlert& alert) { return surface_ ? surface_->runAlert(alert) : -1; }

// ---- Places ----

QString Updater::updatesFolder() { return AppPaths::caches() + QStringLiteral("/Updates"); }
QString Updater::stagedFolder() { return updatesFolder() + QStringLiteral("/staged"); }
QString Updater::resultFile() { return updatesFolder() + QStringLiteral("/install-result.json"); }

QString Updater::standardLog() {
    // XDG's base directory rules ignore a relative XDG_STATE_HOME.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Halvora/updates.log");
}

std::chrono::milliseconds Updater::firstDelay() {
    bool ok = false;
    // The variable is in seconds and may be fractional: "2.5" gives 2500 ms. Missing, non-numeric,
    // negative or non-finite values give 15 seconds. The cap at kCheckAge is applied before the
    // multiplication, which keeps a huge number from overflowing the rounded result.
    const double seconds = qEnvironmentVariable("HALVORA_UPDATE_DELAY").toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0) return std::chrono::seconds(15);
    return std::chrono::milliseconds(std::llround(std::min(seconds, double(kCheckAge.count())) * 1000));
}

// ---- Launch ----

void Updater::start() {
    // A second call would register another power-off handler and report and schedule again, so it
    // does nothing.
    if (started_) return;
    started_ = true;
    if (const auto& workspace = services_.workspace) {
        // The workspace may keep the handler longer than this object lives; the QPointer turns
        // null when the updater is destroyed, and the handler then does nothing.
        QPointer<Updater> self(this);
        workspace->onPowerOff([self] {
            if (self) self->poweringOff_ = true;
        });
    }
    if (!isSupported()) return;
    // The order matters: remains are cleared first, then the last install is reported, then a
    // staged release that still passes is taken up. Scheduling comes last, so the first check
    // already finds that release and needn't download it again.
    cleanUp();
    readInstallResult();
    if (auto restored = UpdateDownloader::restore(stagedFolder(), setup_.running)) {
        staged_ = Staged{restored->manifest, restored->app};
        setPhase(Phase::ready(restored->manifest));
    }
    schedule();
}

void Updater::cleanUp() {
    // restore() answers none both for a damaged staging and for one that is no longer newer than
    // the running copy, for instance right after it was installed. In either case the folder is of
    // no more use.
    if (!UpdateDownloader::restore(stagedFolder(), setup_.running)) UpdateFiles::removeAll(stagedFolder());
    // An older version's copy made for moving it elsewhere.
    UpdateFiles::removeAll(updatesFolder() + QStringLiteral("/move"));
    UpdateInstaller::removeLeftovers(location_.prefix);
}

void Updater::readInstallResult() {
    // Without a pending note no install was begun by the previous run, so there is nothing to
    // report.
    const QVariant pendingValue = stored(setup_.preferences, kPendingKey);
    if (pendingValue.typeId() != QMetaType::QVariantMap) return;
    forget(setup_.preferences, kPendingKey);  // each install is reported once
    const QVariantMap pending = pendingValue.toMap();
    const auto result = readResult(resultFile());
    // Removed once read, so that a later failed install can't be explained with this one's
    // message.
    QFile::remove(resultFile());
    const QString version = Prefs::textOf(pending.value(QStringLiteral("version"))).value_or(QStringLiteral("?"));
    const std::int64_t build = Prefs::integerOf(pending.value(QStringLiteral("build"))).value_or(0);
    // Success is judged by the build now running, not by what the helper wrote. With build 412
    // pending, a launch as 412 reports success; a launch as 405 reports failure, with the helper's
    // message if there is one and the general text otherwise. A missing build number reads as 0.
    if (build == setup_.running.build) {
        setReport(InstallReport{true, version, textsOf(pending.value(QStringLiteral("notes"))).value_or(QStringList{}),
                                std::nullopt});
    } else {
        setReport(InstallReport{
            false, version, {}, result && result->message ? *result->message : UpdaterTexts::unfinished(version)});
    }
    services_.timers->after(kReportDelay, this, [this] { showWindow(true, false); });
}

// ---- Schedule ----

void Updater::schedule() {
    ++tickGeneration_;  // the hourly timer in force stops at its next tick
    // This comes after the generation has been raised, so turning automatic checks off still ends
    // the hourly chain.
    if (!isSupported() || !checkAutomatically_ || Automation::isActive()) return;
    // The delayed first check is not kept: a later schedule does not stop it, and it checks only
    // when automatic checks are still on once it wakes.
    services_.timers->after(firstDelay(), this, [this] {
        if (checkAutomatically_) check(false);
    });
    armTick(tickGeneration_);
}

void Updater::armTick(std::uint64_t generation) {
    // Each timer fires once and arms its successor, which makes a chain. If schedule() raises the
    // generation from 4 to 5, the timer holding 4 finds the mismatch and ends without a successor,
    // so repeated scheduling leaves one chain running.
    services_.timers->after(kTick, this, [this, generation] {
        if (generation != tickGeneration_) return;
        armTick(generation);
        tick();
    });
}

void Updater::tick() {
    if (!checkAutomatically_) return;
    // The timer ticks more often than checks are due; the age of the last successful check
    // decides. Being stored, that age also counts across launches.
    if (!lastCheck_ || lastCheck_->secsTo(services_.now()) >= kCheckAge.count()) check(false);
}

// ---- Check, download, announce ----

void Updater::check(bool userInitiated, std::function<void()> done) {
    // Every early return goes through this, so a caller waiting on done is told even when no check
    // was made. It refers to done itself and must not be used after done has been moved into the
    // background call.
    const auto finish = [&done] {
        if (done) done();
    };
    if (setup_.packaged) {
        // The window says where updates come from; there is nothing to check.
        if (userInitiated) showWindow(true, false);
        return finish();
    }
    if (!isSupported()) {
        if (userInitiated) {
            setPhase(Phase::failed(UpdaterTexts::unsupported()));
            showWindow(true, false);
        }
        return finish();
    }
    // Done before the check so that judge() decides between downloading and merely offering the
    // release on the current permissions.
    refreshLocation();
    // One check or download runs at a time. A second request only brings up the window, where the
    // one in progress can be seen.
    if (phase_.is(Phase::Kind::checking) || phase_.is(Phase::Kind::downloading)) {
        if (userInitiated) showWindow(true, false);
        return finish();
    }
    // Copied before the phase becomes checking, because failCheck may have to put it back.
    const Phase before = phase_;
    setPhase(Phase::checking());
    if (userInitiated) showWindow(true, false);
    // The first function runs on a worker and is given copies of what it needs, so it reads no
    // member of the updater. The second receives the outcome and is the one that changes state.
    inBackground<UpdateManifest>(
        this, [fetch = setup_.fetch, base = UpdateConfig::baseURL()] { return fetch(base); },
        [this, before, userInitiated, done = std::move(done)](Outcome<UpdateManifest> outcome) {
            if (outcome.error) {
                failCheck(before, userInitiated, errorText(outcome.error));
                if (done) done();
                return;
            }
            // The date is set once a manifest has arrived, even if judge() then refuses it. A
            // failed fetch leaves the old date, so an overdue check is tried again at the next
            // tick.
            const QDateTime now = services_.now();
            setLastCheck(now);
            store(setup_.preferences, kLastCheckKey, dateText(now));
            judge(*outcome.value, before, userInitiated, done);
        });
}

void Updater::judge(const UpdateManifest& manifest, const Phase& before, bool userInitiated,
                    std::function<void()> done) {
    const auto finish = [&done] {
        if (done) done();
    };
    // Three outcomes are told apart: an exception means the manifest is refused, no address means
    // there is nothing newer to install, and an address means there is a release to fetch.
    std::optional<QUrl> url;
    try {
        url = UpdateRules::evaluate(manifest, setup_.running, UpdateConfig::baseURL());
    } catch (const std::exception& e) {
        failCheck(before, userInitiated, describe(e));
        return finish();
    }
    if (!url) {
        // With nothing newer on offer, a release staged earlier must not be installed at the next
        // quit either.
        discardStaged();
        setPhase(Phase::upToDate());
        return finish();
    }
    // The same build is already unpacked, so it isn't downloaded twice. The staged manifest is
    // shown rather than the fetched one, as it is the one kept with the files on disk.
    if (staged_ && staged_->manifest.build == manifest.build) {
        const UpdateManifest staged = staged_->manifest;
        setPhase(Phase::ready(staged));
        announce(staged, userInitiated);
        return finish();
    }
    // Ownership of done passes to the download, which calls it when it ends. Otherwise the release
    // is only offered, and installAvailable can fetch it later.
    if (usable() && installAutomatically_) return download(manifest, *url, userInitiated, std::move(done));
    setPhase(Phase::available(manifest));
    announce(manifest, userInitiated);
    finish();
}

void Updater::failCheck(const Phase& before, bool userInitiated, const QString& failure) {
    const QString message = HostText::message(failure);
    // An automatic check that began with a release staged keeps it ready.
    if (before.is(Phase::Kind::ready) && !userInitiated)
        setPhase(before);
    else
        setPhase(Phase::failed(message));
    log(QStringLiteral("check failed: ") + message);
}

void Updater::download(const UpdateManifest& manifest, const QUrl& url, bool userInitiated,
                       std::function<void()> done) {
    setPhase(Phase::downloading(manifest));
    // Staging blocks its thread for the whole transfer, hence the worker. As in check(), it is
    // given copies, so later changes to the updater don't reach it.
    inBackground<QString>(
        this,
        [stage = setup_.stage, manifest, url, folder = stagedFolder(), running = setup_.running,
         key = setup_.releaseKey] { return stage(manifest, url, folder, running, key); },
        [this, manifest, userInitiated, done = std::move(done)](Outcome<QString> outcome) {
            if (outcome.error) {
                const QString message = HostText::message(errorText(outcome.error));
                UpdateFiles::removeAll(stagedFolder());
                // The release staged before (if any) lay in the folder just removed.
                staged_.reset();
                setPhase(Phase::failed(message));
                log(QStringLiteral("download failed: ") + message);
                // A failed automatic download is only logged and kept in the phase; the window
                // comes up only for someone who asked.
                if (userInitiated) showWindow(true, false);
            } else {
                // staged_ is set before the phase becomes ready, so a handler of the phase signal
                // finds the two in agreement. Quitting installs only when both are there.
                staged_ = Staged{manifest, *outcome.value};
                setPhase(Phase::ready(manifest));
                log(QStringLiteral("staged %1 (%2)").arg(HostText::name(manifest.version), QString::number(manifest.build)));
                announce(manifest, userInitiated);
            }
            if (done) done();
        },
        Lane::wait);
}

void Updater::announce(const UpdateManifest& manifest, bool userInitiated) {
    const QString state = phase_.is(Phase::Kind::available) ? QStringLiteral("available")
                          : phase_.is(Phase::Kind::ready)   ? QStringLiteral("ready")
                                                            : QStringLiteral("other");
    // Build and state together form the tag, such as "412-available". When that build is later
    // staged the tag becomes "412-ready", which differs and is announced once more.
    const QString tag = QString::number(manifest.build) + u'-' + state;
    if (userInitiated) {
        store(setup_.preferences, kAnnouncedKey, tag);
        showWindow(true, manifest.critical);
        return;
    }
    // An ordinary release is announced once per tag, even across launches, so repeated checks
    // don't keep raising the window. A critical one is shown every time and also activates the
    // window.
    if (!manifest.critical && storedText(setup_.preferences, kAnnouncedKey) == tag) return;
    store(setup_.preferences, kAnnouncedKey, tag);
    showWindow(manifest.critical, manifest.critical);
}

void Updater::discardStaged() {
    // With nothing staged in memory the folder is left alone; start() has already cleared what
    // couldn't be restored.
    if (!staged_) return;
    staged_.reset();
    UpdateFiles::removeAll(stagedFolder());
}

// ---- Restart and quit ----

void Updater::restartToUpdate() {
    if (!phase_.is(Phase::Kind::ready) || !staged_) return;
    refreshLocation();
    if (!usable()) return;
    if (const auto reason = restartBlocker()) {
        // Answer 0 is "Restart When Done". Cancel, or -1 when there is no surface to ask on,
        // leaves everything as it was.
        if (alert(UpdaterTexts::restartWhenDone(*reason)) != 0) return;
        // The reason may have gone while the question was open.
        if (const auto still = restartBlocker()) {
            // Must be set before the wait begins, because waitForIdleThenRestart takes an empty
            // value as a cancelled wait and returns.
            setWaitingToRestart(still);
            waitForIdleThenRestart();
        } else {
            restartNow();
        }
        return;
    }
    restartNow();
}

void Updater::waitForIdleThenRestart() {
    if (!waitingToRestart_) return;  // "Don't Restart" ended the wait
    if (const auto reason = restartBlocker()) {
        // The reason can change during the wait, for instance from a running test to an open
        // dialog, so the shown text is renewed at each poll.
        setWaitingToRestart(reason);
        services_.timers->after(kRestartPoll, this, [this] { waitForIdleThenRestart(); });
        return;
    }
    setWaitingToRestart(std::nullopt);
    restartNow();
}

void Updater::restartNow() {
    // Set before quitting is requested, since applicationWillTerminate reads it to decide whether
    // to relaunch and whether to install during a power-off.
    isRestarting_ = true;
    if (setup_.terminate) setup_.terminate();
}

void Updater::applicationWillTerminate() {
    // Runs for an ordinary quit as well as a restart: a ready release is installed either way, and
    // only a restart opens the program again. helperStarted_ keeps a second call from starting
    // another installer.
    if (helperStarted_ || !staged_ || !phase_.is(Phase::Kind::ready) || !usable()) return;
    // While the computer powers off, only a restart the user asked for installs.
    if (poweringOff_ && !isRestarting_) return;
    UpdateInstaller::Options options;
    options.pid = setup_.pid;
    options.source = staged_->app;
    options.target = location_.prefix;
    options.relaunch = isRestarting_;
    options.credentialsOnStdin = true;
    options.log = setup_.log;
    options.result = resultFile();
    // An exception must not escape while the program is quitting. The failure is logged, and the
    // early return leaves no pending note, so the next launch doesn't report an install that never
    // began.
    try {
        setup_.launch(options);
    } catch (const std::exception& e) {
        log(QStringLiteral("could not start the installer: ") + HostText::message(describe(e)));
        return;
    }
    helperStarted_ = true;
    const UpdateManifest& m = staged_->manifest;
    // The notes only the next launch's report shows, as it shows them: the host's notes are not
    // signed, and the preference file is no place for a megabyte of them.
    store(setup_.preferences, kPendingKey, QVariantMap{{QStringLiteral("version"), m.version},
                                   {QStringLiteral("build"), qlonglong(m.build)},
                                   {QStringLiteral("notes"), HostText::notes(m.notes)},
                                   {QStringLiteral("from"), setup_.running.version}});
    log(UpdaterTexts::installing(m, setup_.running, isRestarting_));
}

void Updater::installAvailable() {
    // The phase must carry a manifest as well as be available, because the manifest is read from
    // it below.
    if (!phase_.is(Phase::Kind::available) || !phase_.manifest) return;
    refreshLocation();
    if (!usable()) return;
    // Copied because download() replaces the phase that holds it while still using the manifest.
    const UpdateManifest manifest = *phase_.manifest;
    QUrl url;
    try {
        // The phase keeps only the manifest, so the archive's address is worked out again. If that
        // fails, the release simply stays on offer.
        url = UpdateRules::archiveURL(manifest.url, UpdateConfig::baseURL());
    } catch (const std::exception&) {
        return;
    }
    download(manifest, url, true);
}

}  // namespace halvora

#include "Update/moc_Updater.cpp"
