// SPDX-License-Identifier: GPL-3.0-or-later
// What a health reading says of the drive's own self-test: the kinds it can be asked to run
// through the route Halvora reads it by, or why none; the test it runs now; its log.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/health_report.hpp"
#include "decoding/nvme.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::health {

// What the route to a drive allows of its self-test.
struct SelfTestRoute {
    std::string model;                  // the drive's name, for the sentences
    std::optional<std::string> bridge;  // an NVMe drive's USB bridge whose tunnel carries no self-test
};

// The reading of an NVMe drive from its Identify Controller data and Device Self-test log page
// (either may be missing).
DriveSelfTest nvme_self_test(const SelfTestRoute& route, const std::optional<nvme::IdentifyController>& identify,
                             const std::optional<std::vector<std::uint8_t>>& log_page);
// The reading of an ATA drive from its SMART data and self-test log: the extended log's pages
// (READ LOG EXT 07h, as ata::parse_extended_self_test_log takes them) where they were read and are
// whole, the SMART self-test log (READ LOG 06h) otherwise.
DriveSelfTest ata_self_test(const SelfTestRoute& route, std::span<const std::uint8_t> smart_data,
                            const std::optional<std::vector<std::uint8_t>>& log_page,
                            const std::optional<std::vector<std::uint8_t>>& extended_log_pages = std::nullopt,
                            std::span<const std::uint16_t> extended_log_numbers = {},
                            std::size_t extended_log_size = 0);

// The sentence of a drive that doesn't offer a self-test, and of a bridge that can't pass one.
std::string no_self_test(std::string_view model);
std::string bridge_passes_no_self_test(std::string_view bridge);

// The sentence of a drive with a file system the system made read-only after an error.
std::string read_only_after_error(std::string_view model, std::string_view mount_point);
// Holds back the self-test `t` offers while the file system at `mount_point` is read-only after an
// error: nothing is offered, and why_not says why. A drive that offers none keeps its own why.
void hold_for_read_only(DriveSelfTest& t, std::string_view model, std::string_view mount_point);

// `offered` as its kinds' words and the estimates, then why_not, running and log.
void write_json(json::Writer& w, const DriveSelfTest& t);

}  // namespace zelvar::health
