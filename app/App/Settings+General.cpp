#include "App/Settings.hpp"

#include <QComboBox>
#include <QSignalBlocker>

#include "App/AppBundle.hpp"
#include "App/Settings+Parts.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Prefs.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {

using Theme::TextStyle;
using namespace SettingsParts;

GeneralSettings::GeneralSettings(ShellServices& shell, QWidget* parent) : QWidget(parent), shell_(shell) {
    SettingsForm form(this, kPaneHeight);
    const bool menuBar = Prefs::boolValue(Prefs::kShowInMenuBar, false);

    SectionBox* checks = form.section();
    auto* minutes = picker(Prefs::kCheckMinutes,
                           {{QStringLiteral("5 minutes"), 5},
                            {QStringLiteral("10 minutes"), 10},
                            {QStringLiteral("30 minutes"), 30},
                            {QStringLiteral("hour"), 60}},
                           Prefs::checkMinutes());
    connect(minutes, &QComboBox::currentIndexChanged, this, [minutes] {
        Prefs::set(Prefs::kCheckMinutes, std::int64_t(minutes->currentData().toInt()));
        DriveStore::shared().schedule();
    });
    checks->add(SettingsForm::labeledRow(QStringLiteral("Check drives every"), minutes));

    auto* wake = toggle(Prefs::kWakeSleepingDrives, Prefs::boolValue(Prefs::kWakeSleepingDrives, false),
                        QStringLiteral("Let checks wake sleeping drives"));
    connect(wake, &Switch::toggled, this, [](bool on) { Prefs::set(Prefs::kWakeSleepingDrives, on); });
    checks->add(SettingsForm::labeledRow(
        QStringLiteral("Let checks wake sleeping drives"), wake,
        {SettingsForm::note(QStringLiteral("Otherwise spinning disks that went to sleep are left alone; their last values are shown."))}));

    auto* unit = picker(Prefs::kTemperatureUnit,
                        {{QStringLiteral("System setting"), QStringLiteral("system")},
                         {QStringLiteral("°C"), QStringLiteral("celsius")},
                         {QStringLiteral("°F"), QStringLiteral("fahrenheit")}},
                        Prefs::storedText(Prefs::kTemperatureUnit).value_or(QStringLiteral("system")));
    connect(unit, &QComboBox::currentIndexChanged, this, [unit] {
        Prefs::set(Prefs::kTemperatureUnit, unit->currentData().toString());
        raiseHistoryRevision();
    });
    checks->add(SettingsForm::labeledRow(QStringLiteral("Temperature in"), unit));

    SectionBox* menu = form.section();
    menuBar_ = toggle(Prefs::kShowInMenuBar, menuBar, QStringLiteral("Show in the menu bar"));
    connect(menuBar_, &Switch::toggled, this, &GeneralSettings::menuBarChanged);
    menu->add(SettingsForm::labeledRow(QStringLiteral("Show in the menu bar"), menuBar_));

    keepRunning_ = toggle(Prefs::kKeepRunningInMenuBar, Prefs::boolValue(Prefs::kKeepRunningInMenuBar, false),
                          QStringLiteral("Keep running in the menu bar when the window closes"));
    connect(keepRunning_, &Switch::toggled, this, [](bool on) { Prefs::set(Prefs::kKeepRunningInMenuBar, on); });
    keepNote_ = SettingsForm::note(SettingsRules::hideDockNote(false));
    menu->add(SettingsForm::labeledRow(QStringLiteral("Keep running in the menu bar when the window closes"), keepRunning_, {keepNote_}));

    // "Hide the Dock icon" has no counterpart here: the window's task bar entry is the desktop's, so
    // the switch isn't shown. Its stored value is still read and still reset with the menu-bar item.

    login_ = toggle(QStringLiteral("launchAtLogin"), loginEnabled(), QStringLiteral("Launch at login"));
    connect(login_, &Switch::toggled, this, &GeneralSettings::loginChanged);
    loginNote_ = SettingsForm::note({});
    loginNote_->setObjectName(QStringLiteral("loginNote"));
    problem_ = SettingsForm::note({}, TextStyle::caption, Ink(Theme::red()));
    problem_->setObjectName(QStringLiteral("loginProblem"));
    problem_->hide();
    menu->add(SettingsForm::labeledRow(QStringLiteral("Launch at login"), login_, {loginNote_, problem_}));
    form.footer(
        QStringLiteral("Health data comes from the drive itself (NVMe SMART) and needs no permission. USB enclosures "
                       "usually don’t pass it on; tests still work there."));
    refreshCompanions();
}

void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCompanions();
}

bool GeneralSettings::loginEnabled() {
    return AppBundle::isApplication() && LoginItem::status() == LoginItem::Status::enabled;
}

void GeneralSettings::menuBarChanged(bool on) {
    Prefs::set(Prefs::kShowInMenuBar, on);
    if (!on) Prefs::set(Prefs::kHideDockIcon, false);
    shell_.updateMenuBarItem();
    refreshCompanions();
}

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
        login_->setChecked(loginEnabled());
    }
    refreshCompanions();
}

void GeneralSettings::refreshCompanions() {
    const bool menuBar = menuBar_->isChecked();
    keepRunning_->setEnabled(menuBar);
    keepNote_->setVisible(!menuBar);
    const bool application = AppBundle::isApplication();
    login_->setEnabled(application);
    loginNote_->setText(SettingsRules::loginNote(application, application ? LoginItem::status()
                                                                             : LoginItem::Status::notRegistered));
}

}  // namespace halvora
