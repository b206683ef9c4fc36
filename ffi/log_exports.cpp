// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/log.hpp"
#include "zelvar_ffi.h"

// Hands a C caller's log callback, user pointer and level to the engine's log sink; the asserts
// pin both level numberings together, so the cast below needs no mapping table.
static_assert(ZV_LOG_DEBUG == static_cast<int>(zelvar::log::Level::debug) &&
              ZV_LOG_INFO == static_cast<int>(zelvar::log::Level::info) &&
              ZV_LOG_WARNING == static_cast<int>(zelvar::log::Level::warning) &&
              ZV_LOG_ERROR == static_cast<int>(zelvar::log::Level::error));

extern "C" {

int32_t zv_log_set(zv_log_callback callback, void* user, int32_t level) {
    // Checked before the cast: ZV_LOG_ERROR + 1, for instance, returns ZV_EUSAGE without reaching
    // set_sink.
    if (level < ZV_LOG_DEBUG || level > ZV_LOG_ERROR) return ZV_EUSAGE;
    return zelvar::log::set_sink(callback, user, static_cast<zelvar::log::Level>(level)) ? ZV_OK : ZV_EUSAGE;
}

}  // extern "C"
