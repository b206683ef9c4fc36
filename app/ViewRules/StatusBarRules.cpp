// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/StatusBarRules.hpp"

#include <QLocale>
#include <cmath>

#include "Model/CheckSchedule.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Wording.hpp"

namespace halvora::StatusBarRules {

Trailing trailing(const DriveStore& store, const CheckSchedule& schedule) {
    if (store.checkingAll() || !store.kept().checking().empty()) return Trailing::checking;
    if (schedule.nextCheck()) return Trailing::nextCheck;
    return Trailing::nothing;
}

QString nextLabel(const QDateTime& next, const QDateTime& now) {
    // Whole milliseconds over 60,000 rounded up; the span of two valid dates always fits a double.
    const double minutes = std::ceil(double(now.msecsTo(next)) / 60'000.0);
    if (minutes <= 1) return QStringLiteral("Next check in a minute");
    return QStringLiteral("Next check in ") +
           withUnit(wordingLocale().toString(qlonglong(minutes)), plural(QStringLiteral("minute")));
}

}  // namespace halvora::StatusBarRules
