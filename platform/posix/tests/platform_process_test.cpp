// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_main/root_only.hpp"
#include "test_helpers/root_stand_in.hpp"
#include "posix/process.hpp"

namespace platform_process_test {

using zelvar::platform::DetachOptions;
using zelvar::platform::ErrorStream;
using zelvar::platform::run_process;
using zelvar::platform::RunOptions;
using zelvar::platform::RunResult;
using zelvar::platform::spawn_detached;

TEST(PlatformProcess, CapturesOutputWithEmptyInputAndNoShell) {
    // The arguments reach the program as they are, shell characters included.
    auto r = run_process("/bin/echo", {"a b", "$HOME", ";", "`x`"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a b $HOME ; `x`\n");

    // Standard input is empty, standard error dropped unless asked for.
    r = run_process("/bin/sh", {"-c", "cat; echo err >&2; echo done"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");

    RunOptions both;
    both.errors = ErrorStream::separate;
    r = run_process("/bin/sh", {"-c", "echo err >&2; exit 3"}, both);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.err, "err\n");
}

TEST(PlatformProcess, FeedsLargeInputWhileDrainingLargeOutput) {
    RunOptions opt;
    opt.input = std::string(3 << 20, 'z');
    auto r = run_process("/bin/cat", {}, opt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), opt.input->size());

    // A tool that stops reading early does not hurt the caller.
    r = run_process("/usr/bin/head", {"-c", "10"}, opt);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, std::string(10, 'z'));

    // Output past the cap is drained but not kept.
    RunOptions capped;
    capped.max_output = 1000;
    r = run_process("/bin/sh", {"-c", "head -c 5000000 /dev/zero"}, capped);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), 1000u);
}

TEST(PlatformProcess, MissingProgramAndTimeLimit) {
    auto r = run_process("/no/such/tool", {});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.spawn_error, 0);

    RunOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    // The helper it starts holds the output pipe too; both are stopped.
    r = run_process("/bin/sh", {"-c", "sleep 30 & sleep 30; echo never"}, quick);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, "");
    EXPECT_LT(took, std::chrono::seconds(20));  // not the helper's 30 s
}

TEST(PlatformProcess, OutputComesAsItIsPrintedAndStopKillsTheTool) {
    std::string seen;
    RunOptions opt;
    opt.errors = ErrorStream::separate;
    opt.on_output = [&](std::string_view piece, bool from_errors) {
        seen += (from_errors ? "err:" : "out:") + std::string(piece);
    };
    opt.stop = [&] { return seen.find("err:two") != std::string::npos; };
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process("/bin/sh", {"-c", "echo one; sleep 0.2; echo two >&2; sleep 30"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // not the tool's 30 s
    EXPECT_EQ(seen, "out:one\nerr:two\n");
    EXPECT_EQ(r.out, "one\n");
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.left_running);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(PlatformProcess, AToolThatCantBeKilledIsLeftAtItsLimitAndOtherwiseWaitedFor) {
    zelvar::testing::RootStandIn root;
    if (!root.ready()) ZV_SKIP_ROOT_ONLY(root.why_not());
    // Run as root by the stand-in, the tool can't be killed by the user who started it.
    const std::string stuck = root.script("stuck", "sleep 30; echo done\n");
    // The slow tool says when it runs, as root: asked to stop before, it could still be killed.
    const std::string running = root / "slow-running";
    const std::string tool = root.script("slow", "touch '" + running + "'; sleep 3; echo done\n");
    const auto part = [&] {
        std::string out;
        // Until the stand-in has become root the tool can still be killed; a machine too busy to
        // get there within the limit is given a longer one.
        RunOptions quick;
        RunResult r;
        bool in_time = true;
        for (auto limit = std::chrono::milliseconds(500); limit <= std::chrono::seconds(16); limit *= 2) {
            quick.timeout = limit;
            const auto start = std::chrono::steady_clock::now();
            r = run_process(root.pkexec(), {stuck}, quick);
            // Left at its limit, not waited for: well before the tool's 30 s.
            in_time = in_time && std::chrono::steady_clock::now() - start < limit + std::chrono::seconds(20);
            if (r.left_running) break;
        }
        out += std::string(in_time ? "in time" : "late") + (r.timed_out ? " timed out" : "") +
               (r.left_running ? " left running\n" : "\n");
        // Asked to stop, it says it can't, and the tool is waited for to its end.
        int told = 0;
        RunOptions patient;
        patient.timeout = std::nullopt;
        patient.stop = [&] { return std::filesystem::exists(running); };
        patient.cannot_stop = [&] { ++told; };
        r = run_process(root.pkexec(), {tool}, patient);
        out += "told " + std::to_string(told) + (r.stopped ? " stopped " : " ") + "exit " +
               std::to_string(r.exit_status) + " " + r.out;
        return out;
    };
    const std::string seen = zelvar::testing::in_child(part, true, false).value_or("the child didn't run");
    EXPECT_EQ(seen, "in time timed out left running\ntold 1 exit 0 done\n");
}

namespace {

// A descriptor of this process that its children would inherit unless they are given only the
// standard three.
class InheritableDescriptor {
public:
    static constexpr int kNumber = 200;
    InheritableDescriptor() { ::dup2(STDERR_FILENO, kNumber); }
    ~InheritableDescriptor() { ::close(kNumber); }
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PlatformProcess, MergedErrorsKeepTheirPlaceAndNoDescriptorLeaks) {
    RunOptions merged;
    merged.errors = ErrorStream::merged;
    auto r = run_process("/bin/sh", {"-c", "echo a; echo b >&2; echo c"}, merged);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a\nb\nc\n");
    EXPECT_EQ(r.err, "");

    const InheritableDescriptor open;
    r = run_process("/bin/sh", {"-c", "test -e /proc/self/fd/200"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 1);

    // Without a time limit the tool is waited for to its end.
    RunOptions patient;
    patient.timeout = std::nullopt;
    r = run_process("/bin/sh", {"-c", "sleep 0.2; echo done"}, patient);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "done\n");
}

// A root program hands its tool the device it opened as descriptor 3, and keeps the tool in its own
// process group, so that whoever stops the program stops the tool too.
TEST(PlatformProcess, AToolCanGetDescriptor3AndStayInTheCallersGroup) {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-descriptor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "three") << "three\n";
    const int three = ::open((dir / "three").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(three, 0);
    const InheritableDescriptor open;
    // What the tool reads from descriptor 3, whether it holds the inherited one, and whether its
    // process group is its own or this process's.
    const std::string probe =
        "cat <&3; test -e /proc/self/fd/200 && echo leaked; set -- $(cat /proc/$$/stat);"
        " if [ \"$5\" = $$ ]; then echo own; elif [ \"$5\" = " +
        std::to_string(::getpgrp()) + " ]; then echo callers; fi";
    struct Case {
        const char* name;
        bool own_group;
        int descriptor_3;
        const char* seen;
    };
    const Case cases[] = {
        {"by default", true, -1, "own\n"},
        {"descriptor 3, the caller's group", false, three, "three\ncallers\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.own_group = c.own_group;
        options.descriptor_3 = c.descriptor_3;
        const auto r = run_process("/bin/sh", {"-c", probe}, options);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.out, c.seen);
    }
    ::close(three);
    std::filesystem::remove_all(dir);

    // In the caller's group the tool alone is killed at its time limit.
    RunOptions in_callers_group;
    in_callers_group.own_group = false;
    in_callers_group.timeout = std::chrono::milliseconds(200);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = run_process("/bin/sleep", {"30"}, in_callers_group);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));  // not sleep's 30 s
}

TEST(PlatformProcess, ADetachedProgramHasASessionOfItsOwnAndOnlyItsInput) {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-detached-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto seen = dir / "seen";
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const InheritableDescriptor open;

    DetachOptions options;
    options.input = input[0];
    // It notes what it was handed: its input, whether its session is its own, whether it holds
    // the inherited descriptor, and where its output goes.
    const auto started = spawn_detached("/bin/sh",
                                        {"-c",
                                         "out=$(readlink /proc/$$/fd/1); read line; set -- $(cat /proc/$$/stat); {"
                                         " echo \"$line\"; [ \"$6\" = $$ ] && echo own-session;"
                                         " test -e /proc/self/fd/200 && echo leaked; echo \"$out\"; } > \"$0\"",
                                         seen.string()},
                                        options);
    ::close(input[0]);
    ASSERT_TRUE(started.started()) << started.error;
    ASSERT_EQ(::write(input[1], "hello\n", 6), 6);
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(seen), "hello\nown-session\n/dev/null\n");
    std::filesystem::remove_all(dir);

    const auto missing = spawn_detached("/no/such/program", {});
    EXPECT_FALSE(missing.started());
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(PlatformProcess, ADetachedProgramNobodyWaitsForIsCollected) {
    DetachOptions options;
    options.collect = true;
    const auto started = spawn_detached("/bin/true", {}, options);
    ASSERT_TRUE(started.started());
    // A finished process nobody collected would still answer; a collected one is gone.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(::kill(started.pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(started.pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace platform_process_test
