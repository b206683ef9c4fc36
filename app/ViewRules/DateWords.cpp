// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/DateWords.hpp"

#include <QLocale>

#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"

namespace halvora::DateWords {

namespace {

// The locale's long time format without its time-zone name: hours, minutes and seconds.
QString timeWithSeconds(const QDateTime& local) {
    const QLocale locale = wordingLocale();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // In a time format "t" stands for the time zone, which a bare QTime doesn't have. "h:mm:ss AP
    // t", for example, becomes "h:mm:ss AP" once trimmed() has taken the blank left at its end.
    format.remove(QLatin1Char('t'));
    return locale.toString(local.time(), format.trimmed());
}

}  // namespace

QString abbreviatedDateTime(const QDateTime& date) {
    // Both halves use local time, abbreviatedDate converting for itself. Otherwise day and time
    // could disagree around midnight.
    return DesignRules::abbreviatedDate(date) + QStringLiteral(", ") + shortTime(date.toLocalTime().time());
}

QString dateTimeWithSeconds(const QDateTime& date) {
    return DesignRules::abbreviatedDate(date) + QStringLiteral(", ") + timeWithSeconds(date.toLocalTime());
}

QString longDateTime(const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    return wordingLocale().toString(local.date(), QStringLiteral("MMMM d, yyyy")) + QStringLiteral(", ") +
           shortTime(local.time());
}

// The UTC day can differ from the local one: 23:30 on March 1 at five hours behind UTC gives March
// 2.
QString utcDay(const QDateTime& date) { return date.toUTC().date().toString(Qt::ISODate); }

QString shortTime(const QTime& time) { return wordingLocale().toString(time, QLocale::ShortFormat); }

}  // namespace halvora::DateWords
