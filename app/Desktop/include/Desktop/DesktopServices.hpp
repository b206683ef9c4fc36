// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's implementations of the platform services, over D-Bus: notifications through the
// notification server (with click-through), wake from sleep and the sleep inhibitor of a test run
// through logind, the dock's progress bar through the launcher entry, the file manager through
// its FileManager1 service, and the pasteboard through the clipboard; spoken announcements
// (DesktopSpeech) through speech-dispatcher while a screen reader runs. A service that is not on
// the bus leaves its feature quietly unavailable.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Model/Platform.hpp"

namespace halvora::Desktop {

// Notifications through org.freedesktop.Notifications. A click on a notification (its default
// action) reaches `clicked` with the notification's drive key.
class Notifications : public QObject, public NotificationService {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";

    explicit Notifications(QDBusConnection bus, QObject* parent = nullptr);

    // Whether a notification server runs on the bus or can be started by it.
    static bool reachable(const QDBusConnection& bus);

    void add(const UserNotification& note) override;
    QString authorization() override;

    // Texts a server that renders markup would otherwise read as tags or entities.
    static QString escapeMarkup(const QString& text);

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    // Runs `then` with the server's capabilities, asking the server once, without blocking.
    void withCapabilities(std::function<void(const QStringList&)> then);
    void send(const UserNotification& note, const QStringList& capabilities);

    QDBusConnection bus_;
    std::optional<QStringList> capabilities_;
    std::vector<std::function<void(const QStringList&)>> waiting_;
    QHash<uint, QString> drives_;  // notification id to drive key ("" for none)
    QHash<QString, uint> shown_;   // identifier to notification id, while the server shows it
};

// Sleep inhibitors, wake and shutdown notices through logind on the system bus.
class Logind : public QObject, public ActivityService {
    Q_OBJECT
public:
    explicit Logind(QDBusConnection bus, QObject* parent = nullptr);

    // Holds a "sleep:idle" block inhibitor until the token goes; none when logind refuses.
    std::shared_ptr<void> begin(const QString& reason) override;
    // Calls `action` every time the system has woken from sleep.
    void onWake(std::function<void()> action);
    // Calls `action` every time the system is about to shut down or reboot.
    void onShutdown(std::function<void()> action);

private slots:
    void prepareForSleep(bool starting);
    void prepareForShutdown(bool starting);

private:
    QDBusConnection bus_;
    std::vector<std::function<void()>> wake_;
    std::vector<std::function<void()>> shutdown_;
};

// The progress bar on the application's launcher icon (the launcher-entry signal docks listen to).
class LauncherDock : public DockService {
public:
    explicit LauncherDock(QDBusConnection bus, QString desktopFile = QStringLiteral("halvora.desktop"));
    void setProgress(std::optional<double> fraction) override;

private:
    QDBusConnection bus_;
    QString uri_;
};

// The file manager, the clipboard and the application's focus, with wake and power-off notices
// from logind.
class Workspace : public WorkspaceService {
public:
    Workspace(QDBusConnection session, std::shared_ptr<Logind> logind);
    void selectFile(const QString& path) override;
    void openFolder(const QString& path) override;
    void openDiskTool() override;
    bool hasDiskTool() override;
    bool applicationActive() override;
    void onWake(std::function<void()> action) override;
    void onPowerOff(std::function<void()> action) override;

private:
    void fileManager(const char* method, const QString& path);

    QDBusConnection session_;
    std::shared_ptr<Logind> logind_;
};

class Pasteboard : public PasteboardService {
public:
    void setText(const QString& text) override;
};

// Fills in every service the desktop offers in `services`, with notification clicks going to the
// notifier. Called once at start, on the main thread.
void installServices(Platform::Services& services);

// Where no session bus is at hand (no DBUS_SESSION_BUS_ADDRESS, no bus socket in the runtime
// folder), the D-Bus library would launch one of its own on the X display at the first call
// ("autolaunch"), a bus that outlives this program. Before anything reaches for the bus, this says
// there is none: the address becomes one no transport takes, so this program and what it starts
// run without a session bus and launch none. A bus at hand is left as it is.
bool sessionBusAtHand();
void launchNoSessionBus();

}  // namespace halvora::Desktop
