// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its shared user-interface state and the window itself.
//
// `WindowUI`: the main window's shared user-interface state: what is selected (a drive's key or
// System Data), the drive page's tab, the one sheet it shows and the drive waiting for the Forget
// confirmation. It lives outside the window so that menus, the settings window, the menu-bar item,
// notifications, the drive page and the automation can drive the window; the main window presents
// what it says and clears it when the sheet or the confirmation closes. When the drive store has
// listed the drives at start and nothing is selected, it selects the first internal drive, else
// the first drive; when the selected drive is forgotten, the first in the list (or nothing).
//
// The composition root makes one and hands it to the window, the menus, the tray and the
// automation. Setting a value it already holds notifies nobody. `runTests()` shows the
// unfinished test run (selecting its drive), else opens the tests sheet for the selected connected
// drive, else does nothing. Main thread only.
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
#include "Views/MainWindowRules.hpp"
#include "Views/PageTab.hpp"
#include "Views/ShellServices.hpp"

class QSplitter;

namespace halvora {

class TestCenter;

class WindowUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<halvora::WindowUI::Sheet> sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(std::optional<std::string> forgetting READ forgetting WRITE setForgetting NOTIFY forgettingChanged)
    Q_PROPERTY(std::optional<std::string> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(halvora::PageTab tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    // The one sheet of the main window, for one drive key.
    struct Sheet {
        enum class Kind { tests, rename, results };
        Kind kind = Kind::tests;
        std::string key;

        static Sheet tests(std::string key) { return {Kind::tests, std::move(key)}; }
        static Sheet rename(std::string key) { return {Kind::rename, std::move(key)}; }
        static Sheet results(std::string key) { return {Kind::results, std::move(key)}; }

        // "tests-", "rename-" or "results-" and the key: a change of identity replaces the sheet.
        QString identity() const;
        bool operator==(const Sheet&) const = default;
    };

    // The selection's value for the System Data page.
    static constexpr std::string_view kSystemData = "system-data";

    // Over the store whose drives it selects and the centre whose run `runTests` shows.
    WindowUI(DriveStore& drives, TestCenter& tests, QObject* parent = nullptr);

    const std::optional<Sheet>& sheet() const { return sheet_; }
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<std::string>& forgetting() const { return forgetting_; }
    void setForgetting(std::optional<std::string> key);
    const std::optional<std::string>& selection() const { return selection_; }
    void setSelection(std::optional<std::string> selection);
    PageTab tab() const { return tab_; }
    void setTab(PageTab tab);
    // Moves the selection this many places along the store's order of drives, stopping at either
    // end; from System Data or nothing, counts from the first.
    void select(int offset);

    // Shows the unfinished run whichever drive was selected, else plans tests for the selected
    // connected drive; else nothing.
    void runTests();

signals:
    void sheetChanged();
    void forgettingChanged();
    void selectionChanged();
    void tabChanged();

private:
    DriveStore& drives_;
    TestCenter& tests_;
    std::optional<Sheet> sheet_;
    std::optional<std::string> forgetting_;
    std::optional<std::string> selection_;
    PageTab tab_ = PageTab::overview;
};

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
