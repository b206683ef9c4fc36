// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's phases and schedule on a clock moved by hand: the first check and the hourly tick
// with the 24-hour rule, copies that never check, every transition of a check and a download,
// announcements, the previous install's report, restarting, the quit hand-off and Move to
// Applications.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "app_tests/update_updater_support.hpp"

namespace halvora::update_updater_test {
namespace {

using namespace std::chrono_literals;
using testing::UpdaterTest;
using testing::waitUntil;
using Kind = UpdatePhase::Kind;
using Show = testing::RecordingSurface::Show;

// ---- Schedule ----

TEST_F(UpdaterTest, FirstCheckAfterTheDelayThenHourlyOnceADayHasPassed) {
    // The stored answer carries the running build's own number, so each check that reaches the
    // host ends as up to date and the fetch count alone tells when one ran.
    setAnswer(release(running().build));  // nothing newer
    Updater& u = make();
    u.start();
    // One millisecond short of the default delay of 15 s. Together with the next step it pins the
    // moment of the first check exactly, not just roughly.
    advance(14999ms);
    EXPECT_EQ(fetches, 0);
    advance(1ms);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(u.phase(), UpdatePhase::upToDate());
    // The last check is the time of the fetch on the moved clock, not the time of the launch. The
    // arithmetic of the ticks below rests on these 15 s.
    EXPECT_EQ(u.lastCheck(), start.addSecs(15));
    // Ticks every hour from the start; the one at 24 h comes 15 s too early, the next one checks.
    advance(24h - 15s);
    EXPECT_EQ(fetches, 1);
    advance(1h);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(u.lastCheck(), start.addSecs(25 * 3600));
    // A failed fetch leaves the last check as it was, so every tick tries again.
    failFetches(QStringLiteral("no network"));
    // The clock goes from 25 h to 49 h. The ticks from 26 h to 48 h find the last check less than
    // a day old; the one at 49 h finds it exactly 24 h old and checks, so the limit itself counts
    // as passed.
    advance(24h);
    EXPECT_EQ(fetches, 3);
    advance(1h);
    EXPECT_EQ(fetches, 4);
    EXPECT_EQ(u.lastCheck(), start.addSecs(25 * 3600));
    EXPECT_EQ(logLines(), (QStringList{"check failed: no network", "check failed: no network"}));
}

// The delayed first check pays no heed to the 24-hour rule: it fetches at 15 s even though the
// stored check is 22 or 23 hours old. The rule is applied by the ticks. At 1 h the stored ages
// have grown to 23 h, which is too young, and 24 h, which is enough.
TEST_F(UpdaterTest, AnHourlyTickChecksOnceTheLastFetchIsADayOld) {
    // The first check fails, so the stored last fetch is the one the first tick judges, 1 h on.
    for (const auto& [age, checks] : {std::pair{22h, 1}, std::pair{23h, 2}}) {
        // Both rows count from the same start. Without going back to zero, the hour spent in the
        // first row would be added to the age in the second.
        timers->elapsed = 0ms;
        fetches = 0;
        prefs()->setValue(QStringLiteral("updates.lastCheck"),
                                    start.addSecs(-age.count() * 3600).toString(Qt::ISODateWithMs));
        // A successful first check would replace the stored time, and the tick would then judge an
        // age of under an hour in both rows.
        failFetches(QStringLiteral("offline"));
        make().start();
        advance(15s);
        EXPECT_EQ(fetches, 1);
        advance(1h - 15s);
        EXPECT_EQ(fetches, checks) << age.count() + 1 << " h";
    }
}

TEST_F(UpdaterTest, TheLastCheckIsKeptAcrossLaunches) {
    // The time is kept as ISO text with milliseconds, so the value read back equals the one
    // written and can be compared exactly.
    const QString stored = start.addSecs(-23 * 3600).toString(Qt::ISODateWithMs);
    prefs()->setValue(QStringLiteral("updates.lastCheck"), stored);
    EXPECT_EQ(make().lastCheck(), start.addSecs(-23 * 3600));
    setAnswer(release(running().build));
    // The stored check is just 23 hours old, yet a direct call fetches at once. The clock has not
    // moved, so the new stored time is the start itself.
    checkNow(false);
    EXPECT_EQ(prefs()->value(QStringLiteral("updates.lastCheck")).toString(),
              start.toString(Qt::ISODateWithMs));
    // A value of another type counts as missing, as do the settings'.
    prefs()->setValue(QStringLiteral("updates.lastCheck"), 12);
    // A text is not read as a truth value: "no" falls back to the default, which is on. The real
    // false on the next line is honoured, so the two settings come out different below.
    prefs()->setValue(QStringLiteral("updates.checkAutomatically"), QStringLiteral("no"));
    prefs()->setValue(QStringLiteral("updates.installAutomatically"), false);
    Updater& u = make();
    EXPECT_EQ(u.lastCheck(), std::nullopt);
    EXPECT_TRUE(u.checkAutomatically());
    EXPECT_FALSE(u.installAutomatically());
}

TEST_F(UpdaterTest, AnUpdaterWithoutItsPreferenceStoreStopsTheProcess) {
    // The threadsafe style runs the test binary afresh for the child process instead of going on
    // from a bare fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Updater::Setup s = setup();
    // The store is a hard precondition of the constructor: a null one ends the process with a
    // message instead of giving an updater that forgets its settings.
    s.preferences = nullptr;
    EXPECT_DEATH(Updater(s, services), "the updater was made without its preference store");
}

// The value is a number of seconds, fractions and surrounding spaces allowed. Text that is no
// number, negative values, nan and inf fall back to 15 s, while a finite but huge one such as 1e9
// is cut to 24 h.
TEST_F(UpdaterTest, FirstDelayComesFromTheEnvironment) {
    const struct {
        std::optional<QByteArray> value;
        std::chrono::milliseconds delay;
    } cases[] = {{std::nullopt, 15s}, {"0.5", 500ms}, {"0", 0ms},   {" 2 ", 2s},  {"soon", 15s},
                 {"-1", 15s},         {"nan", 15s},   {"inf", 15s}, {"1e9", 24h}, {"", 15s}};
    for (const auto& c : cases) {
        testing::ScopedEnv env("HALVORA_UPDATE_DELAY", c.value);
        EXPECT_EQ(Updater::firstDelay(), c.delay) << c.value.value_or("(unset)").constData();
    }
    // The table asks the static function alone; this shows that start() really schedules with the
    // same value, at 500 ms and not a millisecond sooner.
    testing::ScopedEnv env("HALVORA_UPDATE_DELAY", QByteArray("0.5"));
    setAnswer(release(running().build));
    make().start();
    advance(499ms);
    EXPECT_EQ(fetches, 0);
    advance(1ms);
    EXPECT_EQ(fetches, 1);
}

TEST_F(UpdaterTest, CopiesThatNeverCheckByThemselves) {
    // Two days cover both ways a check could start by itself, the delayed first one and the hourly
    // ticks past the 24-hour limit. The key, the layout and the settings are changed before the
    // call, since a new updater is made inside it.
    const auto idleAfterTwoDays = [this](const char* why) {
        Updater& u = make();
        u.start();
        advance(48h);
        EXPECT_EQ(fetches, 0) << why;
        EXPECT_EQ(u.phase(), UpdatePhase::idle()) << why;
        return &u;
    };
    key.clear();
    idleAfterTwoDays("no key");
    key = QStringLiteral("QWvHr/RwTrfOR0lIZbGKTUeeuYn0zHYhhBgkN6FDBE0=");
    installed = false;
    idleAfterTwoDays("outside the install's layout");
    // The key and the layout are right again from here, so the automation variable is the one
    // thing left that can keep this copy quiet.
    installed = true;
    {
        testing::ScopedEnv on("HALVORA_AUTOMATION", QByteArray(""));
        Updater* u = idleAfterTwoDays("automation");
        // Asked for, a check still runs.
        setAnswer(release(running().build));
        checkNow(false);
        EXPECT_EQ(u->phase(), UpdatePhase::upToDate());
    }
    // The environment override ended with its block, so the setting alone has to stop the checks
    // here.
    prefs()->setValue(QStringLiteral("updates.checkAutomatically"), false);
    // The check asked for under automation was counted, and the helper expects a count of zero.
    fetches = 0;
    idleAfterTwoDays("automatic checks off");
}

// Switching on again starts a fresh schedule instead of resuming the old one: the delay is 15 s
// from the switch, and the ticks count from there too. The tick 24 h later finds a check 15 s too
// young, so the second fetch comes with the one at 25 h.
TEST_F(UpdaterTest, TurningAutomaticChecksOffAndOnAgain) {
    setAnswer(release(running().build));
    Updater& u = make();
    u.start();
    advance(10s);
    u.setCheckAutomatically(false);  // the delayed check still sleeping finds it off
    EXPECT_EQ(prefs()->value(QStringLiteral("updates.checkAutomatically")), QVariant(false));
    advance(30h);
    EXPECT_EQ(fetches, 0);
    u.setCheckAutomatically(true);  // another delayed check, and the hourly timer again
    advance(15s);
    EXPECT_EQ(fetches, 1);
    advance(25h);
    EXPECT_EQ(fetches, 2);
    // A timer left over from before the switch would show as a second one here and double the
    // ticks.
    EXPECT_EQ(timers->live(), 1u);  // one hourly timer, not one per schedule
}

TEST_F(UpdaterTest, StartingTwiceRegistersOnceAndSchedulesOnce) {
    setAnswer(release(running().build));
    Updater& u = make();
    u.start();
    u.start();
    EXPECT_EQ(workspace->powerOff.size(), 1u);
    advance(15s);
    EXPECT_EQ(fetches, 1);
    // Calls what start() registered, as the system would when powering off. The flag it sets is
    // what later keeps a quit from starting the helper.
    workspace->powerOff.front()();
    EXPECT_TRUE(u.poweringOff());
}

TEST_F(UpdaterTest, AnUnsupportedCopyOnlyListensForPowerOff) {
    key.clear();
    // A release is put on disk on purpose: a supported copy would restore it at start, so the idle
    // phase and the untouched manifest below prove that this one leaves the folder alone.
    stageRelease(release(), Updater::stagedFolder());
    Updater& u = make();
    u.start();
    EXPECT_EQ(workspace->powerOff.size(), 1u);
    EXPECT_EQ(u.phase(), UpdatePhase::idle());                                   // nothing restored
    EXPECT_TRUE(QFileInfo::exists(Updater::stagedFolder() + "/manifest.json"));  // nothing cleaned
    // A check nobody asked for stays silent on such a copy, with no phase change and no window.
    // The same call made by the person, further down, gets the reason.
    checkNow(false);
    EXPECT_EQ(u.phase(), UpdatePhase::idle());
    EXPECT_TRUE(surface->shown.empty());
    checkNow(true);
    EXPECT_EQ(u.phase(), UpdatePhase::failed(UpdaterTexts::unsupported()));
    EXPECT_EQ(u.phase().message,
              "This build can't update itself: it isn't a signed release app. Download Halvora from " +
                  UpdateConfig::hostName() + ".");
    // The first value says that the window takes the focus, the second that it floats, which is
    // kept for critical releases.
    EXPECT_EQ(surface->shown, (std::vector<Show>{{true, false}}));
    EXPECT_EQ(fetches, 0);
}

// A package's copy, key and install and all, leaves updates to apt: it restores, cleans and
// schedules nothing, and a check the person asks for only shows the window that says so.
TEST_F(UpdaterTest, APackagesCopyNeverUpdatesItself) {
    // The key and the install layout are still good, so this flag alone makes isSupported() false.
    packaged = true;
    stageRelease(release(), Updater::stagedFolder());
    Updater& u = make();
    u.start();
    EXPECT_FALSE(u.isSupported());
    EXPECT_EQ(u.phase(), UpdatePhase::idle());
    EXPECT_TRUE(QFileInfo::exists(Updater::stagedFolder() + "/manifest.json"));
    advance(15s);
    checkNow(false);
    EXPECT_TRUE(surface->shown.empty());
    checkNow(true);
    // Unlike an unsigned build, which turns to failed with a message, a package's copy stays idle
    // even when asked; only the window comes up.
    EXPECT_EQ(u.phase(), UpdatePhase::idle());
    EXPECT_EQ(surface->shown, (std::vector<Show>{{true, false}}));
    EXPECT_EQ(fetches, 0);
}

// ---- Checks and downloads ----

TEST_F(UpdaterTest, CheckTransitions) {
    const UpdateManifest newer = release();
    UpdateManifest notMine = newer;
    notMine.app = QStringLiteral("Other");
    // Each row puts a fresh updater into one phase, runs one check and compares the phase, the
    // number of downloads and the log. The first two rows differ only in who asked: a background
    // failure keeps a ready update ready, while a person who asked is told of the failure.
    const struct Case {
        const char* name;
        UpdatePhase before;
        bool userInitiated;
        std::optional<UpdateManifest> fetched;  // none: the fetch fails
        bool installAutomatically;
        bool usable;
        UpdatePhase after;
        int stagings;
        QStringList log;
    } cases[] = {
        {"fetch fails from ready, automatic",
         UpdatePhase::ready(newer),
         false,
         std::nullopt,
         true,
         true,
         UpdatePhase::ready(newer),
         0,
         {"check failed: offline"}},
        {"fetch fails from ready, asked for",
         UpdatePhase::ready(newer),
         true,
         std::nullopt,
         true,
         true,
         UpdatePhase::failed("offline"),
         0,
         {"check failed: offline"}},
        {"fetch fails from available",
         UpdatePhase::available(newer),
         false,
         std::nullopt,
         true,
         true,
         UpdatePhase::failed("offline"),
         0,
         {"check failed: offline"}},
        {"nothing newer",
         UpdatePhase::idle(),
         false,
         release(running().build),
         true,
         true,
         UpdatePhase::upToDate(),
         0,
         {}},
        {"newer, downloads",
         UpdatePhase::upToDate(),
         false,
         newer,
         true,
         true,
         UpdatePhase::ready(newer),
         1,
         {"staged 1.2.0 (202611011200)"}},
        {"newer, installing by hand",
         UpdatePhase::failed("x"),
         false,
         newer,
         false,
         true,
         UpdatePhase::available(newer),
         0,
         {}},
        {"newer, read-only copy", UpdatePhase::idle(), false, newer, true, false, UpdatePhase::available(newer), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the stored last check outlive an updater, so both are removed for each row;
        // otherwise the comparisons below would see what earlier rows left.
        QFile::remove(log());
        stagings = 0;
        prefs()->remove(QStringLiteral("updates.lastCheck"));
        prefs()->setValue(QStringLiteral("updates.installAutomatically"), c.installAutomatically);
        // A copy that can't be written to must stop at available even with automatic installing
        // on, which the last row checks.
        location.isWritable = c.usable;
        if (c.fetched)
            setAnswer(*c.fetched);
        else
            failFetches(QStringLiteral("offline"));
        Updater& u = make();
        // Set after make(), because a new updater begins idle whatever the row before ended with.
        u.setPhase(c.before);
        checkNow(c.userInitiated);
        EXPECT_EQ(u.phase(), c.after);
        EXPECT_EQ(stagings, c.stagings);
        EXPECT_EQ(logLines(), c.log);
        // The last check moves exactly when the fetch succeeds, whatever the check then concludes.
        // A failed one leaves it empty, so the hourly ticks go on trying.
        EXPECT_EQ(u.lastCheck().has_value(), c.fetched.has_value());
    }
    // The last row left the location read-only; it is worked out anew so that the case below fails
    // for the app's name and nothing else.
    location = InstallLocation::of(app);

    // The rules refuse what was fetched: the fetch itself counts as the last check.
    setAnswer(notMine);
    QFile::remove(log());
    Updater& u = make();
    checkNow(false);
    EXPECT_EQ(u.phase().kind, Kind::failed);
    EXPECT_FALSE(u.phase().message.isEmpty());
    EXPECT_EQ(u.lastCheck(), start);
    EXPECT_EQ(logLines(), QStringList{"check failed: " + u.phase().message});
}

TEST_F(UpdaterTest, ACheckWhileOneRunsOnlyShowsTheWindow) {
    Updater& u = make();
    // Both busy phases are forced without any work behind them, so a second check that did start
    // would show as a fetch or a changed phase. The single window per round comes from the call
    // the person made; the automatic one adds none.
    for (const UpdatePhase& busy : {UpdatePhase::checking(), UpdatePhase::downloading(release())}) {
        u.setPhase(busy);
        surface->shown.clear();
        checkNow(true);
        checkNow(false);
        EXPECT_EQ(u.phase(), busy);
        EXPECT_EQ(surface->shown, (std::vector<Show>{{true, false}}));
    }
    EXPECT_EQ(fetches, 0);
    u.setPhase(UpdatePhase::idle());
}

TEST_F(UpdaterTest, TheStagedBuildIsReadyWithoutDownloadingAgain) {
    const UpdateManifest m = release();
    // The release must be in the folder before start(), since that is when the updater looks for
    // one to restore.
    stageRelease(m, Updater::stagedFolder());
    Updater& u = make();
    u.start();
    EXPECT_EQ(u.phase(), UpdatePhase::ready(m));  // restored at launch, not announced
    EXPECT_TRUE(surface->shown.empty());
    ASSERT_TRUE(u.staged());
    EXPECT_EQ(u.staged()->app, Updater::stagedFolder() + "/app");
    // The host offers the very build that is staged. The check compares it with what is on disk
    // and goes straight to ready, so the download count stays at zero.
    setAnswer(m);
    checkNow(true);
    EXPECT_EQ(u.phase(), UpdatePhase::ready(m));
    EXPECT_EQ(stagings, 0);
    // Then nothing newer: the staged release goes.
    setAnswer(release(running().build));
    checkNow(false);
    EXPECT_EQ(u.phase(), UpdatePhase::upToDate());
    EXPECT_FALSE(u.staged());
    EXPECT_FALSE(QFileInfo::exists(Updater::stagedFolder()));
}

TEST_F(UpdaterTest, DownloadsWithTheReleaseKeyAndReportsFailures) {
    Updater& u = make();
    checkNow(true);
    EXPECT_EQ(u.phase(), UpdatePhase::ready(release()));
    // The key handed to the staging step is recorded by the fixture. It must be the one from the
    // setup, as the archive's signature is judged by it.
    EXPECT_EQ(stagedKey, key);
    EXPECT_EQ(u.staged()->manifest, release());

    // A newer release whose download fails: the staged folder (and the older release in it) goes.
    const UpdateManifest next = release(202612011200);
    setAnswer(next);
    // From here the staging step fails with this text until it is reset, while fetching the
    // manifest still works.
    stageError = QStringLiteral("The checksum is wrong.");
    surface->shown.clear();
    QFile::remove(log());
    checkNow(true);
    EXPECT_EQ(u.phase(), UpdatePhase::failed("The checksum is wrong."));
    EXPECT_FALSE(u.staged());
    EXPECT_FALSE(QFileInfo::exists(Updater::stagedFolder()));
    EXPECT_EQ(logLines(), QStringList{"download failed: The checksum is wrong."});
    EXPECT_EQ(surface->shown, (std::vector<Show>{{true, false}, {true, false}}));  // the check, then the failure
    // So a later check of the same build downloads it again instead of calling it ready.
    stageError.reset();
    checkNow(false);
    EXPECT_EQ(u.phase(), UpdatePhase::ready(next));
    // One good download, one that failed and one repeat: failed attempts count too, which proves
    // that the last check did download again.
    EXPECT_EQ(stagings, 3);
}

TEST_F(UpdaterTest, InstallAvailableDownloadsOnlyWhereTheCopyMayBeReplaced) {
    prefs()->setValue(QStringLiteral("updates.installAutomatically"), false);
    Updater& u = make();
    // The call acts on an available release only; from idle it must neither change the phase nor
    // fetch.
    u.installAvailable();  // not available: nothing
    EXPECT_EQ(u.phase(), UpdatePhase::idle());
    checkNow(false);
    ASSERT_EQ(u.phase(), UpdatePhase::available(release()));
    u.installAvailable();
    // The phase changes within the call itself, before any of the download is done. The end comes
    // later through the event loop, hence the wait on the next line.
    EXPECT_EQ(u.phase(), UpdatePhase::downloading(release()));
    ASSERT_TRUE(waitUntil([&] { return u.phase().is(Kind::ready); }));

    // A copy that can't replace itself downloads nothing and asks nothing: the window says why.
    location.isWritable = false;
    make();
    // From here the updater is reached through the fixture's member, which names the one made
    // last, not the reference held above.
    updater->setPhase(UpdatePhase::available(release()));
    updater->installAvailable();
    EXPECT_EQ(updater->phase(), UpdatePhase::available(release()));
    EXPECT_TRUE(surface->alerts.empty());
}

TEST_F(UpdaterTest, AnnouncementsOnceEachUnlessCritical) {
    prefs()->setValue(QStringLiteral("updates.installAutomatically"), false);
    Updater& u = make();
    checkNow(false);
    checkNow(false);
    EXPECT_EQ(surface->shown, (std::vector<Show>{{false, false}}));  // available, shown once without focus
    // The record joins the build and the phase. A repeat of the same pair is not announced, but
    // the same build turning from available to ready gives a different text and is announced
    // again.
    EXPECT_EQ(prefs()->value(QStringLiteral("updates.announcedBuild")), QVariant("202611011200-available"));
    u.installAvailable();
    ASSERT_TRUE(waitUntil([&] { return u.phase().is(Kind::ready); }));
    EXPECT_EQ(surface->shown.size(), 2u);  // ready is news again
    EXPECT_EQ(prefs()->value(QStringLiteral("updates.announcedBuild")), QVariant("202611011200-ready"));
    checkNow(false);
    EXPECT_EQ(surface->shown.size(), 2u);

    // A critical release floats and takes the focus at every check that finds it.
    setAnswer(release(202612011200, true));
    surface->shown.clear();
    // A new updater still finds the stored record, and the second check finds the same build
    // again; neither holds back a critical release.
    make();
    checkNow(false);
    checkNow(false);
    EXPECT_EQ(surface->shown, (std::vector<Show>{{true, true}, {true, true}}));
}

// ---- The previous launch's install ----

TEST_F(UpdaterTest, TheInstallReportOfThePreviousLaunch) {
    // Writes the record that a quitting launch leaves for the next one. The build is taken as a
    // variant so that a row can store the wrong type.
    const auto pending = [this](const QVariant& build) {
        prefs()->setValue(
            QStringLiteral("updates.pendingInstall"),
            QVariantMap{
                {"version", "1.2.0"}, {"build", build}, {"notes", QStringList{"One", "Two"}}, {"from", "1.1.0"}});
    };
    const QString resultFile = Updater::resultFile();
    const auto result = [&](const QByteArray& bytes) {
        QDir().mkpath(Updater::updatesFolder());
        testing::writeAll(resultFile, bytes);
    };
    const QString fixed = "The update to 1.2.0 didn't finish. Halvora tries again the next time it quits.";
    // The first row needs the raw string delimiter j, because its text holds a bracket followed by
    // a quote, which would end a plain raw string. In the last row the digits are those of the
    // running build, yet as text they don't count as a match, so the install is reported as
    // unfinished.
    const struct Case {
        const char* name;
        QVariant build;
        std::optional<QByteArray> file;
        InstallReport report;
    } cases[] = {
        {"installed",
         qlonglong(running().build),
         QByteArray(R"j({"ok":true,"installed":"1.1.0 (1)"})j"),
         {true, "1.2.0", {"One", "Two"}, std::nullopt}},
        {"failed with the helper's words",
         qlonglong(1),
         QByteArray(R"({"ok":false,"message":"<b>No room</b>"})"),
         {false, "1.2.0", {}, QString("<b>No room</b>")}},
        {"no result file", qlonglong(1), std::nullopt, {false, "1.2.0", {}, fixed}},
        {"\"ok\" isn't a truth value",
         qlonglong(1),
         QByteArray(R"({"ok":"false","message":"forged"})"),
         {false, "1.2.0", {}, fixed}},
        {"a result too large to be one",
         qlonglong(1),
         QByteArray(R"({"ok":false,"message":")") + QByteArray(70000, 'x') + QByteArray(R"("})"),
         {false, "1.2.0", {}, fixed}},
        {"a build that isn't a number", QString("202610010000"), std::nullopt, {false, "1.2.0", {}, fixed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending(c.build);
        // Removed even though start() should have consumed it, so that a row without a file really
        // has none.
        QFile::remove(resultFile);
        if (c.file) result(*c.file);
        surface->shown.clear();
        Updater& u = make();
        u.start();
        EXPECT_EQ(u.report(), c.report);
        // Reading the report uses up both the file and the record, already at start() and before
        // the window is shown, so a launch that ends early doesn't leave them to be reported
        // twice.
        EXPECT_FALSE(QFileInfo::exists(resultFile));
        EXPECT_FALSE(prefs()->contains(QStringLiteral("updates.pendingInstall")));
        EXPECT_TRUE(surface->shown.empty());
        // The report is known at once, but its window waits 1.5 s after the launch; the two steps
        // pin that moment to the millisecond.
        timers->advance(1499ms);
        EXPECT_TRUE(surface->shown.empty());
        timers->advance(1ms);
        EXPECT_EQ(surface->shown, (std::vector<Show>{{true, false}}));
        // Reported once: the next launch has nothing to say.
        auto& again = make();
        again.start();
        EXPECT_EQ(again.report(), std::nullopt);
    }
}

TEST_F(UpdaterTest, AResultFileThatIsAPipeDoesNotHoldTheLaunch) {
    prefs()->setValue(QStringLiteral("updates.pendingInstall"),
                                QVariantMap{{"version", "1.2.0"}, {"build", 1}});
    QDir().mkpath(Updater::updatesFolder());
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here. A plain open in start() would hang the test; instead the pipe is treated like a
    // missing result.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Updater::resultFile()).constData(), 0600), 0);
    Updater& u = make();
    u.start();
    ASSERT_TRUE(u.report());
    EXPECT_EQ(u.report()->message,
              QString("The update to 1.2.0 didn't finish. Halvora tries again the next time it quits."));
}

// ---- Restart, quit hand-off ----

TEST_F(UpdaterTest, RestartToUpdateWaitsForTheTestToEnd) {
    Updater& u = make();
    u.restartToUpdate();  // nothing staged
    EXPECT_EQ(terminations, 0);
    checkNow(false);
    ASSERT_EQ(u.phase(), UpdatePhase::ready(release()));

    // A run that isn't finished makes the updater ask before it restarts.
    TestRun run;
    run.driveName = QStringLiteral("Backup");
    tests.setRun(run);
    // Answers are positions in the alert's list of buttons, so 0 is the first one and 1 is Cancel.
    surface->answers = {1};  // "Cancel"
    u.restartToUpdate();
    ASSERT_EQ(surface->alerts.size(), 1u);
    EXPECT_EQ(surface->alerts[0], (UpdateAlert{"Restart when this is done?",
                                               "A drive test is running. Halvora restarts to update as soon as it "
                                               "finishes; nothing is interrupted.",
                                               {"Restart When Done", "Cancel"}}));
    EXPECT_EQ(u.waitingToRestart(), std::nullopt);
    EXPECT_EQ(terminations, 0);

    surface->answers = {0};  // "Restart When Done"
    u.restartToUpdate();
    EXPECT_EQ(u.waitingToRestart(), QString("A drive test is running."));
    // The wait looks again on a timer. After 10 s of a running test the answer must still be no,
    // and the same holds while it is paused.
    timers->advance(10s);
    EXPECT_EQ(terminations, 0);
    // Paused, the test still holds the restart, and the wait says it is paused.
    tests.setPaused(true);
    timers->advance(10s);
    EXPECT_EQ(u.waitingToRestart(), QString("A drive test is paused."));
    EXPECT_EQ(terminations, 0);
    tests.setPaused(false);
    run.finished = true;
    tests.setRun(run);
    // Two seconds are enough for the wait to notice the finished run; nothing has to be called
    // from the test's side.
    timers->advance(2s);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(u.isRestarting());
    EXPECT_EQ(u.waitingToRestart(), std::nullopt);
    // The fixture only counts terminations, so the step the application takes on its way out is
    // called by hand. That call, not the restart request, is what starts the helper.
    u.applicationWillTerminate();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_TRUE(launched[0].relaunch);
    EXPECT_EQ(logLines().last(), "installing 1.2.0 (202611011200) over 1.1.0 (202610010000), relaunching");
}

TEST_F(UpdaterTest, RestartWaitsEndedOrSkipped) {
    Updater& u = make();
    checkNow(false);
    // An open sheet blocks; "Don't Restart" ends the wait without restarting.
    surface->sheet = true;
    surface->answers = {0};
    u.restartToUpdate();
    EXPECT_EQ(u.waitingToRestart(), UpdaterTexts::kDialogOpen);
    // Clearing the text is what "Don't Restart" does. The sheet is closed before the clock moves,
    // so a wait that was still alive would restart within the 4 s.
    u.setWaitingToRestart(std::nullopt);
    surface->sheet = false;
    timers->advance(4s);
    EXPECT_EQ(terminations, 0);
    // The sheet closes while the question is open: the restart comes at once.
    surface->sheet = true;
    surface->answers = {0};
    // Runs while the alert is being answered. The updater has to look at the sheet again after the
    // answer, and no timer is moved here, so the restart can't come from a later look.
    surface->whileOpen = [this](const UpdateAlert&) { surface->sheet = false; };
    u.restartToUpdate();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(u.waitingToRestart(), std::nullopt);
}

TEST_F(UpdaterTest, TheQuitHandOff) {
    Updater& u = make();
    u.applicationWillTerminate();  // nothing staged
    checkNow(false);
    // A release is staged in both rounds, but the phase is not ready, and the hand-off goes by the
    // phase.
    for (const UpdatePhase& other : {UpdatePhase::available(release()), UpdatePhase::failed("x")}) {
        u.setPhase(other);
        u.applicationWillTerminate();
    }
    EXPECT_TRUE(launched.empty());

    // The Mac powers off: no helper unless a restart was asked for.
    u.setPhase(UpdatePhase::ready(release()));
    u.start();
    workspace->powerOff.front()();
    u.applicationWillTerminate();
    EXPECT_TRUE(launched.empty());

    // The helper can't start: one line, no record.
    make();
    checkNow(false);
    launchError = QStringLiteral("The update has no installer.");
    updater->applicationWillTerminate();
    EXPECT_EQ(logLines().last(), "could not start the installer: The update has no installer.");
    // The record is written only once the helper runs. Otherwise the next launch would report an
    // unfinished install that never began.
    EXPECT_FALSE(prefs()->contains(QStringLiteral("updates.pendingInstall")));

    // An ordinary quit.
    launchError.reset();
    // The failed start above doesn't use up the hand-off: the same updater tries again and
    // succeeds. The second call then finds the helper started and launches no other.
    updater->applicationWillTerminate();
    updater->applicationWillTerminate();
    ASSERT_EQ(launched.size(), 1u);
    UpdateInstaller::Options expected;
    expected.pid = 4242;
    expected.source = Updater::stagedFolder() + "/app";
    expected.target = app;
    expected.credentialsOnStdin = true;
    expected.log = log();
    expected.result = Updater::resultFile();
    // Compared as the command line the helper receives. Relaunching is left unset in the expected
    // options, since an ordinary quit must not open the app again.
    EXPECT_EQ(launched[0].arguments(), expected.arguments());
    EXPECT_TRUE(updater->helperStarted());
    EXPECT_EQ(logLines().last(), "installing 1.2.0 (202611011200) over 1.1.0 (202610010000)");
    // These four values are what the next launch builds its install report from, so their names
    // and types must match what it reads.
    const QVariantMap pending = prefs()->value(QStringLiteral("updates.pendingInstall")).toMap();
    EXPECT_EQ(pending.value("version"), QVariant("1.2.0"));
    // Read as a 64-bit number, because a build such as 202611011200 doesn't fit in 32 bits.
    EXPECT_EQ(pending.value("build").toLongLong(), 202611011200);
    EXPECT_EQ(pending.value("notes").toStringList(), release().notes);
    EXPECT_EQ(pending.value("from"), QVariant("1.1.0"));
}

}  // namespace
}  // namespace halvora::update_updater_test
