// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "jobs/free_space.hpp"
#include "jobs/pattern.hpp"
#include "jobs/speed.hpp"
#include "jobs/volume.hpp"
#include "test_helpers/jobs_test_util.hpp"

namespace jobs_speed_test {

namespace control = zelvar::control;
namespace speed = zelvar::checks::speed;
namespace free_space = zelvar::checks::free_space;
namespace volume = zelvar::volume;
using zelvar::testing::ScratchDir;
using namespace std::chrono_literals;

namespace {

// Records every progress a test sends.
struct Progresses {
    std::vector<control::Progress> got;
    // The sink holds a pointer to this object, so the object must stay in place and outlive the
    // run it is passed to.
    control::ProgressSink sink() {
        return [this](const control::Progress& p) { got.push_back(p); };
    }
    // Compares fractions across phase changes as well, so a phase that started again from 0 would
    // fail: the fraction must cover the whole run. Equal neighbours are allowed, and the run must
    // end with Done at exactly 1.0.
    void expect_fraction_never_falls() const {
        double last = 0;
        for (const auto& p : got) {
            ASSERT_TRUE(p.fraction);
            EXPECT_GE(*p.fraction, last) << control::to_string(p.phase);
            last = *p.fraction;
        }
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().phase, control::Phase::Done);
        EXPECT_EQ(got.back().fraction, 1.0);
    }
};

}  // namespace

TEST(JobsSpeed, SizesAndPhaseLength) {
    // 64 MiB is the floor, so a request of 0 gets it too. Above that, the odd 5 bytes over 100 MiB
    // are dropped.
    EXPECT_EQ(speed::file_size_for(0), 64u << 20);
    EXPECT_EQ(speed::file_size_for(64u << 20), 64u << 20);
    EXPECT_EQ(speed::file_size_for((100u << 20) + 5), 100u << 20);
    // The length is held between 0.5 and 120 seconds; zero and negative requests get the minimum.
    EXPECT_EQ(speed::random_phase_seconds(0), 0.5);
    EXPECT_EQ(speed::random_phase_seconds(-3), 0.5);
    EXPECT_EQ(speed::random_phase_seconds(1000), 120);
    EXPECT_EQ(speed::random_phase_seconds(2), 2);
    // 8192 bytes in 2.0 seconds give a rate of 4096, and the fraction of 1.7 is cut to 1.0.
    auto p = speed::phase(control::Phase::RandomRead, 8192, 0, 2.0, 1.7);
    EXPECT_EQ(p.rate, 4096.0);
    EXPECT_EQ(p.fraction, 1.0);
    EXPECT_FALSE(p.current);
}

TEST(JobsSpeed, RunsOnTheVolumeAndLeavesNothing) {
    ScratchDir dir;
    control::Control c;
    Progresses prog;
    // Zeros pick the smallest file and the shortest random phases, which keeps this real run
    // quick.
    auto r = speed::run(dir.path(), {0, 0}, c, prog.sink());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->folder, dir.path());
    EXPECT_EQ(r->file_size, 64u << 20);
    EXPECT_GT(r->seq_write_mb_s, 0);
    EXPECT_GT(r->seq_read_mb_s, 0);
    EXPECT_GT(r->random_write_iops, 0);
    EXPECT_GT(r->random_read_iops, 0);
    // Each random operation moves 4096 bytes, and a megabyte is 10^6 bytes here, so both figures
    // must describe the same measurement.
    EXPECT_NEAR(r->random_read_mb_s, r->random_read_iops * 4096 / 1e6, 1e-6);
    EXPECT_GE(r->seconds, 1.0);  // two random phases of 0.5 s at least
    prog.expect_fraction_never_falls();
    bool saw_random = false;
    for (const auto& p : prog.got) {
        // Sequential phases know their total in advance. Random phases run for a set time instead,
        // so they report a total of 0.
        if (p.phase == control::Phase::SeqWrite || p.phase == control::Phase::SeqRead) {
            EXPECT_EQ(p.bytes_total, 64u << 20);
        }
        if (p.phase == control::Phase::RandomWrite || p.phase == control::Phase::RandomRead) {
            saw_random = true;
            EXPECT_EQ(p.bytes_total, 0u);
        }
    }
    EXPECT_TRUE(saw_random);
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsSpeed, RefusesWhenTheVolumeLacksRoom) {
    ScratchDir dir;
    control::Control c;
    Progresses prog;
    auto info = volume::volume_info(dir.path());
    ASSERT_TRUE(info);
    const std::uint64_t size = info->available;  // plus the 512 MiB spare: never fits
    auto r = speed::run(dir.path(), {size, 1}, c, prog.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 8);
    // The message names the rounded file size plus the spare room, not the size that was asked
    // for.
    const std::string needed = volume::fmt_bytes(speed::file_size_for(size) + (512u << 20));
    // Only the start is compared, because the free space that follows can change between the query
    // above and the run.
    EXPECT_TRUE(r.error().message().starts_with("The speed test needs " + needed + " free on " + info->mount_point +
                                                ", and there's "))
        << r.error().message();
    // The refusal must come before the first progress and before a test file is created.
    EXPECT_TRUE(prog.got.empty());
    EXPECT_TRUE(dir.leftovers().empty());

    std::ofstream(dir / "plain") << "x";
    auto file = speed::run(dir / "plain", {}, c, prog.sink());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), dir / "plain" + " isn't a folder or volume");
}

TEST(JobsSpeed, CancelRemovesTheTestFile) {
    ScratchDir dir;
    control::Control c;
    std::vector<control::Phase> phases;
    control::ProgressSink sink = [&](const control::Progress& p) {
        phases.push_back(p.phase);
        // Cancels at the first progress, so the test doesn't sit through the 60-second random
        // phases it asks for.
        c.cancel();
    };
    auto r = speed::run(dir.path(), {0, 60}, c, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 6);
    EXPECT_NE(phases.back(), control::Phase::Done);
    EXPECT_TRUE(dir.leftovers().empty());
}

// ---------------------------------------------------------------- free space

namespace {

// Failures staged by block index, for the transfer stand-ins below.
struct Staged {
    // The defaults stage nothing: no block index reaches UINT64_MAX, and the bad range, which
    // excludes its end, is empty.
    std::uint64_t full_from = UINT64_MAX;
    std::uint64_t bad_from = UINT64_MAX, bad_to = 0;
    std::uint64_t unreadable = UINT64_MAX;
};
Staged g_staged;

std::error_code staged_write(volume::File& f, const void* p, std::size_t n, std::uint64_t off) {
    // Every write from this block on fails as if the volume were full; earlier ones go to the real
    // file.
    if (off / free_space::kBlock >= g_staged.full_from) return std::make_error_code(std::errc::no_space_on_device);
    return volume::write_all_at(f, p, n, off);
}

std::error_code staged_read(volume::File& f, void* p, std::size_t n, std::uint64_t off) {
    const auto block = off / free_space::kBlock;
    if (block == g_staged.unreadable) return std::make_error_code(std::errc::io_error);
    auto ec = volume::read_exact_at(f, p, n, off);
    // Flips one bit in the buffer after a read that succeeded. The file itself stays right and no
    // error is returned, so only comparing the contents can reveal it.
    if (!ec && block >= g_staged.bad_from && block < g_staged.bad_to) static_cast<unsigned char*>(p)[100] ^= 1;
    return ec;
}

// Runs the test over mib blocks with no reserve. The whole staging is replaced each time, so
// nothing carries over from an earlier call.
zelvar::Result<free_space::FreeSpaceResult> staged_run(const ScratchDir& dir, std::uint64_t mib, Staged staged,
                                                       Progresses& prog) {
    g_staged = staged;
    control::Control c;
    return free_space::run_with(dir.path(), {mib * free_space::kBlock, 0}, c, prog.sink(), {staged_write, staged_read});
}

}  // namespace

TEST(JobsFreeSpace, WritesAndVerifies) {
    ScratchDir dir;
    control::Control c;
    Progresses prog;
    auto r = free_space::run(dir.path(), {(4u << 20) + 5, 0}, c, prog.sink());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->folder, dir.path());
    // Only whole blocks are tested, so the 5 extra bytes are left out. 4194304 bytes then show as
    // 4.2 MB.
    EXPECT_EQ(r->bytes_tested, 4u << 20);
    EXPECT_EQ(r->bad_blocks, 0u);
    EXPECT_TRUE(r->ok);
    EXPECT_FALSE(r->stopped_when_full);
    EXPECT_EQ(r->message, "4.2 MB written and read back without a single error.");
    EXPECT_GT(r->write_mb_s, 0);
    EXPECT_GT(r->read_mb_s, 0);
    prog.expect_fraction_never_falls();
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsFreeSpace, RoomRules) {
    // The reserve is 2 percent of the size but at least 2 GiB: 500 GB gives 10 GB, while 50 GB
    // would give only 1 GB and gets the minimum.
    EXPECT_EQ(free_space::default_reserve(500000000000), 10000000000u);
    EXPECT_EQ(free_space::default_reserve(50000000000), 2147483648u);

    ScratchDir dir;
    control::Control c;
    Progresses prog;
    auto info = volume::volume_info(dir.path());
    ASSERT_TRUE(info);
    const std::string mp = info->mount_point;

    // With half of the free space kept back, the full amount can't fit. The room found is left out
    // of the comparison, since it may change while the test runs.
    auto too_big = free_space::run(dir.path(), {info->available, info->available / 2}, c, prog.sink());
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code(), 8);
    EXPECT_TRUE(too_big.error().message().starts_with("There's room to test ")) << too_big.error().message();
    EXPECT_TRUE(too_big.error().message().ends_with(" on " + mp + " (keeping " +
                                                    volume::fmt_bytes(info->available / 2) + " free), not " +
                                                    volume::fmt_bytes(info->available) + "."));

    const std::string none = "There's no free space to test on " + mp + ".";
    // One byte short of a block leaves no whole block to test.
    auto under_a_block = free_space::run(dir.path(), {1048575, 0}, c, prog.sink());
    ASSERT_FALSE(under_a_block);
    EXPECT_EQ(under_a_block.error().message(), none);
    // A reserve larger than the free space must count as no room; a plain unsigned subtraction
    // would wrap round to a huge amount.
    auto reserve_too_big = free_space::run(dir.path(), {0, UINT64_MAX}, c, prog.sink());
    ASSERT_FALSE(reserve_too_big);
    EXPECT_EQ(reserve_too_big.error().message(), none);
    EXPECT_TRUE(prog.got.empty());
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsFreeSpace, VolumeFillingUpIsNoError) {
    ScratchDir dir;
    Progresses prog;
    // Blocks 0 to 2 are written and block 3 finds the volume full. The run then verifies those 3
    // MiB and still counts as ok.
    auto half = staged_run(dir, 6, {.full_from = 3}, prog);
    ASSERT_TRUE(half) << half.error().message();
    EXPECT_TRUE(half->stopped_when_full);
    EXPECT_EQ(half->bytes_tested, 3u << 20);
    EXPECT_TRUE(half->ok);

    Progresses prog0;
    // Here even the first write finds no space. With nothing to read back, the read speed stays 0
    // and the run still succeeds.
    auto full = staged_run(dir, 6, {.full_from = 0}, prog0);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->stopped_when_full);
    EXPECT_EQ(full->bytes_tested, 0u);
    EXPECT_EQ(full->read_mb_s, 0);
    EXPECT_TRUE(full->ok);
    EXPECT_EQ(full->message, "0 bytes written and read back without a single error.");
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsFreeSpace, BadBlocksAreCountedAndListed) {
    ScratchDir dir;
    Progresses prog;
    // Blocks 3 to 27 come back altered, which makes 25. The list stops at 20 offsets, so its last
    // entry is block 22, while the message uses the full count.
    auto many = staged_run(dir, 30, {.bad_from = 3, .bad_to = 28}, prog);
    ASSERT_TRUE(many) << many.error().message();
    EXPECT_EQ(many->bad_blocks, 25u);
    ASSERT_EQ(many->bad_offsets.size(), 20u);
    EXPECT_EQ(many->bad_offsets.front(), 3u << 20);
    EXPECT_EQ(many->bad_offsets.back(), 22u << 20);
    EXPECT_FALSE(many->ok);
    EXPECT_EQ(many->message,
              "25 blocks of 31.5 MB came back wrong or unreadable. Don't trust this drive with data: "
              "copy what you need off it.");

    // A block that can't be read counts as bad just like one with wrong contents, and doesn't end
    // the run with an error.
    auto one = staged_run(dir, 4, {.unreadable = 2}, prog);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->bad_blocks, 1u);
    EXPECT_EQ(one->bad_offsets, std::vector<std::uint64_t>{2u << 20});
    EXPECT_TRUE(one->message.starts_with("1 block of 4.2 MB came back wrong"));
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsFreeSpace, PatternDependsOnSeedAndBlock) {
    volume::AlignedBuf a(free_space::kBlock), b(free_space::kBlock), c(free_space::kBlock);
    // Another block number or another seed must give other data; otherwise a block returned from
    // the wrong place, or left from an earlier run, would pass as correct.
    free_space::fill_block(1, 0, a.data());
    free_space::fill_block(1, 1, b.data());
    free_space::fill_block(2, 0, c.data());
    EXPECT_NE(std::memcmp(a.data(), b.data(), a.size()), 0);
    EXPECT_NE(std::memcmp(a.data(), c.data(), a.size()), 0);
    // Overwrites the block 1 pattern in b, so equality now shows that the same seed and block give
    // the same bytes again.
    free_space::fill_block(1, 0, b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0);
}

TEST(JobsFreeSpace, CancelRemovesTheTestFile) {
    ScratchDir dir;
    control::Control c;
    // The first progress cancels the run, which must then fail with code 6 and take its file with
    // it.
    control::ProgressSink sink = [&](const control::Progress&) { c.cancel(); };
    auto r = free_space::run(dir.path(), {8u << 20, 0}, c, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 6);
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsPattern, FastFillIsTheXorshiftStream) {
    // The stream written out step by step, as the pattern is defined.
    auto reference = [](std::size_t len, std::uint64_t x) {
        std::vector<std::byte> out(len);
        for (std::size_t i = 0; i < len; i += 8) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            const std::uint64_t v = x * 2685821657736338717ULL;
            // Each word is stored lowest byte first, whatever the machine's byte order. The second
            // bound cuts the last word short: a length of 13 takes 8 bytes from the first word and
            // 5 from the second.
            for (std::size_t b = 0; b < 8 && i + b < len; ++b) out[i + b] = std::byte(v >> (8 * b));
        }
        return out;
    };
    // 13 exercises the partial last word; the other two lengths are whole multiples of 8 and long
    // enough to cover a fill that handles many words at a time.
    for (std::size_t len : {std::size_t{13}, std::size_t{4096}, std::size_t{1048576}}) {
        volume::AlignedBuf buf(len);
        zelvar::checks::fill_xorshift64star(buf.data(), len, 0xDEADBEEF);
        EXPECT_EQ(std::memcmp(buf.data(), reference(len, 0xDEADBEEF).data(), len), 0) << len;
    }
}

}  // namespace jobs_speed_test
