// SPDX-License-Identifier: GPL-3.0-or-later
// Drive tests as jobs: the job request read from JSON, the job snapshot and
// result written as JSON, and the runner that executes one request on a thread
// of its own with throttled progress, pause, resume and cancel.
//
// How the C interface drives a job:
//   auto job = checks::Job::start_json(request_text, on_snapshot_json);  // errors: code 5, or -2
//   job->pause(); job->resume(); job->cancel();         // any thread, any time
//   auto snap = job->wait(std::chrono::seconds(1));     // nullopt while unfinished
//   snap->to_json();                                    // the final snapshot text
//   job.reset();                                        // cancels and joins; no delivery after it
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "jobs/free_space.hpp"
#include "jobs/fs_check.hpp"
#include "jobs/read_files.hpp"
#include "jobs/speed.hpp"
#include "jobs/control.hpp"
#include "support/error.hpp"
#include "records/jobs.hpp"

namespace zelvar::checks {

// ---------------------------------------------------------------- requests

struct SpeedRequest {
    std::string path;
    speed::SpeedOptions options;
    bool operator==(const SpeedRequest&) const = default;
};
struct FreeSpaceRequest {
    std::string path;
    free_space::FreeSpaceOptions options;
    bool operator==(const FreeSpaceRequest&) const = default;
};
struct ReadFilesRequest {
    std::string path;
    read_files::ReadFilesOptions options;
    bool operator==(const ReadFilesRequest&) const = default;
};
struct FsCheckRequest {
    std::string target;
    bool operator==(const FsCheckRequest&) const = default;
};

// A test of a made-up drive, such as the demo's: nothing on this computer is read or written. The
// test goes through its phases in a few seconds, as if at the pace given, and reports what a drive
// of that pace would.
struct Simulation {
    double read_mb_s = 0;
    double write_mb_s = 0;
    double iops = 0;
    std::uint64_t used = 0;  // what a read test reads
    std::uint64_t free = 0;  // what a free-space test of all free space fills
    double seconds = 6;      // how long the test takes at most, paused spans left out
    bool operator==(const Simulation&) const = default;
};

struct JobRequest {
    std::variant<SpeedRequest, FreeSpaceRequest, ReadFilesRequest, FsCheckRequest> test;
    std::optional<Simulation> simulate;

    JobKind kind() const { return static_cast<JobKind>(test.index()); }
    bool operator==(const JobRequest&) const = default;
};

// Reads a request; a fault gives invalid_argument "The request isn't valid: …".
Result<JobRequest> parse_request(std::string_view text);

// ---------------------------------------------------------------- snapshots

// JobState, JobResult and JobSnapshot, the job's records, are zelvar_records' (jobs.hpp).

// ---------------------------------------------------------------- running

// Runs the test a request names, on the calling thread.
Result<JobResult> run_request(const JobRequest& request, const control::Control& control,
                              const control::ProgressSink& progress);

// Runs the test a request names as a simulation at `pace`, touching no file.
Result<JobResult> simulate(const JobRequest& request, const Simulation& pace, const control::Control& control,
                           const control::ProgressSink& progress);

// Called with each snapshot the job delivers: on the job thread (progress and
// the final snapshot) and on the threads that pause or resume it.
using SnapshotCallback = std::function<void(const JobSnapshot&)>;
// The same with the snapshot as JSON text, valid only during the call.
using JsonCallback = std::function<void(std::string_view)>;

class Job {
public:
    // Starts the job thread "zv-<kind>". Nothing is delivered at start. Fails
    // only with internal, when the thread cannot be created. `released` runs
    // once, after the job is dropped, when no delivery runs or can come (see
    // ~Job); a job that didn't start never runs it.
    static Result<std::unique_ptr<Job>> start(JobRequest request, SnapshotCallback callback = {},
                                              std::function<void()> released = {});
    // Reads the request text first (invalid_argument on a fault); snapshots
    // that cannot be written as JSON are skipped.
    static Result<std::unique_ptr<Job>> start_json(std::string_view request, JsonCallback callback = {},
                                                   std::function<void()> released = {});

    // Stops the job and, unless called on the job thread itself, waits for
    // the thread to end (its final snapshot is delivered first). It also waits
    // for deliveries under way on other threads (a pause's or a resume's), so
    // once it returns no delivery runs or comes, except the one it is dropped
    // from: it can't wait for that one, and the job delivers nothing after it
    // returns (dropped on the job thread, the job ends there undelivered).
    // `released` runs at the drop, or at the end of that delivery.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Pausing an fs_check job does nothing. A pause or resume that changes the
    // state delivers the new snapshot on the calling thread.
    void pause();
    void resume();
    // The state changes once the test has returned.
    void cancel();
    JobSnapshot snapshot() const;

    // Polls every 50 ms until the state is final and returns that snapshot;
    // nullopt when `timeout` passes first. Never call it from inside a
    // delivery made on the job thread.
    std::optional<JobSnapshot> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    static constexpr std::chrono::milliseconds poll_step{50};

    struct Shared;

private:
    explicit Job(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void set_state(JobState from, JobState to);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace zelvar::checks
