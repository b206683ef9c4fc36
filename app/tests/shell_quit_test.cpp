// SPDX-License-Identifier: GPL-3.0-or-later
// Quitting: the question's wording, the last-window and quit rules, both answers to the question,
// and the one quit path (menu, last window, signals) stopping a running drive test so that its
// temporary file never stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "Shell/HalvoraApp.hpp"
#include "Shell/HelpView.hpp"
#include "Model/WindowOpener.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/Controls.hpp"
#include "app_tests/shell_support.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/fake_shell_services.hpp"
#include "app_tests/waits.hpp"

namespace halvora::shell_quit_test {
namespace {

using testing::ScopedEnv;
using testing::StoresTest;
using testing::waitUntil;
using namespace std::chrono_literals;

TestRun runOf(const QString& drive, std::vector<TestKind> kinds, int index, std::optional<double> progress) {
    TestRun run;
    run.driveKey = "key";
    run.driveName = drive;
    for (const TestKind kind : kinds) run.tests.push_back({kind, Volume{}, 0});
    run.index = index;
    if (progress && index < int(kinds.size())) {
        JobSnapshot s;
        s.kind = jobKind(kinds[std::size_t(index)]);
        s.state = JobState::Running;
        s.progress.fraction = progress;
        run.snapshots[std::string(rawValue(kinds[std::size_t(index)]))] = s;
    }
    return run;
}

// The question names the test running now and how far that test is itself, as its banner shows it
// (never the whole run's share under the current test's name), and what stopping it leaves behind.
TEST(QuitRulesTest, TheQuestionNamesTheTestItsOwnProgressAndWhatStoppingLeaves) {
    struct Case {
        TestRun run;
        bool paused;
        const char* question;
        const char* informative;
    };
    const char* removed = "The test stops and its temporary file is removed.";
    const Case cases[] = {
        {runOf("Backup", {TestKind::readFiles, TestKind::speed}, 1, 0.5), false,
         "A speed test is running on Backup (50 %). Quit anyway?", removed},
        {runOf("Backup", {TestKind::readFiles, TestKind::speed}, 1, 0.5), true,
         "A speed test is paused on Backup (50 %). Quit anyway?", removed},
        {runOf("Macintosh HD", {TestKind::readFiles}, 0, 0.999), false,
         "A read test is running on Macintosh HD (99 %). Quit anyway?",
         "The test stops. It only reads, so it leaves nothing behind."},
        {runOf("T7", {TestKind::freeSpace}, 0, std::nullopt), false,
         "A free-space test is running on T7 (0 %). Quit anyway?", removed},
        // The check's progress isn't counted.
        {runOf("Data", {TestKind::speed, TestKind::fsCheck}, 1, 0.1), false,
         "A filesystem check is running on Data. Quit anyway?",
         "The check stops. It only reads, so it leaves nothing behind."},
        // Past its last test but not yet marked finished: nothing runs that has a share done.
        {runOf("Backup", {TestKind::readFiles, TestKind::speed}, 2, std::nullopt), false,
         "A test is running on Backup. Quit anyway?", "The test stops."},
        {runOf("Backup", {TestKind::readFiles, TestKind::speed}, 2, std::nullopt), true,
         "A test is paused on Backup. Quit anyway?", "The test stops."},
        // A drive name is taken as it is, a place holder's spelling included.
        {runOf("<b>Disk</b> 100 %", {TestKind::speed}, 0, 0.25), false,
         "A speed test is running on <b>Disk</b> 100 % (25 %). Quit anyway?", removed},
        {runOf("Disk %1", {TestKind::speed}, 0, 0.25), true, "A speed test is paused on Disk %1 (25 %). Quit anyway?",
         removed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuitRules::question(c.run, c.paused), QString::fromUtf8(c.question));
        EXPECT_EQ(CancelRules::informativeText(c.run), QString::fromUtf8(c.informative)) << c.question;
    }
}

TEST(QuitRulesTest, LastWindowAndQuitRules) {
    struct Window {
        bool menuBar, keepRunning, testing, quits;
    };
    for (const Window w : {Window{true, true, false, false}, Window{true, true, true, false},
                           Window{false, true, false, true}, Window{true, false, false, true},
                           Window{false, false, true, false}, Window{true, false, true, false},
                           Window{false, false, false, true}})
        EXPECT_EQ(QuitRules::quitAfterLastWindow(w.menuBar, w.keepRunning, w.testing), w.quits)
            << w.menuBar << w.keepRunning << w.testing;
    struct Quit {
        bool testing, automation, restarting, asks;
    };
    for (const Quit q : {Quit{false, false, false, false}, Quit{true, false, false, true},
                         Quit{true, true, false, false}, Quit{true, false, true, false}})
        EXPECT_EQ(QuitRules::askBeforeQuitting(q.testing, q.automation, q.restarting), q.asks)
            << q.testing << q.automation << q.restarting;
}

TEST(SceneRulesTest, HelpAndSettingsOpenCentredOverTheMainWindowAndOnTheScreen) {
    struct Case {
        const char* what;
        QRect main;
        QSize window;
        QPoint at;
    };
    const QRect screen(0, 0, 1920, 1080);
    const Case cases[] = {
        {"settings over a window in the middle", {400, 200, 1040, 700}, {560, 488}, {640, 306}},
        {"help over the smallest window", {100, 100, 760, 520}, {820, 600}, {70, 60}},
        {"pushed right off the leading edge", {0, 300, 760, 520}, {820, 600}, {0, 260}},
        {"pushed up off the bottom edge", {1000, 700, 760, 370}, {560, 488}, {1100, 592}},
        {"pushed left off the trailing edge", {1700, 100, 200, 200}, {560, 488}, {1360, 0}},
        {"larger than the screen: its top and leading edges on the screen's", {0, 0, 800, 600}, {2000, 1200}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(SceneRules::centredOver(c.main, c.window, screen), c.at) << c.what;
    // A second screen to the right and below: its own edges hold.
    EXPECT_EQ(SceneRules::centredOver({1900, 1100, 300, 200}, {560, 488}, {1920, 1080, 1280, 1024}), QPoint(1920, 1080));
}

// The shell on the demo stores, with its event loop's end recorded instead of taken.
class QuitTest : public StoresTest {
protected:
    QuitTest() {
        app.delegate().installServices = [](Platform::Services&) {};
        // As on a desktop with a session bus, where a second start brings the window back.
        app.reachableBySecondStart = true;
        app.endRunLoop = [this] {
            ++ends;
            filesAtEnd = testing::ownTestFiles(scratch.path());
        };
    }
    ~QuitTest() override {
        testing::forgetUnansweredQuestions();
        // A run made up by a test has no job to end it; the real ones have ended by now.
        if (tests.run() && !tests.run()->finished) tests.setRun(std::nullopt);
        shellParts() = {};
        delete app.mainWindow();
    }

    // Halvora keeps watching from the tray; the icon is there while `iconShown` holds.
    void keepWatching(bool on = true) {
        prefs.set(Prefs::kShowInMenuBar, on);
        prefs.set(Prefs::kKeepRunningInMenuBar, on);
        shell.onTrayItemShown = [this] { return iconShown; };
    }
    bool iconShown = true;
    // Marks the made-up run finished.
    void finishTheRun() {
        TestRun done = *tests.run();
        done.finished = true;
        tests.setRun(done);
    }

    // A speed test on the scratch folder, held paused while its file exists.
    void startHeldTest() {
        startDemo();
        Volume v;
        v.device_name = "disk6s1";
        v.name = "T7";
        v.mount_point = scratch.path().toStdString();
        v.size = 1'000'000'000;
        v.free = 400'000'000;
        QObject observer;
        QObject::connect(&tests, &TestCenter::runChanged, &observer, [this] {
            if (tests.run() && !tests.paused() && tests.run()->snapshots.count("speed")) tests.pause();
        });
        // The speed test needs only its file's room on whatever disk holds the temporary folder.
        tests.start("PSSD T7|S5SXNS0R000000", {{TestKind::speed, v, 64 * 1024 * 1024}});
        ASSERT_TRUE(waitUntil([this] {
            const auto& run = *tests.run();
            const auto it = run.snapshots.find("speed");
            return it != run.snapshots.end() && it->second.state == JobState::Paused;
        }));
        ASSERT_EQ(testing::ownTestFiles(scratch.path()).size(), 1);
    }
    // Moves the clock on, as fast as real time goes, until the shell has let go of its event loop.
    bool waitForEnd() {
        QElapsedTimer clock;
        clock.start();
        return waitUntil([&] {
            if (clock.elapsed() >= 100) {
                clock.restart();
                timers->advance(100ms);
            }
            return ends > 0;
        });
    }

    QTemporaryDir scratch;
    testing::FakeShellServices shell;
    HalvoraApp app{state, ui, shell};
    int ends = 0;
    QStringList filesAtEnd;
};

TEST_F(QuitTest, WithoutATestTheApplicationQuitsAtOnce) {
    app.launch();
    app.requestQuit();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(app.quitting());
    // Further requests change nothing.
    app.requestQuit();
    EXPECT_EQ(ends, 1);
}

TEST_F(QuitTest, KeepTestingCancelsTheQuitAndTheTestGoesOn) {
    startHeldTest();
    QString text, informative;
    QStringList buttons;
    testing::answerNextQuestion("Keep Testing", [&](QMessageBox& box) {
        text = box.text();
        informative = box.informativeText();
        for (QAbstractButton* b : box.buttons()) buttons << b->text();
        EXPECT_EQ(box.defaultButton()->text(), "Keep Testing");
    });
    app.requestQuit();
    EXPECT_TRUE(app.asking());
    ASSERT_TRUE(waitUntil([this] { return !app.asking(); }));
    // The test is held paused, and the question says so, its number kept with its unit.
    EXPECT_EQ(text, "A speed test is paused on Samsung PSSD T7 (0\u00A0%). Quit anyway?");
    EXPECT_EQ(informative, "The test stops and its temporary file is removed.");
    EXPECT_TRUE(buttons.contains("Keep Testing") && buttons.contains("Quit and Stop")) << buttons.join(", ");
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(tests.run()->finished);
    EXPECT_EQ(testing::ownTestFiles(scratch.path()).size(), 1);

    // A later request asks again; this time the test stops and its file goes before the end.
    testing::answerNextQuestion("Quit and Stop");
    app.requestQuit();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(tests.run()->finished);
    EXPECT_EQ(tests.run()->snapshots.at("speed").state, JobState::Cancelled);
    EXPECT_EQ(filesAtEnd, QStringList());
    EXPECT_FALSE(app.testStillRunning());
}

TEST_F(QuitTest, QuitAndStopWaitsAtMostFiftyRoundsForATestThatWillNotStop) {
    startDemo();
    // A run with no job behind it never reports its end.
    tests.setRun(runOf("Backup", {TestKind::speed}, 0, 0.5));
    bool replied = false;
    app.delegate().replyToTerminate = [&](bool quit) {
        replied = true;
        EXPECT_TRUE(quit);
    };
    testing::answerNextQuestion("Quit and Stop");
    ASSERT_EQ(app.delegate().shouldTerminate(), AppDelegate::Reply::terminateLater);
    ASSERT_TRUE(waitUntil([this] { return tests.run()->stopped; }));
    for (int round = 1; round < QuitRules::kStopRounds; ++round) timers->advance(100ms);
    EXPECT_FALSE(replied);
    timers->advance(100ms);
    EXPECT_TRUE(replied);
}

TEST_F(QuitTest, QuitAndStopRepliesOnceTheRunHasEnded) {
    startDemo();
    tests.setRun(runOf("Backup", {TestKind::speed}, 0, 0.5));
    int replies = 0;
    app.delegate().replyToTerminate = [&](bool) { ++replies; };
    testing::answerNextQuestion("Quit and Stop");
    app.delegate().shouldTerminate();
    ASSERT_TRUE(waitUntil([this] { return tests.run()->stopped; }));
    timers->advance(300ms);
    EXPECT_EQ(replies, 0);
    TestRun ended = *tests.run();
    ended.finished = true;
    tests.setRun(ended);
    timers->advance(100ms);
    EXPECT_EQ(replies, 1);
    timers->advance(10s);
    EXPECT_EQ(replies, 1);
}

TEST_F(QuitTest, UnderAutomationNoOneIsAskedButTheTestStillStopsFirst) {
    startHeldTest();
    ScopedEnv automation("HALVORA_AUTOMATION", QByteArray("/nonexistent"));
    app.requestQuit();
    EXPECT_FALSE(app.asking());
    EXPECT_TRUE(app.quitting());
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(tests.run()->finished);
    EXPECT_EQ(filesAtEnd, QStringList());
}

TEST_F(QuitTest, DuringAnUpdateRestartNoOneIsAskedButTheTestStillStopsFirst) {
    startHeldTest();
    int told = 0;
    shellParts().updaterIsRestarting = [] { return true; };
    shellParts().updaterWillTerminate = [&] { ++told; };
    app.requestQuit();
    EXPECT_FALSE(app.asking());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(filesAtEnd, QStringList());
    EXPECT_EQ(told, 1);
}

TEST_F(QuitTest, ATestThatWillNotStopLeavesNoFileOfOursBehind) {
    startDemo();
    ScopedEnv automation("HALVORA_AUTOMATION", QByteArray("/nonexistent"));
    TestRun run = runOf("Backup", {TestKind::speed}, 0, 0.5);
    run.tests[0].volume.mount_point = scratch.path().toStdString();
    tests.setRun(run);
    const QString own = scratch.filePath(QStringLiteral(".zelvar-speed-%1-77.tmp").arg(::getpid()));
    const QString other = scratch.filePath(".zelvar-speed-1-77.tmp");
    testing::writeAll(own, "x");
    testing::writeAll(other, "x");
    app.requestQuit();
    for (int round = 1; round < QuitRules::kStopRounds; ++round) timers->advance(100ms);
    EXPECT_EQ(ends, 0);
    timers->advance(100ms);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(filesAtEnd, QStringList());
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(app.testStillRunning());
    // Kept as stopped where it was, for the next start to show.
    EXPECT_TRUE(tests.run()->finished);
    const std::vector<TestRecord> kept = RecordStore::loadTests()["key"];
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].state, JobState::Cancelled);
    EXPECT_EQ(kept[0].stoppedAt, 0.5);
}

// A session's end asks no one: SIGTERM (a logout, a shutdown, `systemctl stop`) and SIGINT stop
// the test as Cancel does, its file goes, its stopped result is kept for the next start to show, and
// Halvora quits.
class SessionEnd : public QuitTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionEnd, StopsTheTestAndQuitsWithoutAsking) {
    startHeldTest();
    app.watchQuitSignals();
    ASSERT_EQ(::raise(GetParam()), 0);
    ASSERT_TRUE(waitUntil([this] { return app.quitting(); }));
    bool asked = false;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] {
        asked = asked || app.asking() || qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (clock.elapsed() >= 100) {
            clock.restart();
            timers->advance(100ms);
        }
        return ends > 0;
    }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(filesAtEnd, QStringList());
    EXPECT_TRUE(tests.run()->finished);
    EXPECT_FALSE(app.testStillRunning());
    const std::vector<TestRecord> kept = RecordStore::loadTests()["PSSD T7|S5SXNS0R000000"];
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].state, JobState::Cancelled);
    EXPECT_TRUE(kept[0].stoppedAt);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnd, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The person was being asked when the session ended: the question goes, and the test stops and
// Halvora quits as though "Quit and Stop" had been chosen.
TEST_F(QuitTest, TheSessionsEndAnswersTheOpenQuestion) {
    startHeldTest();
    app.watchQuitSignals();
    testing::answerNextQuestion(QStringLiteral("(no button)"), [](QMessageBox& box) {
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(waitUntil([&box] { return !box.isVisible(); }));
    });
    app.requestQuit();
    EXPECT_TRUE(app.asking());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(filesAtEnd, QStringList());
    EXPECT_TRUE(tests.run()->finished);
    EXPECT_EQ(tests.run()->snapshots.at("speed").state, JobState::Cancelled);
}

TEST_F(QuitTest, SigintWithoutATestQuits) {
    app.launch();
    app.watchQuitSignals();
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(waitUntil([this] { return ends == 1; }));
}

TEST_F(QuitTest, AQuitAskedOfTheApplicationTakesTheQuitPathToo) {
    startHeldTest();
    app.watchQuitSignals();
    testing::answerNextQuestion("Keep Testing");
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &quit));
    EXPECT_TRUE(app.asking());
    ASSERT_TRUE(waitUntil([this] { return !app.asking(); }));
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(tests.run()->finished);
    // Let the held test go.
    testing::answerNextQuestion("Quit and Stop");
    QCoreApplication::sendEvent(qApp, &quit);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(filesAtEnd, QStringList());
}

TEST_F(QuitTest, TheLastWindowQuitsOnlyWhenNothingKeepsTheApplication) {
    app.launch();
    // A test runs: closing the last window keeps the application.
    tests.setRun(runOf("Backup", {TestKind::speed}, 0, 0.5));
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    // The menu-bar item keeps it whatever runs.
    finishTheRun();
    prefs.set(Prefs::kShowInMenuBar, true);
    prefs.set(Prefs::kKeepRunningInMenuBar, true);
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    // Keeping it running needs the item shown.
    prefs.set(Prefs::kShowInMenuBar, false);
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 1);
}

// Kept running with its window closed and no tray icon to bring it back, Halvora says where it went
// each time (the desktop takes a clicked notification away, and the next close has none to click
// otherwise), as the one notification it replaces while shown; with the icon there it says nothing.
TEST_F(QuitTest, ClosedWithNoTrayIconItSaysWhereItWentEachTime) {
    QTemporaryDir root;
    testing::OwnInstall bundle(root.path());
    app.launch();
    keepWatching();
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(notifications->posted.empty());

    iconShown = false;
    emit qApp->lastWindowClosed();
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    ASSERT_EQ(notifications->posted.size(), 2u);
    for (const auto& posted : notifications->posted) {
        EXPECT_EQ(posted.identifier, notifications->posted[0].identifier);
        EXPECT_EQ(posted.body, "Halvora keeps watching your drives. Open it from the applications menu.");
    }
}

// With no tray icon and no session bus for a second start to reach it by, nothing could show the
// window again: closing it quits, unless a test runs.
TEST_F(QuitTest, ClosedWithNoWayBackItQuits) {
    app.launch();
    app.reachableBySecondStart = false;
    keepWatching();
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    iconShown = false;
    tests.setRun(runOf("Backup", {TestKind::speed}, 0, 0.5));
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 0);
    finishTheRun();
    emit qApp->lastWindowClosed();
    EXPECT_EQ(ends, 1);
}

TEST_F(QuitTest, StartUpRunsInOrderAndReopeningShowsTheMainWindow) {
    std::vector<QString> order;
    shell.onUpdateTrayItem = [&] {
        order.push_back(drives.engine() ? "menu bar after the store" : "menu bar before the store");
    };
    shellParts().startUpdater = [&] { order.push_back("updater"); };
    shellParts().startAutomation = [&] { order.push_back("automation"); };
    // The desktop's services go into the set the application was made over.
    app.delegate().installServices = [&](Platform::Services& filled) {
        order.push_back(&filled == &services ? "services" : "another set of services");
    };
    QApplication::setWindowIcon(QIcon());
    {
        testing::NoInstall none;
        app.launch();
    }
    EXPECT_EQ(order, (std::vector<QString>{"services", "menu bar after the store", "updater", "automation"}));
    // Outside the install's layout the icon is drawn, and no notifications are posted.
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(services.notifications, nullptr);

    QMainWindow* main = app.mainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->objectName(), "main");
    // The window's title follows the selection; with none it is the application's name.
    ui.setSelection(std::nullopt);
    EXPECT_EQ(main->windowTitle(), "Halvora");
    EXPECT_EQ(main->size(), QSize(1040, 700));
    main->close();
    EXPECT_TRUE(app.delegate().handleReopen(true));
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(app.delegate().handleReopen(false));
    EXPECT_TRUE(main->isVisible());
}

// Started at login ("--at-login"): in the tray while Halvora keeps watching; with no tray icon, one
// notification says where it went, or the window shows where no second start could reach it.
class LoginStartTest : public QuitTest {
protected:
    void start(bool watching, bool icon, bool reachable) {
        keepWatching(watching);
        iconShown = icon;
        app.startedAtLogin = true;
        app.reachableBySecondStart = reachable;
        app.launch();
    }
    bool windowShown() const { return app.mainWindow() && app.mainWindow()->isVisible(); }
    QTemporaryDir root;
    testing::OwnInstall bundle{root.path()};
};

TEST_F(LoginStartTest, WithoutKeepingWatchTheWindowOpens) {
    start(false, true, true);
    EXPECT_TRUE(windowShown());
}

TEST_F(LoginStartTest, KeepingWatchItStartsInTheTray) {
    start(true, true, true);
    EXPECT_FALSE(windowShown());
    EXPECT_TRUE(notifications->posted.empty());
    MainWindow::open();
    EXPECT_TRUE(windowShown());
}

TEST_F(LoginStartTest, WithNoTrayItSaysWhereItWent) {
    start(true, false, true);
    EXPECT_FALSE(windowShown());
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].body, QuitRules::stillWatching());
}

TEST_F(LoginStartTest, WithNoWayBackTheWindowOpens) {
    start(true, false, false);
    EXPECT_TRUE(windowShown());
    EXPECT_TRUE(notifications->posted.empty());
}

TEST_F(QuitTest, InstalledNotificationsStayUnlessAutomated) {
    QTemporaryDir root;
    testing::OwnInstall bundle(root.path());
    app.launch();
    EXPECT_EQ(services.notifications.get(), notifications.get());
    // Under automation the same start drops them.
    ScopedEnv automation("HALVORA_AUTOMATION", QByteArray("/nonexistent"));
    app.delegate().didFinishLaunching();
    EXPECT_EQ(services.notifications, nullptr);
}

TEST_F(QuitTest, WindowsAreSingleAndComeForwardAgain) {
    app.launch();
    app.openWindow("help");
    QWidget* help = app.helpWindow();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->objectName(), "help");
    EXPECT_EQ(help->windowTitle(), "Halvora Help");
    EXPECT_EQ(help->size(), QSize(820, 600));
    app.openWindow("help");
    EXPECT_EQ(app.helpWindow(), help);
    app.openWindow("settings");
    ASSERT_TRUE(app.settingsWindow());
    EXPECT_EQ(app.settingsWindow()->objectName(), "settings");
    EXPECT_EQ(app.settingsWindow()->width(), 560);
    // The opener the rest of the application uses reaches the same windows.
    state.opener.openHelp();
    EXPECT_EQ(app.helpWindow(), help);
    // Closed, the help window's content goes, and comes back on its first topic.
    help->close();
    ASSERT_TRUE(waitUntil([this] { return !app.helpWindow(); }));
    app.openWindow("help");
    EXPECT_TRUE(app.helpWindow());
    // The main window's shortcuts work from the other windows too; Escape closes them.
    EXPECT_TRUE(app.helpWindow()->actions().contains(app.commands()->action(CommandRules::Command::quit)));
    EXPECT_TRUE(app.helpWindow()->actions().contains(app.commands()->action(CommandRules::Command::cancelTest)));

    // Help › About Halvora: one window with the name, version, licence, address and commit.
    app.openWindow("about");
    QWidget* about = app.aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->windowTitle(), "About Halvora");
    app.openWindow("about");
    EXPECT_EQ(app.aboutWindow(), about);
    QStringList texts;
    for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
    for (auto* label : about->findChildren<TextLabel*>()) texts << label->text();
    const AboutRules::Facts facts = AboutRules::current();
    EXPECT_TRUE(texts.contains("Halvora")) << texts.join(" | ").toStdString();
    for (const QString& line : AboutRules::lines(facts)) EXPECT_TRUE(texts.contains(line)) << line.toStdString();
    EXPECT_FALSE(facts.version.isEmpty());
    EXPECT_TRUE(facts.address.startsWith("https://"));
    EXPECT_FALSE(facts.builtFrom.isEmpty());
}

TEST_F(QuitTest, HelpAndSettingsOpenOverTheMainWindowAndCloseWithCtrlWAndEscape) {
    app.launch();
    QMainWindow* main = app.mainWindow();
    main->setGeometry(20, 200, 760, 520);
    const QRect screen = main->screen()->availableGeometry();
    ASSERT_TRUE(screen.contains(main->frameGeometry())) << "the test screen holds the main window";
    struct Case {
        const char* id;
        std::function<QWidget*()> window;
        QKeyCombination key;
    };
    const Case cases[] = {
        {"settings", [this] { return app.settingsWindow(); }, Qt::CTRL | Qt::Key_W},
        {"settings", [this] { return app.settingsWindow(); }, QKeyCombination(Qt::Key_Escape)},
        {"help", [this] { return app.helpWindow(); }, Qt::CTRL | Qt::Key_W},
        {"help", [this] { return app.helpWindow(); }, QKeyCombination(Qt::Key_Escape)},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.id) + " " + QKeySequence(c.key).toString().toStdString();
        app.openWindow(QString::fromLatin1(c.id));
        QWidget* window = c.window();
        ASSERT_TRUE(window) << what;
        ASSERT_TRUE(testing::windowActive(window)) << what;
        // Centred on the main window along each side where the screen leaves room for it, else
        // held at the screen's leading edge (the help window is wider than the test's screen).
        const QRect placed = window->frameGeometry();
        QRect centred(QPoint(), placed.size());
        centred.moveCenter(main->frameGeometry().center());
        if (centred.left() >= screen.left() && centred.right() <= screen.right())
            EXPECT_EQ(placed.left(), centred.left()) << what;
        else
            EXPECT_EQ(placed.left(), screen.left()) << what;
        EXPECT_GE(centred.top(), screen.top()) << what;
        EXPECT_LE(centred.bottom(), screen.bottom()) << what;
        EXPECT_EQ(placed.top(), centred.top()) << what;
        QTest::keyClick(window, c.key.key(), c.key.keyboardModifiers());
        EXPECT_TRUE(waitUntil([&] { return !c.window(); })) << what << " closes the window";
    }
}

}  // namespace
}  // namespace halvora::shell_quit_test
