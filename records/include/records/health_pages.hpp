// SPDX-License-Identifier: GPL-3.0-or-later
// The records of a drive's health pages as the engine decodes them and hands them out: the NVMe
// SMART / Health Information log, Identify Controller and Identify Namespace data, and the ATA
// IDENTIFY DEVICE facts and SMART attributes, with their JSON form. The decoders and encoders of
// the pages themselves are the engine's (nvme.hpp, ata.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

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

    bool operator==(const SmartLog&) const = default;
};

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

    bool operator==(const IdentifyNamespace&) const = default;
};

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
json::Read<IdentifyController> read_identify_controller(json::Parser& p);
json::Read<IdentifyNamespace> read_identify_namespace(json::Parser& p);

}  // namespace zelvar::nvme

namespace zelvar::ata {

// The facts the engine takes from IDENTIFY DEVICE data.
struct Identify {
    std::string model;
    std::string serial;
    std::string firmware;
    // Word 217 as stored: 0 not reported, 1 solid state, 1025 to 65534 rpm.
    std::uint16_t rotation_rate = 0;
    std::uint64_t sectors = 0;
    std::uint32_t logical_sector_size = 0;
    bool smart_supported = false;
    bool smart_enabled = false;

    bool operator==(const Identify&) const = default;
};

// One SMART attribute.
struct Attribute {
    std::uint8_t id = 0;
    std::string name;
    std::uint16_t flags = 0;
    bool prefail = false;
    std::uint8_t value = 0;
    std::uint8_t worst = 0;
    std::uint8_t threshold = 0;
    std::uint64_t raw = 0;  // 48 bits when decoded from a page
    std::optional<std::uint64_t> decoded;
    bool failing_now = false;
    bool failed_in_past = false;
    std::string note;

    bool operator==(const Attribute&) const = default;
};

// ---------------------------------------------------------------- JSON

void write_json(json::Writer& w, const Identify& identify);
// `decoded` is always written (null when absent), `note` only when not empty.
void write_json(json::Writer& w, const Attribute& attribute);
void write_json(json::Writer& w, const std::vector<Attribute>& attributes);
std::string to_json(const Identify& identify);
std::string to_json(const Attribute& attribute);

// Readers for fixture data: every member optional, unknown keys skipped,
// repeated keys refused. Read an optional record with json::read_optional.
json::Read<Identify> read_identify(json::Parser& p);
json::Read<Attribute> read_attribute(json::Parser& p);
json::Read<std::vector<Attribute>> read_attributes(json::Parser& p);

}  // namespace zelvar::ata
