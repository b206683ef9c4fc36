// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/fs_check.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "support/json.hpp"
#include "support/log.hpp"
#include "posix/process.hpp"
#include "support/text.hpp"

namespace zelvar::checks::fs_check {

namespace {

constexpr std::string_view kProblemPhrases[] = {
    "error",
    "corrupt",
    "invalid",
    "incorrect",
    "damaged",
    "is not",
    "could not be verified",
    "failed",
    "needs to be repaired",
    "problems were found",
};

// Cuts one stream of the helper's output into lines, each handed on as it completes. A line
// feed ends a line, with a carriage return before it removed; a last line without one still
// counts. What the checker prints is data, shown to the person: a line comes fit to show
// (`shown_as_data`: bytes that aren't UTF-8 and control characters replaced, the person still
// seeing everything after them; a long line cut), and no more of a line than that is held.
class LineCutter {
public:
    explicit LineCutter(std::function<void(std::string)> take) : take_(std::move(take)) {}
    void add(std::string_view piece) {
        while (!piece.empty()) {
            const std::size_t nl = piece.find('\n');
            const std::string_view part = piece.substr(0, nl);
            // Past what can show, a line's bytes are only counted, so that it is still cut.
            const std::size_t room = kHeld > pending_.size() ? kHeld - pending_.size() : 0;
            pending_.append(part.substr(0, room));
            if (part.size() > room) long_ = true;
            if (nl == std::string_view::npos) return;
            hand_on();
            piece.remove_prefix(nl + 1);
        }
    }
    void finish() {
        if (!pending_.empty() || long_) hand_on();
    }

private:
    static constexpr std::size_t kHeld = kMostShownBytes + 8;
    void hand_on() {
        std::string_view line = pending_;
        // A long line was held past what can show, so it is cut there.
        if (!long_ && line.ends_with('\r')) line.remove_suffix(1);
        take_(shown_as_data(line));
        pending_.clear();
        long_ = false;
    }
    std::function<void(std::string)> take_;
    std::string pending_;
    bool long_ = false;
};

// The lines a check keeps for its result, of however many the checker prints: the first and the
// last kKeptAtEachEnd, and between them one line that counts those left out. Every line still
// goes to the progress as it comes.
class KeptLines {
public:
    void add(std::string line) {
        if (head_.size() < kKeptAtEachEnd) {
            head_.push_back(std::move(line));
            return;
        }
        tail_.push_back(std::move(line));
        if (tail_.size() > kKeptAtEachEnd) {
            tail_.pop_front();
            ++left_out_;
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out = head_;
        if (left_out_ > 0)
            out.push_back("\u2026 " + std::to_string(left_out_) + " more lines of the check's output are left out here \u2026");
        out.insert(out.end(), tail_.begin(), tail_.end());
        return out;
    }

private:
    std::vector<std::string> head_;
    std::deque<std::string> tail_;
    std::uint64_t left_out_ = 0;
};

}  // namespace

std::string tool_path() {
    if (const char* env = std::getenv(kToolEnv); env && *env) return env;
    return platform::os::polkit::helper_path(kToolName);
}

namespace {

// fsck's exit bits, the checker's own word on how the check went, the first bit set deciding:
// errors it found and left (a read-only check aborts once it can't go on without repairing, so it
// often comes with an operational error) outweigh that it couldn't finish, which outweighs errors
// it fixed.
struct ExitBit {
    int bit;
    Outcome outcome;
    std::string_view words;  // why the check couldn't run, for the bits that say so
};
namespace helper = platform::root::fsck_helper;
constexpr ExitBit kExitBits[] = {
    {helper::kFsckErrorsLeft, Outcome::ErrorsLeft, {}},
    {helper::kFsckOperationalError, Outcome::NotRun, "the checker hit an operational error"},
    {helper::kFsckUsageError, Outcome::NotRun, "the checker was given something it doesn't understand (a usage error)"},
    {helper::kFsckCancelled, Outcome::NotRun, "the checker was cancelled"},
    {helper::kFsckLibraryError, Outcome::NotRun, "the checker hit a shared-library error"},
    {helper::kFsckErrorsFixedReboot, Outcome::ErrorsFixed, {}},
    {helper::kFsckErrorsFixed, Outcome::ErrorsFixed, {}},
};

std::string couldnt_run(std::string_view why) {
    std::string m = "The check couldn't run: " + std::string(why);
    if (!m.ends_with('.')) m += '.';
    return m;
}

}  // namespace

Verdict verdict(std::optional<std::int32_t> fsck_exit_code, std::int32_t exit_code) {
    if (!fsck_exit_code) {
        if (exit_code == -1) return {Outcome::NotRun, "the checker was stopped before it finished"};
        return {Outcome::NotRun,
                "the checker ended (exit status " + std::to_string(exit_code) + ") without saying how the check went"};
    }
    const std::int32_t code = *fsck_exit_code;
    if (code == 0) return {Outcome::NoErrors, {}};
    int known = 0;
    for (const auto& b : kExitBits) known |= b.bit;
    if (code < 0 || (code & ~known) != 0)
        return {Outcome::NotRun,
                "the checker ended with status " + std::to_string(code) + ", which fsck doesn't define"};
    for (const auto& b : kExitBits)
        if (code & b.bit)
            return {b.outcome, b.words.empty() ? std::string()
                                               : std::string(b.words) + " (exit status " + std::to_string(code) + ")"};
    return {Outcome::NotRun, {}};  // not reached: a non-zero code of known bits has one set
}

FsCheckResult parse_output(std::string_view target, const std::vector<std::string>& lines, std::int32_t exit_code) {
    FsCheckResult r;
    r.target = std::string(target);
    r.exit_code = exit_code;
    if (platform::root::fsck_helper::is_checker_status(exit_code)) r.fsck_exit_code = exit_code;
    // The lines are sorted for the person to read; what they say never decides the verdict.
    for (const auto& line : lines) {
        const std::string_view t = trim(line);
        const std::string l = ascii_lower(t);
        if (l.starts_with("warning")) {
            r.warnings.emplace_back(t);
        } else if (!l.starts_with("checking") && l.find("appears to be ok") == std::string::npos &&
                   std::any_of(std::begin(kProblemPhrases), std::end(kProblemPhrases),
                               [&](std::string_view ph) { return l.find(ph) != std::string::npos; })) {
            r.problems.emplace_back(t);
        }
    }
    const Verdict v = verdict(r.fsck_exit_code, exit_code);
    r.outcome = v.outcome;
    r.ok = v.outcome == Outcome::NoErrors || v.outcome == Outcome::ErrorsFixed;
    if (v.outcome == Outcome::NotRun)
        r.message = couldnt_run(v.why);
    else if (v.outcome == Outcome::ErrorsLeft)
        r.message = "The check found problems. Back up the volume, then repair it with fsck while it isn't mounted.";
    else if (v.outcome == Outcome::ErrorsFixed)
        r.message = "The checker found problems and fixed them.";
    else
        r.message = "No file-system problems found.";
    r.output = lines;
    return r;
}

namespace {

// What one run of the helper (or of pkexec) printed, and how it ended.
struct Attempt {
    bool ran = false;      // the program was asked to run at all
    bool started = false;  // and it did start
    std::vector<std::string> lines;
    // The last line with words on standard output: the helper's own once it has ended by itself,
    // since it prints that line after everything the checker printed has passed through it.
    std::string last_said;
    std::int32_t exit_code = 0;
    std::optional<std::string> not_run;  // why it couldn't do its work, when that is known from how it ended
};

// What the check says once a cancel found it running as root, where this process can't stop it.
constexpr std::string_view kGoesOn =
    "The administrator's check can't be stopped from here: it goes on, and its result is kept when it ends.";

std::string hours_or_minutes(std::chrono::milliseconds limit) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    if (minutes >= 120 && minutes % 60 == 0) return with_unit(std::to_string(minutes / 60), "hours");
    if (minutes >= 1) return with_unit(std::to_string(minutes), minutes == 1 ? "minute" : "minutes");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return with_unit(std::to_string(seconds), seconds == 1 ? "second" : "seconds");
}

// Runs `program` through `start` (directly, or as root through pkexec), its output streamed as
// progress, until it ends, runs out of time or is cancelled. `start` answers none when it ran
// nothing.
Result<Attempt> attempt(const std::function<std::optional<platform::RunResult>(const platform::RunOptions&)>& start,
                        std::string_view program, std::chrono::milliseconds time_limit, const control::Control& control,
                        const control::ProgressSink& progress) {
    Attempt got;
    KeptLines kept;
    bool goes_on = false;
    const auto take = [&](std::string line) {
        control::Progress p;
        p.phase = control::Phase::Check;
        p.current = goes_on ? std::string(kGoesOn) : line;
        progress(p);
        kept.add(std::move(line));
    };
    LineCutter out([&](std::string line) {
        if (!trim(line).empty()) got.last_said = trim(line);
        take(std::move(line));
    });
    LineCutter err(take);
    platform::RunOptions options;
    options.timeout = time_limit;
    options.errors = platform::ErrorStream::separate;
    options.max_output = 0;  // every line is kept as it comes
    options.on_output = [&](std::string_view piece, bool from_errors) { (from_errors ? err : out).add(piece); };
    options.stop = [&control] { return control.is_cancelled(); };
    options.cannot_stop = [&] {
        goes_on = true;
        control::Progress p;
        p.phase = control::Phase::Check;
        p.current = std::string(kGoesOn);
        progress(p);
    };
    const std::optional<platform::RunResult> r = start(options);
    if (!r) return got;
    got.ran = true;
    got.started = r->started;
    if (!r->started) {
        got.exit_code = -1;
        got.not_run = r->spawn_error == ENOENT
                          ? std::string(program) + " isn't installed"
                          : std::string(program) + " couldn't start: " + error::os_error_text(r->spawn_error);
        return got;
    }
    if (r->stopped) return fail(error::Error::cancelled());
    out.finish();
    err.finish();
    got.lines = kept.lines();
    got.exit_code = r->exit_status;  // -1 when a signal ended it
    // Past its time limit a check run as root, which this process can't kill, is left to end by itself.
    if (r->timed_out && r->left_running)
        got.not_run = "it took longer than " + hours_or_minutes(time_limit) + "; the system may still be finishing it";
    else if (r->timed_out)
        got.not_run = "it was still running after " + hours_or_minutes(time_limit) + ", so it was stopped";
    else if (r->exit_status == -1)
        got.not_run = std::string(program) + " was stopped by signal " + std::to_string(r->signal) + " (" +
                      ::strsignal(r->signal) + ") before it finished";
    return got;
}

// Why pkexec ran nothing, from its exit status and what it printed.
std::string why_pkexec_ran_nothing(const Attempt& a) {
    std::string said;
    for (const auto& line : a.lines) said += line + "\n";
    switch (platform::os::polkit::pkexec_end(a.exit_code, said)) {
        case platform::os::polkit::PkexecEnd::Dismissed:
            return "the request for an administrator's permission to read the disk was dismissed";
        case platform::os::polkit::PkexecEnd::NotAuthorized:
            return "polkit refused an administrator's permission to read the disk: not authorised";
        case platform::os::polkit::PkexecEnd::NoAgent:
            return "no authentication agent is running to ask for an administrator's password";
        case platform::os::polkit::PkexecEnd::Unreachable:
            return "polkit isn't running, so nobody could be asked for permission to read the disk";
        case platform::os::polkit::PkexecEnd::Failed:
            break;
    }
    const auto first =
        std::find_if(a.lines.begin(), a.lines.end(), [](const std::string& l) { return !trim(l).empty(); });
    return "pkexec failed to run the check as an administrator" +
           (first == a.lines.end() ? std::string() : " (" + std::string(trim(*first)) + ")");
}

}  // namespace

Result<FsCheckResult> run(std::string_view target, const control::Control& control,
                          const control::ProgressSink& progress, const Privileged& privileged,
                          std::chrono::milliseconds time_limit) {
    if (trim(target).empty()) return fail(error::Error::invalid_argument("Choose a volume to check"));
    const auto start = std::chrono::steady_clock::now();
    const std::string tool = tool_path();
    // The target comes after "--", so it can never be taken for an option.
    const std::vector<std::string> args{"--", std::string(target)};
    ZV_TRY_ASSIGN(Attempt first,
                  attempt([&](const platform::RunOptions& o) { return platform::run_process(tool, args, o); },
                          "Halvora's checker", time_limit, control, progress));
    if (first.exit_code == kExitNoPermission && !first.not_run) {
        // Reading the raw device needs root: through pkexec, when the file-system check's polkit
        // action names this helper (an install for every user).
        ZV_TRY_ASSIGN(Attempt again, attempt(
                                         [&](const platform::RunOptions& o) {
                                             return platform::os::polkit::run_as_root(
                                                 privileged, platform::os::polkit::kCheckFileSystem, tool, args, o,
                                                 "the checker can't read the disk as this user");
                                         },
                                         "pkexec", time_limit, control, progress));
        if (!again.ran) {
            first.not_run =
                "reading the disk needs an administrator's rights, which Halvora can ask for only once it is "
                "installed for every user";
        } else if (!again.started) {
            first.not_run = "reading the disk needs an administrator's rights, and " + *again.not_run;
        } else if (again.not_run) {
            first.not_run = again.not_run;
            first.lines.insert(first.lines.end(), again.lines.begin(), again.lines.end());
        } else if (platform::os::polkit::pkexec_ran_nothing(again.exit_code)) {
            first.not_run = why_pkexec_ran_nothing(again);
            first.lines.insert(first.lines.end(), again.lines.begin(), again.lines.end());
        } else {
            first = std::move(again);
        }
        log::debug([&] {
            return "file-system check helper on " + std::string(target) + ": " +
                   (first.not_run ? *first.not_run
                                  : "it ran the checker, exit code " + std::to_string(first.exit_code));
        });
    }
    if (!first.not_run && (first.exit_code == kExitNoChecker || first.exit_code == kExitNoPermission)) {
        // The helper couldn't check this target at all: its last line on standard output says why.
        first.not_run = first.last_said.empty() ? "this volume can't be checked here" : first.last_said;
    }
    FsCheckResult r = parse_output(target, first.lines, first.exit_code);
    if (first.not_run) {
        r.outcome = Outcome::NotRun;
        r.ok = false;
        r.message = couldnt_run(*first.not_run);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress(control::Progress::done());
    return r;
}

}  // namespace zelvar::checks::fs_check
