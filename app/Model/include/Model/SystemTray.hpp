// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the desktop has a system tray to keep Halvora in: a StatusNotifierItem host on the
// session bus or an XEmbed tray. The shell watches the desktop and says so here; the views offer
// what only a tray could give back ("Keep watching from the system tray", "Show in System Tray")
// only while it is there, and follow it when it comes or goes.
//
// Until the shell has said anything the tray counts as there, so views made outside the
// application look as they would on a desktop with one. Main thread only.
#pragma once

#include <QObject>

namespace halvora {

class SystemTray : public QObject {
    Q_OBJECT

public:
    bool available() const { return available_; }
    // Tells the observers only when the value changes.
    void setAvailable(bool available);

signals:
    void availableChanged(bool available);

private:
    bool available_ = true;
};

}  // namespace halvora
