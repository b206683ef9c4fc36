// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/MainWindow.hpp"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include "Model/AppState.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/Background.hpp"
#include "Model/DriveStore.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DrivePage.hpp"
#include "Views/PageComponents.hpp"
#include "Views/RenameSheet.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/StatusBar.hpp"
#include "Views/StoragePage.hpp"
#include "Views/TestsSheet.hpp"
#include "Views/Toolbar.hpp"

namespace halvora {

// ---------------------------------------------------------------------------------------------
// The window's parts and the window

namespace {

// Sits a sheet built as a dialog of its own inside the window's sheet. The sheet's close (its
// buttons, Escape) dismisses the window's sheet; the window's close from outside (the window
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

// The line between the sidebar and the detail column.
class HairlineHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRect(p, QRectF(rect()), palette().color(QPalette::Window));
        fillRect(p, QRectF(rect()), Theme::hairline().resolve(this));
    }
};

class WindowSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;
    std::function<void()> resized;  // after the split has shared out its new width

protected:
    QSplitterHandle* createHandle() override { return new HairlineHandle(orientation(), this); }
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (resized) resized();
    }
};

// Closes a dialog the window shows and forgets it, without the window hearing that it closed.
template <class Dialog>
void closeQuietly(QPointer<Dialog>& dialog) {
    Dialog* old = dialog;
    dialog = nullptr;
    if (!old) return;
    old->disconnect();
    old->done(QDialog::Rejected);
    old->deleteLater();
}

bool sameSheet(const std::optional<WindowUI::Sheet>& sheet, const QString& identity) {
    return sheet && sheet->identity() == identity;
}

}  // namespace

MainWindowView::MainWindowView(AppState& state, WindowUI& ui, OpenWindow openWindow, ShellServices& shell,
                               QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      store_(state.drives),
      ui_(ui),
      tests_(state.tests),
      storage_(state.storage),
      shell_(shell),
      openWindow_(std::move(openWindow)) {
    setObjectName(QStringLiteral("main"));
    setDomainTint(this, Domain::tint());

    auto* root = new QWidget;
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* splitter = new WindowSplitter(Qt::Horizontal);
    splitter_ = splitter;
    splitter_->setHandleWidth(1);
    splitter_->setChildrenCollapsible(false);
    sidebar_ = new Sidebar(store_.list(), store_, tests_, storage_, ui_, new StorageSidebarRow(storage_));
    sidebar_->setMinimumWidth(kSidebarMin);
    sidebar_->setMaximumWidth(kSidebarMax);

    detail_ = new QWidget;
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setMinimumWidth(kDetailMin);
    auto* detailColumn = new QVBoxLayout(detail_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    toolbar_ = new WindowToolbar(store_, tests_, storage_, ui_, shell_);
    detailColumn->addWidget(toolbar_);
    pageHost_ = new QWidget;
    auto* pageLayout = new QVBoxLayout(pageHost_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    detailColumn->addWidget(pageHost_, 1);

    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kSidebarIdeal, kDefaultWidth - kSidebarIdeal - 1});
    column->addWidget(splitter_, 1);
    // What isn't being saved, said once for the window, apart from any drive's reading.
    column->addWidget(new SaveProblemBar(store_));
    statusBar_ = new StatusBar(store_, state.schedule, state.services);
    column->addWidget(statusBar_);
    setCentralWidget(root);
    Sheets::setAnchor(this, toolbar_);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kDefaultWidth, kDefaultHeight);

    splitter->resized = [this] { fitSidebar(); };
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { sidebarSized_ = true; });
    connect(sidebar_, &Sidebar::neededWidthChanged, this, &MainWindowView::fitSidebar);

    toasts_ = new ToastStack(state_.toasts, pageHost_);
    // The arrow keys move through the drives from the start.
    sidebar_->list()->setFocus();

    connect(&ui_, &WindowUI::selectionChanged, this, &MainWindowView::refreshPage);
    connect(&ui_, &WindowUI::selectionChanged, this, &MainWindowView::refreshTitle);
    connect(&store_, &DriveStore::engineProblemChanged, this, &MainWindowView::refreshPage);
    connect(&store_, &DriveStore::engineProblemChanged, this, &MainWindowView::refreshTitle);
    connect(&store_.list(), &DriveList::drivesChanged, this, &MainWindowView::refreshPage);
    connect(&store_.list(), &DriveList::drivesChanged, this, &MainWindowView::refreshTitle);
    connect(&store_.kept(), &ReportStore::recordsChanged, this, &MainWindowView::refreshPage);
    connect(&store_.kept(), &ReportStore::recordsChanged, this, &MainWindowView::refreshTitle);
    connect(&storage_, &StorageCenter::reportChanged, this, &MainWindowView::refreshTitle);
    connect(&ui_, &WindowUI::sheetChanged, this, &MainWindowView::sheetStateChanged);
    connect(&ui_, &WindowUI::forgettingChanged, this, &MainWindowView::syncForget);
    refreshPage();
    refreshTitle();
    syncSheet();
    syncForget();
}

MainWindowView::~MainWindowView() {
    // The dialogs are children of the window; they must not clear the shared state as they go.
    if (sheet_) sheet_->disconnect(this);
    if (alert_) alert_->disconnect(this);
}

QWidget* MainWindowView::makePage() {
    switch (page_.kind) {
        case MainWindowRules::PageKind::systemData:
            return new StoragePage(storage_, state_.services);
        case MainWindowRules::PageKind::drive:
            return new DrivePage(page_.key, state_, ui_, shell_);
        default: {
            const auto empty = MainWindowRules::emptyState(page_.kind, store_.engineProblem());
            return new EmptyStateView(empty.title, empty.message, empty.symbol, Domain::tint());
        }
    }
}

void MainWindowView::fitSidebar() {
    const QList<int> sizes = splitter_->sizes();
    if (sidebarSized_ || sizes.size() != 2) return;
    const int width = MainWindowRules::sidebarWidth(sizes[0] + sizes[1], sidebar_->neededWidth());
    if (width != sizes[0]) splitter_->setSizes({width, sizes[0] + sizes[1] - width});
}

void MainWindowView::refreshPage() {
    const auto next = MainWindowRules::page(store_, ui_.selection());
    const auto problem = next.kind == MainWindowRules::PageKind::engineProblem ? store_.engineProblem() : std::nullopt;
    if (pageView_ && next == page_ && problem == pageProblem_) return;
    page_ = next;
    pageProblem_ = problem;
    // The old page may be the one whose action changed the selection: it goes once that is over.
    if (pageView_) {
        // Focus inside the page going away goes back to the drive list, not on round the window.
        if (pageView_->isAncestorOf(QApplication::focusWidget())) sidebar_->list()->setFocus(Qt::OtherFocusReason);
        pageHost_->layout()->removeWidget(pageView_);
        pageView_->hide();
        pageView_->deleteLater();
    }
    pageView_ = makePage();
    pageHost_->layout()->addWidget(pageView_);
    toasts_->raise();
}

void MainWindowView::refreshTitle() {
    const QString title = MainWindowRules::title(store_, ui_.selection());
    subtitle_ = MainWindowRules::subtitle(store_, ui_.selection(), storage_.report());
    setWindowTitle(MainWindowRules::windowTitle(store_, ui_.selection()));
    toolbar_->setTitle(title, subtitle_);
}

QWidget* MainWindowView::makeSheet(const WindowUI::Sheet& sheet, std::function<void()> dismiss) {
    switch (sheet.kind) {
        case WindowUI::Sheet::Kind::rename:
            return new RenameSheet(sheet.key, store_, std::move(dismiss));
        case WindowUI::Sheet::Kind::tests:
            return embedded(new TestsSheet(sheet.key, store_, tests_, state_.driveSelfTests, state_.services, shell_),
                            std::move(dismiss));
        case WindowUI::Sheet::Kind::results:
            return embedded(new ResultsSheet(sheet.key, store_, state_.services, shell_), std::move(dismiss));
    }
    return new QWidget;
}

QString MainWindowView::sheetTitle(const WindowUI::Sheet& sheet) const {
    const QString name = MainWindowRules::embedded(store_.name(sheet.key));
    switch (sheet.kind) {
        case WindowUI::Sheet::Kind::tests:
            return Sheets::title(QStringLiteral("Run Tests"), name);
        case WindowUI::Sheet::Kind::rename:
            return Sheets::title(QStringLiteral("Rename"), name);
        case WindowUI::Sheet::Kind::results:
            return Sheets::title(QStringLiteral("Test Results"), name);
    }
    return name;
}

void MainWindowView::sheetStateChanged() {
    // A sheet that closes while a run is unfinished leaves the run going without it; the toolbar
    // offers "Show Test" to bring it back.
    if (!ui_.sheet() && tests_.run() && !tests_.run()->finished) tests_.setSheetOpen(false);
    syncSheet();
}

void MainWindowView::syncSheet() {
    const auto& sheet = ui_.sheet();
    if (sheet_ && sameSheet(sheet, sheet_->objectName())) return;
    // Replaced or cleared: the one showing closes without touching the shared state.
    closeQuietly(sheet_);
    if (!sheet) return;

    auto* dialog = new QDialog(this);
    const QString identity = sheet->identity();
    dialog->setObjectName(identity);
    dialog->setWindowTitle(sheetTitle(*sheet));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QPointer<QDialog> guard(dialog);
    layout->addWidget(makeSheet(*sheet, [guard] {
        if (guard) guard->reject();
    }));
    connect(dialog, &QDialog::finished, this, [this, dialog, identity] {
        if (sheet_ == dialog) sheet_ = nullptr;
        dialog->deleteLater();
        // Closed by its own buttons, Escape or the window manager: no sheet shows any more.
        if (sameSheet(ui_.sheet(), identity)) ui_.setSheet(std::nullopt);
    });
    sheet_ = dialog;
    Sheets::attach(dialog);
    dialog->open();
}

void MainWindowView::syncForget() {
    const auto& key = ui_.forgetting();
    if (!key) {
        closeQuietly(alert_);
        return;
    }
    const QString title = MainWindowRules::forgetTitle(store_, key);
    if (alert_) {
        alert_->setText(title);
        return;
    }
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("forget"));
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(QString::fromUtf16(MainWindowRules::kForgetMessage));
    QPushButton* forget = alert->addButton(QStringLiteral("Forget"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    // A slip of a window's key must not reach Forget: it deletes the drive's history.
    Sheets::holdWindowKeys(alert);
    Sheets::returnFocus(alert);
    connect(alert, &QMessageBox::finished, this, [this, alert, forget] {
        if (alert_ == alert) alert_ = nullptr;
        alert->deleteLater();
        const auto pending = ui_.forgetting();
        if (alert->clickedButton() == forget && pending) store_.forget(*pending);
        ui_.setForgetting(std::nullopt);
    });
    alert_ = alert;
    alert->open();
}

void MainWindowView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QWindow* handle = windowHandle()) handle->setObjectName(QStringLiteral("main"));
    const OpenWindow opener = openWindow_;
    QPointer<MainWindowView> self(this);
    // Showing the window installs new actions in place of these, destroying the running one's
    // captures: each action works on copies of them.
    state_.opener.open = [opener, self] {
        const OpenWindow open = opener;
        const QPointer<MainWindowView> window = self;
        if (open) {
            open(QStringLiteral("main"));
        } else if (window) {
            window->show();
            window->raise();
            window->activateWindow();
        }
    };
    state_.opener.openHelp = [opener] {
        const OpenWindow open = opener;
        if (open) open(QStringLiteral("help"));
    };
    Automation::setReady(true);
}

}  // namespace halvora

#include "Views/moc_MainWindow.cpp"
