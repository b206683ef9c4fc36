// SPDX-License-Identifier: GPL-3.0-or-later
// One owned file descriptor: closed when its owner goes, handed on only by moving. The one
// descriptor class of the house: the root programs' stack holds its devices and pipes with it, the
// engine and the application their files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zelvar::platform::posix {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    // The descriptor, -1 when there is none.
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and takes `fd` in its place.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd;
    }
    // Closes it now, for a caller that must know: 0, or the close's own errno (the descriptor is
    // gone either way).
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace zelvar::platform::posix

namespace zelvar::platform {
using posix::Fd;
}  // namespace zelvar::platform
