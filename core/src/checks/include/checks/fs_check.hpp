// The file-system check: runs our read-only checker helper on a volume,
// streams its output as progress and sums the output up in a verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control.hpp"
#include "error.hpp"
#include "linux/polkit.hpp"

namespace zelvar::json {
class Writer;
}

namespace zelvar::checks::fs_check {

struct FsCheckResult {
    std::string target;
    bool ok = false;
    std::int32_t exit_code = 0;  // the helper's exit status, -1 when a signal ended it
    std::optional<std::int32_t> fsck_exit_code;
    std::string message;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    std::vector<std::string> output;
    double seconds = 0;

    void write_members(json::Writer& w) const;
};

// The helper's name; it lives beside the engine's binary.
inline constexpr const char* kToolName = "zv-fsck";
// Names another helper program (tests use stand-ins).
inline constexpr const char* kToolEnv = "HALVORA_FSCK";
// The helper's exit status when the file system has no checker here.
inline constexpr int kExitNoChecker = 69;
// The helper's exit status when reading the target needs root.
inline constexpr int kExitNoPermission = 77;

// How a check that needs root is run through pkexec: the system's own unless a test says.
using Privileged = platform::polkit::Elevation;

// Where the helper program is: the environment's choice, else beside the
// binary that holds the engine.
std::string tool_path();

// Reads the collected output into a verdict (seconds left at 0).
FsCheckResult parse_output(std::string_view target, const std::vector<std::string>& lines, std::int32_t exit_code);

// Runs the helper on `target`; when it needs root and the file-system check's polkit action names
// it, once more through pkexec. A cancel stops the helper, except once it runs as root, where it
// can't be stopped: the check then says so and ends with the result of the check that went on.
Result<FsCheckResult> run(std::string_view target, const control::Control& control,
                          const control::ProgressSink& progress, const Privileged& privileged = {});

}  // namespace zelvar::checks::fs_check
