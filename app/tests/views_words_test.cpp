// SPDX-License-Identifier: GPL-3.0-or-later
// The wording of a running copy and of drive tests, with the exact texts, in an English locale
// and UTC; and the English forms texts fall back to under the C locale.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>

#include "Model/Wording.hpp"
#include "ViewRules/DateWords.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/StoragePageRules.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::views_words_test {
namespace {

// Tables of inputs and expected texts are run through the wording functions, and each row is
// compared exactly, so a changed space, plural or rounding fails. Small builders make the test
// records, results and running snapshots, setting only the fields a row is about. Many rows sit on
// either side of a boundary, or use NaN and infinity, to pin down where a unit changes and how
// impossible numbers are held. The texts depend on the process-wide default locale, which one test
// changes and puts back.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CopyProgressText, TimeLeft) {
    // The minute limit is checked on the unrounded seconds, so 59.9 is still under a minute. From
    // there the nearest whole minute is shown: 89 / 60 = 1.48 gives 1 and 90 / 60 = 1.5 gives 2.
    // Hours take over once the minutes round to 60, so 3569 s (59.48) is 59 minutes but 3570 s
    // (59.5) is 1 hour. Hours are the largest unit, hence 100 hours rather than days.
    const std::pair<double, const char*> cases[] = {
        {-5, "Less than a minute left"},
        {0, "Less than a minute left"},
        {59, "Less than a minute left"},
        {59.9, "Less than a minute left"},
        {60, "About 1 minute left"},
        {89, "About 1 minute left"},
        {90, "About 2 minutes left"},
        {1440, "About 24 minutes left"},
        {3569, "About 59 minutes left"},
        {3570, "About 1 hour left"},
        {5400, "About 2 hours left"},
        {360000, "About 100 hours left"},
        {3600.0 * 1234, "About 1,234 hours left"},
        // Out of range: held, never an undefined conversion.
        {kNaN, "Less than a minute left"},
        {-kInf, "Less than a minute left"},
        {kInf, "About 9,223,372,036,854,775,807 hours left"},
        {1e300, "About 9,223,372,036,854,775,807 hours left"},
    };
    // The seconds are streamed because several rows share one text, which alone would not tell
    // which row failed.
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(CopyProgressText::timeLeft(seconds), expected) << seconds;
}

TEST(CopyProgressText, Facts) {
    struct Case {
        // A total of 0 means there is no total to show: 5 of 0 reads just "5 bytes".
        std::int64_t done, total;
        std::optional<double> speed;
        const char* expected;
    };
    // Each fact is left out when it has nothing to say: a done count of 0 or less without a total,
    // and a speed that is missing, zero, negative or NaN. With a total, the done count is shown
    // whatever it is, even -5. The speed is tested before it is cut to whole bytes, so 0.5 passes
    // as positive and then reads "0 bytes/s", and 999.9 reads 999. An infinite speed is held at
    // the largest 64-bit integer, about 9.22e18, hence "9.22 EB/s".
    const Case cases[] = {
        {0, 0, std::nullopt, ""},
        {5, 0, std::nullopt, "5 bytes"},
        {0, 1, std::nullopt, "0 bytes of 1 byte"},
        {412'000'000'000, 1'000'000'000'000, 83'400'000.0, "412 GB of 1 TB \u00B7 83.4 MB/s"},
        {1, 0, 0.0, "1 byte"},
        {1, 0, -3.0, "1 byte"},
        {0, 0, 0.5, "0 bytes/s"},
        {0, 0, 999.9, "999 bytes/s"},
        {0, 0, kNaN, ""},
        {0, 0, kInf, "9.22 EB/s"},
        {-5, 0, std::nullopt, ""},
        {-5, 10, std::nullopt, "-5 bytes of 10 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopyProgressText::facts(c.done, c.total, c.speed), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(WholeNumbers, AreHeldInsideTheRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Each row gives the value, then what truncated and rounded make of it. The first cuts toward
    // zero, so -812.9 becomes -812; the second goes to the nearest and takes halves away from
    // zero, so 2.5 becomes 3 and -0.5 becomes -1. NaN becomes 0. 1e19 is above the 64-bit maximum
    // of about 9.22e18 and stops there, since C++ leaves converting such a double undefined.
    const std::tuple<double, std::int64_t, std::int64_t> cases[] = {
        {812.9, 812, 813}, {-812.9, -812, -813}, {0.5, 0, 1}, {-0.5, 0, -1}, {2.5, 2, 3},
        {kNaN, 0, 0},      {kInf, max, max},     {-kInf, min, min},     {1e19, max, max}, {-1e19, min, min},
    };
    for (const auto& [value, down, near] : cases) {
        EXPECT_EQ(truncated(value), down) << value;
        EXPECT_EQ(rounded(value), near) << value;
    }
}

// Without a result the record keeps an empty one, which even a completed test may have; the
// summary must then manage with the title and date.
TestRecord record(TestKind kind, JobState state, std::optional<JobResult> result = std::nullopt) {
    TestRecord r;
    r.kind = kind;
    r.state = state;
    // This name turns up in curly quotes in the filesystem check's texts, so changing it changes
    // those rows.
    r.volume = "Data";
    // The Z makes this a UTC time. The summaries show only its day, "Mar 14, 2026".
    r.date = QDateTime::fromString("2026-03-14T09:26:53Z", Qt::ISODate);
    r.result = std::move(result);
    return r;
}

// A result of kind R as `edit` leaves it.
template <class R>
JobResult made(const std::function<void(R&)>& edit) {
    // Fields that edit leaves alone keep their defaults, which is why rows that set no bytes or
    // seconds expect "0 bytes in 1 s". Callers must name R themselves, because it can't be deduced
    // from a lambda passed as a std::function.
    R r;
    edit(r);
    return r;
}

// Under the C locale (LANG=C) texts take the English forms they are written for: no seconds in a
// short time, grouped counts, an "and" before a list's last item. Another locale keeps its own.
TEST(WordingLocale, TheCLocaleFallsBackToEnglish) {
    // The default locale belongs to the whole process, so leaving it at C or German would change
    // the texts of tests that run later. A destructor puts it back however the test ends.
    struct Restore {
        ~Restore() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    } restore;
    QLocale::setDefault(QLocale::c());
    // The single-digit hour, minute and second show the padding: the hour stays "9" while the
    // others become "05" and "07". The odd seconds also show up in any text that should leave them
    // out.
    const QDateTime at(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
    StorageReport report;
    // Three titles are the fewest that need both commas and an "and" before the last.
    for (const char* title : {"Mail attachments", "Messages attachments", "Trash"}) {
        StorageCategory blocked;
        blocked.title = title;
        blocked.status = StorageStatus::Unreadable;
        report.categories.push_back(blocked);
    }
    // The texts are made while this array is built, so the C locale must already be the default
    // here. The last row keeps only what comes before the first " have", which compares the list
    // of titles without the rest of the sentence.
    const std::pair<QString, QString> cases[] = {
        {DateText::shortTime(at), "9:05 AM"},
        {DateText::dateAndTime(at), "Jan 31, 2025 at 9:05 AM"},
        {DateWords::abbreviatedDateTime(at), "Jan 31, 2025, 9:05 AM"},
        {DateWords::dateTimeWithSeconds(at), "Jan 31, 2025, 9:05:07 AM"},
        {grouped(1234567), "1,234,567"},
        {counted(1234, QStringLiteral("file")), "1,234 files"},
        {StoragePageRules::unreadableFoldersText(report).section(QStringLiteral(" have"), 0, 0),
         "Mail attachments, Messages attachments, and Trash"},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);

    // Only the C locale is replaced; a real one such as German comes back unchanged.
    EXPECT_EQ(wordingLocale(QLocale::c()), QLocale(QLocale::English, QLocale::UnitedStates));
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(wordingLocale(german), german);
    // German groups digits with a point, giving "1.234", while the noun and its plural stay
    // English.
    QLocale::setDefault(german);
    EXPECT_EQ(counted(1234, QStringLiteral("file")), "1.234 files");
}

TEST(TestWords, SummaryLine) {
    TestRecord failed = record(TestKind::freeSpace, JobState::Failed);
    TestRecord failedWithMessage = failed;
    // Set on a copy, so that the first record still has no message and falls back to "unknown
    // error".
    failedWithMessage.errorMessage = "The volume is read-only.";
    TestRecord cancelled = record(TestKind::speed, JobState::Cancelled);
    // The stopping point is a fraction of the whole: 0.38 is shown as 38 %.
    cancelled.stoppedAt = 0.38;
    // A paused test is worded as stopped, like a cancelled one, and with no stopping point it
    // counts as 0 %.
    TestRecord stoppedNowhere = record(TestKind::readFiles, JobState::Paused);
    TestRecord stoppedAtNaN = record(TestKind::readFiles, JobState::Cancelled);
    // NaN must also come out as 0 % rather than reach a conversion to a whole number.
    stoppedAtNaN.stoppedAt = kNaN;

    // Every line starts with the test's title and day. What follows depends on the state first: a
    // completed test words its result if it has one, a failed one its message, and a paused or
    // cancelled one how far it got.
    const std::pair<TestRecord, const char*> cases[] = {
        {record(TestKind::readFiles, JobState::Completed), "Read test \u00B7 Mar 14, 2026"},
        {record(TestKind::readFiles, JobState::Completed, made<ReadFilesResult>([](ReadFilesResult& r) {
                    r.bytes_read = 412'000'000'000;
                    // 2280 / 60 = 38 min.
                    r.seconds = 2280;
                })),
         "Read test \u00B7 Mar 14, 2026 \u00B7 every file readable \u00B7 412 GB in 38 min"},
        {record(TestKind::readFiles, JobState::Completed,
                made<ReadFilesResult>([](ReadFilesResult& r) { r.unreadable_count = 1; })),
         "Read test \u00B7 Mar 14, 2026 \u00B7 1 unreadable file \u00B7 0 bytes in 1 s"},
        {record(TestKind::readFiles, JobState::Completed,
                made<ReadFilesResult>([](ReadFilesResult& r) { r.unreadable_count = 1204; })),
         "Read test \u00B7 Mar 14, 2026 \u00B7 1,204 unreadable files \u00B7 0 bytes in 1 s"},
        {record(TestKind::freeSpace, JobState::Completed, made<FreeSpaceResult>([](FreeSpaceResult& r) {
                    r.bytes_tested = 64'000'000'000;
                    // 5400 / 3600 = 1.5, and from an hour up one decimal is kept.
                    r.seconds = 5400;
                })),
         "Free-space test \u00B7 Mar 14, 2026 \u00B7 no errors \u00B7 64 GB in 1.5 h"},
        {record(TestKind::freeSpace, JobState::Completed,
                made<FreeSpaceResult>([](FreeSpaceResult& r) { r.bad_blocks = 3; })),
         "Free-space test \u00B7 Mar 14, 2026 \u00B7 3 bad blocks \u00B7 0 bytes in 1 s"},
        {record(TestKind::speed, JobState::Completed, made<SpeedResult>([](SpeedResult& r) {
                    // Write comes before read. Speeds are cut, not rounded, so 812.9 shows as 812,
                    // and digits are not grouped, so 2950.4 shows as 2950. The infinite speed in
                    // the next row is held at the largest 64-bit integer.
                    r.seq_write_mb_s = 812.9;
                    r.seq_read_mb_s = 2950.4;
                    r.seconds = 40;
                })),
         "Speed test \u00B7 Mar 14, 2026 \u00B7 812 / 2950 MB/s sequential"},
        {record(TestKind::speed, JobState::Completed,
                made<SpeedResult>([](SpeedResult& r) { r.seq_write_mb_s = kInf; })),
         "Speed test \u00B7 Mar 14, 2026 \u00B7 9223372036854775807 / 0 MB/s sequential"},
        {record(TestKind::fsCheck, JobState::Completed, made<FsCheckResult>([](FsCheckResult& r) {
                    r.ok = true;
                    r.outcome = CheckOutcome::NoErrors;
                })),
         "Filesystem check \u00B7 Mar 14, 2026 \u00B7 \u201CData\u201D checks out"},
        // The check's own outcome outweighs its pass mark: a check that couldn't run says nothing
        // of the volume.
        {record(TestKind::fsCheck, JobState::Completed, made<FsCheckResult>([](FsCheckResult& r) {
                    r.ok = false;
                    r.outcome = CheckOutcome::NotRun;
                })),
         "Filesystem check \u00B7 Mar 14, 2026 \u00B7 couldn\u2019t run"},
        {record(TestKind::fsCheck, JobState::Completed,
                made<FsCheckResult>([](FsCheckResult& r) { r.outcome = CheckOutcome::ErrorsFixed; })),
         "Filesystem check \u00B7 Mar 14, 2026 \u00B7 \u201CData\u201D had errors, now fixed"},
        {record(TestKind::fsCheck, JobState::Completed, made<FsCheckResult>([](FsCheckResult& r) {
                    // The pass mark contradicts the outcome here, so wording taken from ok would
                    // say "checks out" and fail this row.
                    r.ok = true;
                    r.outcome = CheckOutcome::ErrorsLeft;
                })),
         "Filesystem check \u00B7 Mar 14, 2026 \u00B7 \u201CData\u201D has errors"},
        {failed, "Free-space test \u00B7 Mar 14, 2026 \u00B7 didn\u2019t run: unknown error"},
        {failedWithMessage, "Free-space test \u00B7 Mar 14, 2026 \u00B7 didn\u2019t run: The volume is read-only."},
        {cancelled, "Speed test \u00B7 Mar 14, 2026 \u00B7 stopped at 38 %"},
        {stoppedNowhere, "Read test \u00B7 Mar 14, 2026 \u00B7 stopped at 0 %"},
        {stoppedAtNaN, "Read test \u00B7 Mar 14, 2026 \u00B7 stopped at 0 %"},
    };
    for (const auto& [r, expected] : cases) EXPECT_EQ(TestWords::summaryLine(r), QString::fromUtf8(expected)) << expected;
}

TEST(TestWords, Duration) {
    // Anything that rounds below one second, NaN included, shows as "1 s". The unit is picked
    // before rounding, so 59.6 gives "60 s" and 3570 gives "60 min", where the copy's time left
    // already says 1 hour. Infinity is held at 9.2e18 seconds, not at the 64-bit maximum: 9.2e18 /
    // 3600 is the 2555555555555555.5 h expected.
    const std::pair<double, const char*> cases[] = {
        {0, "1 s"},         {0.2, "1 s"},         {-4, "1 s"},          {kNaN, "1 s"},     {59.4, "59 s"},
        {59.6, "60 s"},     {60, "1 min"},        {89, "1 min"},        {90, "2 min"},     {2280, "38 min"},
        {3570, "60 min"},   {3599, "60 min"},     {3600, "1.0 h"},      {5400, "1.5 h"},   {360000, "100.0 h"},
        {kInf, "2555555555555555.5 h"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(TestWords::duration(seconds), expected) << seconds;
}

JobSnapshot snapshot(const std::function<void(JobProgress&)>& edit) {
    // The kind is left at its default, which does no harm because liveFinding is told the kind
    // separately.
    JobSnapshot s;
    s.state = JobState::Running;
    edit(s.progress);
    return s;
}

TEST(TestWords, LiveFinding) {
    const auto none = std::optional<JobSnapshot>();
    struct Case {
        TestKind kind;
        // Empty stands for a test that has no snapshot yet.
        std::optional<JobSnapshot> snapshot;
        const char* expected;
    };
    // Without a snapshot each kind has its own starting text. The speed test's has no ellipsis,
    // since a rate may follow it. The filesystem check keeps its starting text until the snapshot
    // names a current step, which is then shown as it is.
    const Case cases[] = {
        {TestKind::readFiles, none, "Starting\u2026"},
        {TestKind::readFiles, snapshot([](JobProgress&) {}), "0 files read"},
        {TestKind::readFiles, snapshot([](JobProgress& p) { p.files_done = 1; }), "1 file read"},
        {TestKind::readFiles, snapshot([](JobProgress& p) {
             // The order is fixed: files, then bytes of the total, then rate. Rows that leave the
             // last two unset show the file count alone.
             p.files_done = 12'345;
             p.bytes_done = 2'000'000'000;
             p.bytes_total = 412'000'000'000;
             p.rate = 512'300'000;
         }),
         "12,345 files read \u00B7 2 GB of 412 GB \u00B7 512.3 MB/s"},
        {TestKind::freeSpace, none, "Starting\u2026"},
        {TestKind::freeSpace, snapshot([](JobProgress& p) { p.phase = JobPhase::Write; }), "Writing"},
        {TestKind::freeSpace, snapshot([](JobProgress& p) {
             p.phase = JobPhase::Verify;
             // Units are decimal, so 1000 bytes make 1 KB.
             p.bytes_done = 1000;
             p.bytes_total = 4000;
         }),
         "Reading back \u00B7 1 KB of 4 KB"},
        {TestKind::speed, none, "Starting"},
        {TestKind::speed, snapshot([](JobProgress& p) { p.phase = JobPhase::SeqWrite; }), "Sequential write"},
        {TestKind::speed, snapshot([](JobProgress& p) {
             p.phase = JobPhase::SeqRead;
             p.rate = 2'950'400'000.7;
         }),
         "Sequential read \u00B7 2.95 GB/s"},
        {TestKind::speed, snapshot([](JobProgress& p) {
             p.phase = JobPhase::RandomWrite;
             // A rate of 0 is shown here, while an unset one is left out, as the next row has it.
             // The copy's facts differ: they drop a speed of 0.
             p.rate = 0;
         }),
         "Random write \u00B7 0 bytes/s"},
        {TestKind::speed, snapshot([](JobProgress& p) { p.phase = JobPhase::RandomRead; }), "Random read"},
        {TestKind::speed, snapshot([](JobProgress& p) {
             p.phase = JobPhase::None;
             // Kilobytes are shown whole, so 1.5 KB rounds to 2, while megabytes keep one decimal
             // and gigabytes two.
             p.rate = 1500;
         }),
         "Starting \u00B7 2 KB/s"},
        {TestKind::fsCheck, none, "Starting the check\u2026"},
        {TestKind::fsCheck, snapshot([](JobProgress&) {}), "Starting the check\u2026"},
        {TestKind::fsCheck, snapshot([](JobProgress& p) { p.current = "Checking the extents tree"; }),
         "Checking the extents tree"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestWords::liveFinding(c.kind, c.snapshot), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(TestWords, LiveFindingFollowsTheKindAskedFor) {
    // A speed snapshot shown for the read test is worded as the read test's.
    JobSnapshot s = snapshot([](JobProgress& p) {
        // The speed test would word this phase as "Sequential write". The file count gives the
        // read test something of its own to show.
        p.phase = JobPhase::SeqWrite;
        p.files_done = 2;
    });
    s.kind = JobKind::Speed;
    EXPECT_EQ(TestWords::liveFinding(TestKind::readFiles, s), "2 files read");
}

TEST(TestWords, TitlesAndSymbolsInTheirOrder) {
    QStringList titles, symbols;
    for (TestKind kind : allTestKinds) {
        titles << TestWords::title(kind);
        symbols << TestWords::symbol(kind);
    }
    // Whole lists are compared, so a kind added, dropped or moved in allTestKinds fails here until
    // both lists follow.
    EXPECT_EQ(titles, QStringList({"Read test", "Free-space test", "Speed test", "Filesystem check"}));
    EXPECT_EQ(symbols, QStringList({"magnifyingglass.circle", "square.and.arrow.down.on.square", "speedometer",
                                    "checkmark.shield"}));
}

}  // namespace
}  // namespace halvora::views_words_test
