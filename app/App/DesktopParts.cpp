#include "App/DesktopParts.hpp"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <utility>

#include "App/HalvoraApp.hpp"
#include "App/MenuBar.hpp"
#include "App/ReportExport.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Prefs.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/DrivePage.hpp"
#include "Views/HistoryTab.hpp"
#include "Views/MainWindow.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/StoragePage.hpp"
#include "Views/TestsSheet.hpp"

namespace halvora {

namespace {

// Sits a sheet built as a dialog of its own inside the main window's sheet. The sheet's close
// (its buttons, Escape) dismisses the window's sheet; the window's close from outside (the window
// manager) goes through the sheet's own close first, so a finished run is dismissed and an
// unfinished one only hidden, as the sheet's buttons would; so does Escape that reaches the window
// itself.
class EmbeddedSheet : public QObject {
public:
    EmbeddedSheet(QDialog* sheet, std::function<void()> dismiss) : QObject(sheet), sheet_(sheet) {
        sheet->setWindowFlags(Qt::Widget);
        sheet->installEventFilter(this);
        connect(sheet, &QDialog::finished, this, [dismiss = std::move(dismiss)] { dismiss(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == sheet_ && event->type() == QEvent::Show && !window_ && sheet_->window() != sheet_) {
            window_ = sheet_->window();
            window_->installEventFilter(this);
        } else if (watched == window_ && sheet_->isVisible() && closesTheWindow(event)) {
            sheet_->reject();
            return true;
        }
        return false;
    }

private:
    // The window manager's close, or Escape pressed while the focus is on the window itself.
    static bool closesTheWindow(QEvent* event) {
        if (event->type() == QEvent::Close) return true;
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
    }

    QDialog* sheet_;
    QPointer<QWidget> window_;
};

QWidget* embedded(QDialog* sheet, std::function<void()> dismiss) {
    new EmbeddedSheet(sheet, std::move(dismiss));
    return sheet;
}

void installWindowParts() {
    WindowParts& parts = WindowParts::shared();
    parts.drivePage = [](const std::string& key) -> QWidget* {
        return new DrivePage(key, DriveStore::shared(), TestCenter::shared());
    };
    parts.storagePage = []() -> QWidget* { return new StoragePage(StorageCenter::shared()); };
    parts.storageSidebarRow = []() -> QWidget* { return new StorageSidebarRow(StorageCenter::shared()); };
    parts.testsSheet = [](const std::string& key, std::function<void()> dismiss) {
        return embedded(new TestsSheet(key, DriveStore::shared(), TestCenter::shared()), std::move(dismiss));
    };
    parts.resultsSheet = [](const std::string& key, std::function<void()> dismiss) {
        return embedded(new ResultsSheet(key, DriveStore::shared()), std::move(dismiss));
    };
    parts.exportReport = ReportExport::exportReport;

    DrivePageTabs::install(PageTab::history,
                           [](const std::string& key, DriveStore& store) -> QWidget* { return new HistoryTab(key, store); });
    DrivePageTabs::install(PageTab::details,
                           [](const std::string& key, DriveStore& store) -> QWidget* { return new DetailsTab(key, store); });
    ReportExportHook::install(ReportExport::exportReport);
    ReportExport::installViewActions();
}

// The menu-bar item's preferences may change anywhere through Prefs::set; the item follows them
// through the shell's hook, so the shell stays the one place that decides how it updates.
void followMenuBarPreferences() {
    static bool following = false;
    if (following) return;
    following = true;
    QObject::connect(&Prefs::changes(), &Prefs::Changes::changed, &Prefs::changes(), [](const QString& key) {
        if (key != Prefs::kShowInMenuBar && key != Prefs::kHideDockIcon) return;
        if (const auto& update = shellParts().updateMenuBarItem) update();
    });
}

}  // namespace

void installDesktopParts() {
    installWindowParts();

    ShellParts& parts = shellParts();
    parts.mainWindow = [](std::function<void(const QString&)> openWindow) -> QMainWindow* {
        auto* window = new MainWindowView(openWindow);
        // The popover's "Settings…" reaches the shell's windows for as long as they exist.
        MenuBarItem::shared().openSettings = [openWindow, alive = QPointer<QMainWindow>(window)] {
            if (alive) openWindow(QStringLiteral("settings"));
        };
        return window;
    };
    parts.updateMenuBarItem = [] { MenuBarItem::shared().update(); };
    parts.exportReport = ReportExport::exportReport;
    parts.exportAllHistory = ReportExport::exportAllHistory;
    followMenuBarPreferences();
}

}  // namespace halvora
