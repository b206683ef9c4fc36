// SPDX-License-Identifier: GPL-3.0-or-later
// A test that only root can run skips elsewhere, except where HALVORA_TEST_REQUIRE_ROOT_TESTS=1
// (CI sets it) says every such test must run: there its skip is a failure, so a lane that isn't
// root can't pass with it unrun.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zv::testmain {

inline bool root_tests_required() {
    const char* v = std::getenv("HALVORA_TEST_REQUIRE_ROOT_TESTS");
    return v && std::string_view(v) == "1";
}

}  // namespace zv::testmain

// Skips the test for `why` (it needs root, or something only root has here); fails it when root
// tests are required.
#define ZV_SKIP_ROOT_ONLY(why)                                                                               \
    do {                                                                                                     \
        if (::zv::testmain::root_tests_required()) FAIL() << "a test that needs root didn't run: " << (why); \
        GTEST_SKIP() << (why);                                                                               \
    } while (0)
