// SPDX-License-Identifier: GPL-3.0-or-later
#include "zelvar_ffi.h"

#include <cstdlib>
#include <cstring>

#include "ffi/frame.hpp"
#include "support/json.hpp"

namespace zelvar::ffi {

// Each code the header names is its kind of error's own, as the error's JSON writes it.
static_assert(ZV_ENOTFOUND == error::code_of(error::Kind::NotFound) &&
              ZV_EUNSUPPORTED == error::code_of(error::Kind::Unsupported) &&
              ZV_EPERMISSION == error::code_of(error::Kind::PermissionDenied) &&
              ZV_EIO == error::code_of(error::Kind::Io) &&
              ZV_EINVALID == error::code_of(error::Kind::InvalidArgument) &&
              ZV_ECANCELLED == error::code_of(error::Kind::Cancelled) &&
              ZV_EREAD == error::code_of(error::Kind::Read) &&
              ZV_ENOSPACE == error::code_of(error::Kind::NotEnoughSpace) &&
              ZV_ETOOL == error::code_of(error::Kind::Tool) && ZV_EINTERNAL == error::code_of(error::Kind::Internal));

// Hands the text over as a malloc'd copy, because zv_string_free releases it with free. A null
// `out` means the caller doesn't want it. NULs are dropped so that the C string doesn't end early:
// the three bytes 'a', NUL, 'b' come out as "ab".
void set_out(char** out, std::string_view text) {
    if (!out) return;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    // Thrown before *out is written, so the caller's pointer keeps its former value.
    if (!copy) throw std::bad_alloc();
    std::size_t n = 0;
    for (char c : text)
        if (c != '\0') copy[n++] = c;
    copy[n] = '\0';
    *out = copy;
}

// Null and text that isn't UTF-8 give the same empty answer; req_str tells them apart in its
// error. The view borrows the caller's bytes, so it must not outlive them.
std::optional<std::string_view> opt_str(const char* p) {
    if (!p) return std::nullopt;
    std::string_view s(p);
    if (!json::is_valid_utf8(s)) return std::nullopt;
    return s;
}

Result<std::string_view> req_str(const char* p, std::string_view name) {
    if (!p) return fail(error::Error::invalid_argument(std::string(name) + " is missing"));
    std::string_view s(p);
    if (!json::is_valid_utf8(s)) return fail(error::Error::invalid_argument(std::string(name) + " isn't UTF-8"));
    return s;
}

}  // namespace zelvar::ffi

extern "C" {

int32_t zv_abi_version(void) { return 2; }

const char* zv_version(void) { return ZV_VERSION; }

// Null is fine here, as free ignores it.
void zv_string_free(char* s) { std::free(s); }

}  // extern "C"
