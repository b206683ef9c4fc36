// SPDX-License-Identifier: GPL-3.0-or-later
// What the settings panes share beyond the form kit (Views/SettingsForm.hpp): their heights, the
// pickers, switches and buttons their rows hold, and the steps more than one pane takes. For the
// Settings sources only.
#pragma once

#include <QComboBox>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

#include "Views/Controls.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {
class DriveStore;
}

namespace halvora::SettingsParts {

inline constexpr int kRowPadding = SettingsForm::kRowPadding;
inline constexpr int kPaneHeight = 430;
inline constexpr int kAdvancedHeight = 300;

// A pop-up of `options` (title, value) named `name`, showing `value` (nothing when it is none of
// them).
QComboBox* picker(const QString& name, const std::vector<std::pair<QString, QVariant>>& options, const QVariant& value);
// A switch named `name`, on or off.
Switch* toggle(const QString& name, bool on, const QString& accessibleName);
// A pane's button whose text is drawn red.
Button* destructive(const QString& title);
// Tells the views that show history to draw it again (a new unit, fewer days kept).
void raiseHistoryRevision(DriveStore& store);
// The Keyboard pane: the shortcut table.
QWidget* keyboardPane();

}  // namespace halvora::SettingsParts
