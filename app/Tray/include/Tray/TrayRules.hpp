// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the menu-bar item and its popover, and the look of a drive's state that the
// exported report shares: the state's symbol, colour and word, a drive row's facts, the popover's
// check line, the icon's tooltip and the application's activation policy. No widgets.
#pragma once

#include <QDateTime>
#include <QString>

#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"
#include "Views/DesignSystem.hpp"

namespace halvora::TrayRules {

// A state's symbol, colour and word ("Good", "Asleep", "Couldn’t read health data", …). The word
// of a state that carries a level or a message does not show them.
struct StateLook {
    QString symbol;
    DynamicColor color;
    QString word;
};
StateLook stateLook(const DriveState& state);

// A drive row's facts: the state word, the temperature and the percentage used when the report
// has them ("Good · 38 °C · 3 %"); while the drive runs its own self-test, the state word and how
// far the test is ("Good · Self-test 25 %").
QString facts(const DriveState& state, const HealthReport* report, TemperatureUnit unit);

// "Checking…" while every drive is checked; else "Checked " and how long ago the newest check of
// any remembered drive was; "Not checked yet" when none was.
QString checkStatus(bool checkingAll, const DriveRecords& records, const QDateTime& now);

// "Halvora: a drive needs attention" or "Halvora".
QString tooltip(bool attention);

// "Eject " and the drive's name.
QString ejectHelp(const QString& name);

// The popover's width for drive rows that need `need` points to show their whole names: 360,
// or wider up to 480 where a name needs it (beyond that a name is cut short, whole in its tooltip).
inline constexpr int kPopoverWidth = 360;
inline constexpr int kPopoverWidest = 480;
int popoverWidth(int need);

// Whether the application shows a Dock icon: an accessory (none) only when the item is shown and
// the icon hidden.
enum class ActivationPolicy { regular, accessory };
ActivationPolicy activationPolicy(bool showInMenuBar, bool hideDockIcon);

}  // namespace halvora::TrayRules
