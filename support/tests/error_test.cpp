// SPDX-License-Identifier: GPL-3.0-or-later
#include "error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace error_test {

using zelvar::error::Error;

TEST(Error, FromIoClassifies) {
    struct Case {
        int err;
        int code;
        const char* message;
    } cases[] = {
        {ENOENT, 1, "/x doesn't exist"},
        {EROFS, 3, "/x is on a read-only volume"},
        {ENOSPC, 8, "/x: the volume is full"},
        {EACCES, 3,
         "Linux didn't allow access to /x: its permissions, or those of a folder above it, don't let your user in."},
        {EIO, 4, "/x: Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        Error e = Error::from_errno(c.err, "/x");
        EXPECT_EQ(e.code(), c.code) << c.err;
        EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(Error::from_io(std::make_error_code(std::errc::no_such_file_or_directory), "/y").message(),
              "/y doesn't exist");
}

TEST(Error, Json) {
    EXPECT_EQ(Error::cancelled().to_json(), R"({"code":6,"kind":"cancelled","message":"Stopped"})");
    EXPECT_EQ(Error::read("m", 0x2BC).to_json(),
              R"({"code":7,"iokit_code":"0x000002bc","kind":"iokit","message":"m"})");
    EXPECT_EQ(Error::read("m", 0xE00002C2).to_json(),
              R"({"code":7,"iokit_code":"0xe00002c2","kind":"iokit","message":"m"})");
    EXPECT_EQ(Error::internal("x").code(), -2);
    EXPECT_EQ(Error::internal("x").to_json(), R"({"code":-2,"kind":"internal","message":"x"})");
}

}  // namespace error_test
