// SPDX-License-Identifier: GPL-3.0-or-later
// Engine errors: a kind with its fixed code and one complete sentence for the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "support/json.hpp"
#include "support/result.hpp"

namespace zelvar::error {

enum class Kind {
    NotFound,
    Unsupported,
    PermissionDenied,
    Io,
    InvalidArgument,
    Cancelled,
    Read,  // a drive's read that ended with a status; named "iokit" in JSON
    NotEnoughSpace,
    Tool,
    Internal,
};

// An error's code, as the C interface returns it and its JSON writes it: 1 to 9 in declaration
// order, -2 for internal.
constexpr int code_of(Kind kind) { return kind == Kind::Internal ? -2 : static_cast<int>(kind) + 1; }

class Error {
public:
    Error() = default;
    Error(Kind kind, std::string message, std::uint32_t status_code = 0)
        : kind_(kind), message_(std::move(message)), status_code_(status_code) {}

    static Error not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    static Error unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
    static Error permission_denied(std::string m) { return {Kind::PermissionDenied, std::move(m)}; }
    static Error io(std::string m) { return {Kind::Io, std::move(m)}; }
    static Error invalid_argument(std::string m) { return {Kind::InvalidArgument, std::move(m)}; }
    static Error cancelled() { return {Kind::Cancelled, {}}; }
    // A drive's read that ended with the status whose code is `code`.
    static Error read(std::string m, std::uint32_t code) { return {Kind::Read, std::move(m), code}; }
    static Error not_enough_space(std::string m) { return {Kind::NotEnoughSpace, std::move(m)}; }
    static Error tool(std::string m) { return {Kind::Tool, std::move(m)}; }
    static Error internal(std::string m) { return {Kind::Internal, std::move(m)}; }

    // Classifies a failed file-system call; `what` names the thing it was about.
    static Error from_io(std::error_code err, std::string_view what);
    // The same, from an errno value.
    static Error from_errno(int err, std::string_view what);

    Kind kind() const { return kind_; }
    int code() const { return code_of(kind_); }
    std::string message() const;
    std::uint32_t status_code() const { return status_code_; }

    // Compact JSON (see write_json).
    std::string to_json() const;

    bool operator==(const Error&) const = default;

private:
    Kind kind_ = Kind::Internal;
    std::string message_;
    std::uint32_t status_code_ = 0;
};

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int err);

// {"code":…,"iokit_code":"0x…","kind":…,"message":…}: the kind by its name, the status's code only
// for a read, as eight hex digits.
void write_json(json::Writer& w, const Error& e);
// Reads what write_json writes, and only that: the code the kind's own, the status's code in its
// form and only for a read, "Stopped" for a cancelled one. Unknown keys skipped, repeated keys
// refused.
json::Read<Error> read_error(json::Parser& p);

}  // namespace zelvar::error

namespace zelvar {
template <class T>
using Result = Expected<T, error::Error>;
using Status = Expected<void, error::Error>;
}  // namespace zelvar
