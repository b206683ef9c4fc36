// SPDX-License-Identifier: GPL-3.0-or-later
// A test's wait bounded by the work done while it waits, never by the wall clock: the processor
// time of the process that does the work (this one, all its threads, or a child). A busy machine
// gives that process less of a processor, so the wait lasts longer and never fails for it; a wait
// for something that never comes while the work spins still ends, having used its allowance, and
// says which wait it was and how much work it saw. A wait whose worker idles for ever uses
// nothing: ctest's time limit, set for a starved machine, stays the backstop for that.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>

namespace zv::testing {

using Work = std::chrono::duration<double>;

// The processor time this process has used, all its threads together.
inline Work processor_time() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return Work(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}

// The processor time another process of ours has used (user and system, all its threads), or
// none once it is gone.
inline std::optional<Work> processor_time(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    // The fields after the name, which may hold spaces and parentheses: state is the first, utime
    // and stime the 12th and 13th.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) user = std::stoll(field);
        if (i == 13) system = std::stoll(field);
    }
    if (!fields) return std::nullopt;
    return Work(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// A wait's allowance of work, from when it is made: of this process's processor time, or of the
// process `worker`'s where one is named.
class WorkBound {
public:
    explicit WorkBound(Work allowance, std::optional<pid_t> worker = std::nullopt,
                       std::source_location where = std::source_location::current())
        : allowance_(allowance), worker_(worker), where_(where), first_(done()),
          started_(std::chrono::steady_clock::now()) {}

    // The allowance is used up (or the worker is gone, and can do no more).
    bool spent() const {
        const auto now = done();
        return !now || *now - *first_ >= allowance_;
    }

    // What the wait saw, for its failure: "the wait at views_test.cpp:120 gave up after 20.0 s of
    // this process's processor time (312 s of the wall clock)".
    std::string account() const {
        const auto now = done();
        const double work = now && first_ ? (*now - *first_).count() : 0.0;
        const double wall = Work(std::chrono::steady_clock::now() - started_).count();
        std::string file = where_.file_name();
        file = file.substr(file.rfind('/') + 1);
        char text[256];
        std::snprintf(text, sizeof text, "the wait at %s:%u gave up after %.1f s of %s processor time (%.0f s of the wall clock)%s",
                      file.c_str(), static_cast<unsigned>(where_.line()), work,
                      worker_ ? "its worker's" : "this process's", wall, now ? "" : ", its worker gone");
        return text;
    }

private:
    std::optional<Work> done() const { return worker_ ? processor_time(*worker_) : processor_time(); }

    Work allowance_;
    std::optional<pid_t> worker_;
    std::source_location where_;
    std::optional<Work> first_;
    std::chrono::steady_clock::time_point started_;
};

// Calls `pause` (which waits a little, or does a step of the work) until `ready` holds or the
// allowance of work is spent; a failure says which wait it was and what it saw.
template <class Ready, class Pause>
::testing::AssertionResult wait_working(Ready&& ready, Pause&& pause, Work allowance,
                                        std::optional<pid_t> worker = std::nullopt,
                                        std::source_location where = std::source_location::current()) {
    const WorkBound bound(allowance, worker, where);
    while (!ready()) {
        if (bound.spent()) return ::testing::AssertionFailure() << bound.account();
        pause();
    }
    return ::testing::AssertionSuccess();
}

// The same on a condition variable that `lock` holds the mutex of: the waiting thread sleeps
// until it is notified, and looks at the work done every tenth of a second.
template <class Lock, class Ready>
::testing::AssertionResult wait_working(std::condition_variable& changed, Lock& lock, Ready&& ready, Work allowance,
                                        std::source_location where = std::source_location::current()) {
    return wait_working(ready, [&] { changed.wait_for(lock, std::chrono::milliseconds(100)); }, allowance,
                        std::nullopt, where);
}

}  // namespace zv::testing
