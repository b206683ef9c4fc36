// SPDX-License-Identifier: GPL-3.0-or-later
// The controller of the self-update: one observable object on the main thread that holds where
// the update flow stands, which release is staged, the outcome of the last install and the two
// update settings, and that checks, downloads, announces, restarts into an update and hands the
// staged release to the install helper at quit.
//
// What the application shell calls (contract):
// - `Updater::shared().start()` once after launch, after the desktop services are filled in (the
//   platform services it was made over: the clock, the timers and the workspace's power-off
//   notice) and after `UpdateViews::install()` has put the windows in place. Later calls do nothing.
// - `Updater::shared().applicationWillTerminate()` while the application really terminates (after
//   any quit question was answered), before the process exits. It returns at once.
// - `Updater::shared().isRestarting()`: while true, a quit goes ahead without asking.
// - Quitting: the updater ends the application through `Setup::terminate`, by default
//   QCoreApplication::quit(), which the shell turns into its one quit path.
// The update window, the Updates pane and the update command (UpdateViews.hpp) read the
// observed fields and call the operations below; so does the automation's "update" command
// (`check(false)`, `restartToUpdate()`, `phase().name()`, `versionLabel()`).
//
// The updater's preferences live in the store its setup opens (`Setup::preferences`: the standard
// preference store, whatever HALVORA_DATA_DIR says) under keys beginning "updates.". Its files lie
// in "Updates" below the caches folder (AppPaths::caches()): "staged" and "install-result.json".
// Its log is $XDG_STATE_HOME/Halvora/updates.log.
//
// Main thread only. Fetching and staging run on background threads and report back here.
#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Update/InstallLocation.hpp"
#include "Update/InstallTree.hpp"
#include "Update/UpdateInstaller.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora {

// Where the update flow stands.
struct UpdatePhase {
    enum class Kind { available, downloading, ready, failed, idle, checking, upToDate };

    Kind kind = Kind::idle;
    std::optional<UpdateManifest> manifest;  // the release of available, downloading and ready
    QString message;                         // the text of failed

    static UpdatePhase idle() { return {}; }
    static UpdatePhase checking() { return {Kind::checking, std::nullopt, {}}; }
    static UpdatePhase upToDate() { return {Kind::upToDate, std::nullopt, {}}; }
    static UpdatePhase available(UpdateManifest m) { return {Kind::available, std::move(m), {}}; }
    static UpdatePhase downloading(UpdateManifest m) { return {Kind::downloading, std::move(m), {}}; }
    static UpdatePhase ready(UpdateManifest m) { return {Kind::ready, std::move(m), {}}; }
    static UpdatePhase failed(QString message) { return {Kind::failed, std::nullopt, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }
    // "available", "downloading", "ready", "failed", "idle", "checking", "upToDate".
    QString name() const;
    bool operator==(const UpdatePhase&) const = default;
};

// The outcome of the last install, reported once after the next launch.
struct InstallReport {
    bool installed = false;
    QString version;                 // the version that was to be installed
    QStringList notes;               // that release's notes; empty when not installed
    std::optional<QString> message;  // why it was not installed

    bool operator==(const InstallReport&) const = default;
};

// A question or notice the updater puts to the user: an application-modal alert.
struct UpdateAlert {
    QString message;
    QString informative;
    QStringList buttons;  // in order, the first the default; none: one "OK"

    bool operator==(const UpdateAlert&) const = default;
};

// What the updater asks of the windows. UpdateViews installs the desktop's; without one nothing is
// shown, every alert is answered as closed, and no sheet is open.
class UpdateSurface {
public:
    virtual ~UpdateSurface() = default;
    // Shows the "Software Update" window (UpdateWindow::show).
    virtual void showWindow(bool activate, bool critical) = 0;
    // Runs the alert modally and answers the position of the chosen button (0 the first), or -1
    // when it was closed without one.
    virtual int runAlert(const UpdateAlert& alert) = 0;
    // Whether a visible window of the application has a sheet (a window-modal dialog) open.
    virtual bool sheetOpen() = 0;
    // Opens the address in the default browser.
    virtual void openURL(const QUrl& url) = 0;
};

// The texts of the updater's alerts and log lines, as plain functions.
namespace UpdaterTexts {

QString unsupported();  // "This build can't update itself: … Download Halvora from <host>."
// "Restart when this is done?" with the reason.
UpdateAlert restartWhenDone(const QString& reason);
// "The update to <version> didn't finish. Halvora tries again the next time it quits."
QString unfinished(const QString& version);
// "installing 1.2.0 (2) over 1.1.0 (1)", with ", relaunching" when relaunching.
QString installing(const UpdateManifest& staged, const InstalledApp& running, bool relaunching);

inline const QString kDrivesTestRunning = QStringLiteral("A drive test is running.");
inline const QString kDrivesTestPaused = QStringLiteral("A drive test is paused.");
inline const QString kDialogOpen = QStringLiteral("A dialog is open in a Halvora window: finish or cancel it.");

}  // namespace UpdaterTexts

class Updater : public QObject {
    Q_OBJECT
    // The observed fields: each tells its signal only when its value changes.
    Q_PROPERTY(halvora::UpdatePhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(std::optional<QDateTime> lastCheck READ lastCheck NOTIFY lastCheckChanged)
    Q_PROPERTY(halvora::InstallLocation location READ location NOTIFY locationChanged)
    Q_PROPERTY(std::optional<halvora::InstallReport> report READ report WRITE setReport NOTIFY reportChanged)
    Q_PROPERTY(std::optional<QString> waitingToRestart READ waitingToRestart WRITE setWaitingToRestart NOTIFY
                   waitingToRestartChanged)
    Q_PROPERTY(
        bool checkAutomatically READ checkAutomatically WRITE setCheckAutomatically NOTIFY checkAutomaticallyChanged)
    Q_PROPERTY(bool installAutomatically READ installAutomatically WRITE setInstallAutomatically NOTIFY
                   installAutomaticallyChanged)

public:
    using Phase = UpdatePhase;

    // Everything the updater takes from its surroundings, so tests can place it anywhere.
    struct Setup {
        InstalledApp running;                              // the running copy
        QString prefix;                                    // the running copy's install (…/bin/halvora below it)
        bool installed = false;                            // the prefix holds the install's layout
        std::function<InstallLocation()> locate;           // where the copy lies now
        QString releaseKey;                                // base64 Ed25519 public key; empty: no updates
        bool packaged = false;                             // a package's copy: its package manager updates it
        std::int32_t pid = 0;                              // the process the helper waits for
        QString log;                                       // the update log
        std::function<UpdateManifest(const QUrl&)> fetch;  // called on a background thread
        std::function<QString(const UpdateManifest&, const QUrl&, const QString& folder, const InstalledApp&,
                              const QString& key)>
            stage;  // called on a background thread
        std::function<pid_t(const UpdateInstaller::Options&)> launch;
        std::function<void()> terminate;  // asks the application to quit
        // Opens the store of the "updates." keys, anew on each use; an updater made without one
        // stops the process.
        std::function<std::unique_ptr<Prefs::Store>()> preferences;

        // This copy as it runs: its install, the built-in key, this process, the real network,
        // helper and quit, and the standard preference store.
        static Setup standard();
    };

    // Keeps the services for its life.
    Updater(Setup setup, Platform::Services& services, QObject* parent = nullptr);
    ~Updater() override;

    // The updater the application installed; asking before one is installed stops the process.
    // `install` puts one in place (its owner keeps it; none empties the place) and gives back
    // the one it replaces.
    static Updater& shared();
    static Updater* install(Updater* updater);

    // The windows' side; none (the default) shows nothing. Kept for the life of the updater.
    void setSurface(std::shared_ptr<UpdateSurface> surface);

    // ---- Observed fields ----
    const Phase& phase() const { return phase_; }
    // Only the updater moves the phase; tests use this to show one.
    void setPhase(Phase phase);
    const std::optional<QDateTime>& lastCheck() const { return lastCheck_; }
    const InstallLocation& location() const { return location_; }
    const std::optional<InstallReport>& report() const { return report_; }
    void setReport(std::optional<InstallReport> report);
    const std::optional<QString>& waitingToRestart() const { return waitingToRestart_; }
    void setWaitingToRestart(std::optional<QString> reason);
    bool checkAutomatically() const { return checkAutomatically_; }
    // Stores the setting and plans the automatic checks again, on every assignment.
    void setCheckAutomatically(bool on);
    bool installAutomatically() const { return installAutomatically_; }
    // Stores the setting, on every assignment.
    void setInstallAutomatically(bool on);

    // ---- Other state ----
    const InstalledApp& running() const { return setup_.running; }
    struct Staged {
        UpdateManifest manifest;
        QString app;
        bool operator==(const Staged&) const = default;
    };
    const std::optional<Staged>& staged() const { return staged_; }
    bool isRestarting() const { return isRestarting_; }
    bool helperStarted() const { return helperStarted_; }
    bool poweringOff() const { return poweringOff_; }
    // A copy in the install's layout, not a package's, with a release key: only such a copy
    // updates itself.
    bool isSupported() const;
    // Built as a distribution's package: its package manager updates it, so it never checks,
    // downloads or replaces its own files.
    bool isPackaged() const { return setup_.packaged; }
    // "1.1.0 (202610010000)".
    QString versionLabel() const;
    // The reason a restart to update has to wait now: a drive test (said running or paused) or an
    // open sheet.
    std::optional<QString> restartBlocker() const;
    // The same rule for a given answer to "is a sheet open?" (the self-test asks it without an
    // updater).
    static std::optional<QString> restartBlocker(bool sheetOpen);

    // ---- Operations ----
    // The launch sequence: clean-up, the previous install's report, the staged release and the
    // schedule; only the power-off notice on a copy that can't update.
    void start();
    // One check for a new release; `done` runs when it has ended (also at once when it doesn't
    // start). A user-initiated check shows the window.
    void check(bool userInitiated, std::function<void()> done = {});
    // Installs the staged release now, or once a running test or an open sheet lets it.
    void restartToUpdate();
    // Downloads the available release, as the user asked.
    void installAvailable();
    // The quit hand-off: starts the install helper for a staged release.
    void applicationWillTerminate();
    // Appends a line to the update log.
    void log(const QString& line) const;
    // Looks again where the copy lies (a check, an install and a restart do it first): its
    // folders' permissions may have changed since.
    void refreshLocation();

    // ---- Places ----
    static QString updatesFolder();  // <caches>/Updates
    static QString stagedFolder();
    static QString resultFile();
    static QString standardLog();  // $XDG_STATE_HOME (else ~/.local/state) /Halvora/updates.log
    // The first automatic check's delay: HALVORA_UPDATE_DELAY seconds when it is a finite number
    // from 0 (held at 24 hours), else 15 s.
    static std::chrono::milliseconds firstDelay();

    static constexpr std::chrono::seconds kTick{3600};
    static constexpr std::chrono::seconds kCheckAge{86400};
    static constexpr std::chrono::milliseconds kReportDelay{1500};
    static constexpr std::chrono::milliseconds kRestartPoll{2000};
    // The most of a result file that is read; a larger one counts as damaged.
    static constexpr qint64 kMaxResultBytes = 64 * 1024;

signals:
    void phaseChanged();
    void lastCheckChanged();
    void locationChanged();
    void reportChanged();
    void waitingToRestartChanged();
    void checkAutomaticallyChanged();
    void installAutomaticallyChanged();

private:
    void setLastCheck(std::optional<QDateTime> date);
    void setLocation(InstallLocation location);
    bool usable() const;
    void showWindow(bool activate, bool critical);
    int alert(const UpdateAlert& alert);

    void schedule();
    void armTick(std::uint64_t generation);
    void tick();
    void cleanUp();
    void readInstallResult();
    void discardStaged();
    void failCheck(const Phase& before, bool userInitiated, const QString& failure);
    void judge(const UpdateManifest& manifest, const Phase& before, bool userInitiated, std::function<void()> done);
    void announce(const UpdateManifest& manifest, bool userInitiated);
    void download(const UpdateManifest& manifest, const QUrl& url, bool userInitiated, std::function<void()> done = {});
    void waitForIdleThenRestart();
    void restartNow();

    Setup setup_;
    Platform::Services& services_;
    std::shared_ptr<UpdateSurface> surface_;
    Phase phase_;
    std::optional<QDateTime> lastCheck_;
    InstallLocation location_;
    std::optional<InstallReport> report_;
    std::optional<QString> waitingToRestart_;
    bool checkAutomatically_ = true;
    bool installAutomatically_ = true;
    std::optional<Staged> staged_;
    bool isRestarting_ = false;
    bool helperStarted_ = false;
    bool poweringOff_ = false;
    bool started_ = false;
    std::uint64_t tickGeneration_ = 0;  // the hourly timer in force; a new schedule stops the old
};

}  // namespace halvora

Q_DECLARE_METATYPE(halvora::UpdatePhase)
Q_DECLARE_METATYPE(halvora::InstallReport)
Q_DECLARE_METATYPE(halvora::InstallLocation)
