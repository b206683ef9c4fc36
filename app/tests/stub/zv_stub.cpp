// SPDX-License-Identifier: GPL-3.0-or-later
#include "zv_stub/zv_stub.hpp"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "zelvar_ffi.h"

// Answers the zv_ calls from scripted data held in one mutex-guarded state, doing no drive, job or
// storage work. An answering export records its arguments and pops its reply through take, then
// writes texts and status through answer, or answerWithHandle when it has a handle to give. The
// start, pause and scan exports also send scripted texts to callbacks, with the lock released.
// Tests script replies and events before the code under test calls in, and read the calls and
// counters afterwards. Scripts and counts carry over until reset.
struct ZVBackend {
    int tag;
};
struct ZVWatch {
    int tag;
};
struct ZVJob {
    int tag;
};
struct ZVStorage {
    int tag;
};

namespace stub {
namespace {

using Destroy = void (*)(void*);

// Everything a test can script or count sits here, so reset can clear it by assigning a fresh
// State. There is one callback slot for watches and one for jobs, so a later start replaces what
// an earlier one stored.
struct State {
    std::map<std::string, std::deque<Reply>> replies;
    std::vector<Call> calls;
    // Texts handed out and not yet released, by address; zv_string_free uses it to tell a valid
    // release from a bad one.
    std::set<char*> live;
    long bad = 0;
    long handed = 0;
    std::map<std::string, long> freed;
    std::vector<std::string> watchEvents, jobSnapshots, pauseSnapshots;
    std::vector<std::optional<std::string>> scanProgress;
    zv_callback watchCallback = nullptr;
    void* watchUser = nullptr;
    Destroy watchDestroy = nullptr;
    zv_callback jobCallback = nullptr;
    void* jobUser = nullptr;
    Destroy jobDestroy = nullptr;
    std::function<void()> scanning, cleaning;
};

std::recursive_mutex mutex;
State state;
// One static object per handle kind: every handle written for a kind has the same address, and the
// free functions must not delete it.
ZVBackend backend{1};
ZVWatch watch{2};
ZVJob job{3};
ZVStorage storage{4};

// Registers the copy in state.live, so it must be released through zv_string_free; a plain free
// would leave it counted as live.
char* handOut(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    std::lock_guard lock(mutex);
    state.live.insert(p);
    ++state.handed;
    return p;
}

// The call is recorded before a reply is looked up, so unscripted calls show up in calls() too.
// Replies are used first in, first out: with statuses 5 and 0 queued for one name, its first call
// gets 5, the second 0, and a third gets the default Reply, again 0.
Reply take(const std::string& fn, std::vector<std::optional<std::string>> args, std::uint32_t days = 0,
           bool record = false) {
    std::lock_guard lock(mutex);
    state.calls.push_back({fn, std::move(args), days, record});
    auto& queue = state.replies[fn];
    if (queue.empty()) return {};
    Reply r = queue.front();
    queue.pop_front();
    return r;
}

// Keeps NULL apart from an empty text, so a test can tell which one was passed.
std::optional<std::string> text(const char* p) { return p ? std::optional<std::string>(p) : std::nullopt; }

// The shared shape of every answer: error cleared, then the scripted texts written.
std::int32_t answer(const Reply& r, char** json, char** err) {
    if (err) *err = nullptr;
    // Without a scripted result *json keeps the value the caller gave it; only the error slot is
    // cleared beforehand. Texts don't depend on the status, so a reply may carry both a result and
    // an error.
    if (json && r.result) *json = handOut(*r.result);
    if (err && r.error) *err = handOut(*r.error);
    return r.status;
}

template <class H>
std::int32_t answerWithHandle(const Reply& r, H** out, H* handle, char** err) {
    // The handle is written whatever the status is; a Reply with handle = false leaves *out
    // untouched. Unlike json and err, out must not be NULL when a handle is written.
    if (r.handle) *out = handle;
    return answer(r, nullptr, err);
}

}  // namespace

void reset() {
    std::lock_guard lock(mutex);
    // Frees what is still live, so texts from before a reset must not be used afterwards. Stored
    // destroy-notifies are dropped without being called.
    for (char* p : state.live) std::free(p);
    state = State{};
}

void reply(const std::string& fn, Reply r) {
    std::lock_guard lock(mutex);
    state.replies[fn].push_back(std::move(r));
}

std::vector<Call> calls() {
    std::lock_guard lock(mutex);
    return state.calls;
}

std::optional<Call> last(const std::string& fn) {
    std::lock_guard lock(mutex);
    // Searches from the newest call back, so repeated calls of one name give the latest.
    for (auto it = state.calls.rbegin(); it != state.calls.rend(); ++it)
        if (it->fn == fn) return *it;
    return std::nullopt;
}

long liveTexts() {
    std::lock_guard lock(mutex);
    return static_cast<long>(state.live.size());
}

long badFrees() {
    std::lock_guard lock(mutex);
    return state.bad;
}

long handedOut() {
    std::lock_guard lock(mutex);
    return state.handed;
}

long freed(const std::string& kind) {
    std::lock_guard lock(mutex);
    // A kind that was never freed, or is misspelled, reads as 0.
    return state.freed[kind];
}

void onWatchStart(std::vector<std::string> events) {
    std::lock_guard lock(mutex);
    state.watchEvents = std::move(events);
}

void onJobStart(std::vector<std::string> snapshots) {
    std::lock_guard lock(mutex);
    state.jobSnapshots = std::move(snapshots);
}

void onPause(std::vector<std::string> snapshots) {
    std::lock_guard lock(mutex);
    state.pauseSnapshots = std::move(snapshots);
}

void onScan(std::vector<std::optional<std::string>> progress) {
    std::lock_guard lock(mutex);
    state.scanProgress = std::move(progress);
}

namespace {

// Calls a stored callback outside the lock, as the engine does.
void deliver(zv_callback State::*callback, void* State::*user, const char* text) {
    zv_callback cb;
    void* u;
    {
        // Callback and user pointer are copied under one lock so they belong together; the call
        // itself runs unlocked, so a callback that waits on another thread using the stub doesn't
        // block it.
        std::lock_guard lock(mutex);
        cb = state.*callback;
        u = state.*user;
    }
    if (cb) cb(u, text);
}

// As the engine: a started handle's destroy-notify once its free has returned, and no callback after.
void freeHandle(const char* kind, zv_callback State::*callback, void* State::*user, Destroy State::*destroy) {
    Destroy notify;
    void* u;
    {
        std::lock_guard lock(mutex);
        ++state.freed[kind];
        // Exchanging the pointer for null makes the notify run at most once per start: a second
        // free raises the count again but finds nothing to call.
        notify = std::exchange(state.*destroy, nullptr);
        u = std::exchange(state.*user, nullptr);
        state.*callback = nullptr;
    }
    if (notify) notify(u);
}

}  // namespace

void deliverWatch(const char* text) { deliver(&State::watchCallback, &State::watchUser, text); }

void deliverJob(const char* text) { deliver(&State::jobCallback, &State::jobUser, text); }

void whileScanning(std::function<void()> f) {
    std::lock_guard lock(mutex);
    state.scanning = std::move(f);
}

void whileCleaning(std::function<void()> f) {
    std::lock_guard lock(mutex);
    state.cleaning = std::move(f);
}

}  // namespace stub

using stub::answer;
using stub::answerWithHandle;
using stub::take;
using stub::text;

extern "C" {

int32_t zv_abi_version(void) { return 2; }
// A literal that never went through handOut, so it isn't counted, and passing it to zv_string_free
// would count as a bad release.
const char* zv_version(void) { return "stub"; }

void zv_string_free(char* s) {
    if (!s) return;
    std::lock_guard lock(stub::mutex);
    auto it = stub::state.live.find(s);
    // An unknown pointer is only counted, not freed, so a double release shows up in a test
    // instead of corrupting the heap. One text released twice gives handedOut 1, liveTexts 0 and
    // badFrees 1.
    if (it == stub::state.live.end()) {
        ++stub::state.bad;
        return;
    }
    stub::state.live.erase(it);
    std::free(s);
}

int32_t zv_backend_new(ZVBackend** out, char** err) {
    return answerWithHandle(take("zv_backend_new", {}), out, &stub::backend, err);
}

int32_t zv_backend_new_fixture(const char* fixture, ZVBackend** out, char** err) {
    return answerWithHandle(take("zv_backend_new_fixture", {text(fixture)}), out, &stub::backend, err);
}

int32_t zv_backend_fixture_command(ZVBackend*, const char* command, char** err) {
    auto r = take("zv_backend_fixture_command", {text(command)});
    return answer(r, nullptr, err);
}

void zv_backend_free(ZVBackend* backend) {
    if (!backend) return;
    std::lock_guard lock(stub::mutex);
    // Only the count changes: the handle is static, and frees aren't recorded in calls().
    ++stub::state.freed["backend"];
}

int32_t zv_drives(ZVBackend*, char** json, char** err) { return answer(take("zv_drives", {}), json, err); }

int32_t zv_health(ZVBackend*, const char* drive, const char* history, bool record, char** json, char** err) {
    return answer(take("zv_health", {text(drive), text(history)}, 0, record), json, err);
}

int32_t zv_health_unless_asleep(ZVBackend*, const char* drive, const char* history, bool record, char** json,
                                char** err) {
    return answer(take("zv_health_unless_asleep", {text(drive), text(history)}, 0, record), json, err);
}

int32_t zv_drive_self_test(ZVBackend*, const char* request, char** json, char** err) {
    return answer(take("zv_drive_self_test", {text(request)}), json, err);
}

int32_t zv_health_with(ZVBackend*, const char* drive, const char* history, bool record, bool wake, bool person,
                       char** json, char** err) {
    // The two flags are recorded as words in args[2] and args[3], while record goes to
    // Call::record as in the other health calls.
    return answer(
        take("zv_health_with",
             {text(drive), text(history), wake ? "wake" : "leave-asleep", person ? "person" : "background"}, 0, record),
        json, err);
}

int32_t zv_snapshot(ZVBackend*, char** json, char** err) { return answer(take("zv_snapshot", {}), json, err); }

int32_t zv_watch_start(ZVBackend*, void (*callback)(void*, const char*), void* user, void (*destroy)(void*),
                       ZVWatch** out, char** err) {
    auto r = take("zv_watch_start", {});
    std::vector<std::string> events;
    {
        std::lock_guard lock(stub::mutex);
        stub::state.watchCallback = callback;
        stub::state.watchUser = user;
        // The notify is kept only when the start succeeds and gives a handle. After a failed start
        // it is never called, so user stays with the caller.
        stub::state.watchDestroy = r.status == ZV_OK && r.handle ? destroy : nullptr;
        events = stub::state.watchEvents;
    }
    // Events come before *out is written, so a callback can't rely on the handle yet. They are
    // sent even when the scripted status is a failure, and with events scripted the callback must
    // not be NULL.
    for (const auto& e : events) callback(user, e.c_str());
    return answerWithHandle(r, out, &stub::watch, err);
}

void zv_watch_free(ZVWatch* watch) {
    if (watch)
        stub::freeHandle("watch", &stub::State::watchCallback, &stub::State::watchUser, &stub::State::watchDestroy);
}

int32_t zv_volume_info(const char* path, char** json, char** err) {
    return answer(take("zv_volume_info", {text(path)}), json, err);
}

int32_t zv_history_forget(const char* path, const char* key, char** err) {
    return answer(take("zv_history_forget", {text(path), text(key)}), nullptr, err);
}

int32_t zv_history_prune(const char* path, uint32_t days, char** err) {
    // The only export that fills Call::days; elsewhere it stays 0.
    return answer(take("zv_history_prune", {text(path)}, days), nullptr, err);
}

int32_t zv_history_record(const char* path, const char* key, const char* model, const char* sample, char** err) {
    return answer(take("zv_history_record", {text(path), text(key), text(model), text(sample)}), nullptr, err);
}

int32_t zv_history_samples(const char* path, const char* key, char** json, char** err) {
    return answer(take("zv_history_samples", {text(path), text(key)}), json, err);
}

int32_t zv_history_trends(const char* path, const char* key, char** json, char** err) {
    return answer(take("zv_history_trends", {text(path), text(key)}), json, err);
}

int32_t zv_history_self_tests(const char* path, const char* key, char** json, char** err) {
    return answer(take("zv_history_self_tests", {text(path), text(key)}), json, err);
}

int32_t zv_history_drives(const char* path, char** json, char** err) {
    return answer(take("zv_history_drives", {text(path)}), json, err);
}

int32_t zv_job_start(const char* request, void (*callback)(void*, const char*), void* user, void (*destroy)(void*),
                     ZVJob** out, char** err) {
    auto r = take("zv_job_start", {text(request)});
    std::vector<std::string> snapshots;
    {
        std::lock_guard lock(stub::mutex);
        stub::state.jobCallback = callback;
        stub::state.jobUser = user;
        stub::state.jobDestroy = r.status == ZV_OK && r.handle ? destroy : nullptr;
        // Copied so the loop below runs unlocked, and a callback that calls onJobStart changes the
        // next start, not this one.
        snapshots = stub::state.jobSnapshots;
    }
    if (callback)
        for (const auto& s : snapshots) callback(user, s.c_str());
    return answerWithHandle(r, out, &stub::job, err);
}

int32_t zv_job_wait(ZVJob*, char** json, char** err) { return answer(take("zv_job_wait", {}), json, err); }

// Only the status of the scripted reply is used; its texts are not handed out.
int32_t zv_job_cancel(ZVJob*) { return take("zv_job_cancel", {}).status; }

int32_t zv_job_pause(ZVJob*) {
    auto r = take("zv_job_pause", {});
    std::vector<std::string> snapshots;
    {
        std::lock_guard lock(stub::mutex);
        snapshots = stub::state.pauseSnapshots;
    }
    // Goes through deliverJob, which looks the callback up for each snapshot, so if a callback
    // frees the job the remaining snapshots go nowhere.
    for (const auto& s : snapshots) stub::deliverJob(s.c_str());
    return r.status;
}

int32_t zv_job_resume(ZVJob*) { return take("zv_job_resume", {}).status; }

void zv_job_free(ZVJob* job) {
    if (job) stub::freeHandle("job", &stub::State::jobCallback, &stub::State::jobUser, &stub::State::jobDestroy);
}

int32_t zv_storage_new(const char* options, ZVStorage** out, char** err) {
    return answerWithHandle(take("zv_storage_new", {text(options)}), out, &stub::storage, err);
}

int32_t zv_storage_scan(ZVStorage*, void (*callback)(void*, const char*), void* user, char** json, char** err) {
    // The reply is taken before the callbacks and the hook run, so one they script for this name
    // serves the next scan.
    auto r = take("zv_storage_scan", {});
    std::vector<std::optional<std::string>> progress;
    std::function<void()> during;
    {
        std::lock_guard lock(stub::mutex);
        progress = stub::state.scanProgress;
        during = stub::state.scanning;
    }
    if (callback)
        for (const auto& p : progress) callback(user, p ? p->c_str() : nullptr);
    // Runs after all progress texts and also without a callback. The result isn't handed out yet,
    // so liveTexts() read in the hook doesn't include it.
    if (during) during();
    return answer(r, json, err);
}

int32_t zv_storage_clean(ZVStorage*, const char* request, char** json, char** err) {
    auto r = take("zv_storage_clean", {text(request)});
    std::function<void()> during;
    {
        std::lock_guard lock(stub::mutex);
        // Calling a copy outside the lock lets the hook replace itself through whileCleaning, or
        // wait for another thread that calls the stub.
        during = stub::state.cleaning;
    }
    if (during) during();
    return answer(r, json, err);
}

void zv_storage_free(ZVStorage* storage) {
    if (!storage) return;
    std::lock_guard lock(stub::mutex);
    ++stub::state.freed["storage"];
}

}  // extern "C"
