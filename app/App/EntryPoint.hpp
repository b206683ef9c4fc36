// The process's entry point. It reads the arguments before anything else exists and picks one
// mode: the install helper ("--install-update" anywhere; every argument from the first one on goes
// to it), the metrics ("--metrics", which reads the other arguments itself: Metrics.hpp), the
// self-test ("--self-test"), the path query ("--paths": prints "data: " and the data folder) or the
// desktop application. Arguments match only exactly; anything else is ignored.
//
// The four other modes end the process themselves and never create a GUI object, nor load the
// windowing libraries: the desktop application lives in a module of its own (the bundle's
// "Contents/lib/libhalvora_gui.so", beside the "Contents/MacOS" folder of the program), loaded only
// when it starts.
#pragma once

#include <QString>
#include <QStringList>

namespace halvora::Main {

enum class Mode { installHelper, metrics, selfTest, paths, application };

struct Choice {
    Mode mode = Mode::application;
    // For the install helper: the arguments from the first "--install-update" on.
    QStringList helperArguments;
};

// The mode the argument list asks for, the program path first.
Choice choose(const QStringList& arguments);

// The path query's line: "data: " and the data folder (made when missing).
QString pathsLine();

// The process: reads the arguments, runs a mode, returns the exit status.
int run(int argc, char** argv);

// The desktop module's file name and the entry it exports:
// extern "C" int halvora_desktop_main(int argc, char** argv).
inline constexpr const char* kDesktopModule = "libhalvora_gui.so";
inline constexpr const char* kDesktopEntry = "halvora_desktop_main";

}  // namespace halvora::Main
