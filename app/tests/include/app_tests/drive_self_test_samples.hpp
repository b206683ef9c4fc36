// SPDX-License-Identifier: GPL-3.0-or-later
// The drive self-test's records the application's tests build their readings from.
#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Bridge/DriveRecords.hpp"

namespace halvora::testing {

// The value the engine's table `names` gives the word `word`; a test that names no such value fails.
template <class E>
E named(const std::vector<std::string_view>& names, std::string_view word) {
    const auto it = std::find(names.begin(), names.end(), word);
    if (it == names.end()) throw std::invalid_argument("no such engine word: " + std::string(word));
    return static_cast<E>(it - names.begin());
}
inline Source sourceOf(std::string_view word) {
    for (const Source s : {Source::Nvme, Source::Ata, Source::None})
        if (zelvar::health::to_string(s) == word) return s;
    throw std::invalid_argument("no such engine word: " + std::string(word));
}
inline zelvar::verdict::Verdict verdictOf(std::string_view word) {
    using enum zelvar::verdict::Verdict;
    for (const auto v : {Unknown, Good, Watch, ReplaceSoon})
        if (zelvar::verdict::name(v) == word) return v;
    throw std::invalid_argument("no such engine word: " + std::string(word));
}
inline zelvar::verdict::Level levelOf(std::string_view word) {
    using enum zelvar::verdict::Level;
    for (const auto l : {Info, Watch, Replace})
        if (zelvar::verdict::name(l) == word) return l;
    throw std::invalid_argument("no such engine word: " + std::string(word));
}
inline DriveSelfTestKind kindOf(std::string_view word) {
    return named<DriveSelfTestKind>(zelvar::selftest::kKindNames, word);
}
inline DriveSelfTestOutcome outcomeOf(std::string_view word) {
    return named<DriveSelfTestOutcome>(zelvar::selftest::kOutcomeNames, word);
}

// One entry of a drive's self-test log, its kind and result as the engine's words.
inline DriveSelfTestEntry selfTestEntry(std::string_view kind, std::string_view result, std::uint64_t hours,
                                        std::optional<std::uint64_t> lba = std::nullopt) {
    DriveSelfTestEntry e;
    e.kind = kindOf(kind);
    e.result = outcomeOf(result);
    e.power_on_hours = hours;
    e.failing_lba = lba;
    return e;
}

// A drive that offers all three kinds with their estimates, and the log given.
inline DriveSelfTest offeringAll(std::vector<DriveSelfTestEntry> log) {
    DriveSelfTest t;
    t.offered.kinds = {DriveSelfTestKind::Short, DriveSelfTestKind::Extended, DriveSelfTestKind::Conveyance};
    t.offered.short_minutes = 2;
    t.offered.extended_minutes = 95;
    t.offered.conveyance_minutes = 5;
    t.log = std::move(log);
    return t;
}

}  // namespace halvora::testing
