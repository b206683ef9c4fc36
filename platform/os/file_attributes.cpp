// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/file_attributes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "posix/fd.hpp"

namespace zelvar::platform::os {

std::optional<Attribute> change_barrier(const std::string& path) {
    // O_NONBLOCK: a pipe or device put in the file's place never holds the caller; the ioctl
    // then fails on it, and it has no attribute to tell of.
    const posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    // The kernel's flags word is an int, whatever the ioctl's name says.
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    if (flags & FS_IMMUTABLE_FL) return Attribute::immutable;
    if (flags & FS_APPEND_FL) return Attribute::append_only;
    return std::nullopt;
}

}  // namespace zelvar::platform::os
