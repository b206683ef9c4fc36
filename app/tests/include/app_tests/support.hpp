// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the bridge's unit tests: a fresh stub per test, and after each test every
// text the stub handed out released exactly once.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zv_stub/zv_stub.hpp"

class StubTest : public ::testing::Test {
protected:
    void SetUp() override { stub::reset(); }
    void TearDown() override {
        EXPECT_EQ(stub::liveTexts(), 0) << "engine texts left unreleased";
        EXPECT_EQ(stub::badFrees(), 0) << "engine texts released twice or never handed out";
    }
};

// Runs `f`, expecting it to fail with an exception of type E; returns it.
template <class E, class F>
E failure(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed with another error: " << e.what();
        return E{};
    }
    ADD_FAILURE() << "did not fail";
    return E{};
}
