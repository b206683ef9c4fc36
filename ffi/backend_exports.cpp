// SPDX-License-Identifier: GPL-3.0-or-later
// Backends, drives, health checks, disk snapshots and drive watches.
#include <memory>

#include "drives/backend.hpp"
#include "drives/fixture.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"
#include "health/health.hpp"
#include "support/log.hpp"
#include "records/model.hpp"
#include "system/system.hpp"
#include "support/text.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

namespace {

// What a watch calls for each event: the event as JSON text, valid during the call, through the
// watch's gate.
backend::EventSink make_sink(void (*callback)(void*, const char*), void* user, std::shared_ptr<CallGate> gate) {
    // The callback and its context are held as bare pointers, while the gate is shared between
    // this function and the handle. Deleting the handle therefore doesn't destroy the gate as long
    // as the function exists.
    return std::make_shared<const std::function<void(const model::DriveEvent&)>>(
        [callback, user, gate = std::move(gate)](const model::DriveEvent& event) {
            std::string text;
            try {
                text = model::to_json(event);
            } catch (...) {
                return;  // an event that can't be written is dropped
            }
            // A C string ends at its first NUL, so a text of 40 bytes with one at index 10 would
            // reach the callback as 10 characters of broken JSON. Such an event is dropped whole.
            if (text.find('\0') != std::string::npos) return;
            gate->run([&] { callback(user, text.c_str()); });
        });
}

// What a health check brought, for the log.
std::string outcome_of(const health::HealthReport& report) {
    // Standby is looked at before `unavailable`: a sleeping drive's report with no `unavailable`
    // set would otherwise be logged as a successful read.
    if (report.standby) return "left asleep, nothing read";
    if (!report.unavailable) return "read its " + std::string(health::to_string(report.source)) + " health data";
    std::string line = "no health data: " + report.unavailable->reason;
    if (report.unavailable->detail) line += " (" + *report.unavailable->detail + ")";
    return line;
}

// One health check, joined to the history file when a path is given.
int32_t health_of(ZVBackend* backend, const char* drive, const char* history_path, bool record, backend::Wake wake,
                  backend::Origin origin, char** json_out, char** err) {
    // Refused before ffi::guarded is entered, so *err isn't even reset to NULL.
    if (!backend) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view query, ffi::req_str(drive, "The drive"));
        ZV_TRY_ASSIGN(health::HealthReport report, backend->backend->health(query, wake, origin));
        // Logged before the history step, because that step moves the report away. The line tells
        // what the read brought, not whether a sample was saved.
        log::debug([&] {
            return "health check of " + std::string(query) + " (" + report.drive_key + "), " +
                   (origin == backend::Origin::Person ? "started by the person" : "in the background") +
                   (wake == backend::Wake::Yes ? ", may wake it" : "") + ": " + outcome_of(report);
        });
        // `record` counts only together with a path: with NULL, "" or text that isn't UTF-8 the
        // report goes out as the backend gave it, and no file is opened.
        const std::optional<std::string_view> path = ffi::opt_str(history_path);
        if (path && !path->empty()) {
            // The report is moved in and replaced by the one that comes back. An error here fails
            // the whole call although the drive was read, and *json_out stays untouched.
            ZV_TRY_ASSIGN(report,
                          backend::with_history(*backend->backend, std::move(report), std::string(*path), record));
        }
        ffi::set_out(json_out, health::to_json(report));
        return {};
    });
}

}  // namespace

extern "C" {

// *out is written as the last step, so a failed open leaves the caller's variable as it was. The
// handle's second member stays null for this machine's drives, which is how
// zv_backend_fixture_command tells them from a fixture.
int32_t zv_backend_new(ZVBackend** out, char** err) {
    if (!out) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::shared_ptr<backend::Backend> b, backend::system());
        log::debug([] { return std::string("the drives are this machine's own"); });
        *out = new ZVBackend{std::move(b), nullptr};
        return {};
    });
}

// The handle holds the one fixture object twice: as the general backend that drives, health and
// watches go through, and as the fixture that takes commands. A command thus changes the same
// drives the other calls report.
int32_t zv_backend_new_fixture(const char* fixture, ZVBackend** out, char** err) {
    if (!out) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        const std::string_view text = ffi::opt_str(fixture).value_or("demo");
        ZV_TRY_ASSIGN(std::shared_ptr<fixture::FixtureBackend> f, fixture::FixtureBackend::from_json(text));
        log::debug([&] {
            // Decides the log's wording alone, after the fixture has been loaded: "desktop" has no
            // brace and is shown, while a text with a `{` anywhere is described as JSON and not
            // copied into the log.
            const bool named = text.find('{') == std::string_view::npos;
            return "the drives come from the fixture " +
                   (named ? shown_as_data(text) : std::string("given as JSON text"));
        });
        *out = new ZVBackend{f, f};
        return {};
    });
}

int32_t zv_backend_fixture_command(ZVBackend* backend, const char* command, char** err) {
    if (!backend) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        if (!backend->fixture) return fail(error::Error::unsupported("Only fixture backends take commands"));
        ZV_TRY_ASSIGN(std::string_view text, ffi::req_str(command, "The command"));
        return backend->fixture->command(text);
    });
}

// Gives up the handle's shared references; the backend itself ends here only if nothing else still
// holds one.
void zv_backend_free(ZVBackend* backend) {
    try {
        delete backend;
    } catch (...) {
    }
}

int32_t zv_drives(ZVBackend* backend, char** json_out, char** err) {
    if (!backend) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::vector<model::Drive> drives, backend->backend->drives());
        ffi::set_out(json_out, model::to_json(drives));
        return {};
    });
}

// May wake a sleeping drive, yet counts as a background check, so the wake and the origin are
// chosen independently.
int32_t zv_health(ZVBackend* backend, const char* drive, const char* history_path, bool record, char** json_out,
                  char** err) {
    return health_of(backend, drive, history_path, record, backend::Wake::Yes, backend::Origin::Background, json_out,
                     err);
}

int32_t zv_health_unless_asleep(ZVBackend* backend, const char* drive, const char* history_path, bool record,
                                char** json_out, char** err) {
    return health_of(backend, drive, history_path, record, backend::Wake::No, backend::Origin::Background, json_out,
                     err);
}

int32_t zv_health_with(ZVBackend* backend, const char* drive, const char* history_path, bool record, bool wake,
                       bool person, char** json_out, char** err) {
    return health_of(backend, drive, history_path, record, wake ? backend::Wake::Yes : backend::Wake::No,
                     person ? backend::Origin::Person : backend::Origin::Background, json_out, err);
}

// There is no return code or error text here, so NULL answers both a NULL cause and a name that
// cause_named doesn't know.
const char* zv_cause_reason(const char* cause) {
    if (!cause) return nullptr;
    const auto named = health::cause_named(cause);
    // The codes are literals, so their text ends where the view does.
    return named ? health::reason_code(*named).data() : nullptr;
}

// The whole request is checked, in the order JSON, drive, action, flags, before the backend is
// called, so a malformed request never reaches a drive.
int32_t zv_drive_self_test(ZVBackend* backend, const char* request_json, char** json_out, char** err) {
    if (!backend) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view text, ffi::req_str(request_json, "The self-test request"));
        auto parsed = json::parse(text);
        // Two failures share this branch. Text that doesn't parse gets the parser's message
        // appended; valid JSON of another type, such as `[1]`, has no parser error to read and
        // gets the plain sentence.
        if (!parsed || !parsed->is_object())
            return fail(error::Error::invalid_argument("The self-test request isn't a JSON object" +
                                                       (parsed ? std::string() : ": " + parsed.error().message())));
        // The pointer leads into `parsed` and is good only while that lives. A member of the wrong
        // type counts as absent, so {"drive": 5} is reported as naming no drive.
        const auto string_member = [&](std::string_view key) -> const std::string* {
            const json::Value* v = parsed->find(key);
            return v && v->is_string() ? &v->as_string() : nullptr;
        };
        // Stricter than string_member: only an absent flag takes the default, and one of another
        // type fails the call. {"wake": 1} is an error, not true.
        const auto flag = [&](std::string_view key, bool otherwise) -> Result<bool> {
            const json::Value* v = parsed->find(key);
            if (!v) return otherwise;
            if (!v->is_bool())
                return fail(error::Error::invalid_argument("The self-test request's `" + std::string(key) +
                                                           "` isn't true or false"));
            return v->as_bool();
        };
        const std::string* drive = string_member("drive");
        if (!drive) return fail(error::Error::invalid_argument("The self-test request names no drive"));
        const std::string* word = string_member("action");
        // A missing action and an unknown word both end as an empty optional and share one
        // message.
        const auto action = word ? backend::self_test_action(*word) : std::nullopt;
        if (!action)
            return fail(error::Error::invalid_argument(
                "The self-test request's action isn't short, extended, conveyance or abort"));
        // The defaults are the reverse of zv_health's: the drive isn't woken, and the request
        // counts as the person's own.
        ZV_TRY_ASSIGN(const bool wake, flag("wake", false));
        ZV_TRY_ASSIGN(const bool person, flag("person", true));
        ZV_TRY_ASSIGN(const backend::SelfTestAnswer answer,
                      backend->backend->self_test(*drive, *action, wake ? backend::Wake::Yes : backend::Wake::No,
                                                  person ? backend::Origin::Person : backend::Origin::Background));
        ffi::set_out(json_out, selftest::to_json(answer));
        return {};
    });
}

int32_t zv_snapshot(ZVBackend* backend, char** json_out, char** err) {
    if (!backend) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(json::Value snapshot, backend->backend->snapshot());
        // Sorting makes the order of an object's members independent of the order in which they
        // were added, so two snapshots can be compared as text.
        ffi::set_out(json_out, json::dump(json::with_sorted_keys(snapshot)));
        return {};
    });
}

int32_t zv_watch_start(ZVBackend* backend, void (*callback)(void* user, const char* event_json), void* user,
                       void (*destroy)(void* user), ZVWatch** out, char** err) {
    // `destroy` isn't checked, since it may be NULL. Returning here calls neither function, and
    // `user` stays with the caller.
    if (!backend || !callback || !out) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        // The handle is made first, so that nothing can fail once the watch runs; only then is the
        // gate given the destroy-notify: a start that fails leaves `user` to the caller.
        auto handle = std::make_unique<ZVWatch>();
        // The gate must exist before the watch is started, because events can arrive while the
        // start is still running and the sink sends them through it.
        handle->gate = std::make_shared<CallGate>();
        // On failure the unique_ptr frees the handle, and its gate was never armed, so `destroy`
        // isn't called.
        ZV_TRY_ASSIGN(handle->watch, backend->backend->watch(make_sink(callback, user, handle->gate)));
        handle->gate->arm(ffi::destroy_notify(destroy, user));
        *out = handle.release();
        return {};
    });
}

// The order matters: stop the source of events, close the gate, then delete the handle through
// which both are reached.
void zv_watch_free(ZVWatch* watch) {
    if (!watch) return;
    // Two separate try blocks, so that an exception while the watch is released doesn't skip
    // closing the gate and deleting the handle.
    try {
        // The watch waits for events under way on other threads and sends no more; the gate then
        // knows when the caller's context may go.
        watch->watch.release();
    } catch (...) {
    }
    try {
        watch->gate->close();
        delete watch;
    } catch (...) {
    }
}

}  // extern "C"
