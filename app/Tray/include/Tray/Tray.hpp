// SPDX-License-Identifier: GPL-3.0-or-later
// The tray item: a drive symbol in the desktop's tray that gains a dot while some connected
// drive needs attention, and its popover listing the connected drives with their state, when they
// were last checked, "Check Now", "Open Halvora" and a More menu (Settings…, Quit Halvora).
//
// `TrayItem` (one per application, made by the composition root) owns the tray item (a
// QSystemTrayIcon, present while "showInMenuBar" is on) and the popover (a frameless popup window,
// made with the object and kept). Entry points, all main thread:
// - `update()`: follows "showInMenuBar" (creates the item with a fresh popover content, or removes
//   it) and remembers the activation policy: an accessory (no Dock icon) only when "showInMenuBar"
//   and "hideDockIcon" are both on, left alone while automation runs. The application shell calls
//   it at launch and after the settings change; safe to call any number of times.
// - `show()`: opens the popover without a click (automation); `toggle()`: what a click on the item
//   does; `refreshIcon()`: the icon and tooltip from the store's needsAttention.
// - `icon(dot)`: the 18 × 18 point icon, with or without the attention dot: a light drive in a dark
//   rim, which stands out from a light panel and a dark one alike.
// - A right-click on the icon opens its menu (`menu()`): "Open Halvora", "Check Now", "Settings…"
//   and "Quit Halvora", the popover's own actions.
// - The More menu's "Settings…" opens the settings window through the application's
//   `WindowOpener` (nothing while no shell has set it); "Quit Halvora" quits the application.
// Where the desktop has no tray (offscreen, or a desktop without one) the item and its popover
// still exist and work for the automation, but the icon isn't shown; the popover then opens at the
// screen's top right.
// - `watchTray()`: follows the desktop's tray (QSystemTrayIcon::isSystemTrayAvailable: a
//   StatusNotifierItem host on the session bus, or an XEmbed tray) into the application's SystemTray: at
//   once, whenever the bus's StatusNotifierWatcher or its hosts come or go, when the application
//   comes to the front, every 2 s while no StatusNotifierWatcher is on the bus (an XEmbed tray
//   says nothing when it comes or goes), and on `checkTray()`. The icon shows only while there is a tray; when the
//   tray goes away while the icon was the only way back to a closed window, the window opens. Qt
//   settles at its first look at the tray whether its icons go to a StatusNotifierItem host; a
//   host that comes after that gets Halvora's own item on the bus instead (StatusNotifierItem.hpp),
//   with the same icon, popover and menu.
//
// `TrayView` is the popover's content: one row per connected drive (internal drives first, then
// external ones, newest connection first), a check row and a footer. It follows the drive store
// by itself.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tray/TrayRules.hpp"
#include "Model/DriveStore.hpp"

class QAbstractButton;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QVBoxLayout;

namespace halvora {

class AppState;
class Button;
class StatusNotifierItem;
class MoreMenu;
class TextLabel;
class WindowOpener;
class WindowUI;

class TrayView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = TrayRules::kPopoverWidth;  // wider where a drive's name needs it

    // Over the application's objects in `state`, selecting in the window's state `ui`; `close`
    // closes the popover the view sits in.
    TrayView(AppState& state, WindowUI& ui, std::function<void()> close, QWidget* parent = nullptr);

    // The drive rows, in order (a row's whole rectangle takes a click).
    const std::vector<QWidget*>& rows() const { return rows_; }
    TextLabel* status() const { return status_; }
    QPushButton* checkNow() const { return checkNow_; }
    QAbstractButton* openButton() const { return open_; }
    MoreMenu* more() const { return more_; }

    // Opens the main window on a drive's page, or as it was.
    void select(const std::string& key);
    void openMain();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refreshStatus();

    DriveStore& store_;
    Platform::Services& services_;
    WindowOpener& opener_;
    WindowUI& ui_;
    std::function<void()> close_;
    QVBoxLayout* list_;
    std::vector<QWidget*> rows_;
    TextLabel* status_;
    QPushButton* checkNow_;
    QAbstractButton* open_;
    MoreMenu* more_;
};

class TrayItem : public QObject {
    Q_OBJECT

public:
    // The composition root makes the application's one item, over its objects in `state` and the
    // window's state `ui`.
    TrayItem(AppState& state, WindowUI& ui, QObject* parent = nullptr);
    ~TrayItem() override;

    void update();
    void watchTray();
    // Asks the desktop again whether it has a tray and follows the answer.
    void checkTray();
    // Whether the tray icon is there for the person to click.
    bool shown() const;
    void show();
    void toggle();
    void refreshIcon();

    static QIcon icon(bool dot);
    // The icon as a picture at a scale (1 or 2), for tests and the automation.
    static QImage iconImage(bool dot, qreal scale);

    // The tray item while "showInMenuBar" is on.
    QSystemTrayIcon* item() const { return item_.get(); }
    QWidget* popover() const { return popover_.get(); }
    // The icon's right-click menu: "Open Halvora", "Check Now", "Settings…", "Quit Halvora".
    QMenu* menu() const { return menu_.get(); }
    TrayView* view() const { return view_; }
    bool observing() const { return observing_; }
    // The activation policy as `update` last set it: the Dock part of the desktop is only a
    // remembered value here.
    TrayRules::ActivationPolicy activationPolicy() const { return policy_; }

private slots:
    void trayMayHaveChanged();

private:
    void place();
    void follow();
    // Puts Halvora's own icon on a StatusNotifierItem host that came after Qt settled on XEmbed,
    // or takes it off.
    void followWithOwnItem(bool wanted);
    std::unique_ptr<QMenu> makeMenu();

    AppState& state_;
    WindowUI& ui_;
    DriveStore& store_;
    // The menu outlives the tray item that shows it.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> item_;
    std::unique_ptr<StatusNotifierItem> own_;
    std::optional<bool> qtOnBus_;  // whether Qt saw a host at its first look at the tray
    QRect anchor_;                 // where the own item was last clicked
    std::unique_ptr<QWidget> popover_;
    QPointer<TrayView> view_;
    bool observing_ = false;
    TrayRules::ActivationPolicy policy_ = TrayRules::ActivationPolicy::regular;
};

}  // namespace halvora
