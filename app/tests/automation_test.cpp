// SPDX-License-Identifier: GPL-3.0-or-later
// The automation's pure parts: script lines and their words, the number rule, the list form, the
// samples of a synthetic history, the faked test runs and the stored read record. The interpreter
// itself is driven through the real executable (automation_e2e_test.sh).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

#include "Automation/AutomationCommands.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "Views/MainWindow.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/waits.hpp"

namespace halvora::Automation::automation_test {
namespace {

// Checks the automation's helper functions against known answers, most of them in tables of input
// and expected result. The script tests go from text to lines, words and numbers. The history and
// demo tests pass a fixed time, so sample counts, temperatures and dates can be compared exactly.
// The last tests work on real stores: stopping a demo run, then the storage command, which reports
// through a callback whether it took the words. Those storage tests install the timers first, and
// the one that captures output resets it before its assertions.
TEST(AutomationScript, LinesSplitAtLineFeedsAndCrLfPairs) {
    // Empty lines are dropped, but blanks around a line's words are kept, as "  select x  " shows;
    // trimming is left to the splitting of the line.
    struct Case {
        QString script;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"\n\n\n", {}},
        {"a\n\nb\n", {"a", "b"}},
        {"\nwait 1", {"wait 1"}},
        {"  select x  \n", {"  select x  "}},
        {"wait 1\r\nquit\r\n", {"wait 1", "quit"}},
        {"a\rb\n", {"a\rb"}},  // a lone carriage return ends nothing
        {"\r\n\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(c.script), c.lines) << c.script.toStdString();
}

TEST(AutomationScript, SplittingALine) {
    struct Case {
        QString text;
        // Empty for a line made only of blanks, which has no command word.
        std::optional<QString> word;
        // Begins after exactly one blank behind the word and is otherwise untouched: "wait  0.5"
        // leaves " 0.5", and a trailing blank stays. Names with blanks in them can so be passed
        // whole.
        QString rest;
        // The same rest cut at runs of blanks with the empty pieces dropped, so "one  two" gives
        // two words.
        QStringList args;
    } cases[] = {
        {"wait", "wait", "", {}},
        {"wait ", "wait", "", {}},
        {"  wait 0.5", "wait", "0.5", {"0.5"}},
        {"wait  0.5", "wait", " 0.5", {"0.5"}},
        {"select Macintosh HD ", "select", "Macintosh HD ", {"Macintosh", "HD"}},
        {"wait\t0.5", "wait\t0.5", "", {}},  // a tab is part of the word
        {"bogus one  two", "bogus", "one  two", {"one", "two"}},
        {"   ", std::nullopt, "", {}},
        {"# note", "#", "note", {"note"}},
        // A blank with a combining mark on it is one character that is no blank.
        {QString::fromUtf8("a \u0301b c"), QString::fromUtf8("a \u0301b"), "c", {"c"}},
    };
    for (const auto& c : cases) {
        const auto line = split(c.text);
        SCOPED_TRACE(c.text.toStdString());
        // Stops the test when one side has a value and the other has none; past this line both
        // have one or neither has.
        ASSERT_EQ(line.has_value(), c.word.has_value());
        if (!line) continue;
        EXPECT_EQ(line->word, *c.word);
        EXPECT_EQ(line->rest, c.rest);
        EXPECT_EQ(line->args, c.args);
        // The line keeps its text as it was given, including the blanks skipped before the word.
        EXPECT_EQ(line->text, c.text);
    }
}

TEST(AutomationScript, TheNumberRule) {
    // The whole text must be one finite number, without blanks on either side. Hexadecimal floats
    // count: 0X1.8P1 is 1.5 × 2 = 3. Overflow and underflow to zero are refused, yet a plain "0"
    // and the smallest subnormal are read.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0.25", 0.25},
        {"-1", -1.0},
        {"+2", 2.0},
        {"1e3", 1000.0},
        {"0x1p-2", 0.25},
        {"0X1.8P1", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"\t1", std::nullopt},
        {"1 ", std::nullopt},
        {"1 2", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"NAN(123)", std::nullopt},
        {"1e400", std::nullopt},   // overflow
        {"1e-400", std::nullopt},  // underflow to zero
        {"0", 0.0},
        {"4.9e-324", 4.9e-324},  // the smallest subnormal still reads
    };
    for (const auto& c : cases) EXPECT_EQ(readsAsNumber(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(AutomationScript, NumbersAreReadInTheCLocaleWhateverTheUsersLocale) {
    // A null locale only asks for the current setting and changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // pointer.
    const std::string saved = previous ? previous : "C";
    // When the locale is missing, setlocale fails and leaves the old one in place, so skipping
    // here needs no restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
    // German writes the decimal sign as a comma; a reader that followed the locale would stop at
    // the point in "1.5" and accept "1,5".
    EXPECT_EQ(readsAsNumber("1.5"), 1.5);
    EXPECT_EQ(readsAsNumber("1,5"), std::nullopt);
    // The locale belongs to the whole process, so later tests would inherit the German one.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(AutomationScript, NumbersKeepsTheWordsThatAreNumbers) {
    // Words that are no finite number drop out without ending the list, the others keep their
    // order, and hexadecimal 0x10 is read as 16.
    EXPECT_EQ(numbers({"10", "x", "-2.5", "inf", "0x10"}), (std::vector<double>{10, -2.5, 16}));
}

TEST(AutomationScript, WholeNumbers) {
    // Stricter than the number rule: decimal digits with an optional sign, so 0x10 is refused here
    // and "007" is 7. One above the largest 64-bit value gives nothing instead of being held to
    // the limit.
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"30", 30},
        {"+7", 7},
        {"-1", -1},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"hot", std::nullopt},
        {" 3", std::nullopt},
        {"3x", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(AutomationScript, TheListForm) {
    EXPECT_EQ(listText({}), "[]");
    EXPECT_EQ(listText({"Halvora", "Halvora Help"}), "[\"Halvora\", \"Halvora Help\"]");
    EXPECT_EQ(quoted(QString::fromUtf8("a\\b\"c'd\te\rf\ng") + QChar(0) + QChar(0x1b) + QString::fromUtf8("é")),
              QString::fromUtf8("\"a\\\\b\\\"c\\'d\\te\\rf\\ng\\0\\u{1b}é\""));
}

// ---- Synthetic history ----

constexpr std::int64_t kDay = 86'400;

// 15:00 UTC, when the daily curve is at its highest.
std::int64_t afternoon() { return QDateTime(QDate(2026, 3, 14), QTime(15, 0), Qt::UTC).toSecsSinceEpoch(); }

// The spare and reallocated counts are left out on purpose, so a test can see that missing values
// stay missing.
KeyValues reported() {
    KeyValues b;
    b.temperature_celsius = 41;
    b.percentage_used = 10;
    b.power_on_hours = 5000;
    b.unsafe_shutdowns = 7;
    b.bytes_read = 123;
    b.bytes_written = 90'000'000'000'000;
    b.media_errors = 12;
    return b;
}

TEST(AutomationHistory, SampleCountsAndTheGap) {
    const std::int64_t now = afternoon();
    // The last seven days have a sample every ten minutes, 144 a day plus the one at now: 3 days
    // give 3 × 144 + 1 = 433. The gap takes out the 58 samples between 3.4 and 3.8 days, so 7 days
    // give 1009 − 58 = 951. Older days add 24 each: 30 days give 951 + 23 × 24 = 1503. A negative
    // span gives none.
    struct Case {
        std::int64_t days;
        std::size_t count;
    } cases[] = {{0, 1}, {1, 145}, {3, 433}, {4, 519}, {7, 951}, {8, 975}, {30, 1503}, {-1, 0}};
    for (const auto& c : cases) {
        const auto samples = syntheticSamples(reported(), now, c.days, false);
        EXPECT_EQ(samples.size(), c.count) << c.days << " days";
        for (const Sample& s : samples) {
            // The age in days as a fraction, since the gap does not begin or end on a whole day.
            const double age = static_cast<double>(now - s.time) / kDay;
            EXPECT_FALSE(age > 3.4 && age < 3.8) << c.days << " days, age " << age;
        }
        // The span of −1 has no samples, and back() needs at least one.
        if (samples.empty()) continue;
        EXPECT_EQ(samples.back().time, now);
        // Samples run from oldest to newest, so the sample at now is the last one.
        EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(),
                                   [](const Sample& a, const Sample& b) { return a.time < b.time; }));
    }
}

TEST(AutomationHistory, AHugeSpanIsHeldToAYear) {
    const std::int64_t now = afternoon();
    const auto year = syntheticSamples(reported(), now, kLongestHistoryDays, false);
    // The same count as for shorter spans: hourly samples for the days before the last week, plus
    // that week's 951. For 8 days it would be 24 + 951 = 975.
    EXPECT_EQ(year.size(), static_cast<std::size_t>(24 * (kLongestHistoryDays - 7) + 951));
    // One day past the limit and the largest possible number; the latter times 86,400 does not fit
    // in 64 bits, so the span has to be cut before it is turned into seconds.
    for (const std::int64_t days : {kLongestHistoryDays + 1, std::numeric_limits<std::int64_t>::max()}) {
        const auto held = syntheticSamples(reported(), now, days, false);
        EXPECT_EQ(held.size(), year.size());
        // The oldest sample lies exactly at the limit, so the cut takes away the far end of the
        // history and not the recent one.
        EXPECT_EQ(held.front().time, now - kLongestHistoryDays * kDay);
    }
    // The smallest number is treated like any negative span and must not wrap round to a long one.
    EXPECT_TRUE(syntheticSamples(reported(), now, std::numeric_limits<std::int64_t>::min(), false).empty());
}

TEST(AutomationHistory, TheNewestSampleHoldsTheDrivesValues) {
    const std::int64_t now = afternoon();
    // A span of zero days gives the single sample at now. Nothing has been taken off for age, and
    // at 15:00 the curve adds nothing to the temperature, so the reported values come back as they
    // are.
    const Sample s = syntheticSamples(reported(), now, 0, false).at(0);
    EXPECT_EQ(s.values.temperature_celsius, 41);
    EXPECT_EQ(s.values.percentage_used, 10);
    EXPECT_EQ(s.values.power_on_hours, 5000u);
    EXPECT_EQ(s.values.bytes_written, 90'000'000'000'000u);
    EXPECT_EQ(s.values.media_errors, 12u);
    EXPECT_EQ(s.values.unsafe_shutdowns, 7u);
    EXPECT_EQ(s.values.bytes_read, 123u);
    EXPECT_EQ(s.values.available_spare, std::nullopt);
    EXPECT_EQ(s.values.reallocated, std::nullopt);

    // Without reported values: 38 °C, wear 4, 4.8 × 10^13 bytes, no hours, no errors.
    const Sample bare = syntheticSamples(KeyValues{}, now, 0, false).at(0);
    EXPECT_EQ(bare.values.temperature_celsius, 38);
    EXPECT_EQ(bare.values.percentage_used, 4);
    EXPECT_EQ(bare.values.bytes_written, 48'000'000'000'000u);
    // Power-on hours and media errors get no made-up value when the drive reports none.
    EXPECT_EQ(bare.values.power_on_hours, std::nullopt);
    EXPECT_EQ(bare.values.media_errors, std::nullopt);
}

TEST(AutomationHistory, TheDailyCurve) {
    const std::int64_t now = afternoon();
    const auto samples = syntheticSamples(reported(), now, 7, false);
    for (const Sample& s : samples) {
        const std::int64_t age = now - s.time;
        // A whole number of days before 15:00 is 15:00 again, so the peak of 41 must return on
        // each of those days.
        if (age % kDay == 0) {
            EXPECT_EQ(s.values.temperature_celsius, 41) << age;
        }
        if (age == kDay / 2) {
            // Half a day from the peak the curve is 10 degrees lower: 41 − 10 = 31.
            EXPECT_EQ(s.values.temperature_celsius, 31);  // 03:00 UTC, the lowest
        }
    }
}

TEST(AutomationHistory, TheHotVariant) {
    const std::int64_t now = afternoon();
    const auto plain = syntheticSamples(reported(), now, 7, false);
    const auto hot = syntheticSamples(reported(), now, 7, true);
    // The loop compares the two histories index by index, so it needs equal lengths; the hot
    // variant changes values, not the number of samples.
    ASSERT_EQ(plain.size(), hot.size());
    int bumped = 0;
    int quiet = 0;
    for (std::size_t i = 0; i < hot.size(); ++i) {
        // Reading the temperatures without a check relies on reported() giving one.
        if (*hot[i].values.temperature_celsius == *plain[i].values.temperature_celsius + 26) ++bumped;
        if (hot[i].values.media_errors == 0u) ++quiet;
        // The plain history holds the reported 12 errors throughout, so the zeros counted above
        // belong to the hot variant alone.
        EXPECT_EQ(plain[i].values.media_errors, 12u);
    }
    EXPECT_EQ(bumped, 43);
    // At ten minutes apart, 144 samples make up one day without media errors.
    EXPECT_EQ(quiet, 144);
}

TEST(AutomationHistory, WearSplitsAndCountsStopAtZero) {
    const std::int64_t now = afternoon();
    const auto samples = syntheticSamples(reported(), now, 7, false);
    // Of the 951 samples, 404 show one point less wear than reported. The count below expects the
    // other 547 at 10, so no third value can occur.
    EXPECT_EQ(
        std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.values.percentage_used == 9; }),
        404);
    EXPECT_EQ(
        std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.values.percentage_used == 10; }),
        static_cast<std::ptrdiff_t>(samples.size()) - 404);

    KeyValues worn = reported();
    // One point less than zero would be negative; the loop expects wear to stay at 0.
    worn.percentage_used = 0;
    worn.bytes_written = 100'000'000'000;  // 10^11: gone after 2.5 days
    worn.power_on_hours = 20;              // gone after 2.2 days
    // The byte and hour counts are unsigned, so going below zero would show up as a huge number
    // instead of 0.
    for (const Sample& s : syntheticSamples(worn, now, 7, false)) {
        const double age = static_cast<double>(now - s.time) / kDay;
        EXPECT_EQ(s.values.percentage_used, 0);
        // Bytes shrink by 4 × 10^10 a day going back, which uses up 10^11 in 2.5 days; the sample
        // at exactly 2.5 days is checked too.
        if (age >= 2.5) {
            EXPECT_EQ(s.values.bytes_written, 0u);
        }
        // Tested from 2.3 days, a little past the point near 2.2 where the 20 hours run out.
        if (age >= 2.3) {
            EXPECT_EQ(s.values.power_on_hours, 0u);
        }
    }

    // The largest counts stay counts instead of wrapping past 2^64.
    KeyValues full = reported();
    // This is 2^64 − 1, which a double cannot hold: the nearest double is 2^64, already out of
    // range for the count. The newest sample must still return it exactly.
    full.bytes_written = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(syntheticSamples(full, now, 0, false).at(0).values.bytes_written,
              std::numeric_limits<std::uint64_t>::max());
}

// ---- Demo tests and stored results ----

Volume volume(std::optional<std::string> name) {
    Volume v;
    v.device_name = "disk6s1";
    v.kind = Volume::Kind::Partition;
    // Without a name, the finished demo run writes T9 into its file paths in place of the volume's
    // name.
    v.name = std::move(name);
    v.mount_point = "/media/t7";
    return v;
}

TEST(AutomationTests, TheRunningDemoRun) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(afternoon(), Qt::UTC);
    const TestRun run = fakeRun("k", "T7 Shield", volume("Shield"), "running", now);
    EXPECT_EQ(run.driveKey, "k");
    EXPECT_EQ(run.driveName, "T7 Shield");
    ASSERT_EQ(run.tests.size(), 2u);
    EXPECT_EQ(run.tests[0].kind, TestKind::readFiles);
    EXPECT_EQ(run.tests[1].kind, TestKind::speed);
    // 1,073,741,824 bytes are 1 GiB.
    EXPECT_EQ(run.tests[1].size, 1'073'741'824);
    EXPECT_EQ(run.index, 0);
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.started, now);
    EXPECT_DOUBLE_EQ(run.fraction(), 0.19);
    const JobSnapshot& read = run.snapshots.at("read_files");
    EXPECT_EQ(read.state, JobState::Running);
    EXPECT_EQ(read.progress.phase, JobPhase::Read);
    EXPECT_EQ(read.progress.bytes_done, 228'000'000'000u);
    EXPECT_EQ(read.progress.files_done, 112'377u);
    EXPECT_EQ(read.progress.rate, 420'000'000.0);
    // The path of the running demo is fixed: it says T9 although this volume is called Shield.
    EXPECT_EQ(read.progress.current, "/Volumes/T9/Photos/2024/IMG_4412.HEIC");
    // The speed test has not had its turn, so it has no snapshot at all, not an empty one.
    EXPECT_EQ(run.snapshots.count("speed"), 0u);
}

TEST(AutomationTests, FinishedDemoRuns) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(afternoon(), Qt::UTC);
    // Only the exact word "unreadable" brings unreadable files here; "Unreadable" and the other
    // words give a finished run without them. The path shows the volume's name, or T9 when it has
    // none.
    struct Case {
        QString mode;
        std::optional<std::string> volumeName;
        std::size_t unreadable;
        std::string firstPath;
    } cases[] = {
        {"unreadable", "Shield", 12, "/Volumes/Shield/Photos/2019/IMG_3017.JPG"},
        {"unreadable", std::nullopt, 12, "/Volumes/T9/Photos/2019/IMG_3017.JPG"},
        {"Unreadable", "Shield", 0, ""},
        {"done", "Shield", 0, ""},
        {"Run", "Shield", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        const TestRun run = fakeRun("k", "T7", volume(c.volumeName), c.mode, now);
        EXPECT_TRUE(run.finished);
        // The index stands one past the last of the two tests once the run is over.
        EXPECT_EQ(run.index, 2);
        EXPECT_DOUBLE_EQ(run.fraction(), 1.0);
        // std::get throws when the snapshot holds another kind of result, so a wrong type fails
        // the test as well.
        const auto& read = std::get<ReadFilesResult>(*run.snapshots.at("read_files").result);
        EXPECT_EQ(read.unreadable_count, c.unreadable);
        // The count and the list are separate fields and have to agree; stopping here also keeps
        // front() and back() below from reading a list of the wrong length.
        ASSERT_EQ(read.unreadable.size(), c.unreadable);
        EXPECT_EQ(read.ok, c.unreadable == 0);
        // The root is the mount point, while the paths of the unreadable files are made from the
        // volume's name.
        EXPECT_EQ(read.root, "/media/t7");
        EXPECT_EQ(read.skipped_cloud, 214u);
        EXPECT_EQ(read.no_permission, 0u);
        if (c.unreadable) {
            EXPECT_EQ(read.unreadable.front().path, c.firstPath);
            EXPECT_EQ(read.unreadable.front().offset, 1'048'576u);
            // Offsets grow by 1 MiB from the first file to the twelfth, so the last one is 12 ×
            // 1,048,576.
            EXPECT_EQ(read.unreadable.back().offset, 12u * 1'048'576);
            // Compares the last 12 characters, the length of the file name. Numbers rise by 17:
            // 3017 + 11 × 17 = 3204 for the twelfth file.
            EXPECT_EQ(read.unreadable.back().path.substr(read.unreadable.back().path.size() - 12), "IMG_3204.JPG");
        }
        const auto& speed = std::get<SpeedResult>(*run.snapshots.at("speed").result);
        EXPECT_EQ(speed.folder, "/media/t7");
        EXPECT_EQ(speed.seq_read_mb_s, 1040.0);
        EXPECT_EQ(speed.random_write_iops, 9700.0);
        EXPECT_EQ(speed.seconds, 70.0);
    }
}

TEST(AutomationTests, TheRealRunTestsTheTemporaryFolder) {
    const auto tests = realRunTests(volume("Shield"), "/tmp/x");
    ASSERT_EQ(tests.size(), 2u);
    // The given folder replaces the volume's mount point, /media/t7, so the real run works there;
    // the name stays that of the volume.
    EXPECT_EQ(tests[0].volume.mount_point, "/tmp/x");
    EXPECT_EQ(tests[0].volume.name, "Shield");
    EXPECT_EQ(tests[1].kind, TestKind::speed);
    // 256 MiB, a quarter of the size in the demo run.
    EXPECT_EQ(tests[1].size, 268'435'456);
}

TEST(AutomationTests, TheStoredReadRecord) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(afternoon(), Qt::UTC);
    const TestRecord clean = storedReadRecord(false, now);
    const TestRecord bad = storedReadRecord(true, now);
    // The ids differ, so the clean and the bad record can be told apart though they are made for
    // the same time.
    EXPECT_NE(clean.id, bad.id);
    EXPECT_EQ(bad.date, now.addSecs(-3600));
    EXPECT_EQ(bad.volume, "T7");
    EXPECT_EQ(bad.state, JobState::Completed);
    // findings gives a pointer that has to be checked before use, hence the assertion that
    // follows.
    const auto* badRead = findings<ReadFilesResult>(bad.result);
    ASSERT_TRUE(badRead);
    EXPECT_EQ(badRead->unreadable_count, 12u);
    EXPECT_EQ(badRead->unreadable.at(1).path, "/Volumes/T7/Photos/2019/IMG_3034.JPG");
    // Unlike the files of the demo run, those of the stored record carry no offset.
    EXPECT_EQ(badRead->unreadable.at(1).offset, std::nullopt);
    EXPECT_EQ(badRead->ok, false);
    const auto* cleanRead = findings<ReadFilesResult>(clean.result);
    ASSERT_TRUE(cleanRead);
    EXPECT_EQ(cleanRead->unreadable_count, 0u);
    EXPECT_TRUE(cleanRead->unreadable.empty());
    EXPECT_EQ(cleanRead->ok, true);
    EXPECT_EQ(cleanRead->files_read, 84'120u);
    EXPECT_EQ(cleanRead->bytes_read, 612'000'000'000u);
    EXPECT_EQ(cleanRead->read_mb_s, 410.0);
    EXPECT_EQ(cleanRead->root, "");
}

TEST(AutomationTests, AStoppedDemoRunEndsAtOnce) {
    // Nothing stands behind a demo run: a quit that stops it must not wait for it to end.
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives storeSet{platform};
    DriveStore& store = storeSet.checker;
    TestCenter center{store, platform};
    Drive drive;
    drive.id = "disk6";
    drive.key = "T7|1";
    Volume v = volume("T7");
    // Names the drive's id as the volume's parent, which ties the partition to the disk it lies
    // on.
    v.parent = "disk6";
    drive.volumes = {v};
    store.list().setDrives({drive});
    // Checks the setup: the drive must offer a volume to test before a demo run is put on it.
    ASSERT_FALSE(VerdictRules::testVolumes(drive).empty());

    fakeTest(store, center, "T7|1", "running", platform.now());
    ASSERT_TRUE(center.run());
    EXPECT_FALSE(center.run()->finished);
    center.cancel();
    // Checked straight after cancel, with no turn of the event loop between, so the run has to end
    // inside that call.
    EXPECT_TRUE(center.run()->finished);
    EXPECT_TRUE(center.run()->stopped);
}

// ---- Storage ----

TEST(AutomationStorage, OtherWordsAreDeclinedAtOnce) {
    Platform::Services platform = Platform::Services::system();
    AppState state{platform};
    WindowUI ui{state.drives, state.tests};
    setTimers(platform.timers);
    // Starts empty, so an answer of false can be told from a callback that was never run.
    std::optional<bool> handled;
    // The capital S makes this another word. The answer is read on the next line without waiting,
    // so declining must happen within the call.
    handleStorage({state, ui}, "Storage", "open", [&](bool h) { handled = h; });
    EXPECT_EQ(handled, false);
}

TEST(AutomationStorage, ConfirmCleansOnlyADemoMeasurement) {
    // Should the clean go ahead after all, it meets the demo's analyser, never this computer's.
    const testing::ScopedEnv demo("HALVORA_STORAGE", QByteArray("demo"));
    // Declared after the environment variable above and so destroyed before it: the stores see the
    // demo setting for as long as they live.
    Platform::Services platform = Platform::Services::system();
    AppState state{platform};
    WindowUI ui{state.drives, state.tests};
    setTimers(platform.timers);
    StorageCenter& center = state.storage;
    StorageItem item;
    item.id = "system.log";
    // The item and its category are set up as fully cleanable, so the one thing that can hold the
    // clean back is that the report is no demo.
    item.cleanable = true;
    StorageCleanInfo clean;
    clean.method = StorageCleanMethod::DeleteItems;
    clean.title = "Delete Logs";
    StorageCategory logs;
    logs.id = StorageCategoryKind::Logs;
    logs.title = "Logs";
    logs.safety = StorageSafety::Safe;
    logs.clean = clean;
    logs.items = {item};
    StorageReport real;
    real.fixture = false;  // a measurement of this computer's own files
    real.categories = {logs};
    center.setReport(real);
    // Needs the report set above, which holds the category to clean; it opens the confirmation
    // that the command would answer.
    center.requestClean(StorageCategoryKind::Logs);
    ASSERT_TRUE(center.confirming());

    QStringList printed;
    setOutput([&](const QByteArray& line) { printed << QString::fromUtf8(line); });
    std::optional<bool> handled;
    handleStorage({state, ui}, "storage", "confirm", [&](bool h) { handled = h; });
    // The answer may come later than the call, so the test waits for it instead of reading it at
    // once.
    const auto answered = testing::waitUntil([&] { return handled.has_value(); });
    // Reset before the assertions: a failed ASSERT leaves the function, and the output callback
    // would then point to a list that no longer exists.
    setOutput({});

    ASSERT_TRUE(answered);
    // True means that the words belong to the storage command, not that anything was cleaned.
    EXPECT_EQ(handled, true);
    EXPECT_TRUE(printed.isEmpty()) << printed.join("").toStdString();
    // The confirmation stays open, neither accepted nor dismissed, and no clean has begun or left
    // a result.
    EXPECT_TRUE(center.confirming());
    EXPECT_FALSE(center.cleaning());
    EXPECT_FALSE(center.lastResult());
}

}  // namespace
}  // namespace halvora::Automation::automation_test
