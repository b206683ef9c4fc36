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

#include "json.hpp"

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

// The member names of KeyValues, in their order.
extern const std::vector<std::string_view> kKeyValueNames;

// Writes the present key values as members of the object being written.
void write_members(json::Writer& w, const KeyValues& v);
// Reads the value of the key value with this index into `v` (null: absent).
json::Status read_member(json::Parser& p, std::size_t index, KeyValues& v);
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

// Why a report holds no health data.
struct Unavailable {
    std::string reason;
    std::optional<std::string> detail;

    bool operator==(const Unavailable&) const = default;
};

// The raw pages a backend read for one drive, or why it read none.
struct RawHealth {
    struct Nvme {
        Bytes log;
        std::optional<Bytes> identify;
        std::optional<Bytes> namespace_;
    };
    struct Ata {
        Bytes smart_data;
        Bytes thresholds;
        std::optional<Bytes> identify;
        std::optional<bool> threshold_exceeded;
    };
    using Unavailable = health::Unavailable;

    std::variant<Nvme, Ata, Unavailable> pages;
};

// Whole seconds since 1970 UTC; 0 when the clock reads earlier.
std::int64_t now();

// Lower-case hexadecimal digits, two per byte, without separators.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
// Pairs of hexadecimal digits in either case; white space anywhere is ignored.
// Gives nothing for any other character or an odd number of digits.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace zelvar::health
