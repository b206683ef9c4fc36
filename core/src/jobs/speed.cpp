// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/speed.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "jobs/pattern.hpp"
#include "jobs/volume.hpp"

namespace zelvar::checks::speed {

namespace {

// Size and alignment of the random transfers. A MiB is a multiple of it, so the blocks cover the
// file exactly.
constexpr std::uint64_t kBlock = 4096;
// The two patterns have different seeds, so the random writes don't repeat the contents of the
// sequential chunks.
constexpr std::uint64_t kSeqPatternSeed = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kRandomPatternSeed = 0xD1B54A32D192ED03ULL;
constexpr std::uint64_t kOffsetSeed = 0x2545F4914F6CDD1CULL;  // stays non-zero after ^0 and ^1
// Random operations between two looks at the control. Looking before each one would add its cost
// to operations that may take only microseconds.
constexpr std::uint64_t kCheckEvery = 64;

error::Error file_error(std::error_code ec) { return error::Error::from_io(ec, "The speed test file"); }

// An enormous size sticks at the maximum and is refused for lack of space; a wrapped sum would
// look small and pass.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Three views of the same count of operations and the same time.
struct RandomPhase {
    double iops = 0, mb_s = 0, latency_us = 0;
};

// One timed random phase over the file's 4 KiB blocks.
Result<RandomPhase> random_phase(volume::File& file, volume::AlignedBuf& buf, std::uint64_t blocks, double seconds,
                                 bool write, const control::Control& control, control::Throttle& throttle) {
    const control::Phase name = write ? control::Phase::RandomWrite : control::Phase::RandomRead;
    // Quarters of the whole test already done when the phase starts. A write phase halfway through
    // reports (0.5 + 2) * 0.25 = 0.625.
    const double base = write ? 2.0 : 3.0;
    control::Stopwatch sw;
    std::uint64_t k = 0;
    // Reads start from another state than writes, so they don't retrace the offsets just written.
    std::uint64_t x = kOffsetSeed ^ (write ? 0 : 1);
    while (sw.secs() < seconds) {
        // True for k = 0 as well, so a cancel is seen before the first transfer. Paused time is
        // taken off the stopwatch, or a pause would use up the phase.
        if (k % kCheckEvery == 0) {
            ZV_TRY_ASSIGN(auto paused, control.checkpoint());
            sw.exclude(paused);
        }
        // One xorshift step. The state must never be 0, since 0 only yields 0 and each offset
        // would then be the first block.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // A multiple of the block size, as direct transfers want, and below the end of the file.
        // `blocks` must not be 0.
        const std::uint64_t offset = (x % blocks) * kBlock;
        const std::error_code ec = write ? volume::write_all_at(file, buf.data(), kBlock, offset)
                                         : volume::read_exact_at(file, buf.data(), kBlock, offset);
        if (ec) return fail(file_error(ec));
        const double t = sw.secs();
        // The total is 0 because the number of operations isn't known ahead. The last one may end
        // after the time is up, hence the cap.
        throttle.emit(phase(name, (k + 1) * kBlock, 0, t, (std::min(t / seconds, 1.0) + base) * 0.25));
        ++k;
    }
    // The sync belongs to the measured time: `t` is read again after it, so writes still held in a
    // cache count against the rate.
    if (write)
        if (auto ec = volume::full_sync(file)) return fail(file_error(ec));
    const double t = sw.secs();
    RandomPhase r;
    // 50,000 operations in 5 s give 10,000 IOPS, 40.96 MB/s and 100 µs each.
    r.iops = static_cast<double>(k) / t;
    r.mb_s = static_cast<double>(k) * kBlock / t / 1e6;
    r.latency_us = t * 1e6 / static_cast<double>(k ? k : 1);
    return r;
}

}  // namespace

// Rounds down to whole MiB after raising to the minimum, because `run` writes and reads in chunks
// of exactly 1 MiB.
std::uint64_t file_size_for(std::uint64_t wanted) { return std::max(wanted, kSmallestFile) / kMiB * kMiB; }

// Keeps the time between 0.5 and 120 s. The negated comparison is what catches NaN, which fails
// every ordering test; infinity comes out as 120.
double random_phase_seconds(double wanted) {
    if (!(wanted >= 0.5)) return 0.5;  // NaN too
    return std::min(wanted, 120.0);
}

control::Progress phase(control::Phase name, std::uint64_t bytes_done, std::uint64_t bytes_total, double secs,
                        double fraction) {
    return control::Progress::transfer(name, bytes_done, bytes_total, secs, fraction);
}

Result<SpeedResult> run(std::string_view path, const SpeedOptions& options, const control::Control& control,
                        const control::ProgressSink& progress) {
    ZV_TRY_ASSIGN(std::string dir, volume::work_dir(path));
    ZV_TRY_ASSIGN(volume::VolumeInfo info, volume::volume_info(dir));
    const std::uint64_t size = file_size_for(options.size);
    const std::uint64_t chunks = size / kMiB;
    // Checked before anything is created, with spare space on top so the test doesn't fill the
    // volume to the brim.
    const std::uint64_t needed = saturating_add(size, kSpareSpace);
    if (info.available < needed)
        return fail(error::Error::not_enough_space("The speed test needs " + volume::fmt_bytes(needed) + " free on " +
                                                   info.mount_point + ", and there's " +
                                                   volume::fmt_bytes(info.available) + "."));

    const auto start = std::chrono::steady_clock::now();
    ZV_TRY_ASSIGN(auto made, volume::TempFile::create(dir, "speed"));
    // Holds the path after `file` is closed, as the read and random phases open the file again by
    // name.
    volume::TempFile guard = std::move(made.first);
    volume::File file = std::move(made.second);

    SpeedResult r;
    r.folder = volume::path_text(dir);
    r.file_size = size;
    volume::AlignedBuf chunk(kMiB);
    fill_xorshift64star(chunk.data(), chunk.size(), kSeqPatternSeed);
    control::Throttle throttle(progress);

    {  // sequential write
        control::Stopwatch sw;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            ZV_TRY_ASSIGN(auto paused, control.checkpoint());
            sw.exclude(paused);
            std::memcpy(chunk.data(), &i, 8);  // every chunk differs from the others
            if (auto ec = volume::write_all_at(file, chunk.data(), kMiB, i * kMiB)) return fail(file_error(ec));
            throttle.emit(phase(control::Phase::SeqWrite, (i + 1) * kMiB, size, sw.secs(),
                                0.25 * static_cast<double>(i + 1) / static_cast<double>(chunks)));
        }
        // Before the rate is taken, so that it includes the time the data needs to reach the
        // drive.
        if (auto ec = volume::full_sync(file)) return fail(file_error(ec));
        r.seq_write_mb_s = static_cast<double>(size) / sw.secs() / 1e6;
        file.close();
    }
    {  // sequential read
        control::Stopwatch sw;
        // A fresh handle tries direct access anew, even if the one used for writing had to give it
        // up.
        auto in = volume::open_uncached(guard.path());
        if (!in) return fail(file_error(in.error()));
        for (std::uint64_t j = 0; j < chunks; ++j) {
            ZV_TRY_ASSIGN(auto paused, control.checkpoint());
            sw.exclude(paused);
            if (auto ec = volume::read_exact_at(*in, chunk.data(), kMiB, j * kMiB)) return fail(file_error(ec));
            throttle.emit(phase(control::Phase::SeqRead, (j + 1) * kMiB, size, sw.secs(),
                                0.25 * (static_cast<double>(j + 1) / static_cast<double>(chunks) + 1.0)));
        }
        r.seq_read_mb_s = static_cast<double>(size) / sw.secs() / 1e6;
    }
    {  // random phases
        // Opened for reading and writing, as one handle serves both random phases.
        auto rw = volume::open_uncached(guard.path(), true);
        if (!rw) return fail(file_error(rw.error()));
        volume::AlignedBuf block(kBlock);
        fill_xorshift64star(block.data(), block.size(), kRandomPatternSeed);
        const double d = random_phase_seconds(options.random_seconds);
        const std::uint64_t blocks = size / kBlock;
        // Writes go first: the read phase reads into the same block and overwrites its pattern.
        ZV_TRY_ASSIGN(RandomPhase w, random_phase(*rw, block, blocks, d, true, control, throttle));
        ZV_TRY_ASSIGN(RandomPhase rd, random_phase(*rw, block, blocks, d, false, control, throttle));
        r.random_write_iops = w.iops;
        r.random_write_mb_s = w.mb_s;
        r.random_write_latency_us = w.latency_us;
        r.random_read_iops = rd.iops;
        r.random_read_mb_s = rd.mb_s;
        r.random_read_latency_us = rd.latency_us;
    }
    // Removed before the total time is taken, so deleting counts. Unlike the stopwatches of the
    // phases, this total includes the pauses.
    guard.remove();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress(control::Progress::done());
    return r;
}

}  // namespace zelvar::checks::speed
