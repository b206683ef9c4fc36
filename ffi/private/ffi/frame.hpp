// SPDX-License-Identifier: GPL-3.0-or-later
// What every export shares: out-strings, text arguments and the guard that
// keeps every fault on the engine's side of the boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "zelvar_ffi.h"

namespace zelvar::ffi {

// Stores a malloc'd copy of `text`, without any NUL bytes inside it, in *out.
// A NULL out-pointer drops the text.
void set_out(char** out, std::string_view text);

// An optional text argument: absent when NULL or not UTF-8.
std::optional<std::string_view> opt_str(const char* p);

// A required text argument, named as the error messages name it ("The drive").
Result<std::string_view> req_str(const char* p, std::string_view name);

// What runs a caller's destroy-notify (none for NULL) once no callback can come.
inline std::function<void()> destroy_notify(void (*destroy)(void*), void* user) {
    if (!destroy) return {};
    return [destroy, user] { destroy(user); };
}

// The fixed text of a caught fault.
inline constexpr const char* kFaultMessage = "Something went wrong inside the zelvar engine";

// Runs `body` (returning Status) under the guard: clears *err first, turns an
// error into its JSON and code, and a caught fault into the fixed internal error.
template <class F>
std::int32_t guarded(char** err, F&& body) noexcept {
    if (err) *err = nullptr;
    try {
        Status st = body();
        if (st) return ZV_OK;
        set_out(err, st.error().to_json());
        return st.error().code();
    } catch (...) {
        try {
            set_out(err, error::Error::internal(kFaultMessage).to_json());
        } catch (...) {
        }
        return ZV_EINTERNAL;
    }
}

}  // namespace zelvar::ffi
