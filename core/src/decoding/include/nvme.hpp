// SPDX-License-Identifier: GPL-3.0-or-later
// NVMe health pages: the SMART / Health Information log (log page 02h), the
// Identify Controller and Identify Namespace data structures, and the Device
// Self-test log (log page 06h). Decoders are total: a short page gives no
// record, any full-length page decodes. Each record that fixtures describe has
// an encoder back into its page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "self_test.hpp"

namespace zelvar::nvme {

// Largest value a capped 128-bit counter or a capped product takes.
inline constexpr std::uint64_t kCapped = 18446744073709551615ull;

// One temperature sensor that reports a value.
struct TempSensor {
    std::uint8_t index = 0;  // 1 to 8
    std::int32_t celsius = 0;

    bool operator==(const TempSensor&) const = default;
};

// The SMART / Health Information log page decoded into named values.
struct SmartLog {
    static constexpr std::size_t kPageSize = 512;

    std::uint8_t critical_warning = 0;
    std::vector<std::string> critical_warnings;
    std::uint16_t temperature_kelvin = 0;
    std::optional<std::int32_t> temperature_celsius;
    std::uint8_t available_spare = 100;
    std::uint8_t available_spare_threshold = 10;
    std::uint8_t percentage_used = 0;
    std::uint8_t endurance_group_critical_warning = 0;
    std::uint64_t data_units_read = 0;
    std::uint64_t data_units_written = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t host_read_commands = 0;
    std::uint64_t host_write_commands = 0;
    std::uint64_t controller_busy_minutes = 0;
    std::uint64_t power_cycles = 0;
    std::uint64_t power_on_hours = 0;
    std::uint64_t unsafe_shutdowns = 0;
    std::uint64_t media_errors = 0;
    std::uint64_t error_log_entries = 0;
    std::uint32_t warning_temp_minutes = 0;
    std::uint32_t critical_temp_minutes = 0;
    std::vector<TempSensor> temperature_sensors;
    std::uint32_t thermal_throttle_light_count = 0;
    std::uint32_t thermal_throttle_heavy_count = 0;
    std::uint32_t thermal_throttle_light_seconds = 0;
    std::uint32_t thermal_throttle_heavy_seconds = 0;

    // Nothing when the page has fewer than 512 bytes; bytes past 512 are ignored.
    static std::optional<SmartLog> parse(std::span<const std::uint8_t> page);
    // Exactly 512 bytes.
    std::vector<std::uint8_t> to_bytes() const;

    bool operator==(const SmartLog&) const = default;
};

// Names of the set bits 0 to 5 of the critical-warning byte, lowest first.
std::vector<std::string> warning_names(std::uint8_t critical_warning);

// The Identify Controller data structure (CNS 01h), the fields the engine keeps.
struct IdentifyController {
    static constexpr std::size_t kPageSize = 4096;

    std::uint16_t pci_vendor_id = 0;
    std::uint16_t pci_subsystem_vendor_id = 0;
    std::string serial;
    std::string model;
    std::string firmware;
    std::string ieee_oui;
    std::optional<std::string> nvme_version;
    std::optional<std::int32_t> warning_temp_celsius;
    std::optional<std::int32_t> critical_temp_celsius;
    std::uint64_t total_capacity = 0;
    std::uint64_t unallocated_capacity = 0;
    std::uint32_t namespaces = 0;
    std::uint16_t error_log_page_entries = 0;
    bool smart_per_namespace = false;
    std::uint8_t firmware_slots = 0;
    std::uint8_t power_states = 0;
    // Whether the controller takes the Device Self-test command (OACS bit 4).
    bool self_test_supported = false;
    // The controller's estimate of an extended self-test (EDSTT); none where it reads 0.
    std::optional<std::uint16_t> extended_self_test_minutes;

    // Nothing when the page has fewer than 4096 bytes.
    static std::optional<IdentifyController> parse(std::span<const std::uint8_t> page);
    // Exactly 4096 bytes.
    std::vector<std::uint8_t> to_bytes() const;

    bool operator==(const IdentifyController&) const = default;
};

// The Identify Namespace data structure (CNS 00h) of namespace 1.
struct IdentifyNamespace {
    // Bytes needed to reach the last LBA Format entry.
    static constexpr std::size_t kMinSize = 384;

    std::uint64_t size_blocks = 0;
    std::uint64_t capacity_blocks = 0;
    std::uint64_t utilization_blocks = 0;
    std::uint64_t block_size = 0;
    std::uint64_t size_bytes = 0;

    // Nothing when the page has fewer than 384 bytes.
    static std::optional<IdentifyNamespace> parse(std::span<const std::uint8_t> page);

    bool operator==(const IdentifyNamespace&) const = default;
};

// The self-tests a controller offers: short (which the standard holds to two
// minutes) and extended, with its own estimate, where it takes the command;
// none otherwise.
selftest::Capability self_test_capability(const IdentifyController& id);

// The Device Self-test log page: the test running now and up to 20 results,
// newest first, leaving out unused entries. Nothing when the page has fewer than 564 bytes.
inline constexpr std::size_t kSelfTestLogSize = 564;
std::optional<selftest::Log> parse_self_test_log(std::span<const std::uint8_t> page);

// A text field of an Identify page: lossy UTF-8, spaces and NULs trimmed from both ends.
std::string ascii(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- JSON

// Every member is written, absent optionals as null, except the Identify
// Controller's two self-test members, written only when the controller has them.
void write_json(json::Writer& w, const SmartLog& log);
void write_json(json::Writer& w, const TempSensor& sensor);
void write_json(json::Writer& w, const IdentifyController& id);
void write_json(json::Writer& w, const IdentifyNamespace& ns);
std::string to_json(const SmartLog& log);
std::string to_json(const IdentifyController& id);
std::string to_json(const IdentifyNamespace& ns);

// Readers for fixture descriptions: every member optional (defaults of the
// record), unknown keys skipped, repeated keys refused. Where the containing
// format makes the record optional, read it with json::read_optional.
json::Read<SmartLog> read_smart_log(json::Parser& p);
json::Read<TempSensor> read_temp_sensor(json::Parser& p);
json::Read<IdentifyController> read_identify_controller(json::Parser& p);

}  // namespace zelvar::nvme
