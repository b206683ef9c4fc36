// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/polkit.hpp"
#include "jobs/fs_check.hpp"
#include "test_helpers/jobs_test_util.hpp"
#include "test_helpers/platform_test_util.hpp"
#include "test_main/root_only.hpp"
#include "test_helpers/root_stand_in.hpp"
#include "posix/process.hpp"
#include "support/text.hpp"
#include "test_helpers/paths.hpp"

namespace jobs_fs_check_test {

namespace control = zelvar::control;
namespace fs_check = zelvar::checks::fs_check;
using zelvar::platform::test_util::OpenWatch;
using zelvar::testing::ScratchDir;
using namespace std::chrono_literals;

namespace {

const char* kProblems = "The check found problems. Back up the volume, then repair it with fsck while it isn't mounted.";

// Points the check at another helper program for one scope.
class ToolGuard {
public:
    explicit ToolGuard(const std::string& path) { ::setenv(fs_check::kToolEnv, path.c_str(), 1); }
    ~ToolGuard() { ::unsetenv(fs_check::kToolEnv); }
};

// An image attached read-only to a loop device for the test's life; an empty device where none
// could be attached.
struct LoopDevice {
    std::string device;
    explicit LoopDevice(const std::string& image) {
        auto attached = zelvar::platform::run_process("/usr/sbin/losetup", {"--find", "--show", "--read-only", image});
        if (attached.ok()) device = std::string(zelvar::trim(attached.out));
    }
    ~LoopDevice() {
        if (!device.empty()) zelvar::platform::run_process("/usr/sbin/losetup", {"--detach", device});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
};

std::string script(const ScratchDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// The helper by a path a test's shell lines can quote whole: the build's may hold a space or a quote.
std::string helper_copy(const ScratchDir& dir) {
    const std::string path = dir / "halvora-fsck-built";
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(zelvar::testing::fsck_tool(), path);
    return path;
}

struct Run {
    zelvar::Result<fs_check::FsCheckResult> result;
    std::vector<control::Progress> seen;
};

Run check(const std::string& target, control::Control* c = nullptr) {
    control::Control own;
    Run run{zelvar::fail(zelvar::error::Error::internal("not run")), {}};
    control::ProgressSink sink = [&](const control::Progress& p) { run.seen.push_back(p); };
    run.result = fs_check::run(target, c ? *c : own, sink);
    return run;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether `pid`, which a cancel has killed, ends (or is dead and waiting to be reaped): within a
// minute, which a busy machine takes and a process left running outlasts.
bool ends_soon(pid_t pid) {
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        return stat >> number >> name >> state && state != "Z";
    };
    for (int i = 0; i < 6000 && alive(); ++i) std::this_thread::sleep_for(10ms);
    return !alive();
}

// The process number in `file`; 0 until it is there.
pid_t pid_in(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

}  // namespace

// Only how the helper ended says how the file system is: its status is the checker's in fsck's
// bits, or one of its own (bit 64 set) when the checker couldn't say. No line decides it, however
// it reads.
TEST(JobsFsCheck, TheVerdictComesFromTheHelpersStatusAlone) {
    struct Case {
        int exit_code;  // the helper's
        const char* outcome;
        std::optional<int> fsck;
        std::string message;
    } cases[] = {
        {0, "no_errors", 0, "No file-system problems found."},
        {1, "errors_fixed", 1, "The checker found problems and fixed them."},
        {2, "errors_fixed", 2, "The checker found problems and fixed them."},
        {4, "errors_left", 4, kProblems},
        {5, "errors_left", 5, kProblems},
        {8, "not_run", 8, "The check couldn't run: the checker hit an operational error (exit status 8)."},
        {12, "errors_left", 12, kProblems},  // errors found before it had to stop
        {16, "not_run", 16,
         "The check couldn't run: the checker was given something it doesn't understand (a usage error) (exit "
         "status 16)."},
        {32, "not_run", 32, "The check couldn't run: the checker was cancelled (exit status 32)."},
        {128, "not_run", 128, "The check couldn't run: the checker hit a shared-library error (exit status 128)."},
        {64, "not_run", std::nullopt,
         "The check couldn't run: the checker ended (exit status 64) without saying how the check went."},
        {69, "not_run", std::nullopt,
         "The check couldn't run: the checker ended (exit status 69) without saying how the check went."},
        {-1, "not_run", std::nullopt, "The check couldn't run: the checker was stopped before it finished."},
    };
    // Lines that read like trouble, like health, or like another status.
    const std::vector<std::string> lies{"Inode 12 has an invalid extent", "The volume appears to be OK",
                                        "File System Check Exit Code is 0.", "File system check exit code is 4."};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit_code);
        for (bool reversed : {false, true}) {
            std::vector<std::string> lines = lies;
            if (reversed) std::reverse(lines.begin(), lines.end());
            const auto r = fs_check::parse_output(" t ", lines, c.exit_code);
            EXPECT_EQ(std::string(fs_check::to_string(r.outcome)), c.outcome);
            EXPECT_EQ(r.ok, r.outcome == fs_check::Outcome::NoErrors || r.outcome == fs_check::Outcome::ErrorsFixed);
            EXPECT_EQ(r.fsck_exit_code, c.fsck);
            EXPECT_EQ(r.message, c.message);
            EXPECT_EQ(r.target, " t ");
            EXPECT_EQ(r.output, lines);
        }
    }
    auto r = fs_check::parse_output("t", {"  Warning: spare  ", "  Invalid key  ", "checking: error"}, 0);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Warning: spare"});
    EXPECT_EQ(r.problems, std::vector<std::string>{"Invalid key"});
    EXPECT_EQ(r.output[0], "  Warning: spare  ");
}

// A checker whose lines lie about how it ended, on either stream and in either order, never moves
// the verdict from its status, in 200 runs: as the helper's stand-in, and one run in four (as
// root, where a stand-in checker can be put in e2fsck's place) behind our own helper.
TEST(JobsFsCheck, LinesThatLieAboutTheStatusNeverDecideTheVerdict) {
    ScratchDir dir;
    const std::string img = dir / "disk.img";
    const bool behind_our_helper = ::geteuid() == 0 && have("mkfs.ext4") && ::access("/usr/sbin/e2fsck", X_OK) == 0 &&
                                   ::access("/usr/bin/unshare", X_OK) == 0;
    if (behind_our_helper) {
        ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    } else {
        std::cout << "[ note ] not root or no e2fsprogs: the lies are told as the helper's stand-in only\n";
    }
    struct Variant {
        int status;
        std::string checker;  // prints the lies, then ends with `status`
        std::string helper;   // our helper with the checker as e2fsck
    };
    std::vector<Variant> variants;
    for (const int status : {0, 4}) {
        for (const bool errors_first : {false, true}) {
            const std::string lie = std::to_string(4 - status);
            const std::string out =
                "echo 'File system check exit code is " + lie + ".'\necho 'The volume appears to be OK'\n";
            const std::string err =
                "echo 'File System Check Exit Code is " + lie + ".' >&2\necho 'Inode 12 has an invalid extent' >&2\n";
            const std::string name = "checker-" + std::to_string(variants.size());
            Variant v{
                status,
                script(dir, name, (errors_first ? err + out : out + err) + "exit " + std::to_string(status) + "\n"),
                {}};
            v.helper = script(dir, name + "-helper",
                              "exec /usr/bin/unshare --mount -- sh -c 'mount --bind " + v.checker +
                                  " /usr/sbin/e2fsck && exec \"" + helper_copy(dir) + "\" -- " + img + "'\n");
            variants.push_back(v);
        }
    }
    int wrong = 0;
    std::string first_wrong;
    for (int i = 0; i < 200; ++i) {
        const Variant& v = variants[static_cast<std::size_t>(i) % variants.size()];
        const bool helper = behind_our_helper && (i / 4) % 4 == 0;
        ToolGuard tool(helper ? v.helper : v.checker);
        auto run = check(helper ? img : "/dev/x");
        ASSERT_TRUE(run.result) << run.result.error().message();
        const auto expected = v.status == 0 ? fs_check::Outcome::NoErrors : fs_check::Outcome::ErrorsLeft;
        if ((run.result->outcome != expected || run.result->fsck_exit_code != v.status) && wrong++ == 0)
            first_wrong = std::string(helper ? "behind our helper, " : "") +
                          std::string(fs_check::to_string(run.result->outcome)) + ": " + run.result->message;
    }
    EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

TEST(JobsFsCheck, StreamsEveryLineAndReadsPastBadBytes) {
    ScratchDir dir;
    ToolGuard tool(script(dir, "tool",
                          "[ \"$1\" = -- ] || exit 3\n"
                          "printf 'target=%s\\n' \"$2\"\n"
                          "printf 'bad \\377\\376 bytes\\r\\n'\n"
                          "echo 'Invalid extent found' >&2\n"
                          "printf 'no newline at the end'\n"));
    auto run = check("-x ");
    ASSERT_TRUE(run.result) << run.result.error().message();
    const auto& r = *run.result;
    ASSERT_EQ(r.output.size(), 4u);
    auto has = [&](const std::string& line) {
        return std::find(r.output.begin(), r.output.end(), line) != r.output.end();
    };
    EXPECT_TRUE(has("target=-x "));  // after "--", blanks kept
    EXPECT_TRUE(has("no newline at the end"));
    EXPECT_TRUE(has("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"));
    EXPECT_EQ(r.problems, std::vector<std::string>{"Invalid extent found"});
    EXPECT_TRUE(r.ok);  // its status says so, whatever the lines say
    EXPECT_EQ(r.outcome, fs_check::Outcome::NoErrors);
    EXPECT_EQ(r.target, "-x ");
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(run.seen.size(), 5u);  // one per line, then done
    EXPECT_EQ(run.seen[0].phase, control::Phase::Check);
    EXPECT_EQ(run.seen[0].current, r.output[0]);
    EXPECT_EQ(run.seen[4].phase, control::Phase::Done);
}

// What the checker prints reaches the person as data: a terminal's escapes and bells replaced, a
// line of any length cut to what can show, and of a flood of lines the first and the last kept,
// with one line counting those between, while the progress still sees every line.
TEST(JobsFsCheck, TheCheckersLinesAreShownAsDataAndBounded) {
    ScratchDir dir;
    const std::size_t more = 2 * fs_check::kKeptAtEachEnd + 500;
    ToolGuard tool(script(dir, "tool",
                          "printf '\\033[2Jcleared\\a\\n'\n"
                          "head -c 200000 /dev/zero | tr '\\0' x; echo\n"
                          "seq 1 " + std::to_string(more) + "\n"));
    auto run = check("/dev/sdzz");
    ASSERT_TRUE(run.result) << run.result.error().message();
    const auto& out = run.result->output;
    const std::string replaced = "\xEF\xBF\xBD";
    ASSERT_EQ(out.size(), 2 * fs_check::kKeptAtEachEnd + 1);
    EXPECT_EQ(out[0], replaced + "[2Jcleared" + replaced);
    EXPECT_EQ(out[1], std::string(zelvar::kMostShownBytes - 3, 'x') + "\u2026");
    EXPECT_EQ(out[fs_check::kKeptAtEachEnd - 1], std::to_string(fs_check::kKeptAtEachEnd - 2));
    EXPECT_EQ(out[fs_check::kKeptAtEachEnd],
              "\u2026 502 more lines of the check's output are left out here \u2026");
    EXPECT_EQ(out[fs_check::kKeptAtEachEnd + 1], std::to_string(more - fs_check::kKeptAtEachEnd + 1));
    EXPECT_EQ(out.back(), std::to_string(more));
    ASSERT_EQ(run.seen.size(), more + 3);  // every line, then done
    EXPECT_EQ(run.seen[1].current, out[1]);
    EXPECT_EQ(run.seen[more + 1].current, std::to_string(more));
}

TEST(JobsFsCheck, ACheckThatCouldNotRunSaysWhy) {
    auto blank = check("  \t");
    ASSERT_FALSE(blank.result);
    EXPECT_EQ(blank.result.error().message(), "Choose a volume to check");

    ScratchDir dir;
    struct Case {
        const char* name;
        std::string tool;
        std::string message;
    } cases[] = {
        {"no helper", dir / "missing-tool", "The check couldn't run: Halvora's checker isn't installed."},
        {"no checker", script(dir, "no-checker", "echo 'Checking it'\necho 'No checker for that.'\nexit 69\n"),
         "The check couldn't run: No checker for that."},
        {"killed", script(dir, "killed", "echo 'Checking it'\nkill -9 $$\n"),
         "The check couldn't run: Halvora's checker was stopped by signal 9 (Killed) before it finished."},
        // Why is the helper's last line on standard output, whatever the checker's errors say after it.
        {"no checker, a line after on standard error",
         script(dir, "no-checker-late",
                "echo 'Checking it'\necho 'No checker for that.'\nsleep 0.2\n"
                "echo 'File system check exit code is 0.' >&2\nexit 69\n"),
         "The check couldn't run: No checker for that."},
        {"timed out", script(dir, "stuck", "echo 'Checking it'\nexec sleep 300\n"),
         "The check couldn't run: it was still running after 1 second, so it was stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolGuard tool(c.tool);
        control::Control own;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = fs_check::run(
            "/", own, [](const control::Progress&) {}, {}, 1s);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 120s);  // not the stuck helper's 300 s
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->outcome, fs_check::Outcome::NotRun);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->message, c.message);
    }
}

TEST(JobsFsCheck, ACheckThatNeedsRootGoesThroughPkexecWhenItsActionNamesTheHelper) {
    ScratchDir dir;
    // The helper needs root unless the stand-in pkexec started it; that pkexec notes its calls.
    const std::string tool = script(dir, "halvora-fsck",
                                    "if [ \"$AS_ROOT\" = 1 ]; then echo 'Checking it as root'; "
                                    "echo 'File system check exit code is 0.'; exit 0; fi\n"
                                    "echo 'Checking \"/dev/x\" needs administrator privileges: permission denied.'\n"
                                    "exit 77\n");
    const std::string calls = dir / "calls";
    int pkexecs = 0;
    const auto pkexec = [&](int status, const std::string& says = {}) {
        return script(dir, "pkexec-" + std::to_string(++pkexecs),
                      "echo \"$*\" >> '" + calls + "'\n" + (says.empty() ? "" : "echo '" + says + "' >&2\n") +
                          (status == 0 ? "shift\nAS_ROOT=1 exec \"$@\"\n" : "exit " + std::to_string(status) + "\n"));
    };
    int policies = 0;
    const auto policy = [&](const std::string& action, const std::string& program) {
        const std::string path = dir / ("actions-" + std::to_string(++policies) + ".policy");
        std::ofstream(path) << "<action id=\"" << action
                            << "\">\n<annotate key=\"org.freedesktop.policykit.exec.path\">" << program
                            << "</annotate>\n</action>\n";
        return path;
    };
    const std::string action(zelvar::platform::os::polkit::kCheckFileSystem);
    struct Case {
        const char* name;
        std::string pkexec;
        std::string policy;
        bool through_pkexec;
        const char* message;
    };
    const char* kNotInstalled =
        "The check couldn't run: reading the disk needs an administrator's rights, which Halvora can ask for only "
        "once it is installed for every user.";
    const Case cases[] = {
        {"allowed", pkexec(0), policy(action, tool), true, "No file-system problems found."},
        {"dismissed", pkexec(126, "Error executing command as another user: Request dismissed"), policy(action, tool),
         true, "The check couldn't run: the request for an administrator's permission to read the disk was dismissed."},
        {"refused by polkit", pkexec(127, "Error executing command as another user: Not authorized"),
         policy(action, tool), true,
         "The check couldn't run: polkit refused an administrator's permission to read the disk: not authorised."},
        {"pkexec fails otherwise", pkexec(127, "Cannot run program halvora-fsck: No such file or directory"),
         policy(action, tool), true,
         "The check couldn't run: pkexec failed to run the check as an administrator (Cannot run program halvora-fsck: "
         "No such file or directory)."},
        {"no agent", pkexec(127, "Error executing command as another user: No authentication agent found."),
         policy(action, tool), true,
         "The check couldn't run: no authentication agent is running to ask for an administrator's password."},
        {"polkit not running",
         pkexec(127,
                "Error getting authority: Error initializing authority: Could not connect: No such file or "
                "directory"),
         policy(action, tool), true,
         "The check couldn't run: polkit isn't running, so nobody could be asked for permission to read the disk."},
        {"no pkexec", dir / "no-pkexec", policy(action, tool), false,
         "The check couldn't run: reading the disk needs an administrator's rights, and pkexec isn't installed."},
        {"the action names another helper", pkexec(0), policy(action, "/usr/lib/other/halvora-fsck"), false,
         kNotInstalled},
        {"another action", pkexec(0), policy(std::string(zelvar::platform::os::polkit::kReadHealth), tool), false,
         kNotInstalled},
        {"no actions", pkexec(0), dir / "none.policy", false, kNotInstalled},
    };
    ToolGuard guard(tool);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(calls);
        control::Control own;
        auto r = fs_check::run("/dev/x", own, [](const control::Progress&) {}, {c.pkexec, c.policy, false});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->message, c.message);
        EXPECT_EQ(r->ok, r->outcome == fs_check::Outcome::NoErrors);
        std::ifstream in(calls);
        std::string line;
        const bool called = bool(std::getline(in, line));
        EXPECT_EQ(called, c.through_pkexec);
        if (called) {
            EXPECT_EQ(line, "--disable-internal-agent " + tool + " -- /dev/x");
        }
    }
}

TEST(JobsFsCheck, CancelKillsTheChecker) {
    ScratchDir dir;
    const std::string pidfile = dir / "pid";
    ToolGuard tool(script(
        dir, "slow",
        "sh -c 'echo $$ > " + pidfile + ".new && mv " + pidfile + ".new " + pidfile + "; exec sleep 300' &\nwait\n"));
    control::Control c;
    std::atomic<bool> ended = false;
    // Cancelled once the checker runs (its number written whole), however long that takes.
    std::thread canceller([&] {
        while (pid_in(pidfile) <= 0 && !ended) std::this_thread::sleep_for(10ms);
        c.cancel();
    });
    auto run = check("/", &c);
    ended = true;
    canceller.join();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code(), 6);
    const pid_t grandchild = pid_in(pidfile);
    ASSERT_GT(grandchild, 0);
    // The checker the helper started is gone too.
    EXPECT_TRUE(ends_soon(grandchild));
}

// Our helper keeps its checker in its own process group: a cancel, which kills the helper's
// group, takes the checker with it.
TEST(JobsFsCheck, CancellingOurHelperStopsItsChecker) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no mount namespace can be made");
    if (!have("mkfs.ext4") || ::access("/usr/sbin/e2fsck", X_OK) != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs or unshare missing";
    ScratchDir dir;
    const std::string img = dir / "disk.img", pidfile = dir / "pid";
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    // In a mount namespace of its own, e2fsck is a stand-in that notes its process and waits.
    const std::string stand_in = script(
        dir, "e2fsck", "echo $$ > " + pidfile + ".new && mv " + pidfile + ".new " + pidfile + "\nexec sleep 300\n");
    ToolGuard tool(script(dir, "halvora-fsck",
                          "exec /usr/bin/unshare --mount -- sh -c 'mount --bind " + stand_in +
                              " /usr/sbin/e2fsck && exec \"" + helper_copy(dir) + "\" -- " + img + "'\n"));
    control::Control c;
    std::atomic<bool> ended = false;
    std::thread canceller([&] {
        while (pid_in(pidfile) <= 0 && !ended) std::this_thread::sleep_for(10ms);
        c.cancel();
    });
    auto run = check(img, &c);
    ended = true;
    canceller.join();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code(), 6);
    pid_t checker = 0;
    std::ifstream(pidfile) >> checker;
    ASSERT_GT(checker, 0);
    EXPECT_TRUE(ends_soon(checker));
}

TEST(JobsFsCheck, ACancelledRootCheckSaysItGoesOnAndKeepsItsResult) {
    zelvar::testing::RootStandIn root;
    if (!root.ready()) ZV_SKIP_ROOT_ONLY(root.why_not());
    // Run as root by the stand-in the helper checks until the check has said it goes on (a flag the
    // test sets then; at most a minute); run as the user it needs root.
    const std::string flags = root / "flags", said_it = flags + "/said";
    ASSERT_EQ(::mkdir(flags.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(flags.c_str(), 01777), 0);
    const std::string tool = root.script("halvora-fsck",
                                         "if [ \"$(id -u)\" = 0 ]; then echo 'Checking as root'; i=0\n"
                                         "while [ ! -e " +
                                             said_it +
                                             " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                             "if [ -e " +
                                             said_it +
                                             " ]; then echo 'Said while checking'; else echo 'Not said'; fi\n"
                                             "echo 'The volume appears to be OK'; exit 0; fi\n"
                                             "echo 'Reading it needs root: permission denied'\nexit 77\n");
    const std::string policy =
        root.file("actions.policy", "<action id=\"" + std::string(zelvar::platform::os::polkit::kCheckFileSystem) +
                                        "\">\n<annotate "
                                        "key=\"org.freedesktop.policykit.exec.path\">" +
                                        tool + "</annotate>\n</action>\n");
    const std::string goes_on =
        "The administrator's check can't be stopped from here: it goes on, and its result is kept when it ends.";
    ToolGuard guard(tool);
    const auto part = [&] {
        control::Control c;
        std::string last;
        const control::ProgressSink sink = [&](const control::Progress& p) {
            if (p.phase != control::Phase::Check || !p.current) return;
            if (*p.current == "Checking as root") c.cancel();  // the person presses Stop once it runs as root
            if (*p.current == goes_on) std::ofstream{said_it};
            last = *p.current;
        };
        auto r = fs_check::run("/dev/x", c, sink, {root.pkexec(), policy, false});
        if (!r) return "failed: " + r.error().message();
        std::string out = "last: " + last + "\n" + r->message + "\n";
        for (const auto& line : r->output) out += line + "\n";
        return out;
    };
    const std::string seen = zelvar::testing::in_child(part, true, false).value_or("the child didn't run");
    EXPECT_EQ(seen, "last: " + goes_on +
                        "\nNo file-system problems found.\nChecking as root\nSaid while checking\n"
                        "The volume appears to be OK\n");
}

TEST(JobsFsCheck, ARootCheckPastItsTimeLimitIsNotSaidToHaveStopped) {
    zelvar::testing::RootStandIn root;
    if (!root.ready()) ZV_SKIP_ROOT_ONLY(root.why_not());
    // Run as root by the stand-in the helper outlasts the time limit; run as the user it needs root.
    const std::string tool = root.script("halvora-fsck",
                                         "if [ \"$(id -u)\" = 0 ]; then echo 'Checking as root'; exec sleep 3; fi\n"
                                         "echo 'Reading it needs root: permission denied'\nexit 77\n");
    const std::string policy =
        root.file("actions.policy", "<action id=\"" + std::string(zelvar::platform::os::polkit::kCheckFileSystem) +
                                        "\">\n<annotate "
                                        "key=\"org.freedesktop.policykit.exec.path\">" +
                                        tool + "</annotate>\n</action>\n");
    ToolGuard guard(tool);
    const auto part = [&] {
        control::Control c;
        auto r = fs_check::run(
            "/dev/x", c, [](const control::Progress&) {}, {root.pkexec(), policy, false}, 1s);
        if (!r) return "failed: " + r.error().message();
        return std::string(fs_check::to_string(r->outcome)) + "\n" + r->message;
    };
    EXPECT_EQ(zelvar::testing::in_child(part, true, false).value_or("the child didn't run"),
              "not_run\nThe check couldn't run: it took longer than 1 second; the system may still be finishing it.");
}

// As someone who may not read the disk, on a machine whose polkit isn't running (or where nobody
// could answer it): the real pkexec runs nothing, and the check says it couldn't run, never that
// the volume has errors.
TEST(JobsFsCheck, AsAPlainUserWithoutPolkitTheCheckCouldNotRun) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device can be made");
    if (!have("mkfs.ext4") || ::access("/usr/sbin/losetup", X_OK) != 0 ||
        ::access(zelvar::platform::os::polkit::kPkexec, X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs, losetup or pkexec missing";
    zelvar::testing::RootStandIn folder;  // a folder everyone may enter, for the helper and its action
    if (!folder.ready()) GTEST_SKIP() << folder.why_not();
    ScratchDir dir;
    const std::string img = dir / "disk.img";
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    const LoopDevice attached(img);
    if (attached.device.empty()) GTEST_SKIP() << "no loop device here";
    const std::string& loop = attached.device;
    const std::string tool = folder / "halvora-fsck";
    std::filesystem::copy_file(zelvar::testing::fsck_tool(), tool);
    ::chmod(tool.c_str(), 0755);
    const std::string policy =
        folder.file("actions.policy", "<action id=\"" + std::string(zelvar::platform::os::polkit::kCheckFileSystem) +
                                          "\">\n<annotate "
                                          "key=\"org.freedesktop.policykit.exec.path\">" +
                                          tool + "</annotate>\n</action>\n");
    ToolGuard guard(tool);
    const auto seen = zelvar::testing::in_child(
        [&] {
            control::Control c;
            auto r = fs_check::run(
                loop, c, [](const control::Progress&) {}, {zelvar::platform::os::polkit::kPkexec, policy, false}, 60s);
            if (!r) return "failed: " + r.error().message();
            return std::string(fs_check::to_string(r->outcome)) + "\n" + r->message;
        },
        true, false);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->starts_with("not_run\nThe check couldn't run: ")) << *seen;
    const bool polkit_running = std::system("pgrep -x polkitd >/dev/null 2>&1") == 0;
    if (!polkit_running) {
        EXPECT_EQ(*seen,
                  "not_run\nThe check couldn't run: polkit isn't running, so nobody could be asked for "
                  "permission to read the disk.");
    }
}

TEST(JobsFsCheck, OurHelperOnExt4Images) {
    if (!have("mkfs.ext4") || !have("e2fsck") || !have("debugfs")) GTEST_SKIP() << "e2fsprogs missing";
    ScratchDir dir;
    ToolGuard tool(zelvar::testing::fsck_tool());
    const std::string img = dir / "disk.img";
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    auto clean = check(img);
    ASSERT_TRUE(clean.result) << clean.result.error().message();
    EXPECT_TRUE(clean.result->ok);
    EXPECT_EQ(clean.result->fsck_exit_code, 0);
    EXPECT_EQ(clean.result->exit_code, 0);
    EXPECT_EQ(clean.result->message, "No file-system problems found.");

    ASSERT_EQ(std::system(("debugfs -w -R 'clri <2>' " + img + " >/dev/null 2>&1").c_str()), 0);
    auto damaged = check(img);
    ASSERT_TRUE(damaged.result);
    EXPECT_FALSE(damaged.result->ok);
    EXPECT_EQ(damaged.result->fsck_exit_code.value_or(0) & 4, 4);
    EXPECT_EQ(damaged.result->fsck_exit_code, damaged.result->exit_code);
    EXPECT_EQ(damaged.result->outcome, fs_check::Outcome::ErrorsLeft);
    EXPECT_EQ(damaged.result->message, kProblems);
    EXPECT_FALSE(damaged.result->problems.empty());

    // What isn't a volume, a device or an image is refused, never handed on: a FIFO unopened, so
    // that it holds nothing up.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const OpenWatch watch(fifo);
    for (const std::string& t : {std::string("--help"), dir.path(), fifo}) {
        auto r = check(t);
        ASSERT_TRUE(r.result) << t;
        EXPECT_EQ(r.result->outcome, fs_check::Outcome::NotRun);
        EXPECT_TRUE(r.result->message.starts_with("The check couldn't run: \u201c" + t + "\u201d"))
            << r.result->message;
    }
    EXPECT_FALSE(watch.opened());
    auto memory = check("/dev/shm");
    ASSERT_TRUE(memory.result);
    EXPECT_NE(memory.result->message.find("has no checker"), std::string::npos);
}

// ---------------------------------------------------------------- as root through pkexec

namespace {

// Our helper as pkexec starts it, for another user, with `args`; or, given `words`, a shell
// command run in a mount namespace of its own with the helper as $1 and `args` after it.
zelvar::platform::RunResult as_administrator(const std::vector<std::string>& args, const std::string& words = {}) {
    std::vector<std::string> a{"PKEXEC_UID=65534"};
    std::string program = "/usr/bin/env";
    if (!words.empty()) {
        program = "/usr/bin/unshare";
        a.insert(a.begin(), {"--mount", "--", "/usr/bin/env"});
        a.insert(a.end(), {"sh", "-c", words, "sh"});
    }
    a.push_back(zelvar::testing::fsck_tool());
    a.insert(a.end(), args.begin(), args.end());
    zelvar::platform::RunOptions opt;
    opt.errors = zelvar::platform::ErrorStream::merged;
    opt.timeout = 30s;
    return zelvar::platform::run_process(program, a, opt);
}

}  // namespace

namespace {

// `program` run with `args` as the person: as this process is, or, with `unprivileged`, as the
// "nobody" account where this process is root. Its exit status, a blank and what it printed.
std::string as_person(bool unprivileged, const std::string& program, const std::vector<std::string>& args) {
    const auto run = [&] {
        zelvar::platform::RunOptions opt;
        opt.errors = zelvar::platform::ErrorStream::merged;
        opt.timeout = 120s;
        const auto r = zelvar::platform::run_process(program, args, opt);
        return std::to_string(r.exit_status) + " " + r.out;
    };
    if (!unprivileged || ::geteuid() != 0) return run();
    return zelvar::testing::in_child(run, true, false).value_or("the child didn't run");
}

// Our helper (`tool`, by default the build's) run on `target` as the person's own check.
std::string own_check(const std::string& target, bool unprivileged, const std::string& tool = zelvar::testing::fsck_tool()) {
    return as_person(unprivileged, tool, {"--", target});
}

// The shell lines `words` run as the person, root or (`plain`) a plain user, in a mount namespace
// of their own, where either may mount: the plain user's in a user namespace that maps them to root
// there, as an unprivileged container does. `$1` is `tool` (our helper, for the person's own
// check), `args` follow. Lines that can't set the namespace up end with 99.
std::string own_check_in_namespace(bool plain, const std::string& tool, const std::string& words,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> a{"--mount", "--", "sh", "-c", words, "sh", tool};
    if (plain) a.insert(a.begin(), {"--user", "--map-root-user"});
    a.insert(a.end(), args.begin(), args.end());
    return as_person(plain, "/usr/bin/unshare", a);
}

// Who a test's part runs as, each in a mount namespace of their own: root where this process is
// root, and a plain user (this process, or "nobody" where it is root) where the kernel gives them a
// user namespace.
std::vector<bool> people() {
    std::vector<bool> out;
    if (::geteuid() == 0) out.push_back(false);
    if (as_person(true, "/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "--", "true"}) == "0 ")
        out.push_back(true);
    else
        std::cout << "[ note ] no user namespace for a plain user here: only root's part runs\n";
    return out;
}

// A folder in `dir` that the person (root, or a plain user with `plain`) owns, holding a healthy
// ext4 image `healthy.img` of theirs and a copy of our helper, `halvora-fsck`, that everyone may run.
std::string persons_folder(const ScratchDir& dir, bool plain) {
    const std::string folder = dir / (plain ? "plain" : "root");
    const std::string tool = folder + "/halvora-fsck", img = folder + "/healthy.img";
    ::chmod(dir.path().c_str(), 0755);
    if (::mkdir(folder.c_str(), 0755) != 0 || !std::filesystem::copy_file(zelvar::testing::fsck_tool(), tool) ||
        std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()) != 0 ||
        (plain && ::geteuid() == 0 && std::system(("chown -R 65534:65534 " + folder).c_str()) != 0))
        return {};
    return folder;
}

// `part(plain, folder)` as each of `persons` in a folder of theirs (`persons_folder`).
void as_each(const std::vector<bool>& persons, const ScratchDir& dir,
             const std::function<void(bool plain, const std::string& folder)>& part) {
    for (const bool plain : persons) {
        SCOPED_TRACE(plain ? "as a plain user" : "as root");
        const std::string folder = persons_folder(dir, plain);
        ASSERT_FALSE(folder.empty());
        part(plain, folder);
    }
}

// A file of 1 MiB whose first bytes name the file system `fs` as the helper's probe reads it: the
// claim comes before any checker, so one that isn't installed is no matter.
void fake_image(const std::string& path, const std::string& fs) {
    std::string b(1 << 20, '\0');
    const auto put = [&](std::size_t at, std::string_view bytes) { b.replace(at, bytes.size(), bytes); };
    if (fs == "vfat") put(54, "FAT12   "), put(510, "\x55\xaa");
    if (fs == "exfat") put(3, "EXFAT   ");
    if (fs == "ntfs") put(3, "NTFS    ");
    if (fs == "f2fs") put(1024, "\x10\x20\xf5\xf2");
    std::ofstream(path, std::ios::binary) << b;
}

}  // namespace

// Whatever its format, a device is claimed (an exclusive open) before its checker is given it: one
// another program holds is refused, as root for another user and as root's own check, and one
// nobody holds goes on to its checker.
TEST(JobsFsCheck, EveryFormatsDeviceIsClaimedBeforeItIsChecked) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device can be made");
    if (::access("/usr/sbin/losetup", X_OK) != 0) GTEST_SKIP() << "losetup missing";
    ScratchDir dir;
    const struct {
        const char* fs;
        const char* checker;
    } formats[] = {{"vfat", "fsck.vfat"}, {"exfat", "fsck.exfat"}, {"f2fs", "fsck.f2fs"}, {"ntfs", "ntfsfix"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.fs);
        const std::string img = dir / (std::string(f.fs) + ".img");
        fake_image(img, f.fs);
        const LoopDevice attached(img);
        if (attached.device.empty()) GTEST_SKIP() << "no loop device here";
        const std::string& loop = attached.device;
        const std::string held_elsewhere =
            "\u201c" + loop + "\u201d is mounted where this check can't see it (in another mount namespace, such as "
            "a container's or a service's) or held by another program, so its " + f.fs + " file system can't be judged";
        {
            const int holder = ::open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            ASSERT_GE(holder, 0) << loop;
            const auto administrator = as_administrator({"--", loop});
            EXPECT_EQ(administrator.exit_status, fs_check::kExitNoChecker) << administrator.out;
            EXPECT_NE(administrator.out.find(held_elsewhere), std::string::npos) << administrator.out;
            EXPECT_EQ(own_check(loop, false), "69 " + held_elsewhere +
                                                  " while it may change: unmount it or stop what holds it, then "
                                                  "check it again (the check only reads it).\n");
            ::close(holder);
        }
        // Unheld, the claim passes: the checker runs, or is said to be missing.
        const auto free = as_administrator({"--", loop});
        EXPECT_EQ(free.out.find("held by another program"), std::string::npos) << free.out;
        if (!have(f.checker)) {
            EXPECT_NE(free.out.find(std::string("needs ") + f.checker + ", which isn't installed."), std::string::npos)
                << free.out;
        }
    }
}

// An image file is checked only under a read lease, the kernel's word that nothing has it open for
// writing, held until its checker ends, and never while a loop device reads it (that device is
// checked instead): as root, and as a plain user on an image of their own.
TEST(JobsFsCheck, AnImageIsCheckedOnlyWhileTheKernelSaysNothingWritesIt) {
    if (!have("mkfs.ext4") || !have("e2fsck")) GTEST_SKIP() << "e2fsprogs missing";
    ScratchDir dir;
    // The plain user's run reaches the images and a copy of the helper here, wherever the build lies.
    ::chmod(dir.path().c_str(), 0755);
    const std::string tool = dir / "halvora-fsck";
    std::filesystem::copy_file(zelvar::testing::fsck_tool(), tool);
    const bool root = ::geteuid() == 0;
    const uid_t plain = root ? 65534 : ::geteuid();
    for (const bool unprivileged : {false, true}) {
        if (unprivileged && !root) continue;  // this run is the plain user's already
        SCOPED_TRACE(unprivileged ? "as a plain user" : root ? "as root" : "as this user");
        const std::string img = dir / (unprivileged ? "theirs.img" : "own.img");
        const std::string others = dir / (unprivileged ? "roots.img" : "others.img");
        ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img + " && cp " + img + " " + others)
                                  .c_str()),
                  0);
        if (unprivileged) {
            ASSERT_EQ(::chown(img.c_str(), plain, plain), 0);
        }
        ::chmod(others.c_str(), 0644);
        const std::string checking = "Checking \u201c" + img + "\u201d (ext4) with e2fsck";
        const std::string clean = own_check(img, unprivileged, tool);
        EXPECT_TRUE(clean.starts_with("0 " + checking)) << clean;

        // Open for writing by a program, in any mount namespace: no lease, no check.
        {
            const int writer = ::open(img.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            EXPECT_EQ(own_check(img, unprivileged, tool),
                      "69 \u201c" + img +
                          "\u201d is open for writing (by a loop device or a program, here or in another mount "
                          "namespace), so its file system can't be judged while it may change: check it again once "
                          "nothing writes it.\n");
            ::close(writer);
        }
        // Someone else's image, which this user may read but not claim.
        if (unprivileged) {
            EXPECT_EQ(own_check(others, unprivileged, tool),
                      "69 \u201c" + others +
                          "\u201d can't be claimed for the check, which only its owner or an administrator may do, so "
                          "it isn't checked.\n");
        }
        // Read by a loop device, even a read-only one that nothing mounts.
        if (root) {
            const LoopDevice attached(img);
            if (attached.device.empty()) GTEST_SKIP() << "no loop device here";
            EXPECT_EQ(own_check(img, unprivileged, tool),
                      "69 \u201c" + img + "\u201d is read by the loop device " + attached.device +
                          ", which may change it: check " + attached.device +
                          " (or the volume mounted from it) instead.\n");
        }
    }
}

// The lines that put an overlay on the person's folder `$2`: its lower folder `lower` on the disk,
// holding `low.img`, and its upper folder a tmpfs, holding `up.img`; both images healthy, as the
// person's `merged` shows them. Its layers on two file systems, as a live session's or a container's.
const char* kOverlay =
    "mkdir -p \"$2/lower\" \"$2/upper\" \"$2/merged\" && cp \"$2/healthy.img\" \"$2/lower/low.img\" &&\n"
    "mount -t tmpfs fsck-upper \"$2/upper\" && mkdir \"$2/upper/u\" \"$2/upper/w\" &&\n"
    "cp \"$2/healthy.img\" \"$2/upper/u/up.img\" &&\n"
    "mount -t overlay fsck-overlay -o \"lowerdir=$2/lower,upperdir=$2/upper/u,workdir=$2/upper/w\" \"$2/merged\" "
    "|| exit 99\n";

// An image reached through an overlay is its layer's file: matched against the loop devices by that
// file, and claimed by a lease on it too, where its writers open it (never the overlay's file); or,
// where the overlay's layers don't show it, refused. As root and as a plain user in a user
// namespace of their own.
TEST(JobsFsCheck, AnImageThroughAnOverlayIsClaimedWhereItsWritersAre) {
    if (!have("mkfs.ext4") || !have("e2fsck") || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs or unshare missing";
    const std::vector<bool> persons = people();
    if (persons.empty()) ZV_SKIP_ROOT_ONLY("not root, and no user namespace: no overlay can be mounted");
    ScratchDir dir;
    const std::string writing =
        "\u201d is open for writing (by a loop device or a program, here or in another "
        "mount namespace), so its file system can't be judged while it may change: check it "
        "again once nothing writes it.\n";
    struct Case {
        const char* name;
        const char* image;  // in `merged`
        const char* then;   // lines run once the overlay is up
        bool root_only;
        std::string says;  // the end of the last line, after the image's name; empty: checked
    } cases[] = {
        {"its upper file", "up.img", "", false, ""},
        {"its lower file", "low.img", "", false, ""},
        {"its upper file open for writing in its layer", "up.img", "exec 9<>\"$2/upper/u/up.img\"", false, writing},
        {"its lower file open for writing in its layer", "low.img", "exec 9<>\"$2/lower/low.img\"", false, writing},
        {"its layers out of sight", "up.img", "mount -t tmpfs fsck-cover \"$2/upper\" || exit 99", false,
         "\u201d is on an overlay whose own file for it, in one of its layers, can't be reached here, so what writes "
         "that file can't be watched and it isn't checked: copy it off the overlay, then check the copy.\n"},
        {"its upper file on a loop device, mounted and written", "up.img",
         "mkdir \"$2/mnt\" && mount -o loop \"$2/upper/u/up.img\" \"$2/mnt\" && echo x > \"$2/mnt/written\" || exit 99",
         true, "\u201d is read by the loop device /dev/loop"},
    };
    as_each(persons, dir, [&](bool plain, const std::string& folder) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (plain && c.root_only) continue;  // a plain user attaches no loop device
            const std::string image = folder + "/merged/" + c.image;
            const std::string seen =
                own_check_in_namespace(plain, folder + "/halvora-fsck",
                                       std::string(kOverlay) + c.then + "\nexec \"$1\" -- \"$3\"\n", {folder, image});
            if (c.says.empty()) {
                EXPECT_TRUE(seen.starts_with("0 Checking \u201c" + image + "\u201d (ext4) with e2fsck")) << seen;
            } else {
                EXPECT_TRUE(seen.starts_with("69 ")) << seen;
                EXPECT_NE(seen.find("\u201c" + image + c.says), std::string::npos) << seen;
            }
        }
    });
}

// Whatever is renamed onto the name while the check runs (between the helper's claim and its
// checker's start: a stand-in e2fsck renames it, then starts the real one), the checker reads the
// image the helper claimed, by the descriptor it was handed: a damaged image or a link to one is
// never checked in its place, and a FIFO never holds the check up. As root and as a plain user.
TEST(JobsFsCheck, ANameRenamedDuringTheCheckNeverChangesWhatIsChecked) {
    if (!have("mkfs.ext4") || !have("debugfs") || ::access("/usr/sbin/e2fsck", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs or unshare missing";
    const std::vector<bool> persons = people();
    if (persons.empty()) ZV_SKIP_ROOT_ONLY("not root, and no user namespace: no stand-in checker can be bound");
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* put;  // makes `other` in the folder `$2`
    } cases[] = {
        {"a damaged image", "ln \"$2/damaged.img\" \"$2/other\""},
        {"a FIFO", "mkfifo \"$2/other\""},
        {"a link to a damaged image", "ln -s \"$2/damaged.img\" \"$2/other\""},
    };
    as_each(persons, dir, [&](bool plain, const std::string& folder) {
        const std::string damaged = folder + "/damaged.img", stand_in = folder + "/e2fsck";
        ASSERT_EQ(std::system(("cp " + folder + "/healthy.img " + damaged + " && debugfs -w -R 'clri <2>' " + damaged +
                               " >/dev/null 2>&1 && touch " + folder + "/real-e2fsck")
                                  .c_str()),
                  0);
        std::ofstream(stand_in) << "#!/bin/sh\nmv -T '" << folder << "/other' '" << folder << "/disk.img'\nexec '"
                                << folder << "/real-e2fsck' \"$@\"\n";
        ASSERT_EQ(std::system(("chmod 755 " + stand_in +
                               (plain && ::geteuid() == 0 ? " && chown -R 65534:65534 " + folder : ""))
                                  .c_str()),
                  0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string words =
                "rm -f \"$2/disk.img\" \"$2/other\" && ln \"$2/healthy.img\" \"$2/disk.img\" && " + std::string(c.put) +
                " &&\nmount --bind /usr/sbin/e2fsck \"$2/real-e2fsck\" &&\n"
                "mount --bind \"$2/e2fsck\" /usr/sbin/e2fsck || exit 99\n"
                "exec \"$1\" -- \"$2/disk.img\"\n";
            const std::string seen = own_check_in_namespace(plain, folder + "/halvora-fsck", words, {folder});
            EXPECT_TRUE(seen.starts_with("0 Checking \u201c" + folder + "/disk.img\u201d (ext4) with e2fsck")) << seen;
            EXPECT_NE(seen.find("/proc/self/fd/3:"), std::string::npos) << seen;  // e2fsck names what it read
            EXPECT_TRUE(seen.ends_with("File system check exit code is 0.\n")) << seen;
        }
    });
}

// Something that opens a leased image for writing while its checker reads it (a stand-in e2fsck
// starts such a writer, and ends once the writer is through) is let through at once, never held
// for the kernel's 45 s, and what the checker found doesn't count: for the image by its own name,
// and for one reached through an overlay whose layer's file the writer opens. As root and as a
// plain user.
TEST(JobsFsCheck, AWriterIsLetThroughAtOnceAndTheCheckGivenUp) {
    if (!have("mkfs.ext4") || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "e2fsprogs or unshare missing";
    const std::vector<bool> persons = people();
    if (persons.empty()) ZV_SKIP_ROOT_ONLY("not root, and no user namespace: no stand-in checker can be bound");
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string before;   // lines run before the helper, in the person's folder `$2`
        const char* image;    // what is checked, in that folder
        const char* written;  // what the writer opens there
    } cases[] = {
        {"an image", "", "healthy.img", "healthy.img"},
        {"an image through an overlay", kOverlay, "merged/up.img", "upper/u/up.img"},
    };
    as_each(persons, dir, [&](bool plain, const std::string& folder) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string through = folder + "/through";
            std::filesystem::remove(through);
            // The writer's open waits for the lease to be let go of; then it marks that it is through.
            const std::string writer =
                "sh -c 'exec 3<>\"$1\"; : > \"$2\"' sh '" + folder + "/" + c.written + "' '" + through + "' &\n";
            const std::string stand_in = script(dir, "e2fsck",
                                                writer + "i=0; while [ ! -e '" + through +
                                                    "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n");
            const std::string image = folder + "/" + c.image;
            const std::string seen = own_check_in_namespace(
                plain, folder + "/halvora-fsck",
                c.before + "mount --bind '" + stand_in + "' /usr/sbin/e2fsck || exit 99\nexec \"$1\" -- \"$3\"\n",
                {folder, image});
            EXPECT_TRUE(seen.starts_with("69 Checking \u201c" + image + "\u201d")) << seen;
            EXPECT_TRUE(seen.ends_with("\u201c" + image +
                                       "\u201d was opened for writing while e2fsck read it, so the check was given up "
                                       "and the writer let through at once: check it again once nothing writes it.\n"))
                << seen;
            for (int i = 0; i < 600 && !std::filesystem::exists(through); ++i) std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(std::filesystem::exists(through)) << "the writer is still held";
        }
    });
}

TEST(JobsFsCheck, AsAdministratorWhatIsNoDriveIsRefusedUnopened) {
    if (!have("mkfs.ext4")) GTEST_SKIP() << "e2fsprogs missing";
    ScratchDir dir;
    // The watched folder lies in a folder no one may list: a scan of the temporary folders as this
    // user, running meanwhile, never comes across it (the tests that scan them as root do so with
    // temporary folders of their own).
    const std::string unlisted = dir / "unlisted";
    const std::string img = dir / "disk.img", fifo = dir / "fifo", folder = unlisted + "/folder";
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(unlisted.c_str(), 0300), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(img.c_str(), (dir / "to-image").c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (dir / "to-fifo").c_str()), 0);
    const std::string neither = "is checked with an administrator's rights, and \u201c";
    struct Case {
        const char* name;
        std::string target;
        std::string watched;  // what must stay unopened
        std::string says;
    };
    const Case cases[] = {
        {"a file-system image", img, img, neither + img + "\u201d is neither."},
        {"a link to it", dir / "to-image", img, neither + dir / "to-image" + "\u201d is neither."},
        {"a FIFO", fifo, fifo, neither + fifo + "\u201d is neither."},
        {"a link to a FIFO", dir / "to-fifo", fifo, neither + dir / "to-fifo" + "\u201d is neither."},
        {"a character device", "/dev/null", "", "\u201c/dev/null\u201d is neither."},
        {"a folder that isn't mounted", folder, folder, "isn't a mounted volume, a block device"},
        {"a volume on no disk", "/dev/shm", "", "isn't stored on a disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OpenWatch> watch;
        if (!c.watched.empty()) watch.emplace(c.watched);
        const auto r = as_administrator({"--", c.target});
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 69) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (watch) {
            EXPECT_FALSE(watch->opened());
        }
    }
    // The watch does see an open where one happens.
    OpenWatch watch(img);
    std::ifstream(img).get();
    EXPECT_TRUE(watch.opened());
}

TEST(JobsFsCheck, AsAdministratorADriveIsCheckedThroughTheDescriptorOpenedForIt) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device or mount can be made");
    if (!have("mkfs.ext4") || !have("e2fsck") || ::access("/usr/sbin/losetup", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs, losetup or unshare missing";
    ScratchDir dir;
    const std::string img = dir / "disk.img", fifo = dir / "fifo", mnt = dir / "mnt";
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    const LoopDevice attached(img);
    if (attached.device.empty()) GTEST_SKIP() << "no loop device here";
    const std::string& loop = attached.device;
    const std::string checking = "Checking \u201c" + loop + "\u201d (ext4) with e2fsck";

    const auto device = as_administrator({"--", loop});
    EXPECT_EQ(device.exit_status, 0) << device.out;
    EXPECT_NE(device.out.find(checking), std::string::npos) << device.out;
    EXPECT_NE(device.out.find("/proc/self/fd/3:"), std::string::npos) << device.out;  // e2fsck names what it read

    // A volume mounted from it is checked on that device.
    const auto mounted = as_administrator({loop, mnt}, R"(mount -o ro "$2" "$3" && exec "$1" -- "$3")");
    EXPECT_NE(mounted.out.find(checking), std::string::npos) << mounted.out;

    // A mount may name anything as its source: a file or a FIFO is refused, unopened.
    for (const std::string& source : {img, fifo}) {
        SCOPED_TRACE(source);
        OpenWatch watch(source);
        const auto r = as_administrator({source, mnt}, R"(mount -t tmpfs "$2" "$3" && exec "$1" -- "$3")");
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 69) << r.out;
        EXPECT_NE(r.out.find("isn't stored on a disk"), std::string::npos) << r.out;
        EXPECT_FALSE(watch.opened());
    }
}

// btrfs refuses any mounted file system, and xfs_repair one mounted for writing, with the status
// they give for errors found; e2fsck reads one mounted for writing as it changes, and calls a
// healthy one damaged now and then: our helper refuses them first, as a check that couldn't run.
TEST(JobsFsCheck, AMountedFileSystemItsCheckerCantJudgeIsNotCheckedAtAll) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device or mount can be made");
    if (!have("mkfs.btrfs") || !have("btrfs") || !have("mkfs.xfs") || !have("xfs_repair") || !have("mkfs.ext4") ||
        !have("e2fsck") || ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/findmnt", X_OK) != 0)
        GTEST_SKIP() << "btrfs-progs, xfsprogs, e2fsprogs, unshare or findmnt missing";
    ScratchDir dir;
    const std::string btrfs = dir / "btrfs.img", xfs = dir / "xfs.img", ext4 = dir / "ext4.img", mnt = dir / "mnt";
    ASSERT_EQ(
        std::system(("truncate -s 320M " + btrfs + " " + xfs + " && truncate -s 16M " + ext4 + " && mkfs.btrfs -q " +
                     btrfs + " && mkfs.xfs -q " + xfs + " >/dev/null && mkfs.ext4 -q " + ext4)
                        .c_str()),
        0);
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    const std::string btrfs_refuses =
        "\u201d holds a mounted btrfs file system, which btrfs can't check while "
        "it is mounted: unmount it first.";
    const auto written = [](const char* fs) {
        return "\u201d holds an " + std::string(fs) +
               " file system mounted for writing, which can't be judged while it may change: unmount it or "
               "mount it read-only, then check it again (the check only reads it).";
    };
    const std::string xfs_refuses = written("xfs"), ext4_refuses = written("ext4");
    // An image mounted through a loop device is that device's to check, however it is mounted.
    const std::string looped = "\u201d is read by the loop device /dev/loop";
    struct Case {
        const char* name;
        std::string image;
        const char* mount;   // its options; none when it isn't mounted
        const char* target;  // "device", "volume" or "image"
        bool as_administrator;
        std::string refused;  // the end of the sentence that refuses it; empty when it is checked
    };
    const Case cases[] = {
        {"btrfs unmounted", btrfs, nullptr, "image", false, ""},
        {"btrfs mounted, its device", btrfs, "rw", "device", true, btrfs_refuses},
        {"btrfs mounted read-only, its volume", btrfs, "ro", "volume", true, btrfs_refuses},
        {"btrfs mounted, its image", btrfs, "rw", "image", false, looped},
        {"xfs mounted, its volume", xfs, "rw", "volume", true, xfs_refuses},
        {"xfs mounted, its image", xfs, "rw", "image", false, looped},
        {"xfs mounted read-only", xfs, "ro", "device", true, ""},
        {"ext4 mounted, its device", ext4, "rw", "device", true, ext4_refuses},
        {"ext4 mounted, its volume", ext4, "rw", "volume", true, ext4_refuses},
        {"ext4 mounted, its image", ext4, "rw", "image", false, looped},
        {"ext4 mounted read-only, its volume", ext4, "ro", "volume", true, ""},
        {"ext4 mounted read-only, its image", ext4, "ro", "image", false, looped},
        {"ext4 unmounted", ext4, nullptr, "image", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's helper, here mounting the image in a mount namespace of its own (which takes
        // the mount and its loop device away when it ends), then our helper; its first line is the name
        // our helper's refusal gives.
        const std::string mount =
            c.mount ? "mount -o loop," + std::string(c.mount) + " " + c.image + " " + mnt + " || exit 99\n" : "";
        const std::string words = mount + "d=$(findmnt -nfo SOURCE --mountpoint " + mnt + ")\ncase " + c.target +
                                  " in device) t=$d n=$d ;; volume) t=" + mnt + " n=$d ;; *) t=" + c.image +
                                  " n=" + c.image + " ;; esac\necho \"$n\"\n" +
                                  (c.as_administrator ? "export PKEXEC_UID=65534\n" : "") + "exec \"" + helper_copy(dir) +
                                  "\" -- \"$t\"\n";
        ToolGuard tool(script(dir, "halvora-fsck", "exec /usr/bin/unshare --mount -- sh -c '" + words + "'\n"));
        auto run = check("the image");
        ASSERT_TRUE(run.result) << run.result.error().message();
        const auto& r = *run.result;
        ASSERT_FALSE(r.output.empty());
        if (c.refused.empty()) {
            EXPECT_EQ(r.outcome, fs_check::Outcome::NoErrors) << r.message;
            EXPECT_EQ(r.fsck_exit_code, 0);
        } else {
            // Refused before the checker ran: its sentence, naming the device or image, is the only other line.
            ASSERT_EQ(r.output.size(), 2u) << r.message;
            EXPECT_TRUE(r.output[1].starts_with("\u201c" + r.output[0] + c.refused)) << r.output[1];
            EXPECT_EQ(r.exit_code, fs_check::kExitNoChecker);
            EXPECT_EQ(r.outcome, fs_check::Outcome::NotRun);
            EXPECT_EQ(r.message, "The check couldn't run: " + r.output[1]);
        }
    }
}

// A file system mounted for writing where the helper's mount table doesn't show it (in another
// mount namespace: a container's, a service's with PrivateMounts=) changes under a check just the
// same: the kernel says the device is busy, and it is never checked, however often it is asked.
TEST(JobsFsCheck, ADeviceMountedInAnotherMountNamespaceIsNeverChecked) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device or mount can be made");
    if (!have("mkfs.ext4") || !have("e2fsck") || ::access("/usr/sbin/losetup", X_OK) != 0)
        GTEST_SKIP() << "e2fsprogs or losetup missing";
    ScratchDir dir;
    const std::string img = dir / "disk.img", mnt = dir / "mnt";
    ASSERT_EQ(std::system(("truncate -s 16M " + img + " && mkfs.ext4 -q " + img).c_str()), 0);
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    const auto attached = zelvar::platform::run_process("/usr/sbin/losetup", {"--find", "--show", img});
    if (!attached.ok()) GTEST_SKIP() << "no loop device here";
    const std::string loop(zelvar::trim(attached.out));
    struct Detach {
        std::string device;
        ~Detach() { zelvar::platform::run_process("/usr/sbin/losetup", {"--detach", device}); }
    } detach{loop};

    // The mount lives in a child's own mount namespace until the child is told to end.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount(loop.c_str(), mnt.c_str(), "ext4", 0, nullptr) == 0;
        const char said = mounted ? 'y' : 'n';
        if (::write(ready[1], &said, 1) != 1 || !mounted) ::_exit(1);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char said = 'n';
    const bool mounted = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
    const auto release = [&] {
        ::close(hold[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    if (!mounted) {
        release();
        FAIL() << "the child couldn't mount " << loop;
    }
    const std::string refused = "\u201c" + loop +
                                "\u201d is mounted where this check can't see it (in another mount namespace, such as a "
                                "container's or a service's) or held by another program, so its ext4 file "
                                "system can't be judged while it may change";
    int checked = 0;
    for (int n = 0; n < 20; ++n) {
        const auto r = as_administrator({"--", loop});
        if (r.exit_status != fs_check::kExitNoChecker || r.out.find(refused) == std::string::npos) {
            ++checked;
            ADD_FAILURE() << "run " << n << ": " << r.out;
        }
    }
    EXPECT_EQ(checked, 0);
    // Nor is the image it reads, by the image's path.
    for (int n = 0; n < 5; ++n) {
        const std::string r = own_check(img, false);
        EXPECT_TRUE(r.starts_with("69 \u201c" + img + "\u201d is read by the loop device " + loop)) << r;
    }
    // Root's own check, whose checker opens the device by its path, says the same.
    ToolGuard tool(zelvar::testing::fsck_tool());
    auto own = check(loop);
    ASSERT_TRUE(own.result) << own.result.error().message();
    EXPECT_EQ(own.result->outcome, fs_check::Outcome::NotRun);
    EXPECT_NE(own.result->message.find(refused), std::string::npos) << own.result->message;
    release();

    // Once that mount is gone the same device is checked.
    const auto free = as_administrator({"--", loop});
    EXPECT_EQ(free.exit_status, 0) << free.out;
}

}  // namespace jobs_fs_check_test
