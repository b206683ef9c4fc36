// SPDX-License-Identifier: GPL-3.0-or-later
// Drive tests as jobs on threads of their own.
#include <memory>
#include <string>

#include "ffi/frame.hpp"
#include "jobs/checks.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

struct ZVJob {
    std::unique_ptr<checks::Job> job;
};

namespace {

// The job controls have no error out-pointer: a caught fault is ZV_EINTERNAL alone.
template <class F>
int32_t job_control(ZVJob* job, F&& action) noexcept {
    if (!job) return ZV_EUSAGE;
    try {
        action(*job->job);
        return ZV_OK;
    } catch (...) {
        return ZV_EINTERNAL;
    }
}

}  // namespace

extern "C" {

int32_t zv_job_start(const char* request_json, void (*callback)(void* user, const char* snapshot_json), void* user,
                     void (*destroy)(void* user), ZVJob** out, char** err) {
    if (!out) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view text, ffi::req_str(request_json, "The request"));
        checks::JsonCallback deliver;
        if (callback)
            deliver = [callback, user](std::string_view snapshot) {
                const std::string copy(snapshot);
                if (copy.find('\0') != std::string::npos) return;
                callback(user, copy.c_str());
            };
        // The handle is made first, so that nothing can fail once the job runs and holds `user`.
        auto handle = std::make_unique<ZVJob>();
        ZV_TRY_ASSIGN(handle->job,
                      checks::Job::start_json(text, std::move(deliver), ffi::destroy_notify(destroy, user)));
        *out = handle.release();
        return {};
    });
}

int32_t zv_job_wait(ZVJob* job, char** json_out, char** err) {
    if (!job) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        std::optional<checks::JobSnapshot> snapshot = job->job->wait();
        if (!snapshot) return fail(error::Error::internal("The job ended without a final state"));
        ffi::set_out(json_out, snapshot->to_json());
        return {};
    });
}

int32_t zv_job_cancel(ZVJob* job) {
    return job_control(job, [](checks::Job& j) { j.cancel(); });
}

int32_t zv_job_pause(ZVJob* job) {
    return job_control(job, [](checks::Job& j) { j.pause(); });
}

int32_t zv_job_resume(ZVJob* job) {
    return job_control(job, [](checks::Job& j) { j.resume(); });
}

void zv_job_free(ZVJob* job) {
    try {
        delete job;
    } catch (...) {
    }
}

}  // extern "C"
