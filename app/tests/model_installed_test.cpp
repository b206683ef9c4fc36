// SPDX-License-Identifier: GPL-3.0-or-later
// The objects still found rather than handed in are installed by whoever makes them; asking for
// one that isn't there stops the process with its name, never makes a second one on the side. What
// is handed in has no stand-in either: platform services without a clock stop the process.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Model/Platform.hpp"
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

TEST(HandedIn, PlatformServicesMadeWithoutAClockTimersOrAToolRunnerStopTheProcessNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Platform::Services::Clock clock = [] { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); };
    const auto timers = Timers::continuous();
    const struct {
        const char* missing;
        std::function<void()> make;
    } cases[] = {
        {"a clock", [&] { Platform::Services({}, timers, &Shell::run); }},
        {"timers", [&] { Platform::Services(clock, nullptr, &Shell::run); }},
        {"a tool runner", [&] { Platform::Services(clock, timers, {}); }},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.make(), std::string("the platform services were made without ") + c.missing) << c.missing;
    // With all three, the set stands and reads its own clock.
    const Platform::Services whole(clock, timers, &Shell::run);
    EXPECT_EQ(whole.now(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
}

}  // namespace
}  // namespace halvora
