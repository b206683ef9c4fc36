// SPDX-License-Identifier: GPL-3.0-or-later
// The storage analyser: System Data scans and cleans.
#include <string>

#include "ffi/frame.hpp"
#include "storage/storage.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

// Puts the storage analyser behind an opaque C handle: options build the Storage that scans and
// cleans then run on, and reports go out as JSON through ffi::set_out. Work that can fail runs
// inside ffi::guarded, while a null handle is refused before it, leaving err untouched. The handle
// is the caller's until zv_storage_free.
struct ZVStorage {
    storage::Storage storage;
};

extern "C" {

int32_t zv_storage_new(const char* options_json, ZVStorage** out, char** err) {
    if (!out) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        // Null options and options that aren't UTF-8 both arrive here as an empty string.
        ZV_TRY_ASSIGN(storage::Storage s, storage::Storage::from_json(ffi::opt_str(options_json).value_or("")));
        *out = new ZVStorage{std::move(s)};
        return {};
    });
}

int32_t zv_storage_scan(ZVStorage* storage, void (*callback)(void* user, const char* progress_json), void* user,
                        char** json_out, char** err) {
    if (!storage) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        const std::string report = storage->storage.scan_json([&](const std::string& progress) {
            // A C string ends at its first NUL, so progress that holds one is skipped, not passed
            // on cut short.
            if (callback && progress.find('\0') == std::string::npos) callback(user, progress.c_str());
        });
        ffi::set_out(json_out, report);
        return {};
    });
}

int32_t zv_storage_clean(ZVStorage* storage, const char* request_json, char** json_out, char** err) {
    if (!storage) return ZV_EUSAGE;
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view request, ffi::req_str(request_json, "The request"));
        ZV_TRY_ASSIGN(std::string result, storage->storage.clean_json(request));
        ffi::set_out(json_out, result);
        return {};
    });
}

void zv_storage_free(ZVStorage* storage) {
    try {
        delete storage;
    } catch (...) {
    }
}

}  // extern "C"
