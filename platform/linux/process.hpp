// Running a command-line tool directly (never through a shell) and collecting
// what it prints, with a time limit after which it is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvar::platform {

struct RunOptions {
    // Written to the tool's standard input, which is then closed; without it
    // standard input is the null device.
    std::optional<std::string> input;
    // Standard error is collected beside standard output; otherwise discarded.
    bool capture_stderr = false;
    // The tool and everything it started in its process group are killed
    // when this much time has passed.
    std::chrono::milliseconds timeout{60000};
    // Output beyond this many bytes is still read (so the tool never blocks
    // on a full pipe) but not kept.
    std::size_t max_output = 64u << 20;
};

struct RunResult {
    bool started = false;    // the program could be run at all
    int spawn_error = 0;     // the errno of a failed start
    bool timed_out = false;  // killed at the time limit
    int exit_status = -1;    // its exit status; -1 when it ended by a signal
    int signal = 0;          // the signal that ended it, if one did
    std::string out;
    std::string err;

    bool ok() const { return started && !timed_out && exit_status == 0; }
};

// Runs `program` (a path) with `args` (argv[1] onwards).
RunResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace zelvar::platform
