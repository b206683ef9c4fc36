// SPDX-License-Identifier: GPL-3.0-or-later
// The read-files test: reads every regular file under a folder or volume,
// uncached, and counts what could not be read and what was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "jobs/control.hpp"
#include "support/error.hpp"
#include "records/jobs.hpp"

namespace zelvar::checks::read_files {

struct ReadFilesOptions {
    std::uint64_t max_listed = 1000;
    bool operator==(const ReadFilesOptions&) const = default;
};

inline constexpr std::size_t kListedRefusals = 20;

// The bookkeeping of one run.
struct Walk {
    ReadFilesResult result;
    ReadFilesOptions options;
    std::uint64_t total = 0;  // estimated bytes to read; 0 when unknown

    void unreadable(std::string_view path, std::string text, std::optional<std::uint64_t> offset);
    void denied(std::string_view path);
    control::Progress progress(std::string_view path, double secs) const;
};

// The text of an unreadable file's error.
std::string describe(std::error_code err);
// The summary sentence of a completed run.
std::string summary(const ReadFilesResult& r);

Result<ReadFilesResult> run(std::string_view path, const ReadFilesOptions& options, const control::Control& control,
                            const control::ProgressSink& progress);

}  // namespace zelvar::checks::read_files
