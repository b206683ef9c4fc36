// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>

#include "Model/Wording.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::model_wording_test {
namespace {

TEST(Wording, PluralFollowsTheEnglishRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"drive", "drives"},
        {"entry", "entries"},
        {"category", "categories"},
        {"day", "days"},
        {"key", "keys"},
        {"Y", "Ys"},
        {"y", "ys"},
        {"", "s"},
        {"PLAY", "PLAYs"},
        {"toY", "toYs"},
        {"photo and video", "photos and videos"},
        {"story and video", "stories and videos"},
        {" and video", "s and videos"},
    };
    for (const auto& [noun, expected] : cases) EXPECT_EQ(plural(noun), expected) << noun;
}

TEST(Wording, CountedNounsUseTheLocaleNumberFormat) {
    EXPECT_EQ(counted(1, "drive"), "1\u00A0drive");
    EXPECT_EQ(counted(3, "drive"), "3\u00A0drives");
    EXPECT_EQ(counted(2, "entry"), "2\u00A0entries");
    EXPECT_EQ(counted(0, "file"), "0\u00A0files");
    EXPECT_EQ(counted(1234, "file"), "1,234\u00A0files");
    EXPECT_EQ(counted(-1, "file"), "-1\u00A0files");
}

TEST(Wording, ByteStrings) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0\u00A0bytes"},
        {1, "1\u00A0byte"},
        {2, "2\u00A0bytes"},
        {999, "999\u00A0bytes"},
        {-1, "-1\u00A0bytes"},
        {-5, "-5\u00A0bytes"},
        {-5000, "-5000\u00A0bytes"},
        {1000, "1\u00A0KB"},
        {1499, "1\u00A0KB"},
        {1500, "2\u00A0KB"},
        {999'499, "999\u00A0KB"},
        {999'999, "1\u00A0MB"},
        {1'000'000, "1\u00A0MB"},
        {1'234'567, "1.2\u00A0MB"},
        {430'000'000, "430\u00A0MB"},
        {1'250'000'000, "1.25\u00A0GB"},
        {2'000'000'000, "2\u00A0GB"},
        {1'230'000'000'000, "1.23\u00A0TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22\u00A0EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808\u00A0bytes"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(byteString(bytes), expected) << bytes;
}

TEST(Wording, RelativeTimes) {
    const QDateTime now = QDateTime::fromString("2026-06-15T12:00:00Z", Qt::ISODate);
    const std::pair<QDateTime, const char*> cases[] = {
        {now.addSecs(-59), "just now"},
        {now, "just now"},
        {now.addSecs(3600), "just now"},
        {now.addSecs(-60), "1\u00A0minute ago"},
        {now.addSecs(-119), "1\u00A0minute ago"},
        {now.addSecs(-3599), "59\u00A0minutes ago"},
        {now.addSecs(-3600), "1\u00A0hour ago"},
        {now.addSecs(-5 * 3600), "5\u00A0hours ago"},
        {now.addDays(-1), "1\u00A0day ago"},
        {now.addDays(-6), "6\u00A0days ago"},
        {now.addDays(-7), "1\u00A0week ago"},
        {now.addDays(-20), "2\u00A0weeks ago"},
        {now.addMonths(-1), "1\u00A0month ago"},
        {now.addMonths(-11), "11\u00A0months ago"},
        {now.addYears(-1), "1\u00A0year ago"},
        {QDateTime::fromString("2024-01-01T00:00:00Z", Qt::ISODate), "2\u00A0years ago"},
    };
    for (const auto& [date, expected] : cases) EXPECT_EQ(Relative::text(date, now), expected) << date.toString();
}

TEST(Wording, FarAwayTimesStayInRange) {
    const QDateTime now = QDateTime::fromString("2026-06-15T12:00:00Z", Qt::ISODate);
    const QDateTime past = dateFromSeconds(std::numeric_limits<std::int64_t>::min());
    const QDateTime future = dateFromSeconds(std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(past.isValid());
    ASSERT_TRUE(future.isValid());
    EXPECT_TRUE(Relative::text(past, now).endsWith("years ago"));
    EXPECT_EQ(Relative::text(future, now), "just now");
    EXPECT_EQ(dateFromSeconds(1'700'000'000).toSecsSinceEpoch(), 1'700'000'000);
}

}  // namespace
}  // namespace halvora::model_wording_test
