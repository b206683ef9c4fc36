#include "Views/GuiWindowHost.hpp"

#include <QGuiApplication>
#include <QWindow>

namespace halvora {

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
    if (w->windowStates() & Qt::WindowMinimized) w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    if (!w->isVisible()) w->show();
    w->raise();
    w->requestActivate();
}

}  // namespace halvora
