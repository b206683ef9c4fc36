// SPDX-License-Identifier: GPL-3.0-or-later
// The whole self-test mode as a process ("halvora --self-test"), from start to exit, with its
// output thrown away; its goal is under 3 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "test_helpers/paths.hpp"

extern char** environ;

namespace {

void BM_SelfTestProcess(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(zelvar::testing::halvora_executable()), const_cast<char*>("--self-test"), nullptr};
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the self-test did not pass");
            break;
        }
    }
}
BENCHMARK(BM_SelfTestProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
