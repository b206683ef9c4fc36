// SPDX-License-Identifier: GPL-3.0-or-later
// The speed test: sequential and random transfer rates and latencies of a
// volume, measured on an uncached, fully synchronised test file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/control.hpp"
#include "support/error.hpp"
#include "records/jobs.hpp"

namespace zelvar::checks::speed {

struct SpeedOptions {
    std::uint64_t size = 1073741824;  // wanted test file size, bytes
    double random_seconds = 5.0;      // length of each random phase
    bool operator==(const SpeedOptions&) const = default;
};

inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kSmallestFile = 64 * kMiB;
inline constexpr std::uint64_t kSpareSpace = 512 * kMiB;

// The test file size for a wanted size: at least 64 MiB, whole MiB.
std::uint64_t file_size_for(std::uint64_t wanted);
// How long each random phase runs: 0.5 to 120 seconds.
double random_phase_seconds(double wanted);

Result<SpeedResult> run(std::string_view path, const SpeedOptions& options, const control::Control& control,
                        const control::ProgressSink& progress);

// The progress of a random phase.
control::Progress phase(control::Phase name, std::uint64_t bytes_done, std::uint64_t bytes_total, double secs,
                        double fraction);

}  // namespace zelvar::checks::speed
