// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's health report as it crosses the C interface: the health of one drive at one
// moment, with its NVMe or ATA records, the flat key values the history keeps, the block driver's
// I/O counters, the verdict, the trends and the drive's own self-test, and its JSON form. The
// engine fills and judges it (health.hpp, verdict.hpp); the application reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/health_pages.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "records/model.hpp"
#include "records/self_test_records.hpp"

// ---------------------------------------------------------------- the verdict

namespace zelvar::verdict {

// Severity of one reason, from mild to severe.
enum class Level { Info, Watch, Replace };
enum class Verdict { Unknown, Good, Watch, ReplaceSoon };

// "info", "watch", "replace"; "unknown", "good", "watch", "replace_soon".
std::string_view name(Level l);
std::string_view name(Verdict v);
extern const std::vector<std::string_view> kVerdictNames;  // by Verdict

// What a reason is about: one code for each rule of the verdict, and each sector counter's with its
// rising form. Written as its word ("temperature", "pending_rising", …); an attribute code's word
// holds the ATA attribute's id in decimal ("attribute_5_failing", "attribute_190_old_age").
enum class Code : std::uint8_t {
    ReadOnly,
    ReliabilityDegraded,
    PmrReadOnly,
    SpareBelowThreshold,
    SpareLow,
    LifeUsedUp,
    LifeMostlyUsed,
    MediaErrors,
    MediaErrorsRising,
    ErrorLogRising,
    Temperature,
    VolatileBackupFailed,
    CriticalTempTime,
    UnsafeShutdowns,
    SmartFailing,
    AttributeFailing,
    AttributeOldAge,
    Reallocated,
    ReallocatedRising,
    Pending,
    PendingRising,
    OfflineUncorrectable,
    OfflineUncorrectableRising,
    ReportedUncorrectable,
    SsdLifeLow,
    CrcErrorsRising,
    SelfTestFailed,
    IoErrors,
};
// The words by Code; an attribute code's has "{}" where the attribute's id goes.
extern const std::vector<std::string_view> kCodeNames;

struct Reason {
    Code code = Code::ReadOnly;
    Level level = Level::Info;
    std::string message;
    // The ATA attribute an attribute code is about; 0 with every other code.
    std::uint8_t attribute = 0;

    bool operator==(const Reason&) const = default;
};

// A code with the attribute it is about, as its word names them.
struct CodeNamed {
    Code code;
    std::uint8_t attribute = 0;
};
// The word a reason's code is written as.
std::string code_word(Code code, std::uint8_t attribute = 0);
inline std::string code_word(const Reason& r) { return code_word(r.code, r.attribute); }
// The code whose word is `word`, exactly as code_word writes it; none for a word no code has.
std::optional<CodeNamed> code_named(std::string_view word);

struct Assessment {
    Verdict verdict = Verdict::Unknown;
    std::string headline;
    std::vector<Reason> reasons;  // most severe first

    bool operator==(const Assessment&) const = default;
};

void write_json(json::Writer& w, const Assessment& a);
json::Read<Assessment> read_assessment(json::Parser& p);

// The temperatures the rules judge a drive's against: it runs hot at `warning_celsius` and above
// (the NVMe drive's own warning temperature where it states a plausible one, else 70 °C; for ATA
// drives 70 °C for an SSD and 55 °C for a hard disk), and `critical_celsius` is the NVMe drive's
// own critical temperature where it states one.
struct TemperatureLimits {
    std::int32_t warning_celsius = 0;
    std::optional<std::int32_t> critical_celsius;

    bool operator==(const TemperatureLimits&) const = default;
};

}  // namespace zelvar::verdict

// ---------------------------------------------------------------- the trends

namespace zelvar::history {

// The trends of one drive, as computed from its history samples: rates of wear and traffic,
// 30-day changes of its error counters, the temperature of the check before the newest, and its
// projected rated life.
struct Life {
    // A projection from the wear so far, a lower bound where the wear hasn't moved yet, or none.
    // Written as "estimate", "at_least" or "unknown"; any other word is an error on reading.
    enum class Kind { Estimate, AtLeast, Unknown };

    Kind kind = Kind::Unknown;
    std::optional<double> years;
    std::optional<std::int64_t> until;
    std::string message;

    bool operator==(const Life&) const = default;
};

struct Trends {
    std::uint64_t samples = 0;
    double span_days = 0;
    std::optional<double> bytes_written_per_day;
    std::optional<double> bytes_read_per_day;
    std::optional<double> wear_per_month;
    Life life;
    std::optional<std::int64_t> media_errors_change;
    std::optional<std::int64_t> reallocated_change;
    std::optional<std::int64_t> pending_change;
    std::optional<std::int64_t> uncorrectable_change;
    std::optional<std::int64_t> crc_errors_change;
    std::optional<std::int64_t> error_log_change;
    std::optional<std::int32_t> previous_temperature_celsius;
    // For a sector or media-error counter the older samples lack, while the samples that hold it
    // cover less than 30 days: the time of the first that does. Its change then says nothing of a
    // month. Not part of the JSON form.
    std::optional<std::int64_t> media_errors_since{};
    std::optional<std::int64_t> reallocated_since{};
    std::optional<std::int64_t> pending_since{};
    std::optional<std::int64_t> uncorrectable_since{};

    bool operator==(const Trends&) const = default;
};

std::string_view to_string(Life::Kind kind);

void write_json(json::Writer& w, const Trends& t);
json::Read<Trends> read_trends(json::Parser& p);

}  // namespace zelvar::history

// ---------------------------------------------------------------- the report

namespace zelvar::health {

// The flat, comparable values of one report; each may be missing.
struct KeyValues {
    std::optional<std::int32_t> temperature_celsius{};
    std::optional<std::uint8_t> percentage_used{};
    std::optional<std::uint8_t> available_spare{};
    std::optional<std::uint64_t> power_on_hours{};
    std::optional<std::uint64_t> power_cycles{};
    std::optional<std::uint64_t> unsafe_shutdowns{};
    std::optional<std::uint64_t> bytes_read{};
    std::optional<std::uint64_t> bytes_written{};
    std::optional<std::uint64_t> media_errors{};
    std::optional<std::uint64_t> reallocated{};
    std::optional<std::uint64_t> pending{};
    std::optional<std::uint64_t> offline_uncorrectable{};
    std::optional<std::uint64_t> reported_uncorrectable{};
    std::optional<std::uint64_t> crc_errors{};
    std::optional<std::uint64_t> error_log_entries{};

    bool operator==(const KeyValues&) const = default;
};

// The members of KeyValues; each is written only when present.
inline constexpr json::Record kKeyValues{
    "struct KeyValues",
    json::field<&KeyValues::temperature_celsius>("temperature_celsius").omit_empty(),
    json::field<&KeyValues::percentage_used>("percentage_used").omit_empty(),
    json::field<&KeyValues::available_spare>("available_spare").omit_empty(),
    json::field<&KeyValues::power_on_hours>("power_on_hours").omit_empty(),
    json::field<&KeyValues::power_cycles>("power_cycles").omit_empty(),
    json::field<&KeyValues::unsafe_shutdowns>("unsafe_shutdowns").omit_empty(),
    json::field<&KeyValues::bytes_read>("bytes_read").omit_empty(),
    json::field<&KeyValues::bytes_written>("bytes_written").omit_empty(),
    json::field<&KeyValues::media_errors>("media_errors").omit_empty(),
    json::field<&KeyValues::reallocated>("reallocated").omit_empty(),
    json::field<&KeyValues::pending>("pending").omit_empty(),
    json::field<&KeyValues::offline_uncorrectable>("offline_uncorrectable").omit_empty(),
    json::field<&KeyValues::reported_uncorrectable>("reported_uncorrectable").omit_empty(),
    json::field<&KeyValues::crc_errors>("crc_errors").omit_empty(),
    json::field<&KeyValues::error_log_entries>("error_log_entries").omit_empty(),
};

// Writes the present key values as members of the object being written.
void write_members(json::Writer& w, const KeyValues& v);
// Reads a key-value object; other members are ignored.
json::Read<KeyValues> read_key_values(json::Parser& p);

// The block driver's counters since the drive was attached. The bytes are always counted; the
// errors and retries only where a driver counts them (none on Linux, which keeps no such count of
// a disk's own: a SCSI disk's ioerr_cnt also counts every pass-through command that asked for its
// registers back, each health read among them), and are none, never 0, where it doesn't.
struct IoStats {
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    std::optional<std::uint64_t> read_errors = std::nullopt;
    std::optional<std::uint64_t> write_errors = std::nullopt;
    std::optional<std::uint64_t> read_retries = std::nullopt;
    std::optional<std::uint64_t> write_retries = std::nullopt;
    // The system whose block layer counted them, where a recording names another ("macOS" for a
    // recorded Mac); none: this computer's own, counted by Linux.
    std::optional<std::string> counted_by = std::nullopt;

    // The read and write errors counted, saturating; none when neither is.
    std::optional<std::uint64_t> errors() const;

    bool operator==(const IoStats&) const = default;
};

void write_json(json::Writer& w, const IoStats& io);
// An object of the six counters or an array of them in order: missing bytes count 0, a missing (or
// null) error or retry counter is none.
json::Read<IoStats> read_io_stats(json::Parser& p);

// What kept a drive's health from being read, for programs that act on it (the sentences are
// for people): the system refused this user, the read failed or timed out, the connection has no
// way to ask, a USB enclosure's bridge passes no health commands through, the disk had spun
// down and was left asleep, the drive went away or stopped answering, or the health helper
// installed is from another version than the engine.
enum class Cause { Permission, Io, Timeout, NoInterface, Bridge, Asleep, Gone, HelperOtherVersion };

// "permission", "io", "timeout", "no_interface", "bridge", "asleep", "gone" or
// "helper_other_version".
std::string_view to_string(Cause cause);
// The cause whose name (as to_string gives it) is `name`; none for a name no cause has.
std::optional<Cause> cause_named(std::string_view name);
// A cause by its name; any other text is an error naming it.
json::Read<Cause> read_cause(json::Parser& p);
// The code the metrics give a drive unreadable for `cause`, which alert rules match:
// "needs_permission", "read_failed" (a time-out, a drive gone and a helper of another version
// too: what helps is the same, the drive, its cable or the installation), "no_health_interface",
// "usb_bridge" or "asleep". A NUL-terminated literal.
std::string_view reason_code(Cause cause);

// Why a report holds no health data.
struct Unavailable {
    std::string reason;
    std::optional<std::string> detail;
    std::optional<Cause> cause{};

    bool operator==(const Unavailable&) const = default;
};

// The decoded NVMe records of a report.
struct NvmeHealth {
    nvme::SmartLog smart;
    std::optional<nvme::IdentifyController> identify;
    std::optional<nvme::IdentifyNamespace> namespace_;

    bool operator==(const NvmeHealth&) const = default;
};

// The decoded ATA records of a report.
struct AtaHealth {
    std::vector<ata::Attribute> attributes;
    std::optional<bool> threshold_exceeded;  // the drive's SMART return status
    std::optional<std::string> self_test;
    std::optional<std::uint8_t> self_test_code;  // self_test as the standard's number
    std::optional<ata::Identify> identify;
    bool checksum_ok = false;

    bool operator==(const AtaHealth&) const = default;
};

// What a health reading says of the drive's own self-test: the kinds it can be asked to run
// through the route Halvora reads it by, or why none; the test it runs now; its log.
struct DriveSelfTest {
    // The kinds offered through the route, with the drive's estimates; no kinds when none.
    selftest::Capability offered;
    // Why none is offered, naming the drive or the bridge; exactly when `offered` has no kinds.
    std::optional<std::string> why_not;
    std::optional<selftest::Progress> running;
    // The drive's log, newest first; none when it couldn't be read.
    std::optional<std::vector<selftest::Entry>> log;
    // Where the system made a file system on the drive read-only after an error: no test starts
    // while it stays so, but a running one may still be stopped. Not part of the JSON form.
    std::optional<std::string> read_only_mount;

    bool operator==(const DriveSelfTest&) const = default;
};

// `offered` as its kinds' words and the estimates, then why_not, running and log.
void write_json(json::Writer& w, const DriveSelfTest& t);

// Where a report's health data came from: "nvme", "ata" or "none" in JSON.
enum class Source { Nvme, Ata, None };
std::string_view to_string(Source source);

// Why a check's reading wasn't saved to the history file, by what the system said of the write:
// "no_space" (ENOSPC, EDQUOT), "read_only" (EROFS), "not_permitted" (EPERM: an immutable or
// append-only file), "no_access" (EACCES) or "other".
enum class WriteFailure { NoSpace, ReadOnly, NotPermitted, NoAccess, Other };
std::string_view to_string(WriteFailure failure);
// The failure an errno value of a failed write stands for.
WriteFailure write_failure_of(int err);

// A reading the history file didn't take: the report stands as read and judged; only its sample is
// missing from the file, which keeps what it held.
struct NotRecorded {
    std::string file;  // the history file's path
    WriteFailure failure = WriteFailure::Other;
    std::string message;  // the engine's sentence naming the file, as its error says it

    bool operator==(const NotRecorded&) const = default;
};

// The health of one drive at one moment.
struct HealthReport {
    std::string drive_id;
    std::string drive_key;
    std::string model;
    zelvar::model::Medium medium = zelvar::model::Medium::Unknown;  // corrected by the health data
    std::int64_t time = 0;
    Source source = Source::None;
    std::optional<NvmeHealth> nvme;
    std::optional<AtaHealth> ata;
    std::optional<Unavailable> unavailable;
    // Set when the drive had spun down and was left asleep: nothing was read.
    bool standby = false;
    std::optional<IoStats> io_since_boot;
    KeyValues values;
    // What the verdict rules judged the temperature against; none for a report without health data.
    std::optional<verdict::TemperatureLimits> temperature_limits;
    verdict::Assessment assessment;
    std::optional<history::Trends> trends;
    std::optional<std::string> raw_hex;
    // The drive's own self-test, on a reading of an NVMe or ATA drive's pages.
    std::optional<DriveSelfTest> drive_self_test;
    // Set when the check was to record the reading and the history file couldn't be written.
    std::optional<NotRecorded> not_recorded;

    bool operator==(const HealthReport&) const = default;
};

// The compact JSON form of a report, members in the order above (`not_recorded` last).
void write_json(json::Writer& w, const HealthReport& report);
std::string to_json(const HealthReport& report);
// Reads a report as write_json writes it; keys no report defines are skipped at every level.
json::Read<HealthReport> read_report(json::Parser& p);

}  // namespace zelvar::health
