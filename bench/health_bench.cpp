// SPDX-License-Identifier: GPL-3.0-or-later
// Building and judging health reports from raw pages, and one health check
// with the history file: load, trends, record and save of the whole file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "decoding/ata.hpp"
#include "health/health.hpp"
#include "health/history.hpp"
#include "decoding/nvme.hpp"

using namespace zelvar;

namespace {

// Times turning raw drive pages into a health report, writing that report as JSON, and parsing,
// writing and querying a history of ten drives. Inputs are built before the timed loops from fixed
// values and a fixed clock, so every run measures the same work. The page builders feed the report
// benchmarks, while the generated sample series feeds the history ones. Both sides meet in the
// last benchmark, which runs a check against a real file. This works because the first drive of
// the history carries the key of the test drive.
model::Drive test_drive() {
    model::Drive d;
    d.id = "disk4";
    d.key = "Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A";
    d.model = "Samsung SSD 990 PRO 2TB";
    d.medium = model::Medium::Ssd;
    return d;
}

// The model and serial repeat the two halves of the test drive's key. The namespace page is
// zero-filled except for its first byte, and the optional last page is left out.
health::RawHealth nvme_pages() {
    nvme::SmartLog log;
    log.temperature_celsius = 41;
    log.percentage_used = 4;
    log.data_units_read = 81234567;
    log.data_units_written = 61234567;
    log.power_cycles = 1234;
    log.power_on_hours = 8765;
    log.unsafe_shutdowns = 17;
    log.media_errors = 2;
    log.error_log_entries = 120;
    log.temperature_sensors = {{1, 41}, {2, 48}};
    nvme::IdentifyController id;
    id.model = "Samsung SSD 990 PRO 2TB";
    id.serial = "S7DNNJ0W000000A";
    id.warning_temp_celsius = 82;
    std::vector<std::uint8_t> ns(4096);
    ns[0] = 0x10;
    return health::RawHealth{health::RawHealth::Nvme{to_bytes(log), to_bytes(id), ns, std::nullopt}};
}

// Fills the attribute table to its limit: the list has 30 ids, and a SMART data page has room for
// 30 entries, so report building sees the longest table a drive can return.
health::RawHealth ata_pages() {
    std::vector<ata::Attribute> list;
    const std::uint8_t ids[] = {1,   5,   9,   12,  170, 171, 172, 173, 174, 177, 179, 181, 182, 183, 184,
                                187, 188, 190, 192, 194, 196, 197, 198, 199, 202, 231, 232, 233, 241, 242};
    for (std::uint8_t id : ids) {
        ata::Attribute a;
        a.id = id;
        a.value = 97;
        a.worst = 90;
        // Ids divisible by three get threshold 0 and the others 10, so id 9 has none to cross and
        // id 5 has 10. The value 97 and worst 90 stay above both.
        a.threshold = id % 3 ? 10 : 0;
        a.prefail = id % 2;
        // The raw number depends on the id, so no two attributes carry the same one: id 194 gives
        // 194000.
        a.raw = 1000u * id;
        list.push_back(a);
    }
    auto [data, thresholds] = ata::encode_attributes(list);
    ata::Identify id;
    id.model = "WDC WD40EFRX-68N32N0";
    id.rotation_rate = 5400;
    return health::RawHealth{health::RawHealth::Ata{data, thresholds, to_bytes(id), false, std::nullopt}};
}

void BM_BuildReportNvme(benchmark::State& state) {
    const model::Drive drive = test_drive();
    const health::RawHealth raw = nvme_pages();
    for (auto _ : state) benchmark::DoNotOptimize(health::build_report(drive, raw, health::IoStats{}, 1700000000));
}
BENCHMARK(BM_BuildReportNvme);

void BM_BuildReportAta(benchmark::State& state) {
    const model::Drive drive = test_drive();
    const health::RawHealth raw = ata_pages();
    for (auto _ : state) benchmark::DoNotOptimize(health::build_report(drive, raw, health::IoStats{}, 1700000000));
}
BENCHMARK(BM_BuildReportAta);

void BM_ReportJson(benchmark::State& state) {
    // The report is built once outside the loop, so only the serialisation is timed.
    const health::HealthReport r = health::build_report(test_drive(), ata_pages(), health::IoStats{}, 1700000000);
    for (auto _ : state) benchmark::DoNotOptimize(health::to_json(r));
}
BENCHMARK(BM_ReportJson);

// ---------------------------------------------------------------- the history file

constexpr std::int64_t kNow = 1'700'000'000;

// `n` samples that all survive thinning: one a day long ago, one an hour from
// 90 to 7 days back, one every 300 s in the last week.
std::vector<history::Sample> series(std::size_t n, std::uint64_t seed) {
    std::vector<history::Sample> out;
    // The newest span is filled first, then the hourly one, and whatever is left becomes daily.
    // For n = 5000 that is 2000, 1990 and 1010 samples; for n = 20000 the daily part grows to
    // 16010, which still starts after the epoch.
    const std::size_t recent = std::min<std::size_t>(n, 2000);
    const std::size_t hourly = std::min<std::size_t>(n - recent, 1990);
    const std::size_t daily = n - recent - hourly;
    auto push = [&](std::int64_t t) {
        // The index is taken before the sample is appended and runs on across the three spans, so
        // the counters derived from it never fall as time advances.
        const auto i = static_cast<std::uint64_t>(out.size());
        history::Sample s;
        s.time = t;
        s.values.temperature_celsius = static_cast<std::int32_t>(30 + (i + seed) % 20);
        // Rises from 0 to at most 9 over the series, because i stays below n: with n = 5000 the
        // last sample gives 49990 / 5001 = 9.
        s.values.percentage_used = static_cast<std::uint8_t>(i * 10 / (n + 1));
        s.values.available_spare = 100;
        s.values.power_on_hours = 1000 + i;
        s.values.power_cycles = 300 + i / 10;
        s.values.unsafe_shutdowns = 3;
        s.values.bytes_read = 81234567ull * 512000 + i * 7777777;
        s.values.bytes_written = 61234567ull * 512000 + i * 5555555;
        s.values.media_errors = 0;
        s.values.error_log_entries = 120 + i / 100;
        out.push_back(s);
    };
    // 2000 steps of 300 s are 600000 s, just under seven days, so this is also the time of the
    // oldest recent sample.
    const std::int64_t week_start = kNow - 2000 * 300;
    // Each loop counts down so that times ascend, and the spans run from oldest to newest. The
    // newest daily sample is 92 days old, while the oldest hourly one is just under 90 days old,
    // so they don't overlap.
    for (std::size_t i = daily; i > 0; --i) push(kNow - 91 * 86400 - static_cast<std::int64_t>(i) * 86400);
    for (std::size_t i = hourly; i > 0; --i) push(week_start - 3600 - static_cast<std::int64_t>(i) * 3600);
    // Ends at kNow - 300, which leaves kNow itself free for the check that the benchmarks add.
    for (std::size_t i = recent; i > 0; --i) push(kNow - static_cast<std::int64_t>(i) * 300);
    return out;
}

// Here n counts the samples of one drive, so an argument of 20000 makes 200000 in all, and 0 gives
// ten drives with empty lists. The drive number is the seed, which shifts the temperatures so that
// the series differ.
history::History ten_drives(std::size_t n) {
    history::History h;
    for (int d = 0; d < 10; ++d) {
        const std::string key =
            d == 0 ? test_drive().key : "Other drive " + std::to_string(d) + "|SERIAL" + std::to_string(d);
        h.drives[key] = history::DriveHistory{"Model " + std::to_string(d), series(n, static_cast<std::uint64_t>(d))};
    }
    return h;
}

// The process id keeps concurrent runs apart. The folder is created on each call because the
// benchmark using it deletes it at the end, and the library may call that benchmark several times.
std::string bench_path(std::size_t n) {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-health-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / ("history-" + std::to_string(n) + ".json")).string();
}

void BM_HistoryParse(benchmark::State& state) {
    const std::string text = ten_drives(static_cast<std::size_t>(state.range(0))).to_json();
    for (auto _ : state) benchmark::DoNotOptimize(history::History::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_HistoryParse)->Arg(0)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_HistoryWrite(benchmark::State& state) {
    const history::History h = ten_drives(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = h.to_json();
        // The history is const, so each pass yields the same text and the last size stands for
        // them all when the throughput is worked out.
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_HistoryWrite)->Arg(0)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_HistoryTrends(benchmark::State& state) {
    const history::History h = ten_drives(static_cast<std::size_t>(state.range(0)));
    // Repeats the newest stored values one step later, at kNow. With the argument 0 there is no
    // last sample to take, so default values are used instead.
    const history::Sample current{
        kNow, h.samples(test_drive().key).empty() ? health::KeyValues{} : h.samples(test_drive().key).back().values};
    for (auto _ : state) benchmark::DoNotOptimize(h.trends_with(test_drive().key, current, kNow));
}
BENCHMARK(BM_HistoryTrends)->Arg(0)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// One health check with a history path: load, trends, judge, record, save.
void BM_HealthCheckWithHistory(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string path = bench_path(n);
    const history::History start = ten_drives(n);
    if (!start.save(path)) {
        state.SkipWithError("cannot write the history file");
        return;
    }
    const std::size_t size = std::filesystem::file_size(path);
    // Every check after the first falls into the same 300-second slot and
    // replaces the newest sample, so the file keeps its size.
    const health::HealthReport report = health::build_report(test_drive(), nvme_pages(), health::IoStats{}, kNow);
    for (auto _ : state) {
        auto r = health::with_history(report, path, true);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            // Leaves the loop rather than the function, so the folder is still removed below.
            // SkipWithError alone does not end a range-for loop.
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    // The whole file is read and written once per check.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    // Removes the whole folder, not just the history file, so nothing saved beside it stays
    // behind.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_HealthCheckWithHistory)->Arg(0)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
