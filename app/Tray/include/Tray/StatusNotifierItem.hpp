// SPDX-License-Identifier: GPL-3.0-or-later
// Halvora's own tray icon on the session bus, for a StatusNotifierItem host (a panel's tray) that
// comes after Halvora started. Qt settles once per process whether its tray icons go to such a
// host, at its first tray icon: started before the panel, every QSystemTrayIcon of the process
// stays an XEmbed icon, which that panel never shows. This item is what such a tray shows instead:
// it is the org.kde.StatusNotifierItem at /StatusNotifierItem under a name of its own
// ("org.kde.StatusNotifierItem-<pid>-1"), registered with the watcher, with the icon as pixmaps,
// a tooltip, and the given menu as a com.canonical.dbusmenu at /StatusNotifierItem/Menu (its
// actions by their text; a click triggers the action).
//
// `show()` registers it with the watcher that owns org.kde.StatusNotifierWatcher now (again
// whenever another process has come to own that name), `hide()` takes it off the bus. A left click
// on the tray asks `activated` with the point the host gives, a right click where the host has no
// menu of its own `contextMenuRequested`. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <optional>

class QAction;

namespace halvora {

class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    // How long `hostOnBus` waits for the watcher.
    static constexpr int kHostAnswerMs = 1000;

    // The menu's actions are what the tray's menu lists; it outlives this item. On `bus`, the
    // session bus unless a test gives another.
    explicit StatusNotifierItem(QMenu* menu, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);

    // Registers with the watcher that owns its name now, unless already registered with that one.
    void show();
    void hide();
    // Whether the watcher has taken the item (its answer came back without an error).
    bool registered() const { return registered_; }
    // Registered, or asked to be and not refused yet: the watcher's answer comes a moment later.
    bool offered() const { return askedOwner_.has_value(); }
    // Whether the bus has a StatusNotifierItem host: a watcher that says one registered.
    static bool hostOnBus(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // What the bus's side reads; the adaptors ask for it.
    const QIcon& icon() const { return icon_; }
    const QString& toolTip() const { return toolTip_; }
    QMenu* menu() const { return menu_; }

signals:
    void activated(QPoint at);
    void contextMenuRequested(QPoint at);
    // `registered()` changed.
    void registeredChanged(bool registered);
    // For the adaptors: the icon or the tooltip changed.
    void iconChanged();
    void toolTipChanged();

private:
    bool exported();
    void setRegistered(bool registered);

    QDBusConnection bus_;
    QPointer<QMenu> menu_;
    QObject* menuObject_ = nullptr;  // where the menu's interface is exported
    QIcon icon_;
    QString toolTip_;
    QString service_;
    bool exported_ = false;
    bool registered_ = false;
    std::optional<QString> askedOwner_;  // the watcher last asked to take the item
};

}  // namespace halvora
