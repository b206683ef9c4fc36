// The main window: its shared user-interface state, the hooks for the pieces other views build,
// and the window itself.
//
// `WindowUI`: the main window's shared user-interface state: the one sheet it shows and the drive
// waiting for the Forget confirmation. It lives outside the window so that menus, the settings window, the
// drive page and the automation can drive the window; the main window presents what it says and
// clears it when the sheet or the confirmation closes.
//
// `WindowUI::shared()` is made on first use on the main thread and lives for the process. Setting
// `sheet` or `forgetting` to the value it already holds notifies nobody. `runTests()` shows the
// unfinished test run (selecting its drive), else opens the tests sheet for the selected connected
// drive, else does nothing. Main thread only.
//
// `WindowParts`: the pieces of the window that other views build (the drive page, the System Data
// page and its sidebar row, the tests and results sheets, report export). Each starts as a small
// placeholder; whoever composes the application puts the real one in before the window is made.
//
// `MainWindowView`: the main window (object name "main"): a splitter with the sidebar (200–300
// wide, 232 at first) and the detail column (at least 520: the toolbar over the page of what is
// selected, with the toasts over its bottom trailing corner), the status bar across the bottom,
// 1040 × 700 at first and at least 760 × 520. Its title follows the selection. It presents the one
// sheet `WindowUI::sheet` names as a window-modal dialog and the Forget confirmation
// `WindowUI::forgetting` asks for, and clears them when they close. Each time it is shown it
// installs the open actions in `WindowOpener` and sets the automation's ready flag.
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

#include "Views/MainWindowRules.hpp"

class QSplitter;

namespace halvora {

class WindowUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<halvora::WindowUI::Sheet> sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(std::optional<std::string> forgetting READ forgetting WRITE setForgetting NOTIFY forgettingChanged)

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

    explicit WindowUI(QObject* parent = nullptr);

    // The shared state, made on first use on the main thread.
    static WindowUI& shared();

    const std::optional<Sheet>& sheet() const { return sheet_; }
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<std::string>& forgetting() const { return forgetting_; }
    void setForgetting(std::optional<std::string> key);

    // Shows the unfinished run whichever drive was selected, else plans tests for the selected
    // connected drive; else nothing. Reads the shared test centre and drive store.
    void runTests();

signals:
    void sheetChanged();
    void forgettingChanged();

private:
    std::optional<Sheet> sheet_;
    std::optional<std::string> forgetting_;
};

// HOOKS for the pieces of the main window that other views build. Each member starts as a
// placeholder, so the window works and tests without them; the composition root replaces them.
// A sheet's content closes its sheet by calling `dismiss` (or by clearing `WindowUI::sheet`).
struct WindowParts {
    using Sheet = std::function<QWidget*(const std::string& key, std::function<void()> dismiss)>;

    // The process's one set, made on first use on the main thread with the placeholders.
    static WindowParts& shared();
    // A set of the placeholders alone.
    static WindowParts placeholders();

    // HOOK(drive page): the page of a drive key in the detail column (`DrivePage` over the
    // shared drive store and test centre).
    std::function<QWidget*(const std::string& key)> drivePage;
    // HOOK(System Data page): the page shown while "system-data" is selected (`StoragePage` over
    // `StorageCenter::shared()`; its own appearance loads the cache and scans once per launch).
    std::function<QWidget*()> storagePage;
    // HOOK(System Data row): the sidebar's System Data row (`StorageSidebarRow` over
    // `StorageCenter::shared()`). It paints no background of its own and leaves plain clicks to
    // the sidebar, which selects it.
    std::function<QWidget*()> storageSidebarRow;
    // HOOK(tests sheet, results sheet): the sheets' contents for a drive key.
    Sheet testsSheet;
    Sheet resultsSheet;
    // HOOK(report export): "Export Report…" of the drive menu (`ReportExport::export`).
    std::function<void(const std::string& key)> exportReport;
};

class DriveStore;
class Sidebar;
class StatusBar;
class TestCenter;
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
    static constexpr int kSidebarIdeal = 232;
    static constexpr int kSidebarMax = 300;
    static constexpr int kDetailMin = 520;

    // Without `openWindow`, the installed `open` action shows this window again and `openHelp`
    // does nothing. Reads the shared stores and `WindowParts::shared()`.
    explicit MainWindowView(OpenWindow openWindow = {}, QWidget* parent = nullptr);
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
    QWidget* makeSheet(const WindowUI::Sheet& sheet, std::function<void()> dismiss);

    DriveStore& store_;
    TestCenter& tests_;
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
    QString subtitle_;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace halvora
