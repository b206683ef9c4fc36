// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/free_space.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#include "jobs/pattern.hpp"
#include "support/text.hpp"

namespace zelvar::checks::free_space {

namespace {

// Tests a volume's free space by filling a temporary file with generated blocks, then reading them
// back and comparing. run_with() first works out how much it may write, then writes, syncs and
// closes the file before it reopens it for reading. No copy of the written data is kept: both
// passes call fill_block() with the same seed and block index, so the expected bytes can be made
// again. The count of blocks written links the passes, since only those are read back.
constexpr std::uint64_t kBlockMultiplier = 0x9E3779B97F4A7C15ULL;  // odd
constexpr std::uint64_t kBlockConstant = 0xA0761D6478BD642FULL;
constexpr std::uint64_t kSmallestReserve = 2147483648ULL;

error::Error file_error(std::error_code ec) { return error::Error::from_io(ec, "The test file"); }

bool is_full(std::error_code ec) { return ec == std::errc::no_space_on_device; }

// Differs between runs: the process, the wall clock and a monotonic reading.
std::uint64_t run_seed(std::chrono::steady_clock::time_point start) {
    const auto since = std::chrono::steady_clock::now() - start;
    const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    const std::time_t now = std::time(nullptr);
    // std::time() gives -1 when it fails, which counts as 0 here; the process id and the monotonic
    // reading still go into the seed.
    const std::uint64_t secs = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid())) ^ secs ^ ns;
}

}  // namespace

// Keeps a fiftieth of the volume free, but at least kSmallestReserve: a total of 1,000,000,000,000
// bytes keeps 20,000,000,000, while 64,000,000,000 would give 1,280,000,000 and so keeps
// 2,147,483,648.
std::uint64_t default_reserve(std::uint64_t total) { return std::max(total / 50, kSmallestReserve); }

// The output depends only on seed and index, and `out` must have room for kBlock bytes.
// Multiplying by an odd number, rotating and XORing are all reversible in 64 bits, so different
// indexes in a run start from different states, and a block returned from the wrong place can be
// told apart.
void fill_block(std::uint64_t seed, std::uint64_t index, std::byte* out) {
    std::uint64_t state = seed ^ std::rotl(index * kBlockMultiplier, 17) ^ kBlockConstant;
    // An xorshift generator never leaves state zero, so that one value is replaced.
    if (state == 0) state = 1;
    fill_xorshift64star(out, kBlock, state);
}

std::string summary(std::uint64_t bad_blocks, std::uint64_t bytes_tested) {
    if (bad_blocks == 0) return volume::fmt_bytes(bytes_tested) + " written and read back without a single error.";
    const std::string count = with_unit(std::to_string(bad_blocks), bad_blocks == 1 ? "block" : "blocks");
    return count + " of " + volume::fmt_bytes(bytes_tested) +
           " came back wrong or unreadable. Don't trust this drive with data: copy what you need off it.";
}

Result<FreeSpaceResult> run(std::string_view path, const FreeSpaceOptions& options, const control::Control& control,
                            const control::ProgressSink& progress) {
    return run_with(path, options, control, progress, Io{});
}

Result<FreeSpaceResult> run_with(std::string_view path, const FreeSpaceOptions& options,
                                 const control::Control& control, const control::ProgressSink& progress, const Io& io) {
    ZV_TRY_ASSIGN(std::string dir, volume::work_dir(path));
    ZV_TRY_ASSIGN(volume::VolumeInfo info, volume::volume_info(dir));
    const std::uint64_t keep = options.keep_free ? *options.keep_free : default_reserve(info.total);
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // number when less is available than must be kept.
    const std::uint64_t room = info.available > keep ? info.available - keep : 0;
    // A size of 0 asks for all the room there is.
    const std::uint64_t want = options.size ? options.size : room;
    if (want > room)
        return fail(error::Error::not_enough_space("There's room to test " + volume::fmt_bytes(room) + " on " +
                                                   info.mount_point + " (keeping " + volume::fmt_bytes(keep) +
                                                   " free), not " + volume::fmt_bytes(want) + "."));
    // Only whole blocks are tested, so a remainder is dropped, and a request smaller than one
    // block ends in the error below.
    const std::uint64_t blocks = want / kBlock;
    if (blocks == 0)
        return fail(error::Error::not_enough_space("There's no free space to test on " + info.mount_point + "."));

    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t seed = run_seed(start);
    ZV_TRY_ASSIGN(auto made, volume::TempFile::create(dir, "verify"));
    volume::TempFile guard = std::move(made.first);
    volume::File file = std::move(made.second);
    FreeSpaceResult r;
    r.folder = volume::path_text(dir);
    volume::AlignedBuf buf(kBlock);
    control::Throttle throttle(progress);

    std::uint64_t written = 0;
    {  // write
        control::Stopwatch sw;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            // Checked before each block, so a cancel takes effect between blocks, and time spent
            // paused doesn't lower the measured speed.
            ZV_TRY_ASSIGN(auto paused, control.checkpoint());
            sw.exclude(paused);
            fill_block(seed, i, buf.data());
            if (auto ec = io.write(file, buf.data(), kBlock, i * kBlock)) {
                if (!is_full(ec)) return fail(file_error(ec));
                // A full disk ends the writing without failing the run; the blocks completed so
                // far are still verified.
                r.stopped_when_full = true;
                break;
            }
            written = i + 1;
            // Writing fills the first half of the progress bar and reading the second: 25 of 100
            // blocks written shows 0.125.
            throttle.emit(
                control::Progress::transfer(control::Phase::Write, written * kBlock, blocks * kBlock, sw.secs(),
                                            0.5 * static_cast<double>(written) / static_cast<double>(blocks)));
        }
        // Synced before the speed is worked out, so that the time to flush the data counts towards
        // it.
        if (auto ec = volume::full_sync(file)) {
            if (!is_full(ec)) return fail(file_error(ec));
            r.stopped_when_full = true;
        }
        r.bytes_tested = written * kBlock;
        r.write_mb_s = static_cast<double>(r.bytes_tested) / sw.secs() / 1e6;
        file.close();
    }
    if (written > 0) {  // read back
        auto in = volume::open_uncached(guard.path());
        if (!in) return fail(file_error(in.error()));
        volume::AlignedBuf expected(kBlock);
        control::Stopwatch sw;
        for (std::uint64_t j = 0; j < written; ++j) {
            ZV_TRY_ASSIGN(auto paused, control.checkpoint());
            sw.exclude(paused);
            fill_block(seed, j, expected.data());
            // A read error counts as a bad block instead of ending the run, and the short circuit
            // then skips comparing a buffer that wasn't properly filled.
            const bool bad = static_cast<bool>(io.read(*in, buf.data(), kBlock, j * kBlock)) ||
                             std::memcmp(buf.data(), expected.data(), kBlock) != 0;
            if (bad) {
                ++r.bad_blocks;
                // The list of offsets stops growing at kListedBadOffsets, while bad_blocks goes on
                // counting.
                if (r.bad_offsets.size() < kListedBadOffsets) r.bad_offsets.push_back(j * kBlock);
            }
            throttle.emit(
                control::Progress::transfer(control::Phase::Verify, (j + 1) * kBlock, r.bytes_tested, sw.secs(),
                                            0.5 + 0.5 * static_cast<double>(j + 1) / static_cast<double>(written)));
        }
        r.read_mb_s = static_cast<double>(r.bytes_tested) / sw.secs() / 1e6;
    }
    guard.remove();
    r.ok = r.bad_blocks == 0;
    r.message = summary(r.bad_blocks, r.bytes_tested);
    // Covers the whole run, pauses included, unlike the two speeds.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress(control::Progress::done());
    return r;
}

}  // namespace zelvar::checks::free_space
