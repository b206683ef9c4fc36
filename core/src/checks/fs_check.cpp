#include "checks/fs_check.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "json.hpp"
#include "linux/process.hpp"
#include "text.hpp"

namespace zelvar::checks::fs_check {

namespace {

constexpr std::string_view kExitPrefix = "file system check exit code is ";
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

std::optional<std::int32_t> parse_i32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(INT32_MAX) + 1) return std::nullopt;
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Cuts one stream of the helper's output into lines, each handed on as it completes. A line
// feed ends a line, with a carriage return before it removed; a last line without one still
// counts. A line that isn't UTF-8 is handed on with replacement characters, so the verdict still
// sees everything after it.
class LineCutter {
public:
    explicit LineCutter(std::function<void(std::string)> take) : take_(std::move(take)) {}
    void add(std::string_view piece) {
        pending_.append(piece);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
            hand_on(std::string_view(pending_).substr(start, nl - start));
        pending_.erase(0, start);
    }
    void finish() {
        if (!pending_.empty()) hand_on(pending_);
        pending_.clear();
    }

private:
    void hand_on(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        take_(json::sanitize_utf8(line));
    }
    std::function<void(std::string)> take_;
    std::string pending_;
};

}  // namespace

void FsCheckResult::write_members(json::Writer& w) const {
    w.member("target", target)
        .member("ok", ok)
        .member("exit_code", exit_code)
        .optional("fsck_exit_code", fsck_exit_code)
        .member("message", message)
        .member("problems", problems)
        .member("warnings", warnings)
        .member("output", output)
        .member("seconds", seconds);
}

std::string tool_path() {
    if (const char* env = std::getenv(kToolEnv); env && *env) return env;
    return platform::polkit::helper_path(kToolName);
}

FsCheckResult parse_output(std::string_view target, const std::vector<std::string>& lines, std::int32_t exit_code) {
    FsCheckResult r;
    r.target = std::string(target);
    r.exit_code = exit_code;
    bool saw_ok = false;
    for (const auto& line : lines) {
        const std::string_view t = trim(line);
        const std::string l = ascii_lower(t);
        if (l.size() >= kExitPrefix.size() && l.starts_with(kExitPrefix)) {
            std::string_view rest = trim(std::string_view(l).substr(kExitPrefix.size()));
            while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
            if (auto code = parse_i32(rest)) {
                r.fsck_exit_code = code;
                continue;
            }
        }
        if (l.find("appears to be ok") != std::string::npos) {
            saw_ok = true;
        } else if (l.starts_with("warning")) {
            r.warnings.emplace_back(t);
        } else if (!l.starts_with("checking") &&
                   std::any_of(std::begin(kProblemPhrases), std::end(kProblemPhrases),
                               [&](std::string_view ph) { return l.find(ph) != std::string::npos; })) {
            r.problems.emplace_back(t);
        }
    }
    const bool failed = exit_code != 0 || (r.fsck_exit_code && *r.fsck_exit_code != 0) || !r.problems.empty();
    auto any = [&](auto pred) { return std::any_of(lines.begin(), lines.end(), pred); };
    if (failed) {
        r.ok = false;
        if (any([](const std::string& s) {
                return s.find("Unable to unmount") != std::string::npos || s.find("-69673") != std::string::npos ||
                       s.find("couldn't be unmounted") != std::string::npos;
            }))
            r.message = "The volume is in use, so Linux couldn't check it. Quit apps using it and try again.";
        else if (any([](const std::string& s) {
                     return ascii_lower(s).find("permission") != std::string::npos ||
                            s.find("-69877") != std::string::npos;
                 }))
            r.message = "Linux didn't allow checking this volume without an administrator password.";
        else
            r.message = "The check found problems. Back up the volume, then repair it with fsck while it isn't mounted.";
    } else {
        r.ok = true;
        r.message = saw_ok ? "No file-system problems found." : "The check finished without reporting problems.";
    }
    r.output = lines;
    return r;
}

namespace {

// What one run of the helper printed, and how it ended.
struct Attempt {
    bool ran = false;  // the helper was run at all
    std::vector<std::string> lines;
    std::int32_t exit_code = 0;
};

// What the check says once a cancel found it running as root, where this process can't stop it.
constexpr std::string_view kGoesOn =
    "The administrator's check can't be stopped from here: it goes on, and its result is kept when it ends.";

// Runs the helper through `start` (directly, or as root through pkexec), its output streamed as
// progress, until it ends or is cancelled. `start` answers none when it ran nothing.
Result<Attempt> attempt(const std::function<std::optional<platform::RunResult>(const platform::RunOptions&)>& start,
                        const control::Control& control, const control::ProgressSink& progress) {
    Attempt got;
    bool goes_on = false;
    const auto take = [&](std::string line) {
        control::Progress p;
        p.phase = "check";
        p.current = goes_on ? std::string(kGoesOn) : line;
        progress(p);
        got.lines.push_back(std::move(line));
    };
    LineCutter out(take), err(take);
    platform::RunOptions options;
    options.timeout = std::nullopt;
    options.errors = platform::ErrorStream::separate;
    options.max_output = 0;  // every line is kept as it comes
    options.on_output = [&](std::string_view piece, bool from_errors) { (from_errors ? err : out).add(piece); };
    options.stop = [&control] { return control.is_cancelled(); };
    options.cannot_stop = [&] {
        goes_on = true;
        control::Progress p;
        p.phase = "check";
        p.current = std::string(kGoesOn);
        progress(p);
    };
    const std::optional<platform::RunResult> r = start(options);
    if (!r) return got;
    if (!r->started)
        return fail(
            error::Error::tool("The file-system check couldn't start: " + error::os_error_text(r->spawn_error)));
    if (r->stopped) return fail(error::Error::cancelled());
    out.finish();
    err.finish();
    got.ran = true;
    got.exit_code = r->exit_status;  // -1 when a signal ended it
    return got;
}

}  // namespace

Result<FsCheckResult> run(std::string_view target, const control::Control& control,
                          const control::ProgressSink& progress, const Privileged& privileged) {
    if (trim(target).empty()) return fail(error::Error::invalid_argument("Choose a volume to check"));
    const auto start = std::chrono::steady_clock::now();
    const std::string tool = tool_path();
    // The target comes after "--", so it can never be taken for an option.
    const std::vector<std::string> args{"--", std::string(target)};
    ZV_TRY_ASSIGN(Attempt first,
                  attempt([&](const platform::RunOptions& o) { return platform::run_process(tool, args, o); }, control,
                          progress));
    if (first.exit_code == kExitNoPermission) {
        // Reading the raw device needs root: through pkexec, when the file-system check's polkit
        // action names this helper (an install for every user). A refusal leaves the first answer.
        ZV_TRY_ASSIGN(Attempt again, attempt(
                                         [&](const platform::RunOptions& o) {
                                             return platform::polkit::run_as_root(
                                                 privileged, platform::polkit::kCheckFileSystem, tool, args, o);
                                         },
                                         control, progress));
        if (again.ran && !platform::polkit::pkexec_ran_nothing(again.exit_code)) first = std::move(again);
    }
    std::vector<std::string>& lines = first.lines;
    const std::int32_t exit_code = first.exit_code;
    if (exit_code == kExitNoChecker) {
        // The helper could not check this target at all: its last line says why.
        auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& s) { return !trim(s).empty(); });
        return fail(
            error::Error::tool(last != lines.rend() ? std::string(trim(*last)) : "This volume can't be checked here."));
    }
    FsCheckResult r = parse_output(target, lines, exit_code);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress(control::Progress::done());
    return r;
}

}  // namespace zelvar::checks::fs_check
