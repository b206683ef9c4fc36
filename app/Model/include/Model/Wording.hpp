// SPDX-License-Identifier: GPL-3.0-or-later
// The shared wording helpers: counted nouns, byte sizes and relative times read the same in
// every text of the application.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>

class QLocale;

namespace halvora {

// The locale every text is written in: the current one, unless that is the C locale (LANG=C,
// common on servers and in containers), whose times carry seconds, whose numbers go ungrouped and
// whose lists have no "and"; then US English, the forms the texts are written for. Only words and
// numbers follow it; the measurement system (the temperature unit) stays the current locale's.
QLocale wordingLocale();
// The same choice for a given locale.
QLocale wordingLocale(const QLocale& current);

// A record's UTF-8 text as a QString.
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

// The plural of an English noun; never looks at a count.
QString plural(const QString& noun);

// `number` and its unit or noun joined by a plain space: "1,840 MB/s", "12 min". Notifications,
// exports and the automation's output carry these bytes; only the views keep the two on one line.
QString withUnit(const QString& number, const QString& unit);
// A whole percent: "13 %".
QString percentText(std::int64_t percent);

// A count before a noun: the count in the current locale's number format, a blank, and the noun
// when the count is exactly 1, else its plural.
QString counted(std::int64_t count, const QString& noun);

// A byte count as text: below 1000 as "N bytes" / "1 byte", else in decimal units.
QString byteString(std::int64_t bytes);

// A date as seconds since 1970, for the engine's whole-second times. Out-of-range values are
// held at the ends of a range wide enough for any real time, so no arithmetic overflows.
QDateTime dateFromSeconds(std::int64_t seconds);

namespace Relative {
// How long ago `date` lies, as seen from `now`: "just now" under a minute (and for any date
// after `now`), else "5 minutes ago" and the like.
QString text(const QDateTime& date, const QDateTime& now);
}  // namespace Relative

// Facts joined for a secondary line: " · ".
inline constexpr char16_t kFactSeparator[] = u" \u00B7 ";

}  // namespace halvora
