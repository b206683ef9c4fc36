// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "Shell/HalvoraApp.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/MainWindow.hpp"

namespace halvora {

namespace CommandRules {

// The key the commands act on. An open sheet's key wins, then the drive being forgotten, and only
// then the window's selection: with drive B selected and a sheet open for drive A, the answer is
// A. Empty when none of the three has a key.
std::optional<std::string> subject(const WindowUI& ui) {
    if (const auto& sheet = ui.sheet()) return sheet->key;
    if (const auto& forgetting = ui.forgetting()) return forgetting;
    return ui.selection();
}

// Takes one snapshot of everything title() and enabled() look at, so both stay plain functions of
// their arguments. A new condition on a command needs its field filled here, and its change signal
// connected in the DriveCommands constructor.
State current(const DriveStore& store, const TestCenter& tests, const WindowUI& ui) {
    State s;
    s.selection = subject(ui);
    s.sheetUp = ui.sheet() || ui.forgetting();
    // When the store has no drive for the subject, these three flags keep State's defaults, while
    // the selection stays set. That is how a command can tell a key without a drive from no key at
    // all.
    if (const auto drive = store.drive(s.selection)) {
        s.connected = true;
        s.internal = drive->internal;
        s.testingSelected = tests.isTesting(drive->key);
    }
    const auto& run = tests.run();
    s.runUnfinished = run && !run->finished;
    s.paused = tests.paused();
    // The bounds are checked before the list is read, because the index may lie outside it: with 3
    // tests, 0 to 2 reach the kind check, while -1 and 3 end as false. A file system check is the
    // one kind that can't be paused.
    s.pausable = s.runUnfinished && run->index >= 0 && run->index < int(run->tests.size()) &&
                 run->tests[std::size_t(run->index)].kind != TestKind::fsCheck;
    return s;
}

// Only runTests and pauseTest depend on the state; the other titles are fixed. That lets make()
// ask for a title with an empty state before the first refresh.
QString title(Command command, const State& s) {
    switch (command) {
        case Command::openHalvora:
            return QStringLiteral("Open Halvora");
        case Command::exportReport:
            return QStringLiteral("Export Report…");
        case Command::settings:
            return QStringLiteral("Settings…");
        case Command::quit:
            return QStringLiteral("Quit");
        case Command::checkNow:
            return QStringLiteral("Check Now");
        case Command::checkEveryDrive:
            return QStringLiteral("Check Every Drive");
        case Command::runTests:
            // The same command leads back to an unfinished run, so enabled() leaves it on then
            // even when the subject's drive is not connected.
            return s.runUnfinished ? QStringLiteral("Show Test") : QStringLiteral("Run Tests…");
        case Command::pauseTest:
            return s.paused ? QStringLiteral("Resume Test") : QStringLiteral("Pause Test");
        case Command::cancelTest:
            return QStringLiteral("Cancel Test");
        case Command::eject:
            return QStringLiteral("Eject");
        case Command::rename:
            return QStringLiteral("Rename…");
        case Command::systemData:
            return QStringLiteral("System Data");
        case Command::nextDrive:
            return QStringLiteral("Next Drive");
        case Command::previousDrive:
            return QStringLiteral("Previous Drive");
        case Command::overview:
            return QStringLiteral("Overview");
        case Command::history:
            return QStringLiteral("History");
        case Command::details:
            return QStringLiteral("Details");
        case Command::help:
            return QStringLiteral("Halvora Help");
        case Command::about:
            return QStringLiteral("About Halvora");
    }
    return {};
}

// Two passes: the first turns off what an open sheet must block, the second applies each command's
// own condition. Rename with a sheet up ends in the first pass although its key is valid; Next
// Drive without a sheet passes both and gets the default, true.
bool enabled(Command command, const State& s) {
    // System Data is a selection like a drive's, but not a drive: without this test Export Report
    // and Rename would be offered for it.
    const bool driveKey = s.selection && *s.selection != WindowUI::kSystemData;
    switch (command) {
        // They change the window behind the sheet (its drive, its page, the sheet itself): a sheet's
        // keys must not reach past it.
        case Command::runTests:
        case Command::rename:
        case Command::systemData:
        case Command::nextDrive:
        case Command::previousDrive:
        case Command::overview:
        case Command::history:
        case Command::details:
            if (s.sheetUp) return false;
            break;
        default:
            break;
    }
    switch (command) {
        // A key is enough here, connected or not; Check Now and Eject below need the drive itself.
        case Command::exportReport:
        case Command::rename:
            return driveKey;
        case Command::checkNow:
            return s.connected;
        case Command::runTests:
            return s.runUnfinished || s.connected;
        case Command::pauseTest:
            return s.runUnfinished && s.pausable;
        case Command::cancelTest:
            return s.runUnfinished;
        // Only a test on this very drive blocks ejecting it; a run busy with another drive
        // doesn't.
        case Command::eject:
            return s.connected && !s.internal && !s.testingSelected;
        default:
            return true;
    }
}

// An empty sequence means the command has no key. Each key must stay unique, and Ctrl+W and Escape
// must stay free: sceneWindow() gives them to closing the windows that also receive these actions,
// and Qt triggers neither of two actions that share a key in one window.
QKeySequence shortcut(Command command) {
    const auto ctrl = Qt::CTRL;
    const auto shiftCtrl = Qt::CTRL | Qt::SHIFT;
    switch (command) {
        case Command::openHalvora:
        case Command::about:
            return {};
        case Command::exportReport:
            return QKeySequence(shiftCtrl | Qt::Key_E);
        case Command::settings:
            return QKeySequence(ctrl | Qt::Key_Comma);
        case Command::quit:
            return QKeySequence(ctrl | Qt::Key_Q);
        case Command::checkNow:
            return QKeySequence(ctrl | Qt::Key_R);
        case Command::checkEveryDrive:
            return QKeySequence(shiftCtrl | Qt::Key_R);
        case Command::runTests:
            return QKeySequence(ctrl | Qt::Key_T);
        case Command::pauseTest:
            return QKeySequence(shiftCtrl | Qt::Key_P);
        case Command::cancelTest:
            // Never Escape, which closes menus, popovers and sheets: one key must not throw a
            // long test away.
            return QKeySequence(ctrl | Qt::Key_Period);
        case Command::eject:
            return QKeySequence(ctrl | Qt::Key_E);
        case Command::rename:
            return QKeySequence(Qt::Key_F2);
        case Command::systemData:
            return QKeySequence(shiftCtrl | Qt::Key_D);
        case Command::nextDrive:
            return QKeySequence(ctrl | Qt::Key_Down);
        case Command::previousDrive:
            return QKeySequence(ctrl | Qt::Key_Up);
        case Command::overview:
            return QKeySequence(ctrl | Qt::Key_1);
        case Command::history:
            return QKeySequence(ctrl | Qt::Key_2);
        case Command::details:
            return QKeySequence(ctrl | Qt::Key_3);
        case Command::help:
            return QKeySequence(Qt::Key_F1);
    }
    return {};
}

}  // namespace CommandRules

using CommandRules::Command;

// Wraps an action so that its key is looked up when it is triggered, not when the menu is built.
// With no subject nothing happens. The key is a local copy, so the action may change the selection
// or open a sheet while using it. The window state is held by reference and must outlive the
// action.
std::function<void()> DriveCommands::withSelection(std::function<void(const std::string&)> act) const {
    return [&ui = ui_, act = std::move(act)] {
        if (const auto selection = CommandRules::subject(ui)) act(*selection);
    };
}

DriveCommands::DriveCommands(QMenuBar* bar, Actions actions, AppState& state, WindowUI& ui, ShellServices& shell,
                             QObject* parent)
    : QObject(parent), state_(state), ui_(ui) {
    // Copied because the lambdas below run long after this parameter is gone.
    const auto openWindow = actions.openWindow;
    auto& store = state.drives;
    auto& tests = state.tests;

    // The main window is where these menus are: "Open Halvora" is the tray icon's, not the File
    // menu's, on this desktop.
    make(Command::openHalvora, [openWindow] { openWindow(QStringLiteral("main")); });
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(make(Command::exportReport, withSelection([&shell](const std::string& key) { shell.exportReport(key); })));
    file->addSeparator();
    file->addAction(make(Command::settings, [openWindow] { openWindow(QStringLiteral("settings")); }));
    file->addSeparator();
    file->addAction(make(Command::quit, actions.quit));

    QMenu* drive = bar->addMenu(QStringLiteral("&Drive"));
    drive->addAction(make(Command::checkNow,
                          withSelection([&store = state_.drives](const std::string& key) { store.check(key, true); })));
    drive->addAction(make(Command::checkEveryDrive, [&store = state_.drives] { store.checkAll(true); }));
    drive->addSeparator();
    drive->addAction(make(Command::runTests, [&ui = ui_] { ui.runTests(); }));
    // The choice is made from the pause state at the moment of the click, not from the title
    // shown.
    drive->addAction(make(Command::pauseTest, [&tests = state_.tests] {
        if (tests.paused())
            tests.resume();
        else
            tests.pause();
    }));
    // The active window may be Help or Settings rather than the main one, since sceneWindow() adds
    // these actions there too.
    drive->addAction(make(Command::cancelTest,
                          [this] { askToCancel(state_.tests, state_.services, QApplication::activeWindow()); }));
    drive->addSeparator();
    drive->addAction(
        make(Command::eject, withSelection([&store = state_.drives](const std::string& key) { store.eject(key); })));
    drive->addAction(make(Command::rename, withSelection([&ui = ui_](const std::string& key) {
                              ui.setSheet(WindowUI::Sheet::rename(key));
                          })));
    drive->addSeparator();
    drive->addAction(make(Command::systemData, [&ui = ui_] { ui.setSelection(std::string(WindowUI::kSystemData)); }));
    drive->addSeparator();
    drive->addAction(make(Command::nextDrive, [&ui = ui_] { ui.select(1); }));
    drive->addAction(make(Command::previousDrive, [&ui = ui_] { ui.select(-1); }));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(make(Command::overview, [&ui = ui_] { ui.setTab(PageTab::overview); }));
    view->addAction(make(Command::history, [&ui = ui_] { ui.setTab(PageTab::history); }));
    view->addAction(make(Command::details, [&ui = ui_] { ui.setTab(PageTab::details); }));
    view->addSeparator();

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(make(Command::help, [openWindow] { openWindow(QStringLiteral("help")); }));
    help->addSeparator();
    help->addAction(make(Command::about, [openWindow] { openWindow(QStringLiteral("about")); }));

    // Together with the drive list's and the test center's signals below, these cover what
    // current() reads.
    for (auto signal : {&WindowUI::selectionChanged, &WindowUI::sheetChanged, &WindowUI::forgettingChanged})
        connect(&ui, signal, this, &DriveCommands::refresh);
    connect(&store.list(), &DriveList::drivesChanged, this, &DriveCommands::refresh);
    for (auto signal : {&TestCenter::runChanged, &TestCenter::pausedChanged})
        connect(&tests, signal, this, &DriveCommands::refresh);
    // Until this call each action has its empty-state title and is enabled, whatever the state.
    refresh();
}

// Creates the action and records it under its command, which is how refresh() and all() find it.
// It is put in no menu here: the caller does that, and Open Halvora is left out. Call it once per
// command, as a second call would replace the entry and leave the first action without updates.
QAction* DriveCommands::make(Command command, std::function<void()> run) {
    auto* action = new QAction(CommandRules::title(command, {}), this);
    action->setShortcut(CommandRules::shortcut(command));
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    actions_[command] = action;
    return action;
}

// Includes Open Halvora, which is in no menu. The actions still belong to this object; windows
// that add them share the same titles and enabled states.
QList<QAction*> DriveCommands::all() const {
    QList<QAction*> out;
    for (const auto& [command, action] : actions_) out << action;
    return out;
}

// One snapshot serves all actions, so they agree with each other. Disabling an action also
// silences its shortcut, in each window it was added to.
void DriveCommands::refresh() {
    const CommandRules::State state = CommandRules::current(state_.drives, state_.tests, ui_);
    for (const auto& [command, action] : actions_) {
        action->setText(CommandRules::title(command, state));
        action->setEnabled(CommandRules::enabled(command, state));
    }
}

}  // namespace halvora
