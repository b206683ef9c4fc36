// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/json.hpp"
#include "support/json_record.hpp"

namespace zelvar::error {

namespace {

// By Kind.
const std::vector<std::string_view> kNames = {
    "not_found", "unsupported", "permission_denied", "io",   "invalid_argument",
    "cancelled", "iokit",       "not_enough_space",  "tool", "internal"};

// Shared by message() and read_error, so the text written for a cancelled error is the one
// accepted back.
constexpr std::string_view kStopped = "Stopped";

// An error as its JSON has it: the code and a read's status in the forms the text gives them.
struct Form {
    std::int64_t code = 0;
    // Set for Kind::Read alone; absence, not a zero, says that there is no status.
    std::optional<std::string> iokit_code;
    Kind kind = Kind::Internal;
    std::string message;
};

constexpr json::Record kForm{
    "struct Error",
    json::field<&Form::code>("code").required(),
    json::field<&Form::iokit_code>("iokit_code").omit_empty(),
    json::field<&Form::kind>("kind", json::Names{&kNames}).required(),
    json::field<&Form::message>("message").required(),
};

// Zero-padded to eight lowercase digits, so 31 gives "0x0000001f": ten characters and the
// terminator, which fit the 16 bytes.
std::string status_text(std::uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(code));
    return buf;
}

// The status's code of `text`, where it is in status_text's form.
std::optional<std::uint32_t> status_code_of(std::string_view text) {
    // The exact length also bounds the loop below: eight digits of four bits fill 32 bits and
    // can't overflow.
    if (text.size() != 10 || !text.starts_with("0x")) return std::nullopt;
    std::uint32_t code = 0;
    for (const char c : text.substr(2)) {
        // Capitals are refused because status_text writes only lowercase; a letter counts from 10,
        // so 'f' is 15.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return code;
}

}  // namespace

// A cancelled error ignores its stored message, which cancelled() leaves empty.
std::string Error::message() const {
    if (kind_ == Kind::Cancelled) return std::string(kStopped);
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
    // Both refusals end as permission_denied, as does EROFS below, but only these two blame the
    // permissions.
    if (err == EACCES || err == EPERM)
        return permission_denied("Linux didn't allow access to " + w +
                                 ": its permissions, or those of a folder above it, don't let your user in.");
    if (err == EROFS) return permission_denied(w + " is on a read-only volume");
    if (err == ENOSPC) return not_enough_space(w + ": the volume is full");
    return io(w + ": " + os_error_text(err));
}

Error Error::from_io(std::error_code err, std::string_view what) {
    // Only in these two categories is the number an errno; another category's 2 needn't mean
    // ENOENT, so such errors keep just their own text.
    if (err.category() == std::system_category() || err.category() == std::generic_category())
        return from_errno(err.value(), what);
    return io(std::string(what) + ": " + err.message());
}

std::string Error::to_json() const { return json::to_text(*this); }

void write_json(json::Writer& w, const Error& e) {
    // The kind decides whether a status is written, not its value: a read with status 0 still
    // gives "0x00000000".
    kForm.write(w, Form{e.code(), e.kind() == Kind::Read ? std::optional(status_text(e.status_code())) : std::nullopt,
                        e.kind(), e.message()});
}

json::Read<Error> read_error(json::Parser& p) {
    ZV_TRY_ASSIGN(Form form, kForm.read(p));
    const std::string kind(kNames[static_cast<std::size_t>(form.kind)]);
    // `member` is the member's name, `shown` what it holds as the description quotes it.
    const auto refuse = [&](std::string_view member, const std::string& shown, const std::string& expected) {
        // The first text may quote the value found; the second, the damage, names only the member,
        // so that a file's content stays out of it.
        return fail(
            p.error("invalid value: " + std::string(member) + shown + " for kind `" + kind + "`, expected " + expected,
                    "a member `" + std::string(member) + "` that doesn't fit the kind"));
    };
    std::uint32_t status = 0;
    if (form.kind == Kind::Read) {
        if (!form.iokit_code) return fail(p.error("missing field `iokit_code`"));
        const auto code = status_code_of(*form.iokit_code);
        if (!code) return refuse("iokit_code", " \"" + *form.iokit_code + "\"", "0x and 8 hex digits");
        status = *code;
    } else if (form.iokit_code) {
        return refuse("iokit_code", "", "none");
    }
    if (form.kind == Kind::Cancelled) {
        if (form.message != kStopped) return refuse("message", " \"" + form.message + "\"", "\"Stopped\"");
        // Emptied to match what cancelled() builds: operator== compares the stored message, so a
        // cancelled error read back would otherwise differ from the original.
        form.message.clear();
    }
    Error e(form.kind, std::move(form.message), status);
    // The code is derived from the kind, so the one given is only checked: "not_found" with code 2
    // is refused, expected 1.
    if (form.code != e.code()) return refuse("code", " " + std::to_string(form.code), std::to_string(e.code()));
    return e;
}

}  // namespace zelvar::error
