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

#include "records/health_pages.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::nvme {

// Decoding and encoding the pages (the records are in health_pages.hpp). A decoder gives nothing
// for a page shorter than the record needs: 512 bytes for the SMART log (bytes past them are
// ignored), 4096 for Identify Controller, 384 for Identify Namespace. An encoder gives the whole page.
std::optional<SmartLog> parse_smart_log(std::span<const std::uint8_t> page);
std::vector<std::uint8_t> to_bytes(const SmartLog& log);
std::optional<IdentifyController> parse_identify_controller(std::span<const std::uint8_t> page);
std::vector<std::uint8_t> to_bytes(const IdentifyController& id);
std::optional<IdentifyNamespace> parse_identify_namespace(std::span<const std::uint8_t> page);

// Names of the set bits 0 to 5 of the critical-warning byte, lowest first.
std::vector<std::string> warning_names(std::uint8_t critical_warning);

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

}  // namespace zelvar::nvme
