// SPDX-License-Identifier: GPL-3.0-or-later
// The one owner of a file descriptor: every descriptor it takes is closed exactly once, moves
// hand it on, and a close that must be checked reports its error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix/fd.hpp"

namespace platform_fd_test {

using zelvar::platform::Fd;

namespace {

bool open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int fresh() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(PlatformFd, EachDescriptorIsClosedOnceByItsLastOwner) {
    const int a = fresh();
    const int b = fresh();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        Fd first(a);
        Fd second(std::move(first));  // the move hands it on: the moved-from owner closes nothing
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), a);
        Fd third(b);
        third = std::move(second);  // the descriptor third held goes; a lives on in third
        EXPECT_FALSE(open_fd(b));
        EXPECT_TRUE(open_fd(a));
    }
    EXPECT_FALSE(open_fd(a));

    Fd held(fresh());
    const int c = held.get();
    held.reset(c);  // taking the same descriptor again doesn't close it
    EXPECT_TRUE(open_fd(c));
    held.reset();
    EXPECT_FALSE(open_fd(c));

    Fd checked(fresh());
    EXPECT_EQ(checked.close(), 0);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.close(), EBADF);  // nothing left to close
}

}  // namespace platform_fd_test
