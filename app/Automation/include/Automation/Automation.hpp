// SPDX-License-Identifier: GPL-3.0-or-later
// The automation mode: with HALVORA_AUTOMATION naming a script file, the running application
// reads the script at the end of its launch and, once the main window has shown, runs it one
// line at a time on the main thread. Every line it prints goes to standard output and begins with
// "automation: ". Commands never block the main thread: a settle delay is a timer on the
// continuous clock, and the next line runs when it fires.
//
// What this header promises:
// - `start` reads the script once (silently doing nothing when it can't), makes standard output
//   line-buffered and runs the script after the main window's ready flag (at most 50 × 0.1 s).
// - `run` is the interpreter: the start delay of 1.2 s, then per line: split, skip comments and
//   blank lines, echo, dispatch by the command table, and the command's own settle and steps.
//   One line's command is over before the next line is split; commands never overlap.
// - The commands act on the application's objects the composition root hands to `start` (its
//   `AppState` and the main window's `WindowUI`), which the table passes to each command that
//   works on them.
// - A command is a function given its `Line` and a `Done`; it calls `Done` exactly once, when it
//   is over (at once, after a settle delay with `after`, or when an awaited routine returns).
//   Nothing a command throws reaches the interpreter: it is swallowed and the script goes on.
// - The texts the commands share: `readsAsNumber`, `listText`/`quoted`, `print`.
//
// The frame (start-up, the interpreter, the command table, "wait" and "quit") is Automation.cpp;
// the commands live in eight files beside it:
// - AutomationDrives.cpp: "select", "tab", "first-run", "check-all", "fixture", "state",
//   "print-state";
// - AutomationHistory.cpp: "history", "print-charts";
// - AutomationTests.cpp: "test", "tests-result";
// - AutomationStorage.cpp: "storage", "print-storage";
// - AutomationWindows.cpp: the window commands, declared below in `Windows`, on the hold on the
//   windows of AutomationLookup.cpp (finding windows, the active look) and
//   AutomationSnapshot.cpp (snapshots, mouse input), and the sheet, settings, help, menu-bar and
//   update commands of AutomationShell.cpp.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/AutomationSwitch.hpp"
#include "Model/Toasts.hpp"

namespace halvora {
class AppState;
class DriveStore;
class StorageCenter;
class WindowUI;
}  // namespace halvora

namespace halvora::Automation {

// What the commands work on: the application's long-lived objects and the main window's state.
struct Context {
    AppState& state;
    WindowUI& ui;
};

// ---- Start-up ----

// Reads the script and starts the runner over `context` when HALVORA_AUTOMATION is set and its
// file reads as UTF-8; otherwise nothing at all. A second call after a successful start does
// nothing.
void start(Context context);
// A script was read and its runner started.
bool started();

// The script's lines: split at line feeds (a CR LF pair is one line end), empty pieces dropped,
// every other character kept.
QStringList lines(const QString& script);

// ---- The application around the interpreter ----

struct Host {
    // Asks the application to quit through its one quit path; true when it is now on its way out
    // (the interpreter then stops), false when it stays.
    std::function<bool()> quit;
};
// The shell installs its host once; without one, "quit" asks Qt to quit and the script stops.
void setHost(Host host);

// ---- The script language ----

// One script line, as a command gets it.
struct Line {
    QString text;        // the whole line, unchanged
    QString word;        // the command word
    QString rest;        // everything after the blank that ends the word, unchanged
    QStringList args;    // the rest cut at blanks, empty pieces dropped
};

// Splits a line: none when it holds no word (blanks only). A blank is U+0020 standing alone as a
// character (a blank followed by a combining mark is no blank); a tab is part of a word.
std::optional<Line> split(const QString& text);
// The words of a text, cut at blanks, empty pieces dropped.
QStringList words(const QString& text);

// The number a text reads as: not empty, no leading white space, all of it consumed by strtod in
// the C locale, finite, and neither an overflow nor an underflow to zero. Hex floats and signs
// are numbers; "inf" and "nan" are not.
std::optional<double> readsAsNumber(const QString& text);
// The argument words that read as numbers, in order (window size, click and drag coordinates).
std::vector<double> numbers(const QStringList& args);
// A whole decimal number: an optional sign and digits only, within the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const QString& text);

// A text between double quotes with \ " ' escaped by a backslash and tab, CR, LF and NUL written
// \t \r \n \0; any other control character as \u{XX}.
QString quoted(const QString& text);
// ["a", "b"]; [] for no texts.
QString listText(const QStringList& texts);

// Prints "automation: " and the text as one line (line breaks inside the text are left as they
// are: callers that print texts from outside escape them first).
void print(const QString& text);
// Where printed lines go: standard output unless a test takes them (none puts it back).
void setOutput(std::function<void(const QByteArray& line)> output);

// ---- Commands ----

// Called exactly once by a command when it is over; the interpreter then takes the next line.
using Done = std::function<void()>;
using Command = std::function<void(const Line& line, Done done)>;

// Runs `then` on the main thread after `seconds` on the automation's timers (at once, still
// through the event loop, for zero or less). Every settle delay, poll and "wait" uses it.
void after(double seconds, std::function<void()> then);
// The automation's timers: those of the objects it was started or run over, or these, for
// commands called on their own. A wait before either stops the process.
void setTimers(std::shared_ptr<Timers> timers);

// The command table, in the order words are compared; the first equal word runs.
struct Entry {
    const char* word;
    Command run;
};
// The table over `context`.
std::vector<Entry> commands(Context context);

// The interpreter: the start delay, then every line in order; `finished` runs when the last line
// is over (or at once after an accepted "quit"). Called by the runner of `start`; tests call it.
void run(Context context, QStringList lines, std::function<void()> finished = {});

// ---- Support routines the commands share ----

// The drive key a drive argument names: a connected drive's id or key, else a remembered drive's
// key or shown name; exact and case-sensitive. None when nothing matches.
std::optional<std::string> key(const DriveStore& store, const QString& argument);

// The storage commands ("storage", "print-storage"): `handled(true)` once the command is over,
// its own waits included; `handled(false)` at once, with nothing done, for any other word.
void handleStorage(Context context, const QString& word, const QString& rest,
                   std::function<void(bool handled)> handled);
// Waits while the storage centre measures, at most 600 × 0.1 s, then calls `done`.
void waitScan(const StorageCenter& center, Done done);

// ---- The window commands (AutomationWindows.cpp) ----
//
// Each is a `Command`: it does its work and calls `done` when it is over, its settle delays
// included (use `after`). The table in Automation.cpp calls them by word.
namespace Windows {

void activeLook(const Line& line, Done done);       // "active-look"
void appearance(const Line& line, Done done);       // "appearance"
void windowSize(const Line& line, Done done);       // "window-size"
void sheet(Context context, const Line& line, Done done);  // "sheet"
void settings(const Line& line, Done done);         // "settings"
void help(Context context, const Line& line, Done done);  // "help"
void menubar(Context context, const Line& line, Done done);  // "menubar"
void snapshot(const Line& line, Done done);         // "snapshot"
void snapshotWindow(const Line& line, Done done);   // "snapshot-window"
void snapshotPopover(const Line& line, Done done);  // "snapshot-popover"
void update(const Line& line, Done done);           // "update"
void clickOrDrag(const Line& line, Done done);      // "click" and "drag" (line.word tells which)
void printWindows(const Line& line, Done done);     // "print-windows"
// The tray, for a desktop's own test: "print-tray" prints "tray available=yes|no offered=yes|no
// icon=shown|hidden" (the desktop has a tray; the window offers to keep watching from it; the
// icon is there to click), the tray asked afresh; "close-window" closes the main window as its
// close button does; "wait-window [seconds]" waits (60 s unless told) until a main window shows,
// as a later start brings it forward, then prints the "windows" line; "keep-running on|off"
// writes whether closing the window keeps Halvora running in the tray (anything but "on" is off).
void printTray(Context context, const Line& line, Done done);  // "print-tray"
void keepRunning(Context context, const Line& line, Done done);  // "keep-running"
void closeWindow(const Line& line, Done done);      // "close-window"
void waitWindow(const Line& line, Done done);       // "wait-window"

}  // namespace Windows

}  // namespace halvora::Automation
