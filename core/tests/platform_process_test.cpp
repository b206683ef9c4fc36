#include <gtest/gtest.h>

#include <chrono>

#include "linux/process.hpp"

using zelvar::platform::ErrorStream;
using zelvar::platform::run_process;
using zelvar::platform::RunOptions;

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
    EXPECT_LT(took, std::chrono::seconds(5));
}
