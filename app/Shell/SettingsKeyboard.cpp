// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include "Shell/SettingsParts.hpp"
#include "Views/DesignComponents.hpp"

namespace halvora {

namespace KeyboardShortcuts {

const std::vector<std::pair<QString, QString>>& rows() {
    // The keys as this desktop's menus write them: Ctrl for the command key, F1 for help; the
    // cells with three and two keys are written short so that each row keeps to one line.
    static const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("Check now (chosen drive)"), QStringLiteral("Ctrl+R")},
        {QStringLiteral("Check every drive"), QStringLiteral("Ctrl+Shift+R")},
        {QStringLiteral("Run tests… / Show test"), QStringLiteral("Ctrl+T")},
        {QStringLiteral("Cancel the running test"), QStringLiteral("Ctrl+.")},
        {QStringLiteral("Pause / resume"), QStringLiteral("Ctrl+Shift+P")},
        {QStringLiteral("Eject the chosen drive"), QStringLiteral("Ctrl+E")},
        {QStringLiteral("Rename the chosen drive"), QStringLiteral("F2")},
        {QStringLiteral("Overview / History / Details"), QStringLiteral("Ctrl+1/2/3")},
        {QStringLiteral("Next / previous drive"), QStringLiteral("Ctrl+↓/↑")},
        {QStringLiteral("Export report…"), QStringLiteral("Ctrl+Shift+E")},
        {QStringLiteral("Settings"), QStringLiteral("Ctrl+,")},
        {QStringLiteral("Help"), QStringLiteral("F1")},
        {QStringLiteral("Quit"), QStringLiteral("Ctrl+Q")},
    };
    return table;
}

}  // namespace KeyboardShortcuts

namespace SettingsParts {

QWidget* keyboardPane() {
    auto* pane = new QWidget;
    column(pane, -1, {24, 24, 24, 24})->addWidget(new ShortcutTable(KeyboardShortcuts::rows()));
    pane->setFixedHeight(pane->sizeHint().height());
    return pane;
}

}  // namespace SettingsParts

}  // namespace halvora
