// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include <QHBoxLayout>
#include <QTimer>

#include "Desktop/AppInstall.hpp"
#include "Shell/SettingsParts.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/Notifier.hpp"
#include "Model/Prefs.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {

using Theme::TextStyle;
using namespace SettingsParts;

// Builds one switch per notification cause, grouped into titled sections, under two notes of which
// at most one shows. Flipping a switch goes to `toggled`, which stores the preference at once.
// `setStatus` keeps the last known status and picks the note from it. It runs at the end of
// construction with the initial “undetermined”, after the pane first shows, and after a cause is
// switched on while the status is still undetermined.
NotificationSettings::NotificationSettings(Platform::Services& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    SettingsForm form(this, kPaneHeight);

    copyNote_ = SettingsForm::padded(SettingsForm::note(QStringLiteral("Notifications work when you start Halvora as installed: from the desktop’s menus or with “halvora”."), TextStyle::body),
                       kRowPadding);
    copyNote_->setObjectName(QStringLiteral("notificationsThisCopy"));
    form.add(copyNote_);

    denied_ = new QWidget;
    denied_->setObjectName(QStringLiteral("notificationsDenied"));
    auto* deniedRow = new QHBoxLayout(denied_);
    deniedRow->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    auto* deniedText = SettingsForm::note(QStringLiteral("Notifications are off for Halvora in the desktop’s settings"), TextStyle::body);
    deniedRow->addWidget(deniedText, 1, Qt::AlignVCenter);
    // The desktop has no settings page of its own to open for this, so no button offers one.
    form.add(denied_);

    std::map<QString, SectionBox*> sections;
    for (const NotificationCause cause : allNotificationCauses) {
        const QString section = SettingsRules::notificationSection(cause);
        // The section is made only when its title first turns up, so watch, replace and newErrors
        // share one “Health changes” box. The map serves only to find a box again.
        if (!sections.count(section)) sections[section] = form.section(section);
        on_[cause] = services_.prefs.notify(cause);
        const QString title = SettingsRules::notificationTitle(cause);
        auto* s = toggle(Prefs::notifyKey(cause), on_[cause], title);
        // Connected after `toggle` has set the start value, so filling the pane writes no
        // preference.
        connect(s, &Switch::toggled, this, [this, cause](bool on) { toggled(cause, on); });
        auto* covers = SettingsForm::note(SettingsRules::notificationCovers(cause));
        covers->setObjectName(QStringLiteral("covers:") + Prefs::notifyKey(cause));
        sections[section]->add(SettingsForm::labeledRow(title, s, {covers}));
    }
    // Settles both notes and the height before the pane is seen. The status is still
    // “undetermined” here, so the denied note stays hidden until the notifier has been asked.
    setStatus(status_);
}

void NotificationSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the pane is reopened; the flag keeps the query to the first
    // one.
    if (shown_) return;
    shown_ = true;
    // Waits for the event loop, so the status query and the change of height happen outside the
    // show event. With `this` as context, the call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] { setStatus(Notifier::status(services_)); });
}

void NotificationSettings::toggled(NotificationCause cause, bool on) {
    on_[cause] = on;
    services_.prefs.setNotify(cause, on);
    // Once the notifier has answered anything else, switching a cause on doesn't ask it again.
    if (on && status_ == QStringLiteral("undetermined")) {
        // The desktop asks nobody for permission: the answer is whether notifications can be shown.
        QTimer::singleShot(0, this, [this] { setStatus(Notifier::status(services_)); });
    }
}

void NotificationSettings::setStatus(const QString& status) {
    status_ = status;
    const auto shown = SettingsRules::notificationNote(AppInstall::inLayout(), Automation::isActive(), status_);
    copyNote_->setVisible(shown == SettingsRules::NotificationNote::thisCopy);
    denied_->setVisible(shown == SettingsRules::NotificationNote::denied);
    // With a note above its four sections the pane needs more than its height: it shows them all.
    SettingsForm::fitHeight(this, kPaneHeight, SettingsView::kWidth);
}

}  // namespace halvora
