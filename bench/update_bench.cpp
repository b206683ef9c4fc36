// SPDX-License-Identifier: GPL-3.0-or-later
// Checking and unpacking a release archive of about 100 MiB: SHA-256 alone, the whole
// verification (size, SHA-256, Ed25519), unpacking, and both together; beside it, sha256sum on
// the same file for comparison. Last, the whole staging of it from an update host on the loopback
// address: download, verification, unpacking and inspection.
#include <benchmark/benchmark.h>

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <random>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateDownloader.hpp"
#include "Update/UpdateVerifier.hpp"
#include "bench/bench_util.hpp"
#include "posix/process.hpp"
#include "app_tests/update_test_host.hpp"

namespace {

using namespace halvora;

// 25 files of 4 MiB (4 << 20 = 4,194,304 bytes) make 104,857,600 bytes before zipping.
constexpr int kFiles = 25;
constexpr qint64 kFileBytes = 4 << 20;

// The archive and its signed manifest, built once for all benchmarks here. `bytes` is only a view
// into the mapping that `file` owns, so it is valid only while `file` stays open.
struct Release {
    QString folder;
    QString zip;
    QFile file;
    QByteArrayView bytes;
    UpdateManifest manifest;
    QString publicKey;

    Release() {
        folder = QString::fromStdString(zelvar::bench::work_folder()) + "/halvora-update-bench";
        // Clears what an interrupted earlier run may have left under the same fixed name.
        QDir(folder).removeRecursively();
        const QString tree = SelfTest::fakeRelease(folder + "/src", 202611011200, "1.2.0", "com.kestrune.halvora");
        // Incompressible contents, so the archive is as large as what it unpacks to.
        std::mt19937_64 random(42);
        QByteArray data(kFileBytes, '\0');
        for (int f = 0; f < kFiles; ++f) {
            auto* words = reinterpret_cast<std::uint64_t*>(data.data());
            // Fills the buffer eight bytes at a time, 524,288 words per file. The generator runs
            // on from file to file, so the contents differ, while its fixed seed repeats them in
            // every run.
            for (qint64 i = 0; i < kFileBytes / 8; ++i) words[i] = random();
            QFile out(tree + QStringLiteral("/share/halvora/part-%1.bin").arg(f));
            if (out.open(QIODevice::WriteOnly)) out.write(data);
        }
        zip = folder + "/release.zip";
        UpdateArchive::zip(tree, zip, false);
        file.setFileName(zip);
        file.open(QIODevice::ReadOnly);
        // Mapping needs the finished zip, so it follows the zip and open steps. Hashing and
        // signing then work on the archive without a copy in the heap.
        bytes = QByteArrayView(reinterpret_cast<const char*>(file.map(0, file.size())), file.size());
        // A fresh key pair for each process. Only the public half is kept, as nothing is signed
        // after the constructor.
        const auto key = UpdateCrypto::SigningKey::generate();
        publicKey = UpdateCrypto::encodeBase64(key.publicKey());
        manifest = SelfTest::sampleRelease();
        // Size, hash and signature are replaced with those of this very archive, so that it
        // matches its manifest; the signature covers all its bytes.
        manifest.size = bytes.size();
        manifest.sha256 = UpdateCrypto::sha256Hex(bytes);
        manifest.signature = UpdateCrypto::encodeBase64(key.sign(bytes));
    }
    ~Release() { QDir(folder).removeRecursively(); }
};

// Built on the first call and kept until the process exits. Callers fetch it before their timing
// loop, so the build isn't measured, and the library's repeated calls of a benchmark don't repeat
// it.
Release& release() {
    static Release r;
    return r;
}

void BM_Sha256(benchmark::State& state) {
    auto& r = release();
    for (auto _ : state) benchmark::DoNotOptimize(UpdateCrypto::sha256Hex(r.bytes));
    // Total bytes over all iterations, from which the library reports a throughput comparable
    // between the benchmarks.
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

void BM_Sha256sumTool(benchmark::State& state) {
    auto& r = release();
    for (auto _ : state) {
        // The time includes starting the process and reading the file, which BM_Sha256 doesn't
        // have.
        const auto out = zelvar::platform::run_process("/usr/bin/sha256sum", {QFile::encodeName(r.zip).toStdString()});
        if (!out.ok()) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
// The hashing happens in a child process, whose CPU time isn't counted for this one, hence wall
// time.
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify(benchmark::State& state) {
    auto& r = release();
    for (auto _ : state) UpdateVerifier::verify(r.bytes, r.manifest, r.publicKey);
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
    auto& r = release();
    for (auto _ : state) UpdateVerifier::unpack(r.zip, r.folder + "/out");
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyAndUnpack(benchmark::State& state) {
    auto& r = release();
    for (auto _ : state) {
        // Verification reads the mapped bytes, while unpacking opens the zip by its path, the same
        // order and inputs as in the two separate benchmarks.
        UpdateVerifier::verify(r.bytes, r.manifest, r.publicKey);
        UpdateVerifier::unpack(r.zip, r.folder + "/out");
    }
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
BENCHMARK(BM_VerifyAndUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageFromLocalHost(benchmark::State& state) {
    auto& r = release();
    halvora::testing::TestHost host;
    // The body is a deep copy of the mapped archive, made before the loop so that it isn't timed.
    host.answer("/release.zip", {200, r.bytes.toByteArray(), r.bytes.size()});
    // The leading slash replaces the whole path of the host's base address.
    const QUrl url = host.base().resolved(QUrl(QStringLiteral("/release.zip")));
    for (auto _ : state)
        UpdateDownloader::stage(r.manifest, url, r.folder + "/staged", SelfTest::running(), r.publicKey);
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
}
BENCHMARK(BM_StageFromLocalHost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A main of its own, because the application object must exist before a benchmark runs and outlive
// them all.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the downloads run on event loops
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
