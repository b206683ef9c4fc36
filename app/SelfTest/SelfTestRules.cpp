// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's checks of the application's own rules, with no engine, files or window: how a
// shown verdict settles and what a kept test finds, the wording the pages, reports and test
// sheets share, and how history samples become chart lines and a chart picks the sample it shows.
// Each calls the rule the application itself uses.
#include <QDateTime>
#include <QUuid>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "ViewRules/ReportRules.hpp"
#include "SelfTest/SelfTest.hpp"
#include "Model/Levels.hpp"
#include "Model/Records.hpp"
#include "Model/TestCenter.hpp"
#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/HistoryChartRules.hpp"
#include "ViewRules/HistoryRules.hpp"
#include "ViewRules/TestWords.hpp"

namespace halvora::SelfTest {

namespace {

// A kept test as the records hold it: a fresh id, no error message, the rest as given.
TestRecord record(TestKind kind, std::string volume, QDateTime date, JobState state,
                  std::optional<JobResult> result = std::nullopt, std::optional<double> stoppedAt = std::nullopt) {
    // The braces fill the record by position, so this order must follow the record's own field
    // order. The null between result and stoppedAt is the error message.
    return {QUuid::createUuid(), kind,         std::move(volume), std::move(date), state,
            std::move(result),   std::nullopt, stoppedAt};
}

// Sets the two counts alone; a caller that needs ok, bytes_read or seconds sets it on the returned
// copy.
ReadFilesResult readResult(std::uint64_t filesRead, std::uint64_t unreadable) {
    ReadFilesResult r;
    r.files_read = filesRead;
    r.unreadable_count = unreadable;
    return r;
}

// Each call's text against its expected text, in order.
bool texts(std::initializer_list<std::pair<QString, const char16_t*>> pairs) {
    // The expected text is read up to its terminating null, so it must be a null-terminated
    // literal. The first mismatch ends the comparison, and the failed check doesn't say which pair
    // differed.
    for (const auto& [got, expected] : pairs)
        if (got != QString::fromUtf16(expected)) return false;
    return true;
}

}  // namespace

// The settle checks pass the verdict shown now, the reading before and the new reading, in that
// order. The rest feed hand-made records to testFinding, which answers with a sentence or with
// nothing.
void verdicts(Checks& c) {
    using enum VerdictLevel;
    c.check(QStringLiteral("worse shows at once"), VerdictRules::settle(good, good, watch) == watch);
    // One good reading after a watch isn't enough to improve what is shown; compare the next
    // check, where both readings are good.
    c.check(QStringLiteral("better waits for a second clean reading"), VerdictRules::settle(watch, watch, good) == watch);
    c.check(QStringLiteral("two clean readings settle"), VerdictRules::settle(watch, good, good) == good);
    // Both readings are better than the replaceSoon shown, so it may improve, but no further than
    // watch, the worse of watch and good.
    c.check(QStringLiteral("settles to the worse of the two"), VerdictRules::settle(replaceSoon, watch, good) == watch);
    c.check(QStringLiteral("a first reading shows as it is"),
            VerdictRules::settle(std::nullopt, std::nullopt, replaceSoon) == replaceSoon);

    // One shared time base, so that b lies exactly 10 seconds after a whatever the clock does
    // meanwhile.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const TestRecord a = record(TestKind::readFiles, "T7", now, JobState::Completed, [] {
        ReadFilesResult r = readResult(10, 3);
        r.ok = false;
        return r;
    }());
    const TestRecord b = record(TestKind::readFiles, "T7", now.addSecs(10), JobState::Completed, [] {
        ReadFilesResult r = readResult(10, 0);
        r.ok = true;
        return r;
    }());
    const TestRecord blocks = record(TestKind::freeSpace, "T7", now, JobState::Completed, [] {
        FreeSpaceResult r;
        r.bytes_tested = 1;
        r.bad_blocks = 2;
        r.ok = false;
        return r;
    }());
    const TestRecord stopped = record(TestKind::readFiles, "", now, JobState::Cancelled);

    // Passed as a lambda, the condition runs inside check, where an exception fails this check
    // alone. The plain conditions above are evaluated before the call, so an exception there would
    // leave the whole function.
    c.check(QStringLiteral("unreadable files are a finding"), [&] {
        return VerdictRules::testFinding({a}) == QStringLiteral("The read test found 3 files that can\u2019t be read.");
    });
    c.check(QStringLiteral("a later clean read clears it"), [&] { return !VerdictRules::testFinding({a, b}); });
    c.check(QStringLiteral("bad blocks are a finding"), [&] {
        // The finding is tested before it is dereferenced, so a missing one fails the check.
        const auto finding = VerdictRules::testFinding({blocks});
        return finding && finding->contains(QStringLiteral("2 blocks"));
    });
    c.check(QStringLiteral("stopped tests don't count"), [&] { return !VerdictRules::testFinding({stopped}); });
    // Three neighbouring pairs pin down the whole order: noData, good, watch, replaceSoon, from
    // lowest to highest.
    c.check(QStringLiteral("levels order"), lower(watch, replaceSoon) && lower(good, watch) && lower(noData, good));
    c.check(QStringLiteral("engine words map"),
            verdictLevelFromEngine(zelvar::verdict::Verdict::ReplaceSoon) == replaceSoon &&
                verdictLevelFromEngine(zelvar::verdict::Verdict::Unknown) == noData);
}

void words(Checks& c) {
    // 2510 hours are 104.58 days: from ten days on, the fraction is dropped, not rounded.
    c.check(QStringLiteral("power on, days"), [] { return texts({{VerdictRules::powerOn(2510), u"104 days"}}); });
    // 100 hours are 4.1667 days, rounded to two decimals.
    c.check(QStringLiteral("power on, decimals under 10 days"),
            [] { return texts({{VerdictRules::powerOn(100), u"4.17 days"}}); });
    c.check(QStringLiteral("power on, hours"), [] {
        return texts({{VerdictRules::powerOn(5), u"5 hours"}, {VerdictRules::powerOn(1), u"1 hour"}});
    });
    // 38 °C is 100.4 °F, shown as a whole number.
    c.check(QStringLiteral("fahrenheit"), [] {
        return texts({{Temperature::format(TemperatureUnit::fahrenheit, 38), u"100 \u00B0F"},
                      {Temperature::format(TemperatureUnit::celsius, 38), u"38 \u00B0C"}});
    });
    // "entry" covers the plural that changes the word's ending as well as adding to it.
    c.check(QStringLiteral("counts carry nouns"), [] {
        return texts({{counted(1, QStringLiteral("drive")), u"1 drive"},
                      {counted(3, QStringLiteral("drive")), u"3 drives"},
                      {counted(2, QStringLiteral("entry")), u"2 entries"}});
    });
    // Units are decimal: a thousand million bytes make 1 GB. Zero is written as a digit.
    c.check(QStringLiteral("bytes are numeric"),
            [] { return texts({{byteString(0), u"0 bytes"}, {byteString(1'000'000'000), u"1 GB"}}); });
    // 2400 seconds are exactly 40 minutes; 9000 are 2.5 hours, which rounds up to 3.
    c.check(QStringLiteral("estimates in words"), [] {
        return texts({{TestCenter::words(5), u"a few seconds"},
                      {TestCenter::words(2400), u"about 40 min"},
                      {TestCenter::words(9000), u"about 3 hours"}});
    });
    c.check(QStringLiteral("an estimate of a minute"), [] { return texts({{TestCenter::words(60), u"about 1 min"}}); });
    // 30 seconds fall below the one-minute limit; 1440 divided by 60 gives 24.
    c.check(QStringLiteral("time left"), [] {
        return texts({{CopyProgressText::timeLeft(30), u"Less than a minute left"},
                      {CopyProgressText::timeLeft(1440), u"About 24 minutes left"}});
    });

    // 412,000,000,000 bytes give 412 GB and 2280 seconds give 38 minutes. Comparing the end alone
    // leaves the start of the line unchecked.
    c.check(QStringLiteral("last test line"), [] {
        ReadFilesResult r = readResult(100, 0);
        r.bytes_read = 412'000'000'000;
        r.seconds = 2280;
        const TestRecord e = record(TestKind::readFiles, "T7", dateFromSeconds(1793000000), JobState::Completed, r);
        return TestWords::summaryLine(e).endsWith(QStringLiteral("every file readable \u00B7 412 GB in 38 min"));
    });
    // stoppedAt is a fraction of the whole, so 0.38 reads as 38 %. A stopped test carries no
    // result.
    c.check(QStringLiteral("stopped test line"), [] {
        const TestRecord f =
            record(TestKind::speed, "T7", QDateTime::currentDateTimeUtc(), JobState::Cancelled, std::nullopt, 0.38);
        return TestWords::summaryLine(f).endsWith(QStringLiteral("stopped at 38 %"));
    });
    // With no rows to export, the header must still be written.
    c.check(QStringLiteral("csv header"),
            [] { return ReportRules::csv({}).startsWith(QStringLiteral("drive,key,time,temperature_celsius")); });
    c.check(QStringLiteral("relative time"), [] {
        const QDateTime first = QDateTime::currentDateTimeUtc();
        const QDateTime second = QDateTime::currentDateTimeUtc();
        return texts({{Relative::text(first, second), u"just now"}});
    });
}

// The samples become points once, and every check below reads those same points: first how they
// split into segments, then which one a tap or the pointer selects.
void charts(Checks& c) {
    // A double, as chart positions are. Whole seconds of this size are held exactly, so the checks
    // can compare times with ==.
    constexpr double t = 1790000000;
    const auto at = [](std::int64_t offset, std::optional<std::int64_t> celsius) {
        Sample s;
        s.time = static_cast<std::int64_t>(t) + offset;
        s.values.temperature_celsius = celsius;
        return s;
    };
    // Two runs of checks, each 45 minutes long, with an outage between them.
    const std::vector<Sample> samples{at(0, 30),    at(600, 31),    at(2700, 31),
                                      at(9000, 32), at(11700, 32), at(12300, std::nullopt)};
    // The longest step within a run is 2700 seconds and the outage lasts 6300, so the gap limit
    // must fall between them for the line to break just once.
    const std::vector<ChartPoint> points = HistoryRules::points(
        samples, std::nullopt, HistoryRules::gapFor(10, samples), [](const Sample& s) -> std::optional<double> {
            // A sample without a temperature yields no point, instead of a false zero on the line.
            if (!s.values.temperature_celsius) return std::nullopt;
            return static_cast<double>(*s.values.temperature_celsius);
        });
    const auto valueIs = [](const std::optional<ChartPoint>& point, double value) {
        return point && point->value == value;
    };

    c.check(QStringLiteral("a gap breaks the line"), [&] {
        std::vector<int> segments;
        for (const ChartPoint& p : points) segments.push_back(p.segment);
        return segments == std::vector<int>{0, 0, 0, 1, 1};
    });
    // Six samples go in; the last, at 12300, has no temperature.
    c.check(QStringLiteral("samples without the value are skipped"), points.size() == 5);

    // The pin of the third check is where the next two start.
    const std::optional<double> pin = ChartScrub::afterClick(std::nullopt, t + 500, points);
    // The tap at 500 is 100 seconds from the sample at 600 and 500 from the first. An empty pin
    // would compare unequal and fail.
    c.check(QStringLiteral("a tap pins the nearest sample"), pin == t + 600);
    // The tap needn't hit the sample exactly: 650 is still nearest to 600, which is already
    // pinned.
    c.check(QStringLiteral("a tap on the pinned sample unpins it"),
            !ChartScrub::afterClick(pin, t + 650, points).has_value());
    // 7000 is 2000 seconds from the sample at 9000 but 4300 from the one at 2700, so the outage
    // doesn't stop a tap from finding a sample.
    c.check(QStringLiteral("a tap elsewhere moves the pin"), ChartScrub::afterClick(pin, t + 7000, points) == t + 9000);
    // The pointer at t alone would show 30, as the next check confirms; 31 proves that the pin
    // decided.
    c.check(QStringLiteral("a pin wins over the pointer"), valueIs(ChartScrub::shown(pin, t, points), 31));
    c.check(QStringLiteral("without a pin the pointer shows"), valueIs(ChartScrub::shown(std::nullopt, t, points), 30));
    // The pin lies an hour before the first point. It must not snap to the nearest sample as a tap
    // does.
    c.check(QStringLiteral("a pin outside the range is dropped"),
            !ChartScrub::held(t - 3600, points) && !ChartScrub::shown(t - 3600, std::nullopt, points));
    c.check(QStringLiteral("no samples, no pin"), !ChartScrub::afterClick(std::nullopt, t, {}).has_value());
}

}  // namespace halvora::SelfTest
