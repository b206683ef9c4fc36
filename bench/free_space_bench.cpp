// SPDX-License-Identifier: GPL-3.0-or-later
// The free-space test regenerates every block's pattern twice (to write it,
// then to compare what comes back), so the pattern must outrun any drive:
// several GB/s on one core.
#include <benchmark/benchmark.h>

#include <cstring>

#include "jobs/free_space.hpp"
#include "jobs/volume.hpp"

using namespace zelvar;

static void BM_PatternGenerate(benchmark::State& state) {
    volume::AlignedBuf buf(checks::free_space::kBlock);
    std::uint64_t i = 0;
    for (auto _ : state) {
        checks::free_space::fill_block(0x1234, i++, buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checks::free_space::kBlock));
}
BENCHMARK(BM_PatternGenerate);

// The read-back: the expected block generated again, then compared.
static void BM_PatternVerify(benchmark::State& state) {
    volume::AlignedBuf read(checks::free_space::kBlock), expected(checks::free_space::kBlock);
    checks::free_space::fill_block(0x1234, 7, read.data());
    for (auto _ : state) {
        checks::free_space::fill_block(0x1234, 7, expected.data());
        benchmark::DoNotOptimize(std::memcmp(read.data(), expected.data(), read.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checks::free_space::kBlock));
}
BENCHMARK(BM_PatternVerify);

BENCHMARK_MAIN();
