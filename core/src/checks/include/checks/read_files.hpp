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

#include "control.hpp"
#include "error.hpp"

namespace zelvar::json {
class Writer;
}

namespace zelvar::checks::read_files {

struct ReadFilesOptions {
    std::uint64_t max_listed = 1000;
    bool operator==(const ReadFilesOptions&) const = default;
};

struct UnreadableFile {
    std::string path;
    std::string error;
    std::optional<std::uint64_t> offset;  // bytes read before the failure
    bool operator==(const UnreadableFile&) const = default;
};

struct ReadFilesResult {
    std::string root;
    std::uint64_t files_read = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t folders = 0;
    std::uint64_t unreadable_count = 0;
    std::vector<UnreadableFile> unreadable;
    std::uint64_t no_permission = 0;
    std::vector<std::string> no_permission_examples;
    std::uint64_t skipped_cloud = 0;
    std::uint64_t skipped_other_volumes = 0;
    bool ok = true;
    std::string message;
    double seconds = 0;
    double read_mb_s = 0;

    void write_members(json::Writer& w) const;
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
