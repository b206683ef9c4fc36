// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/WindowOpener.hpp"

#include "Model/Installed.hpp"

namespace halvora {

namespace {
// Brings the main window forward, or asks for one where none is found. MainWindow::open searches
// the windows of the host last given to setHost, then falls back to the `open` action of the
// installed WindowOpener.
constinit Installed<WindowOpener> installedOpener("WindowOpener");
}  // namespace

WindowOpener& WindowOpener::shared() { return installedOpener.get(); }

WindowOpener* WindowOpener::install(WindowOpener* opener) { return installedOpener.set(opener); }

namespace MainWindow {

namespace {
std::shared_ptr<WindowHost>& installed() {
    static std::shared_ptr<WindowHost> host;
    return host;
}
}  // namespace

void setHost(std::shared_ptr<WindowHost> host) { installed() = std::move(host); }
std::shared_ptr<WindowHost> host() { return installed(); }

void open() {
    // This copy keeps the host alive through the calls below, even if setHost replaces it
    // meanwhile.
    if (const auto host = installed()) {
        host->activateApplication();
        const auto ids = host->windowIdentifiers();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i].startsWith(QStringLiteral("main"))) {
                host->bringToFront(i);
                return;
            }
        }
    }
    // An empty action is skipped.
    if (const auto& action = WindowOpener::shared().open) action();
}

}  // namespace MainWindow

}  // namespace halvora
