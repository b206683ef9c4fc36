// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding health pages and writing their JSON: pure arithmetic on a few
// hundred bytes, so each page should cost well under a microsecond.
#include <benchmark/benchmark.h>

#include "decoding/ata.hpp"
#include "support/json.hpp"
#include "decoding/nvme.hpp"

using namespace zelvar;

namespace {

// Sample drive pages are encoded once before each timing loop, and the loop then decodes them,
// alone or followed by writing the JSON. Comparing the two variants of a page shows what the JSON
// adds. Results go through DoNotOptimize, since the compiler could otherwise drop work whose
// outcome nobody reads.
std::vector<std::uint8_t> nvme_log() {
    nvme::SmartLog s;
    s.critical_warning = 0x02;
    // 318 K is about 45 °C, in line with the first sensor below.
    s.temperature_kelvin = 318;
    s.available_spare = 100;
    s.percentage_used = 4;
    s.data_units_read = 48'000'000;
    s.data_units_written = 61'000'000;
    s.host_read_commands = 900'000'000;
    s.host_write_commands = 1'200'000'000;
    s.power_cycles = 1500;
    s.power_on_hours = 7300;
    s.unsafe_shutdowns = 41;
    s.temperature_sensors = {{1, 45}, {2, 51}};
    return to_bytes(s);
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> ata_pages() {
    std::vector<ata::Attribute> list;
    for (std::uint8_t id :
         {1, 3, 4, 5, 7, 9, 10, 12, 177, 179, 181, 182, 183, 187, 190, 194, 195, 197, 198, 199, 235, 241, 242, 169}) {
        ata::Attribute a;
        a.id = id;
        a.flags = 0x0032;
        a.value = 99;
        a.worst = 97;
        // Only id 5 has a threshold other than 0, and its value of 99 and worst of 97 both stay
        // above 10.
        a.threshold = id == 5 ? 10 : 0;
        // Adding the id makes each raw value different. The largest id, 242, brings the low part
        // to 0x0113, so the sum never reaches the 0x002D above it.
        a.raw = 0x0014002D0021ull + id;
        list.push_back(a);
    }
    return ata::encode_attributes(list);
}

void BM_NvmeLogDecode(benchmark::State& state) {
    const auto page = nvme_log();
    // Only the parsing is timed, as the page is already built.
    for (auto _ : state) benchmark::DoNotOptimize(nvme::parse_smart_log(page));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NvmeLogDecode);

void BM_NvmeLogDecodeAndJson(benchmark::State& state) {
    const auto page = nvme_log();
    for (auto _ : state) {
        auto log = nvme::parse_smart_log(page);
        json::Writer w;
        // Room is reserved up front so that growing the text does not blur the timing. The writer
        // is new in each pass, so its setup is part of the cost.
        w.reserve(1024);
        nvme::write_json(w, *log);
        benchmark::DoNotOptimize(w.str().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NvmeLogDecodeAndJson);

void BM_AtaPagesDecode(benchmark::State& state) {
    // The attribute page comes first and the thresholds second, the order in which
    // parse_attributes takes them.
    const auto [data, thresholds] = ata_pages();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ata::parse_attributes(data, thresholds));
        benchmark::DoNotOptimize(ata::self_test_status(data));
    }
    // One item is the pair of pages.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtaPagesDecode);

void BM_AtaPagesDecodeAndJson(benchmark::State& state) {
    const auto [data, thresholds] = ata_pages();
    for (auto _ : state) {
        auto list = ata::parse_attributes(data, thresholds);
        auto self_test = ata::self_test_status(data);
        json::Writer w;
        w.reserve(8192);
        // The key is left waiting for its value, which the next call writes; the object may be
        // closed only after that.
        w.begin_object().member("self_test", self_test).key("attributes");
        ata::write_json(w, list);
        w.end_object();
        benchmark::DoNotOptimize(w.str().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtaPagesDecodeAndJson);

void BM_AtaIdentifyDecodeAndJson(benchmark::State& state) {
    // The page is made from known fields, so the loop measures reading them back and not making
    // them up.
    const auto page = ata::to_bytes(
        ata::Identify{"WDC WD40EFRX-68N32N0", "WD-WCC4E1234567", "82.00A82", 5400, 7814037168, 512, true, true});
    for (auto _ : state) {
        auto id = ata::parse_identify(page);
        json::Writer w;
        w.reserve(512);
        ata::write_json(w, *id);
        benchmark::DoNotOptimize(w.str().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtaIdentifyDecodeAndJson);

}  // namespace

BENCHMARK_MAIN();
