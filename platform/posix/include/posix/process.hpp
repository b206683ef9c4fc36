// SPDX-License-Identifier: GPL-3.0-or-later
// Starting other programs, always directly from an argument vector and never through a shell.
//
// Two ways, one for each kind of program we start:
// - `run_process` runs a tool whose output we read: it waits for the tool, feeds it its input,
//   collects what it prints up to a cap, and stops it (with everything it started) at a time limit
//   or when the caller asks. A tool that can't be stopped (one pkexec runs as root) is never
//   waited for past its time limit: it is left to end on its own and collected then.
// - `spawn_detached` starts a program that lives on its own (an installer, an application): in a
//   session of its own, its output going nowhere, and never waited for by the caller.
// Either way the program gets the caller's environment, default signal handling, and no
// descriptor of the caller's beyond the standard three (and the one a run hands on by name).
//
// It is part of the root programs' stack (standard library and POSIX only), so a root program
// runs its tools the same way; the engine and the application name it from `zelvar::platform`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::platform::posix {

// Where a tool's standard error goes.
enum class ErrorStream {
    discard,   // the null device
    separate,  // collected into `RunResult::err`
    merged,    // collected into `RunResult::out`, interleaved with standard output as written
};

struct RunOptions {
    // Written to the tool's standard input, which is then closed; without it
    // standard input is the null device.
    std::optional<std::string> input;
    ErrorStream errors = ErrorStream::discard;
    // The tool and everything it started in its process group are killed
    // when this much time has passed; without a limit it is waited for however long it runs.
    // A tool that can't be killed, or that doesn't end within a second of its kill (stuck in the
    // kernel), is not waited for: the call returns and the tool is collected when it ends.
    std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(60000);
    // Output beyond this many bytes is still read (so the tool never blocks
    // on a full pipe) but not kept.
    std::size_t max_output = 64u << 20;
    // Receives what the tool prints as it comes, besides its collection: standard output, and
    // standard error when it is separate (`from_errors` says which). On the calling thread.
    std::function<void(std::string_view piece, bool from_errors)> on_output;
    // Asked at least every 100 ms while the tool runs; once it answers true the tool is killed as
    // at the time limit.
    std::function<bool()> stop;
    // Called once, on the calling thread, when `stop` asked for a tool that can't be killed (one
    // pkexec started as root): it is then waited for as before, to its end or its time limit.
    std::function<void()> cannot_stop;
    // A descriptor of the caller's the tool gets as its descriptor 3; none when negative.
    int descriptor_3 = -1;
    // The tool leads a process group of its own, which a stop or the time limit kills whole. When
    // false it stays in the caller's group, so that whoever stops the caller stops the tool too;
    // a stop then kills the tool alone.
    bool own_group = true;
};

struct RunResult {
    bool started = false;       // the program could be run at all
    int spawn_error = 0;        // the errno of a failed start
    bool timed_out = false;     // stopped at the time limit
    bool stopped = false;       // killed because `stop` asked
    bool left_running = false;  // not waited for to its end (see `RunOptions::timeout`)
    int exit_status = -1;       // its exit status; -1 when it ended by a signal
    int signal = 0;             // the signal that ended it, if one did
    std::string out;
    std::string err;

    bool ok() const { return started && !timed_out && exit_status == 0; }
};

// Runs `program` (a path) with `args` (argv[1] onwards).
RunResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

struct DetachOptions {
    // Becomes the program's standard input (the caller keeps and closes its own copy); the null
    // device when negative.
    int input = -1;
    // Nobody will wait for the program: its end is collected in the background, so a long-lived
    // caller is not left holding finished processes. Without it the caller may wait for the pid.
    bool collect = false;
};

struct Detached {
    pid_t pid = -1;  // the program's process, when it started
    int error = 0;   // the errno of a failed start

    bool started() const { return pid > 0; }
};

// Starts `program` (a path) with `args` (argv[1] onwards) and returns at once; standard output
// and error are the null device.
Detached spawn_detached(const std::string& program, const std::vector<std::string>& args,
                        const DetachOptions& options = {});

}  // namespace zelvar::platform::posix

namespace zelvar::platform {
using posix::Detached;
using posix::DetachOptions;
using posix::ErrorStream;
using posix::run_process;
using posix::RunOptions;
using posix::RunResult;
using posix::spawn_detached;
}  // namespace zelvar::platform
