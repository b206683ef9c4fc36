// SPDX-License-Identifier: GPL-3.0-or-later
// The History tab and its charts: the ranges, the point rule, the four charts and the speed chart
// with their summaries, the scrub and pin rules and the scale, as tables of exact texts; then the
// chart card clicked and dragged, and the tab on the demo with a history file of its own.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <filesystem>

#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Prefs.hpp"
#include "Views/HistoryChart.hpp"
#include "Views/HistoryChartLines.hpp"
#include "ViewRules/HistoryRules.hpp"
#include "Views/HistoryTab.hpp"
#include "Views/OverviewTab.hpp"
#include "Views/Controls.hpp"
#include "app_tests/drive_pages_support.hpp"
#include "app_tests/fake_shell_services.hpp"

namespace halvora::ChartRules {
// Time marks in failures: the UTC time and the label.
static void PrintTo(const TimeTick& tick, std::ostream* out) {
    *out << ChartPoint{tick.time}.date().toString(Qt::ISODate).toStdString() << " \"" << tick.label.toStdString() << '"';
}
}  // namespace halvora::ChartRules

namespace halvora::views_history_test {
namespace {

using testing::anyIn;
using testing::DemoRenderTest;
using testing::tinted;

constexpr double kNow = 1'738'314'000;  // 2025-01-31 09:00 UTC

// Points `every` seconds apart, all in segment 0, so they form one unbroken line. An `every` of 0
// puts them at one time, which the scale tests use.
std::vector<ChartPoint> series(std::initializer_list<double> values, double from = 0, double every = 60) {
    std::vector<ChartPoint> out;
    double t = from;
    for (const double v : values) {
        out.push_back({t, v, 0});
        t += every;
    }
    return out;
}

// Titles, spans and words belong to the ranges one to one, and a title reads back to its range.
// Reading is exact: "7 Days" with a capital finds nothing. The range for everything has no span
// rather than a very large one.
TEST(HistoryRange, TitlesSpansAndWords) {
    struct Case {
        HistoryRange range;
        const char* title;
        std::optional<std::int64_t> span;
        const char* words;
    };
    const Case cases[] = {{HistoryRange::day, "24 hours", 86'400, "today"},
                          {HistoryRange::week, "7 days", 604'800, "this week"},
                          {HistoryRange::month, "30 days", 2'592'000, "this month"},
                          {HistoryRange::quarter, "90 days", 7'776'000, "in 90 days"},
                          {HistoryRange::all, "All", std::nullopt, "in all"}};
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.range), c.title);
        EXPECT_EQ(span(c.range), c.span);
        EXPECT_EQ(periodWords(c.range), c.words);
        EXPECT_EQ(historyRange(c.title), c.range);
    }
    EXPECT_EQ(historyRange("7 Days"), std::nullopt);
    // The gap, in seconds, is three check intervals but at least 45 minutes: 10 minutes would give
    // 1,800 and is raised to 2,700, while 30 minutes give 5,400 and 60 give 10,800.
    EXPECT_EQ(HistoryRules::gap(5), 2'700);
    EXPECT_EQ(HistoryRules::gap(10), 2'700);
    EXPECT_EQ(HistoryRules::gap(30), 5'400);
    EXPECT_EQ(HistoryRules::gap(60), 10'800);
}

// Passing no temperature makes a sample that was taken but carries no reading, which is how the
// tests below produce one that a chart skips.
Sample sample(std::int64_t time, std::optional<std::int64_t> temperature) {
    Sample s;
    s.time = time;
    s.values.temperature_celsius = temperature;
    return s;
}

// The distance is measured between samples that carry a value. From 3700 to 6401 is 2,701 s and
// breaks the line although the sample at 5000 lies between them, because that one has no
// temperature. The steps 1000 to 3700 and 6401 to 9101 are exactly 2,700 s and hold.
TEST(HistoryRules, PointsBreakOnTimeOnly) {
    const auto temperature = [](const Sample& s) -> std::optional<double> {
        if (!s.values.temperature_celsius) return std::nullopt;
        return double(*s.values.temperature_celsius);
    };
    const std::vector<Sample> samples{sample(1000, 40), sample(3700, 41), sample(5000, std::nullopt),
                                      sample(6401, 42), sample(9101, 43)};
    const auto gap = HistoryRules::gapFor(10, samples);
    auto points = HistoryRules::points(samples, std::nullopt, gap, temperature);
    EXPECT_EQ(points, (std::vector<ChartPoint>{{1000, 40, 0}, {3700, 41, 0}, {6401, 42, 1}, {9101, 43, 1}}))
        << "2,700 s apart share a line, 2,701 s start a new one; a skipped sample breaks nothing";
    // The cut-off at 3700 drops the first sample, and the one without a temperature gives no
    // point, which leaves three. Segments still count from 0 at the first point drawn.
    points = HistoryRules::points(samples, 3700, gap, temperature);
    EXPECT_EQ(points.front(), (ChartPoint{3700, 41, 0})) << "a sample at the cut-off is drawn";
    EXPECT_EQ(points.size(), 3u);
}

// Runs of checks are judged over the whole history: a brief one (a check or a few) joins its
// neighbours, so checks days apart read as a line; an outage between two runs of checks breaks it.
TEST(HistoryRules, ABriefRunJoinsItsNeighboursAndOnlyAnOutageBetweenRunsBreaks) {
    constexpr std::int64_t kMinute = 60, kHour = 3'600, kDay = 86'400;
    const auto temperature = [](const Sample& s) -> std::optional<double> {
        if (!s.values.temperature_celsius) return std::nullopt;
        return double(*s.values.temperature_celsius);
    };
    // Checks every 10 minutes from `from` for `span` seconds.
    const auto run = [](std::vector<Sample>& into, std::int64_t from, std::int64_t span) {
        for (std::int64_t t = from; t <= from + span; t += 10 * kMinute) into.push_back(sample(t, 40));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<Sample>&)> make;
        std::optional<double> cutoff;
        std::vector<int> lines;  // how many points each segment kept, in order
    };
    const std::int64_t t0 = std::int64_t(kNow) - 30 * kDay;
    const Case cases[] = {
        {"one check a day",
         [&](auto& s) {
             for (int d = 0; d < 5; ++d) s.push_back(sample(t0 + d * kDay, 40));
         },
         std::nullopt, {5}},
        {"a 40-minute session a day",
         [&](auto& s) {
             // Each session ends 2,400 s after it began and the next is most of a day away. The
             // sessions are still brief enough to join their neighbours, so 3 × 5 = 15 points make
             // one line.
             for (int d = 0; d < 3; ++d) run(s, t0 + d * kDay, 40 * kMinute);
         },
         std::nullopt, {15}},
        {"two hours, a 5-hour outage, two hours",
         [&](auto& s) {
             // The first run ends two hours in and the next begins at seven, which leaves five
             // hours without a check. Both runs are long enough to stand alone, so the line breaks
             // into 13 and 13 points.
             run(s, t0, 2 * kHour);
             run(s, t0 + 7 * kHour, 2 * kHour);
         },
         std::nullopt, {13, 13}},
        {"a lone check between two outages joins both runs",
         [&](auto& s) {
             // Four hours are missing on either side of the lone check, far more than the gap
             // allows. Because the check in the middle is a run of its own and a brief one, it
             // bridges both outages: 7 + 1 + 7 = 15 points in one line.
             run(s, t0, kHour);
             s.push_back(sample(t0 + 5 * kHour, 41));
             run(s, t0 + 9 * kHour, kHour);
         },
         std::nullopt, {15}},
        {"the range cuts a run before an outage short: still a break",
         [&](auto& s) {
             // The cut-off lies ten minutes before the end of the first run, so just two of its
             // points are drawn. Judged by those two the run would look brief and join the next.
             // The break stays because gapFor and points are given the full list of samples and
             // the cut-off only limits what is drawn.
             run(s, t0, 2 * kHour);
             run(s, t0 + 7 * kHour, 2 * kHour);
         },
         double(t0 + 2 * kHour - 10 * kMinute), {2, 13}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> samples;
        c.make(samples);
        std::vector<int> lines;
        // The segment numbers are turned into a count of points per line. A number equal to the
        // length of the list opens a new entry, and the assertion then stops the test if a number
        // was skipped or went back, before anything is counted in the wrong entry.
        for (const ChartPoint& p : HistoryRules::points(samples, c.cutoff, HistoryRules::gapFor(10, samples), temperature)) {
            if (std::size_t(p.segment) == lines.size()) lines.push_back(0);
            ASSERT_EQ(std::size_t(p.segment) + 1, lines.size()) << c.name << ": segments count up from 0";
            ++lines.back();
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(HistoryRules, TheGapAllowsWhatThinningLeaves) {
    // Ages are counted from the history's newest sample, as the history file thins them.
    constexpr double kDay = 86'400;
    struct Case {
        int checkMinutes;
        double age;
        double allowed;
    };
    // The allowed gap widens at 7 and at 90 days of age, and each limit itself belongs to the
    // wider side: at 7 days less a second 2,700 s are allowed, at 7 days 10,800. A check interval
    // of 60 minutes already needs 10,800 for fresh samples, so the step at 7 days does not show
    // there.
    const Case cases[] = {
        {10, 0, 2'700},           {10, 7 * kDay - 1, 2'700},    {10, 7 * kDay, 10'800},
        {10, 90 * kDay - 1, 10'800}, {10, 90 * kDay, 3 * kDay}, {10, 400 * kDay, 3 * kDay},
        {60, 0, 10'800},          {60, 30 * kDay, 10'800},      {60, 90 * kDay, 3 * kDay},
    };
    const double newest = kNow;
    for (const Case& c : cases) {
        // The second sample sets the newest time from which the age of the first is counted.
        // Without it the first would be the newest itself, and its age 0 in each row.
        const std::vector<Sample> samples{sample(std::int64_t(newest - c.age), 40), sample(std::int64_t(newest), 41)};
        EXPECT_EQ(HistoryRules::gapFor(c.checkMinutes, samples).after(newest - c.age), c.allowed)
            << c.checkMinutes << " min, " << c.age << " s old";
    }
    EXPECT_EQ(HistoryRules::gapFor(10, {}).after(0), 2'700) << "without samples the check gap alone";
}

// A drive checked every 10 minutes for a year up to `newest`, but not during the outages
// (spans of age in seconds), as the history file keeps it: the samples go into the file as they
// came, and one more recorded through the engine makes it thin the whole list.
void writeThinnedYear(const std::filesystem::path& file, const std::string& key, double newest,
                      const std::vector<std::pair<double, double>>& outages) {
    // The file is written as text in one go, because recording some 52,000 samples one by one
    // would thin the list at each step and take far longer.
    std::string text = R"({"version":1,"drives":{")" + key + R"(":{"model":"Model","samples":[)";
    bool first = true;
    // The loop stops before age 0, as the sample at `newest` is the one recorded through the
    // engine at the end. Without outages it writes 365 × 144 = 52,560 samples.
    for (double age = 365 * 86'400; age > 0; age -= 600) {
        // Both comparisons are strict, so the samples at the very start and end of an outage are
        // kept. The hole is then exactly as long as the pair says, where `first` is the age at
        // which checks resumed and `second` the age at which they stopped.
        if (std::any_of(outages.begin(), outages.end(), [&](auto o) { return age > o.first && age < o.second; }))
            continue;
        text += (first ? "" : ",") + std::string(R"({"time":)") + std::to_string(std::int64_t(newest - age)) +
                R"(,"temperature_celsius":40,"percentage_used":3,"bytes_written":1000000000000,"media_errors":0})";
        first = false;
    }
    text += "]}}}";
    testing::writeAll(QString::fromStdString(file.string()), QByteArray::fromStdString(text));
    // The closing sample carries the same counters as the ones in the file and differs just in its
    // temperature, so wear, bytes written and errors stay level for the whole year.
    Sample last;
    last.time = std::int64_t(newest);
    last.values.temperature_celsius = 41;
    last.values.percentage_used = 3;
    last.values.bytes_written = 1'000'000'000'000;
    last.values.media_errors = 0;
    HistoryFile::record(file, key, "Model", last);
}

// The samples are read back before the function returns, so nothing depends on the temporary
// folder, which is deleted when `dir` goes out of scope.
std::vector<Sample> thinnedYear(double newest, const std::vector<std::pair<double, double>>& outages) {
    QTemporaryDir dir;
    const std::filesystem::path file = (dir.path() + QStringLiteral("/history.json")).toStdString();
    writeThinnedYear(file, "Model|SERIAL", newest, outages);
    return HistoryFile::samples(file, "Model|SERIAL");
}

// This takes the whole way from a thinned file to the charts: for each range and each of the
// sample charts, the number of breaks must equal the number of outages the range reaches. A gap
// too tight for the thinned part would show as extra breaks in the longer ranges, one too wide as
// missing ones.
TEST(HistoryRules, AThinnedYearIsOneLineThatOnlyOutagesBreak) {
    constexpr double kHour = 3'600, kDay = 86'400;
    // Each outage is longer than what its age allows: three hours two days back against 45
    // minutes, six hours 40 days back against three hours, five days 200 days back against three
    // days.
    const std::pair<double, double> shortOutage{2 * kDay, 2 * kDay + 3 * kHour};  // in the newest week
    const std::pair<double, double> hourlyOutage{40 * kDay, 40 * kDay + 6 * kHour};
    const std::pair<double, double> dailyOutage{200 * kDay, 205 * kDay};
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> outages;
        // The order has to follow allHistoryRanges, since the loop below uses one index for both.
        // In the last case the count grows as the range reaches further: 24 hours see none of the
        // outages, 7 and 30 days the first, 90 days two, and the whole history three.
        int breaks[5];  // for 24 hours, 7 days, 30 days, 90 days, All
    };
    const Case cases[] = {
        {"no outage", {}, {0, 0, 0, 0, 0}},
        {"a 3-hour outage two days back", {shortOutage}, {0, 1, 1, 1, 1}},
        {"that, 6 hours missing 40 days back and 5 days 200 days back",
         {shortOutage, hourlyOutage, dailyOutage},
         {0, 1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const auto samples = thinnedYear(kNow, c.outages);
        // Both bounds guard the set-up. If the file were not thinned, more than 50,000 samples
        // would come back, and the breaks would say nothing about the wider gaps.
        ASSERT_GT(samples.size(), 3'000u) << c.name;
        ASSERT_LT(samples.size(), 4'000u) << c.name << ": the history file thinned a year of checks";
        for (std::size_t r = 0; r < allHistoryRanges.size(); ++r) {
            HistoryRules::Inputs in;
            in.samples = &samples;
            in.range = allHistoryRanges[r];
            in.now = kNow;
            for (const ChartSpec& chart : HistoryRules::sampleCharts(in)) {
                ASSERT_FALSE(chart.points.empty());
                // Segments count up from 0, so the number of the last one is the number of breaks
                // before it.
                EXPECT_EQ(chart.points.back().segment, c.breaks[r])
                    << c.name << ", " << title(in.range).toStdString() << ", " << chart.title.toStdString();
                // Every break lies across an outage.
                for (std::size_t i = 1; i < chart.points.size(); ++i) {
                    if (chart.points[i].segment == chart.points[i - 1].segment) continue;
                    // Both are ages, so the earlier point has the larger one. The outage must lie
                    // wholly between them: the earlier point is at least as old as its start and
                    // the later one at most as old as its end.
                    const double before = kNow - chart.points[i - 1].time, after = kNow - chart.points[i].time;
                    EXPECT_TRUE(std::any_of(c.outages.begin(), c.outages.end(),
                                            [&](auto o) { return before >= o.second && after <= o.first; }))
                        << c.name << ": a break between " << before << " and " << after << " s back";
                }
            }
        }
    }
}

HistoryRules::Inputs inputs(const std::vector<Sample>& samples, HistoryRange range = HistoryRange::week,
                            TemperatureUnit unit = TemperatureUnit::celsius) {
    HistoryRules::Inputs in;
    // Inputs holds the address of the samples and not the samples themselves, so the caller has to
    // keep the vector alive until the charts are made. The reading in hand and the warning limit
    // are left unset here, and tests that need them add them.
    in.samples = &samples;
    in.range = range;
    in.now = kNow;
    in.unit = unit;
    return in;
}

// The three samples lie ten minutes apart and two hours back, well inside the week. Each summary
// is made of the latest value and what changed since the first: wear goes 11, 11, 12, written goes
// from 41.08 to 41.2 TB, which is 120 GB, and errors go 1, 3, 3.
TEST(HistoryRules, FourChartsWithTheirSummaries) {
    std::vector<Sample> samples;
    const double temps[] = {35, 48, 41};
    for (int i = 0; i < 3; ++i) {
        Sample s;
        s.time = std::int64_t(kNow) - 7200 + i * 600;
        s.values.temperature_celsius = std::int64_t(temps[i]);
        s.values.percentage_used = 11 + (i == 2);
        s.values.bytes_written = i == 0 ? 41'080'000'000'000 : 41'200'000'000'000;
        s.values.media_errors = i == 0 ? 1 : 3;
        samples.push_back(s);
    }
    auto in = inputs(samples, HistoryRange::week);
    in.warningCelsius = 70;
    in.reading.emplace().temperature_celsius = 41;
    const auto charts = HistoryRules::sampleCharts(in);
    ASSERT_EQ(charts.size(), 4u);
    EXPECT_EQ(charts[0].title, "Temperature");
    EXPECT_EQ(charts[0].summary, "41 \u00B0C now \u00B7 35\u201348 \u00B0C this week");
    EXPECT_EQ(charts[0].height, 160);
    EXPECT_EQ(charts[0].threshold, 70);
    EXPECT_EQ(charts[0].thresholdLabel, "70 \u00B0C warning");
    // Rounding differs by chart. A temperature rounds to the nearest degree, so 40.5 reads 41,
    // while a count of errors is cut, so 2.9 reads 2 and the scale does not name an error that was
    // not yet counted.
    EXPECT_EQ(charts[0].format(40.5), "41 \u00B0C");
    EXPECT_EQ(charts[1].title, "Wear");
    EXPECT_TRUE(charts[1].step);
    EXPECT_EQ(charts[1].summary, "12 % used \u00B7 +1 % this week");
    EXPECT_EQ(charts[2].title, "Written");
    EXPECT_EQ(charts[2].summary, "41.2 TB \u00B7 120 GB this week");
    // The written chart is plotted in terabytes and not in bytes, so its format takes 41.2 and not
    // 41.2 million million.
    EXPECT_EQ(charts[2].format(41.2), "41.2 TB");
    EXPECT_EQ(charts[3].title, "Media errors");
    EXPECT_EQ(charts[3].summary, "3 \u00B7 +2 this week");
    EXPECT_EQ(charts[3].format(2.9), "2");
}

TEST(HistoryRules, SummaryCases) {
    using R = HistoryRange;
    // Wear that falls from 12 to 11 is reported as unchanged rather than as minus one per cent.
    EXPECT_EQ(HistoryRules::wearSummary(series({12, 11}), R::week), "11 % used \u00B7 unchanged this week");
    EXPECT_EQ(HistoryRules::wearSummary(series({12, 12}), R::month), "12 % used \u00B7 unchanged this month");
    EXPECT_EQ(HistoryRules::errorSummary(series({1, 3}), R::month), "3 \u00B7 +2 this month");
    EXPECT_EQ(HistoryRules::errorSummary(series({3, 3}), R::month), "3 \u00B7 unchanged");
    // "now" is the reading in hand, never a saved sample's: the history may have missed the last
    // readings (a full data folder), or the drive is gone.
    EXPECT_EQ(HistoryRules::tempSummary(series({-0.5, 2.5}), TemperatureUnit::celsius, R::day),
              "3 \u00B0C last \u00B7 -1\u20133 \u00B0C today");
    // The reading in hand also takes part in the range. A reading of 38 lifts 36–37 to 36–38, and
    // in the next case 33.2 pulls the lower end down to 33, so the value called "now" is not left
    // outside the range printed beside it.
    EXPECT_EQ(HistoryRules::tempSummary(series({36, 37}), TemperatureUnit::celsius, R::day, 38),
              "38 \u00B0C now \u00B7 36\u201338 \u00B0C today");
    EXPECT_EQ(HistoryRules::tempSummary(series({36, 37}), TemperatureUnit::celsius, R::day, 33.2),
              "33 \u00B0C now \u00B7 33\u201337 \u00B0C today");
    // The sample is 86,000 s old and so just inside the 86,400 of a day. Values are converted
    // first and rounded afterwards: 37 °C is 98.6 °F and reads 99, 38 °C is 100.4 and reads 100.
    const std::vector<Sample> day{sample(std::int64_t(kNow) - 86'000, 37)};
    auto in = inputs(day, R::day, TemperatureUnit::fahrenheit);
    in.reading.emplace().temperature_celsius = 38;
    EXPECT_EQ(HistoryRules::sampleCharts(in)[0].summary, "100 \u00B0F now \u00B7 99\u2013100 \u00B0F today");
    // No saved sample in the range: the reading in hand alone, in every range it is the only one in.
    const std::vector<Sample> twoDaysOld{sample(std::int64_t(kNow) - 2 * 86'400, 37)};
    struct Reading {
        HistoryRange range;
        std::optional<std::int64_t> celsius;
        const char* summary;
    };
    // The same sample is two days old in all three cases. The day does not reach it, so the
    // summary there is the reading alone or nothing at all; the week does, and then the range runs
    // from the saved 37 to the reading's 39.
    for (const Reading& r : {Reading{R::day, 39, "39 \u00B0C now"}, Reading{R::day, std::nullopt, "Not reported"},
                             Reading{R::week, 39, "39 \u00B0C now \u00B7 37\u201339 \u00B0C this week"}}) {
        auto at = inputs(twoDaysOld, r.range);
        if (r.celsius) at.reading.emplace().temperature_celsius = int(*r.celsius);
        EXPECT_EQ(HistoryRules::sampleCharts(at)[0].summary, r.summary) << title(r.range).toStdString();
    }
    // One value in the range is said as that value, not as a range from it to itself.
    EXPECT_EQ(HistoryRules::tempSummary(series({38}), TemperatureUnit::celsius, R::week),
              "38 \u00B0C last \u00B7 38 \u00B0C this week");
    // Whether there is a range is decided after rounding. 37.9, 38.2 and 38.4 differ, but all read
    // 38, and "38–38" is not printed.
    EXPECT_EQ(HistoryRules::tempSummary(series({38.2, 37.9}), TemperatureUnit::celsius, R::week, 38.4),
              "38 \u00B0C now \u00B7 38 \u00B0C this week");
    for (const QString& s : {HistoryRules::tempSummary({}, TemperatureUnit::celsius, R::all),
                             HistoryRules::wearSummary({}, R::all), HistoryRules::writtenSummary({}, R::all),
                             HistoryRules::errorSummary({}, R::all)})
        EXPECT_EQ(s, "Not reported");
}

// Every chart says the reading in hand, not only the temperature: alone where the range holds no
// saved sample, as the latest value where it does.
TEST(HistoryRules, EveryChartSaysTheReadingInHand) {
    // The one saved sample is two days old, so the day's range misses it and the week's finds it.
    // That alone decides which wording each chart takes.
    Sample old = sample(std::int64_t(kNow) - 2 * 86'400, 37);
    old.values.percentage_used = 11;
    old.values.bytes_written = 41'080'000'000'000;
    old.values.media_errors = 1;
    const std::vector<Sample> samples{old};
    KeyValues now;
    now.temperature_celsius = 39;
    now.percentage_used = 12;
    now.bytes_written = 41'200'000'000'000;
    now.media_errors = 3;
    struct Case {
        HistoryRange range;
        std::optional<KeyValues> reading;
        std::array<const char*, 4> summaries;
    };
    // In the week the reading is compared with the saved sample as if it were the newest one: wear
    // 11 to 12, written 41.08 to 41.2 TB, errors 1 to 3. In the day there is nothing to compare
    // with, so each value gets the word "now" and no change is stated. With neither a sample nor a
    // reading all four say so.
    const Case cases[] = {
        {HistoryRange::day, now, {"39 \u00B0C now", "12 % used now", "41.2 TB now", "3 now"}},
        {HistoryRange::day, std::nullopt, {"Not reported", "Not reported", "Not reported", "Not reported"}},
        {HistoryRange::week,
         now,
         {"39 \u00B0C now \u00B7 37\u201339 \u00B0C this week", "12 % used \u00B7 +1 % this week",
          "41.2 TB \u00B7 120 GB this week", "3 \u00B7 +2 this week"}},
    };
    for (const Case& c : cases) {
        auto in = inputs(samples, c.range);
        in.reading = c.reading;
        const auto charts = HistoryRules::sampleCharts(in);
        for (std::size_t i = 0; i < charts.size(); ++i)
            EXPECT_EQ(charts[i].summary, c.summaries[i])
                << title(c.range).toStdString() << ", " << charts[i].title.toStdString();
    }
}

// Samples and the warning limit both come in as Celsius and are converted together, 40 to 104 and
// 70 to 158. If just one were converted, the rule would be drawn at the wrong height against the
// line.
TEST(HistoryRules, FahrenheitPlotsTheSampleAndTheDrivesWarning) {
    const std::vector<Sample> samples{sample(std::int64_t(kNow) - 60, 40)};
    auto in = inputs(samples, HistoryRange::day, TemperatureUnit::fahrenheit);
    in.warningCelsius = 70;
    auto charts = HistoryRules::sampleCharts(in);
    ASSERT_EQ(charts[0].points.size(), 1u);
    EXPECT_EQ(charts[0].points[0].value, 104);
    EXPECT_EQ(charts[0].threshold, 158);
    EXPECT_EQ(charts[0].thresholdLabel, "158 \u00B0F warning");
    // No limit known (no reading to judge): no line, rather than another drive kind's.
    in.warningCelsius.reset();
    charts = HistoryRules::sampleCharts(in);
    EXPECT_FALSE(charts[0].threshold);
    EXPECT_FALSE(charts[0].thresholdLabel);
}

// The older sample counts media errors, the newer one reallocated sectors. The title follows the
// newer, but the line takes whichever count each sample carries, so both points stay, in one
// segment.
TEST(HistoryRules, TheFourthChartFollowsTheNewestSample) {
    Sample media, realloc;
    media.time = std::int64_t(kNow) - 100;
    media.values.media_errors = 2;
    realloc.time = std::int64_t(kNow) - 50;
    realloc.values.reallocated = 7;
    const std::vector<Sample> samples{media, realloc};
    const auto charts = HistoryRules::sampleCharts(inputs(samples));
    EXPECT_EQ(charts[3].title, "Reallocated sectors");
    // The sample times are integers. Multiplying by 1.0 makes them doubles, which the braces of
    // ChartPoint require.
    EXPECT_EQ(charts[3].points, (std::vector<ChartPoint>{{media.time * 1.0, 2, 0}, {realloc.time * 1.0, 7, 0}}));
    EXPECT_EQ(HistoryRules::errorsTitle({media}), "Media errors");
    // Without a sample there is nothing to follow, and the title falls back to media errors.
    EXPECT_EQ(HistoryRules::errorsTitle({}), "Media errors");
}

// Leaving out `read` gives a record without a result, so a test can be completed and still have no
// speed to plot. The time is in seconds since 1970.
TestRecord speedTest(JobState state, std::optional<double> read, std::int64_t at) {
    TestRecord t;
    t.kind = TestKind::speed;
    t.state = state;
    t.date = QDateTime::fromSecsSinceEpoch(at, Qt::UTC);
    if (read) {
        SpeedResult found;
        found.seq_read_mb_s = *read;
        t.result = found;
    }
    return t;
}

TEST(HistoryRules, SpeedChartNeedsTwoCompletedSpeedTests) {
    // Two tests are in the list but just one of them completed, and that is too few for a chart.
    EXPECT_FALSE(
        HistoryRules::speedChart({speedTest(JobState::Completed, 1800, 1), speedTest(JobState::Failed, 1, 2)}));
    // Three of the four completed, so the summary counts 3 tests, yet only two carry a speed and
    // become points. The cancelled one is left out of both although it has a speed. The fraction
    // is cut and not rounded: 1840.7 reads 1840 and 1700.9 keeps its full value in the point.
    const auto chart = HistoryRules::speedChart(
        {speedTest(JobState::Completed, 1700.9, 100), speedTest(JobState::Cancelled, 5, 150),
         speedTest(JobState::Completed, std::nullopt, 180), speedTest(JobState::Completed, 1840.7, 200)});
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->title, "Speed test (sequential read)");
    EXPECT_EQ(chart->summary, "1840 MB/s last \u00B7 3 tests");
    EXPECT_EQ(chart->points, (std::vector<ChartPoint>{{100, 1700.9, 0}, {200, 1840.7, 0}}));
    EXPECT_EQ(chart->format(1840.7), "1840 MB/s");
    // Two completed tests are enough for a chart even when neither has a speed. It then reads 0
    // MB/s rather than disappearing.
    const auto none = HistoryRules::speedChart(
        {speedTest(JobState::Completed, std::nullopt, 1), speedTest(JobState::Completed, std::nullopt, 2)});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->summary, "0 MB/s last \u00B7 2 tests");
}

TEST(HistoryRules, EmptyCardWording) {
    // The first argument says that the drive has no health data, and then the interval does not
    // show in the text. The third says whether a system tray can be named; it defaults to yes, and
    // without one the text advises to keep the program running.
    EXPECT_EQ(HistoryRules::emptyMessage(true, 10),
              "This drive reports no health data, so there\u2019s nothing to chart. Test results are kept under "
              "Overview \u203A Last test.");
    EXPECT_EQ(HistoryRules::emptyMessage(false, 30),
              "Halvora keeps a sample every 30 minutes while it runs; keep it in the system tray to watch a drive all "
              "day.");
    EXPECT_EQ(HistoryRules::emptyMessage(false, 30, false),
              "Halvora keeps a sample every 30 minutes while it runs; keep it running to watch a drive all day.");
}

// A pin counts as held only while it lies between the first and the last point, both included: 100
// and 300 are held, 301 is not. With no points there is no such range and nothing is held.
TEST(ChartScrub, HeldNearestAndShown) {
    const auto points = series({1, 2, 3}, 100, 100);  // at 100, 200, 300
    EXPECT_EQ(ChartScrub::held(std::nullopt, points), std::nullopt);
    EXPECT_EQ(ChartScrub::held(150, {}), std::nullopt);
    EXPECT_EQ(ChartScrub::held(100, points), 100);
    EXPECT_EQ(ChartScrub::held(300, points), 300);
    EXPECT_EQ(ChartScrub::held(301, points), std::nullopt);
    EXPECT_EQ(ChartScrub::nearest({}, 5), std::nullopt);
    EXPECT_EQ(ChartScrub::nearest(points, 150)->time, 100) << "a tie goes to the earlier point";
    EXPECT_EQ(ChartScrub::nearest(points, 151)->time, 200);
    // A time far before the first point still finds it: the nearest point is searched without a
    // limit on the distance.
    EXPECT_EQ(ChartScrub::nearest(points, -1e300)->time, 100);

    EXPECT_EQ(ChartScrub::shown(280, 110, points)->time, 300) << "a held value wins over the pointer";
    EXPECT_EQ(ChartScrub::shown(900, 110, points)->time, 100) << "a pin outside the points is not shown";
    // With neither a pin nor a pointer no point is shown, though the series has some.
    EXPECT_EQ(ChartScrub::shown(std::nullopt, std::nullopt, points), std::nullopt);
}

TEST(ChartScrub, ClicksAndDrags) {
    const auto points = series({1, 2, 3}, 100, 100);
    struct Case {
        // One row feeds both functions from the same pin and place. They differ in just one row:
        // on the sample already held a click lets go, while a drag keeps it, or the pin would
        // blink on and off as the pointer crosses it.
        std::optional<double> pinned, at, click, drag;
    };
    const Case cases[] = {
        {std::nullopt, 190, 200, 200},           // a click pins the nearest sample
        {200, 210, std::nullopt, 200},           // a click on the held sample releases it
        {200, 290, 300, 300},                    // a click elsewhere moves the pin
        {900, 290, 300, 300},                    // a pin outside the range is not held: the click pins
        {200, std::nullopt, 200, 200},           // no date at the place: nothing changes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChartScrub::afterClick(c.pinned, c.at, points), c.click);
        EXPECT_EQ(ChartScrub::afterDrag(c.pinned, c.at, points), c.drag);
    }
    // Without points there is nothing left to hold, so both drop the pin instead of keeping a time
    // that belongs to no sample.
    EXPECT_EQ(ChartScrub::afterClick(200, 5, {}), std::nullopt);
    EXPECT_EQ(ChartScrub::afterDrag(200, 5, {}), std::nullopt);
}

TEST(ChartRules, ScaleAndMarks) {
    using R = ChartRules::Range;
    // A flat series has no height to take a margin from, so a fixed one is used: 1 either side for
    // counts drawn as steps, 2 for the rest. An empty series is treated as flat at 0.
    EXPECT_EQ(ChartRules::yRange(series({5, 5, 5}), std::nullopt, true), (R{4, 6}));
    // The threshold widens the scale so that its rule is on the plot. From 40 to 70 are 30, and 15
    // % of that, 4.5, is added at both ends.
    EXPECT_EQ(ChartRules::yRange(series({40, 40}), 70, false), (R{40 - 4.5, 70 + 4.5}));
    EXPECT_EQ(ChartRules::yRange(series({40}), std::nullopt, false), (R{38, 42}));
    EXPECT_EQ(ChartRules::yRange({}, std::nullopt, false), (R{-2, 2}));
    EXPECT_EQ(ChartRules::xRange(series({1, 2}, 10, 5)), (R{10, 15}));
    // Points at a single time would give a range of no width, and mapping a time into it would
    // divide by zero. Half an hour is added on either side instead.
    EXPECT_EQ(ChartRules::xRange(series({1}, 10)), (R{10 - 1800, 10 + 1800})) << "one point spans an hour";
    EXPECT_EQ(ChartRules::xRange(series({1, 2}, 10, 0)), (R{10 - 1800, 10 + 1800}));

    // Marks lie strictly inside the range, so 4 and 6 are not marked although they are whole. On a
    // stepped chart marks are whole numbers, as there is no half error or half per cent to name.
    EXPECT_EQ(ChartRules::marks({4, 6}, true), (std::vector<double>{5}));
    EXPECT_EQ(ChartRules::marks({2, 5}, true), (std::vector<double>{3, 4}));
    EXPECT_EQ(ChartRules::marks({35.5, 74.5}, false), (std::vector<double>{40, 60}));
    // The ranges go from a billionth to a million million million and across zero. Other charts
    // get two to four marks; a stepped one may get fewer, as 0 to 1e-9 has no whole number inside.
    for (const R r : {R{0, 1e-9}, R{-3, 1e18}, R{38, 42}, R{0.2, 0.4}, R{1679, 1861}, R{-1, 2}}) {
        for (const bool step : {false, true}) {
            const auto marks = ChartRules::marks(r, step);
            EXPECT_LE(marks.size(), 4u) << r.from << ".." << r.to;
            if (!step) {
                EXPECT_GE(marks.size(), 2u) << r.from << ".." << r.to;
            }
            for (const double m : marks) EXPECT_TRUE(m > r.from && m < r.to);
        }
    }
    EXPECT_TRUE(ChartRules::marks({1, 1}, false).empty());

    // The plot starts at 40, so positions are taken relative to it: (140 - 40) / 200 of 1000 is
    // 500. A place beyond the right edge is held at the last time, which lets a drag run out of
    // the plot. A plot without width has no date to give.
    const QRectF plot(40, 0, 200, 100);
    EXPECT_EQ(ChartRules::dateAt(40, plot, {0, 1000}), 0);
    EXPECT_EQ(ChartRules::dateAt(140, plot, {0, 1000}), 500);
    EXPECT_EQ(ChartRules::dateAt(999, plot, {0, 1000}), 1000);
    EXPECT_EQ(ChartRules::dateAt(10, QRectF(0, 0, 0, 10), {0, 1000}), std::nullopt);
}

TEST(ChartRules, TimeMarksFallOnRoundTimesOfTheLocalClock) {
    // The times are written out as UTC so that a row does not depend on the zone of the machine;
    // the zone under test is passed to timeTicks on its own.
    const auto utc = [](const char* iso) {
        return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
    };
    constexpr double kDay = 86'400;
    const double newYear = utc("2025-01-01T00:00:00Z");
    struct Case {
        const char* name;
        ChartRules::Range times;
        double width;
        QTimeZone zone;
        std::vector<std::pair<const char*, const char*>> ticks;  // UTC time, label
    };
    // How far apart the marks stand depends on the span and on the width: seven days get a mark a
    // day at 600 points and one every second day at 400. A mark at local midnight carries the date
    // in place of the time, and dates name the year once the span touches two calendar years.
    // Marks may fall on either end of the range, as 7:00 and 9:00 do in the last row.
    const Case cases[] = {
        {"24 hours", {kNow - kDay, kNow}, 600, QTimeZone::utc(),
         {{"2025-01-30T12:00:00Z", "12:00 PM"}, {"2025-01-30T18:00:00Z", "6:00 PM"},
          {"2025-01-31T00:00:00Z", "Jan 31"}, {"2025-01-31T06:00:00Z", "6:00 AM"}}},
        {"24 hours half an hour off UTC", {kNow - kDay, kNow}, 600, QTimeZone(19'800),
         {{"2025-01-30T12:30:00Z", "6:00 PM"}, {"2025-01-30T18:30:00Z", "Jan 31"},
          {"2025-01-31T00:30:00Z", "6:00 AM"}, {"2025-01-31T06:30:00Z", "12:00 PM"}}},
        {"24 hours over New Year", {newYear - kDay / 2, newYear + kDay / 2}, 600, QTimeZone::utc(),
         {{"2024-12-31T12:00:00Z", "12:00 PM"}, {"2024-12-31T18:00:00Z", "6:00 PM"},
          {"2025-01-01T00:00:00Z", "Jan 1, 2025"}, {"2025-01-01T06:00:00Z", "6:00 AM"},
          {"2025-01-01T12:00:00Z", "12:00 PM"}}},
        {"7 days", {kNow - 7 * kDay, kNow}, 600, QTimeZone::utc(),
         {{"2025-01-25T00:00:00Z", "Jan 25"}, {"2025-01-26T00:00:00Z", "Jan 26"}, {"2025-01-27T00:00:00Z", "Jan 27"},
          {"2025-01-28T00:00:00Z", "Jan 28"}, {"2025-01-29T00:00:00Z", "Jan 29"}, {"2025-01-30T00:00:00Z", "Jan 30"},
          {"2025-01-31T00:00:00Z", "Jan 31"}}},
        {"7 days, narrow", {kNow - 7 * kDay, kNow}, 400, QTimeZone::utc(),
         {{"2025-01-26T00:00:00Z", "Jan 26"}, {"2025-01-28T00:00:00Z", "Jan 28"}, {"2025-01-30T00:00:00Z", "Jan 30"}}},
        {"30 days: weeks from Sunday", {kNow - 30 * kDay, kNow}, 600, QTimeZone::utc(),
         {{"2025-01-05T00:00:00Z", "Jan 5"}, {"2025-01-12T00:00:00Z", "Jan 12"}, {"2025-01-19T00:00:00Z", "Jan 19"},
          {"2025-01-26T00:00:00Z", "Jan 26"}}},
        {"90 days over New Year", {kNow - 90 * kDay, kNow}, 600, QTimeZone::utc(),
         {{"2024-11-03T00:00:00Z", "Nov 3, 2024"}, {"2024-11-17T00:00:00Z", "Nov 17, 2024"},
          {"2024-12-01T00:00:00Z", "Dec 1, 2024"}, {"2024-12-15T00:00:00Z", "Dec 15, 2024"},
          {"2024-12-29T00:00:00Z", "Dec 29, 2024"}, {"2025-01-12T00:00:00Z", "Jan 12, 2025"},
          {"2025-01-26T00:00:00Z", "Jan 26, 2025"}}},
        {"All: a year", {kNow - 366 * kDay, kNow}, 600, QTimeZone::utc(),
         {{"2024-03-01T00:00:00Z", "Mar 2024"}, {"2024-05-01T00:00:00Z", "May 2024"},
          {"2024-07-01T00:00:00Z", "Jul 2024"}, {"2024-09-01T00:00:00Z", "Sep 2024"},
          {"2024-11-01T00:00:00Z", "Nov 2024"}, {"2025-01-01T00:00:00Z", "Jan 2025"}}},
        {"All: a month within a year", {kNow - 28 * kDay, kNow - 6 * kDay}, 300, QTimeZone::utc(),
         {{"2025-01-05T00:00:00Z", "Jan 5"}, {"2025-01-12T00:00:00Z", "Jan 12"}, {"2025-01-19T00:00:00Z", "Jan 19"}}},
        {"All: ten years", {kNow - 3'650 * kDay, kNow}, 600, QTimeZone::utc(),
         {{"2016-01-01T00:00:00Z", "2016"}, {"2018-01-01T00:00:00Z", "2018"}, {"2020-01-01T00:00:00Z", "2020"},
          {"2022-01-01T00:00:00Z", "2022"}, {"2024-01-01T00:00:00Z", "2024"}}},
        {"two hours", {kNow - 7'200, kNow}, 600, QTimeZone::utc(),
         {{"2025-01-31T07:00:00Z", "7:00 AM"}, {"2025-01-31T07:30:00Z", "7:30 AM"}, {"2025-01-31T08:00:00Z", "8:00 AM"},
          {"2025-01-31T08:30:00Z", "8:30 AM"}, {"2025-01-31T09:00:00Z", "9:00 AM"}}},
    };
    for (const Case& c : cases) {
        std::vector<ChartRules::TimeTick> expected;
        for (const auto& [at, label] : c.ticks) expected.push_back({utc(at), QString::fromUtf8(label)});
        EXPECT_EQ(ChartRules::timeTicks(c.times, c.width, c.zone), expected) << c.name;
    }
    // A range of no length, one with an end that is not a number and one too far out for calendar
    // dates all give no marks. These are asked for at a normal width, so it is the range that is
    // refused.
    for (const ChartRules::Range times : {ChartRules::Range{5, 5}, ChartRules::Range{0, std::nan("")},
                                          ChartRules::Range{-1e300, 1e300}})
        EXPECT_TRUE(ChartRules::timeTicks(times, 600, QTimeZone::utc()).empty());
    EXPECT_TRUE(ChartRules::timeTicks({0, kDay}, 0, QTimeZone::utc()).empty());
}

// A plot at the origin, 100 points high, scaled to the points themselves without a threshold.
// `step` has to be the same as the one given to lines(), because it decides the margin of a flat
// series.
ChartRules::Mapping mapping(const std::vector<ChartPoint>& points, bool step, double width = 600) {
    return {QRectF(0, 0, width, 100), ChartRules::xRange(points), ChartRules::yRange(points, std::nullopt, step)};
}

// The first two points share a segment and the third has one of its own. As a step the first line
// needs three corners: the first point, the same value at the second point's time, and the second
// point. The third point becomes a line of a single position and is not lost.
TEST(ChartRules, LinesBreakBetweenSegmentsAndStepsHoldTheirValue) {
    std::vector<ChartPoint> points{{0, 1, 0}, {100, 2, 0}, {200, 3, 1}};
    auto lines = ChartRules::lines(points, true, mapping(points, true));
    ASSERT_EQ(lines.size(), 2u) << "nothing is drawn between the second and the third point";
    EXPECT_EQ(lines[1].size(), 1);
    const QPolygonF& step = lines[0];
    ASSERT_EQ(step.size(), 3);
    EXPECT_EQ(step[1].x(), step[2].x()) << "the value holds until the next point's time";
    EXPECT_EQ(step[0].y(), step[1].y());
}

TEST(ChartRules, MonotoneCurvesNeverLeaveTheirValues) {
    // The series has a flat start, a steep rise, an almost level piece and a fall followed by a
    // long interval. A smooth curve drawn without limits would swing past its values at these
    // places.
    const std::vector<ChartPoint> points{{0, 10, 0}, {10, 10, 0}, {20, 40, 0}, {30, 41, 0}, {40, 5, 0}, {400, 6, 0}};
    const auto m = mapping(points, false);
    const auto lines = ChartRules::lines(points, false, m);
    ASSERT_EQ(lines.size(), 1u);
    // y grows downwards, so the largest value, 41, gives the upper bound with the smallest y, and
    // 5 the lower one.
    for (const QPointF& p : lines[0]) {
        EXPECT_GE(p.y(), m.y(41) - 1e-9);
        EXPECT_LE(p.y(), m.y(5) + 1e-9);
    }
    // Between the two equal values the line stays flat.
    for (const QPointF& p : lines[0])
        if (p.x() <= m.x(10)) {
            EXPECT_NEAR(p.y(), m.y(10), 1e-9);
        }
}

TEST(ChartRules, TwentyThousandSamplesCostNoMoreThanTheChartIsWide) {
    std::vector<ChartPoint> points;
    // Each 500 points form a segment, 300 s apart within it and a day further on to the next,
    // which makes 40 segments. Each seventh value is 5 higher, so there are peaks for the thinning
    // to deal with.
    for (int i = 0; i < 20'000; ++i)
        points.push_back({i * 300.0 + (i / 500) * 86'400.0, 40 + (i % 7 == 0 ? 5.0 : 0.0), i / 500});
    // Two points at one time give a slope with a zero divisor, which is why the positions below
    // are tested for being finite.
    points.push_back({points.back().time, points.back().value, points.back().segment});  // one time twice
    for (const bool step : {false, true}) {
        const auto lines = ChartRules::lines(points, step, mapping(points, step, 700));
        EXPECT_EQ(lines.size(), 40u);
        std::size_t total = 0;
        for (const auto& l : lines) {
            total += std::size_t(l.size());
            for (const QPointF& p : l) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        }
        // The bound grows with the 700 points of width and the 40 segments, not with the samples:
        // 2,960 positions at most for 20,001 points.
        EXPECT_LE(total, 4u * (700 + 40));
    }
    // A single point still yields a line with one position, so it can be drawn as a dot, but no
    // area, since there is no width to fill.
    const std::vector<ChartPoint> one{{5, 1, 0}};
    const auto single = ChartRules::lines(one, false, mapping(one, false));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].size(), 1);
    EXPECT_TRUE(ChartRules::area(single[0], 100).isEmpty());
}

// The title matters to the tests: it is the key under which a chart enters its pinned value in the
// shared table. Summary and threshold label are fixed texts and do not follow the points, so a
// threshold passed here should be 70.
ChartSpec spec(std::vector<ChartPoint> points, std::optional<double> threshold = std::nullopt) {
    ChartSpec s;
    s.title = QStringLiteral("Temperature");
    s.summary = QStringLiteral("41 \u00B0C now");
    s.points = std::move(points);
    s.height = 160;
    s.threshold = threshold;
    if (threshold) s.thresholdLabel = QStringLiteral("70 \u00B0C warning");
    s.format = [](double v) { return QString::number(std::llround(v)) + QStringLiteral(" \u00B0C"); };
    return s;
}

class HistoryChartTest : public ::testing::Test {
protected:
    // The table of pinned values is shared by all charts in the process. Without clearing it, an
    // entry left by an earlier test under the same title would be counted here.
    void SetUp() override { HistoryChart::pinnedValues().clear(); }
    // The view position of a time on the chart's plot area, half way up.
    QPointF place(const HistoryChart& chart, double time) const {
        // This is the reverse of what the chart does with a pointer position. It reads the plot
        // area and the points as they are now, so it has to be called again after the size or the
        // series changed.
        const QRectF plot = chart.plotArea();
        const auto range = ChartRules::xRange(chart.spec().points);
        return {plot.left() + (time - range.from) / (range.to - range.from) * plot.width(), plot.center().y()};
    }
};

TEST_F(HistoryChartTest, ClickPinsDragMovesAndAClickOnThePinReleases) {
    // The series has hourly values at 6, 7, 8 and 9 o'clock UTC. The texts expected below name the
    // same hours, so they hold where the local time is UTC.
    const double t0 = kNow - 3 * 3600;
    HistoryChart chart(spec(series({38, 41, 40, 44}, t0, 3600), 70));
    chart.resize(600, 220);
    // The chart is rendered before a position is asked for, since place() works from the plot
    // area.
    Snapshot::render(&chart, 1);
    QWidget* canvas = qobject_cast<QAbstractScrollArea*>(chart.canvas())->viewport();
    ASSERT_NE(canvas, nullptr);

    // The first click goes through the real mouse event on the viewport, the widget that receives
    // it inside a scroll area. It lands 100 s before the second sample, and the pin takes the
    // sample's own time, not the time clicked. The gestures below call the chart's handlers
    // directly.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, place(chart, t0 + 3500).toPoint());
    EXPECT_EQ(chart.pinned(), t0 + 3600);
    EXPECT_EQ(HistoryChart::pinnedValues().at("Temperature"), "41 \u00B0C at Jan 31, 2025, 7:00 AM");

    // A press that moves less than 3 points acts as a click: on the held sample it releases it.
    const QPointF held = place(chart, t0 + 3600);
    chart.pressed(held);
    chart.dragged(held + QPointF(2, 0));
    EXPECT_FALSE(chart.scrubbing());
    chart.released(held + QPointF(2, 0));
    EXPECT_EQ(chart.pinned(), std::nullopt);
    EXPECT_EQ(HistoryChart::pinnedValues().count("Temperature"), 0u);

    // A drag moves the pin continuously, and the table follows every move.
    chart.pressed(place(chart, t0));
    // The place lies 100 s short of the third sample and snaps to it. The pin and the table are
    // checked before the button is released, as both have to follow while the drag goes on.
    chart.dragged(place(chart, t0 + 2 * 3600 - 100));
    EXPECT_TRUE(chart.scrubbing());
    EXPECT_EQ(chart.pinned(), t0 + 2 * 3600);
    EXPECT_EQ(HistoryChart::pinnedValues().at("Temperature"), "40 \u00B0C at Jan 31, 2025, 8:00 AM");
    chart.dragged(place(chart, t0 + 3 * 3600));
    EXPECT_EQ(chart.pinned(), t0 + 3 * 3600);
    chart.released(place(chart, t0 + 3 * 3600));
    EXPECT_FALSE(chart.scrubbing());
    EXPECT_EQ(chart.pinned(), t0 + 3 * 3600) << "the end of a drag keeps the pin";

    // With a pin held, pointing elsewhere still shows the held sample.
    chart.pointerMoved(place(chart, t0));
    EXPECT_EQ(chart.shownPoint()->time, t0 + 3 * 3600);
    // A shorter series leaves the pin outside: the pointer's sample shows, the table keeps its entry.
    chart.setSpec(spec(series({38, 41}, t0, 3600)));
    EXPECT_EQ(chart.shownPoint()->time, t0);
    EXPECT_EQ(HistoryChart::pinnedValues().count("Temperature"), 1u);
    chart.pointerLeft();
    EXPECT_EQ(chart.shownPoint(), std::nullopt);
}

using HistoryChartRender = testing::RenderTest;

TEST_P(HistoryChartRender, AreaLineThresholdAndCallout) {
    const double t0 = kNow - 6 * 3600;
    HistoryChart chart(spec(series({38, 41, 40, 44, 43, 39, 41}, t0, 3600), 70));
    // The height adds up from the card: 16 of padding, 20 for the heading, 8 between, the 160 of
    // the plot and 16 of padding again.
    chart.resize(600, 16 + 20 + 8 + 160 + 16);
    QImage image = picture(&chart, QStringLiteral("history-chart"));
    // The plot area is given within the canvas, the picture covers the whole card, so it is moved
    // by the canvas's place before pixels are looked up.
    const QRectF plot = chart.plotArea().translated(chart.canvas()->pos());
    const QColor tint = Domain::tint().resolve(GetParam());
    EXPECT_TRUE(anyIn(image, QRectF(plot.center().x() - 2, plot.top(), 4, plot.height()),
                      [&](const QColor& c) { return tinted(c, tint); }))
        << "the line crosses the middle of the plot";
    // The value range comes from the chart and not from the points alone, because the threshold of
    // 70 stretches it. A mapping made without it would look for the rule and the line at the wrong
    // height.
    const ChartRules::Mapping m{plot, ChartRules::xRange(chart.spec().points), chart.valueRange()};
    const double y = m.y(70);
    // The rule is dashed, so one pixel could fall between two dashes; a strip 40 points long is
    // searched instead.
    EXPECT_TRUE(anyIn(image, QRectF(plot.left(), y - 1, 40, 2),
                      [&](const QColor& c) { return tinted(c, Theme::orange().resolve(GetParam())); }))
        << "the dashed warning rule";

    // A press and a release at one place make a click, which pins the middle sample with 44 °C.
    chart.pressed(chart.plotArea().center());
    chart.released(chart.plotArea().center());
    ASSERT_TRUE(chart.pinned());
    image = picture(&chart, QStringLiteral("history-chart-pinned"));
    const double x = m.x(*chart.pinned());
    // The strip lies near the foot of the plot. On a scale from 33.2 to 74.8 the line at 44 runs
    // about a quarter of the way up, so what is found down here is not the line itself.
    EXPECT_TRUE(anyIn(image, QRectF(x - 1, plot.bottom() - 10, 2, 8), [&](const QColor& c) { return tinted(c, tint); }))
        << "the held value's rule";
}

// A check a day for a week, narrow and wide: one line joins the days, none of them a lone dot.
TEST_P(HistoryChartRender, ChecksDaysApartAreJoinedByALine) {
    std::vector<Sample> samples;
    // The days run from the oldest to today because a history is kept in order of time. The oldest
    // sample is six days back and inside the week, so all seven become points, and the two
    // assertions make sure of that before anything is drawn.
    for (int day = 6; day >= 0; --day) samples.push_back(sample(std::int64_t(kNow) - day * 86'400, 38 + day % 3));
    ChartSpec temperature = HistoryRules::sampleCharts(inputs(samples, HistoryRange::week))[0];
    ASSERT_EQ(temperature.points.size(), 7u);
    ASSERT_EQ(temperature.points.back().segment, 0);
    for (const int width : {360, 900}) {
        HistoryChart chart(temperature);
        chart.resize(width, 16 + 20 + 8 + 160 + 16);
        const QImage image = picture(&chart, QStringLiteral("history-chart-daily-%1").arg(width));
        const QRectF plot = chart.plotArea().translated(chart.canvas()->pos());
        const ChartRules::Mapping m{plot, ChartRules::xRange(chart.spec().points), chart.valueRange()};
        const QColor tint = Domain::tint().resolve(GetParam());
        // Half way between two days, where only a line joining them draws.
        for (std::size_t day = 0; day + 1 < 7; ++day) {
            const double x = (m.x(temperature.points[day].time) + m.x(temperature.points[day + 1].time)) / 2;
            EXPECT_TRUE(anyIn(image, QRectF(x - 1, plot.top(), 2, plot.height()),
                              [&](const QColor& c) { return tinted(c, tint); }))
                << width << " points wide, between day " << day << " and the next";
        }
    }
}

// No saved sample in the last 24 hours: the card says the reading in hand, and the plot that none
// was saved.
TEST_P(HistoryChartRender, TheReadingInHandWithoutASampleInRange) {
    const std::vector<Sample> twoDaysOld{sample(std::int64_t(kNow) - 2 * 86'400, 37)};
    auto in = inputs(twoDaysOld, HistoryRange::day);
    in.reading.emplace().temperature_celsius = 39;
    // The spec comes from the same rules the tab uses, so this covers the case in which summary
    // and points disagree on purpose: the text has a value, the series is empty, and the canvas is
    // hidden for lack of points.
    HistoryChart chart(HistoryRules::sampleCharts(in)[0]);
    chart.resize(600, 120);
    picture(&chart, QStringLiteral("history-chart-reading"));
    EXPECT_EQ(chart.spec().summary, "39 \u00B0C now");
    EXPECT_FALSE(chart.canvas()->isVisible());
}

TEST_P(HistoryChartRender, NoPointsReadNotReported) {
    HistoryChart chart(spec({}));
    chart.resize(600, 120);
    picture(&chart, QStringLiteral("history-chart-empty"));
    EXPECT_FALSE(chart.canvas()->isVisible());
    // Without points the card asks for 40 in place of the plot's 160. The heading's height is read
    // from its label, as it depends on the font.
    EXPECT_EQ(chart.sizeHint().height(), 16 + chart.findChildren<TextLabel*>().front()->height() + 8 + 40 + 16);
}

// Each test of the suite runs once in the light and once in the dark look. GetParam() is the look,
// and the colours compared above are resolved for it.
INSTANTIATE_TEST_SUITE_P(Looks, HistoryChartRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

// The tab on the demo, with samples recorded into its own history file.
class HistoryTabTest : public DemoRenderTest {
protected:
    // The fixture's own `now` is used and not the system clock, so the ages of the samples stay
    // the same however long a test takes.
    std::int64_t now_secs() const { return now.toSecsSinceEpoch(); }
    // Waits for the tab's first read of the history.
    static void loaded(const HistoryTab& tab) { ASSERT_TRUE(testing::waitUntil([&] { return tab.loaded(); })); }
    // Starts the demo and forgets the samples its first checks recorded.
    void startWithoutHistory() {
        startDemo();
        QFile::remove(AppPaths::dataFile(QStringLiteral("history.json")));
    }
    // Writes `count` samples upwards from `from` through the engine. Temperatures go round from 35
    // to 43, wear rises by one in 200 samples, errors by one in 300 and written bytes by 5 GB each
    // time, so 400 samples give each chart something that changes.
    void record(const std::string& key, int count, std::int64_t every, std::int64_t from) {
        const auto file = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
        for (int i = 0; i < count; ++i) {
            Sample s;
            s.time = from + i * every;
            s.values.temperature_celsius = 35 + (i % 9);
            s.values.percentage_used = 3 + i / 200;
            s.values.bytes_written = 40'000'000'000'000 + std::uint64_t(i) * 5'000'000'000;
            s.values.media_errors = i / 300;
            HistoryFile::record(file, key, "Model", s);
        }
    }
};

TEST_P(HistoryTabTest, SamplesChartsAndRanges) {
    startWithoutHistory();
    const std::string key = demo("disk4").key;
    // 400 samples a quarter of an hour apart reach back a little over four days and end at now.
    // The week holds all of them and the day just a part, which the comparison after setRange
    // relies on.
    record(key, 400, 900, now_secs() - 399 * 900);
    testing::FakeShellServices shell;
    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::week, false, shell);
    loaded(tab);
    tab.resize(720, 1100);
    picture(&tab, QStringLiteral("history-tab"));
    EXPECT_FALSE(tab.emptyCard()->isVisible());
    EXPECT_TRUE(tab.exportButton()->isEnabled());
    ASSERT_EQ(tab.charts().size(), 4u);
    const auto week = tab.charts()[0]->spec().points.size();
    EXPECT_GT(week, 0u);

    // A new range shows at once, from the samples held; the read behind it changes nothing.
    testing::Counter reads(&tab, &HistoryTab::samplesRead);
    tab.setRange(HistoryRange::day);
    // No event loop runs between setRange and this check, so the charts can only have been made
    // from the samples already held. The wait that follows lets the read behind it finish, and the
    // 400 samples are still there.
    EXPECT_LT(tab.charts()[0]->spec().points.size(), week);
    EXPECT_TRUE(tab.charts()[0]->spec().summary.endsWith("today"));
    ASSERT_TRUE(testing::waitUntil([&] { return reads.count() == 1; }));
    EXPECT_EQ(tab.samples().size(), 400u);

    // A new history revision reads the new samples.
    record(key, 1, 60, now_secs() - 30);
    drives.kept().setHistoryRevision(drives.kept().historyRevision() + 1);
    ASSERT_TRUE(testing::waitUntil([&] { return reads.count() == 2; }));
    EXPECT_EQ(tab.samples().size(), 401u);

    std::vector<std::string> exported;
    // The button hands over the drive's key and leaves the export to the shell. Exactly one call
    // is expected.
    shell.onExportCSV = [&](const std::string& k) { exported.push_back(k); };
    tab.exportButton()->click();
    EXPECT_EQ(exported, std::vector<std::string>{key});
}

TEST_P(HistoryTabTest, NoSamplesShowTheEmptyCardAndItsButton) {
    startWithoutHistory();
    const std::string key = demo("disk4").key;
    testing::FakeShellServices shell;
    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::week, false, shell);
    loaded(tab);
    tab.resize(720, 400);
    picture(&tab, QStringLiteral("history-tab-empty"));
    EXPECT_TRUE(tab.emptyCard()->isVisible());
    EXPECT_FALSE(tab.exportButton()->isEnabled());
    // The tab was made with the menu-bar item said to be off, and the drive has health data. Both
    // are needed for the button to be offered.
    ASSERT_TRUE(tab.trayButton()->isVisible());

    // One click has three effects that belong together: the setting is stored, the shell is told
    // once to update the tray item, and the button goes away because there is nothing left to turn
    // on.
    int updates = 0;
    shell.onUpdateTrayItem = [&] { ++updates; };
    tab.trayButton()->click();
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(prefs.boolValue(Prefs::kShowInMenuBar));
    EXPECT_FALSE(tab.trayButton()->isVisible());

    // A drive without health data says so and offers no button.
    HistoryTab usb(demo("disk6").key, drives.list(), state.tray, services, HistoryRange::week, false);
    loaded(usb);
    usb.resize(720, 400);
    // This tab has not been shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the button would show if the tab did.
    EXPECT_FALSE(usb.trayButton()->isVisibleTo(&usb));
}

// Unplugged, a drive that never had health data keeps what it showed while connected: the
// explanation on both tabs, not empty tiles and a promise of samples.
TEST_P(HistoryTabTest, ADriveWithoutHealthDataThatIsGoneStillSaysWhy) {
    startWithoutHistory();
    const std::string key = demo("disk6").key;
    // The report has to be there before the drive goes, since it is what tells later that the
    // drive has no health data. Without this check the test could pass or fail for another reason.
    ASSERT_TRUE(drives.reports().count(key));
    // The command changes the demo's engine, and the refresh makes the model notice it. The next
    // assertion confirms that the drive is gone from the model before the tabs are made.
    drives.engine()->fixtureCommand(R"({"cmd":"unplug","id":"disk6"})");
    drives.refreshDrives();
    ASSERT_FALSE(drives.drive(key));

    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::week, false);
    loaded(tab);
    tab.resize(720, 400);
    picture(&tab, QStringLiteral("history-tab-gone-without-health"));
    ASSERT_TRUE(tab.emptyCard()->isVisible());
    // The message is compared with what the rules give for the interval set in the preferences, so
    // the test does not hold a second copy of the text.
    QStringList words;
    for (const TextLabel* label : tab.emptyCard()->findChildren<TextLabel*>()) words << label->text();
    EXPECT_TRUE(words.contains(HistoryRules::emptyMessage(true, prefs.checkMinutes()))) << words.join(" | ").toStdString();
    EXPECT_FALSE(tab.trayButton()->isVisibleTo(&tab));

    // The Overview tab gets the same key and must come to the same finding from the report that is
    // left, with no connected drive to ask.
    OverviewTab overview(key, drives, ui, services);
    EXPECT_EQ(overview.block(), OverviewRules::Block::noData);
}

TEST_P(HistoryTabTest, AnUnreadableHistoryReadsAsNone) {
    startDemo();
    // The demo's own history is overwritten, so it need not be removed first. The broken file must
    // neither stop the tab from loading nor leave samples behind, and the widest range is used so
    // that no sample could be missing because of its age.
    testing::writeAll(AppPaths::dataFile(QStringLiteral("history.json")), "{ not json");
    HistoryTab tab(demo("disk0").key, drives.list(), state.tray, services, HistoryRange::all, true);
    loaded(tab);
    tab.resize(720, 400);
    picture(&tab, QStringLiteral("history-tab-unreadable"));
    EXPECT_TRUE(tab.samples().empty());
    EXPECT_TRUE(tab.emptyCard()->isVisible());
    EXPECT_FALSE(tab.trayButton()->isVisibleTo(&tab)) << "the menu-bar item is known to be on";
}

TEST_P(HistoryTabTest, OneSampleAndTheSpeedChart) {
    startWithoutHistory();
    const std::string key = demo("disk0").key;
    // The sample is 40 days old: the drive has a history, so the card does not count as empty, but
    // the week's charts get no points from it.
    record(key, 1, 60, now_secs() - 40 * 86'400);
    auto tests = drives.tests();
    // One completed test is not enough for a speed chart. The list replaces the tests the demo has
    // for this drive, so the count starts from one.
    tests[key] = {speedTest(JobState::Completed, 1700, now_secs() - 7200)};
    drives.kept().setTests(tests);
    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::week, true);
    loaded(tab);
    tab.resize(720, 900);
    const auto labels = tab.findChildren<TextLabel*>();
    // The label is looked for among the visible ones, as the tab may hold texts for other states
    // that are hidden.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](TextLabel* l) {
        return l->isVisibleTo(&tab) && l->text() == "1 sample so far";
    }));
    EXPECT_FALSE(tab.speedChart()->isVisibleTo(&tab));
    for (HistoryChart* chart : tab.charts()) {
        EXPECT_TRUE(chart->spec().points.empty());
    }
    // Each chart says the drive's reading in hand, though the week holds no saved sample.
    std::vector<QString> summaries;
    for (HistoryChart* chart : tab.charts()) summaries.push_back(chart->spec().summary);
    EXPECT_EQ(summaries, (std::vector<QString>{"88 \u00B0F now", "5 % used now", "156.99 TB now", "0 now"}));
    // The second test is added while the tab is open. setTests alone has to bring up the chart,
    // without a new range or a new read of the history.
    tests[key].push_back(speedTest(JobState::Completed, 1840, now_secs() - 3600));
    drives.kept().setTests(tests);
    picture(&tab, QStringLiteral("history-tab-one-sample"));
    ASSERT_TRUE(tab.speedChart()->isVisibleTo(&tab));
    EXPECT_EQ(tab.speedChart()->spec().summary, "1840 MB/s last \u00B7 2 tests");
}

TEST_P(HistoryTabTest, AYearOfHistoryReadsAsOneLineAndTheChartsLineUp) {
    startWithoutHistory();
    const std::string key = demo("disk0").key;
    // No outages are passed, so each break found below would come from the thinning and not from
    // missing checks.
    writeThinnedYear(AppPaths::dataFile(QStringLiteral("history.json")).toStdString(), key, double(now_secs()), {});
    auto tests = drives.tests();
    // Two completed tests bring up the speed chart, which has to line up with the others as well.
    tests[key] = {speedTest(JobState::Completed, 1700, now_secs() - 7200),
                  speedTest(JobState::Completed, 1840, now_secs() - 3600)};
    drives.kept().setTests(tests);
    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::month, true);
    loaded(tab);
    tab.resize(720, 1100);
    // These are the ranges that reach back beyond the newest week, where the kept samples stand
    // further apart. The loop ends on the whole history, and that is what the picture below shows.
    for (const HistoryRange range : {HistoryRange::month, HistoryRange::quarter, HistoryRange::all}) {
        tab.setRange(range);
        for (HistoryChart* chart : tab.charts()) {
            ASSERT_FALSE(chart->spec().points.empty());
            EXPECT_EQ(chart->spec().points.back().segment, 0) << title(range).toStdString() << " "
                                                              << chart->spec().title.toStdString();
        }
    }
    const QImage image = picture(&tab, QStringLiteral("history-tab-year"));

    // The temperature's labels are the widest, the errors' the narrowest; every plot starts where
    // the temperature's does, and so does the line drawn in it.
    std::vector<HistoryChart*> stack = tab.charts();
    stack.push_back(tab.speedChart());
    const QColor tint = Domain::tint().resolve(GetParam());
    // The first chart in the stack sets both marks and the others are compared with it: `edge` is
    // where its plot begins, `drawn` where tinted pixels first appear in the picture.
    std::optional<double> edge, drawn;
    for (HistoryChart* chart : stack) {
        ASSERT_TRUE(chart->isVisibleTo(&tab));
        const QRectF plot = chart->plotArea().translated(chart->canvas()->mapTo(&tab, QPoint(0, 0)));
        if (!edge) edge = plot.left();
        EXPECT_EQ(plot.left(), *edge) << chart->spec().title.toStdString();
        std::optional<double> first;
        // The search begins 30 points left of the plot, so a line drawn too far out would be found
        // there too and not only one that starts late. It goes on in half points, the same amount
        // the comparison allows.
        for (double x = plot.left() - 30; x < plot.center().x() && !first; x += 0.5)
            if (anyIn(image, QRectF(x, plot.top(), 0.5, plot.height()), [&](const QColor& c) { return tinted(c, tint); }))
                first = x;
        ASSERT_TRUE(first) << chart->spec().title.toStdString();
        if (!drawn) drawn = first;
        EXPECT_NEAR(*first, *drawn, 0.5) << chart->spec().title.toStdString();
    }
    // This guards the test itself: if the labels of both charts were equally wide, the plots would
    // line up without the tab doing anything for it.
    EXPECT_GT(tab.charts()[0]->labelsWidth(), tab.charts()[3]->labelsWidth());
}

TEST_P(HistoryTabTest, TheDrivesEarlierSelfTestsAreDatedByItsHoursAndOnlyThoseInItsHistoryCharted) {
    startWithoutHistory();
    const std::string key = demo("disk4").key;
    // Three days of hourly samples, the drive's hours counting with them; its log, first seen at the
    // newest sample, holds a failure from 168 hours before it and a pass from 24 hours before.
    const std::int64_t newest = now_secs() - 600;
    std::string samples;
    // The hours rise by one with each hourly sample, from 1000 to 1071 at the newest. A test's age
    // follows from that: 1071 - 1047 is 24 hours, 1071 - 903 is 168 hours or 7 days. The samples
    // begin at 1000, so the failure at 903 is older than all of them.
    for (int i = 0; i < 72; ++i)
        samples += (i ? "," : "") + QStringLiteral(R"({"time":%1,"temperature_celsius":35,"power_on_hours":%2})")
                                        .arg(newest - (71 - i) * 3600)
                                        .arg(1000 + i)
                                        .toStdString();
    // Both log entries carry the time of the newest sample, which is when they were first seen and
    // not when they ran. A date taken from it would put both tests at ten minutes ago.
    const std::string seen = std::to_string(newest);
    testing::writeAll(AppPaths::dataFile(QStringLiteral("history.json")),
                      QByteArray::fromStdString(
                          R"({"version":1,"drives":{")" + key + R"(":{"model":"Model","samples":[)" + samples +
                          R"(],"self_tests":[{"time":)" + seen +
                          R"(,"kind":"extended","result":"failed_segment","power_on_hours":903,"failing_lba":98765},)"
                          R"({"time":)" +
                          seen + R"(,"kind":"short","result":"passed","power_on_hours":1047}]}}})"));
    testing::FakeShellServices shell;
    HistoryTab tab(key, drives.list(), state.tray, services, HistoryRange::month, false, shell);
    loaded(tab);
    tab.resize(720, 1300);
    picture(&tab, QStringLiteral("history-tab-self-tests"));
    const auto& lines = tab.selfTestLines();
    ASSERT_EQ(lines.size(), 2u);
    // The newest test comes first, although the file lists the failure before it. The dates say
    // "about" because they are worked out from whole power-on hours.
    EXPECT_EQ(lines[0].date, "about 24 hours ago");
    EXPECT_EQ(lines[1].date, "about 7 days ago");
    EXPECT_EQ(lines[1].words, "Extended self-test: Failed: a segment at block 98,765 \u00B7 903 power-on hours");
    // The failure ran before the drive's history began: listed, never marked on a chart.
    for (const HistoryChart* chart : tab.charts())
        EXPECT_EQ(chart->spec().events, (std::vector<ChartEvent>{{double(newest - 24 * 3600), false}}));

    // In the week's range the failure is outside, and nothing lists it at Halvora's first sight.
    tab.setRange(HistoryRange::week);
    // The failure lies 168 hours before the newest sample, which is itself 600 s old. That puts it
    // ten minutes beyond the week's 604,800 s, so just the pass is left.
    ASSERT_EQ(tab.selfTestLines().size(), 1u);
    EXPECT_EQ(tab.selfTestLines()[0].date, "about 24 hours ago");
}

// As with the charts, each test of the tab runs in both looks, and the demo and the history file
// are set up anew by the test each time.
INSTANTIATE_TEST_SUITE_P(Looks, HistoryTabTest, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora::views_history_test
