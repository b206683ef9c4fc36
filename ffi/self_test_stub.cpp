// Stand-ins for the drive self-test's two calls until the engine's own land: both answer that
// the engine doesn't run self-tests yet.
#include "frame.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

extern "C" {

int32_t zv_drive_self_test(ZVBackend* backend, const char*, char**, char** err) {
    if (!backend) return -1;
    return ffi::guarded(err, []() -> Status {
        return fail(error::Error::unsupported("This engine doesn't run drive self-tests yet"));
    });
}

int32_t zv_history_self_tests(const char*, const char*, char**, char** err) {
    return ffi::guarded(err, []() -> Status {
        return fail(error::Error::unsupported("This engine doesn't keep drive self-tests yet"));
    });
}

}  // extern "C"
