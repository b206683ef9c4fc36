// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the size walk on synthetic trees of 10^4, 10^5 and 10^6 files in
// three shapes, made once under /tmp/zv-walk-bench and then read warm:
//   balanced: folders of 100 files in a tree of fan-out 10;
//   flat:     every file in one folder;
//   deep:     a chain of folders, 100 files at each level.
// Every tenth file holds one byte and every thousandth is a hard link.
//
// Besides the benchmarks the binary walks one path for comparison with other
// tools as whole processes:
//   walk_bench --walk PATH [THREADS]   prints allocated bytes, files, folders
//   walk_bench --make                  only makes the trees and prints where
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "storage/walk.hpp"

namespace fs = std::filesystem;
using namespace zelvar::storage::walk;

namespace {

const char* const kBase = "/tmp/zv-walk-bench";
const char* const kShapes[] = {"balanced", "flat", "deep"};

void die(const char* what, const std::string& path) {
    std::fprintf(stderr, "walk_bench: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(2);
}

// Fills the open folder `dir` with `count` files named from `first` on.
void make_files(int dir, long first, long count, int& link_source, long& made) {
    for (long i = 0; i < count; ++i, ++made) {
        const std::string name = std::to_string(first + i);
        if (made % 1000 == 999 && link_source >= 0) {
            if (::linkat(link_source, "0", dir, name.c_str(), 0) != 0) die("linking", name);
            continue;
        }
        const int fd = ::openat(dir, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) die("creating", name);
        if (made % 10 == 0 && ::write(fd, "x", 1) != 1) die("writing", name);
        ::close(fd);
    }
    if (link_source < 0) link_source = ::dup(dir);
}

int make_dir(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) die("making", name);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("opening", name);
    return fd;
}

// The tree of one shape and size, made unless a finished one is there.
std::string tree(const std::string& shape, long files) {
    const std::string path = std::string(kBase) + "/" + shape + "-" + std::to_string(files);
    if (fs::exists(path + ".done")) return path;
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
    const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) die("opening", path);
    int link_source = -1;
    long made = 0;
    if (shape == "flat") {
        make_files(top, 0, files, link_source, made);
    } else if (shape == "deep") {
        int cur = ::dup(top);
        for (long level = 0; made < files; ++level) {
            make_files(cur, 0, 100, link_source, made);
            const int next = make_dir(cur, "d");
            ::close(cur);
            cur = next;
        }
        ::close(cur);
    } else {
        // Folder k's parent is folder (k - 1) / 10; folder 0 is the top.
        const long folders = files / 100;
        std::vector<std::string> rel(static_cast<std::size_t>(folders));
        for (long k = 0; k < folders; ++k) {
            if (k > 0) rel[k] = rel[(k - 1) / 10] + (k > 10 ? "/" : "") + "d" + std::to_string(k);
            const int dir = k == 0 ? ::dup(top) : make_dir(top, rel[k]);
            make_files(dir, 0, 100, link_source, made);
            ::close(dir);
        }
    }
    if (link_source >= 0) ::close(link_source);
    ::close(top);
    const int done = ::open((path + ".done").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(done);
    return path;
}

struct Total {
    std::uint64_t size, files, folders;
};

Total walk_path(const std::string& path, std::size_t threads) {
    auto b = std::make_shared<Bucket>();
    measure({Root{path, b}}, {}, threads, nullptr);
    return {b->size.load(), b->files.load(), b->folders.load()};
}

void BM_Walk(benchmark::State& state) {
    const std::string shape = kShapes[state.range(0)];
    const long files = state.range(1);
    const auto threads = static_cast<std::size_t>(state.range(2));
    const std::string path = tree(shape, files);
    walk_path(path, threads);  // warm the caches
    Total t{};
    for (auto _ : state) t = walk_path(path, threads);
    state.SetLabel(shape);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(t.files) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(t.size) / 1e6;
}

void args(benchmark::internal::Benchmark* b) {
    for (int shape = 0; shape < 3; ++shape)
        for (long files : {10000L, 100000L, 1000000L})
            for (long threads : {1L, 8L}) b->Args({shape, files, threads});
}

}  // namespace

BENCHMARK(BM_Walk)->Apply(args)->ArgNames({"shape", "files", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--walk") == 0) {
        const std::size_t threads = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 8;
        const Total t = walk_path(argv[2], threads);
        struct rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        std::printf("%llu\t%llu files\t%llu folders\t%ld KiB peak\n", static_cast<unsigned long long>(t.size),
                    static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.folders), ru.ru_maxrss);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--make") == 0) {
        for (const char* shape : kShapes)
            for (long files : {10000L, 100000L, 1000000L}) std::printf("%s\n", tree(shape, files).c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
