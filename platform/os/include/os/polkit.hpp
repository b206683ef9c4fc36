// SPDX-License-Identifier: GPL-3.0-or-later
// Which of our programs polkit lets pkexec run as root, and the one way they are run so: the
// programs Halvora's installed actions name. A program is run through pkexec only when its action
// names it (so polkit asks by that action's rules rather than pkexec's generic one, which would
// ask for a password every time), and only when root owns it and nobody else can change it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/process.hpp"

// The package's actions and a source install's stand side by side, each in a file of its own with
// ids of its own: a source install's carry the suffix ".local".
#ifndef ZV_POLKIT_SUFFIX
#define ZV_POLKIT_SUFFIX ""
#endif

namespace zelvar::platform::os::polkit {

inline constexpr std::string_view kReadHealth = "com.kestrune.halvora.read-health" ZV_POLKIT_SUFFIX;
inline constexpr std::string_view kCheckFileSystem = "com.kestrune.halvora.check-file-system" ZV_POLKIT_SUFFIX;
inline constexpr std::string_view kRunSelfTest = "com.kestrune.halvora.run-self-test" ZV_POLKIT_SUFFIX;
inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kPkcheck = "/usr/bin/pkcheck";

// pkexec's own exit statuses, when it ran nothing: the person dismissed the prompt (126), or
// polkit didn't authorise the program, or pkexec couldn't ask (no authentication agent, polkit
// unreachable) or start it (127); its words on standard error tell these apart (`pkexec_end`).
inline constexpr int kPkexecRefused = 126;
inline constexpr int kPkexecFailed = 127;
constexpr bool pkexec_ran_nothing(int exit_status) {
    return exit_status == kPkexecRefused || exit_status == kPkexecFailed;
}

// What happened when pkexec ran nothing, from its exit status and its words on standard error.
enum class PkexecEnd {
    Dismissed,      // the person dismissed the prompt
    NotAuthorized,  // polkit refused: the person may not, or didn't authenticate
    NoAgent,        // polkit wanted to ask, and no authentication agent was there to
    Unreachable,    // polkit couldn't be reached (see `unreachable`)
    Failed,         // anything else: its words say what
};
PkexecEnd pkexec_end(int exit_status, std::string_view said);

// Halvora's actions file in the folder polkit reads.
std::string actions_file();

// `p` with every link and "." or ".." resolved; empty when it can't be.
std::string real_path(const std::string& p);

// Our helper program `name`, as a resolved path from the binary that holds this code (the engine's
// library, or the program it is linked into): in <prefix>/libexec/halvora when that binary lies in
// <prefix>/lib/halvora or <prefix>/bin, else beside it; empty when that binary can't be found.
std::string helper_path(std::string_view name);

// The path the action `action` in the actions file `policy` names as its program, when that is
// `program` (compared after resolving links), spelled as the action has it: pkexec finds the
// action by that path. With `owned_by_root`, also only when root owns the program and no one else
// may write it.
std::optional<std::string> action_program(const std::string& policy, std::string_view action,
                                          const std::string& program, bool owned_by_root);

// How our programs are run as root.
struct Elevation {
    std::string pkexec = kPkexec;
    std::string policy = actions_file();  // the actions file whose action must name the program
    bool owned_by_root = true;            // see action_program (tests turn it off)
};

// Runs `program` with `args` as root through pkexec, when the action `action` names it (nothing
// is run otherwise, and the answer is none). pkexec's own text agent stays off: it would ask on
// whatever terminal this process was started from, where nobody looks, so a prompt, when polkit
// wants one, comes from the desktop's agent. `pkexec_ran_nothing` tells the exit statuses that
// are pkexec's own. Past pkexec's authentication the program can't be stopped by this process:
// `options` decide how long it is waited for (see RunOptions). The log gets the program, the
// action, `why` it is run (the caller's words) and how it ended.
std::optional<RunResult> run_as_root(const Elevation& how, std::string_view action, const std::string& program,
                                     const std::vector<std::string>& args, const RunOptions& options,
                                     std::string_view why);

// polkit's answer on whether this process may take an action without asking anyone.
struct Check {
    enum class Answer {
        Allowed,     // as things stand
        NotAllowed,  // it would have to ask, it says no, or a prompt was dismissed
        NoAnswer,    // it couldn't be asked (see `unreachable`), or failed to answer
    };
    Answer answer = Answer::NoAnswer;
    std::string why;  // with NoAnswer, for the log: "pkcheck: " and its words on one line, or what went wrong
};

// Whether polkit allows this process `action` as things stand, without asking anyone: its
// authorization checked (by `pkcheck`, for this process by its id, start time and user) with no
// interaction allowed.
Check allowed_without_asking(std::string_view action, const std::string& pkcheck = kPkcheck);

// Whether pkexec's or pkcheck's text `said` tells that polkit can't be reached at all: no system
// bus, or no polkit on it and none that can be started.
bool unreachable(std::string_view said);

// A tool's text `text` trimmed and on one line, for the log.
std::string one_line(std::string_view text);

}  // namespace zelvar::platform::os::polkit
