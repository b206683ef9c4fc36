// SPDX-License-Identifier: GPL-3.0-or-later
// The read-files test against `tar -cf - DIR | cat > /dev/null` on a tree of
// 100,000 small files and on a few large files, the page cache dropped before
// every pass where the system allows it. It should be at least as fast.
// ZV_BENCH_DIR picks the volume; the trees are removed at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.hpp"
#include "jobs/read_files.hpp"

using namespace zelvar;

namespace {

// Compares the read-files job with a tar pipeline on the same two trees, one of many small files
// and one of a few large ones. The main function creates the trees before the benchmarks run and
// deletes them afterwards. Their paths are fixed on first use and include the process id, so every
// caller sees the same folder and parallel runs don't collide. Each pass drops the page cache with
// the timer paused, and a counter shows whether that was allowed.
const std::string& small_tree() {
    static const std::string p = bench::work_folder() + "/zv-bench-read-small-" + std::to_string(::getpid());
    return p;
}
const std::string& large_tree() {
    static const std::string p = bench::work_folder() + "/zv-bench-read-large-" + std::to_string(::getpid());
    return p;
}

// Writes 100 folders of 1000 files with 2048 bytes each, or 204,800,000 bytes, and 4 files of 256
// MiB, or 1 GiB. The tar benchmark relies on these sizes, so change both together.
void make_trees() {
    const std::string data(2048, 'x');
    std::filesystem::create_directories(small_tree());
    for (int d = 0; d < 100; ++d) {
        const std::string dir = small_tree() + "/d" + std::to_string(d);
        ::mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 1000; ++f) std::ofstream(dir + "/f" + std::to_string(f)) << data;
    }
    std::filesystem::create_directories(large_tree());
    const std::string mib(1 << 20, 'y');
    for (int f = 0; f < 4; ++f) {
        std::ofstream out(large_tree() + "/big" + std::to_string(f), std::ios::binary);
        for (int i = 0; i < 256; ++i) out << mib;
    }
    ::sync();
}

void read_files(benchmark::State& state, const std::string& tree) {
    control::Control c;
    // Progress reports are accepted and discarded, so no output is mixed into the measured time.
    control::ProgressSink sink = [](const control::Progress&) {};
    std::uint64_t bytes = 0, files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        state.counters["caches_dropped"] = bench::drop_caches();
        state.ResumeTiming();
        auto r = checks::read_files::run(tree, {}, c, sink);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        // The job reports what it read, so the rates rest on its own counts, summed over all
        // passes.
        bytes += r->bytes_read;
        files += r->files_read;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

void tar(benchmark::State& state, const std::string& tree) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        state.counters["caches_dropped"] = bench::drop_caches();
        state.ResumeTiming();
        // The pipe through cat matters: GNU tar notices when its archive is /dev/null and then
        // skips reading file contents, which would make the comparison meaningless.
        if (std::system(("tar -cf - " + tree + " 2>/dev/null | cat > /dev/null").c_str()) != 0) {
            state.SkipWithError("tar failed");
            return;
        }
        // The pipeline gives no byte count, so the known tree size is added: 100000 files of 2048
        // bytes, or 4 times 2^28 bytes for the large tree.
        bytes += tree == small_tree() ? 100000ull * 2048 : 4ull << 28;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadFilesSmall(benchmark::State& s) { read_files(s, small_tree()); }
void BM_TarSmall(benchmark::State& s) { tar(s, small_tree()); }
void BM_ReadFilesLarge(benchmark::State& s) { read_files(s, large_tree()); }
void BM_TarLarge(benchmark::State& s) { tar(s, large_tree()); }
// Three fixed passes keep the run short, since each one reads a whole tree. Wall time is used
// because waiting for the disk, and tar's work in child processes, would not show in this
// process's CPU time.
BENCHMARK(BM_ReadFilesSmall)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarSmall)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFilesLarge)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarLarge)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Made only once the arguments are accepted, so a mistyped option exits without leaving trees
    // behind.
    make_trees();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code the removal reports failure instead of throwing, so a problem with the
    // first tree doesn't keep the second from being tried.
    std::error_code ec;
    std::filesystem::remove_all(small_tree(), ec);
    std::filesystem::remove_all(large_tree(), ec);
    return 0;
}
