// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times as the drive pages, the charts and the exported report write them, in the user's
// locale and time zone. Qt Core only.
//
// - `abbreviatedDateTime`: the abbreviated date with the short time ("Jan 31, 2025, 9:05 AM"):
//   chart callouts, pinned chart values and the text report's first line.
// - `dateTimeWithSeconds`: the abbreviated date with the time to the second
//   ("Jan 31, 2025, 9:05:07 AM"): when a drive's health was read.
// - `longDateTime`: the long date with the short time ("January 31, 2025, 9:05 AM"): when a report
//   was created.
// - `utcDay`: the UTC calendar day as "2025-01-31", for file names.
// - `shortTime`: a time of day in the locale's short form ("9:05 AM"): the charts' time marks.
#pragma once

#include <QDateTime>
#include <QString>

namespace halvora::DateWords {

QString abbreviatedDateTime(const QDateTime& date);
QString dateTimeWithSeconds(const QDateTime& date);
QString longDateTime(const QDateTime& date);
QString utcDay(const QDateTime& date);
QString shortTime(const QTime& time);

}  // namespace halvora::DateWords
