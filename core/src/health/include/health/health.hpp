// SPDX-License-Identifier: GPL-3.0-or-later
// Building the engine's health report (its record is zelvar_records' health_report.hpp) from the
// raw pages a backend read, judging it and joining it to the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoding/ata.hpp"
#include "health/drive_self_test.hpp"
#include "support/error.hpp"
#include "records/health_report.hpp"
#include "support/json.hpp"
#include "records/model.hpp"
#include "decoding/nvme.hpp"
#include "health/verdict.hpp"

namespace zelvar::health {

using Bytes = std::vector<std::uint8_t>;

// The raw pages a backend read for one drive, or why it read none.
struct RawHealth {
    struct Nvme {
        Bytes log;
        std::optional<Bytes> identify;
        std::optional<Bytes> namespace_;
        std::optional<Bytes> self_test_log;  // the Device Self-test log, where it was read
    };
    struct Ata {
        Bytes smart_data;
        Bytes thresholds;
        std::optional<Bytes> identify;
        std::optional<bool> threshold_exceeded;
        std::optional<Bytes> self_test_log;  // the SMART self-test log, where it was read
        // The extended self-test log's pages (READ LOG EXT 07h), where they were read: each the
        // log's page of the same place in extended_self_test_log_numbers (none: the log's pages in
        // order), of a log of extended_self_test_log_pages pages.
        std::optional<Bytes> extended_self_test_log = std::nullopt;
        std::vector<std::uint16_t> extended_self_test_log_numbers = {};
        std::size_t extended_self_test_log_pages = 0;
    };
    using Unavailable = health::Unavailable;
    // A disk that had spun down, asked only for its power mode so as not to wake it.
    struct Standby {};

    std::variant<Nvme, Ata, Unavailable, Standby> pages;
};

// Why a report of a disk left asleep holds no health data.
inline constexpr std::string_view kStandbyReason =
    "The drive has spun down to save power and was left asleep, so its health wasn't read.";

// Decodes the raw pages of `drive` into a report judged without trends. Never
// fails: whatever the pages lack is missing from the report.
HealthReport build_report(const zelvar::model::Drive& drive, RawHealth raw, std::optional<IoStats> io,
                          std::int64_t time);

// What a check knows of the drive beside its report, for its history: its former key
// (model::Drive::former_key), where it is attached and whether it sits inside the machine, and
// where the other drives listed under its key now are attached (model::Drive::apart), before and
// after it in the list's order.
struct Whereabouts {
    std::optional<std::string> former{};
    std::optional<std::string> place{};
    std::string apart{};
    std::optional<bool> internal{};  // none where the check doesn't know the drive
    std::vector<std::string> twins_before{};
    std::vector<std::string> twins_after{};
};

// The whereabouts of `drive` among `listed`, the drives listed now.
Whereabouts whereabouts(const model::Drive& drive, const std::vector<model::Drive>& listed);

// Joins a report to the history file at `path`: trends with the report's own
// values as the newest point, judged again with them, and, when `record` is
// set and the report holds data, its values recorded as a sample. The drive's
// entry is the one history::History::entry_key gives for `where`, so two drives listed under one
// key keep one each; a recording check keeps there where the drive is and its verdict. A drive's
// history kept under its former key and none under its key moves to its key as it is recorded.
// Fails with the history file's error when it cannot be read. A sample that can't be saved (the
// lock or the save failed) leaves the report as read and judged on what the file holds, with
// `not_recorded` saying why; the file keeps what it held.
Result<HealthReport> with_history(HealthReport report, const std::string& path, bool record,
                                  const Whereabouts& where = {});

// Whole seconds since 1970 UTC; 0 when the clock reads earlier.
std::int64_t now();

// Lower-case hexadecimal digits, two per byte, without separators.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
// Pairs of hexadecimal digits in either case; white space anywhere is ignored.
// Gives nothing for any other character or an odd number of digits.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace zelvar::health
