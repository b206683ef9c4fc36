// What a test program's main reports to CTest once GoogleTest has run.
#pragma once

#include <gtest/gtest.h>

namespace zv::testmain {

// CTest takes this exit as "skipped" (each suite's test has it as its SKIP_RETURN_CODE).
inline constexpr int kSkipped = 77;

// RUN_ALL_TESTS's result, or kSkipped when every test that ran skipped and nothing failed: a suite
// that could not run here (no daemon, no root) then shows as skipped, not as passed. A suite with
// only some tests skipped passes, and GoogleTest's summary names the skipped ones.
inline int outcome(int result) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.Passed() && unit.test_to_run_count() > 0 &&
        unit.skipped_test_count() == unit.test_to_run_count())
        return kSkipped;
    return result;
}

}  // namespace zv::testmain
