// SPDX-License-Identifier: GPL-3.0-or-later
// The process's entry point. It reads the arguments before anything else exists and picks one
// mode: the updater's install helper, where the program has one ("--install-update" anywhere; every
// argument from the first one on goes to it), then the first of the command-line modes in the table
// of EntryPoint.cpp that the words ask for (the usage, the version, the self-test, the path query,
// the metrics: each is one row there, and "--help" lists the rows), else the desktop application.
// Mode words match only whole and exactly. A word of two dashes that names neither a mode nor one
// of Qt's own options is an error (exit 2), and so is a word of one dash that looks like one of
// ours ("-version", "-v", "-help"); other words are left to Qt. "--" ends the options: no word
// after it is read as one, nor given to Qt.
//
// The modes end the process themselves and never create a GUI object, nor load the windowing
// libraries: the desktop application lives in a module of its own ("lib/halvora/libhalvora_gui.so",
// beside the "bin" folder of the program), loaded only when it starts, and only when there is a
// display to open the window on.
#pragma once

#include <QString>
#include <QStringList>

#include "Launch/DesktopLaunch.hpp"

namespace halvora::Main {

enum class Mode { installHelper, help, version, selfTest, paths, metrics, driveSelfTest, wrongOption, application };

struct Choice {
    Mode mode = Mode::application;
    // For the install helper: the arguments from the first "--install-update" on. For the metrics
    // and a drive's self-test: every argument (each reads its own). For a wrong option: that option
    // alone.
    QStringList arguments;
};

// The option of every mode that turns on the debug messages of Halvora's logging categories
// (Model/Log.hpp), on standard error; no mode sees it among its arguments.
inline constexpr const char* kVerbose = "--verbose";
// Whether the words before "--" ask for it.
bool askedVerbose(const QStringList& arguments);

// The mode the argument list asks for, the program path first.
Choice choose(const QStringList& arguments);

// The updater's part of the command line: the install helper's mode (Mode::installHelper, whose
// word takes every argument from it on, wherever it stands, and needs no display) and what its
// outcomes add to the exit statuses. Only a program that updates itself has it: its main plugs it
// in before run() (UpdaterModes/EntryPointUpdater.hpp). A package's program, which apt updates, is built
// without the updater, so it names none of this; there the word is an unknown option.
struct UpdaterCommand {
    const char* word;
    const char* operands;  // what follows the word in the usage
    const char* summary;
    const char* done;    // among the outcomes of status 0
    const char* failed;  // among the outcomes of status 1
    int status;          // a status of its own
    const char* statusMeaning;
    int (*run)(const QStringList& arguments);
};
// Plugs the updater's part in, or takes it out (none); answers what was plugged in before.
const UpdaterCommand* setUpdaterCommand(const UpdaterCommand* command);

// What "--help" prints: the modes, the environment variables and the exit statuses.
QString usage();
// What "--version" prints: the program's name, version and build, compiled in.
QString versionLine();
// The two lines on standard error for a wrong option.
QString wrongOptionText(const QString& option);

// The path query's line: "data: " and the data folder, which it does not make; or, when there is
// no telling where the data folder is, the error naming what is missing.
struct PathsAnswer {
    bool ok = false;
    QString line;
};
PathsAnswer paths();

// Whether the desktop application has somewhere to go: a display (DISPLAY or WAYLAND_DISPLAY), or a
// platform chosen by hand (QT_QPA_PLATFORM, or Qt's "-platform" option among the arguments).
bool hasDisplay(const QStringList& arguments);
// The one line that says there is no display, with the reason, and names the modes that need none.
QString noDisplayLine(const QString& reason);

// The process: reads the arguments, runs a mode, returns the exit status.
int run(int argc, char** argv);

}  // namespace halvora::Main
