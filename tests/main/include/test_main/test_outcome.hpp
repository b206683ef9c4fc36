// SPDX-License-Identifier: GPL-3.0-or-later
// What a test program's main reports to CTest once GoogleTest has run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zv::testmain {

// CTest takes this exit as "skipped" (each suite's test has it as its SKIP_RETURN_CODE).
inline constexpr int kSkipped = 77;

// RUN_ALL_TESTS's result, where GoogleTest's own would call a run that tested nothing passed:
// - kSkipped when nothing failed and every test that ran skipped, or none ran because every test
//   the filter picks is disabled: a suite that could not run here (no daemon, no root), or is
//   switched off, then shows as skipped. A suite with only some tests skipped or disabled passes,
//   and GoogleTest's summary names those;
// - a failure when the filter picks no test at all: the suite's test was made from a listing of
//   the program that it no longer matches, and passing would hide that its tests are gone.
inline int outcome(int result) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // --help and --gtest_list_tests end before the tests start, which is what they ask for.
    if (result != 0 || !unit.Passed() || unit.start_timestamp() == 0) return result;
    if (unit.reportable_test_count() == 0) {
        std::fprintf(stderr,
                     "No test of this program matches --gtest_filter=%s: build it again to list its tests anew\n",
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    if (unit.skipped_test_count() == unit.test_to_run_count()) return kSkipped;
    return result;
}

// GoogleTest removes the file TEST_PREMATURE_EXIT_FILE names when its tests reach their end, and
// the suite's runner fails a run that leaves it. Once the tests start, the name leaves the
// environment: a test program a test runs again, as a process of its own, would otherwise remove
// this run's file at its own end, and a test ending this program after it would go unseen.
class OwnEndOnly : public ::testing::Environment {
    void SetUp() override { unsetenv("TEST_PREMATURE_EXIT_FILE"); }
};

// Runs the tests InitGoogleTest picked; what the program then reports to CTest.
inline int run() {
    ::testing::AddGlobalTestEnvironment(new OwnEndOnly);
    return outcome(RUN_ALL_TESTS());
}

}  // namespace zv::testmain
