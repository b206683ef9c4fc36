// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/drive_self_test.hpp"

#include "decoding/ata.hpp"
#include "decoding/nvme.hpp"

namespace zelvar::health {

namespace {

// Where the capability offers nothing, the sentence that says why.
DriveSelfTest with_capability(const SelfTestRoute& route, selftest::Capability c) {
    // A bridge in the route settles the matter first: `why_not` names it and `offered` keeps its
    // default, whatever kinds `c` holds.
    DriveSelfTest t;
    if (route.bridge) {
        t.why_not = bridge_passes_no_self_test(*route.bridge);
        return t;
    }
    // Tested before the move below, which hands the kinds over to `offered`. With at least one
    // kind on offer, `why_not` isn't touched.
    if (c.kinds.empty()) t.why_not = no_self_test(route.model);
    t.offered = std::move(c);
    return t;
}

}  // namespace

std::string no_self_test(std::string_view model) {
    return "\u201c" + std::string(model) + "\u201d doesn't offer a self-test.";
}

std::string bridge_passes_no_self_test(std::string_view bridge) {
    return "The " + std::string(bridge) + " bridge can't pass a self-test to its drive.";
}

std::string read_only_after_error(std::string_view model, std::string_view mount_point) {
    return "The system mounted " + std::string(mount_point) + " on \u201c" + std::string(model) +
           "\u201d read-only after an error; check the drive's file system before running a self-test.";
}

// Withdraws an offer that one of the builders below has made. A drive with nothing on offer keeps
// the reason it already has, so a blocking bridge isn't reported as a read-only mount, and a
// second call doesn't replace the first mount point. Only the kinds go: a running test and the log
// stay in `t`.
void hold_for_read_only(DriveSelfTest& t, std::string_view model, std::string_view mount_point) {
    if (t.offered.kinds.empty()) return;
    t.offered.kinds.clear();
    t.why_not = read_only_after_error(model, mount_point);
    t.read_only_mount = std::string(mount_point);
}

DriveSelfTest nvme_self_test(const SelfTestRoute& route, const std::optional<nvme::IdentifyController>& identify,
                             const std::optional<std::vector<std::uint8_t>>& log_page) {
    // Without identify data a default capability stands in. The log below doesn't depend on it, so
    // earlier results are reported even where no new test can be started.
    DriveSelfTest t = with_capability(route, identify ? nvme::self_test_capability(*identify) : selftest::Capability{});
    if (log_page)
        if (auto log = nvme::parse_self_test_log(*log_page)) {
            t.running = log->running;
            t.log = std::move(log->entries);
        }
    return t;
}

DriveSelfTest ata_self_test(const SelfTestRoute& route, std::span<const std::uint8_t> smart_data,
                            const std::optional<std::vector<std::uint8_t>>& log_page,
                            const std::optional<std::vector<std::uint8_t>>& extended_log_pages,
                            std::span<const std::uint16_t> extended_log_numbers, std::size_t extended_log_size) {
    // SMART data that yields no capability counts as offering nothing.
    DriveSelfTest t = with_capability(route, ata::self_test_capability(smart_data).value_or(selftest::Capability{}));
    // Progress comes from the SMART data, not from a log, so it is reported even when neither log
    // was read.
    t.running = ata::self_test_progress(smart_data);
    // The extended log is preferred, and the early return keeps the plain log from replacing it,
    // even when the extended one parsed with no entries. A missing or refused extended log falls
    // through to the plain one.
    if (extended_log_pages)
        if (auto log = ata::parse_extended_self_test_log(*extended_log_pages, extended_log_numbers, extended_log_size)) {
            t.log = std::move(log->entries);
            return t;
        }
    if (log_page)
        if (auto log = ata::parse_self_test_log(*log_page)) t.log = std::move(log->entries);
    return t;
}

}  // namespace zelvar::health
