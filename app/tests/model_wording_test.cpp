// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>

#include "Model/Wording.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::model_wording_test {
namespace {

// The expected texts pin down when a final y changes: only a lowercase y after a consonant becomes
// ies, so "entry" gives "entries", while "day", "toY" and a lone "y" just take an s. Both nouns
// around " and " are made plural, and an empty noun, alone or as one half, still yields "s".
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

// Only exactly 1 takes the singular, so 0 and -1 are plural. The comma in "1,234" comes from the
// default locale, which this test doesn't set itself.
TEST(Wording, CountedNounsUseTheLocaleNumberFormat) {
    EXPECT_EQ(counted(1, "drive"), "1 drive");
    EXPECT_EQ(counted(3, "drive"), "3 drives");
    EXPECT_EQ(counted(2, "entry"), "2 entries");
    EXPECT_EQ(counted(0, "file"), "0 files");
    EXPECT_EQ(counted(1234, "file"), "1,234 files");
    EXPECT_EQ(counted(-1, "file"), "-1 files");
}

// Units are decimal, with no decimals for KB, up to one for MB and two from GB on, and trailing
// zeros dropped. Rounding can move a value up a unit: 999,499 stays at 999 KB, but 999,999 would
// round to 1000 KB and so reads 1 MB. Negative counts stay plain ungrouped bytes whatever their
// size; the lowest one has no positive counterpart in 64 bits, so it can't be handled by negating
// it.
TEST(Wording, ByteStrings) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {-1, "-1 bytes"},
        {-5, "-5 bytes"},
        {-5000, "-5000 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'234'567, "1.2 MB"},
        {430'000'000, "430 MB"},
        {1'250'000'000, "1.25 GB"},
        {2'000'000'000, "2 GB"},
        {1'230'000'000'000, "1.23 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 bytes"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(byteString(bytes), expected) << bytes;
}

// A fixed now keeps the results independent of the clock. Ages round down to whole units: 119
// seconds is 1 minute, 20 days is 2 weeks. A date in the future reads "just now", like one under a
// minute old.
TEST(Wording, RelativeTimes) {
    const QDateTime now = QDateTime::fromString("2026-06-15T12:00:00Z", Qt::ISODate);
    const std::pair<QDateTime, const char*> cases[] = {
        {now.addSecs(-59), "just now"},
        {now, "just now"},
        {now.addSecs(3600), "just now"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-119), "1 minute ago"},
        {now.addSecs(-3599), "59 minutes ago"},
        {now.addSecs(-3600), "1 hour ago"},
        {now.addSecs(-5 * 3600), "5 hours ago"},
        {now.addDays(-1), "1 day ago"},
        {now.addDays(-6), "6 days ago"},
        {now.addDays(-7), "1 week ago"},
        {now.addDays(-20), "2 weeks ago"},
        {now.addMonths(-1), "1 month ago"},
        {now.addMonths(-11), "11 months ago"},
        {now.addYears(-1), "1 year ago"},
        {QDateTime::fromString("2024-01-01T00:00:00Z", Qt::ISODate), "2 years ago"},
    };
    for (const auto& [date, expected] : cases) EXPECT_EQ(Relative::text(date, now), expected) << date.toString();
}

// QDateTime counts in milliseconds, so the extreme second counts would overflow when multiplied by
// 1000. They must still give valid dates on the right side of now, while an ordinary value such as
// 1,700,000,000 comes back unchanged.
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
