// SPDX-License-Identifier: GPL-3.0-or-later
// The free-space test: fills a volume's free space (less a reserve) with a
// pattern of 1 MiB blocks, reads every block back and counts the bad ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "jobs/control.hpp"
#include "support/error.hpp"
#include "records/jobs.hpp"
#include "jobs/volume.hpp"

namespace zelvar::checks::free_space {

struct FreeSpaceOptions {
    std::uint64_t size = 0;                  // 0: all the room there is
    std::optional<std::uint64_t> keep_free;  // reserve; default from the volume's size
    bool operator==(const FreeSpaceOptions&) const = default;
};

inline constexpr std::uint64_t kBlock = 1048576;
inline constexpr std::size_t kListedBadOffsets = 20;

// The default reserve of a volume: 1/50 of its size, at least 2 GiB.
std::uint64_t default_reserve(std::uint64_t total);

// Fills `out` (kBlock bytes) with the pattern of block `index` for a run seed.
void fill_block(std::uint64_t seed, std::uint64_t index, std::byte* out);
// The summary sentence of a completed test.
std::string summary(std::uint64_t bad_blocks, std::uint64_t bytes_tested);

Result<FreeSpaceResult> run(std::string_view path, const FreeSpaceOptions& options, const control::Control& control,
                            const control::ProgressSink& progress);

// The transfers the test makes, replaceable so tests can stage a full volume
// or a failing block.
struct Io {
    std::error_code (*write)(volume::File&, const void*, std::size_t, std::uint64_t) = volume::write_all_at;
    std::error_code (*read)(volume::File&, void*, std::size_t, std::uint64_t) = volume::read_exact_at;
};
Result<FreeSpaceResult> run_with(std::string_view path, const FreeSpaceOptions& options,
                                 const control::Control& control, const control::ProgressSink& progress, const Io& io);

}  // namespace zelvar::checks::free_space
