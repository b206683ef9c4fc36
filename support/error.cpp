// SPDX-License-Identifier: GPL-3.0-or-later
#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json.hpp"

namespace zelvar::error {

namespace {
constexpr std::string_view kNames[] = {"not_found", "unsupported", "permission_denied", "io",       "invalid_argument",
                                       "cancelled", "iokit",       "not_enough_space",  "tool",     "internal"};
}

int Error::code() const {
    if (kind_ == Kind::Internal) return -2;
    return static_cast<int>(kind_) + 1;
}

std::string_view Error::kind_name() const { return kNames[static_cast<int>(kind_)]; }

std::string Error::message() const {
    if (kind_ == Kind::Cancelled) return "Stopped";
    return message_;
}

std::string os_error_text(int err) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Error Error::from_errno(int err, std::string_view what) {
    const std::string w(what);
    if (err == ENOENT) return not_found(w + " doesn't exist");
    if (err == EACCES || err == EPERM)
        return permission_denied("Linux didn't allow access to " + w +
                                 ": its permissions, or those of a folder above it, don't let your user in.");
    if (err == EROFS) return permission_denied(w + " is on a read-only volume");
    if (err == ENOSPC) return not_enough_space(w + ": the volume is full");
    return io(w + ": " + os_error_text(err));
}

Error Error::from_io(std::error_code err, std::string_view what) {
    if (err.category() == std::system_category() || err.category() == std::generic_category())
        return from_errno(err.value(), what);
    return io(std::string(what) + ": " + err.message());
}

std::string Error::to_json() const {
    json::Writer w;
    w.begin_object();
    w.member("code", code());
    if (kind_ == Kind::Read) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(status_code_));
        w.member("iokit_code", std::string_view(buf));
    }
    w.member("kind", kind_name());
    w.member("message", message());
    w.end_object();
    return w.take();
}

}  // namespace zelvar::error
