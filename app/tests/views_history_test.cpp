// The History tab and its charts: the ranges, the point rule, the four charts and the speed chart
// with their summaries, the scrub and pin rules and the scale, as tables of exact texts; then the
// chart card clicked and dragged, and the tab on the demo with a history file of its own.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Prefs.hpp"
#include "Views/HistoryChart.hpp"
#include "Views/HistoryRules.hpp"
#include "Views/HistoryTab.hpp"
#include "Views/ShellActions.hpp"
#include "Views/Controls.hpp"
#include "drive_pages_support.hpp"

namespace halvora {
namespace {

using testing::anyIn;
using testing::DemoRenderTest;
using testing::tinted;

constexpr double kNow = 1'738'314'000;  // 2025-01-31 09:00 UTC

std::vector<ChartPoint> series(std::initializer_list<double> values, double from = 0, double every = 60) {
    std::vector<ChartPoint> out;
    double t = from;
    for (const double v : values) {
        out.push_back({t, v, 0});
        t += every;
    }
    return out;
}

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
    EXPECT_EQ(HistoryRules::gap(5), 2'700);
    EXPECT_EQ(HistoryRules::gap(10), 2'700);
    EXPECT_EQ(HistoryRules::gap(30), 5'400);
    EXPECT_EQ(HistoryRules::gap(60), 10'800);
}

Sample sample(std::int64_t time, std::optional<std::int64_t> temperature) {
    Sample s;
    s.time = time;
    s.temperatureCelsius = temperature;
    return s;
}

TEST(HistoryRules, PointsBreakOnTimeOnly) {
    const auto temperature = [](const Sample& s) -> std::optional<double> {
        if (!s.temperatureCelsius) return std::nullopt;
        return double(*s.temperatureCelsius);
    };
    const std::vector<Sample> samples{sample(1000, 40), sample(3700, 41), sample(5000, std::nullopt),
                                      sample(6401, 42), sample(9101, 43)};
    auto points = HistoryRules::points(samples, std::nullopt, 2700, temperature);
    EXPECT_EQ(points, (std::vector<ChartPoint>{{1000, 40, 0}, {3700, 41, 0}, {6401, 42, 1}, {9101, 43, 1}}))
        << "2,700 s apart share a line, 2,701 s start a new one; a skipped sample breaks nothing";
    points = HistoryRules::points(samples, 3700, 2700, temperature);
    EXPECT_EQ(points.front(), (ChartPoint{3700, 41, 0})) << "a sample at the cut-off is drawn";
    EXPECT_EQ(points.size(), 3u);
}

HistoryRules::Inputs inputs(const std::vector<Sample>& samples, HistoryRange range = HistoryRange::week,
                            TemperatureUnit unit = TemperatureUnit::celsius) {
    HistoryRules::Inputs in;
    in.samples = &samples;
    in.range = range;
    in.now = kNow;
    in.unit = unit;
    return in;
}

TEST(HistoryRules, FourChartsWithTheirSummaries) {
    std::vector<Sample> samples;
    const double temps[] = {35, 48, 41};
    for (int i = 0; i < 3; ++i) {
        Sample s;
        s.time = std::int64_t(kNow) - 7200 + i * 600;
        s.temperatureCelsius = std::int64_t(temps[i]);
        s.percentageUsed = 11 + (i == 2);
        s.bytesWritten = i == 0 ? 41'080'000'000'000 : 41'200'000'000'000;
        s.mediaErrors = i == 0 ? 1 : 3;
        samples.push_back(s);
    }
    const auto charts = HistoryRules::sampleCharts(inputs(samples, HistoryRange::week));
    ASSERT_EQ(charts.size(), 4u);
    EXPECT_EQ(charts[0].title, "Temperature");
    EXPECT_EQ(charts[0].summary, "41 \u00B0C now \u00B7 35\u201348 \u00B0C this week");
    EXPECT_EQ(charts[0].height, 160);
    EXPECT_EQ(charts[0].threshold, 70);
    EXPECT_EQ(charts[0].thresholdLabel, "70 \u00B0C warning");
    EXPECT_EQ(charts[0].format(40.5), "41 \u00B0C");
    EXPECT_EQ(charts[1].title, "Wear");
    EXPECT_TRUE(charts[1].step);
    EXPECT_EQ(charts[1].summary, "12 % used \u00B7 +1 % this week");
    EXPECT_EQ(charts[2].title, "Written");
    EXPECT_EQ(charts[2].summary, "41.2 TB \u00B7 120 GB this week");
    EXPECT_EQ(charts[2].format(41.2), "41.2 TB");
    EXPECT_EQ(charts[3].title, "Media errors");
    EXPECT_EQ(charts[3].summary, "3 \u00B7 +2 this week");
    EXPECT_EQ(charts[3].format(2.9), "2");
}

TEST(HistoryRules, SummaryCases) {
    using R = HistoryRange;
    EXPECT_EQ(HistoryRules::wearSummary(series({12, 11}), R::week), "11 % used \u00B7 unchanged this week");
    EXPECT_EQ(HistoryRules::wearSummary(series({12, 12}), R::month), "12 % used \u00B7 unchanged this month");
    EXPECT_EQ(HistoryRules::errorSummary(series({1, 3}), R::month), "3 \u00B7 +2 this month");
    EXPECT_EQ(HistoryRules::errorSummary(series({3, 3}), R::month), "3 \u00B7 unchanged");
    EXPECT_EQ(HistoryRules::tempSummary(series({-0.5, 2.5}), TemperatureUnit::celsius, R::day),
              "3 \u00B0C now \u00B7 -1\u20133 \u00B0C today");
    for (const QString& s : {HistoryRules::tempSummary({}, TemperatureUnit::celsius, R::all),
                             HistoryRules::wearSummary({}, R::all), HistoryRules::writtenSummary({}, R::all),
                             HistoryRules::errorSummary({}, R::all)})
        EXPECT_EQ(s, "Not reported");
}

TEST(HistoryRules, FahrenheitPlotsTheSampleAndTheDefaultWarning) {
    const std::vector<Sample> samples{sample(std::int64_t(kNow) - 60, 40)};
    const auto charts = HistoryRules::sampleCharts(inputs(samples, HistoryRange::day, TemperatureUnit::fahrenheit));
    ASSERT_EQ(charts[0].points.size(), 1u);
    EXPECT_EQ(charts[0].points[0].value, 104);
    EXPECT_EQ(charts[0].threshold, 158);
    EXPECT_EQ(charts[0].thresholdLabel, "158 \u00B0F warning");
    HealthReport report;
    EXPECT_EQ(HistoryRules::warningCelsius(&report), 70);
    report.nvme = NvmeHealth{};
    report.nvme->identify = NvmeIdentify{};
    report.nvme->identify->warningTempCelsius = 75;
    EXPECT_EQ(HistoryRules::warningCelsius(&report), 75);
    EXPECT_EQ(HistoryRules::warningCelsius(nullptr), 70);
}

TEST(HistoryRules, TheFourthChartFollowsTheNewestSample) {
    Sample media, realloc;
    media.time = std::int64_t(kNow) - 100;
    media.mediaErrors = 2;
    realloc.time = std::int64_t(kNow) - 50;
    realloc.reallocated = 7;
    const std::vector<Sample> samples{media, realloc};
    const auto charts = HistoryRules::sampleCharts(inputs(samples));
    EXPECT_EQ(charts[3].title, "Reallocated sectors");
    EXPECT_EQ(charts[3].points, (std::vector<ChartPoint>{{media.time * 1.0, 2, 0}, {realloc.time * 1.0, 7, 0}}));
    EXPECT_EQ(HistoryRules::errorsTitle({media}), "Media errors");
    EXPECT_EQ(HistoryRules::errorsTitle({}), "Media errors");
}

TestRecord speedTest(const char* state, std::optional<double> read, std::int64_t at) {
    TestRecord t;
    t.kind = "speed";
    t.state = state;
    t.date = QDateTime::fromSecsSinceEpoch(at, Qt::UTC);
    if (read) {
        t.result = JobResult{};
        t.result->seqReadMbS = read;
    }
    return t;
}

TEST(HistoryRules, SpeedChartNeedsTwoCompletedSpeedTests) {
    EXPECT_FALSE(HistoryRules::speedChart({speedTest("completed", 1800, 1), speedTest("failed", 1, 2)}));
    const auto chart = HistoryRules::speedChart(
        {speedTest("completed", 1700.9, 100), speedTest("cancelled", 5, 150), speedTest("completed", std::nullopt, 180),
         speedTest("completed", 1840.7, 200)});
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->title, "Speed test (sequential read)");
    EXPECT_EQ(chart->summary, "1840 MB/s last \u00B7 3 tests");
    EXPECT_EQ(chart->points, (std::vector<ChartPoint>{{100, 1700.9, 0}, {200, 1840.7, 0}}));
    EXPECT_EQ(chart->format(1840.7), "1840 MB/s");
    const auto none = HistoryRules::speedChart({speedTest("completed", std::nullopt, 1), speedTest("completed", std::nullopt, 2)});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->summary, "0 MB/s last \u00B7 2 tests");
}

TEST(HistoryRules, EmptyCardWording) {
    EXPECT_EQ(HistoryRules::emptyMessage(true, 10),
              "This drive reports no health data, so there\u2019s nothing to chart. Test results are kept under "
              "Overview \u203A Last test.");
    EXPECT_EQ(HistoryRules::emptyMessage(false, 30),
              "Halvora keeps a sample every 30 minutes while it runs; keep it in the menu bar to watch a drive all day.");
    Drive usb;
    usb.healthSupport.kind = "none";
    Drive nvme;
    nvme.healthSupport.kind = "nvme";
    EXPECT_TRUE(HistoryRules::reportsNoHealth(usb));
    EXPECT_FALSE(HistoryRules::reportsNoHealth(nvme));
    EXPECT_FALSE(HistoryRules::reportsNoHealth(std::nullopt));
}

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
    EXPECT_EQ(ChartScrub::nearest(points, -1e300)->time, 100);

    EXPECT_EQ(ChartScrub::shown(280, 110, points)->time, 300) << "a held value wins over the pointer";
    EXPECT_EQ(ChartScrub::shown(900, 110, points)->time, 100) << "a pin outside the points is not shown";
    EXPECT_EQ(ChartScrub::shown(std::nullopt, std::nullopt, points), std::nullopt);
}

TEST(ChartScrub, ClicksAndDrags) {
    const auto points = series({1, 2, 3}, 100, 100);
    struct Case {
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
    EXPECT_EQ(ChartScrub::afterClick(200, 5, {}), std::nullopt);
    EXPECT_EQ(ChartScrub::afterDrag(200, 5, {}), std::nullopt);
}

TEST(ChartRules, ScaleAndMarks) {
    using R = ChartRules::Range;
    EXPECT_EQ(ChartRules::yRange(series({5, 5, 5}), std::nullopt, true), (R{4, 6}));
    EXPECT_EQ(ChartRules::yRange(series({40, 40}), 70, false), (R{40 - 4.5, 70 + 4.5}));
    EXPECT_EQ(ChartRules::yRange(series({40}), std::nullopt, false), (R{38, 42}));
    EXPECT_EQ(ChartRules::yRange({}, std::nullopt, false), (R{-2, 2}));
    EXPECT_EQ(ChartRules::xRange(series({1, 2}, 10, 5)), (R{10, 15}));
    EXPECT_EQ(ChartRules::xRange(series({1}, 10)), (R{10 - 1800, 10 + 1800})) << "one point spans an hour";
    EXPECT_EQ(ChartRules::xRange(series({1, 2}, 10, 0)), (R{10 - 1800, 10 + 1800}));

    EXPECT_EQ(ChartRules::marks({4, 6}, true), (std::vector<double>{5}));
    EXPECT_EQ(ChartRules::marks({2, 5}, true), (std::vector<double>{3, 4}));
    EXPECT_EQ(ChartRules::marks({35.5, 74.5}, false), (std::vector<double>{40, 60}));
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

    const QRectF plot(40, 0, 200, 100);
    EXPECT_EQ(ChartRules::dateAt(40, plot, {0, 1000}), 0);
    EXPECT_EQ(ChartRules::dateAt(140, plot, {0, 1000}), 500);
    EXPECT_EQ(ChartRules::dateAt(999, plot, {0, 1000}), 1000);
    EXPECT_EQ(ChartRules::dateAt(10, QRectF(0, 0, 0, 10), {0, 1000}), std::nullopt);
}

ChartRules::Mapping mapping(const std::vector<ChartPoint>& points, bool step, double width = 600) {
    return {QRectF(0, 0, width, 100), ChartRules::xRange(points), ChartRules::yRange(points, std::nullopt, step)};
}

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
    const std::vector<ChartPoint> points{{0, 10, 0}, {10, 10, 0}, {20, 40, 0}, {30, 41, 0}, {40, 5, 0}, {400, 6, 0}};
    const auto m = mapping(points, false);
    const auto lines = ChartRules::lines(points, false, m);
    ASSERT_EQ(lines.size(), 1u);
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
    for (int i = 0; i < 20'000; ++i)
        points.push_back({i * 300.0 + (i / 500) * 86'400.0, 40 + (i % 7 == 0 ? 5.0 : 0.0), i / 500});
    points.push_back({points.back().time, points.back().value, points.back().segment});  // one time twice
    for (const bool step : {false, true}) {
        const auto lines = ChartRules::lines(points, step, mapping(points, step, 700));
        EXPECT_EQ(lines.size(), 40u);
        std::size_t total = 0;
        for (const auto& l : lines) {
            total += std::size_t(l.size());
            for (const QPointF& p : l) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        }
        EXPECT_LE(total, 4u * (700 + 40));
    }
    const std::vector<ChartPoint> one{{5, 1, 0}};
    const auto single = ChartRules::lines(one, false, mapping(one, false));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].size(), 1);
    EXPECT_TRUE(ChartRules::area(single[0], 100).isEmpty());
}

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
    void SetUp() override { HistoryChart::pinnedValues().clear(); }
    // The view position of a time on the chart's plot area, half way up.
    QPointF place(const HistoryChart& chart, double time) const {
        const QRectF plot = chart.plotArea();
        const auto range = ChartRules::xRange(chart.spec().points);
        return {plot.left() + (time - range.from) / (range.to - range.from) * plot.width(), plot.center().y()};
    }
};

TEST_F(HistoryChartTest, ClickPinsDragMovesAndAClickOnThePinReleases) {
    const double t0 = kNow - 3 * 3600;
    HistoryChart chart(spec(series({38, 41, 40, 44}, t0, 3600), 70));
    chart.resize(600, 220);
    Snapshot::render(&chart, 1);
    QWidget* canvas = qobject_cast<QAbstractScrollArea*>(chart.canvas())->viewport();
    ASSERT_NE(canvas, nullptr);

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
    chart.resize(600, 16 + 20 + 8 + 160 + 16);
    QImage image = picture(&chart, QStringLiteral("history-chart"));
    const QRectF plot = chart.plotArea().translated(chart.canvas()->pos());
    const QColor tint = Domain::tint().resolve(GetParam());
    EXPECT_TRUE(anyIn(image, QRectF(plot.center().x() - 2, plot.top(), 4, plot.height()),
                      [&](const QColor& c) { return tinted(c, tint); }))
        << "the line crosses the middle of the plot";
    const ChartRules::Mapping m{plot, ChartRules::xRange(chart.spec().points), chart.valueRange()};
    const double y = m.y(70);
    EXPECT_TRUE(anyIn(image, QRectF(plot.left(), y - 1, 40, 2),
                      [&](const QColor& c) { return tinted(c, Theme::orange().resolve(GetParam())); }))
        << "the dashed warning rule";

    chart.pressed(chart.plotArea().center());
    chart.released(chart.plotArea().center());
    ASSERT_TRUE(chart.pinned());
    image = picture(&chart, QStringLiteral("history-chart-pinned"));
    const double x = m.x(*chart.pinned());
    EXPECT_TRUE(anyIn(image, QRectF(x - 1, plot.bottom() - 10, 2, 8), [&](const QColor& c) { return tinted(c, tint); }))
        << "the held value's rule";
}

TEST_P(HistoryChartRender, NoPointsReadNotReported) {
    HistoryChart chart(spec({}));
    chart.resize(600, 120);
    picture(&chart, QStringLiteral("history-chart-empty"));
    EXPECT_FALSE(chart.canvas()->isVisible());
    EXPECT_EQ(chart.sizeHint().height(), 16 + chart.findChildren<TextLabel*>().front()->height() + 8 + 40 + 16);
}

INSTANTIATE_TEST_SUITE_P(Looks, HistoryChartRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

// The tab on the demo, with samples recorded into its own history file.
class HistoryTabTest : public DemoRenderTest {
protected:
    std::int64_t now_secs() const { return now.toSecsSinceEpoch(); }
    // Waits for the tab's first read of the history.
    static void loaded(const HistoryTab& tab) { ASSERT_TRUE(testing::waitUntil([&] { return tab.loaded(); })); }
    // Starts the demo and forgets the samples its first checks recorded.
    void startWithoutHistory() {
        startDemo();
        QFile::remove(AppPaths::dataFile(QStringLiteral("history.json")));
    }
    void record(const std::string& key, int count, std::int64_t every, std::int64_t from) {
        const auto file = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
        for (int i = 0; i < count; ++i) {
            Sample s;
            s.time = from + i * every;
            s.temperatureCelsius = 35 + (i % 9);
            s.percentageUsed = 3 + i / 200;
            s.bytesWritten = 40'000'000'000'000 + std::uint64_t(i) * 5'000'000'000;
            s.mediaErrors = i / 300;
            HistoryFile::record(file, key, "Model", s);
        }
    }
};

TEST_P(HistoryTabTest, SamplesChartsAndRanges) {
    startWithoutHistory();
    const std::string key = demo("disk4").key;
    record(key, 400, 900, now_secs() - 399 * 900);
    HistoryTab tab(key, drives, HistoryRange::week, false);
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
    EXPECT_LT(tab.charts()[0]->spec().points.size(), week);
    EXPECT_TRUE(tab.charts()[0]->spec().summary.endsWith("today"));
    ASSERT_TRUE(testing::waitUntil([&] { return reads.count() == 1; }));
    EXPECT_EQ(tab.samples().size(), 400u);

    // A new history revision reads the new samples.
    record(key, 1, 60, now_secs() - 30);
    drives.setHistoryRevision(drives.historyRevision() + 1);
    ASSERT_TRUE(testing::waitUntil([&] { return reads.count() == 2; }));
    EXPECT_EQ(tab.samples().size(), 401u);

    std::vector<std::string> exported;
    ShellActions::installed().exportCSV = [&](const std::string& k) { exported.push_back(k); };
    tab.exportButton()->click();
    ShellActions::installed().exportCSV = nullptr;
    EXPECT_EQ(exported, std::vector<std::string>{key});
}

TEST_P(HistoryTabTest, NoSamplesShowTheEmptyCardAndItsButton) {
    startWithoutHistory();
    const std::string key = demo("disk4").key;
    HistoryTab tab(key, drives, HistoryRange::week, false);
    loaded(tab);
    tab.resize(720, 400);
    picture(&tab, QStringLiteral("history-tab-empty"));
    EXPECT_TRUE(tab.emptyCard()->isVisible());
    EXPECT_FALSE(tab.exportButton()->isEnabled());
    ASSERT_TRUE(tab.menuBarButton()->isVisible());

    int updates = 0;
    ShellActions::installed().updateMenuBar = [&] { ++updates; };
    tab.menuBarButton()->click();
    ShellActions::installed().updateMenuBar = nullptr;
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(Prefs::boolValue(Prefs::kShowInMenuBar));
    EXPECT_FALSE(tab.menuBarButton()->isVisible());

    // A drive without health data says so and offers no button.
    HistoryTab usb(demo("disk6").key, drives, HistoryRange::week, false);
    loaded(usb);
    usb.resize(720, 400);
    EXPECT_FALSE(usb.menuBarButton()->isVisibleTo(&usb));
}

TEST_P(HistoryTabTest, AnUnreadableHistoryReadsAsNone) {
    startDemo();
    testing::writeAll(AppPaths::dataFile(QStringLiteral("history.json")), "{ not json");
    HistoryTab tab(demo("disk0").key, drives, HistoryRange::all, true);
    loaded(tab);
    tab.resize(720, 400);
    picture(&tab, QStringLiteral("history-tab-unreadable"));
    EXPECT_TRUE(tab.samples().empty());
    EXPECT_TRUE(tab.emptyCard()->isVisible());
    EXPECT_FALSE(tab.menuBarButton()->isVisibleTo(&tab)) << "the menu-bar item is known to be on";
}

TEST_P(HistoryTabTest, OneSampleAndTheSpeedChart) {
    startWithoutHistory();
    const std::string key = demo("disk0").key;
    record(key, 1, 60, now_secs() - 40 * 86'400);
    auto tests = drives.tests();
    tests[key] = {speedTest("completed", 1700, now_secs() - 7200)};
    drives.setTests(tests);
    HistoryTab tab(key, drives, HistoryRange::week, true);
    loaded(tab);
    tab.resize(720, 900);
    const auto labels = tab.findChildren<TextLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](TextLabel* l) {
        return l->isVisibleTo(&tab) && l->text() == "1 sample so far";
    }));
    EXPECT_FALSE(tab.speedChart()->isVisibleTo(&tab));
    for (HistoryChart* chart : tab.charts()) {
        EXPECT_TRUE(chart->spec().points.empty());
        EXPECT_EQ(chart->spec().summary, "Not reported");
    }
    tests[key].push_back(speedTest("completed", 1840, now_secs() - 3600));
    drives.setTests(tests);
    picture(&tab, QStringLiteral("history-tab-one-sample"));
    ASSERT_TRUE(tab.speedChart()->isVisibleTo(&tab));
    EXPECT_EQ(tab.speedChart()->spec().summary, "1840 MB/s last \u00B7 2 tests");
}

INSTANTIATE_TEST_SUITE_P(Looks, HistoryTabTest, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora
