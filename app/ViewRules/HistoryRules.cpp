// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/HistoryRules.hpp"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "Model/DriveSelfTests.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora {

namespace {

// Turns saved drive samples, test records and self-test log lines into the charts, summaries and
// texts of a history view. sampleCharts drives most of it: it takes a cutoff from the range and a
// gap rule from the check interval, has points() build each series, then hands the points and the
// current reading to the matching summary function. Times are seconds since the epoch, and samples
// must arrive oldest first, since the code reads the back of the vector as the newest. The range
// table at the top supplies the lengths and words used throughout.
struct RangeInfo {
    HistoryRange range;
    const char16_t* title;
    std::optional<std::int64_t> span;
    const char16_t* period;
};

// The title is also the lookup key in historyRange, so each must stay unique. info() names the
// last row by its index, so adding or moving rows means changing that index too.
constexpr RangeInfo kRanges[] = {
    {HistoryRange::day, u"24 hours", 86'400, u"today"},
    {HistoryRange::week, u"7 days", 604'800, u"this week"},
    {HistoryRange::month, u"30 days", 2'592'000, u"this month"},
    {HistoryRange::quarter, u"90 days", 7'776'000, u"in 90 days"},
    {HistoryRange::all, u"All", std::nullopt, u"in all"},
};

const RangeInfo& info(HistoryRange range) {
    for (const RangeInfo& r : kRanges)
        if (r.range == range) return r;
    // A value without a row falls back to the row for HistoryRange::all, so callers get a valid
    // reference into the static table and, through span(), no cutoff.
    return kRanges[4];
}

}  // namespace

QString title(HistoryRange range) { return QString::fromUtf16(info(range).title); }

// The inverse of title(): an exact, case-sensitive match on the shown text. Any other text gives
// nullopt and leaves the choice of a default to the caller.
std::optional<HistoryRange> historyRange(const QString& title) {
    for (const RangeInfo& r : kRanges)
        if (title == QString::fromUtf16(r.title)) return r.range;
    return std::nullopt;
}

// Length in seconds; nullopt means no limit, which cutoff() passes on as no cutoff.
std::optional<std::int64_t> span(HistoryRange range) { return info(range).span; }

QString periodWords(HistoryRange range) { return QString::fromUtf16(info(range).period); }

namespace HistoryRules {

namespace {

// The written chart keeps its values in decimal terabytes. size() multiplies by the same factor to
// get bytes back, so the two uses must change together.
constexpr double kTera = 1e12;

QString notReported() { return QString::fromUtf16(kNotReported); }
QString symbolOf(TemperatureUnit unit) {
    return unit == TemperatureUnit::celsius ? QStringLiteral("\u00B0C") : QStringLiteral("\u00B0F");
}
// Points, the current reading and the warning threshold all pass through here, which keeps them on
// one scale. 70 °C becomes 70 * 9 / 5 + 32 = 158 °F.
double inUnit(double celsius, TemperatureUnit unit) {
    return unit == TemperatureUnit::celsius ? celsius : celsius * 9.0 / 5.0 + 32.0;
}
QString whole(double v) { return QString::number(truncated(v)); }
QString size(double terabytes) { return byteString(truncated(terabytes * kTera)); }

// Widens an optional counter to double. An absent value stays absent instead of becoming 0, so
// points() can skip it.
template <class T>
std::optional<double> number(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}

// The spacing the history file's thinning leaves between samples of an age: none within its
// newest week, an hour up to 90 days, a day beyond.
double thinnedSpacing(double age) {
    constexpr double kWeek = 604'800, kNinetyDays = 7'776'000;
    // Written as a negated comparison so that a NaN age also lands here, along with ages under a
    // week and negative ones.
    if (!(age >= kWeek)) return 0;
    return age >= kNinetyDays ? 86'400 : 3'600;
}

}  // namespace

// The longest silence, in seconds, that still counts as continuous: three check intervals, but at
// least 45 minutes. Checks every 10 minutes give 1,800 and are raised to 2,700; every 30 minutes
// gives 5,400. The cast comes before the multiplication so that the product is formed in 64 bits.
std::int64_t gap(int checkMinutes) { return std::max<std::int64_t>(std::int64_t(checkMinutes) * 60 * 3, 2'700); }

// The allowed gap grows with the age of the older sample, because thinning has already spread old
// samples out. A sample 10 days older than the newest may be followed by 3 * 3,600 = 10,800
// seconds of silence, one 100 days older by 3 * 86,400 = 259,200. Without a newest sample only the
// check interval counts.
double Gap::after(double older) const {
    if (!newest) return check;
    return std::max(check, 3 * thinnedSpacing(*newest - older));
}

Gap gapFor(int checkMinutes, const std::vector<Sample>& samples) {
    Gap g{double(gap(checkMinutes)), std::nullopt};
    // The file's own newest sample, as its thinning counts ages from it.
    if (!samples.empty()) g.newest = double(samples.back().time);
    return g;
}

// The earliest time that belongs to the range. points() and the self-test functions keep an entry
// lying exactly on it.
std::optional<double> cutoff(HistoryRange range, double now) {
    if (const auto s = span(range)) return now - static_cast<double>(*s);
    return std::nullopt;
}

// Builds one chart line in three passes: collect the samples that have the value and split them
// into runs at long gaps, number the segments, then cut to the range. Segments are numbered before
// the cut so that a run shortened by the range's edge is still judged by its full length. Points
// sharing a segment number belong to one unbroken stretch.
std::vector<ChartPoint> points(const std::vector<Sample>& samples, std::optional<double> cutoff, const Gap& gap,
                               const std::function<std::optional<double>(const Sample&)>& value) {
    // Every sample with the value, and where each run of them starts.
    std::vector<ChartPoint> all;
    all.reserve(samples.size());
    std::vector<std::size_t> starts;
    for (const Sample& s : samples) {
        const auto v = value(s);
        if (!v) continue;
        const double time = static_cast<double>(s.time);
        // The gap is measured from the last sample that had the value, not from the last sample. A
        // long stretch of samples without it therefore starts a new run as well.
        if (all.empty() || time - all.back().time > gap.after(all.back().time)) starts.push_back(all.size());
        all.push_back({time, *v, 0});
    }
    // An end marker, so that run r covers starts[r] up to but not including starts[r + 1], the
    // last run too. With no points, starts holds just this one entry and the loop below does
    // nothing.
    starts.push_back(all.size());
    // A run is brief when it lasts less than the gap allowed after its first point. A lone sample
    // lasts 0 seconds, so it is brief under any positive gap.
    const auto brief = [&](std::size_t run) {
        const ChartPoint &first = all[starts[run]], &last = all[starts[run + 1] - 1];
        return last.time - first.time < gap.after(first.time);
    };
    // A break between two runs only where neither is brief.
    int segment = 0;
    for (std::size_t run = 0; run + 1 < starts.size(); ++run) {
        // A brief run joins both neighbours. For runs long, brief, long, neither boundary passes
        // this test and all three get segment 0; for two long runs the second gets segment 1.
        if (run > 0 && !brief(run - 1) && !brief(run)) ++segment;
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) all[i].segment = segment;
    }
    std::vector<ChartPoint> out;
    out.reserve(all.size());
    for (const ChartPoint& p : all)
        if (!cutoff || p.time >= *cutoff) out.push_back(p);
    // Renumbers from 0 after the cut. If the range starts inside segment 2, segments 2 and 3
    // become 0 and 1.
    if (!out.empty()) {
        const int first = out.front().segment;
        for (ChartPoint& p : out) p.segment -= first;
    }
    return out;
}

// The newest sample decides: the title names reallocated sectors only when that sample has them
// and has no media error count. A media error count of 0 is still present and keeps the other
// title.
QString errorsTitle(const std::vector<Sample>& samples) {
    if (!samples.empty() && !samples.back().values.media_errors && samples.back().values.reallocated)
        return QStringLiteral("Reallocated sectors");
    return QStringLiteral("Media errors");
}

// Points and reading must already be in the given unit; nothing is converted here. With points
// from 30 to 41 and a reading of 43, the text gives 43 as "now" and 30–43 as the span.
QString tempSummary(const std::vector<ChartPoint>& points, TemperatureUnit unit, HistoryRange range,
                    std::optional<double> reading) {
    const QString symbol = symbolOf(unit);
    const auto degrees = [&](double v) { return withUnit(QString::number(rounded(v)), symbol); };
    // "now" is the reading in hand; a saved sample is only the last one the history holds.
    const QString now = reading ? degrees(*reading) + QStringLiteral(" now") : QString();
    if (points.empty()) return reading ? now : notReported();
    // Dereferencing these iterators needs at least one point, which the early return above
    // ensures.
    const auto [lowest, highest] = std::minmax_element(
        points.begin(), points.end(), [](const ChartPoint& a, const ChartPoint& b) { return a.value < b.value; });
    double low = lowest->value, high = highest->value;
    // The reading is not among the points, so it has to widen the span here. Otherwise "now" could
    // lie outside the range printed beside it.
    if (reading) {
        low = std::min(low, *reading);
        high = std::max(high, *reading);
    }
    const QString latest = reading ? now : degrees(points.back().value) + QStringLiteral(" last");
    // Compares the rounded figures, so two slightly different temperatures that round alike show
    // as one number instead of a span such as 41–41.
    const QString span =
        rounded(low) == rounded(high) ? degrees(high) : QString::number(rounded(low)) + u'\u2013' + degrees(high);
    return latest + QStringLiteral(" \u00B7 ") + span + u' ' + periodWords(range);
}

// The change runs from the first point inside the range to the reading, or to the last point when
// there is no reading. A first point of 3 and a reading of 5 give 5 used and +2. A fall reads
// "unchanged", like no change. With a reading but no points there is nothing to compare, so only
// the current value appears.
QString wearSummary(const std::vector<ChartPoint>& points, HistoryRange range, std::optional<double> reading) {
    const auto percent = [](double v) { return withUnit(whole(v), QStringLiteral("%")); };
    if (points.empty()) return reading ? percent(*reading) + QStringLiteral(" used now") : notReported();
    const double last = reading.value_or(points.back().value);
    const double change = last - points.front().value;
    return percent(last) + QStringLiteral(" used \u00B7 ") +
           (change > 0 ? u'+' + percent(change) : QStringLiteral("unchanged")) + u' ' + periodWords(range);
}

QString writtenSummary(const std::vector<ChartPoint>& points, HistoryRange range, std::optional<double> reading) {
    if (points.empty()) return reading ? size(*reading) + QStringLiteral(" now") : notReported();
    const double last = reading.value_or(points.back().value);
    // Both figures are in terabytes until size() turns them into bytes. The second is the amount
    // written since the first point in the range, not since the range began.
    return size(last) + QStringLiteral(" \u00B7 ") + size(last - points.front().value) + u' ' + periodWords(range);
}

QString errorSummary(const std::vector<ChartPoint>& points, HistoryRange range, std::optional<double> reading) {
    if (points.empty()) return reading ? whole(*reading) + QStringLiteral(" now") : notReported();
    const double last = reading.value_or(points.back().value);
    // Truncated to a whole number before the comparison, so the printed change is at least 1
    // whenever a plus sign appears. A lower count than at the start reads "unchanged".
    const std::int64_t change = truncated(last - points.front().value);
    return whole(last) + QStringLiteral(" \u00B7 ") +
           (change >= 1 ? u'+' + QString::number(change) + u' ' + periodWords(range) : QStringLiteral("unchanged"));
}

std::vector<Chart> sampleCharts(const Inputs& in) {
    // Static, so that the reference below has something to refer to when no samples were given.
    static const std::vector<Sample> none;
    const std::vector<Sample>& samples = in.samples ? *in.samples : none;
    const auto cut = cutoff(in.range, in.now);
    const Gap gaps = gapFor(in.checkMinutes, samples);
    using Value = std::function<std::optional<double>(const KeyValues&)>;
    // A chart's points from the samples, and its value of the reading in hand.
    const auto series = [&](const Value& value) {
        return points(samples, cut, gaps, [&value](const Sample& s) { return value(s.values); });
    };
    const auto reading = [&](const Value& value) { return in.reading ? value(*in.reading) : std::nullopt; };
    const TemperatureUnit unit = in.unit;
    const QString symbol = symbolOf(unit);

    // Sized up front because references to the elements are held while the charts are filled;
    // growing the vector would invalidate them. The order is temperature, wear, written, errors.
    std::vector<Chart> charts(4);
    Chart& temperature = charts[0];
    temperature.title = QStringLiteral("Temperature");
    const Value degrees = [unit](const KeyValues& v) -> std::optional<double> {
        if (!v.temperature_celsius) return std::nullopt;
        return inUnit(static_cast<double>(*v.temperature_celsius), unit);
    };
    temperature.points = series(degrees);
    temperature.summary = tempSummary(temperature.points, unit, in.range, reading(degrees));
    temperature.height = 160;
    if (in.warningCelsius) {
        // The threshold is converted like the points, so the line sits at the right height in
        // Fahrenheit too. The label is formatted from the Celsius value and the unit instead.
        temperature.threshold = inUnit(static_cast<double>(*in.warningCelsius), unit);
        temperature.thresholdLabel = Temperature::format(unit, *in.warningCelsius) + QStringLiteral(" warning");
    }
    temperature.format = [symbol](double v) { return withUnit(QString::number(rounded(v)), symbol); };

    Chart& wear = charts[1];
    wear.title = QStringLiteral("Wear");
    const Value used = [](const KeyValues& v) { return number(v.percentage_used); };
    wear.points = series(used);
    wear.summary = wearSummary(wear.points, in.range, reading(used));
    wear.step = true;
    wear.format = [](double v) { return withUnit(whole(v), QStringLiteral("%")); };

    Chart& written = charts[2];
    written.title = QStringLiteral("Written");
    const Value terabytes = [](const KeyValues& v) -> std::optional<double> {
        if (!v.bytes_written) return std::nullopt;
        return static_cast<double>(*v.bytes_written) / kTera;
    };
    written.points = series(terabytes);
    written.summary = writtenSummary(written.points, in.range, reading(terabytes));
    written.format = [](double v) { return size(v); };

    Chart& errors = charts[3];
    errors.title = errorsTitle(samples);
    const Value count = [](const KeyValues& v) {
        // Media errors win whenever they are present, even at 0; reallocated sectors fill in only
        // when they are absent. The current reading goes through the same choice.
        return v.media_errors ? number(v.media_errors) : number(v.reallocated);
    };
    errors.points = series(count);
    errors.summary = errorSummary(errors.points, in.range, reading(count));
    errors.step = true;
    errors.format = [](double v) { return whole(v); };
    return charts;
}

// Needs two completed speed tests, otherwise there is no chart. The kept pointers refer into the
// caller's vector, so they are used only during this call. Nothing is sorted: "last" means the
// last one in the given order.
std::optional<Chart> speedChart(const std::vector<TestRecord>& tests) {
    std::vector<const TestRecord*> kept;
    for (const TestRecord& t : tests)
        if (t.kind == TestKind::speed && t.state == JobState::Completed) kept.push_back(&t);
    if (kept.size() < 2) return std::nullopt;
    Chart chart;
    chart.title = QStringLiteral("Speed test (sequential read)");
    // A completed test without speed findings adds no point but still counts in the summary's
    // number of tests.
    for (const TestRecord* t : kept)
        if (const auto* speed = findings<SpeedResult>(t->result))
            chart.points.push_back(
                {static_cast<double>(t->date.toMSecsSinceEpoch()) / 1000.0, speed->seq_read_mb_s, 0});
    const double last = chart.points.empty() ? 0.0 : chart.points.back().value;
    chart.summary = withUnit(whole(last), QStringLiteral("MB/s")) + QStringLiteral(" last \u00B7 ") +
                    counted(static_cast<std::int64_t>(kept.size()), QStringLiteral("test"));
    chart.format = [](double v) { return withUnit(whole(v), QStringLiteral("MB/s")); };
    return chart;
}

// Missing health data takes precedence over the sampling advice, since waiting for samples
// wouldn't fill these charts.
QString emptyMessage(bool noHealth, int checkMinutes, bool tray) {
    if (noHealth)
        return QStringLiteral(
            "This drive reports no health data, so there\u2019s nothing to chart. Test results are kept under "
            "Overview \u203A Last test.");
    return QStringLiteral("Halvora keeps a sample every ") + withUnit(QString::number(checkMinutes), QStringLiteral("minutes")) +
           (tray ? QStringLiteral(" while it runs; keep it in the system tray to watch a drive all day.")
                 : QStringLiteral(" while it runs; keep it running to watch a drive all day."));
}

// Picks the largest unit whose threshold the age has reached. 60 hours is 2.5 days and rounds to 3
// days; 90 days is 90 / 30.44 = 2.96 and rounds to 3 months. Days, months and years each start at
// a count of 2, because 48 hours, 60 days and 730 days all round to 2. A time in the future is
// held at 0 and reads "in the last hour".
QString ranWhen(std::optional<std::int64_t> ranAt, double now) {
    if (!ranAt) return QStringLiteral("date unknown");
    const double hours = std::max(0.0, (now - static_cast<double>(*ranAt)) / 3600.0);
    const auto about = [](double n, const char* unit) {
        return QStringLiteral("about ") + counted(std::llround(n), QLatin1String(unit)) + QStringLiteral(" ago");
    };
    if (hours < 1) return QStringLiteral("in the last hour");
    if (hours < 48) return about(hours, "hour");
    const double days = hours / 24;
    if (days < 60) return about(days, "day");
    if (days < 730) return about(days / 30.44, "month");
    return about(days / 365.25, "year");
}

std::vector<DriveSelfTestLineText> selfTestLines(const std::vector<DriveSelfTestLine>& lines,
                                                 std::optional<double> cutoff, double now) {
    std::vector<DriveSelfTestLineText> out;
    const QLocale locale = wordingLocale();
    // Walks backwards so that the stable sort below leaves entries with equal times in reverse
    // input order, the later one first.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto time = it->ran_at ? static_cast<double>(*it->ran_at) : 0.0;
        // An undated test can't be placed in a limited range and is dropped there. Without a
        // cutoff it is kept, and its time of 0 sorts it to the end.
        if (cutoff && (!it->ran_at || time < *cutoff)) continue;
        DriveSelfTestLineText line;
        line.time = time;
        line.date = ranWhen(it->ran_at, now);
        QString words =
            DriveSelfTestRules::kindLine(it->kind) + QStringLiteral(": ") + DriveSelfTestRules::resultWords(it->result);
        line.failed = DriveSelfTestRules::failed(it->result);
        // The failing block is named only for a failed result, even if the log line carries an
        // address otherwise.
        if (line.failed && it->failing_lba)
            words += QStringLiteral(" at block ") + locale.toString(static_cast<qulonglong>(*it->failing_lba));
        words += QString::fromUtf16(kFactSeparator) + DriveSelfTestRules::hoursWords(it->power_on_hours);
        line.words = words;
        out.push_back(std::move(line));
    }
    // Kept in the order first seen; the drive's hours give the order they ran.
    std::stable_sort(out.begin(), out.end(),
                     [](const DriveSelfTestLineText& a, const DriveSelfTestLineText& b) { return a.time > b.time; });
    return out;
}

// Marks for the charts. A test needs a known time that is neither before the cutoff nor before the
// history starts; with no history start there are no events. Input order is kept.
std::vector<ChartEvent> selfTestEvents(const std::vector<DriveSelfTestLine>& lines, std::optional<double> cutoff,
                                       std::optional<double> historyStart) {
    std::vector<ChartEvent> events;
    for (const DriveSelfTestLine& line : lines) {
        if (!line.ran_at) continue;
        const auto time = static_cast<double>(*line.ran_at);
        if ((cutoff && time < *cutoff) || !historyStart || time < *historyStart) continue;
        events.push_back({time, DriveSelfTestRules::failed(line.result)});
    }
    return events;
}

}  // namespace HistoryRules

}  // namespace halvora
