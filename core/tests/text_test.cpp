#include "text.hpp"

#include <gtest/gtest.h>

namespace text_test {

using namespace zelvar;

TEST(ModelTrim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\r\n\v\f x y \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"), "x y");
    EXPECT_EQ(trim("\u200b x"), "\u200b x");  // a zero-width space is not white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\xe3\x80"), "\xe3\x80");  // a cut sequence stays
}

}  // namespace text_test
