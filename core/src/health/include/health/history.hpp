// SPDX-License-Identifier: GPL-3.0-or-later
// The history file: per drive key, a time series of the key health values of
// every check, thinned with age and capped, from which the trends are drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "health/health.hpp"
#include "records/health_report.hpp"
#include "records/history_records.hpp"
#include "support/json.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::history {

// No drive keeps more self-test results than this; the oldest go first.
inline constexpr std::size_t kMaxSelfTests = 1000;

struct DriveHistory {
    std::string model;
    std::vector<Sample> samples;  // ascending time
    std::vector<SelfTestRecord> self_tests{};  // in the order first seen
    // What a recording check kept of the drive beside its values, as of its newest sample: where it
    // was attached, whether it sits inside the machine, and its verdict. None in an entry from before.
    std::optional<std::string> place{};
    std::optional<bool> internal{};
    std::optional<verdict::Verdict> verdict{};

    bool operator==(const DriveHistory&) const = default;
};

// Samples closer together than this share a slot: a newer one replaces the newest.
inline constexpr std::int64_t kBucketSeconds = 300;
inline constexpr std::size_t kMaxSamples = 20000;

class History {
public:
    std::uint32_t version = 1;
    std::map<std::string, DriveHistory, std::less<>> drives;

    // A missing file is an empty history.
    static Result<History> load(const std::string& path);
    // Replaces the file in one rename, its content on stable storage first,
    // under the file's lock; removes what saves killed midway left beside it.
    Status save(const std::string& path) const;

    // Reads the file's JSON text; a failure is the reader's error.
    static json::Read<History> parse(std::string_view text);
    // The indented form of the file, without a final line break.
    std::string to_json() const;

    void record(std::string_view key, std::string_view model, Sample sample);
    // The key of the entry a drive listed under `key` is kept in (model::twin_key on the entries):
    // two drives listed under one key each keep their own.
    std::string entry_key(std::string_view key, const health::Whereabouts& where) const;
    // Keeps where the drive of the entry `key` is, and its verdict, beside its values.
    void describe(std::string_view key, const health::Whereabouts& where, verdict::Verdict verdict);
    // Every drive kept, by key: what describe kept of it and its newest sample's time.
    std::vector<DriveLine> lines() const;
    void prune(std::int64_t cutoff);
    bool forget(std::string_view key);
    std::span<const Sample> samples(std::string_view key) const;
    // Keeps, at `time`, each finished result of the drive's self-test log `log` (newest first) not
    // kept before; the number kept.
    std::size_t record_self_tests(std::string_view key, std::string_view model, std::span<const selftest::Entry> log,
                                  std::int64_t time);
    std::span<const SelfTestRecord> self_tests(std::string_view key) const;

    std::optional<Trends> trends_with(std::string_view key, const std::optional<Sample>& current,
                                      std::int64_t now) const;
    std::optional<Trends> trends(std::string_view key, std::int64_t now) const {
        return trends_with(key, std::nullopt, now);
    }

    bool operator==(const History&) const = default;
};

// Loads the file, lets `change` work on it and saves it when `change` answers
// true, all under the file's lock, which other threads and other processes
// take too: callers that change one file never lose each other's changes.
// Readers that only load never wait on it. A failed lock, load or save is the
// result; where the lock or the save failed, `failed_errno` (when given) gets
// the system's errno for it, and stays 0 for every other failure.
Status update(const std::string& path, const std::function<Result<bool>(History&)>& change,
              int* failed_errno = nullptr);

namespace testing {
// Makes every save fail with `err`, as a full, read-only or locked-down volume
// would, leaving the file as it was; 0 lets saves write again.
void fail_saves_with(int err);
}  // namespace testing

// When the drive ran the test of `record`, from its power-on hours against those of the drive's
// sample nearest the time the result was first seen, never later than that time. The drive counts
// only the hours it runs, so the date is the latest the test can have run. None without a sample
// that gives power-on hours, or where the result's hours lie beyond that sample's.
std::optional<std::int64_t> ran_at(const SelfTestRecord& record, std::span<const Sample> samples);
// Self-test results as a compact JSON array: time, kind, result, power_on_hours, where there is
// one failing_lba, and where `samples` (the drive's, ascending) date it ran_at.
std::string self_tests_json(std::span<const SelfTestRecord> records, std::span<const Sample> samples = {});

// Trends of samples in time order; nothing for no samples.
std::optional<Trends> compute_trends(std::span<const Sample> samples, std::int64_t now);
// A span of years in words: "2 years", "about a year", "about 6 months".
std::string fmt_years(double years);

}  // namespace zelvar::history
