// SPDX-License-Identifier: GPL-3.0-or-later
// The history's records as they cross the C interface and as the history file keeps them: one
// check's sample and a self-test result as Halvora first saw it, and the result's line as the
// interface hands it out, dated where the samples allow. The engine's history (core/src/health)
// keeps and thins them; nothing here touches the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/health_report.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::history {

// One check's values at one time.
struct Sample {
    std::int64_t time = 0;
    health::KeyValues values;

    bool operator==(const Sample&) const = default;
};

// A result of a drive's own self-test, as Halvora first saw it in the drive's log. Two are the same
// result when kind, result, power-on hours and failing block are.
struct SelfTestRecord {
    std::int64_t time = 0;  // when Halvora first saw it
    selftest::Kind kind = selftest::Kind::Unknown;
    selftest::Outcome result = selftest::Outcome::Unknown;
    std::uint64_t power_on_hours = 0;
    std::optional<std::uint64_t> failing_lba;

    bool operator==(const SelfTestRecord&) const = default;
};

// A self-test result as the interface hands it out: the record, and when the drive ran it, from its
// power-on hours against the drive's samples; none where they can't say.
struct SelfTestLine {
    std::int64_t time = 0;  // when Halvora first saw the result
    selftest::Kind kind = selftest::Kind::Unknown;
    selftest::Outcome result = selftest::Outcome::Unknown;
    std::uint64_t power_on_hours = 0;
    std::optional<std::uint64_t> failing_lba;
    std::optional<std::int64_t> ran_at{};

    bool operator==(const SelfTestLine&) const = default;
};

// A drive the history keeps, as the interface hands it out: the key of its entry, its model, and
// what a recording check kept of it beside its values as of its newest sample (where it was
// attached, whether it sits inside the machine, its verdict then), with that sample's time. So the
// drives a machine knew can be told again when whatever else remembered them is lost. An entry from
// before a check kept them lacks them.
struct DriveLine {
    std::string key;
    std::string model;
    std::optional<std::string> place;
    std::optional<bool> internal;
    std::optional<verdict::Verdict> verdict;
    std::optional<std::int64_t> last;  // the newest sample's time; none without samples

    bool operator==(const DriveLine&) const = default;
};

// `time` first, then the present key values.
inline constexpr auto kSample =
    json::record("struct Sample",  //
                 json::field<&Sample::time>("time").required(), json::lift<&Sample::values>(health::kKeyValues));

// As the file keeps it: a result from an older file may lack its kind, result or hours.
inline constexpr json::Record kSelfTestRecord{
    "struct SelfTestRecord",
    json::field<&SelfTestRecord::time>("time").required(),
    json::field<&SelfTestRecord::kind>("kind", json::Names{&selftest::kKindNames}),
    json::field<&SelfTestRecord::result>("result", json::Names{&selftest::kOutcomeNames}),
    json::field<&SelfTestRecord::power_on_hours>("power_on_hours"),
    json::field<&SelfTestRecord::failing_lba>("failing_lba").omit_empty(),
};

// The interface always writes the kind, result and hours, so a line without them is refused.
inline constexpr json::Record kSelfTestLine{
    "struct SelfTestLine",
    json::field<&SelfTestLine::time>("time").required(),
    json::field<&SelfTestLine::kind>("kind", json::Names{&selftest::kKindNames}).required(),
    json::field<&SelfTestLine::result>("result", json::Names{&selftest::kOutcomeNames}).required(),
    json::field<&SelfTestLine::power_on_hours>("power_on_hours").required(),
    json::field<&SelfTestLine::failing_lba>("failing_lba").omit_empty(),
    json::field<&SelfTestLine::ran_at>("ran_at").omit_empty(),
};

void write_json(json::Writer& w, const Sample& s);
// Reads a sample object (`time` required; other members unknown to it skipped).
json::Read<Sample> read_sample(json::Parser& p);
// Samples as a compact JSON array.
std::string samples_json(std::span<const Sample> samples);

void write_json(json::Writer& w, const SelfTestLine& line);
json::Read<SelfTestLine> read_self_test_line(json::Parser& p);

inline constexpr json::Record kDriveLine{
    "struct DriveLine",
    json::field<&DriveLine::key>("key").required(),
    json::field<&DriveLine::model>("model").required(),
    json::field<&DriveLine::place>("place").omit_empty(),
    json::field<&DriveLine::internal>("internal").omit_empty(),
    json::field<&DriveLine::verdict>("verdict", json::Names{&verdict::kVerdictNames}).omit_empty(),
    json::field<&DriveLine::last>("last").omit_empty(),
};
void write_json(json::Writer& w, const DriveLine& line);
json::Read<DriveLine> read_drive_line(json::Parser& p);
// The line of `record`, dated `ran_at`.
SelfTestLine line_of(const SelfTestRecord& record, std::optional<std::int64_t> ran_at);

}  // namespace zelvar::history
