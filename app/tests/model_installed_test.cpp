// SPDX-License-Identifier: GPL-3.0-or-later
// The objects still found rather than handed in are installed by whoever makes them; asking for
// one that isn't there stops the process with its name, never makes a second one on the side.
#include <gtest/gtest.h>

#include <functional>

#include "Model/WindowOpener.hpp"
#include "Model/TestCenter.hpp"

namespace halvora {
namespace {

template <typename T>
void askWithoutOne() {
    T::install(nullptr);
    T::shared();
}

TEST(Installed, AskingBeforeOneIsInstalledStopsTheProcessNamingTheKind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* kind;
        std::function<void()> ask;
    } cases[] = {
        {"TestCenter", askWithoutOne<TestCenter>},
        {"WindowOpener", askWithoutOne<WindowOpener>},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.ask(), std::string(c.kind) + "::shared\\(\\) was asked for before the application installed one")
            << c.kind;
}

}  // namespace
}  // namespace halvora
