// SPDX-License-Identifier: GPL-3.0-or-later
// The main window itself; its shared user-interface state is `WindowUI`'s (Views/WindowUI.hpp).
//
// `MainWindowView`: the main window (object name "main"): a splitter with the sidebar (200–300
// wide, 232 at first, with the System Data row) and the detail column (at least 520: the toolbar
// over the page of what is selected — a `DrivePage`, the `StoragePage` or an empty state — with
// the toasts over its bottom trailing corner), the status bar across the bottom,
// 1040 × 700 at first and at least 760 × 520. Its title follows the selection. It presents the one
// sheet `WindowUI::sheet` names as a window-modal dialog and the Forget confirmation
// `WindowUI::forgetting` asks for, and clears them when they close. The tests and results sheets
// are dialogs of their own that it sits inside its sheet: whichever way that sheet closes (the
// sheet's buttons, Escape, the window manager) the sheet's own close runs first. It builds every
// page and sheet itself over the objects it was handed and hands them the `ShellServices` it was
// given. Each time it is shown it sets the open actions in the application's `WindowOpener` and
// sets the automation's ready flag.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Model/DriveStore.hpp"
#include "ViewRules/MainWindowRules.hpp"
#include "Views/PageTab.hpp"
#include "Views/ShellServices.hpp"
#include "Views/WindowUI.hpp"

class QSplitter;

namespace halvora {

class TestCenter;

class AppState;
class Sidebar;
class StatusBar;
class StorageCenter;
class WindowToolbar;

class MainWindowView : public QMainWindow {
    Q_OBJECT

public:
    // Opens a window scene by its identifier ("main", "help"); the shell gives its own.
    using OpenWindow = std::function<void(const QString& identifier)>;

    static constexpr int kDefaultWidth = 1040;
    static constexpr int kDefaultHeight = 700;
    static constexpr int kMinWidth = 760;
    static constexpr int kMinHeight = 520;
    static constexpr int kSidebarMin = 200;
    static constexpr int kSidebarIdeal = MainWindowRules::kSidebarIdeal;
    static constexpr int kSidebarMax = MainWindowRules::kSidebarMax;
    static constexpr int kDetailMin = 520;

    // Over the application's objects and the window's state. Without `openWindow`, the `open`
    // action it sets in the state's opener shows this window again and `openHelp` does nothing.
    // Report export and the tray item go to `shell`.
    MainWindowView(AppState& state, WindowUI& ui, OpenWindow openWindow = {},
                   ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);
    ~MainWindowView() override;

    Sidebar* sidebar() const { return sidebar_; }
    WindowToolbar* toolbar() const { return toolbar_; }
    StatusBar* statusStrip() const { return statusBar_; }
    QSplitter* splitter() const { return splitter_; }
    // What the detail column shows, and the widget showing it.
    const MainWindowRules::Page& page() const { return page_; }
    QWidget* pageView() const { return pageView_; }
    QWidget* detail() const { return detail_; }
    const QString& subtitle() const { return subtitle_; }
    // The sheet's dialog and the Forget confirmation while they show.
    QDialog* sheetDialog() const { return sheet_; }
    QMessageBox* forgetAlert() const { return alert_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshPage();
    void refreshTitle();
    void syncSheet();
    void sheetStateChanged();
    void syncForget();
    QWidget* makePage();
    // Widens the sidebar to its names where the window has room, until the user sizes it.
    void fitSidebar();
    QWidget* makeSheet(const WindowUI::Sheet& sheet, std::function<void()> dismiss);
    // The sheet's window title, for what it does: "Run Tests — <drive>".
    QString sheetTitle(const WindowUI::Sheet& sheet) const;

    AppState& state_;
    DriveStore& store_;
    WindowUI& ui_;
    TestCenter& tests_;
    StorageCenter& storage_;
    ShellServices& shell_;
    OpenWindow openWindow_;
    Sidebar* sidebar_;
    WindowToolbar* toolbar_;
    StatusBar* statusBar_;
    QSplitter* splitter_;
    QWidget* detail_;
    QWidget* pageHost_;
    QWidget* pageView_ = nullptr;
    QWidget* toasts_ = nullptr;
    MainWindowRules::Page page_;
    std::optional<QString> pageProblem_;
    bool sidebarSized_ = false;  // the user dragged the split
    QString subtitle_;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace halvora
