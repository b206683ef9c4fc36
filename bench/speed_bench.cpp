// SPDX-License-Identifier: GPL-3.0-or-later
// The speed test against fio on the same volume, in one run: the same file
// size, 1 MiB sequential and 4 KiB random transfers, queue depth 1, uncached.
// The sequential rates should come within 10 % of fio's. ZV_BENCH_DIR picks
// the volume, ZV_BENCH_SIZE_MB the file size (default 1024).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_util.hpp"
#include "jobs/speed.hpp"
#include "support/json.hpp"

using namespace zelvar;

namespace {

// An unset or empty variable gives 1024, and text without leading digits gives 0. The unit is MiB
// for both contestants: BM_SpeedTest shifts it by 20 bits (1024 becomes 1,073,741,824 bytes) and
// fio gets it with the suffix M.
std::uint64_t size_mb() {
    const char* s = std::getenv("ZV_BENCH_SIZE_MB");
    return s && *s ? std::strtoull(s, nullptr, 10) : 1024;
}
// Shared by both sides so their random phases last equally long. fio gets it cast to int, so a
// fractional part would be dropped there only.
constexpr double kRandomSeconds = 3.0;

// One fio job; gives its rate in MB/s (1,000,000 bytes) and its IOPS.
bool fio(const std::string& file, const std::string& rw, const std::string& bs, bool timed, double& mb_s,
         double& iops) {
    std::string cmd = "fio --name=zv --filename=" + file + " --size=" + std::to_string(size_mb()) + "M --rw=" + rw +
                      " --bs=" + bs +
                      " --direct=1 --ioengine=psync --iodepth=1 --numjobs=1 --end_fsync=1 --output-format=json";
    // Without a time limit a job ends once it has covered the file; the random jobs run for the
    // set time instead.
    if (timed) cmd += " --time_based --runtime=" + std::to_string(static_cast<int>(kRandomSeconds));
    cmd += " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[4096];
    // Reads to end of file before pclose, so fio can't stall on a full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return false;
    // Parsing starts at the first brace, which skips any notes printed ahead of the JSON.
    auto brace = out.find('{');
    if (brace == std::string::npos) return false;
    auto doc = json::parse(std::string_view(out).substr(brace));
    if (!doc) return false;
    const json::Value* jobs = doc->find("jobs");
    if (!jobs || !jobs->is_array() || jobs->as_array().empty()) return false;
    // "read" and "randread" both contain "read" and take that section; "write" and "randwrite"
    // fall to the other.
    const json::Value* dir = jobs->as_array()[0].find(rw.find("read") != std::string::npos ? "read" : "write");
    if (!dir || !dir->find("bw_bytes") || !dir->find("iops")) return false;
    // Bytes per second to decimal megabytes: 524,288,000 becomes 524.288.
    mb_s = dir->find("bw_bytes")->as_double() / 1e6;
    iops = dir->find("iops")->as_double();
    return true;
}

void BM_SpeedTest(benchmark::State& state) {
    control::Control c;
    control::ProgressSink sink = [](const control::Progress&) {};
    for (auto _ : state) {
        auto r = checks::speed::run(bench::work_folder(), {size_mb() << 20, kRandomSeconds}, c, sink);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        state.counters["seq_write_MB/s"] = r->seq_write_mb_s;
        state.counters["seq_read_MB/s"] = r->seq_read_mb_s;
        state.counters["rand_write_iops"] = r->random_write_iops;
        state.counters["rand_read_iops"] = r->random_read_iops;
    }
}
// One iteration, since a single run already takes seconds. Wall time is used because waiting for
// the disk costs no CPU time.
BENCHMARK(BM_SpeedTest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Fio(benchmark::State& state) {
    if (std::system("command -v fio >/dev/null 2>&1") != 0) {
        state.SkipWithError("fio isn't installed");
        return;
    }
    const std::string file = bench::work_folder() + "/.zelvar-bench-fio-" + std::to_string(::getpid()) + ".tmp";
    for (auto _ : state) {
        double sw = 0, sr = 0, rw = 0, rr = 0, iops = 0, rwi = 0, rri = 0;
        // The sequential write comes first and leaves the full-size file that the other three jobs
        // work on. The first failure skips the rest. The sequential IOPS land in a throwaway
        // variable.
        const bool ok = fio(file, "write", "1M", false, sw, iops) && fio(file, "read", "1M", false, sr, iops) &&
                        fio(file, "randwrite", "4k", true, rw, rwi) && fio(file, "randread", "4k", true, rr, rri);
        ::unlink(file.c_str());
        if (!ok) {
            state.SkipWithError("fio failed");
            return;
        }
        // The counter names match those of BM_SpeedTest, so the two rows compare column by column.
        state.counters["seq_write_MB/s"] = sw;
        state.counters["seq_read_MB/s"] = sr;
        state.counters["rand_write_iops"] = rwi;
        state.counters["rand_read_iops"] = rri;
    }
}
BENCHMARK(BM_Fio)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
