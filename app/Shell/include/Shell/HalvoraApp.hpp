// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application's shell: its windows and menus, and its delegate, which starts the
// services at launch and decides when the application may quit. (The entry point that picks the
// process's mode is EntryPoint.hpp; it starts this through the desktop module.)
//
// - `QuitRules`: the wording and the decisions of quitting, as plain functions.
// - `AppDelegate`: start-up in a fixed order, the last-window rule, reopening, and the quit rule
//   with its question while a drive test runs.
// - `CommandRules` and `DriveCommands`: the menu commands with their titles, enabling and
//   shortcuts, following the stores as they change.
// - `HalvoraApp`: the scenes (the main window "main", the help window "help", the settings window
//   "settings"; one of each, brought forward when opened again; help and settings open centred on
//   the main window and close with Ctrl+W or Escape), built over the shared stores with
//   the `ShellServices` it is given, and the one quit path that the
//   Quit command, the last window, SIGTERM, SIGINT and the session's end all take. Whichever way
//   the quit comes, a drive test still running is stopped and its temporary file removed before
//   the process ends.
//
// Everything but the rules runs on the main thread of a QApplication.
#pragma once

#include <QKeySequence>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Model/Platform.hpp"
#include "Model/TestPlans.hpp"
#include "Views/ShellServices.hpp"

class QAction;
class QMessageBox;
class QMenuBar;
class QSocketNotifier;

namespace zelvar::platform::os {
class FileLock;
}

namespace halvora {

class AppState;
class DriveStore;
class TestCenter;
class WindowUI;

// ---- Quitting ----

namespace QuitRules {

// "A speed test is running on Backup (75 %). Quit anyway?" ("… is paused on …" while it is paused),
// with the words of the cancel question (Views/CancelQuestion.hpp), its note and its "Keep Testing".
QString question(const TestRun& run, bool paused);
QString quitButton();  // "Quit and Stop"
// What the notification says when the window closes and no tray icon can bring it back.
QString stillWatching();

// Whether closing the last window quits: not while the menu-bar item keeps the application
// running, and not while a test runs.
bool quitAfterLastWindow(bool showInMenuBar, bool keepRunningInMenuBar, bool testUnfinished);
// Whether a quit request waits for the user's answer.
bool askBeforeQuitting(bool testUnfinished, bool automation, bool restarting);

// How long a stopped test may take to end before the application quits anyway.
inline constexpr int kStopRounds = 50;
inline constexpr int kStopRoundMs = 100;

}  // namespace QuitRules

// Waits for the run of `tests` to end: up to `rounds` rounds, 100 ms each while the run
// is unfinished (at once once it has ended), then calls `done` on the main thread. The rounds
// count on `timers`, so tests can move them on by hand.
void waitForTestsToStop(QObject* context, const TestCenter& tests, Timers& timers, int rounds,
                        std::function<void()> done);

// Removes the temporary files this process's drive tests may have left in their folders (the
// run's volumes and the temporary folders) and answers how many it removed.
int removeOwnTestFiles(const std::optional<TestRun>& run);

class AppDelegate : public QObject {
    Q_OBJECT

public:
    enum class Reply { terminateNow, terminateLater };

    // Starts and stops the application's objects in `state`; the tray item is brought in line
    // through `shell`.
    explicit AppDelegate(AppState& state, ShellServices& shell = ShellServices::none(), QObject* parent = nullptr);

    // Start-up, in order: the icon when the copy runs outside a bundle, the desktop services
    // (notifications only for a bundle and without automation), the drive store, the menu-bar
    // item, the updater, the automation.
    void didFinishLaunching();
    // The termination really goes ahead: tells the updater.
    void willTerminate();
    bool shouldTerminateAfterLastWindowClosed() const;
    // Whether Halvora keeps watching with its window closed: shown in the tray and kept running there.
    bool keepsWatching() const;
    // The application was started again while running: shows the main window when none shows.
    bool handleReopen(bool hasVisibleWindows);
    // The last window closed and the application runs on with no tray icon to bring it back: a
    // notification says where it went, each time, in place of the one still shown (under
    // automation, a printed line). A click on it brings the window back; the server then takes it
    // away, so the next close needs one of its own.
    void sayStillWatching();
    // Terminate now, unless a test runs (and automation and an update restart are off): then the
    // quit question comes up once the event loop turns, and `replyToTerminate` gets the answer
    // (true: quit, after the test was stopped; false: keep running).
    Reply shouldTerminate();
    // The session ends while the quit question is open: the question goes as if "Quit and Stop"
    // had been chosen.
    void endQuestion();

    std::function<void(bool)> replyToTerminate;
    // Fills in the desktop's services in the set the application was made over; tests put fakes in
    // its place.
    std::function<void(Platform::Services&)> installServices;
    // The window the question is attached to, if any.
    std::function<QWidget*()> questionParent;

private:
    void ask(const TestRun& run);
    bool testUnfinished() const;

    QPointer<QMessageBox> question_;
    bool questionEnded_ = false;

    AppState& state_;
    ShellServices& shell_;
};

// ---- Menu commands ----

namespace CommandRules {

enum class Command {
    openHalvora,
    exportReport,
    settings,
    quit,
    checkNow,
    checkEveryDrive,
    runTests,
    pauseTest,
    cancelTest,
    eject,
    rename,
    systemData,
    nextDrive,
    previousDrive,
    overview,
    history,
    details,
    help,
    about,
};

// What the commands' titles and enabling depend on.
struct State {
    // A drive key or "system-data": the drive of the sheet or question in front of the window
    // while one is up, else the window's selection.
    std::optional<std::string> selection;
    bool sheetUp = false;                  // a sheet or the Forget question is up on the window
    bool connected = false;                // the selection is a connected drive
    bool internal = false;                 // … that is internal
    bool testingSelected = false;          // … that a test runs on
    bool runUnfinished = false;
    bool paused = false;
    bool pausable = false;  // the run's current test exists and is not a filesystem check
};

// What the commands act on: the drive of the sheet or the Forget question in front of the window,
// else the window's selection.
std::optional<std::string> subject(const WindowUI& ui);
// The state of the store, the test centre and the window now.
State current(const DriveStore& store, const TestCenter& tests, const WindowUI& ui);
QString title(Command command, const State& state);
bool enabled(Command command, const State& state);
QKeySequence shortcut(Command command);

}  // namespace CommandRules

class DriveCommands : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QString&)> openWindow;
        std::function<void()> quit;
    };

    // Fills the menu bar with the File, Drive, View and Help menus, working on the application's
    // objects in `state` and the window's state `ui`; "Export Report…" goes to `shell`.
    DriveCommands(QMenuBar* bar, Actions actions, AppState& state, WindowUI& ui,
                  ShellServices& shell = ShellServices::none(), QObject* parent = nullptr);

    QAction* action(CommandRules::Command command) const { return actions_.at(command); }
    // Every command, for windows that take their shortcuts too.
    QList<QAction*> all() const;
    // Titles and enabling after the stores.
    void refresh();

private:
    QAction* make(CommandRules::Command command, std::function<void()> run);
    // Runs `act` with the selection as it is when the command runs; nothing without one.
    std::function<void()> withSelection(std::function<void(const std::string&)> act) const;

    AppState& state_;
    WindowUI& ui_;
    std::map<CommandRules::Command, QAction*> actions_;
};

// ---- The application ----

namespace SceneRules {

// Where a help or settings window of `size` opens: centred over the main window's frame `over`,
// moved no more than it takes to lie on the `screen` area (its top and leading edges on the
// screen's when it is the larger).
QPoint centredOver(const QRect& over, const QSize& size, const QRect& screen);

}  // namespace SceneRules

class HalvoraApp : public QObject {
    Q_OBJECT

public:
    // Needs a QApplication. Makes the delegate and the main window's host; `launch` shows it. The
    // windows, menus and delegate work on the application's objects in `state` and the window's
    // state `ui`, and reach report export and the tray item through `shell`; all three outlive
    // this.
    HalvoraApp(AppState& state, WindowUI& ui, ShellServices& shell = ShellServices::none(), QObject* parent = nullptr);
    ~HalvoraApp() override;

    // Sets up the QApplication as the desktop application needs it (its names, no quitting on the
    // last window, the focus ring, the scroll bars).
    static void prepare();
    // Runs a shell made over a prepared QApplication from launch to quit: the exit status. With
    // HALVORA_LAUNCH_PROBE set it prints "first paint" once the main window has painted, and quits.
    static int run(HalvoraApp& shell);

    AppDelegate& delegate() { return delegate_; }
    DriveCommands* commands() const { return commands_; }

    // Makes and shows the main window, then runs the delegate's start-up. Started at login while
    // Halvora keeps watching, it starts in the tray without the window; where there is no tray
    // icon, it says where it went, or shows the window where no second start could reach it.
    void launch();
    // Set by the composition root when the desktop started it at login ("--at-login").
    bool startedAtLogin = false;

    // Opens the window with the identifier ("main", "help", "settings" or "about"), making it when
    // there is none and bringing it forward when there is.
    void openWindow(const QString& id);
    QMainWindow* mainWindow() const { return main_; }
    QWidget* helpWindow() const { return help_; }
    QWidget* settingsWindow() const { return settings_; }
    QWidget* aboutWindow() const { return about_; }

    // Who asks to quit: the person (the Quit command, the last window, the tray's Quit), or the
    // session that ends (SIGTERM, SIGINT, the session manager's end of the session).
    enum class QuitFrom { person, session };
    // The one quit path. The person is asked while a drive test runs; the session's end is never
    // asked, not even when a question is open already: the test is stopped as Cancel stops it
    // and Halvora quits.
    void requestQuit(QuitFrom from = QuitFrom::person);
    // Whether the user is being asked, or the quit is under way.
    bool asking() const { return phase_ == Phase::asking; }
    bool quitting() const { return phase_ == Phase::quitting; }
    // Whether a test was still running when the application let go of it.
    bool testStillRunning() const { return testStillRunning_; }

    // One copy runs per data folder. The first copy holds a lock of its data folder in the user's
    // runtime folder for as long as it lives, and, where there is a session bus, a name of that
    // folder on it ("com.kestrune.halvora.folder_<16 hex digits>"). Launching the application
    // again on that folder reopens the running copy, as clicking its icon would: the later copy
    // asks it on the bus and gets `handedOver` (and should end); where it can't reach it (either
    // copy without a bus), it says so on standard error and gets `alreadyRunning` (and should end).
    // A copy on another data folder (HALVORA_DATA_DIR) runs beside it.
    enum class Start { run, handedOver, alreadyRunning };
    Start becomeTheRunningCopy();
    // With another copy on this data folder: asks it on the session bus to show its window, or
    // says on standard error that it runs.
    Start handOver(const QString& folder, const QString& key);

    // SIGTERM and SIGINT become quit requests of the session; so does the session manager's quit
    // once it has said the session ends; QCoreApplication::quit() (the menu-bar item's Quit),
    // whoever calls it, is the person's.
    void watchQuitSignals();
    // Ends the event loop; `QCoreApplication::exit(0)` unless a test puts another in its place.
    std::function<void()> endRunLoop;
    // Whether a later start reaches this copy on the session bus to bring its window back: set once
    // this copy holds its name there. With no tray icon and no such way back, closing the last
    // window quits (a test running aside), so that no copy lingers that nothing can show again.
    bool reachableBySecondStart = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Phase { running, asking, quitting };

    void answer(bool quit);
    void quit(bool alreadyWaited);
    void ended();
    void lastWindowClosed();
    // A help or settings window: one of a kind, named, titled, taking the menus' shortcuts.
    QWidget* sceneWindow(QWidget* window, const QString& id, const QString& title);
    QMainWindow* makeMainWindow();

    AppState& state_;
    WindowUI& ui_;
    ShellServices& shell_;
    AppDelegate delegate_;
    DriveCommands* commands_ = nullptr;
    QPointer<QMainWindow> main_;
    QPointer<QWidget> help_;
    QPointer<QWidget> settings_;
    QPointer<QWidget> about_;
    Phase phase_ = Phase::running;
    bool testStillRunning_ = false;
    // The session manager said the session ends: its quit that follows is the session's.
    bool sessionEnding_ = false;
    QSocketNotifier* signals_ = nullptr;
    std::unique_ptr<zelvar::platform::os::FileLock> runningLock_;
};

}  // namespace halvora
