// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's health report: the health of one drive at one moment, with the
// flat key values the history keeps, the block driver's I/O counters, the raw
// pages a backend read and the verdict rules' judgement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ata.hpp"
#include "drive_self_test.hpp"
#include "error.hpp"
#include "history/trends.hpp"
#include "json.hpp"
#include "json_record.hpp"
#include "model.hpp"
#include "nvme.hpp"
#include "verdict.hpp"

namespace zelvar::health {

using Bytes = std::vector<std::uint8_t>;

// The flat, comparable values of one report; each may be missing.
struct KeyValues {
    std::optional<std::int32_t> temperature_celsius{};
    std::optional<std::uint8_t> percentage_used{};
    std::optional<std::uint8_t> available_spare{};
    std::optional<std::uint64_t> power_on_hours{};
    std::optional<std::uint64_t> power_cycles{};
    std::optional<std::uint64_t> unsafe_shutdowns{};
    std::optional<std::uint64_t> bytes_read{};
    std::optional<std::uint64_t> bytes_written{};
    std::optional<std::uint64_t> media_errors{};
    std::optional<std::uint64_t> reallocated{};
    std::optional<std::uint64_t> pending{};
    std::optional<std::uint64_t> offline_uncorrectable{};
    std::optional<std::uint64_t> reported_uncorrectable{};
    std::optional<std::uint64_t> crc_errors{};
    std::optional<std::uint64_t> error_log_entries{};

    bool operator==(const KeyValues&) const = default;
};

// The members of KeyValues; each is written only when present.
inline constexpr json::Record kKeyValues{
    "struct KeyValues",
    json::field<&KeyValues::temperature_celsius>("temperature_celsius").omit_empty(),
    json::field<&KeyValues::percentage_used>("percentage_used").omit_empty(),
    json::field<&KeyValues::available_spare>("available_spare").omit_empty(),
    json::field<&KeyValues::power_on_hours>("power_on_hours").omit_empty(),
    json::field<&KeyValues::power_cycles>("power_cycles").omit_empty(),
    json::field<&KeyValues::unsafe_shutdowns>("unsafe_shutdowns").omit_empty(),
    json::field<&KeyValues::bytes_read>("bytes_read").omit_empty(),
    json::field<&KeyValues::bytes_written>("bytes_written").omit_empty(),
    json::field<&KeyValues::media_errors>("media_errors").omit_empty(),
    json::field<&KeyValues::reallocated>("reallocated").omit_empty(),
    json::field<&KeyValues::pending>("pending").omit_empty(),
    json::field<&KeyValues::offline_uncorrectable>("offline_uncorrectable").omit_empty(),
    json::field<&KeyValues::reported_uncorrectable>("reported_uncorrectable").omit_empty(),
    json::field<&KeyValues::crc_errors>("crc_errors").omit_empty(),
    json::field<&KeyValues::error_log_entries>("error_log_entries").omit_empty(),
};

// Writes the present key values as members of the object being written.
void write_members(json::Writer& w, const KeyValues& v);
// Reads a key-value object; other members are ignored.
json::Read<KeyValues> read_key_values(json::Parser& p);

// The block driver's counters since the drive was attached.
struct IoStats {
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t read_errors = 0;
    std::uint64_t write_errors = 0;
    std::uint64_t read_retries = 0;
    std::uint64_t write_retries = 0;

    bool operator==(const IoStats&) const = default;
};

void write_json(json::Writer& w, const IoStats& io);
// An object of the six counters (missing ones count 0) or an array of them in order.
json::Read<IoStats> read_io_stats(json::Parser& p);

// What kept a drive's health from being read, for programs that act on it (the sentences are
// for people): the system refused this user, the read failed or timed out, the connection has no
// way to ask, a USB enclosure's bridge passes no health commands through, the disk had spun
// down and was left asleep, the drive went away or stopped answering, or the health helper
// installed is from another version than the engine.
enum class Cause { Permission, Io, Timeout, NoInterface, Bridge, Asleep, Gone, HelperOtherVersion };

// "permission", "io", "timeout", "no_interface", "bridge", "asleep", "gone" or
// "helper_other_version".
std::string_view to_string(Cause cause);
// The cause whose name (as to_string gives it) is `name`; none for a name no cause has.
std::optional<Cause> cause_named(std::string_view name);
// A cause by its name; any other text is an error naming it.
json::Read<Cause> read_cause(json::Parser& p);
// The code the metrics give a drive unreadable for `cause`, which alert rules match:
// "needs_permission", "read_failed" (a time-out, a drive gone and a helper of another version
// too: what helps is the same, the drive, its cable or the installation), "no_health_interface",
// "usb_bridge" or "asleep". A NUL-terminated literal.
std::string_view reason_code(Cause cause);

// Why a report holds no health data.
struct Unavailable {
    std::string reason;
    std::optional<std::string> detail;
    std::optional<Cause> cause{};

    bool operator==(const Unavailable&) const = default;
};

// The decoded NVMe records of a report.
struct NvmeHealth {
    nvme::SmartLog smart;
    std::optional<nvme::IdentifyController> identify;
    std::optional<nvme::IdentifyNamespace> namespace_;

    bool operator==(const NvmeHealth&) const = default;
};

// The decoded ATA records of a report.
struct AtaHealth {
    std::vector<ata::Attribute> attributes;
    std::optional<bool> threshold_exceeded;  // the drive's SMART return status
    std::optional<std::string> self_test;
    std::optional<std::uint8_t> self_test_code;  // self_test as the standard's number
    std::optional<ata::Identify> identify;
    bool checksum_ok = false;

    bool operator==(const AtaHealth&) const = default;
};

// The health of one drive at one moment.
struct HealthReport {
    std::string drive_id;
    std::string drive_key;
    std::string model;
    zelvar::model::Medium medium = zelvar::model::Medium::Unknown;  // corrected by the health data
    std::int64_t time = 0;
    std::string source = "none";  // "nvme", "ata" or "none"
    std::optional<NvmeHealth> nvme;
    std::optional<AtaHealth> ata;
    std::optional<Unavailable> unavailable;
    // Set when the drive had spun down and was left asleep: nothing was read.
    bool standby = false;
    std::optional<IoStats> io_since_boot;
    KeyValues values;
    verdict::Assessment assessment;
    std::optional<history::Trends> trends;
    std::optional<std::string> raw_hex;
    // The drive's own self-test, on a reading of an NVMe or ATA drive's pages.
    std::optional<DriveSelfTest> drive_self_test;

    bool operator==(const HealthReport&) const = default;
};

// The compact JSON form of a report.
void write_json(json::Writer& w, const HealthReport& report);
std::string to_json(const HealthReport& report);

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
        // The extended self-test log's first pages (READ LOG EXT 07h), where they were read.
        std::optional<Bytes> extended_self_test_log = std::nullopt;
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

// Joins a report to the history file at `path`: trends with the report's own
// values as the newest point, judged again with them, and, when `record` is
// set and the report holds data, its values recorded as a sample. Fails with
// the history file's error when it cannot be read or written.
Result<HealthReport> with_history(HealthReport report, const std::string& path, bool record);

// Whole seconds since 1970 UTC; 0 when the clock reads earlier.
std::int64_t now();

// Lower-case hexadecimal digits, two per byte, without separators.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
// Pairs of hexadecimal digits in either case; white space anywhere is ignored.
// Gives nothing for any other character or an odd number of digits.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace zelvar::health
