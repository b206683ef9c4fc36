// SPDX-License-Identifier: GPL-3.0-or-later
// ATA (SATA) health pages: the IDENTIFY DEVICE data, the self-test execution
// status, self-test capability and attribute table of the SMART data with its
// thresholds, and the SMART and extended self-test logs. Decoders are total: a
// short page gives no record or an empty list. Each record that fixtures
// describe has an encoder back into its pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/health_pages.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::ata {

inline constexpr std::size_t kPageSize = 512;

// Decoding and encoding IDENTIFY DEVICE data (the record is in health_pages.hpp): nothing for a page
// shorter than 512 bytes (bytes past them are ignored); the encoder gives exactly 512 bytes.
std::optional<Identify> parse_identify(std::span<const std::uint8_t> page);
std::vector<std::uint8_t> to_bytes(const Identify& identify);

// The text held in words [first, end) of an IDENTIFY page (two characters a
// word, the first in the high byte), lossy UTF-8, spaces and NULs trimmed at
// both ends. The page must reach word `end`.
std::string ata_string(std::span<const std::uint8_t> page, std::size_t first, std::size_t end);

// The sentence describing the last or running self-test, from byte 363 of the
// SMART data; nothing for a page shorter than 364 bytes or a reserved status.
std::optional<std::string> self_test_status(std::span<const std::uint8_t> smart_data);
// The same result as the standard's number: 0 passed, 1 to 8 stopped or failed, 15 running.
std::optional<std::uint8_t> self_test_code(std::span<const std::uint8_t> smart_data);

// The self-test running now, from byte 363 of the SMART data (its share left
// undone: the low four bits in tenths, at most 100%); nothing when none runs
// or the page is shorter than 364 bytes.
std::optional<selftest::Progress> self_test_progress(std::span<const std::uint8_t> smart_data);

// The self-tests the SMART data offers: short and extended where its off-line
// capability byte says the drive runs off-line commands and self-tests,
// conveyance where it also says so; each with the drive's recommended polling
// time as its estimate, where that isn't 0 (the extended test's from the 16-bit
// field where the 8-bit one reads FFh). Nothing for a page shorter than 377 bytes.
std::optional<selftest::Capability> self_test_capability(std::span<const std::uint8_t> smart_data);

// The SMART self-test log (log address 06h): its results, newest first,
// from the descriptor the index names back round the circle to the oldest or
// to the first unused one. Nothing for a page shorter than 512 bytes, a bad
// checksum or an index past the 21 descriptors; an index of 0 gives no results.
std::optional<selftest::Log> parse_self_test_log(std::span<const std::uint8_t> page);
// The extended self-test log (log address 07h, 48-bit failing LBAs), the same
// way: 19 descriptors a 512-byte page (bytes past the last whole page ignored),
// the index, counted over the whole log, in its first page. `pages` holds all of
// its pages in order; or, given `numbers`, some of them, each the log's page of
// the same place in `numbers` (the first page among them), of a log of
// `log_pages` pages: the walk then stops at the first result on a page that
// isn't there, so no result older than one that wasn't read is taken. Nothing
// where there is no whole page, a page's checksum is bad, the first page is
// missing or the index is past the log's descriptors.
std::optional<selftest::Log> parse_extended_self_test_log(std::span<const std::uint8_t> pages,
                                                          std::span<const std::uint16_t> numbers = {},
                                                          std::size_t log_pages = 0);

// How an attribute's raw value is read.
enum class Decode : std::uint8_t { LbaUnits, Count, Temperature, NormalizedOnly };

// One row of the built-in attribute table.
struct AttributeInfo {
    std::string_view name;
    std::string_view note;  // may be empty
    std::uint8_t id;
    Decode decode;
};

// The table's row for an id, or nullptr when the table does not hold it.
const AttributeInfo* info(std::uint8_t id);

// The maker a drive's model names ("WDC WD40EFRX-68N32N0" is Western Digital's, "ST2000DM008"
// Seagate's), as a set of one; 0 where the model names none the notes know.
unsigned maker_of(std::string_view model);

// What an attribute means on a drive of `maker` (maker_of): the table's note, except where that
// tells another maker's own use of the attribute, which gives way to what holds for any drive
// (often nothing). With no maker known, the table's note whole.
std::string_view note_for(std::uint8_t id, unsigned maker);

// The attributes of the SMART data page in slot order, with the thresholds of
// the threshold page. Empty when the SMART data has fewer than 512 bytes.
std::vector<Attribute> parse_attributes(std::span<const std::uint8_t> smart_data,
                                        std::span<const std::uint8_t> thresholds);

// The SMART data page and the threshold page (512 bytes each, checksummed)
// holding the first 30 attributes of the list.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> encode_attributes(
    const std::vector<Attribute>& attributes);

}  // namespace zelvar::ata
