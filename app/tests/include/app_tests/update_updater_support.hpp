// SPDX-License-Identifier: GPL-3.0-or-later
// An updater in a folder of its own for the tests: a fake install as the running copy, the clock
// and timers moved by hand, a network, a helper launcher and windows that only record, and the
// update log read back.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/Updater.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::testing {

// Drives a real Updater whose every outside effect is replaced by a fixture member. UpdaterTest
// builds a fake installed release in a temporary folder, setup() turns the fixture's fields into
// the updater's hooks, and make() joins it to a surface that records windows and plays back
// scripted answers. Tests set the fields, start a check with checkNow() or advance(), then read
// the counters, records and log lines. The answer and the errors of fetching and staging are read
// under one mutex, and the updater has to go before the members its hooks reach through `this`.
class PowerWorkspace : public RecordingWorkspace {
public:
    // Kept rather than run: a test calls the stored action itself to play a power-off.
    void onPowerOff(std::function<void()> action) override { powerOff.push_back(std::move(action)); }
    std::vector<std::function<void()>> powerOff;
};

// The windows as the updater sees them: what was shown and asked, and scripted answers.
class RecordingSurface : public UpdateSurface {
public:
    void showWindow(bool activate, bool critical) override { shown.push_back({activate, critical}); }
    int runAlert(const UpdateAlert& alert) override {
        alerts.push_back(alert);
        // Runs before the answer is taken, so the callback can still queue the answer to this very
        // alert. An alert it opens itself takes the front answer first.
        if (whileOpen) whileOpen(alert);
        // With answers {1, 0}, three alerts in a row return 1, 0 and then -1.
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool sheetOpen() override { return sheet; }
    void openURL(const QUrl& url) override { opened.push_back(url); }

    struct Show {
        bool activate;
        bool critical;
        // Lets a test compare the whole `shown` list with an expected one.
        bool operator==(const Show&) const = default;
    };
    std::vector<Show> shown;
    std::vector<UpdateAlert> alerts;
    std::deque<int> answers;
    std::function<void(const UpdateAlert&)> whileOpen;
    bool sheet = false;
    std::vector<QUrl> opened;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        // Set before make() passes `services` to the updater.
        services.workspace = workspace;
        // The release has to be on disk before its location is worked out. It carries the same
        // build and version that setup() reports as running.
        app = SelfTest::fakeRelease(dir.path() + QStringLiteral("/prefix"), running().build, running().version,
                                    QString::fromLatin1(kAppIdentifier));
        location = InstallLocation::of(app);
    }
    ~UpdaterTest() override {
        // A check still under way may call the fetch or stage hook, which use this fixture's
        // members, so it gets the chance to end first. A test that never called make() has no
        // updater and passes at once.
        waitUntil([this] {
            return !updater || (!updater->phase().is(UpdatePhase::Kind::checking) &&
                                !updater->phase().is(UpdatePhase::Kind::downloading));
        });
        updater.reset();
    }

    static const InstalledApp& running() { return SelfTest::running(); }
    // The test's own preference store, which setup() hands the updater.
    std::unique_ptr<Prefs::Store> prefs() const { return Prefs::storeAt(dir.filePath(QStringLiteral("prefs.json"))); }

    Updater::Setup setup() {
        Updater::Setup s;
        // Plain values such as `installed`, `key` and `packaged` are copied here, so changing them
        // after make() has no effect on that updater. The hooks below read their fields at each
        // call, so a new location, answer or error takes effect at once.
        s.running = running();
        s.prefix = app;
        s.installed = installed;
        s.locate = [this] { return location; };
        s.releaseKey = key;
        s.packaged = packaged;
        s.pid = 4242;
        s.log = log();
        s.fetch = [this](const QUrl& base) {
            // Counted before the error is looked at, so failed fetches are included.
            ++fetches;
            std::lock_guard lock(mutex);
            (void)base;
            // An error wins over the answer, which stays stored meanwhile.
            if (fetchError) throw UpdateError(UpdateError::Kind::download, *fetchError);
            return answer;
        };
        s.stage = [this](const UpdateManifest& m, const QUrl&, const QString& folder, const InstalledApp&,
                         const QString& k) {
            ++stagings;
            std::lock_guard lock(mutex);
            stagedKey = k;
            if (stageError) throw UpdateError(UpdateError::Kind::checksum, *stageError);
            // The lock is held while the files are written, so setAnswer() and failFetches() wait
            // for a staging to finish.
            return stageRelease(m, folder);
        };
        s.launch = [this](const UpdateInstaller::Options& o) -> pid_t {
            // Checked before recording, so `launched` holds only the launches that succeeded.
            if (launchError) throw UpdateError(UpdateError::Kind::install, *launchError);
            launched.push_back(o);
            // A made-up process id; nothing is started.
            return 99999;
        };
        // Only counted, so the test process lives on.
        s.terminate = [this] { ++terminations; };
        s.preferences = [this] { return prefs(); };
        return s;
    }

    // A started or unstarted updater of setup(), with the recording windows.
    Updater& make() {
        // On a second call the new updater is built while the earlier one still exists, and only
        // then is the earlier one destroyed.
        updater = std::make_unique<Updater>(setup(), services);
        updater->setSurface(surface);
        return *updater;
    }

    // Runs one check to its end.
    void checkNow(bool userInitiated) {
        bool done = false;
        updater->check(userInitiated, [&done] { done = true; });
        ASSERT_TRUE(waitUntil([&done] { return done; }));
    }

    // Moves the clock and the timers on, then lets the checks they started end.
    void advance(std::chrono::milliseconds by) {
        timers->advance(by);
        ASSERT_TRUE(waitUntil([this] {
            return !updater->phase().is(UpdatePhase::Kind::checking) &&
                   !updater->phase().is(UpdatePhase::Kind::downloading);
        }));
    }

    // A complete staging of the release in the folder, as the downloader leaves it.
    static QString stageRelease(const UpdateManifest& m, const QString& folder) {
        // Clears what an earlier staging left, so the folder holds this release alone.
        UpdateFiles::removeAll(folder);
        const QString staged = SelfTest::fakeRelease(folder + QStringLiteral("/app"), m.build, m.version,
                                                     QString::fromLatin1(kAppIdentifier));
        // Must outlive the write below, since the view passed there doesn't own the bytes. The
        // manifest lies beside the `app` folder, not in it.
        const std::string json = m.encode();
        UpdateFiles::writeAtomically(folder + QStringLiteral("/manifest.json"),
                                     QByteArrayView(json.data(), qsizetype(json.size())));
        return staged;
    }

    void setAnswer(UpdateManifest m) {
        std::lock_guard lock(mutex);
        answer = std::move(m);
        // Ends a failure set by failFetches(), so the next fetch gives this manifest.
        fetchError.reset();
    }
    void failFetches(const QString& text) {
        std::lock_guard lock(mutex);
        fetchError = text;
    }

    QString log() const { return dir.path() + QStringLiteral("/state/updates.log"); }
    // The log's lines without their time stamps.
    QStringList logLines() const {
        QStringList out;
        for (const QString& line : QString::fromUtf8(readAll(log())).split(u'\n', Qt::SkipEmptyParts))
            out << line.section(u' ', 1);
        // Each line loses everything up to its first space: "T a b" becomes "a b", which relies on
        // a stamp without spaces.
        return out;
    }

    static UpdateManifest release(std::int64_t build = 202611011200, bool critical = false) {
        UpdateManifest m = SelfTest::sampleRelease();
        m.build = build;
        m.critical = critical;
        m.notes = {QStringLiteral("Faster checks"), QStringLiteral("Fewer surprises")};
        return m;
    }

    // Declared first because the initialisers below build their paths from it; being destroyed
    // last, the folder outlives every other member.
    QTemporaryDir dir;
    ScopedEnv home{"HOME", dir.path().toUtf8() + "/home"};
    ScopedEnv cache{"HALVORA_CACHE_DIR", dir.path().toUtf8() + "/cache"};
    ScopedEnv automation{"HALVORA_AUTOMATION", std::nullopt};
    ScopedEnv baseURL{"HALVORA_BASE_URL", std::nullopt};
    ScopedEnv dataDir{"HALVORA_DATA_DIR", std::nullopt};
    ScopedEnv delay{"HALVORA_UPDATE_DELAY", std::nullopt};
    // Shared with `services` below, so advancing these timers also moves the clock: 3,600,000 ms
    // elapsed reads as one hour after `start`.
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<PowerWorkspace> workspace = std::make_shared<PowerWorkspace>();
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // A clock that moves only as the timers are moved on.
    Platform::Services services{[this] { return start.addMSecs(timers->elapsed.count()); }, timers, &Shell::run};
    halvora::testing::OwnDrives drivesSet{services};
    // Refers into `drivesSet`, which therefore has to be declared before it, as this has to come
    // before `tests`.
    DriveStore& drives = drivesSet.checker;
    TestCenter tests{drives, services};
    testing::Installing<TestCenter> testsInstalled{tests};
    QString app;  // the running copy's prefix
    InstallLocation location;
    bool installed = true;
    QString key = QStringLiteral("QWvHr/RwTrfOR0lIZbGKTUeeuYn0zHYhhBgkN6FDBE0=");
    bool packaged = false;

    // Guards `answer`, `fetchError`, `stageError` and `stagedKey` in the hooks; the two counters
    // are atomic instead.
    std::mutex mutex;
    UpdateManifest answer = release();
    std::optional<QString> fetchError;
    std::optional<QString> stageError;
    QString stagedKey;
    std::atomic<int> fetches{0};
    std::atomic<int> stagings{0};
    std::optional<QString> launchError;
    std::vector<UpdateInstaller::Options> launched;
    int terminations = 0;
    // Declared last, so it would be destroyed before the members its hooks use even without the
    // reset in the destructor.
    std::unique_ptr<Updater> updater;
};

}  // namespace halvora::testing
