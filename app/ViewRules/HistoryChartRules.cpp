// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/HistoryChartRules.hpp"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "Model/Wording.hpp"
#include "ViewRules/DateWords.hpp"

namespace halvora {

// Works out what a history chart shows: its value and time ranges, the marks on both axes, the
// mapping between data and plot, and the point picked by pointer or pin. Points must be in time
// order, because the first and last are read as the ends of the history. The usual path runs from
// points to ranges, from ranges to marks and ticks, and through Mapping to positions; dateAt leads
// back from a pointer position to a time. The pin is not stored here: the scrub functions take the
// old one and return the new one.
QDateTime ChartPoint::date() const {
    // A time that isn't finite becomes the epoch. The clamp keeps the milliseconds within 1e16
    // either way, well inside a 64-bit integer, since casting a larger double than fits is
    // undefined.
    const double ms = std::isfinite(time) ? std::clamp(time, -1e13, 1e13) * 1000.0 : 0.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

namespace ChartScrub {

// A pin counts only while it lies within the points. With points from 100 to 200, a pin at 250 is
// ignored.
std::optional<double> held(std::optional<double> date, const std::vector<ChartPoint>& points) {
    if (!date || points.empty()) return std::nullopt;
    if (*date >= points.front().time && *date <= points.back().time) return date;
    return std::nullopt;
}

// Scans all points and replaces the best only on a strictly smaller distance, so a tie goes to the
// earlier one: between 10 and 20, a date of 15 picks 10.
std::optional<ChartPoint> nearest(const std::vector<ChartPoint>& points, double date) {
    if (points.empty()) return std::nullopt;
    const ChartPoint* best = &points.front();
    double distance = std::abs(best->time - date);
    for (const ChartPoint& p : points) {
        const double d = std::abs(p.time - date);
        if (d < distance) {
            best = &p;
            distance = d;
        }
    }
    return *best;
}

// A pin in range wins over the hover. The hover is not range checked, so beyond either end it
// shows the end point.
std::optional<ChartPoint> shown(std::optional<double> pinned, std::optional<double> hover,
                                const std::vector<ChartPoint>& points) {
    if (const auto h = held(pinned, points)) return nearest(points, *h);
    if (hover) return nearest(points, *hover);
    return std::nullopt;
}

std::optional<double> afterClick(std::optional<double> pinned, std::optional<double> at,
                                 const std::vector<ChartPoint>& points) {
    if (!at) return pinned;
    const auto point = nearest(points, *at);
    if (!point) return std::nullopt;
    // Clicking the pinned point again removes the pin. Exact equality works because a pin set here
    // or by a drag is a point's own time, copied unchanged. A pin outside the points is not held,
    // so the click sets a new one.
    if (const auto h = held(pinned, points); h && point->time == *h) return std::nullopt;
    return point->time;
}

// Unlike a click, a drag that stays on the pinned point keeps it; otherwise the pin would flicker
// on and off during the movement.
std::optional<double> afterDrag(std::optional<double> pinned, std::optional<double> at,
                                const std::vector<ChartPoint>& points) {
    if (!at) return pinned;
    const auto point = nearest(points, *at);
    if (!point) return std::nullopt;
    return point->time;
}

}  // namespace ChartScrub

namespace ChartRules {

namespace {

// A spread that can be divided by: finite and above zero.
bool usable(double spread) { return std::isfinite(spread) && spread > 0; }

}  // namespace

Range yRange(const std::vector<ChartPoint>& points, std::optional<double> threshold, bool step) {
    // Starting from the threshold keeps its line inside the range even when each value lies on one
    // side of it.
    double lower = threshold.value_or(points.empty() ? 0.0 : points.front().value);
    double upper = lower;
    for (const ChartPoint& p : points) {
        lower = std::min(lower, p.value);
        upper = std::max(upper, p.value);
    }
    const double least = step ? 1.0 : 2.0;
    // Values from 30 to 50 get a pad of 3 and a range of 27 to 53. A flat line at 40 gets the
    // least pad, so 38 to 42, or 39 to 41 when stepped.
    double pad = (upper - lower) * 0.15;
    if (!(pad >= least)) pad = least;  // also for a spread that is not a number
    Range range{lower - pad, upper + pad};
    // Catches infinite values, and values so large that the pad is lost in rounding and the spread
    // comes out as zero.
    if (!usable(range.to - range.from)) range = {-least, least};
    return range;
}

// No points give the first hour of the epoch, and a single moment is centred in an hour, so there
// is a spread to divide by.
Range xRange(const std::vector<ChartPoint>& points) {
    if (points.empty()) return {0, 3600};
    const double first = points.front().time, last = points.back().time;
    if (usable(last - first)) return {first, last};
    return {first - 1800, first + 1800};
}

std::vector<double> marks(Range range, bool step) {
    const double spread = range.to - range.from;
    if (!usable(spread)) return {};
    // Marks at the very ends would sit on the plot's edges, their labels on the time axis's.
    const double edge = spread * 0.05;
    auto at = [&](double unit) {
        std::vector<double> values;
        // The limit of eight also ends the loop if the unit is too small to change v at all.
        for (double v = std::ceil((range.from + edge) / unit) * unit; v <= range.to - edge && values.size() < 8; v += unit)
            values.push_back(v == 0 ? 0.0 : v);  // no negative zero
        return values;
    };
    // The largest round step (1, 2, 2.5 or 5 times a power of ten; whole for a stepped chart)
    // that gives two marks or more; else the one mark the largest step gives.
    std::vector<double> one;
    const double top = std::pow(10.0, std::ceil(std::log10(spread)));
    // For 27 to 53 the marks must lie between 28.3 and 51.7. Steps of 100, 50, 25 and 20 give at
    // most one mark there, so the next power is tried and 10 gives 30, 40 and 50.
    for (double power = top; power >= top / 1e6; power /= 10) {
        for (const double factor : {1.0, 0.5, 0.25, 0.2}) {
            const double unit = power * factor;
            // A stepped chart skips units such as 2.5 or 0.5, which would mark values between
            // whole steps.
            if (step && (unit < 1 || unit != std::floor(unit))) continue;
            auto values = at(unit);
            if (values.size() >= 2) return values;
            if (one.empty()) one = std::move(values);
        }
    }
    return one;
}

namespace {

enum class Unit { minute, hour, day, week, month, year };

struct Step {
    Unit unit;
    int count;
    double seconds;  // nominal, for the spacing
};

// The mean lengths of the Gregorian calendar: 365.2425 days a year, and a twelfth of that for a
// month.
constexpr double kHour = 3'600, kDay = 86'400, kMonth = 30.436875 * kDay, kYear = 365.2425 * kDay;

// Must stay in ascending order of seconds, because stepFor takes the first entry that is long
// enough.
constexpr Step kSteps[] = {
    {Unit::minute, 5, 300},         {Unit::minute, 10, 600},     {Unit::minute, 15, 900},
    {Unit::minute, 30, 1'800},      {Unit::hour, 1, kHour},      {Unit::hour, 2, 2 * kHour},
    {Unit::hour, 3, 3 * kHour},     {Unit::hour, 6, 6 * kHour},  {Unit::hour, 12, 12 * kHour},
    {Unit::day, 1, kDay},           {Unit::day, 2, 2 * kDay},    {Unit::week, 1, 7 * kDay},
    {Unit::week, 2, 14 * kDay},     {Unit::month, 1, kMonth},    {Unit::month, 2, 2 * kMonth},
    {Unit::month, 3, 3 * kMonth},   {Unit::month, 6, 6 * kMonth},
};

// The finest step whose marks keep `least` seconds apart: one of the table, else a round number
// of years (1, 2, 5, 10, 20…).
Step stepFor(double least) {
    // A least spacing of 4000 seconds passes over one hour and returns two.
    for (const Step& s : kSteps)
        if (s.seconds >= least) return s;
    // Reached when six months are too short, so 200 days gives one year. The stop at a million
    // years ends the search for any spacing and keeps the count within an int.
    for (double years = 1;; years *= 10)
        for (const double f : {1.0, 2.0, 5.0})
            if (years * f * kYear >= least || years * f >= 1e6) return {Unit::year, int(years * f), years * f * kYear};
}

}  // namespace

std::vector<TimeTick> timeTicks(Range times, double width, const QTimeZone& zone) {
    // Far beyond any drive's history the calendar is no help; such a span gets no marks.
    constexpr double kFarthest = 1e12;
    constexpr double kMostTicks = 1'000;
    const double span = times.to - times.from;
    if (!usable(span) || !(width > 0) || !(std::abs(times.from) < kFarthest && std::abs(times.to) < kFarthest))
        return {};
    // Span divided by width is the seconds each unit of width covers; times the wanted spacing,
    // that is the least time between two ticks.
    const Step step = stepFor(kTickSpacing * span / width);
    // Also bounds the calendar loops below, which walk day by day for the finer steps.
    if (span / step.seconds > kMostTicks) return {};  // a plot far wider than any screen
    const auto local = [&](double t) {
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(t)), zone);
    };
    const QDate first = local(times.from).date(), last = local(times.to).date();
    // A range that crosses a new year in the given zone puts the year into its labels, so that
    // equal dates can be told apart.
    const bool years = first.year() != last.year();
    const QLocale locale = wordingLocale();
    const QString dayFormat = years ? QStringLiteral("MMM d, yyyy") : QStringLiteral("MMM d");

    std::vector<TimeTick> ticks;
    auto add = [&](const QDateTime& at, const QString& label) {
        const double t = static_cast<double>(at.toSecsSinceEpoch());
        // The loops start at the beginning of the first day, month or year, often before the
        // range, so early ticks are dropped here. The check against the last tick keeps times
        // strictly rising even when a clock change makes two of them meet.
        if (t >= times.from && t <= times.to && (ticks.empty() || ticks.back().time < t)) ticks.push_back({t, label});
    };
    switch (step.unit) {
        case Unit::minute:
        case Unit::hour: {
            // Counts restart at each midnight, so a six-hour step gives minutes 0, 360, 720 and
            // 1080. The minute and hour steps in the table all divide a day evenly, which keeps
            // the spacing across midnight.
            const int every = step.unit == Unit::hour ? step.count * 60 : step.count;
            for (QDate d = first; d <= last; d = d.addDays(1))
                for (int minute = 0; minute < 24 * 60; minute += every) {
                    const QTime clock(minute / 60, minute % 60);
                    const QDateTime at(d, clock, zone);
                    if (!at.isValid() || at.time() != clock) continue;  // skipped by a clock change
                    add(at, minute == 0 ? locale.toString(d, dayFormat) : DateWords::shortTime(clock));
                }
            break;
        }
        case Unit::day:
            // Counting by Julian day keeps two-day ticks on the same dates as the range moves, and
            // carries the rhythm over month ends, where the day of the month would put 31 next to
            // 1.
            for (QDate d = first; d <= last; d = d.addDays(1))
                if (d.toJulianDay() % step.count == 0) add(d.startOfDay(zone), locale.toString(d, dayFormat));
            break;
        case Unit::week: {
            const int weekStart = static_cast<int>(locale.firstDayOfWeek());
            // From one week start to the next the Julian day grows by 7, so its seventh grows by 1
            // and a two-week step takes every other one.
            for (QDate d = first; d <= last; d = d.addDays(1))
                if (d.dayOfWeek() == weekStart && (d.toJulianDay() / 7) % step.count == 0)
                    add(d.startOfDay(zone), locale.toString(d, dayFormat));
            break;
        }
        case Unit::month: {
            const QString format = years ? QStringLiteral("MMM yyyy") : QStringLiteral("MMM");
            // Starts from the first of the month to avoid skipping short months. Months are
            // counted from January, so a step of three gives January, April, July and October.
            for (QDate d(first.year(), first.month(), 1); d <= last; d = d.addMonths(1))
                if ((d.month() - 1) % step.count == 0) add(d.startOfDay(zone), locale.toString(d, format));
            break;
        }
        case Unit::year:
            // Rounds the first year up to a multiple of the step: 2023 with a step of 5 starts at
            // 2025. The outer remainder leaves a year that already fits, such as 2020, where it
            // is.
            for (int y = first.year() + (step.count - first.year() % step.count) % step.count; y <= last.year();
                 y += step.count)
                add(QDate(y, 1, 1).startOfDay(zone), QString::number(y));
            break;
    }
    return ticks;
}

// A negative gutter counts as 0, and margins larger than the view leave an empty plot, not one of
// negative size.
QRectF plotRect(QSizeF size, double gutter, double top, double bottom, double trailing) {
    const double left = std::max(gutter, 0.0);
    return {left, top, std::max(size.width() - left - trailing, 0.0), std::max(size.height() - top - bottom, 0.0)};
}

// The reverse of Mapping::x. Positions beyond the plot are held to its edges, so a pointer outside
// it yields the first or last time.
std::optional<double> dateAt(double x, const QRectF& plot, Range times) {
    if (!(plot.width() > 0)) return std::nullopt;
    const double clamped = std::clamp(x, plot.left(), plot.right());
    return times.from + (clamped - plot.left()) / plot.width() * (times.to - times.from);
}

// Without a usable spread the point goes to the middle of the plot, which avoids dividing by zero.
double Mapping::x(double time) const {
    const double spread = times.to - times.from;
    if (!usable(spread)) return plot.center().x();
    return plot.left() + (time - times.from) / spread * plot.width();
}

// Screen positions grow downwards, so the distance is taken from the top value: with values from 0
// to 10, an 8 lies a fifth of the height below the top. Values outside the range are not clamped
// and land outside the plot.
double Mapping::y(double value) const {
    const double spread = values.to - values.from;
    if (!usable(spread)) return plot.center().y();
    return plot.top() + (values.to - value) / spread * plot.height();
}

}  // namespace ChartRules

}  // namespace halvora
