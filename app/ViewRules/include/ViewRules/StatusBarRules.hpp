// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the main window's status bar, as plain functions (no widgets): what its trailing
// part shows, and the label of the time until the next periodic check.
#pragma once

#include <QDateTime>
#include <QString>

namespace halvora {

class CheckSchedule;
class DriveStore;

namespace StatusBarRules {

// The status bar's height and how often its next-check label is refreshed.
inline constexpr int kHeight = 28;
inline constexpr int kRefreshSeconds = 30;
inline constexpr char16_t kChecking[] = u"Checking\u2026";

// The trailing part: a spinner with "Checking…" while any drive is read, else the next check's
// label when one is armed, else nothing.
enum class Trailing { checking, nextCheck, nothing };
Trailing trailing(const DriveStore& store, const CheckSchedule& schedule);

// "Next check in a minute" for a minute or less (or a time already past), else "Next check in
// <minutes, rounded up> minutes".
QString nextLabel(const QDateTime& next, const QDateTime& now);

}  // namespace StatusBarRules

}  // namespace halvora
