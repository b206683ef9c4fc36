// SPDX-License-Identifier: GPL-3.0-or-later
// A drive test run as a job, as it crosses the C interface: the progress a test reports, the
// findings of each kind of test, and the job's snapshot that carries them. The engine's tests fill
// these records (core/src/jobs); nothing here runs a test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "support/json_record.hpp"

namespace zelvar::control {

// Where a test is. Written as "" (before the test first reports), "write", "verify", "seq_write",
// "seq_read", "random_write", "random_read", "read", "check" and "done".
enum class Phase : std::uint8_t { None, Write, Verify, SeqWrite, SeqRead, RandomWrite, RandomRead, Read, Check, Done };
std::string_view to_string(Phase phase);

// A test's progress. The optional members are left out of the JSON when absent.
struct Progress {
    Phase phase = Phase::None;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool total_is_estimate = false;
    std::uint64_t files_done = 0;
    std::optional<double> rate;  // bytes per second
    std::optional<std::string> current;
    std::optional<double> fraction;  // 0 to 1

    bool operator==(const Progress&) const = default;

    // A transfer under way: rate from the bytes and the phase's seconds, fraction capped at 1.
    static Progress transfer(Phase phase, std::uint64_t bytes_done, std::uint64_t bytes_total, double secs,
                             double fraction);
    // The final report of a finished test: phase done, fraction 1.
    static Progress done(std::uint64_t bytes_done = 0, std::uint64_t files_done = 0);
};

void write_json(json::Writer& w, const Progress& progress);
json::Read<Progress> read_progress(json::Parser& p);

}  // namespace zelvar::control

namespace zelvar::checks::speed {

struct SpeedResult {
    std::string folder;
    std::uint64_t file_size = 0;
    double seq_write_mb_s = 0;
    double seq_read_mb_s = 0;
    double random_write_iops = 0;
    double random_read_iops = 0;
    double random_write_mb_s = 0;
    double random_read_mb_s = 0;
    double random_write_latency_us = 0;
    double random_read_latency_us = 0;
    double seconds = 0;

    bool operator==(const SpeedResult&) const = default;
};

}  // namespace zelvar::checks::speed

namespace zelvar::checks::free_space {

struct FreeSpaceResult {
    std::string folder;
    std::uint64_t bytes_tested = 0;
    std::uint64_t bad_blocks = 0;
    std::vector<std::uint64_t> bad_offsets;
    double write_mb_s = 0;
    double read_mb_s = 0;
    bool stopped_when_full = false;
    bool ok = true;
    std::string message;
    double seconds = 0;

    bool operator==(const FreeSpaceResult&) const = default;
};

}  // namespace zelvar::checks::free_space

namespace zelvar::checks::read_files {

struct UnreadableFile {
    std::string path;
    std::string error;
    std::optional<std::uint64_t> offset;  // bytes read before the failure

    bool operator==(const UnreadableFile&) const = default;
};

struct ReadFilesResult {
    std::string root;
    std::uint64_t files_read = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t folders = 0;
    std::uint64_t unreadable_count = 0;
    std::vector<UnreadableFile> unreadable;
    std::uint64_t no_permission = 0;
    std::vector<std::string> no_permission_examples;
    std::uint64_t skipped_cloud = 0;
    std::uint64_t skipped_other_volumes = 0;
    bool ok = true;
    std::string message;
    double seconds = 0;
    double read_mb_s = 0;

    bool operator==(const ReadFilesResult&) const = default;
};

}  // namespace zelvar::checks::read_files

namespace zelvar::checks::fs_check {

// How a check went, as the checker's own exit status says; NotRun when it couldn't check.
// Written as "no_errors", "errors_fixed", "errors_left" and "not_run".
enum class Outcome : std::uint8_t { NoErrors, ErrorsFixed, ErrorsLeft, NotRun };
extern const std::vector<std::string_view> kOutcomeNames;  // by Outcome
std::string_view to_string(Outcome outcome);

struct FsCheckResult {
    std::string target;
    bool ok = false;  // no errors, or errors fixed
    Outcome outcome = Outcome::NotRun;
    std::int32_t exit_code = 0;                  // the helper's exit status, -1 when a signal ended it
    std::optional<std::int32_t> fsck_exit_code;  // the checker's, when the helper's status is it
    std::string message;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    std::vector<std::string> output;
    double seconds = 0;

    bool operator==(const FsCheckResult&) const = default;
};

}  // namespace zelvar::checks::fs_check

namespace zelvar::checks {

// What a job tests. Written as "speed", "free_space", "read_files" and "fs_check"; in the order of
// JobResult's alternatives.
enum class JobKind : std::uint8_t { Speed, FreeSpace, ReadFiles, FsCheck };
extern const std::vector<std::string_view> kJobKindNames;  // by JobKind
std::string_view to_string(JobKind kind);

// Ordered: the first two are unfinished, the rest final. Written as "running", "paused",
// "completed", "failed" and "cancelled".
enum class JobState : std::uint8_t { Running, Paused, Completed, Failed, Cancelled };
extern const std::vector<std::string_view> kJobStateNames;  // by JobState
std::string_view state_name(JobState s);
inline bool is_final(JobState s) { return s >= JobState::Completed; }

// The findings of a finished test, one alternative for each JobKind. Written as one object: the
// test's `kind`, then its findings' members.
using JobResult =
    std::variant<speed::SpeedResult, free_space::FreeSpaceResult, read_files::ReadFilesResult, fs_check::FsCheckResult>;
inline JobKind kind_of(const JobResult& r) { return static_cast<JobKind>(r.index()); }

// The findings' tables: each kind's members in the order its result writes them after `kind`.
inline constexpr json::Record kSpeedResult{
    "struct SpeedResult",
    json::field<&speed::SpeedResult::folder>("folder"),
    json::field<&speed::SpeedResult::file_size>("file_size"),
    json::field<&speed::SpeedResult::seq_write_mb_s>("seq_write_mb_s"),
    json::field<&speed::SpeedResult::seq_read_mb_s>("seq_read_mb_s"),
    json::field<&speed::SpeedResult::random_write_iops>("random_write_iops"),
    json::field<&speed::SpeedResult::random_read_iops>("random_read_iops"),
    json::field<&speed::SpeedResult::random_write_mb_s>("random_write_mb_s"),
    json::field<&speed::SpeedResult::random_read_mb_s>("random_read_mb_s"),
    json::field<&speed::SpeedResult::random_write_latency_us>("random_write_latency_us"),
    json::field<&speed::SpeedResult::random_read_latency_us>("random_read_latency_us"),
    json::field<&speed::SpeedResult::seconds>("seconds"),
};

inline constexpr json::Record kFreeSpaceResult{
    "struct FreeSpaceResult",
    json::field<&free_space::FreeSpaceResult::folder>("folder"),
    json::field<&free_space::FreeSpaceResult::bytes_tested>("bytes_tested"),
    json::field<&free_space::FreeSpaceResult::bad_blocks>("bad_blocks"),
    json::field<&free_space::FreeSpaceResult::bad_offsets>("bad_offsets"),
    json::field<&free_space::FreeSpaceResult::write_mb_s>("write_mb_s"),
    json::field<&free_space::FreeSpaceResult::read_mb_s>("read_mb_s"),
    json::field<&free_space::FreeSpaceResult::stopped_when_full>("stopped_when_full"),
    json::field<&free_space::FreeSpaceResult::ok>("ok"),
    json::field<&free_space::FreeSpaceResult::message>("message"),
    json::field<&free_space::FreeSpaceResult::seconds>("seconds"),
};

inline constexpr json::Record kUnreadableFile{
    "struct UnreadableFile",
    json::field<&read_files::UnreadableFile::path>("path").required(),
    json::field<&read_files::UnreadableFile::error>("error").required(),
    json::field<&read_files::UnreadableFile::offset>("offset").omit_empty(),
};
inline constexpr json::Record kReadFilesResult{
    "struct ReadFilesResult",
    json::field<&read_files::ReadFilesResult::root>("root"),
    json::field<&read_files::ReadFilesResult::files_read>("files_read"),
    json::field<&read_files::ReadFilesResult::bytes_read>("bytes_read"),
    json::field<&read_files::ReadFilesResult::folders>("folders"),
    json::field<&read_files::ReadFilesResult::unreadable_count>("unreadable_count"),
    json::field<&read_files::ReadFilesResult::unreadable>("unreadable", kUnreadableFile),
    json::field<&read_files::ReadFilesResult::no_permission>("no_permission"),
    json::field<&read_files::ReadFilesResult::no_permission_examples>("no_permission_examples"),
    json::field<&read_files::ReadFilesResult::skipped_cloud>("skipped_cloud"),
    json::field<&read_files::ReadFilesResult::skipped_other_volumes>("skipped_other_volumes"),
    json::field<&read_files::ReadFilesResult::ok>("ok"),
    json::field<&read_files::ReadFilesResult::message>("message"),
    json::field<&read_files::ReadFilesResult::seconds>("seconds"),
    json::field<&read_files::ReadFilesResult::read_mb_s>("read_mb_s"),
};

inline constexpr json::Record kFsCheckResult{
    "struct FsCheckResult",
    json::field<&fs_check::FsCheckResult::target>("target"),
    json::field<&fs_check::FsCheckResult::ok>("ok"),
    json::field<&fs_check::FsCheckResult::outcome>("outcome", json::Names{&fs_check::kOutcomeNames}),
    json::field<&fs_check::FsCheckResult::exit_code>("exit_code"),
    json::field<&fs_check::FsCheckResult::fsck_exit_code>("fsck_exit_code").omit_empty(),
    json::field<&fs_check::FsCheckResult::message>("message"),
    json::field<&fs_check::FsCheckResult::problems>("problems"),
    json::field<&fs_check::FsCheckResult::warnings>("warnings"),
    json::field<&fs_check::FsCheckResult::output>("output"),
    json::field<&fs_check::FsCheckResult::seconds>("seconds"),
};

// The state of one job, as its progress deliveries and its wait give it.
struct JobSnapshot {
    JobKind kind = JobKind::Speed;
    JobState state = JobState::Running;
    bool pausable = true;
    control::Progress progress;
    std::optional<JobResult> result;   // exactly when completed
    std::optional<std::string> error;  // exactly when failed: the error's JSON text, written as it is

    bool operator==(const JobSnapshot&) const = default;
    std::string to_json() const;
};

void write_json(json::Writer& w, const JobResult& result);
void write_json(json::Writer& w, const JobSnapshot& snapshot);
// Readers: unknown keys skipped, repeated keys refused; a snapshot needs its kind, state, pausable
// and progress, a progress its phase and counts, a result its kind, an unreadable file its path and
// error.
json::Read<JobResult> read_result(json::Parser& p);
json::Read<JobSnapshot> read_snapshot(json::Parser& p);

}  // namespace zelvar::checks
