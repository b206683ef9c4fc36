// SPDX-License-Identifier: GPL-3.0-or-later
// The drive self-test's records the application's tests build their readings from.
#pragma once

#include <optional>
#include <string>

#include "Bridge/HealthRecords.hpp"

namespace halvora::testing {

// One entry of a drive's self-test log.
inline SelfTestEntry selfTestEntry(std::string kind, std::string result, std::uint64_t hours,
                                   std::optional<std::uint64_t> lba = std::nullopt) {
    SelfTestEntry e;
    e.kind = std::move(kind);
    e.result = std::move(result);
    e.powerOnHours = hours;
    e.failingLba = lba;
    return e;
}

// A drive that offers all three kinds with their estimates, and the log given.
inline DriveSelfTest offeringAll(std::vector<SelfTestEntry> log) {
    DriveSelfTest t;
    t.offered = {"short", "extended", "conveyance"};
    t.shortMinutes = 2;
    t.extendedMinutes = 95;
    t.conveyanceMinutes = 5;
    t.log = std::move(log);
    return t;
}

}  // namespace halvora::testing
