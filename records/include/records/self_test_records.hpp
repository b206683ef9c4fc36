// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test, as both protocols report it: which kinds a drive
// offers with its estimates, the test it is running now, and its log of past
// results, newest first. The engine's NVMe and ATA decoders (nvme.hpp, ata.hpp)
// fill these records from their pages; nothing here reads a page. And what came
// of asking a drive for one, as the C interface answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace zelvar::selftest {

// What a test was asked to do. ATA names every kind of its off-line routine;
// NVMe has short, extended and its vendors' own.
enum class Kind : std::uint8_t { Offline, Short, Extended, Conveyance, Selective, VendorSpecific, Unknown };

// How a test ended, merged across the two protocols: the first nine are
// ATA's status values 0 to 8 (NVMe shares passed, the two aborts, the fatal
// error and the unknown failure), then NVMe's own ends, then a test still
// running (ATA only; NVMe's log keeps finished tests) and a value the
// standards reserve.
enum class Outcome : std::uint8_t {
    Passed,
    AbortedByHost,
    InterruptedByReset,
    FatalError,
    Failed,  // a part of the test failed, which one unknown
    FailedElectrical,
    FailedServo,
    FailedRead,
    FailedHandlingDamage,
    FailedSegment,  // NVMe: `segment` names the first segment that failed
    AbortedNamespaceRemoved,
    AbortedFormat,
    AbortedSanitize,
    AbortedUnknown,
    InProgress,
    Unknown,
};

// Names as the JSON form writes them: "offline", "short", …; "passed", "aborted_by_host", ….
extern const std::vector<std::string_view> kKindNames;     // by Kind
extern const std::vector<std::string_view> kOutcomeNames;  // by Outcome
std::string_view to_string(Kind kind);
std::string_view to_string(Outcome result);
// Whether a test ended because a part of it failed: electrical, servo, read, handling damage, a
// segment, or unnamed. A test stopped, interrupted, ended by a fatal error or still running did not.
bool failed(Outcome result);
// Whether a result says how the drive fared: it passed or it failed.
bool decisive(Outcome result);

// The bits of the drive's power-on hours an ATA log stamps a test with.
inline constexpr std::uint64_t kAtaHourStamp = 0xFFFF;

// One entry of a drive's self-test log.
struct Entry {
    Kind kind = Kind::Unknown;
    bool captive = false;  // ATA: run in captive mode, the drive answering nothing else meanwhile
    Outcome result = Outcome::Unknown;
    std::uint8_t code = 0;             // the drive's own number for the result: ATA's status nibble, NVMe's result
    std::uint64_t power_on_hours = 0;  // when the test ran; ATA's 16-bit stamp wraps at 65536 (see kAtaHourStamp)
    std::optional<std::uint8_t> percent_remaining;  // ATA: the part left undone when the test ended
    std::optional<std::uint64_t> failing_lba;       // the first failing block, where the drive says
    std::optional<std::uint8_t> segment;            // NVMe: the first failed segment
    std::optional<std::uint32_t> namespace_id;      // NVMe, where the drive marks it valid
    std::optional<std::uint8_t> status_code_type;   // NVMe, where the drive marks it valid
    std::optional<std::uint8_t> status_code;        // NVMe, where the drive marks it valid

    bool operator==(const Entry&) const = default;
};

// The newest failure in a drive's log (newest first) that no later pass of the same kind has
// cleared; a test stopped, interrupted or still running says nothing either way. None when there is
// none. The pointer refers into `log`.
const Entry* standing_failure(std::span<const Entry> log);

// A test the drive is running now.
struct Progress {
    Kind kind = Kind::Unknown;  // NVMe says which; ATA's status byte doesn't
    std::uint8_t percent_remaining = 100;

    bool operator==(const Progress&) const = default;
};

// A drive's self-test log: the test running now, where the page says, and the
// results, newest first.
struct Log {
    std::optional<Progress> running;
    std::vector<Entry> entries;

    bool operator==(const Log&) const = default;
};

// The self-tests a drive offers, in the order short, extended, conveyance,
// with the drive's estimate of each in minutes where it gives one.
struct Capability {
    std::vector<Kind> kinds;
    std::optional<std::uint32_t> short_minutes;
    std::optional<std::uint32_t> extended_minutes;
    std::optional<std::uint32_t> conveyance_minutes;

    bool offers(Kind kind) const;
    // The estimate for `kind`, where the drive offers it and gives one.
    std::optional<std::uint32_t> minutes(Kind kind) const;

    bool operator==(const Capability&) const = default;
};

// What came of asking a drive for its self-test: the drive took the command, or a sentence naming
// the drive that says why it wasn't sent or why the drive refused it.
struct Answer {
    bool done = false;
    std::string refused;  // empty when done

    bool operator==(const Answer&) const = default;
};

// ---------------------------------------------------------------- JSON

// Optional members are left out when they have no value, `captive` when false.
void write_json(json::Writer& w, const Entry& entry);
void write_json(json::Writer& w, const Progress& progress);
void write_json(json::Writer& w, const Log& log);
void write_json(json::Writer& w, const Capability& capability);
std::string to_json(const Log& log);
std::string to_json(const Capability& capability);

// `done`, then `refused` exactly when not done, even an empty sentence.
void write_json(json::Writer& w, const Answer& answer);
std::string to_json(const Answer& answer);

// Readers for fixture data: every member optional, unknown keys skipped,
// repeated keys refused.
json::Read<Log> read_log(json::Parser& p);
json::Read<Entry> read_entry(json::Parser& p);
json::Read<Progress> read_progress(json::Parser& p);
json::Read<Capability> read_capability(json::Parser& p);
// An answer as write_json writes it: `done` required, and `refused` too when not done; a done answer
// has no refusal, so one given beside it is dropped. Unknown keys skipped, repeated keys refused.
json::Read<Answer> read_answer(json::Parser& p);

}  // namespace zelvar::selftest
