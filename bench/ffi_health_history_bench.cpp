// SPDX-License-Identifier: GPL-3.0-or-later
// A health read with a history file against one without, on this machine's drives through the C
// interface and on the fake machine's through the engine: the history's part is its file's load
// and judgement, never another scan of the disks. Each iteration reads every drive once, in the
// background's way (a disk that has spun down is left asleep); "history" is 0 for none, 1 for a
// file read and 2 for one that records each reading that brought data, which adds the file's
// locked save (a new file written, flushed and renamed over it). "scans_per_read" counts the fake
// machine's disk scans.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drives/backend.hpp"
#include "system/system.hpp"
#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

namespace {

// A folder of its own for the history file, removed with the object.
class HistoryFolder {
public:
    HistoryFolder()
        : dir_(std::filesystem::temp_directory_path() / ("zv-health-history-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~HistoryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The file for `history` (see above): none for 0.
    std::string path(std::int64_t history) const {
        return history == 0 ? std::string() : (dir_ / "history.json").string();
    }

private:
    std::filesystem::path dir_;
};

// The ids in a drive list's JSON.
std::vector<std::string> ids_in(const std::string& json) {
    std::vector<std::string> ids;
    const std::string mark = "{\"id\":\"";
    for (std::size_t at = json.find(mark); at != std::string::npos; at = json.find(mark, at + 1)) {
        const std::size_t begin = at + mark.size();
        ids.push_back(json.substr(begin, json.find('"', begin) - begin));
    }
    return ids;
}

void BM_ThisMachine(benchmark::State& state) {
    ZVBackend* b = nullptr;
    char* json = nullptr;
    if (zv_backend_new(&b, nullptr) != ZV_OK || zv_drives(b, &json, nullptr) != ZV_OK) {
        state.SkipWithError("this machine's drives can't be listed");
        zv_backend_free(b);
        return;
    }
    std::vector<std::string> ids = ids_in(json);
    zv_string_free(json);
    const std::size_t listed = ids.size();
    const HistoryFolder folder;
    const std::string path = folder.path(state.range(0));
    std::int64_t reads = 0;
    const auto read_all = [&] {
        for (auto id = ids.begin(); id != ids.end();) {
            char* report = nullptr;
            const int32_t code =
                zv_health_unless_asleep(b, id->c_str(), path.c_str(), state.range(0) == 2, &report, nullptr);
            zv_string_free(report);
            // A drive gone since the list was taken (another program's disk image) is left out from
            // then on: looking for it again would scan every disk each time.
            if (code == ZV_ENOTFOUND) {
                id = ids.erase(id);
                continue;
            }
            if (code != ZV_OK) {
                state.SkipWithError(("the health of " + *id + " can't be read").c_str());
                return false;
            }
            ++reads;
            ++id;
        }
        return true;
    };
    for (auto _ : state)
        if (!read_all()) break;
    state.counters["drives"] = static_cast<double>(listed);
    state.counters["per_read"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    zv_backend_free(b);
}
BENCHMARK(BM_ThisMachine)->ArgName("history")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FakeMachine(benchmark::State& state) {
    fake::Script script;
    int scans = 0;
    system::Config config;
    config.roots = fake::machine();
    config.transport = std::make_shared<fake::FakeTransport>(script);
    config.scan_disks = [&scans](const platform::os::Roots& roots) {
        ++scans;
        return std::make_shared<const platform::devices::DiskScan>(platform::devices::scan_disks(roots));
    };
    system::SystemBackend b(config);
    const auto listed = b.drives();
    if (!listed || listed->empty()) {
        state.SkipWithError("the fake machine lists no drive");
        return;
    }
    const HistoryFolder folder;
    const std::string path = folder.path(state.range(0));
    scans = 0;
    std::int64_t reads = 0;
    const auto read_all = [&] {
        for (const model::Drive& d : *listed) {
            auto report = b.health(d.id, backend::Wake::No);
            if (report && !path.empty())
                report = backend::with_history(b, std::move(*report), path, state.range(0) == 2);
            if (!report) {
                state.SkipWithError(report.error().message().c_str());
                return false;
            }
            ++reads;
        }
        return true;
    };
    for (auto _ : state)
        if (!read_all()) break;
    state.counters["drives"] = static_cast<double>(listed->size());
    state.counters["scans_per_read"] = reads ? static_cast<double>(scans) / static_cast<double>(reads) : 0.0;
    state.counters["per_read"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FakeMachine)->ArgName("history")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
