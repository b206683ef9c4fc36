// SPDX-License-Identifier: GPL-3.0-or-later
// A full System Data scan of a Linux home holding 1,000,000 files spread over
// the places the catalog measures (caches, package caches, the Trash, app and
// Flatpak data, containers, the Android SDK, mail, logs, downloads, the
// leftovers of ~/.local and ~/.config). The home is made once under
// /tmp/zv-home-bench and then scanned warm.
//
// Besides the benchmark the binary scans one home as a whole process, for
// comparison with other tools:
//   home_scan_bench --scan HOME [THREADS]   prints the total, files, seconds and categories
//   home_scan_bench --options JSON          scans with these storage options ("{}" is this
//                                           user's home and the system places, as the app
//                                           scans) and prints every category
//   home_scan_bench --make                  only makes the home and prints where
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/storage.hpp"

namespace fs = std::filesystem;
using namespace zelvar::storage;

namespace {

const char* const kBase = "/tmp/zv-home-bench";

void die(const char* what, const std::string& path) {
    std::fprintf(stderr, "home_scan_bench: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(2);
}

// Makes an empty file, or a file of one byte.
void touch(const std::string& path, bool byte = false) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) die("creating", path);
    if (byte && ::write(fd, "x", 1) != 1) die("writing", path);
    ::close(fd);
}

// Fills `dir` with `files` files in folders of at most 100, spread over a
// tree of fan-out 10; every tenth file holds a byte. Gives the count made.
long tree(const fs::path& dir, long files) {
    fs::create_directories(dir);
    long made = 0;
    const long folders = (files + 99) / 100;
    std::vector<fs::path> paths(static_cast<std::size_t>(folders));
    for (long k = 0; k < folders; ++k) {
        paths[k] = k == 0 ? dir : paths[(k - 1) / 10] / ("d" + std::to_string(k));
        fs::create_directories(paths[k]);
        for (long i = 0; i < 100 && made < files; ++i, ++made)
            touch((paths[k] / ("f" + std::to_string(i))).string(), made % 10 == 0);
    }
    return made;
}

// `count` sibling folders below `dir`, `files` files each.
long siblings(const fs::path& dir, const std::string& stem, int count, long files) {
    long made = 0;
    for (int i = 0; i < count; ++i) made += tree(dir / (stem + std::to_string(i)), files);
    return made;
}

void trashinfo(const fs::path& trash, const std::string& name) {
    const std::string p = (trash / "info" / (name + ".trashinfo")).string();
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) die("writing", p);
    std::fprintf(f, "[Trash Info]\nPath=/home/u/%s\nDeletionDate=2026-01-02T03:04:05\n", name.c_str());
    std::fclose(f);
}

// The home, made unless a finished one is there.
std::string home() {
    const fs::path h = std::string(kBase) + "/home";
    if (fs::exists(std::string(kBase) + "/home.done")) return h.string();
    std::error_code ec;
    fs::remove_all(h, ec);
    long made = 0;
    // App caches: thirty apps, a browser's flat cache and thumbnails.
    made += siblings(h / ".cache", "app", 30, 2000);
    const fs::path browser = h / ".cache/mozilla/firefox/x.default/cache2/entries";
    fs::create_directories(browser);
    for (long i = 0; i < 40000; ++i, ++made) touch((browser / std::to_string(i)).string());
    made += tree(h / ".cache/thumbnails", 20000);
    // Package caches.
    made += tree(h / ".cache/pip/http", 50000);
    made += tree(h / ".cache/yarn/v6", 50000);
    made += siblings(h / ".cache/go-build", "", 256, 234);
    made += tree(h / ".cache/ccache", 40000);
    made += tree(h / ".cache/ms-playwright", 30000);
    made += tree(h / ".local/share/pnpm/store/v3/files", 150000);
    made += tree(h / ".conda/pkgs", 40000);
    // The Trash, each item with its record.
    const fs::path trash = h / ".local/share/Trash";
    fs::create_directories(trash / "info");
    for (int i = 0; i < 50; ++i) {
        made += tree(trash / "files" / ("item" + std::to_string(i)), 400);
        trashinfo(trash, "item" + std::to_string(i));
    }
    // App data and Flatpak data.
    made += siblings(h / ".local/share", "App", 30, 1000);
    made += siblings(h / ".var/app", "org.example.App", 20, 1500);
    // Containers, the Android SDK, mail.
    made += tree(h / ".local/share/containers/storage/overlay", 200000);
    made += siblings(h / "Android/Sdk/system-images", "android-", 2, 10000);
    made += tree(h / "Android/Sdk/platforms", 40000);
    made += tree(h / ".thunderbird/x.default/ImapMail/imap.example.com", 40000);
    // Leftovers of ~/.local and ~/.config.
    made += tree(h / ".local/lib/python3.11/site-packages", 60000);
    made += siblings(h / ".config", "app", 50, 400);
    // Logs and downloads.
    made += tree(h / ".local/share/xorg", 10);
    made += tree(h / "Downloads", 30);
    for (int i = 0; i < 20; ++i, ++made) touch((h / "Downloads" / ("package" + std::to_string(i) + ".deb")).string());
    if (made < 999000 || made > 1001000) {
        std::fprintf(stderr, "home_scan_bench: made %ld files, not about 1,000,000\n", made);
        std::exit(2);
    }
    const int done = ::open((std::string(kBase) + "/home.done").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(done);
    return h.string();
}

StorageReport scan(const std::string& path, long threads) {
    auto s = Storage::from_json(R"({"home":")" + path + R"(","probes":false,"system":false,"threads":)" +
                                std::to_string(threads) + "}");
    if (!s) {
        std::fprintf(stderr, "home_scan_bench: %s\n", s.error().message().c_str());
        std::exit(2);
    }
    return s->scan(nullptr);
}

std::uint64_t files_of(const StorageReport& r) {
    std::uint64_t n = 0;
    for (const auto& c : r.categories) n += c.files;
    return n;
}

void BM_HomeScan(benchmark::State& state) {
    const std::string h = home();
    const long threads = state.range(0);
    scan(h, threads);  // warm the caches
    std::uint64_t files = 0;
    for (auto _ : state) files = files_of(scan(h, threads));
    state.counters["files"] = static_cast<double>(files);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_HomeScan)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--scan") == 0) {
        const long threads = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 8;
        const StorageReport r = scan(argv[2], threads);
        std::printf("%llu bytes\t%llu files\t%.3f s\t%zu categories:", static_cast<unsigned long long>(r.found_total),
                    static_cast<unsigned long long>(files_of(r)), r.seconds, r.categories.size());
        for (const auto& c : r.categories) std::printf(" %s", std::string(c.id.word()).c_str());
        std::printf("\n");
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--options") == 0) {
        auto s = Storage::from_json(argv[2]);
        if (!s) {
            std::fprintf(stderr, "home_scan_bench: %s\n", s.error().message().c_str());
            return 2;
        }
        const StorageReport r = s->scan(nullptr);
        std::printf("%.3f s, %llu bytes found, %zu categories, %zu not found\n", r.seconds,
                    static_cast<unsigned long long>(r.found_total), r.categories.size(), r.not_found.size());
        for (const auto& c : r.categories)
            std::printf("  %-24s %14llu bytes %9llu files %6llu items  %s\n", std::string(c.id.word()).c_str(),
                        static_cast<unsigned long long>(c.size), static_cast<unsigned long long>(c.files),
                        static_cast<unsigned long long>(c.item_count), std::string(status_name(c.status)).c_str());
        for (const auto& n : r.notes) std::printf("  note: %s\n", n.c_str());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--make") == 0) {
        std::printf("%s\n", home().c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
