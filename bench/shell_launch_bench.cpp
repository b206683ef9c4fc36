// SPDX-License-Identifier: GPL-3.0-or-later
// The application's executable as a process of its own.
// - Paths: "halvora --paths" from spawn to exit; its goal is under 30 ms, and it touches no
//   windowing system.
// - Metrics: "halvora --metrics" on the built-in demo from spawn to exit, its text read whole; as
//   a mode without a window its goal is well under 100 ms.
// - LaunchToFirstPaint: the desktop application on the built-in demo, offscreen, from spawn to the
//   main window's first paint (reported on standard output when HALVORA_LAUNCH_PROBE is set); its
//   goal is under 400 ms. "peak_MiB" is the process's peak resident memory.
// Each runs in a data and config folder of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_helpers/paths.hpp"

extern char** environ;

namespace {

struct Outcome {
    bool ok = false;
    double seconds = 0;  // until the awaited line, or until exit without one
    long peakKiB = 0;
};

std::string scratch() {
    static const std::string dir = [] {
        char name[] = "/tmp/halvora-launch-XXXXXX";
        const char* made = ::mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// The environment with the given variables set (and the Qt platform and launch probe of the
// caller's choice), every other variable as it is.
std::vector<std::string> environment(const std::vector<std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) {
            return s.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

Outcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& env, const std::string& line) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }
    Outcome o;
    std::string seen;
    bool found = line.empty();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, std::size_t(n));
        if (!found && seen.find(line) != std::string::npos) {
            found = true;
            o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return {};
    if (line.empty()) o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.ok = found && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    o.peakKiB = usage.ru_maxrss;
    return o;
}

void measure(benchmark::State& state, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
             const std::string& line) {
    long peak = 0;
    for (auto _ : state) {
        const Outcome o = run(arguments, env, line);
        if (!o.ok) {
            state.SkipWithError("the process did not do what was asked");
            break;
        }
        state.SetIterationTime(o.seconds);
        peak = std::max(peak, o.peakKiB);
    }
    state.counters["peak_MiB"] = double(peak) / 1024;
}

void BM_Paths(benchmark::State& state) {
    const std::string dir = scratch();
    measure(state, {zelvar::testing::halvora_executable(), "--paths"},
            environment({"HALVORA_DATA_DIR=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config"}), "");
}
BENCHMARK(BM_Paths)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_Metrics(benchmark::State& state) {
    const std::string dir = scratch();
    measure(state, {zelvar::testing::halvora_executable(), "--metrics"},
            environment(
                {"HALVORA_DATA_DIR=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config", "HALVORA_FIXTURE=demo"}),
            "");
}
BENCHMARK(BM_Metrics)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_LaunchToFirstPaint(benchmark::State& state) {
    const std::string dir = scratch();
    measure(state, {zelvar::testing::halvora_executable()},
            environment({"HALVORA_DATA_DIR=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config",
                         "HALVORA_FIXTURE=demo", "QT_QPA_PLATFORM=offscreen", "HALVORA_LAUNCH_PROBE=1"}),
            "first paint\n");
}
BENCHMARK(BM_LaunchToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
    return 0;
}
