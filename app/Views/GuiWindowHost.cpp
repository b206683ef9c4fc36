// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/GuiWindowHost.hpp"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace halvora {

namespace {

// The widget a top-level window belongs to, if any.
QWidget* widgetOf(const QWindow* window) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) return w;
    return nullptr;
}

}  // namespace

void GuiWindowHost::activateApplication() {
    // Desktop shells on Linux activate an application through one of its windows; fronting the
    // window does it.
}

std::vector<QString> GuiWindowHost::windowIdentifiers() {
    std::vector<QString> ids;
    for (const QWindow* w : QGuiApplication::topLevelWindows()) ids.push_back(w->objectName());
    return ids;
}

void GuiWindowHost::bringToFront(std::size_t index) {
    const auto windows = QGuiApplication::topLevelWindows();
    if (index >= static_cast<std::size_t>(windows.size())) return;
    QWindow* w = windows[static_cast<qsizetype>(index)];
    // A widget's window is shown through its widget: shown on its own, it would come up with the
    // widget still hidden, and the widget's next close would leave a window with no native handle
    // that nothing shows again.
    if (QWidget* widget = widgetOf(w)) {
        if (widget->isMinimized()) widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
        widget->raise();
        widget->activateWindow();
        return;
    }
    if (w->windowStates() & Qt::WindowMinimized) w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    if (!w->isVisible()) w->show();
    w->raise();
    w->requestActivate();
}

}  // namespace halvora
