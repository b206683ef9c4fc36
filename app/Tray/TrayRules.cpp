// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tray/TrayRules.hpp"

#include <QStringList>
#include <algorithm>

#include "Model/DriveSelfTests.hpp"
#include "Model/Wording.hpp"

namespace halvora::TrayRules {

// Turns a drive's state, report and check records into the words, symbols, colours and sizes the
// tray shows. The functions keep no state between calls: the temperature unit and the current time
// come in as arguments. The tray view calls stateLook for a row's mark and facts for its text,
// which starts with the word stateLook chose, so the two agree. It then passes the widest row's
// need through popoverWidth.
StateLook stateLook(const DriveState& state) {
    struct Looks {
        StateLook operator()(const DriveState::Verdict& v) const {
            switch (v.level) {
                case VerdictLevel::noData:
                    return {QStringLiteral("questionmark.circle"), Theme::secondaryLabel(), QStringLiteral("No health data")};
                case VerdictLevel::good:
                    return {QStringLiteral("checkmark.circle.fill"), Theme::green(), QStringLiteral("Good")};
                case VerdictLevel::watch:
                    return {QStringLiteral("exclamationmark.triangle.fill"), Theme::orange(), QStringLiteral("Watch")};
                case VerdictLevel::replaceSoon:
                    return {QStringLiteral("xmark.octagon.fill"), Theme::red(), QStringLiteral("Replace soon")};
            }
            return {};
        }
        StateLook operator()(const DriveState::Asleep&) const {
            return {QStringLiteral("moon.zzz"), Theme::secondaryLabel(), QStringLiteral("Asleep")};
        }
        StateLook operator()(const DriveState::Failed&) const {
            return {QStringLiteral("exclamationmark.triangle"), Theme::orange(),
                    QStringLiteral("Couldn\u2019t read health data")};
        }
        StateLook operator()(const DriveState::NotConnected&) const {
            return {QStringLiteral("externaldrive.badge.xmark"), Theme::secondaryLabel(), QStringLiteral("Not connected")};
        }
        StateLook operator()(const DriveState::Checking&) const {
            return {QStringLiteral("clock"), Theme::secondaryLabel(), QStringLiteral("Checking\u2026")};
        }
    };
    // The alternative held picks the overload, so a new kind of state needs its own overload in
    // Looks before this compiles.
    return std::visit(Looks{}, state.value);
}

QString facts(const DriveState& state, const HealthReport* report, TemperatureUnit unit) {
    QStringList parts{stateLook(state).word};
    // A self-test the drive runs says how far it is, in place of the readings.
    if (const auto selfTest =
            DriveSelfTestRules::runningShort(report && report->drive_self_test ? &*report->drive_self_test : nullptr)) {
        parts << *selfTest;
        return parts.join(QString::fromUtf16(kFactSeparator));
    }
    // Each reading joins on its own: a null report leaves just the state's word, and a report with
    // one reading gives two parts.
    if (report && report->values.temperature_celsius)
        parts << Temperature::format(unit, *report->values.temperature_celsius);
    if (report && report->values.percentage_used)
        parts << percentText(*report->values.percentage_used);
    return parts.join(QString::fromUtf16(kFactSeparator));
}

QString checkStatus(bool checkingAll, const DriveRecords& records, const QDateTime& now) {
    if (checkingAll) return QStringLiteral("Checking\u2026");
    std::optional<QDateTime> newest;
    // Records without a lastCheck are skipped. With checks at 10:00 and 10:05 and one record never
    // checked, newest ends as 10:05.
    for (const auto& [key, record] : records)
        if (record.lastCheck && (!newest || *record.lastCheck > *newest)) newest = record.lastCheck;
    if (!newest) return QStringLiteral("Not checked yet");
    return QStringLiteral("Checked ") + Relative::text(*newest, now);
}

QString tooltip(bool attention) {
    return attention ? QStringLiteral("Halvora: a drive needs attention") : QStringLiteral("Halvora");
}

QString ejectHelp(const QString& name) { return QStringLiteral("Eject ") + name; }

// A need between the two limits is used as it is. Beyond kPopoverWidest the row's title label
// gives up the missing width. The clamp requires kPopoverWidth to be no larger than
// kPopoverWidest.
int popoverWidth(int need) { return std::clamp(need, kPopoverWidth, kPopoverWidest); }

// Accessory takes both settings: hideDockIcon without showInMenuBar still gives regular.
ActivationPolicy activationPolicy(bool showInMenuBar, bool hideDockIcon) {
    return showInMenuBar && hideDockIcon ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

}  // namespace halvora::TrayRules
