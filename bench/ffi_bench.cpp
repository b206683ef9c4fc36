// SPDX-License-Identifier: GPL-3.0-or-later
// Health checks of a demo drive through the C interface, with and without a
// history file holding 5000 samples for each demo drive.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "health/health.hpp"
#include "health/history.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

namespace {

// Health reads of one demo drive are timed through the C interface, first with no history and then
// with a generated history file, with recording off and on. The file is written before timing
// starts and deleted afterwards. A failed setup step or call aborts the program, so no figure can
// come from reads that did not work.
const char* kDemoKeys[] = {"APPLE SSD AP1024R|0ba0000000000001", "Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A",
                           "WDC WD40EFRX-68N32N0|WD-WCC7K0000000"};

// Samples that survive thinning: daily beyond 90 days, hourly to a week, every 300 s in the last week.
std::string history_file(std::size_t per_drive) {
    // The process id keeps two runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("zv-ffi-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "history.json").string();
    // Read once, so that all drives' samples are spaced from the same moment.
    const std::int64_t now = health::now();
    history::History h;
    for (const char* key : kDemoKeys) {
        auto& d = h.drives[key];
        d.model = "Model";
        // The newest spans fill up first. 5000 samples split into 2000 recent, 1990 hourly and
        // 1010 daily; 100 would all be recent. Each min takes no more than is left, so the
        // unsigned subtractions can't wrap.
        const std::size_t recent = std::min<std::size_t>(per_drive, 2000);
        const std::size_t hourly = std::min<std::size_t>(per_drive - recent, 1990);
        const std::size_t daily = per_drive - recent - hourly;
        auto push = [&](std::int64_t t) {
            history::Sample s;
            s.time = t;
            s.values.temperature_celsius = 35;
            s.values.percentage_used = 3;
            // The count so far makes hours and bytes grow from sample to sample, as a drive's
            // counters do.
            s.values.power_on_hours = 1000 + d.samples.size();
            s.values.bytes_written = 1'000'000'000ull * (d.samples.size() + 1);
            s.values.media_errors = 0;
            d.samples.push_back(s);
        };
        // 2001 * 300 s is just under seven days, and it is exactly where the oldest of 2000 recent
        // samples falls.
        const std::int64_t week_start = now - 2001 * 300;
        // The spans run from oldest to newest and each loop counts down, so times only rise. The
        // daily part ends 92 days ago. The hourly part reaches back about 89.9 days at its full
        // 1990, just inside the 90-day limit.
        for (std::size_t i = daily; i > 0; --i) push(now - 91 * 86400 - static_cast<std::int64_t>(i) * 86400);
        for (std::size_t i = hourly; i > 0; --i) push(week_start - 3600 - static_cast<std::int64_t>(i) * 3600);
        for (std::size_t i = recent; i > 0; --i) push(now - 300 - static_cast<std::int64_t>(i) * 300);
    }
    if (!h.save(path)) std::abort();
    return path;
}

void BM_HealthNoHistory(benchmark::State& state) {
    ZVBackend* b = nullptr;
    if (zv_backend_new_fixture("demo", &b, nullptr) != ZV_OK) std::abort();
    for (auto _ : state) {
        char* json = nullptr;
        if (zv_health(b, "disk4", nullptr, false, &json, nullptr) != ZV_OK) std::abort();
        // The caller owns the returned text. Freeing it in each pass keeps memory from growing,
        // and its cost is part of the timing.
        zv_string_free(json);
    }
    // kIsRate divides the count by the elapsed time.
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    zv_backend_free(b);
}
BENCHMARK(BM_HealthNoHistory)->Unit(benchmark::kMicrosecond);

void BM_HealthWithHistory(benchmark::State& state) {
    const std::string path = history_file(5000);
    ZVBackend* b = nullptr;
    if (zv_backend_new_fixture("demo", &b, nullptr) != ZV_OK) std::abort();
    const bool record = state.range(0) != 0;
    for (auto _ : state) {
        char* json = nullptr;
        if (zv_health(b, "disk4", path.c_str(), record, &json, nullptr) != ZV_OK) std::abort();
        zv_string_free(json);
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Measured after the loop, so it includes what recording did to the file, and before the
    // folder is removed.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    zv_backend_free(b);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
// The argument switches recording. Each run builds its own file, so samples recorded by one don't
// carry over to the next.
BENCHMARK(BM_HealthWithHistory)->Arg(0)->Arg(1)->ArgName("record")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
