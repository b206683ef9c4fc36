// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/Toolbar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Model/DriveStore.hpp"
#include "Model/Records.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/WindowUI.hpp"

namespace halvora {

namespace {

// Shows the window's title beside a row of action buttons and a More menu. ToolbarRules decides
// what each button says and whether it is enabled or shown; refresh() asks it for the whole bar
// and copies the answers onto the widgets through this helper. Signals from the selection, the
// drive list, the kept reports, the tests and the storage centre lead back to refresh(), so a
// click handler just starts its action and leaves the buttons alone. refresh() also leaves
// menuKey_ behind, from which the More menu is filled when it opens.
void apply(ToolbarButton* button, const ToolbarRules::Button& rule) {
    button->setLabel({rule.title, rule.symbol, rule.enabled});
    button->setEnabled(rule.enabled);
    button->setToolTip(rule.help);
    button->setAccessibleDescription(rule.help);
    button->setVisible(rule.shown);
}

}  // namespace

WindowToolbar::WindowToolbar(DriveStore& store, TestCenter& tests, StorageCenter& storage, WindowUI& ui,
                             ShellServices& shell, QWidget* parent)
    : QWidget(parent),
      store_(store),
      ui_(ui),
      tests_(tests),
      storage_(storage),
      shell_(shell),
      title_(new TextLabel({}, Theme::TextStyle::headline)),
      subtitle_(new TextLabel({}, Theme::TextStyle::caption, Ink::secondary())),
      scanAgain_(new ToolbarButton({})),
      checkNow_(new ToolbarButton({})),
      eject_(new ToolbarButton({})),
      runTests_(new ToolbarButton({}, DynamicColor(Theme::actionColor()))),
      more_(new MoreMenu(QString::fromUtf16(ToolbarRules::kMoreHelp))) {
    setObjectName(QStringLiteral("toolbar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 12, 0);
    layout->setSpacing(6);

    auto* titles = new QWidget;
    auto* column = new QVBoxLayout(titles);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Equal stretches above and below centre the two labels as a pair, or the title alone while
    // the subtitle is hidden.
    column->addStretch(1);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addStretch(1);
    // Ignored drops the text's width hint: the titles take whatever the buttons leave, and a long
    // drive name can't push the buttons out.
    titles->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(titles, 1);
    // The list's type is spelled out because the pointers have different classes, from which no
    // common element type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{scanAgain_, checkNow_, eject_, runTests_, more_})
        layout->addWidget(w, 0, Qt::AlignVCenter);
    Theme::setControlSize(more_, Theme::ControlSize::large);

    connect(scanAgain_, &QPushButton::clicked, this, [this] { storage_.scan(); });
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        // The selection is read at the click, not when connecting; with nothing selected the click
        // does nothing.
        if (const auto& selection = ui_.selection()) store_.check(*selection, true);
    });
    connect(eject_, &QPushButton::clicked, this, [this] {
        // Goes through the drive lookup, so a selected key for which the store has no drive ejects
        // nothing.
        if (const auto drive = store_.drive(ui_.selection())) store_.eject(drive->key);
    });
    connect(runTests_, &QPushButton::clicked, this, [this] { ui_.runTests(); });
    connect(more_->items(), &QMenu::aboutToShow, this, &WindowToolbar::fillMoreMenu);

    connect(&ui_, &WindowUI::selectionChanged, this, &WindowToolbar::refresh);
    connect(&store_.list(), &DriveList::drivesChanged, this, &WindowToolbar::refresh);
    // A loop can connect these since the signals share one member pointer type; one with other
    // parameters would need its own connect.
    for (auto signal : {&ReportStore::checkingChanged, &ReportStore::reportsChanged, &ReportStore::recordsChanged})
        connect(&store_.kept(), signal, this, &WindowToolbar::refresh);
    connect(&tests_, &TestCenter::runChanged, this, &WindowToolbar::refresh);
    for (auto signal : {&StorageCenter::scanningChanged, &StorageCenter::cleaningChanged})
        connect(&storage_, signal, this, &WindowToolbar::refresh);
    // The signals report later changes only, so the first state has to be fetched here.
    refresh();
}

QSize WindowToolbar::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

void WindowToolbar::setTitle(const QString& title, const QString& subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

void WindowToolbar::refresh() {
    const auto bar = ToolbarRules::toolbar(store_, ui_.selection(), tests_, storage_);
    apply(scanAgain_, bar.scanAgain);
    apply(checkNow_, bar.checkNow);
    apply(eject_, bar.eject);
    apply(runTests_, bar.runTests);
    more_->setVisible(!bar.systemData);
    // Stored even while the menu is hidden; the next line and fillMoreMenu() both read it, so it
    // must be set before them.
    menuKey_ = bar.menuKey;
    // A drive menu without a drive has no items: there is nothing to open.
    more_->setEnabled(!ToolbarRules::moreMenu(store_, menuKey_).empty());
}

// Runs each time the menu is about to show. Clearing deletes the old actions, which the menu owns,
// and their connections go with them, so handlers don't pile up.
void WindowToolbar::fillMoreMenu() {
    QMenu* menu = more_->items();
    menu->clear();
    using Kind = ToolbarRules::MenuItem::Kind;
    const auto key = menuKey_;
    for (const auto& item : ToolbarRules::moreMenu(store_, key)) {
        if (item.kind == Kind::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        // Dividers have been skipped by now, and without a key the rules give no items, so the key
        // is set here. The handlers capture this copy: an action stays with the drive its menu was
        // built for, even if a refresh changes menuKey_ meanwhile.
        const std::string k = *key;
        switch (item.kind) {
            case Kind::rename:
                connect(action, &QAction::triggered, this, [this, k] { ui_.setSheet(WindowUI::Sheet::rename(k)); });
                break;
            case Kind::exportReport:
                connect(action, &QAction::triggered, this, [this, k] { shell_.exportReport(k); });
                break;
            case Kind::notifications:
                action->setCheckable(true);
                // Set before toggled is connected; the other way round, opening the menu for a
                // checked item would itself edit and save the record.
                action->setChecked(item.checked);
                connect(action, &QAction::toggled, this, [this, k](bool on) {
                    store_.editRecord(k, [on](DriveRecord& r) { r.notifications = on; });
                    store_.saveRecords();
                });
                break;
            case Kind::forget:
                connect(action, &QAction::triggered, this, [this, k] { ui_.setForgetting(k); });
                break;
            // Handled before the switch; listed so that the switch names this kind too without a
            // default.
            case Kind::divider: break;
        }
    }
}

void WindowToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A line one unit high along the bottom edge: at a height of 40 it covers 39 to 40.
    fillRect(p, QRectF(0, height() - 1, width(), 1), Theme::hairline().resolve(this));
}

}  // namespace halvora

#include "Views/moc_Toolbar.cpp"
