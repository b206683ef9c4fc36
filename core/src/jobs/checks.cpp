// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/checks.hpp"

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "support/call_gate.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "support/log.hpp"

namespace zelvar::checks {

namespace {

// A member of the request kept for the variant: its key and where its value is.
struct Member {
    std::string key;
    std::size_t begin;
    std::size_t end;
};

constexpr json::Record kSpeedOptions{
    "struct SpeedOptions",
    json::field<&speed::SpeedOptions::size>("size"),
    json::field<&speed::SpeedOptions::random_seconds>("random_seconds"),
};
constexpr json::Record kFreeSpaceOptions{
    "struct FreeSpaceOptions",
    json::field<&free_space::FreeSpaceOptions::size>("size"),
    json::field<&free_space::FreeSpaceOptions::keep_free>("keep_free"),
};
constexpr json::Record kReadFilesOptions{
    "struct ReadFilesOptions",
    json::field<&read_files::ReadFilesOptions::max_listed>("max_listed"),
};

// The members of each kind of request besides its `type`.
constexpr json::Record kSpeedRequest{
    "struct variant JobRequest::Speed",
    json::field<&SpeedRequest::path>("path").required(),
    json::field<&SpeedRequest::options>("options", kSpeedOptions),
};
constexpr json::Record kFreeSpaceRequest{
    "struct variant JobRequest::FreeSpace",
    json::field<&FreeSpaceRequest::path>("path").required(),
    json::field<&FreeSpaceRequest::options>("options", kFreeSpaceOptions),
};
constexpr json::Record kReadFilesRequest{
    "struct variant JobRequest::ReadFiles",
    json::field<&ReadFilesRequest::path>("path").required(),
    json::field<&ReadFilesRequest::options>("options", kReadFilesOptions),
};
constexpr json::Record kFsCheckRequest{
    "struct variant JobRequest::FsCheck",
    json::field<&FsCheckRequest::target>("target").required(),
};

constexpr json::Record kSimulation{
    "struct Simulation",
    json::field<&Simulation::read_mb_s>("read_mb_s"),
    json::field<&Simulation::write_mb_s>("write_mb_s"),
    json::field<&Simulation::iops>("iops"),
    json::field<&Simulation::used>("used"),
    json::field<&Simulation::free>("free"),
    json::field<&Simulation::seconds>("seconds"),
};
// The members every kind of request may have.
constexpr json::Record kCommonMembers{
    "struct JobRequest",
    json::field<&JobRequest::simulate>("simulate", kSimulation),
};

using Test = decltype(JobRequest::test);

// Reads the variant's own members from the values set aside. Faults here carry
// no position: the members are read after the whole text was.
template <const auto& Members>
json::Read<Test> read_variant(std::string_view doc, const std::vector<Member>& members) {
    typename std::remove_cvref_t<decltype(Members)>::Class req;
    std::uint64_t seen = 0;
    for (const auto& m : members) {
        json::Parser q(doc, m.begin, m.end);
        auto st = json::read_member_named(Members, q, m.key, m.begin, req, seen);
        if (!st) return fail(std::move(st).error().unplaced());
    }
    auto st = json::check_required(json::Parser(doc), Members.names(), Members.required(), seen);
    if (!st) return fail(std::move(st).error().unplaced());
    return Test(std::move(req));
}

// The reader of each kind of request's members, by JobKind: the request's `type` is the kind's
// name (kJobKindNames), and its alternatives are in the order of the result's.
constexpr json::Read<Test> (*kReaders[])(std::string_view doc, const std::vector<Member>& members) = {
    read_variant<kSpeedRequest>,
    read_variant<kFreeSpaceRequest>,
    read_variant<kReadFilesRequest>,
    read_variant<kFsCheckRequest>,
};

json::Read<JobRequest> read_request(std::string_view text) {
    json::Parser p(text);
    auto begun = p.begin_object("internally tagged enum JobRequest");
    if (!begun) return fail(std::move(begun).error());
    std::optional<std::size_t> type;
    std::vector<Member> members;
    std::optional<Member> simulate;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(bool more, p.next_key(key));
        if (!more) break;
        if (key == "type") {
            if (type) return fail(json::duplicate_field(p, key, p.key_end()));
            ZV_TRY_ASSIGN(type, p.read_enum(kJobKindNames));
        } else if (key == "simulate") {
            if (simulate) return fail(json::duplicate_field(p, key, p.key_end()));
            ZV_TRY_ASSIGN(auto span, p.skip());
            simulate = Member{key, span.first, span.second};
        } else if (key == "path" || key == "target" || key == "options") {
            ZV_TRY_ASSIGN(auto span, p.skip());
            members.push_back({key, span.first, span.second});
        } else {
            ZV_TRY(p.skip());
        }
    }
    if (!type) return fail(p.error("missing field `type`"));
    JobRequest req;
    ZV_TRY_ASSIGN(req.test, kReaders[*type](text, members));
    ZV_TRY(p.finish());
    if (simulate) {
        json::Parser q(text, simulate->begin, simulate->end);
        std::uint64_t seen = 0;
        auto st = json::read_member_named(kCommonMembers, q, simulate->key, simulate->begin, req, seen);
        if (!st) return fail(std::move(st).error().unplaced());
    }
    return req;
}

constexpr const char* kFault = "Something went wrong inside the zelvar engine";

}  // namespace

Result<JobRequest> parse_request(std::string_view text) {
    auto r = read_request(text);
    if (!r) return fail(error::Error::invalid_argument("The request isn't valid: " + r.error().message()));
    return std::move(*r);
}

Result<JobResult> run_request(const JobRequest& request, const control::Control& control,
                              const control::ProgressSink& progress) {
    if (request.simulate) return simulate(request, *request.simulate, control, progress);
    return std::visit(
        [&](const auto& r) -> Result<JobResult> {
            using R = std::decay_t<decltype(r)>;
            auto wrap = [](auto res) -> Result<JobResult> {
                if (!res) return fail(std::move(res).error());
                return JobResult(std::move(*res));
            };
            if constexpr (std::is_same_v<R, SpeedRequest>)
                return wrap(speed::run(r.path, r.options, control, progress));
            if constexpr (std::is_same_v<R, FreeSpaceRequest>)
                return wrap(free_space::run(r.path, r.options, control, progress));
            if constexpr (std::is_same_v<R, ReadFilesRequest>)
                return wrap(read_files::run(r.path, r.options, control, progress));
            if constexpr (std::is_same_v<R, FsCheckRequest>) return wrap(fs_check::run(r.target, control, progress));
        },
        request.test);
}

// ---------------------------------------------------------------- the job

struct Job::Shared {
    control::Control control;
    mutable std::mutex mu;
    JobSnapshot snapshot;
    // Counts the snapshot's changes, under `mu`.
    std::uint64_t version = 0;
    SnapshotCallback callback;
    // Every delivery, on whichever thread, passes it; the drop closes it. Armed with the job's
    // `released` once its thread runs.
    CallGate gate;

    JobSnapshot copy() const {
        std::lock_guard lock(mu);
        return snapshot;
    }
    // Changes the snapshot and delivers it. Deliveries never hold the lock, so one thread's may
    // overtake another's (the job's progress and a pause from the caller's thread): where the
    // snapshot changed while this one was delivered, it is delivered again as it now is, so the
    // last the caller hears of a running or paused job is never older than the job. `before` runs first, outside the lock. A
    // callback's fault stays with it.
    template <class Change, class Before = void (*)()>
    void change(Change&& apply, Before&& before = [] {}) {
        JobSnapshot copy;
        std::uint64_t at = 0;
        {
            std::lock_guard lock(mu);
            if (!apply(snapshot)) return;
            at = ++version;
            copy = snapshot;
        }
        before();
        if (!callback) return;
        for (;;) {
            gate.run([&] {
                try {
                    callback(copy);
                } catch (...) {
                }
            });
            std::lock_guard lock(mu);
            // A final snapshot is delivered once, by the job's thread, as its last.
            if (version == at || is_final(snapshot.state)) return;
            at = version;
            copy = snapshot;
        }
    }
};

namespace {

void job_thread(std::shared_ptr<Job::Shared> shared, JobRequest request, std::string name) {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    log::debug([&] { return "test " + name + " started"; });
    const control::ProgressSink sink = [&shared](const control::Progress& p) {
        shared->change([&](JobSnapshot& s) {
            s.progress = p;
            return true;
        });
    };
    Result<JobResult> outcome = fail(error::Error::internal(kFault));
    // A fault inside a test still ends the job, so waiting on it always ends.
    try {
        outcome = run_request(request, shared->control, sink);
    } catch (...) {
        outcome = fail(error::Error::internal(kFault));
    }
    JobState ended = JobState::Failed;
    shared->change(
        [&](JobSnapshot& s) {
            if (outcome) {
                s.state = JobState::Completed;
                s.result = std::move(*outcome);
            } else if (outcome.error().kind() == error::Kind::Cancelled) {
                s.state = JobState::Cancelled;
            } else {
                s.state = JobState::Failed;
                s.error = outcome.error().to_json();
            }
            ended = s.state;
            return true;
        },
        [&] {
            log::debug([&] {
                std::string line = "test " + name + " ended: " + std::string(state_name(ended));
                if (!outcome) line += " (" + outcome.error().message() + ")";
                return line;
            });
        });
}

}  // namespace

Result<std::unique_ptr<Job>> Job::start(JobRequest request, SnapshotCallback callback, std::function<void()> released) {
    auto shared = std::make_shared<Shared>();
    shared->callback = std::move(callback);
    shared->snapshot.kind = request.kind();
    shared->snapshot.pausable = !std::holds_alternative<FsCheckRequest>(request.test);
    std::unique_ptr<Job> job(new Job(shared));
    std::string name = "zv-" + std::string(to_string(shared->snapshot.kind));
    try {
        job->thread_ = std::thread(job_thread, shared, std::move(request), std::move(name));
    } catch (const std::system_error& e) {
        return fail(error::Error::internal(e.code().message()));
    }
    shared->gate.arm(std::move(released));
    return job;
}

Result<std::unique_ptr<Job>> Job::start_json(std::string_view request, JsonCallback callback,
                                             std::function<void()> released) {
    ZV_TRY_ASSIGN(JobRequest req, parse_request(request));
    SnapshotCallback adapter;
    if (callback)
        adapter = [cb = std::move(callback)](const JobSnapshot& s) {
            std::string text;
            try {
                text = s.to_json();
            } catch (...) {
                return;  // a snapshot that can't be written is skipped
            }
            cb(text);
        };
    return start(std::move(req), std::move(adapter), std::move(released));
}

Job::~Job() {
    shared_->control.cancel();
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Dropped from inside a delivery on its own thread, which can't wait for itself: the job
        // runs on to its end there, delivering nothing more.
        shared_->gate.close();
        thread_.detach();
        return;
    }
    if (thread_.joinable()) thread_.join();
    shared_->gate.close();
}

void Job::pause() {
    if (!shared_->copy().pausable) return;
    shared_->control.pause();
    set_state(JobState::Running, JobState::Paused);
}

void Job::resume() {
    shared_->control.resume();
    set_state(JobState::Paused, JobState::Running);
}

void Job::cancel() { shared_->control.cancel(); }

JobSnapshot Job::snapshot() const { return shared_->copy(); }

void Job::set_state(JobState from, JobState to) {
    // The callback may drop this job: what it delivers through stays alive until it returns.
    const std::shared_ptr<Shared> shared = shared_;
    shared->change([&](JobSnapshot& s) {
        if (s.state != from) return false;
        s.state = to;
        return true;
    });
}

std::optional<JobSnapshot> Job::wait(std::optional<std::chrono::milliseconds> timeout) const {
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;) {
        JobSnapshot s = snapshot();
        if (is_final(s.state)) return s;
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) return std::nullopt;
        auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(poll_step);
        if (deadline) step = std::min(step, *deadline - now);
        std::this_thread::sleep_for(step);
    }
}

}  // namespace zelvar::checks
