// SPDX-License-Identifier: GPL-3.0-or-later
#include <QComboBox>
#include <QSignalBlocker>

#include "Desktop/AppInstall.hpp"
#include "Model/CheckSchedule.hpp"
#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Prefs.hpp"
#include "Model/SystemTray.hpp"
#include "Shell/Settings.hpp"
#include "Shell/SettingsParts.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {

using Theme::TextStyle;
using namespace SettingsParts;

// Lays out the General pane and writes each choice to the preferences as soon as it is made. Its
// controls cover the checks, the drives' self-tests, the temperature unit, the tray item and
// launching at login. Launching at login is the exception: its state is read from and set through
// LoginItem, which can fail. Controls that depend on others are enabled, disabled and explained in
// refreshCompanions(), which runs after building, each time the pane is shown, when the tray comes
// or goes, and after a change to the tray or login switch.
GeneralSettings::GeneralSettings(DriveStore& store, CheckSchedule& schedule, SystemTray& tray, Preferences& prefs,
                                 ShellServices& shell, QWidget* parent)
    : QWidget(parent), store_(store), schedule_(schedule), tray_(tray), prefs_(prefs), shell_(shell) {
    SettingsForm form(this, kPaneHeight);
    const bool menuBar = prefs_.boolValue(Prefs::kShowInMenuBar, false);

    SectionBox* checks = form.section();
    auto* minutes = picker(Prefs::kCheckMinutes,
                           {{QStringLiteral("5 minutes"), 5},
                            {QStringLiteral("10 minutes"), 10},
                            {QStringLiteral("30 minutes"), 30},
                            {QStringLiteral("hour"), 60}},
                           prefs_.checkMinutes());
    // The interval is stored first because schedule() is passed no minutes. Connecting after
    // picker() returns keeps the initial choice from being written back.
    connect(minutes, &QComboBox::currentIndexChanged, this, [this, minutes] {
        prefs_.set(Prefs::kCheckMinutes, std::int64_t(minutes->currentData().toInt()));
        schedule_.schedule();
    });
    checks->add(SettingsForm::labeledRow(QStringLiteral("Check drives every"), minutes));

    auto* wake = toggle(Prefs::kWakeSleepingDrives, prefs_.boolValue(Prefs::kWakeSleepingDrives, false),
                        QStringLiteral("Let checks wake sleeping drives"));
    connect(wake, &Switch::toggled, this, [this](bool on) { prefs_.set(Prefs::kWakeSleepingDrives, on); });
    checks->add(SettingsForm::labeledRow(
        QStringLiteral("Let checks wake sleeping drives"), wake,
        {SettingsForm::note(QStringLiteral("Otherwise spinning disks that went to sleep are left alone; their last values are shown."))}));

    // The drives' own self-tests on a schedule: both off unless turned on here.
    const DriveSelfTestSchedule::Settings scheduled = DriveSelfTestSchedule::fromPrefs(prefs_);
    auto* selfTests = toggle(DriveSelfTestSchedule::kScheduleKey, scheduled.on,
                             QStringLiteral("Run the drives\u2019 own self-tests"));
    auto* selfTestsWake =
        toggle(DriveSelfTestSchedule::kWakeKey, scheduled.wake, QStringLiteral("Wake sleeping disks for them"));
    // Waking disks for self-tests means nothing while the self-tests are off. Turning them off
    // only disables this switch: its stored value stays and applies again when they are turned
    // back on.
    selfTestsWake->setEnabled(scheduled.on);
    connect(selfTests, &Switch::toggled, this, [this, selfTestsWake](bool on) {
        prefs_.set(DriveSelfTestSchedule::kScheduleKey, on);
        selfTestsWake->setEnabled(on);
    });
    connect(selfTestsWake, &Switch::toggled, this,
            [this](bool on) { prefs_.set(DriveSelfTestSchedule::kWakeKey, on); });
    checks->add(SettingsForm::labeledRow(
        QStringLiteral("Run the drives\u2019 own self-tests"), selfTests,
        {SettingsForm::note(
            QStringLiteral("Short weekly, extended monthly; one drive at a time, never on battery."))}));
    checks->add(SettingsForm::labeledRow(QStringLiteral("Wake sleeping disks for them"), selfTestsWake));

    // Without a stored unit the choice falls to "system", the first entry.
    auto* unit = picker(Prefs::kTemperatureUnit,
                        {{QStringLiteral("System setting"), QStringLiteral("system")},
                         {QStringLiteral("°C"), QStringLiteral("celsius")},
                         {QStringLiteral("°F"), QStringLiteral("fahrenheit")}},
                        prefs_.storedText(Prefs::kTemperatureUnit).value_or(QStringLiteral("system")));
    connect(unit, &QComboBox::currentIndexChanged, this, [this, unit] {
        prefs_.set(Prefs::kTemperatureUnit, unit->currentData().toString());
        // Raised after the unit is stored, so whatever responds to the new revision already finds
        // the new unit.
        raiseHistoryRevision(store_);
    });
    checks->add(SettingsForm::labeledRow(QStringLiteral("Temperature in"), unit));

    SectionBox* menu = form.section();
    menuBar_ = toggle(Prefs::kShowInMenuBar, menuBar, QStringLiteral("Show in the system tray"));
    connect(menuBar_, &Switch::toggled, this, &GeneralSettings::menuBarChanged);
    trayNote_ = SettingsForm::note(SettingsRules::noTrayNote());
    trayNote_->setObjectName(QStringLiteral("noTray"));
    menu->add(SettingsForm::labeledRow(QStringLiteral("Show in the system tray"), menuBar_, {trayNote_}));

    keepRunning_ = toggle(Prefs::kKeepRunningInMenuBar, prefs_.boolValue(Prefs::kKeepRunningInMenuBar, false),
                          QStringLiteral("Keep running in the system tray when the window closes"));
    connect(keepRunning_, &Switch::toggled, this, [this](bool on) { prefs_.set(Prefs::kKeepRunningInMenuBar, on); });
    keepNote_ = SettingsForm::note(SettingsRules::hideDockNote(false));
    menu->add(SettingsForm::labeledRow(QStringLiteral("Keep running in the system tray when the window closes"),
                                       keepRunning_, {keepNote_}));
    // The tray's switches follow the desktop's tray as it comes or goes.
    connect(&tray_, &SystemTray::availableChanged, this, &GeneralSettings::refreshCompanions);

    // "Hide the Dock icon" has no counterpart here: the window's task bar entry is the desktop's, so
    // the switch isn't shown. Its stored value is still read and still reset with the menu-bar item.

    login_ = toggle(QStringLiteral("launchAtLogin"), loginEnabled(), QStringLiteral("Launch at login"));
    connect(login_, &Switch::toggled, this, &GeneralSettings::loginChanged);
    loginNote_ = SettingsForm::note({});
    loginNote_->setObjectName(QStringLiteral("loginNote"));
    problem_ = SettingsForm::note({}, TextStyle::caption, Ink(Theme::errorText()));
    problem_->setObjectName(QStringLiteral("loginProblem"));
    problem_->hide();
    menu->add(SettingsForm::labeledRow(QStringLiteral("Launch at login"), login_, {loginNote_, problem_}));
    form.footer(QStringLiteral(
        "Health data comes from the drive itself (NVMe SMART, ATA SMART). Run as root, Halvora reads it directly; "
        "otherwise through its helper, once Halvora is installed for every user. Many USB enclosures don’t pass it "
        "on; tests still work there."));
    // Has to come last, since it touches the switches and notes created above.
    refreshCompanions();
}

// The login item can be changed from outside while the pane is hidden, so its status is read again
// on each showing.
void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCompanions();
}

// Outside an installed layout the first test already gives false, and the login item's status
// isn't asked for.
bool GeneralSettings::loginEnabled() {
    return AppInstall::inLayout() && LoginItem::status() == LoginItem::Status::enabled;
}

// Both preferences are written before updateTrayItem(), which is passed no state. The choice to
// keep running is left stored when the tray item is turned off; refreshCompanions() merely
// disables its switch.
void GeneralSettings::menuBarChanged(bool on) {
    prefs_.set(Prefs::kShowInMenuBar, on);
    if (!on) prefs_.set(Prefs::kHideDockIcon, false);
    shell_.updateTrayItem();
    refreshCompanions();
}

// LoginItem::set() reports failure by throwing. Success clears the message of an earlier failure,
// while failure shows the exception's text under the switch and puts the switch back.
void GeneralSettings::loginChanged(bool on) {
    try {
        LoginItem::set(on);
        problem_->hide();
        problem_->setText({});
    } catch (const std::exception& e) {
        problem_->setText(QString::fromUtf8(e.what()));
        problem_->show();
        // Back to what really holds, without asking the system again.
        const QSignalBlocker quiet(login_);
        // Without the blocker this would emit toggled and enter loginChanged() again with the
        // opposite value. The blocker ends with the catch block, so later changes by the user are
        // heard as usual.
        login_->setChecked(loginEnabled());
    }
    refreshCompanions();
}

// Sets enabled states and notes from the tray, the tray switch and the login item; it changes no
// preference and flips no switch. The height is fitted at the end because showing or hiding a note
// changes the room the pane needs.
void GeneralSettings::refreshCompanions() {
    // Without a tray nothing here could bring a closed window back: neither switch is offered.
    const bool tray = tray_.available();
    const bool menuBar = menuBar_->isChecked();
    menuBar_->setEnabled(tray);
    trayNote_->setVisible(!tray);
    // Keeping the app running needs both a tray and the item in it. With a tray but the item off,
    // this switch is disabled and keepNote_ is shown. With no tray it is disabled too, but
    // trayNote_ is shown instead, so the two notes never appear together.
    keepRunning_->setEnabled(tray && menuBar);
    keepNote_->setVisible(tray && !menuBar);
    const bool application = AppInstall::inLayout();
    login_->setEnabled(application);
    // Outside an installed layout the status is given as notRegistered without asking the system,
    // matching the disabled switch.
    loginNote_->setText(SettingsRules::loginNote(application, application ? LoginItem::status()
                                                                             : LoginItem::Status::notRegistered));
    // With the drives' own self-tests among the checks the pane needs more than its height: it shows them all.
    SettingsForm::fitHeight(this, kPaneHeight, SettingsView::kWidth);
}

}  // namespace halvora
