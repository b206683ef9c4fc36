#include "checks/fs_check.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "json.hpp"
#include "linux/polkit.hpp"
#include "text.hpp"

extern char** environ;

namespace zelvar::checks::fs_check {

namespace {

constexpr std::string_view kExitPrefix = "file system check exit code is ";
// pkexec's own exit statuses: not authorised (or the prompt dismissed), and its other failures.
constexpr std::int32_t kPkexecRefused = 126;
constexpr std::int32_t kPkexecFailed = 127;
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

// Lines from the two reader threads to the job thread.
class Channel {
public:
    enum class Got { Line, Timeout, Closed };

    explicit Channel(int senders) : senders_(senders) {}
    // False once the receiver is gone.
    bool send(std::string line) {
        std::lock_guard lock(mu_);
        if (receiver_gone_) return false;
        lines_.push_back(std::move(line));
        cv_.notify_one();
        return true;
    }
    void sender_done() {
        std::lock_guard lock(mu_);
        --senders_;
        cv_.notify_one();
    }
    void receiver_done() {
        std::lock_guard lock(mu_);
        receiver_gone_ = true;
        lines_.clear();
    }
    Got receive(std::string& out, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, deadline, [&] { return !lines_.empty() || senders_ == 0; });
        if (!lines_.empty()) {
            out = std::move(lines_.front());
            lines_.pop_front();
            return Got::Line;
        }
        return senders_ == 0 ? Got::Closed : Got::Timeout;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    int senders_;
    bool receiver_gone_ = false;
};

// Cuts one pipe's stream into lines. A line that isn't UTF-8 is passed on with
// replacement characters, so the verdict still sees everything after it.
void read_lines(int fd, std::shared_ptr<Channel> ch) {
    char buf[8192];
    std::string pending;
    bool open = true;
    auto send = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return ch->send(json::sanitize_utf8(line));
    };
    while (open) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            if (!send(std::string_view(pending).substr(start, nl - start))) {
                open = false;
                break;
            }
        pending.erase(0, start);
    }
    if (open && !pending.empty()) send(pending);
    ::close(fd);
    ch->sender_done();
}

std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the helper and the checker it started
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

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
    std::string binary;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&tool_path), &info) && info.dli_fname &&
        std::string_view(info.dli_fname).find('/') != std::string_view::npos) {
        char buf[PATH_MAX];
        if (::realpath(info.dli_fname, buf)) binary = buf;
    }
    if (binary.empty()) {  // linked into the program itself
        char buf[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) binary.assign(buf, static_cast<std::size_t>(n));
    }
    return dir_of(binary) + "/" + kToolName;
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
    std::vector<std::string> lines;
    std::int32_t exit_code = 0;
};

// Runs `program` with `args`, its output streamed as progress, until it ends or is cancelled.
Result<Attempt> attempt(const std::string& program, std::vector<std::string> args, const control::Control& control,
                        const control::ProgressSink& progress) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return fail(error::Error::tool("The file-system check couldn't start: " + error::os_error_text(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(error::Error::tool("The file-system check couldn't start: " + error::os_error_text(e)));
    }
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a cancel reaches the checker too
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return fail(error::Error::tool("The file-system check couldn't start: " + error::os_error_text(rc)));
    }

    auto ch = std::make_shared<Channel>(2);
    std::thread readers[2];
    try {
        readers[0] = std::thread(read_lines, out[0], ch);
        out[0] = -1;
        readers[1] = std::thread(read_lines, err[0], ch);
        err[0] = -1;
    } catch (const std::system_error& e) {
        kill_group(pid);
        ch->receiver_done();
        for (int fd : {out[0], err[0]})
            if (fd >= 0) ::close(fd);
        for (auto& t : readers)
            if (t.joinable()) t.detach();
        return fail(error::Error::internal(e.code().message()));
    }

    std::vector<std::string> lines;
    std::string line;
    bool closed = false;
    while (!control.is_cancelled()) {
        const auto got = ch->receive(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (got == Channel::Got::Closed) {
            closed = true;
            break;
        }
        if (got == Channel::Got::Line) {
            control::Progress p;
            p.phase = "check";
            p.current = line;
            progress(p);
            lines.push_back(std::move(line));
        }
    }
    if (!closed) {
        kill_group(pid);
        ch->receiver_done();
        for (auto& t : readers) t.detach();  // they end when their pipe does
        return fail(error::Error::cancelled());
    }
    for (auto& t : readers) t.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        return fail(error::Error::tool("The file-system check: " + error::os_error_text(errno)));
    }
    return Attempt{std::move(lines), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

Result<FsCheckResult> run(std::string_view target, const control::Control& control,
                          const control::ProgressSink& progress, const Privileged& privileged) {
    if (trim(target).empty()) return fail(error::Error::invalid_argument("Choose a volume to check"));
    const auto start = std::chrono::steady_clock::now();
    const std::string tool = tool_path();
    const std::string tgt(target);
    // The target comes after "--", so it can never be taken for an option.
    ZV_TRY_ASSIGN(Attempt first, attempt(tool, {"--", tgt}, control, progress));
    if (first.exit_code == kExitNoPermission) {
        // Reading the raw device needs root: through pkexec, when the file-system check's polkit
        // action names this helper (an install for every user). A refusal leaves the first answer.
        const std::string policy = privileged.policy.empty() ? platform::polkit::actions_file() : privileged.policy;
        if (const auto program = platform::polkit::action_program(policy, platform::polkit::kCheckFileSystem, tool,
                                                                  privileged.owned_by_root)) {
            const std::string pkexec = privileged.pkexec.empty() ? platform::polkit::kPkexec : privileged.pkexec;
            ZV_TRY_ASSIGN(Attempt again,
                          attempt(pkexec, {"--disable-internal-agent", *program, "--", tgt}, control, progress));
            if (again.exit_code != kPkexecRefused && again.exit_code != kPkexecFailed) first = std::move(again);
        }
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
