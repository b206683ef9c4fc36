// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Shell/SettingsParts.hpp"
#include "Model/DriveStore.hpp"
#include "Model/WindowOpener.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/MainWindow.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {

using Theme::TextStyle;
using namespace SettingsParts;

namespace {

// "Notify" and the row's small switch; a click on the text flips the switch too.
class NotifyGroup : public QWidget {
public:
    explicit NotifyGroup(bool on) {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(new TextLabel(QStringLiteral("Notify"), TextStyle::callout, Ink::secondary()), 0,
                     Qt::AlignVCenter);
        toggle_ = new Switch(true);
        toggle_->setObjectName(QStringLiteral("notify"));
        toggle_->setAccessibleName(QStringLiteral("Notifications for this drive"));
        // Set before the caller can reach toggle() and connect to it, so showing the stored state
        // isn't taken for a change and saved again.
        toggle_->setChecked(on);
        h->addWidget(toggle_, 0, Qt::AlignVCenter);
        setToolTip(QStringLiteral("Notifications for this drive"));
    }
    Switch* toggle() const { return toggle_; }

protected:
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so the position is checked: dragging off the text cancels. click() takes the same route as
    // using the switch itself, so the handler connected to toggled runs.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_->click();
    }

private:
    Switch* toggle_;
};

// Escape in the name field gives up the edit, as in a desktop's other inline edits, instead of
// reaching the window, whose Escape closes it with the typed text.
class EscapeGivesUpTheEdit : public QObject {
public:
    // The field is the parent, so the filter goes when a rebuild deletes the field.
    EscapeGivesUpTheEdit(QObject* field, std::function<void()> giveUp) : QObject(field), giveUp_(std::move(giveUp)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const bool escape = (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (!escape) return false;
        // One press of Escape arrives first as ShortcutOverride and then as KeyPress. Accepting
        // the first keeps it from being used up as a shortcut, so that the second is delivered
        // here; only that one calls giveUp_, which therefore runs once per press.
        event->accept();
        if (event->type() == QEvent::KeyPress) giveUp_();
        return true;
    }

private:
    std::function<void()> giveUp_;
};

bool isConnected(const DriveStore& store, const std::string& key) {
    const auto& drives = store.drives();
    return std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.key == key; });
}

}  // namespace

// Builds the header and an empty list once; after that only the rows change. Changes to the
// records or to the connected drives, and the rows' own actions, ask for a rebuild through
// rebuildSoon(), and rebuild() makes all the rows anew from the store. What has to survive a
// rebuild, namely which drive is being renamed and the text typed so far, is therefore held in
// renaming_ and newName_ and not in the widgets.
DrivesSettings::DrivesSettings(DriveStore& store, WindowUI& ui, QWidget* parent)
    : QWidget(parent), store_(store), ui_(ui) {
    SettingsForm form(this, kPaneHeight);
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new TextLabel(QStringLiteral("Drives seen"), TextStyle::headline, Ink::secondary()), 0,
                 Qt::AlignVCenter);
    h->addStretch(1);
    more_ = new MoreMenu(QStringLiteral("More"));
    more_->setObjectName(QStringLiteral("more"));
    QAction* forgetAll = more_->items()->addAction(QStringLiteral("Forget Disconnected Drives"));
    forgetAll->setObjectName(QStringLiteral("forgetDisconnected"));
    connect(forgetAll, &QAction::triggered, this, [this] { store_.forgetDisconnected(); });
    h->addWidget(more_, 0, Qt::AlignVCenter);

    SectionBox* box = form.section(header);
    auto* list = new QWidget;
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    box->add(list);

    connect(&store_.kept(), &ReportStore::recordsChanged, this, &DrivesSettings::rebuildSoon);
    connect(&store_.list(), &DriveList::drivesChanged, this, &DrivesSettings::rebuildSoon);
    rebuild();
}

// Rows call this from their own signal handlers, and rebuild() deletes those rows, so the work
// waits for the event loop. The flag folds requests into one: if the records and the drive list
// both change in one pass, the rows are made once. With this pane as the timer's context, nothing
// runs after it is destroyed.
void DrivesSettings::rebuildSoon() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a request made during it schedules another one.
        rebuildPending_ = false;
        rebuild();
    });
}

void DrivesSettings::rebuild() {
    // Worked out before the rows are deleted, since the focused field goes with them. It holds
    // when Rename has just asked for focus or when the user was already in a name field.
    const bool typing = focusName_ || qobject_cast<QLineEdit*>(focusWidget());
    focusName_ = false;
    // takeAt() hands over the item but leaves its widget alive, so both have to be deleted.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const DriveStore& store = store_;
    more_->items()->actions().first()->setEnabled(!store.list().seenBefore().empty());

    const auto records = SettingsRules::listOrder(store.records());
    if (records.empty()) {
        auto* empty = SettingsForm::note(QStringLiteral("Drives you connect show up here."), TextStyle::body);
        empty->setObjectName(QStringLiteral("noDrives"));
        rows_->addWidget(SettingsForm::padded(empty, kRowPadding, 10));
        return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Dividers go between rows only: three records get two.
        if (i > 0) rows_->addWidget(new Divider(kRowPadding, kRowPadding));
        rows_->addWidget(row(records[i], isConnected(store, records[i].key)));
    }
    // Puts the cursor back so that a drive connecting in the middle of typing doesn't interrupt
    // it. Rows that aren't being edited have a label with the same object name; asking for a
    // QLineEdit passes over those.
    if (typing && renaming_)
        if (auto* field = findChild<QLineEdit*>(QStringLiteral("name"))) field->setFocus();
}

QWidget* DrivesSettings::row(const DriveRecord& record, bool connected) {
    // A copy, because the handlers below outlive the list of records that rebuild() holds while it
    // makes the rows.
    const std::string key = record.key;
    // An empty renaming_ equals no key, so at most the row of one drive is in edit mode.
    const bool editing = renaming_ == key;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("drive:") + QString::fromStdString(key));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
    h->setSpacing(10);

    auto* text = new QWidget;
    auto* v = new QVBoxLayout(text);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    if (editing) {
        auto* field = new QLineEdit(newName_);
        field->setObjectName(QStringLiteral("name"));
        field->setPlaceholderText(QStringLiteral("Name"));
        field->setAccessibleName(QStringLiteral("Name"));
        field->setFixedWidth(200);
        // Each keystroke is kept outside the field, so the field made by the next rebuild starts
        // with the text typed so far.
        connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { newName_ = t; });
        connect(field, &QLineEdit::returnPressed, this, [this, key] { save(key); });
        field->installEventFilter(new EscapeGivesUpTheEdit(field, [this] {
            renaming_.reset();
            newName_.clear();
            focusName_ = true;
            rebuildSoon();
        }));
        v->addWidget(field);
    } else {
        auto* name = new TextLabel(SettingsRules::displayName(record), TextStyle::body);
        name->setObjectName(QStringLiteral("name"));
        v->addWidget(name);
    }
    auto* detail = new TextLabel(SettingsRules::detailLine(record, connected), TextStyle::caption, Ink::secondary());
    detail->setObjectName(QStringLiteral("detail"));
    detail->setMaxLines(0);  // all of it, over two lines where the buttons leave no room
    v->addWidget(detail);
    h->addWidget(text, 1, Qt::AlignVCenter);

    auto* notify = new NotifyGroup(record.notifications);
    // Looks the record up by key at the time of the change and touches just this one setting, then
    // saves.
    connect(notify->toggle(), &Switch::toggled, this, [this, key](bool on) {
        DriveStore& store = store_;
        store.editRecord(key, [on](DriveRecord& r) { r.notifications = on; });
        store.saveRecords();
    });
    h->addWidget(notify, 0, Qt::AlignVCenter);

    auto* rename = new Button(editing ? QStringLiteral("Save") : QStringLiteral("Rename"));
    rename->setObjectName(QStringLiteral("rename"));
    // The button is Save or Rename for its whole life, as editing is captured when the row is
    // made; the rebuild after either action replaces it with the other kind. Renaming starts from
    // the name the row displays.
    connect(rename, &QPushButton::clicked, this, [this, key, editing, name = SettingsRules::displayName(record)] {
        if (editing) {
            save(key);
            return;
        }
        // Another row's unsaved text goes.
        renaming_ = key;
        newName_ = name;
        focusName_ = true;
        rebuildSoon();
    });
    h->addWidget(rename, 0, Qt::AlignVCenter);

    if (!connected) {
        auto* forget = destructive(QStringLiteral("Forget"));
        forget->setObjectName(QStringLiteral("forget"));
        connect(forget, &QPushButton::clicked, this, [this, key] {
            // Nothing is forgotten here: the key is handed to the window's state before the main
            // window is opened.
            ui_.setForgetting(key);
            MainWindow::open();
        });
        h->addWidget(forget, 0, Qt::AlignVCenter);
    }
    return row;
}

// The edit mode ends before the store is told, so a rebuild that follows the rename shows a label
// again. key must not refer to the string inside renaming_, which the reset destroys; the callers
// pass their own copies. The closing request covers a rename that announces no change.
void DrivesSettings::save(const std::string& key) {
    renaming_.reset();
    store_.rename(key, newName_);
    rebuildSoon();
}

}  // namespace halvora
