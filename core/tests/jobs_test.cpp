// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core_tests/callback_gone.hpp"
#include "test_helpers/jobs_test_util.hpp"
#include "test_helpers/paths.hpp"

namespace jobs_test {

namespace checks = zelvar::checks;
namespace control = zelvar::control;
using checks::Job;
using checks::JobState;
using zelvar::testing::ScratchDir;
using namespace std::chrono_literals;

namespace {

// Returns the refusal's text, or "(valid)" when the request is accepted, so a wrongly accepted
// request fails the caller's comparison with a readable word. Each refusal must also carry code 5.
std::string request_error(std::string_view text) {
    auto r = checks::parse_request(text);
    if (r) return "(valid)";
    EXPECT_EQ(r.error().code(), 5);
    return r.error().message();
}

// Collects what a job delivers, from any thread.
struct Recorder {
    std::mutex mu;
    std::vector<checks::JobSnapshot> got;
    // The callback holds a bare pointer to this Recorder, so the Recorder has to outlive the job's
    // deliveries. The tests declare it before the job, and locals are destroyed in reverse order.
    checks::SnapshotCallback callback() {
        return [this](const checks::JobSnapshot& s) {
            std::lock_guard lock(mu);
            got.push_back(s);
        };
    }
    // Hands out a copy made under the lock, so a test can walk the snapshots while the job's
    // thread goes on appending.
    std::vector<checks::JobSnapshot> all() {
        std::lock_guard lock(mu);
        return got;
    }
    // Takes the lock through all(), so it must not be called with mu held: std::mutex can't be
    // locked twice by one thread.
    int count(JobState st) {
        int n = 0;
        for (const auto& s : all()) n += s.state == st;
        return n;
    }
};

// Polls every 5 ms against the steady clock, which clock changes don't move. The last call after
// the deadline catches a condition that came true during the final sleep.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// A speed job that runs until cancelled.
std::string long_speed_request(const ScratchDir& dir) {
    // The path goes into the JSON unescaped, so it may hold no quote or backslash. The 120 seconds
    // outlast the 60 s the tests wait at most with a limit, so a cancel that went unheard shows as
    // a timed-out wait.
    return R"({"type":"speed","path":")" + dir.path() + R"(","options":{"size":0,"random_seconds":120}})";
}

}  // namespace

TEST(JobsRequest, DefaultsAndAcceptedForms) {
    auto rf = checks::parse_request(R"({"type":"read_files","path":"/x"})");
    ASSERT_TRUE(rf);
    EXPECT_EQ(std::get<checks::ReadFilesRequest>(rf->test).options.max_listed, 1000u);

    // An empty options object and no options at all must give the same defaults: 1073741824 bytes,
    // which is 1 GiB, and 5 seconds.
    for (const char* text : {R"({"type":"speed","path":"/v","options":{}})", R"({"type":"speed","path":"/v"})"}) {
        auto sp = checks::parse_request(text);
        ASSERT_TRUE(sp) << text;
        const auto& o = std::get<checks::SpeedRequest>(sp->test).options;
        EXPECT_EQ(o.size, 1073741824u);
        EXPECT_EQ(o.random_seconds, 5.0);
    }

    // Covers what the parser lets through: "type" after other members, unknown members at both
    // levels with nested values, a null keep_free that counts as not given, and a newline after
    // the object.
    auto fs = checks::parse_request(
        "{\"path\":\"/v\",\"x\":[1,{}],\"type\":\"free_space\",\"options\":{\"size\":0,\"keep_free\":null,"
        "\"other\":true}}\n");
    ASSERT_TRUE(fs) << fs.error().message();
    EXPECT_EQ(std::get<checks::FreeSpaceRequest>(fs->test).path, "/v");
    EXPECT_FALSE(std::get<checks::FreeSpaceRequest>(fs->test).options.keep_free);

    // A whole number is accepted where the field is floating point; the reverse, 1.5 for a u64, is
    // among the refusals below.
    auto secs = checks::parse_request(R"({"type":"speed","path":"/v","options":{"random_seconds":2}})");
    ASSERT_TRUE(secs);
    EXPECT_EQ(std::get<checks::SpeedRequest>(secs->test).options.random_seconds, 2.0);

    // The target comes back with its spaces, so the parser doesn't trim it. Null options pass for
    // fs_check, while read_files refuses them.
    auto check = checks::parse_request(R"({"type":"fs_check","target":" sdb1 ","options":null})");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind(), checks::JobKind::FsCheck);
    EXPECT_EQ(std::get<checks::FsCheckRequest>(check->test).target, " sdb1 ");
}

TEST(JobsRequest, Refusals) {
    const std::string lead = "The request isn't valid: ";
    // Columns count from 1 and point at the character where the fault is known. In {"path":"/v"}
    // the closing brace is the 13th character, and a missing type is certain only there; a second
    // "type" key ends at column 22, before its value is read.
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {R"({"path":"/v"})", "missing field `type` at line 1 column 13"},
        {R"({"type":"Speed","path":"/v"})",
         "unknown variant `Speed`, expected one of `speed`, `free_space`, `read_files`, `fs_check` at line 1 "
         "column 15"},
        {R"({"type":"fs_check","path":"/v"})", "missing field `target`"},
        {R"({"type":"speed","path":"/a","path":"/b"})", "duplicate field `path`"},
        {R"({"type":"speed","type":"speed","path":"/b"})", "duplicate field `type` at line 1 column 22"},
        {R"({"type":"speed","path":"/v","options":{"size":1.5}})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"speed","path":"/v","options":{"size":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"free_space","path":"/v","options":{"size":"1"}})", "invalid type: string \"1\", expected u64"},
        {R"({"type":"free_space","path":"/v","options":{"keep_free":-5}})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"type":"read_files","path":"/v","options":null})", "invalid type: null, expected struct ReadFilesOptions"},
        {R"({"type":"read_files","path":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"speed","path":"/v"} {})", "trailing characters at line 1 column 30"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_error(c.text), lead + c.message) << c.text;
    // Only the start is compared here, so the position given after the text for a cut-off request
    // is left open.
    EXPECT_TRUE(request_error(R"({"type":"speed","path":"/v")").starts_with(lead + "EOF while parsing an object"));
}

TEST(JobsSnapshot, JsonForms) {
    checks::JobSnapshot s;
    s.kind = checks::JobKind::ReadFiles;
    // The whole text is compared, which fixes the order of the members and shows that an unset
    // rate, result or error is left out rather than written as null.
    EXPECT_EQ(s.to_json(),
              R"({"kind":"read_files","state":"running","pausable":true,"progress":{"phase":"","bytes_done":0,)"
              R"("bytes_total":0,"total_is_estimate":false,"files_done":0}})");

    // JSON has no NaN, so a rate that is set but not a number is written as null, unlike an unset
    // one, which has no member.
    s.progress.rate = std::nan("");
    s.progress.phase = control::Phase::Read;
    EXPECT_NE(s.to_json().find(R"("files_done":0,"rate":null})"), std::string::npos);

    checks::read_files::ReadFilesResult r;
    r.root = "/r";
    // One entry without an offset and one with: the first must be written with no "offset" member,
    // the second with 2097152.
    r.unreadable.push_back({"/r/a", "bad", std::nullopt});
    r.unreadable.push_back({"/r/b", "worse", 2097152});
    r.ok = false;
    s.state = JobState::Completed;
    s.progress = {};
    s.result = r;
    const std::string json = s.to_json();
    EXPECT_NE(json.find(R"("result":{"kind":"read_files","root":"/r","files_read":0,)"), std::string::npos);
    EXPECT_NE(json.find(R"("unreadable":[{"path":"/r/a","error":"bad"},)"
                        R"({"path":"/r/b","error":"worse","offset":2097152}])"),
              std::string::npos);

    checks::JobSnapshot f;
    f.kind = checks::JobKind::FsCheck;
    f.pausable = false;
    f.state = JobState::Failed;
    // The error is kept as JSON text and must land in the snapshot as an object, not as a quoted
    // string.
    f.error = zelvar::error::Error::tool("diskutil: x").to_json();
    EXPECT_TRUE(f.to_json().ends_with(R"(,"error":{"code":9,"kind":"tool","message":"diskutil: x"}})"));

    checks::fs_check::FsCheckResult c;
    c.target = "t";
    c.exit_code = -1;
    checks::JobSnapshot done;
    done.kind = checks::JobKind::FsCheck;
    done.state = JobState::Completed;
    done.result = c;
    // An fsck_exit_code that was not set leaves no member, but exit_code -1 and the empty message
    // are real values and are still written.
    EXPECT_EQ(done.to_json().find("fsck_exit_code"), std::string::npos);
    EXPECT_NE(done.to_json().find(R"("exit_code":-1,"message":"")"), std::string::npos);
}

TEST(JobsControl, CheckpointStopwatchAndThrottle) {
    control::Control c;
    // With no pause pending the checkpoint returns at once with a span of zero, so a caller can
    // exclude whatever span it gets without asking whether there was a pause.
    EXPECT_EQ(*c.checkpoint(), 0ns);

    // A paused checkpoint returns the paused span on resume…
    c.pause();
    // The resume has to come from another thread, since checkpoint() blocks this one. Sleeping 120
    // ms for a bound of 100 ms leaves some slack for the checkpoint being entered after the sleep
    // has begun.
    std::thread resumer([&] {
        std::this_thread::sleep_for(120ms);
        c.resume();
    });
    auto span = c.checkpoint();
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    resumer.join();
    ASSERT_TRUE(span);
    EXPECT_GE(*span, 100ms);

    // …and the cancelled error on a cancel, without a resume.
    c.pause();
    std::thread canceller([&] {
        std::this_thread::sleep_for(60ms);
        c.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto stopped = c.checkpoint();
    canceller.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code(), 6);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // at the next step, not held paused

    control::Stopwatch sw;
    // The reading has a floor of 1e-9 seconds, so a rate divided by it stays finite. Excluding an
    // hour from a watch just started would make the time negative, and the floor holds there too.
    EXPECT_GE(sw.secs(), 1e-9);
    sw.exclude(1h);
    EXPECT_EQ(sw.secs(), 1e-9);

    int passed = 0;
    control::ProgressSink sink = [&](const control::Progress&) { ++passed; };
    control::Throttle th(sink);
    // The first emit passes and the second, right behind it, is dropped, so the count is 1. The
    // forced one passes despite the interval (2), and after 110 ms an ordinary one is due again
    // (3).
    th.emit({});
    th.emit({});
    EXPECT_EQ(passed, 1);
    th.emit({}, true);
    EXPECT_EQ(passed, 2);
    std::this_thread::sleep_for(110ms);
    EXPECT_TRUE(th.due());
    th.emit({});
    EXPECT_EQ(passed, 3);
}

// A result reads back whatever the order of its members, its kind first or last; a member given
// twice, or one of the wrong kind, is refused where it stands.
TEST(JobsSnapshot, ResultsReadBack) {
    const auto read = [](std::string_view text) {
        zelvar::json::Parser p(text);
        return checks::read_result(p);
    };
    // The kind stands between the other members here, so the reader has to hold on to what came
    // before it until it knows which result to fill.
    auto check = read(R"({"outcome":"errors_left","ok":false,"kind":"fs_check","fsck_exit_code":4})");
    ASSERT_TRUE(check) << check.error().description;
    EXPECT_EQ(std::get<checks::fs_check::FsCheckResult>(*check).outcome, checks::fs_check::Outcome::ErrorsLeft);
    EXPECT_EQ(std::get<checks::fs_check::FsCheckResult>(*check).fsck_exit_code, 4);
    // Each text fails for its own reason: a repeated member, a repeated kind, no kind, a negative
    // count and an unknown kind.
    for (const char* bad : {R"({"kind":"speed","seconds":1,"seconds":2})", R"({"kind":"speed","kind":"speed"})",
                            R"({"seconds":1})", R"({"kind":"read_files","files_read":-1})", R"({"kind":"smart"})"})
        EXPECT_FALSE(read(bad)) << bad;
    auto duplicate = read(R"({"kind":"speed","seconds":1,"seconds":2})");
    EXPECT_NE(duplicate.error().description.find("duplicate field `seconds`"), std::string::npos)
        << duplicate.error().description;
}

TEST(JobsJob, FailureArrivesAsAFailedSnapshot) {
    Recorder rec;
    // start_json delivers each snapshot as text; parsing it back here lets the comparison below
    // cover both the writer and the reader.
    auto job = Job::start_json(R"({"type":"read_files","path":"/no/such/zv-folder"})", [&](std::string_view json) {
        std::lock_guard lock(rec.mu);
        zelvar::json::Parser p(json);
        rec.got.push_back(checks::read_snapshot(p).value());
    });
    // Starting succeeds although the folder doesn't exist: the path is looked at once the job
    // runs, so the failure comes through wait(). A request that can't be parsed is refused by the
    // start itself, as at the end of this test.
    ASSERT_TRUE(job);
    auto last = (*job)->wait(10s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, JobState::Failed);
    const std::string json = last->to_json();
    EXPECT_TRUE(
        json.ends_with(R"("error":{"code":1,"kind":"not_found","message":"/no/such/zv-folder doesn't exist"}})"))
        << json;
    // The same text again, at once.
    EXPECT_EQ((*job)->wait(0ms)->to_json(), json);
    // Polled, because wait() may return before the callback has been called with the final
    // snapshot.
    ASSERT_TRUE(eventually([&] { return rec.all().size() == 1; }));
    EXPECT_EQ(rec.all()[0].to_json(), json);  // only the final snapshot, as text that reads back

    auto bad = Job::start_json("{\"type\":\"speed\"}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "The request isn't valid: missing field `path`");
}

TEST(JobsJob, PauseResumeAndCancel) {
    ScratchDir dir;
    Recorder rec;
    auto job = Job::start(*checks::parse_request(long_speed_request(dir)), rec.callback());
    ASSERT_TRUE(job);
    // Waits for a named phase, so there is progress for the cancelled snapshot to keep; the check
    // on last->progress below relies on it.
    ASSERT_TRUE(eventually([&] { return (*job)->snapshot().progress.phase != control::Phase::None; }));

    (*job)->resume();  // running: nothing to deliver
    EXPECT_EQ(rec.count(JobState::Running) + rec.count(JobState::Paused), static_cast<int>(rec.all().size()));
    const auto before = rec.count(JobState::Paused);
    (*job)->pause();
    (*job)->pause();
    // Read without polling, so the pause must have been delivered by the time pause() returns. The
    // second pause finds the job already paused and adds nothing.
    EXPECT_EQ(rec.count(JobState::Paused), before + 1);
    EXPECT_EQ((*job)->snapshot().state, JobState::Paused);
    // A wait that runs out of time returns empty and leaves the job as it was.
    EXPECT_FALSE((*job)->wait(200ms));  // still unfinished

    // Progress while paused keeps the paused state; a cancel ends the pause.
    const auto t0 = std::chrono::steady_clock::now();
    (*job)->cancel();
    auto last = (*job)->wait(60s);
    ASSERT_TRUE(last);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // at the next step, not held paused
    EXPECT_EQ(last->state, JobState::Cancelled);
    // A cancel is a state of its own: it brings neither a partial result nor an error.
    EXPECT_FALSE(last->result);
    EXPECT_FALSE(last->error);
    EXPECT_NE(last->progress.phase, control::Phase::None);  // the last progress is kept

    // Calls on a finished job change nothing.
    const auto delivered = rec.all().size();
    (*job)->pause();
    (*job)->resume();
    (*job)->cancel();
    EXPECT_EQ((*job)->snapshot().state, JobState::Cancelled);
    job->reset();
    EXPECT_EQ(rec.all().size(), delivered);
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsJob, APausedJobsLastNewsIsThePause) {
    // The job's first progress is made before the pause and heard after it: the caller's last
    // word before the end must still be the pause, not that progress.
    ScratchDir dir;
    std::mutex mu;
    std::vector<JobState> heard;
    // Two promises fix the order of events: the callback reports that it is inside the first
    // Running delivery, then stays there until the pause has been made.
    std::promise<void> delivering, paused;
    auto paused_seen = paused.get_future();
    std::atomic<bool> first{true};
    const auto record = [&](const checks::JobSnapshot& s) {
        std::lock_guard lock(mu);
        heard.push_back(s.state);
    };
    auto job = Job::start(*checks::parse_request(long_speed_request(dir)), [&](const checks::JobSnapshot& s) {
        // The exchange lets one delivery alone take this branch; a second set_value on the same
        // promise would throw.
        if (s.state == JobState::Running && first.exchange(false)) {
            delivering.set_value();
            paused_seen.wait();
        }
        record(s);
    });
    ASSERT_TRUE(job);
    // From here the job's thread is held inside the callback, with its progress made but not yet
    // recorded.
    delivering.get_future().wait();
    (*job)->pause();
    // The callback is let go after pause() has returned, so pause() must not wait for a delivery
    // in progress: each would then wait for the other.
    paused.set_value();
    (*job)->cancel();
    ASSERT_TRUE((*job)->wait());
    // Frees the job, and with it its thread, before heard is read and before the locals the
    // callback refers to are gone.
    job->reset();

    std::lock_guard lock(mu);
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard.back(), JobState::Cancelled);
    // With three entries the order is Running, Paused, Cancelled, and this looks at index 1. Had
    // the pause been delivered while the first callback was held, Running would stand here
    // instead.
    EXPECT_EQ(heard[heard.size() - 2], JobState::Paused);
}

TEST(JobsJob, FreeingARunningJobCancelsAndJoins) {
    ScratchDir dir;
    Recorder rec;
    auto job = Job::start(*checks::parse_request(long_speed_request(dir)), rec.callback());
    ASSERT_TRUE(job);
    // Makes sure the job has begun delivering, so the free below meets a running job and not one
    // yet to start.
    ASSERT_TRUE(eventually([&] { return !rec.all().empty(); }));
    // Blocks until the job has ended, which is why the next lines read the last snapshot and the
    // folder without polling.
    job->reset();
    ASSERT_FALSE(rec.all().empty());
    EXPECT_EQ(rec.all().back().state, JobState::Cancelled);
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsJob, FreedFromInsideItsOwnDeliveryDeliversNoMore) {
    // The free returns at once, the job runs to its end on its thread (leaving nothing behind) and
    // calls nobody after that delivery, so the callback's context may go as soon as the free has
    // returned (a later delivery would touch freed memory).
    ScratchDir dir;
    std::unique_ptr<Job> job;
    // The first delivery can come before start() has returned and job is filled in. The callback
    // waits for this promise, so its reset() frees the stored job and not an empty pointer.
    std::promise<void> stored;
    auto calls = std::make_shared<std::atomic<int>>(0);
    // A raw allocation, so the callback can delete it at the exact moment the free has returned.
    // The call counter is shared instead, as the test still reads it afterwards.
    auto* context = new std::atomic<int>(0);
    auto alive = std::make_shared<callback_gone::CallbackGone>();
    auto gone = alive->future();
    // The future is turned into a shared one because a plain future can't be copied, and a lambda
    // holding it couldn't be either.
    auto started = Job::start(
        *checks::parse_request(long_speed_request(dir)),
        [&job, ready = stored.get_future().share(), calls, context, alive](const checks::JobSnapshot&) {
            context->fetch_add(1);
            if (calls->fetch_add(1) > 0) return;
            ready.wait();
            job.reset();  // on the job thread: must not wait for itself
            delete context;
        });
    // Drops the test's own reference, leaving those held by the callback. The future can then
    // become ready when the callback itself is destroyed.
    alive.reset();
    ASSERT_TRUE(started);
    job = std::move(*started);
    stored.set_value();
    // With the job freed there is no wait() to call, so the end of the callback stands for the end
    // of the job. The count and the folder are checked after it, when nothing more can change
    // them.
    ASSERT_EQ(gone.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsJob, FsCheckCannotBePaused) {
    ScratchDir dir;
    const std::string script = dir / "slow-check";
    // The echo gives the job something to report, and exec replaces the shell with sleep, so
    // stopping the process stops the sleep too. The temporary stream closes at the end of this
    // statement, before the script is run.
    std::ofstream(script) << "#!/bin/sh\necho starting\nexec sleep 30\n";
    ::chmod(script.c_str(), 0755);
    ::setenv(checks::fs_check::kToolEnv, script.c_str(), 1);
    Recorder rec;
    auto job = Job::start(*checks::parse_request(R"({"type":"fs_check","target":"/"})"), rec.callback());
    ASSERT_TRUE(job);
    EXPECT_FALSE((*job)->snapshot().pausable);
    ASSERT_TRUE(eventually([&] { return !rec.all().empty(); }));
    (*job)->pause();
    // The pause is ignored altogether: no snapshot is delivered and the state stays Running.
    EXPECT_EQ(rec.count(JobState::Paused), 0);
    EXPECT_EQ((*job)->snapshot().state, JobState::Running);
    (*job)->cancel();
    // Five seconds is well short of the script's 30, so a job that ends in time was cut off and
    // didn't just run out.
    auto last = (*job)->wait(5s);
    ::unsetenv(checks::fs_check::kToolEnv);
    // Checked after the variable is unset, so a failure here doesn't leave the slow script in
    // place for later tests.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, JobState::Cancelled);
}

TEST(JobsJob, EveryKindEndToEnd) {
    ScratchDir dir;
    std::ofstream(dir / "a.txt") << std::string(5000, 'a');
    const std::string img = dir / "disk.img";
    // Needs mkfs.ext4 on the computer; where the command fails, the fs_check case is skipped below
    // and the other three still run.
    const bool ext4 = std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q " + img + " 2>/dev/null").c_str()) == 0;
    ::setenv(checks::fs_check::kToolEnv, zelvar::testing::fsck_tool(), 1);
    struct Case {
        std::string request;
        std::vector<std::string> phases;  // in order, each run of repeats counted once
    } cases[] = {
        {R"({"type":"speed","path":")" + dir.path() + R"(","options":{"size":0,"random_seconds":0.5}})",
         {"seq_write", "seq_read", "random_write", "random_read", "done"}},
        {R"({"type":"free_space","path":")" + dir.path() + R"(","options":{"size":67108864,"keep_free":0}})",
         {"write", "verify", "done"}},
        {R"({"type":"read_files","path":")" + dir.path() + R"("})", {"read", "done"}},
        {R"({"type":"fs_check","target":")" + img + R"("})", {"check", "done"}},
    };
    for (const auto& c : cases) {
        if (c.request.find("fs_check") != std::string::npos && !ext4) continue;
        Recorder rec;
        auto job = Job::start(*checks::parse_request(c.request), rec.callback());
        ASSERT_TRUE(job);
        (*job)->pause();  // held at its first checkpoint until resumed
        const auto held = (*job)->snapshot();
        // The pause may have had no effect, as with fs_check, or the job may have ended first. The
        // progress is compared only when the job is really held.
        if (held.pausable && held.state == JobState::Paused) {
            std::this_thread::sleep_for(150ms);
            EXPECT_EQ((*job)->snapshot().progress, held.progress) << c.request;
        }
        (*job)->resume();
        auto last = (*job)->wait(60s);
        ASSERT_TRUE(last) << c.request;
        EXPECT_EQ(last->state, JobState::Completed) << last->to_json();
        ASSERT_TRUE(last->result);
        EXPECT_NE(last->to_json().find(R"("result":{"kind":")" + std::string(checks::to_string(last->kind)) + "\""),
                  std::string::npos);
        // Runs of the same phase are folded into one entry and unnamed phases are skipped, so what
        // remains can be held against the expected list.
        std::vector<std::string> phases;
        for (const auto& s : rec.all())
            if (const std::string ph(control::to_string(s.progress.phase));
                !ph.empty() && (phases.empty() || phases.back() != ph))
                phases.push_back(ph);
        // The throttle may swallow a short phase whole, but the order holds and "done" ends it.
        std::size_t at = 0;
        // The index moves forward only. For the speed case, seq_write, random_write, done gives 0,
        // 2, 4 and passes; a seq_read after random_write would run to 5, the end of the list, and
        // fail.
        for (const auto& ph : phases) {
            while (at < c.phases.size() && c.phases[at] != ph) ++at;
            EXPECT_LT(at, c.phases.size()) << ph << " out of order in " << c.request;
        }
        // Must stop the test here, since front() and back() on an empty vector are undefined.
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.front(), c.phases.front());
        EXPECT_EQ(phases.back(), "done");
    }
    ::unsetenv(checks::fs_check::kToolEnv);
    // The folder still holds a.txt at this point, so an empty answer speaks of what the jobs made
    // and not of an empty folder.
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(JobsSimulated, EveryKindTouchesNothingAndReportsThePace) {
    // A path that isn't there: a simulated test never looks at it.
    const std::string pace =
        R"("simulate":{"read_mb_s":2000,"write_mb_s":1000,"iops":50000,"used":40000000000,"free":600000000000,)"
        R"("seconds":0.3})";
    const std::string path = "/nonexistent/demo volume";
    struct Case {
        std::string request;
        std::vector<std::string> phases;
    } cases[] = {
        {R"({"type":"read_files","path":")" + path + R"(",)" + pace + "}", {"read", "done"}},
        {R"({"type":"free_space","path":")" + path + R"(","options":{"size":4294967296},)" + pace + "}",
         {"write", "verify", "done"}},
        {R"({"type":"speed","path":")" + path + R"(","options":{"size":268435456,"random_seconds":5},)" + pace + "}",
         {"seq_write", "seq_read", "random_write", "random_read", "done"}},
        {R"({"type":"fs_check","target":")" + path + R"(",)" + pace + "}", {"check", "done"}},
    };
    for (const auto& c : cases) {
        auto request = checks::parse_request(c.request);
        ASSERT_TRUE(request) << request.error().message();
        ASSERT_TRUE(request->simulate);
        std::vector<std::string> phases;
        // Unlike the test above, an unnamed phase is recorded too and would match nothing in the
        // expected list, so each progress of a simulated run has to name its phase.
        const control::ProgressSink sink = [&](const control::Progress& p) {
            if (const std::string ph(control::to_string(p.phase)); phases.empty() || phases.back() != ph)
                phases.push_back(ph);
        };
        control::Control control;
        auto result = checks::simulate(*request, *request->simulate, control, sink);
        ASSERT_TRUE(result) << result.error().message();
        std::size_t at = 0;
        for (const auto& ph : phases) {
            while (at < c.phases.size() && c.phases[at] != ph) ++at;
            EXPECT_LT(at, c.phases.size()) << ph << " out of order in " << c.request;
        }
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.back(), "done");
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                // Each result type has its own members, so the branch is chosen at compile time;
                // with a plain if, the others wouldn't compile.
                if constexpr (std::is_same_v<R, checks::read_files::ReadFilesResult>) {
                    // The amount read is the "used" figure of the request: 40000000000 bytes at
                    // 2000 MB/s make the 20 seconds reported, though the run was asked to play in
                    // 0.3.
                    EXPECT_EQ(r.bytes_read, 40000000000u);
                    EXPECT_EQ(r.read_mb_s, 2000);
                    EXPECT_EQ(r.seconds, 20);  // the drive's time, not ours
                    EXPECT_TRUE(r.ok);
                    EXPECT_EQ(r.root, path);
                } else if constexpr (std::is_same_v<R, checks::free_space::FreeSpaceResult>) {
                    // The size asked for, 4 GiB, fits in the 600 GB given as free, so it is tested
                    // in full.
                    EXPECT_EQ(r.bytes_tested, 4294967296u);
                    EXPECT_EQ(r.bad_blocks, 0u);
                    EXPECT_TRUE(r.ok);
                } else if constexpr (std::is_same_v<R, checks::speed::SpeedResult>) {
                    EXPECT_EQ(r.seq_read_mb_s, 2000);
                    EXPECT_EQ(r.seq_write_mb_s, 1000);
                    EXPECT_EQ(r.random_read_iops, 50000);
                    EXPECT_EQ(r.file_size, 268435456u);
                } else {
                    EXPECT_EQ(r.outcome, checks::fs_check::Outcome::NoErrors);
                    EXPECT_TRUE(r.ok);
                    EXPECT_EQ(r.target, path);
                }
            },
            *result);
    }
}

TEST(JobsSimulated, RoomPauseAndCancelActAsARealTestsDo) {
    const std::string request =
        R"({"type":"free_space","path":"/v","options":{"size":0},"simulate":{"read_mb_s":100,"write_mb_s":100,)"
        R"("iops":100,"used":1000000000,"free":0}})";
    control::Control control;
    // No free space at all, so the simulated run must refuse as a full drive would, with an error
    // and not an empty result.
    auto none = checks::simulate(*checks::parse_request(request), *checks::parse_request(request)->simulate, control,
                                 [](const control::Progress&) {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), zelvar::error::Kind::NotEnoughSpace);

    // Through a job: held while paused, then cancelled.
    Recorder rec;
    // A terabyte at 1 MB/s keeps the job from finishing before the pause and the cancel reach it.
    // "seconds" is left out, and the request is still accepted.
    auto job = Job::start(*checks::parse_request(R"({"type":"read_files","path":"/v","simulate":{"read_mb_s":1,)"
                                                 R"("write_mb_s":1,"iops":1,"used":1000000000000,"free":0}})"),
                          rec.callback());
    ASSERT_TRUE(job);
    (*job)->pause();
    EXPECT_EQ((*job)->snapshot().state, JobState::Paused);
    (*job)->resume();
    (*job)->cancel();
    auto last = (*job)->wait(60s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, JobState::Cancelled);
    // The simulate block is checked while parsing, with the same wording as the options; its
    // figures are floating point, hence f64 where sizes say u64.
    EXPECT_EQ(checks::parse_request(R"({"type":"speed","path":"/v","simulate":{"iops":"x"}})").error().message(),
              "The request isn't valid: invalid type: string \"x\", expected f64");
}

}  // namespace jobs_test
