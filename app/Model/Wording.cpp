// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Wording.hpp"

#include <QLocale>
#include <array>
#include <cmath>

namespace halvora {

// Turns counts, sizes, percentages and ages into short English text. Counts and scaled sizes take
// their digits and separators from wordingLocale, which puts US English in place of the C locale.
// Relative::text picks a calendar unit and leaves the number and its plural to counted, which
// joins them through withUnit.
QLocale wordingLocale(const QLocale& current) {
    return current.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : current;
}

QLocale wordingLocale() { return wordingLocale(QLocale()); }

QString plural(const QString& noun) {
    static const QString andVideo = QStringLiteral(" and video");
    // Both halves take a plural: "photo and video" becomes "photos and videos".
    if (noun.endsWith(andVideo))
        return plural(noun.left(noun.size() - andVideo.size())) + QStringLiteral(" and videos");
    // A y after a consonant turns to "ies" ("battery", "batteries"), after a vowel it stays
    // ("day", "days"). The size test keeps the look at the letter before it in range.
    if (noun.size() >= 2 && noun.endsWith(u'y')) {
        static const QString vowels = QStringLiteral("aeiou");
        if (!vowels.contains(noun.at(noun.size() - 2))) return noun.left(noun.size() - 1) + QStringLiteral("ies");
    }
    return noun + u's';
}

QString withUnit(const QString& number, const QString& unit) { return number + u' ' + unit; }

QString percentText(std::int64_t percent) { return withUnit(QString::number(percent), QStringLiteral("%")); }

QString counted(std::int64_t count, const QString& noun) {
    return withUnit(wordingLocale().toString(static_cast<qlonglong>(count)), count == 1 ? noun : plural(noun));
}

QString byteString(std::int64_t bytes) {
    // Past this line there are at least 1000 bytes, so the scaled value starts at 1 KB or more.
    if (bytes <= 999) return withUnit(QString::number(bytes), bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    // Decimal multiples with more fraction digits for the larger units; trailing zeros dropped.
    struct Unit {
        const char* name;
        double size;
        int digits;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}}};
    std::size_t u = 0;
    while (u + 1 < units.size() && static_cast<double>(bytes) >= units[u + 1].size) ++u;
    double scaled = static_cast<double>(bytes) / units[u].size;
    auto rounded = [](double v, int digits) {
        const double f = std::pow(10.0, digits);
        return std::round(v * f) / f;
    };
    // 999,999 bytes round to 1000 KB: say 1 MB instead.
    if (rounded(scaled, units[u].digits) >= 1000.0 && u + 1 < units.size()) {
        ++u;
        // Scaled again from the bytes, not the rounded figure: 999,960,000 rounds to 1000.0 MB,
        // becomes 0.99996 GB and reads "1 GB".
        scaled = static_cast<double>(bytes) / units[u].size;
    }
    const QLocale locale = wordingLocale();
    QString number = locale.toString(rounded(scaled, units[u].digits), 'f', units[u].digits);
    // Zeros go only from a fraction, so "500" KB stays whole, while "2.00" shrinks to "2." and
    // then loses its point.
    if (units[u].digits > 0) {
        const QString point = locale.decimalPoint();
        if (number.contains(point)) {
            while (number.endsWith(u'0')) number.chop(1);
            if (number.endsWith(point)) number.chop(point.size());
        }
    }
    return withUnit(number, QLatin1String(units[u].name));
}

QDateTime dateFromSeconds(std::int64_t seconds) {
    // About 317,000 years either side of 1970: far beyond any real time, and every difference
    // of two such dates still fits milliseconds in 64 bits.
    constexpr std::int64_t limit = 10'000'000'000'000;
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

namespace Relative {

QString text(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    // A date later than now gives a negative difference and also reads "just now".
    if (seconds < 60) return QStringLiteral("just now");

    // Calendar units in the current time zone, the largest one that is not zero.
    const QDateTime from = date.toLocalTime();
    const QDateTime to = now.toLocalTime();
    qint64 months = (qint64(to.date().year()) - from.date().year()) * 12 + (to.date().month() - from.date().month());
    // The subtraction counts month boundaries, not full months: 31 January to 1 March gives 2, but
    // two months on is 31 March, so it drops to 1.
    if (months > 0 && from.addMonths(int(months)) > to) --months;
    auto ago = [](qint64 n, const char* unit) { return counted(n, QLatin1String(unit)) + QStringLiteral(" ago"); };
    if (months >= 12) return ago(months / 12, "year");
    if (months >= 1) return ago(months, "month");
    // No full month is left here, so weeks and smaller units come from elapsed seconds, rounded
    // down: 20 days read "2 weeks ago".
    const qint64 rest = from.addMonths(int(months)).secsTo(to);
    const qint64 days = rest / 86400;
    if (days >= 7) return ago(days / 7, "week");
    if (days >= 1) return ago(days, "day");
    if (rest >= 3600) return ago(rest / 3600, "hour");
    return ago(rest / 60, "minute");
}

}  // namespace Relative

}  // namespace halvora
