// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/SettingsParts.hpp"

#include <QPalette>

#include "Model/DriveStore.hpp"

namespace halvora::SettingsParts {

// Makes the small controls the settings panes share, and raises the stored history revision. Names
// and start values are set before a control is returned, so signals connected by the caller report
// later changes only. The controls have no parent yet: the caller has to place them in one.
QComboBox* picker(const QString& name, const std::vector<std::pair<QString, QVariant>>& options, const QVariant& value) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    for (const auto& [title, data] : options) box->addItem(title, data);
    box->setCurrentIndex(box->findData(value));  // none when the value is not an option
    box->setMinimumHeight(Theme::controlHeight(Theme::contentControls));
    return box;
}

Switch* toggle(const QString& name, bool on, const QString& accessibleName) {
    auto* s = new Switch;
    s->setObjectName(name);
    s->setChecked(on);
    s->setAccessibleName(accessibleName);
    return s;
}

Button* destructive(const QString& title) {
    auto* button = new Button(title);
    QPalette palette = button->palette();
    // Changes one role in a copy of the button's own palette, leaving its other colours alone.
    palette.setColor(QPalette::ButtonText, Theme::red().light());
    button->setPalette(palette);
    return button;
}

void raiseHistoryRevision(DriveStore& store) { store.kept().setHistoryRevision(store.kept().historyRevision() + 1); }

}  // namespace halvora::SettingsParts
