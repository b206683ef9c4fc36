// SPDX-License-Identifier: GPL-3.0-or-later
// The window commands of the automation script: window lookup and the active look, snapshots,
// synthetic mouse input, the sheet, settings, help, menu-bar and update commands, and the list of
// open windows. Each is over when it calls `done`, its own settle delays included.
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "Automation/AutomationShell.hpp"
#include "Automation/AutomationWindows.hpp"
#include "Automation/Automation.hpp"
#include "Model/AppState.hpp"
#include "Model/Prefs.hpp"

namespace halvora::Automation::Windows {

namespace {

// Turns script lines into calls on the window, snapshot and shell routines, and passes `done`
// along so that the interpreter learns when each command is over. A command either calls `done`
// itself, hands it to `after` with one of the delays below (in seconds), or gives it to a routine
// that reports back later. Functions return while such a wait is pending, so what is needed
// afterwards travels inside the lambda as a copy or a guarded pointer. Commands that can't find
// their window still end through `done`, otherwise the script would stop there.
constexpr double kLookSettle = 0.3;
constexpr double kAppearanceSettle = 0.4;
constexpr double kSizeSettle = 0.3;
constexpr double kSheetSettle = 0.8;
constexpr double kSettingsSettle = 0.8;
constexpr double kPaneSettle = 0.6;
constexpr double kHelpSettle = 1.0;
constexpr double kMenubarSettle = 0.8;
constexpr double kSnapshotSettle = 0.25;
constexpr double kInputSettle = 0.5;
constexpr double kCloseSettle = 0.5;
constexpr double kWindowPoll = 0.1;
constexpr double kWindowWait = 60;

// Each call checks once, then either queues the next check and returns or finishes. `deadline` is
// a fixed point in milliseconds since the epoch, so requeuing never extends the wait. Running out
// of time ends the same way as finding a window: the list is printed and `done` runs.
void waitForWindow(qint64 deadline, Done done) {
    if (!mainWindow() && QDateTime::currentMSecsSinceEpoch() < deadline) {
        after(kWindowPoll, [deadline, done = std::move(done)]() mutable { waitForWindow(deadline, std::move(done)); });
        return;
    }
    print(Automation::printWindows());
    done();
}

void printIf(const std::optional<QString>& text) {
    if (text) print(*text);
}

// Under the active look the window is shown as the frontmost one first, and has a moment to draw.
void inActiveLook(QWidget* window, std::function<void()> take, Done done) {
    // With the look off, `take` and `done` both run before this function returns.
    if (!ActiveLook::isOn()) {
        take();
        done();
        return;
    }
    ActiveLook::refresh(window);
    // `take` runs after a delay in which windows can close, so it must not hold a bare widget
    // pointer.
    after(kSnapshotSettle, [take = std::move(take), done = std::move(done)] {
        take();
        done();
    });
}

}  // namespace

void activeLook(const Line& line, Done done) {
    // Only exactly "off" turns the look off; an empty argument turns it on.
    ActiveLook::set(line.rest != QStringLiteral("off"));
    after(kLookSettle, std::move(done));
}

void appearance(const Line& line, Done done) {
    setAppearance(line.rest);
    after(kAppearanceSettle, std::move(done));
}

void windowSize(const Line& line, Done done) {
    // Words that aren't numbers are dropped first: "900 x 700" arrives as 900 and 700.
    setWindowSize(numbers(line.args));
    after(kSizeSettle, std::move(done));
}

void sheet(Context context, const Line& line, Done done) {
    Automation::sheet(context.ui, context.state.tests, line.args);
    after(kSheetSettle, std::move(done));
}

void settings(const Line& line, Done done) {
    openSettings();
    // The pane name is copied because `line` is only a reference and may be gone when the timer
    // fires. A matching pane adds its own wait, 0.8 + 0.6 = 1.4 s in all; without a match the
    // command ends after 0.8 s.
    after(kSettingsSettle, [pane = line.rest, done]() mutable {
        if (pressPane(pane))
            after(kPaneSettle, std::move(done));
        else
            done();
    });
}

void help(Context context, const Line&, Done done) {
    openHelp(context.state.opener);
    after(kHelpSettle, std::move(done));
}

void menubar(Context context, const Line& line, Done done) {
    Automation::menubar(context.state.prefs, line.rest);
    after(kMenubarSettle, std::move(done));
}

void snapshot(const Line& line, Done done) {
    QWidget* main = mainWindow();
    if (!main) {
        // Without a main window there is nothing to bring forward, so the snapshot routine is
        // asked at once and decides what to print.
        printIf(Automation::snapshot(line.rest));
        done();
        return;
    }
    // After the wait the main window is looked up again, with whatever sheet it shows then.
    inActiveLook(main, [path = line.rest] { printIf(Automation::snapshot(path)); }, std::move(done));
}

void snapshotWindow(const Line& line, Done done) {
    const auto parts = titleAndPath(line.rest);
    QWidget* window = parts ? windowTitled(parts->first) : nullptr;
    // A line that doesn't split into title and path and a title that matches no window end alike,
    // with the same message.
    if (!window) {
        print(noWindowLine(line.rest));
        done();
        return;
    }
    inActiveLook(
        window,
        [path = parts->second, window = QPointer<QWidget>(window)] {
            // The QPointer turns null if the window is destroyed during the wait; nothing is
            // printed then, but `done` still follows.
            if (window) printIf(Automation::snapshot(path, window));
        },
        std::move(done));
}

void snapshotPopover(const Line& line, Done done) {
    printIf(Automation::snapshotPopover(line.rest, shellServices().menuBarPopoverContent()));
    done();
}

void update(const Line& line, Done done) {
    // The lines are printed before `done`, so they come ahead of the next command's output.
    Automation::update(line.args, [done = std::move(done)](const QStringList& lines) {
        for (const QString& text : lines) print(text);
        done();
    });
}

void clickOrDrag(const Line& line, Done done) {
    const std::vector<double> given = numbers(line.args);
    QWidget* main = mainWindow();
    // A missing main window and unusable coordinates both leave `points` empty and share one
    // message.
    const auto points = main ? gesture(line.word == QStringLiteral("drag"), given) : std::nullopt;
    if (!points) {
        print(needsCoordinates(line.word));
        done();
        return;
    }
    // The settle delay starts only when `post` calls back, not when the input is handed over.
    post(main, points->first, points->second, [done = std::move(done)]() mutable { after(kInputSettle, std::move(done)); });
}

void printWindows(const Line&, Done done) {
    print(Automation::printWindows());
    done();
}

void printTray(Context context, const Line&, Done done) {
    const bool shown = shellServices().menuBarItemShown();  // asks the desktop again first
    const auto yes = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    const bool available = context.state.tray.available();
    print(QStringLiteral("tray available=%1 offered=%2 icon=%3")
              .arg(yes(available), yes(available), shown ? QStringLiteral("shown") : QStringLiteral("hidden")));
    done();
}

void keepRunning(Context context, const Line& line, Done done) {
    context.state.prefs.set(Prefs::kKeepRunningInMenuBar, line.rest == QStringLiteral("on"));
    done();
}

void closeWindow(const Line&, Done done) {
    // The result of `close` isn't looked at: a window that refuses to close, or no window at all,
    // still takes the same 0.5 s.
    if (QWidget* main = mainWindow()) main->close();
    after(kCloseSettle, std::move(done));
}

void waitWindow(const Line& line, Done done) {
    // Text that isn't a number gives 60 s, and the range is held to 0 to 86400 s, which keeps the
    // millisecond conversion small. "1.5" becomes 1500 ms; "-5" becomes 0, so the window is
    // checked once and the list printed at once.
    const double seconds = std::clamp(readsAsNumber(line.rest).value_or(kWindowWait), 0.0, 24.0 * 3600);
    waitForWindow(QDateTime::currentMSecsSinceEpoch() + qint64(seconds * 1000), std::move(done));
}

}  // namespace halvora::Automation::Windows
