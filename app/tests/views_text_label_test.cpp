// SPDX-License-Identifier: GPL-3.0-or-later
// How a text label breaks its text into lines: a text that fits keeps its paragraphs as they
// are, a longer one wraps, a width limit and a line limit hold, and a new text or font is never
// answered with the lines of the old one.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QtMath>
#include <algorithm>

#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"
#include "Views/Controls.hpp"
#include "ViewRules/DesignRules.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::views_text_label_test {
namespace {

int advance(const QString& text) { return qCeil(QFontMetricsF(Theme::font(Theme::TextStyle::body)).horizontalAdvance(text)); }

TEST(TextLabel, LinesAtAWidth) {
    const QString sentence = QStringLiteral("Apps download these again when they need them.");
    const int whole = advance(sentence);
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        int maxTextWidth;
        int width;
        QStringList lines;  // empty: more than one line, checked by count
        int count;
    };
    const Case cases[] = {
        {"fits", sentence, 0, 0, whole, {sentence}, 1},
        {"fits with room", sentence, 0, 0, whole + 300, {sentence}, 1},
        {"paragraphs keep their lines", "First line\nSecond line", 0, 0, 400, {"First line", "Second line"}, 2},
        {"too narrow wraps", sentence, 0, 0, whole / 2, {}, 3},
        {"the width limit wraps a text that would fit", sentence, 0, whole / 2, whole + 300, {}, 3},
        {"more paragraphs than lines allowed", "One\nTwo\nThree", 2, 0, 400, {"One", "Two Three"}, 2},
    };
    for (const auto& c : cases) {
        TextLabel label(c.text);
        label.setMaxLines(c.maxLines);
        label.setMaxTextWidth(c.maxTextWidth);
        const QStringList lines = label.lines(c.width);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << c.name;
        }
        EXPECT_GE(lines.size(), c.count) << c.name;
        EXPECT_LE(lines.size(), c.maxLines > 0 ? c.maxLines : 1000) << c.name;
        const int line = qCeil(QFontMetricsF(Theme::font(Theme::TextStyle::body)).lineSpacing());
        EXPECT_EQ(label.heightForWidth(c.width), int(lines.size()) * line) << c.name;
    }
}

// The model's texts keep plain blanks; the window joins a number to what follows it, and nothing
// else.
TEST(TextLabel, UnitsKeptJoinsANumberToWhatFollowsIt) {
    const struct {
        QString text;
        QString kept;
    } cases[] = {
        {"(9 % left, limit 10 %)", "(9\u00A0% left, limit 10\u00A0%)"},
        {"39 °C now, 1.2 GB written", "39\u00A0°C now, 1.2\u00A0GB written"},
        {"12 media errors", "12\u00A0media errors"},
        {"Units of 512 000 bytes", "Units of 512\u00A0000\u00A0bytes"},
        {"Drive 2 (USB), 3 - 4", "Drive 2 (USB), 3 - 4"},
        {"no number here", "no number here"},
        {"ends in 5 ", "ends in 5 "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DesignRules::unitsKept(c.text), c.kept) << c.text.toStdString();
}

// A number and its unit stay on one line at every width that has room for them, though the
// wording's helpers join them with a plain blank.
TEST(TextLabel, NoLineEndsBetweenANumberAndItsUnit) {
    const QString text = percentText(13) + QStringLiteral(" of its rated life used. ") +
                         Temperature::format(TemperatureUnit::celsius, 39) + QStringLiteral(" now, ") +
                         byteString(1'200'000'000) + QStringLiteral(" written, ") +
                         counted(3, QStringLiteral("test")) + QStringLiteral(" kept.");
    const QStringList joined{QStringLiteral("13 %"), QStringLiteral("39 \u00B0C"), QStringLiteral("1.2 GB"),
                             QStringLiteral("3 tests")};
    int widest = 0;
    for (const QString& token : joined) {
        ASSERT_TRUE(text.contains(token)) << token.toStdString();
        widest = std::max(widest, advance(token));
    }
    TextLabel label(text);
    label.setMaxLines(0);
    EXPECT_EQ(label.text(), text);
    for (int width = widest; width <= advance(text); width += 3) {
        const QStringList lines = label.lines(width);
        const auto shows = [&](const QString& token) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](QString l) { return l.replace(QChar(0x00A0), u' ').contains(token); });
        };
        for (const QString& token : joined)
            EXPECT_TRUE(shows(token)) << token.toStdString() << " broken at " << width << ": "
                                      << lines.join(u'|').toStdString();
    }
}

TEST(TextLabel, ANewTextOrFontIsLaidOutAnew) {
    TextLabel label(QStringLiteral("Short"));
    label.setMaxLines(0);
    EXPECT_EQ(label.lines(200), QStringList{"Short"});
    const int shortWidth = label.sizeHint().width();
    label.setText(QStringLiteral("A much longer text than the one before it, over many words"));
    EXPECT_GT(label.lines(200).size(), 1);
    EXPECT_GT(label.sizeHint().width(), shortWidth);
    const int bodyWidth = label.sizeHint().width();
    label.setTextStyle(Theme::TextStyle::title);
    EXPECT_GT(label.sizeHint().width(), bodyWidth);
    EXPECT_GT(label.lines(200).size(), 1);
}

}  // namespace
}  // namespace halvora::views_text_label_test
