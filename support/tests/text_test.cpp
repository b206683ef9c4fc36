// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_test {

using namespace zelvar;

TEST(ModelTrim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\r\n\v\f x y \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"), "x y");
    EXPECT_EQ(trim("\u200b x"), "\u200b x");  // a zero-width space is not white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\xe3\x80"), "\xe3\x80");  // a cut sequence stays
}

// Another program's words shown as data: nothing in them can move a terminal's cursor, ring it, set
// its colours or title, or make the line too long to read; invalid UTF-8 shows as U+FFFD, never as
// Latin-1.
TEST(ShownAsData, ControlsInvalidUtf8AndLengthAreMadeHarmless) {
    const std::string r = "\uFFFD";
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string name, text, shown;
    };
    const std::vector<Case> cases = {
        {"plain words", "/dev/sdb isn't there", "/dev/sdb isn't there"},
        {"UTF-8 kept", "Laufwerk \u201ek\u00f6\u201c \u2014 \U0001F4BE",
         "Laufwerk \u201ek\u00f6\u201c \u2014 \U0001F4BE"},
        {"a colour sequence", "\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
        {"a window title",
         "\x1b]0;owned\x07"
         " x",
         r + "]0;owned" + r + " x"},
        {"BEL, CR and BS",
         "a\x07"
         "b\rc\bd",
         "a" + r + "b" + r + "c" + r + "d"},
        {"a line end and NUL", std::string("a\nb\0c", 5), "a" + r + "b" + r + "c"},
        {"DEL", "a\x7f", "a" + r},
        {"C1 controls, CSI among them", "a\u0085b\u009b1m\u009f", "a" + r + "b" + r + "1m" + r},
        {"the first character past C1 stays", "\u00a0\u00e9", "\u00a0\u00e9"},
        {"a tab is a space", "a\tb", "a b"},
        {"Latin-1 isn't UTF-8",
         "caf\xe9"
         " \xff",
         "caf" + r + " " + r},
        {"a cut sequence", "ab\xe2\x80", "ab" + r + r},
        {"an overlong slash", "\xc0\xaf", r + r},
        {"a surrogate", "\xed\xa0\x80", r + r + r},
        {"empty", "", ""},
        {"exactly the most", std::string(512, 'a'), std::string(512, 'a')},
        {"one byte over", std::string(513, 'a'), std::string(509, 'a') + ellipsis},
        {"a 200 KB line", std::string(200 << 10, 'x') + "\x1b[2J", std::string(509, 'x') + ellipsis},
        // A cut never falls inside a character: 170 three-byte characters make 510 bytes, and the
        // ellipsis takes three of them.
        {"multi-byte characters at the cut",
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\u20ac";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 169; ++i) s += "\u20ac";
             return s + "\u2026";
         }()},
        // Replacements take more room than what they replace, and count as shown.
        {"controls that grow past the most", std::string(200, '\x1b'),
         [] {
             std::string s;
             for (int i = 0; i < 169; ++i) s += "\uFFFD";
             return s + "\u2026";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = shown_as_data(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), kMostShownBytes);
    }
    EXPECT_EQ(shown_as_data("abcdef", 5), "ab" + ellipsis);
}

}  // namespace text_test
