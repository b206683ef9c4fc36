// SPDX-License-Identifier: GPL-3.0-or-later
// The file-system check: runs our read-only checker helper on a volume,
// streams its output as progress, and takes the verdict from how the helper
// ended, never from what it printed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/control.hpp"
#include "support/error.hpp"
#include "records/jobs.hpp"
#include "os/polkit.hpp"
#include "root/fsck_helper.hpp"

namespace zelvar::checks::fs_check {

// The helper's name; it lives beside the engine's binary.
inline constexpr const char* kToolName = "halvora-fsck";
// Names another helper program (tests use stand-ins).
inline constexpr const char* kToolEnv = "HALVORA_FSCK";
// The helper's exit status when the file system has no checker here.
inline constexpr int kExitNoChecker = platform::root::fsck_helper::kExitCantCheck;
// The helper's exit status when reading the target needs root.
inline constexpr int kExitNoPermission = platform::root::fsck_helper::kExitNoPermission;

// A check keeps for its result the first and the last this many lines of what the checker printed,
// each fit to show (`shown_as_data`), and one line between them counting those left out.
inline constexpr std::size_t kKeptAtEachEnd = 1000;

// How a check that needs root is run through pkexec: the system's own unless a test says.
using Privileged = platform::os::polkit::Elevation;

// Where the helper program is: the environment's choice, else beside the
// binary that holds the engine.
std::string tool_path();

// What fsck's exit status (the checker's, in fsck's convention) says, or, without one, what the
// helper's exit status says: an outcome and, for NotRun, why in words.
struct Verdict {
    Outcome outcome = Outcome::NotRun;
    std::string why;
};
Verdict verdict(std::optional<std::int32_t> fsck_exit_code, std::int32_t exit_code);

// How long a check may run before it is stopped and counts as not run.
inline constexpr std::chrono::milliseconds kTimeLimit = platform::root::fsck_helper::kTimeLimit;

// The result of a helper that printed `lines` and ended with `exit_code` (seconds left at 0): the
// verdict from that status alone; the lines are kept, and sorted into problems and warnings, only
// for the person to read.
FsCheckResult parse_output(std::string_view target, const std::vector<std::string>& lines, std::int32_t exit_code);

// Runs the helper on `target`; when it needs root and the file-system check's polkit action names
// it, once more through pkexec. A cancel stops the helper, except once it runs as root, where it
// can't be stopped: the check then says so and ends with the result of the check that went on.
// Whatever kept the check from running (no helper, no pkexec, polkit or its agent missing, a
// refusal, a signal, the time limit) is a result of outcome NotRun that says why, never one
// about the file system.
Result<FsCheckResult> run(std::string_view target, const control::Control& control,
                          const control::ProgressSink& progress, const Privileged& privileged = {},
                          std::chrono::milliseconds time_limit = kTimeLimit);

}  // namespace zelvar::checks::fs_check
