// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace error_test {

using zelvar::error::Error;
using zelvar::error::read_error;

TEST(Error, FromIoClassifies) {
    // EROFS and EACCES share code 3 and differ only in the message, so both columns are needed to
    // tell them apart. EIO shows the form that carries the system's own text and number.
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
    // The errno is streamed into the code check because a failure in a loop reports the same line
    // for every row.
    for (const auto& c : cases) {
        Error e = Error::from_errno(c.err, "/x");
        EXPECT_EQ(e.code(), c.code) << c.err;
        EXPECT_EQ(e.message(), c.message);
    }
    // The same condition given as a std::error_code of the generic category, not a bare errno,
    // must lead to the same wording.
    EXPECT_EQ(Error::from_io(std::make_error_code(std::errc::no_such_file_or_directory), "/y").message(),
              "/y doesn't exist");
}

TEST(Error, Json) {
    EXPECT_EQ(Error::cancelled().to_json(), R"({"code":6,"kind":"cancelled","message":"Stopped"})");
    // The status is padded to eight lower-case hex digits, so 0x2BC becomes 0x000002bc, and its
    // key stands between code and kind.
    EXPECT_EQ(Error::read("m", 0x2BC).to_json(),
              R"({"code":7,"iokit_code":"0x000002bc","kind":"iokit","message":"m"})");
    // With the top bit set the status must still print as eight digits, neither negative nor
    // widened.
    EXPECT_EQ(Error::read("m", 0xE00002C2).to_json(),
              R"({"code":7,"iokit_code":"0xe00002c2","kind":"iokit","message":"m"})");
    EXPECT_EQ(Error::internal("x").code(), -2);
    EXPECT_EQ(Error::internal("x").to_json(), R"({"code":-2,"kind":"internal","message":"x"})");
}

// Every kind as the C interface writes it reads back as the same error and writes back byte for byte.
TEST(Error, JsonReadsBackByteForByte) {
    // The awkward values are here on purpose: quotes that need escaping, characters outside ASCII,
    // an empty message, and a read status of 0, which must still be written and read as a status.
    const Error cases[] = {
        Error::not_found("/x doesn't exist"),
        Error::unsupported("u"),
        Error::permission_denied("\u201cT7\u201d said \"no\""),
        Error::io("i"),
        Error::invalid_argument(""),
        Error::cancelled(),
        Error::read("r", 0),
        Error::read("r", 0xE00002C2),
        Error::not_enough_space("n"),
        Error::tool("t"),
        Error::internal("x"),
    };
    for (const Error& e : cases) {
        const std::string text = e.to_json();
        SCOPED_TRACE(text);
        zelvar::json::Parser p(text);
        auto back = read_error(p);
        // Has to be an ASSERT, since the lines below dereference the result; a failure ends the
        // test and leaves the later cases unrun.
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, e);
        // Equality of the errors alone wouldn't show that the text keeps its key order, escapes
        // and digits.
        EXPECT_EQ(back->to_json(), text);
    }
    // Members in any order, unknown keys skipped.
    zelvar::json::Parser p(R"({"message":"m","extra":[1],"kind":"io","code":4})");
    const auto read = read_error(p);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, Error::io("m"));
}

// The code follows from the kind, a read's status is written in one form and only for a read, and a
// cancelled error always says "Stopped": a text that says otherwise isn't the engine's.
TEST(Error, JsonReaderRefusesWhatTheWriterNeverWrites) {
    // Each row breaks one rule and is otherwise well formed, so the refusal can have only one
    // cause. The upper-case 0xE00002C2 is refused although its value is valid: it would be written
    // back in lower case and no longer match byte for byte.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"io","message":"m"})", "missing field `code`"},
        {R"({"code":4,"message":"m"})", "missing field `kind`"},
        {R"({"code":4,"kind":"io"})", "missing field `message`"},
        {R"({"code":4,"kind":"IO","message":"m"})", "unknown variant `IO`"},
        {R"({"code":4,"kind":"io","message":"m","code":4})", "duplicate field `code`"},
        {R"({"code":5,"kind":"io","message":"m"})", "invalid value: code 5 for kind `io`, expected 4"},
        {R"({"code":7,"kind":"iokit","message":"m"})", "missing field `iokit_code`"},
        {R"({"code":7,"kind":"iokit","message":"m","iokit_code":"0xE00002C2"})",
         "invalid value: iokit_code \"0xE00002C2\" for kind `iokit`, expected 0x and 8 hex digits"},
        {R"({"code":7,"kind":"iokit","message":"m","iokit_code":"0x2bc"})",
         "invalid value: iokit_code \"0x2bc\" for kind `iokit`, expected 0x and 8 hex digits"},
        {R"({"code":4,"kind":"io","message":"m","iokit_code":"0x000002bc"})",
         "invalid value: iokit_code for kind `io`, expected none"},
        {R"({"code":6,"kind":"cancelled","message":"Done"})",
         "invalid value: message \"Done\" for kind `cancelled`, expected \"Stopped\""},
    };
    for (const auto& [text, want] : cases) {
        zelvar::json::Parser p(text);
        const auto read = read_error(p);
        ASSERT_FALSE(read) << text;
        // Compares only the start of the description, so text after the wanted part doesn't
        // matter.
        EXPECT_TRUE(read.error().description.starts_with(want)) << text << " gave " << read.error().description;
    }
}

}  // namespace error_test
