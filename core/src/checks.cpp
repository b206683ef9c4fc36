/*
 * Turns a JSON request for one of four checks into a job on a thread of its own and reports how it
 * goes as snapshots. The parsed request holds a variant whose alternative picks the check to run,
 * and the JSON entry point wraps the typed one with text at both ends. The job's handle and its
 * worker share one block: a control that carries pause, resume and cancel, and a snapshot guarded
 * by a mutex. A change to the snapshot is made and copied under the mutex, and the copy goes to
 * the callback after the lock is released. Destroying the handle cancels the check.
 */
#include "checks.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "json.hpp"

namespace zelvar::checks {

namespace {

// The order is part of the logic: the request and result variants index this list, and so do the
// cases in read_request. "read_files" parses to 2, takes case 2 and must be alternative 2 of both
// variants.
const std::vector<std::string_view> kKinds = {"speed", "free_space", "read_files", "fs_check"};

// A member of the request kept for the variant: its key and where its value is.
struct Member {
    std::string key;
    // Offsets into the whole request text, not a copy, so the text has to outlive the members.
    std::size_t begin;
    std::size_t end;
};

// Specialised for each options type; read_variant picks one by the type of the request's
// `options`.
template <class T>
json::Read<T> read_options(json::Parser& p);

template <>
json::Read<speed::SpeedOptions> read_options(json::Parser& p) {
    speed::SpeedOptions o;
    auto st = json::read_object(p, "struct SpeedOptions", {"size", "random_seconds"}, 0,
                                [&](std::size_t i, json::Parser& q) -> json::Status {
                                    // The index is the place in the name list above: 0 is "size",
                                    // anything else "random_seconds". Reordering the names would
                                    // swap the fields.
                                    if (i == 0) {
                                        ZV_TRY_ASSIGN(o.size, q.read_u64());
                                    } else {
                                        ZV_TRY_ASSIGN(o.random_seconds, q.read_f64());
                                    }
                                    return {};
                                });
    if (!st) return fail(std::move(st).error());
    return o;
}

template <>
json::Read<free_space::FreeSpaceOptions> read_options(json::Parser& p) {
    free_space::FreeSpaceOptions o;
    auto st = json::read_object(
        p, "struct FreeSpaceOptions", {"size", "keep_free"}, 0, [&](std::size_t i, json::Parser& q) -> json::Status {
            if (i == 0) {
                ZV_TRY_ASSIGN(o.size, q.read_u64());
                return {};
            }
            return json::read_optional(q, o.keep_free, [](json::Parser& r) { return r.read_u64(); });
        });
    if (!st) return fail(std::move(st).error());
    return o;
}

template <>
json::Read<read_files::ReadFilesOptions> read_options(json::Parser& p) {
    read_files::ReadFilesOptions o;
    auto st = json::read_object(p, "struct ReadFilesOptions", {"max_listed"}, 0,
                                [&](std::size_t, json::Parser& q) -> json::Status {
                                    ZV_TRY_ASSIGN(o.max_listed, q.read_u64());
                                    return {};
                                });
    if (!st) return fail(std::move(st).error());
    return o;
}

// Reads the variant's own members from the values set aside. Faults here carry
// no position: the members are read after the whole text was.
template <class Req>
json::Read<Req> read_variant(std::string_view doc, const std::vector<Member>& members, std::string_view path_key,
                             bool with_options) {
    Req req;
    bool have_path = false, have_options = false;
    for (const auto& m : members) {
        const bool is_path = m.key == path_key;
        const bool is_options = with_options && m.key == "options";
        // Members belonging to other kinds are passed over, so a speed request with a "target"
        // still parses. Duplicates are likewise refused just for the members this kind uses.
        if (!is_path && !is_options) continue;
        bool& seen = is_path ? have_path : have_options;
        if (seen) return fail(json::Parser::plain("duplicate field `" + m.key + "`"));
        seen = true;
        // Reads the one value in place, bounded by its offsets.
        json::Parser q(doc, m.begin, m.end);
        if (is_path) {
            auto s = q.read_string();
            if (!s) return fail(json::Parser::plain(std::move(s).error().description));
            // Decided at compile time because FsCheckRequest is filled through `target` and the
            // others through `path`; a plain `if` would have to compile both.
            if constexpr (std::is_same_v<Req, FsCheckRequest>) {
                req.target = std::move(*s);
            } else {
                req.path = std::move(*s);
            }
        } else if constexpr (!std::is_same_v<Req, FsCheckRequest>) {
            auto o = read_options<decltype(req.options)>(q);
            if (!o) return fail(json::Parser::plain(std::move(o).error().description));
            req.options = std::move(*o);
        }
    }
    // The path is required, while absent options leave the request with the values it was
    // constructed with.
    if (!have_path) return fail(json::Parser::plain("missing field `" + std::string(path_key) + "`"));
    return req;
}

json::Read<JobRequest> read_request(std::string_view text) {
    json::Parser p(text);
    auto begun = p.begin_object("internally tagged enum JobRequest");
    if (!begun) return fail(std::move(begun).error());
    // "type" may come after the members whose meaning depends on it, as in {"path": "/x", "type":
    // "speed"}. Those values are therefore set aside by position and read once the kind is known.
    std::optional<std::size_t> type;
    std::vector<Member> members;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(bool more, p.next_key(key));
        if (!more) break;
        if (key == "type") {
            if (type) return fail(p.error_at("duplicate field `type`", p.key_end()));
            ZV_TRY_ASSIGN(type, p.read_enum(kKinds));
        } else if (key == "path" || key == "target" || key == "options") {
            ZV_TRY_ASSIGN(auto span, p.skip());
            members.push_back({key, span.first, span.second});
        } else {
            ZV_TRY(p.skip());
        }
    }
    if (!type) return fail(p.error("missing field `type`"));
    JobRequest req;
    switch (*type) {
        case 0: {
            ZV_TRY_ASSIGN(req.test, read_variant<SpeedRequest>(text, members, "path", true));
            break;
        }
        case 1: {
            ZV_TRY_ASSIGN(req.test, read_variant<FreeSpaceRequest>(text, members, "path", true));
            break;
        }
        case 2: {
            ZV_TRY_ASSIGN(req.test, read_variant<ReadFilesRequest>(text, members, "path", true));
            break;
        }
        default: {
            ZV_TRY_ASSIGN(req.test, read_variant<FsCheckRequest>(text, members, "target", false));
            break;
        }
    }
    // Comes after the variant is read, so a fault in the kind's own members is reported ahead of
    // one found here.
    ZV_TRY(p.finish());
    return req;
}

void write_result(json::Writer& w, const JobResult& r) {
    w.begin_object();
    w.member("kind", kKinds[r.index()]);
    // The record writes its members into the object already open, so they sit beside "kind" rather
    // than nested under it.
    std::visit([&](const auto& rec) { rec.write_members(w); }, r);
    w.end_object();
}

constexpr const char* kFault = "Something went wrong inside the zelvar engine";

}  // namespace

std::string_view JobRequest::kind() const { return kKinds[test.index()]; }

Result<JobRequest> parse_request(std::string_view text) {
    auto r = read_request(text);
    if (!r) return fail(error::Error::invalid_argument("The request isn't valid: " + r.error().message()));
    return std::move(*r);
}

// The names must stay in the order of the JobState enumerators, whose values index them.
std::string_view state_name(JobState s) {
    static constexpr std::string_view kNames[] = {"running", "paused", "completed", "failed", "cancelled"};
    return kNames[static_cast<int>(s)];
}

std::string JobSnapshot::to_json() const {
    json::Writer w;
    w.begin_object().member("kind", kind).member("state", state_name(state)).member("pausable", pausable);
    w.key("progress");
    progress.write(w);
    if (result) {
        w.key("result");
        write_result(w, *result);
    }
    if (error) {
        w.key("error");
        // Written raw because job_thread stores the error as finished JSON; writing it as a string
        // would quote it a second time.
        w.raw(*error);
    }
    w.end_object();
    return w.take();
}

Result<JobResult> run_request(const JobRequest& request, const control::Control& control,
                              const control::ProgressSink& progress) {
    return std::visit(
        [&](const auto& r) -> Result<JobResult> {
            using R = std::decay_t<decltype(r)>;
            // Each check returns a result type of its own; this lifts it into the common variant
            // and passes an error through unchanged.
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
    // Set before the worker starts and not changed afterwards, which is why deliver reads it
    // without the lock.
    SnapshotCallback callback;

    JobSnapshot copy() const {
        std::lock_guard lock(mu);
        return snapshot;
    }
    // Deliveries never hold the lock, and a callback's fault stays with it.
    void deliver(const JobSnapshot& s) const {
        if (!callback) return;
        try {
            // Runs on the worker for progress and the end, but on the caller's thread for pause
            // and resume, so two calls can overlap.
            callback(s);
        } catch (...) {
        }
    }
};

namespace {

// Holds the shared block by value, which keeps it alive if the Job is destroyed while this thread
// still runs.
void job_thread(std::shared_ptr<Job::Shared> shared, JobRequest request, std::string name) {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    const control::ProgressSink sink = [&shared](const control::Progress& p) {
        JobSnapshot copy;
        {
            std::lock_guard lock(shared->mu);
            shared->snapshot.progress = p;
            copy = shared->snapshot;
        }
        shared->deliver(copy);
    };
    Result<JobResult> outcome = fail(error::Error::internal(kFault));
    // A fault inside a test still ends the job, so waiting on it always ends.
    try {
        outcome = run_request(request, shared->control, sink);
    } catch (...) {
        outcome = fail(error::Error::internal(kFault));
    }
    JobSnapshot copy;
    {
        std::lock_guard lock(shared->mu);
        auto& s = shared->snapshot;
        // The outcome alone decides the final state: a cancel that arrives after the check has
        // succeeded still ends as Completed. A cancelled job carries neither result nor error.
        if (outcome) {
            s.state = JobState::Completed;
            s.result = std::move(*outcome);
        } else if (outcome.error().kind() == error::Kind::Cancelled) {
            s.state = JobState::Cancelled;
        } else {
            s.state = JobState::Failed;
            s.error = outcome.error().to_json();
        }
        copy = s;
    }
    shared->deliver(copy);
}

}  // namespace

Result<std::unique_ptr<Job>> Job::start(JobRequest request, SnapshotCallback callback) {
    auto shared = std::make_shared<Shared>();
    shared->callback = std::move(callback);
    shared->snapshot.kind = std::string(request.kind());
    shared->snapshot.pausable = !std::holds_alternative<FsCheckRequest>(request.test);
    // Made before the thread, so if starting the thread throws, the destructor finds nothing to
    // join.
    std::unique_ptr<Job> job(new Job(shared));
    // Linux allows thread names of 15 characters; the longest here, "zv-free_space" and
    // "zv-read_files", have 13.
    std::string name = "zv-" + shared->snapshot.kind;
    try {
        // The worker may deliver its first snapshot before start has returned the Job to the
        // caller.
        job->thread_ = std::thread(job_thread, shared, std::move(request), std::move(name));
    } catch (const std::system_error& e) {
        return fail(error::Error::internal(e.code().message()));
    }
    return job;
}

Result<std::unique_ptr<Job>> Job::start_json(std::string_view request, JsonCallback callback) {
    ZV_TRY_ASSIGN(JobRequest req, parse_request(request));
    SnapshotCallback adapter;
    // An empty callback leaves the adapter empty too, so no JSON is written for nobody.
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
    return start(std::move(req), std::move(adapter));
}

Job::~Job() {
    // Must precede the join, which would otherwise wait for the check to run its full course.
    shared_->control.cancel();
    if (thread_.joinable()) {
        // A thread can't join itself: join would throw, and an exception leaving a destructor ends
        // the program.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // dropped from inside its own delivery: it finishes on its own
        else
            thread_.join();
    }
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

// Just passes the request on; the state turns to Cancelled when the check returns with that error.
void Job::cancel() { shared_->control.cancel(); }

JobSnapshot Job::snapshot() const { return shared_->copy(); }

void Job::set_state(JobState from, JobState to) {
    JobSnapshot copy;
    {
        std::lock_guard lock(shared_->mu);
        // Comparing and changing under one lock keeps a late pause from overwriting a final state:
        // on a Completed job, `from` is Running, so nothing changes and nothing is delivered.
        if (shared_->snapshot.state != from) return;
        shared_->snapshot.state = to;
        copy = shared_->snapshot;
    }
    shared_->deliver(copy);
}

// Polls until the state is final, or returns nullopt at the deadline. Without a timeout it must
// not be called from a progress delivery, since the worker it waits for would be the one waiting.
std::optional<JobSnapshot> Job::wait(std::optional<std::chrono::milliseconds> timeout) const {
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;) {
        JobSnapshot s = snapshot();
        // Checked before the deadline, so a timeout of zero still returns a job that has finished.
        if (is_final(s.state)) return s;
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) return std::nullopt;
        auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(poll_step);
        // Shortens the last sleep to the time left: with 3 ms to go and a longer step, it sleeps 3
        // ms.
        if (deadline) step = std::min(step, *deadline - now);
        std::this_thread::sleep_for(step);
    }
}

}  // namespace zelvar::checks
