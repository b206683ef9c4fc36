// SPDX-License-Identifier: GPL-3.0-or-later
// Suites whose listing and outcomes the test wiring must carry to CTest as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wiring_test {

// A parameter printed with an unbalanced "[" once hid every suite listed after it.
class Inputs : public ::testing::TestWithParam<std::string> {};
TEST_P(Inputs, AreText) { EXPECT_FALSE(GetParam().empty()); }
INSTANTIATE_TEST_SUITE_P(Malformed, Inputs, ::testing::Values(std::string("[{\"a\":"), std::string("]==] [[")));

class Listed : public ::testing::TestWithParam<int> {};
TEST_P(Listed, Fails) { FAIL() << "a failing case listed after the bracket"; }
INSTANTIATE_TEST_SUITE_P(AfterBracket, Listed, ::testing::Values(1));

TEST(AllSkip, One) { GTEST_SKIP() << "nothing to run against here"; }
TEST(AllSkip, Two) { GTEST_SKIP(); }

TEST(SkipAndFail, Skips) { GTEST_SKIP(); }
TEST(SkipAndFail, Fails) { FAIL(); }

// Passes, and sees both of its environment's variables.
TEST(SomeSkip, Skips) { GTEST_SKIP(); }
TEST(SomeSkip, Passes) { EXPECT_STREQ(std::getenv("WIRING_A"), "1"); }
TEST(SomeSkip, AlsoPasses) { EXPECT_STREQ(std::getenv("WIRING_B"), "2"); }
TEST(SomeSkip, DISABLED_Waits) {}

TEST(AllDisabled, DISABLED_Waits) {}
TEST(AllDisabled, DISABLED_AlsoWaits) {}

// A test that ends the program, with a failing test after it, and after a failing test.
TEST(ExitZero, Passes) {}
TEST(ExitZero, Exits) { std::exit(0); }
TEST(ExitZero, Fails) { FAIL() << "a failing case after one that ends the program"; }
TEST(FailThenExit, Fails) { FAIL(); }
TEST(FailThenExit, Exits) { std::exit(77); }

// Runs the program again as a process of its own, as a test of two processes does: that run ending
// must not count as this one's end.
TEST(RunAgainThenExit, RunsAgain) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(std::system((std::string(self) + " --gtest_filter=ExitZero.Passes > /dev/null").c_str()), 0);
}
TEST(RunAgainThenExit, Exits) { std::exit(0); }

// A suite the program had when its tests were listed (the check builds it with WIRING_GONE set) and
// no longer has when they run.
class Gone : public ::testing::Test {
public:
    void TestBody() override {}
};
[[maybe_unused]] const bool gone = std::getenv("WIRING_GONE") != nullptr &&
                                   ::testing::RegisterTest("Gone", "Listed", nullptr, nullptr, __FILE__, __LINE__,
                                                           []() -> ::testing::Test* { return new Gone; }) != nullptr;

// Runs with temporary folders of its own: as root, the file the check left in /tmp isn't there,
// and what this test leaves there (the same name and "-left") goes with it.
TEST(OwnTemporary, SeesOnlyItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: temporary folders of its own need a mount namespace";
    const char* outside = std::getenv("WIRING_OUTSIDE");
    ASSERT_NE(outside, nullptr);
    EXPECT_NE(::access("/tmp", W_OK), -1);
    EXPECT_EQ(::access(outside, F_OK), -1) << outside << " is seen";
    EXPECT_EQ(std::system(("touch '" + std::string(outside) + "-left'").c_str()), 0);
}

}  // namespace wiring_test
