// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/Sidebar.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

#include "Model/DriveList.hpp"
#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/FocusRing.hpp"
#include "ViewRules/MainWindowRules.hpp"
#include "Views/StatusBar.hpp"
#include "Views/WindowUI.hpp"

namespace halvora {

namespace {

// Draws the sidebar's list of drives and turns clicks and keys in it into the window's selection.
// Sidebar groups the drives by SidebarRules::sections() and keeps a DriveRow for each key, which
// it reuses when the sections change. Rows carry their tag as a dynamic property, through which a
// click is traced back to its row. The selection itself lives in WindowUI: select() only sets it,
// and the selectionChanged signal then marks the row and repaints the list. DriveRow paints from
// copies it takes in refresh(), so a change in the stores must reach refresh() before it can be
// seen.
constexpr const char* kTag = "halvoraSidebarTag";
constexpr int kDriveRowTrailing = 12;
constexpr int kDriveRowSpacing = 8;
constexpr int kIconWidth = 18;
constexpr qreal kIconPoints = 14;
constexpr qreal kMarkPoints = 13;
// The progress ring and the spinner are this wide, while a symbol takes
// Symbols::boxSide(kMarkPoints); markRect() picks between the two.
constexpr int kMarkSide = 14;
constexpr qreal kSelfTestLabelGap = 4;
constexpr qreal kLevelGap = 4;
// The least gap between the end of the name's area and whatever stands to its right.
constexpr int kMinFlexible = 4;
constexpr int kSectionHeight = 26;
constexpr qreal kSelectionInset = 8;
constexpr qreal kSelectionRadius = 6;
constexpr int kSpinnerStepMs = 100;

// The secondary tone leaves the switch and shares the return below it, so a colour comes back
// whatever the value. The result is resolved for the widget, so ask again at each paint instead of
// storing it.
QColor toneColor(SidebarRules::Mark::Tone tone, const QWidget* widget) {
    using Tone = SidebarRules::Mark::Tone;
    switch (tone) {
        case Tone::green: return Theme::green().resolve(widget);
        case Tone::orange: return Theme::orange().resolve(widget);
        case Tone::red: return Theme::red().resolve(widget);
        case Tone::secondary: break;
    }
    return Theme::secondaryLabel().resolve(widget);
}

// A null widget, or one without the property, gives an empty string, which Sidebar::select()
// ignores.
std::string tagOf(const QWidget* w) { return w ? w->property(kTag).toString().toStdString() : std::string(); }

}  // namespace

// Built once, because the DynamicColor holds the light and the dark colour together and each
// painter resolves it for its own widget.
const DynamicColor& Sidebar::selectionFill() {
    // The domain tint, soft enough for the row's own colours to stay readable on it.
    static const DynamicColor fill = [] {
        const DynamicColor tint = Domain::tint();
        QColor light = tint.light();
        QColor dark = tint.dark();
        light.setAlphaF(0.22f);
        dark.setAlphaF(0.34f);
        return Theme::dynamic(light, dark);
    }();
    return fill;
}

// ---------------------------------------------------------------------------------------------
// DriveRow

DriveRow::DriveRow(std::string key, const DriveList& list, DriveStore& checker, TestCenter& tests, WindowUI& ui,
                   QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      list_(list),
      checker_(checker),
      tests_(tests),
      ui_(ui),
      spin_(new SpinnerClock(
          kSpinnerStepMs, [this] { update(markRect().toAlignedRect()); }, this)) {
    // The tag by which Sidebar::rowAt() recognises this row under the mouse.
    setProperty(kTag, QString::fromStdString(key_));
    // The width hint is ignored: the row takes the width the list has, and a long name is elided
    // instead of widening the sidebar. The height stays at what sizeHint() says.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The row isn't visible yet, so this fills the copies without starting the spinner's clock.
    refresh();
}

// Sets 60 aside for the name; besides kLeading the parts come to 18 + 8 + 60 + 4 + 14 + 12 = 116.
// The height follows the font, a line plus 8, but doesn't go below kMinHeight.
QSize DriveRow::sizeHint() const {
    return {kLeading + kIconWidth + kDriveRowSpacing + 60 + kMinFlexible + kMarkSide + kDriveRowTrailing,
            std::max(kMinHeight, fontMetrics().height() + 8)};
}

// Copies what paintEvent() shows from the models into members, so it has to run after a change in
// them. The mark is read first because the accessible description and animate() both depend on it.
void DriveRow::refresh() {
    mark_ = SidebarRules::mark(list_, tests_, key_);
    name_ = MainWindowRules::embedded(list_.name(key_));
    bus_ = SidebarRules::busSymbol(list_, key_);
    opacity_ = SidebarRules::opacity(list_, key_);
    setAccessibleName(SidebarRules::accessibleLabel(list_, key_));
    // A test run's progress, else how far the drive's own self-test is.
    const QString value = SidebarRules::accessibleValue(tests_, key_);
    // The mark's help steps in only when there is no progress to tell and the mark has a text
    // label; otherwise the description is the value, which may be empty.
    setAccessibleDescription(value.isEmpty() && !mark_.label.isEmpty() ? mark_.help : value);
    animate();
    update();
}

// The clock runs only while the mark is a spinner and the row is visible, so hidden rows cause no
// timed repaints. Either condition can change alone, hence the calls from both refresh() and
// showEvent().
void DriveRow::animate() {
    spin_->setRunning(mark_.kind == SidebarRules::Mark::Kind::spinner && isVisible());
}

// A refresh() while the row was hidden left the clock stopped, so showing the row has to decide
// again.
void DriveRow::showEvent(QShowEvent*) { animate(); }
void DriveRow::hideEvent(QHideEvent*) { spin_->setRunning(false); }

// The mark's square, centred in height, with its right edge kDriveRowTrailing from the row's end.
// In a row 240 wide a ring or spinner starts at 240 - 12 - 14 = 214. The level, the label and the
// name are laid out leftwards from here.
QRectF DriveRow::markRect() const {
    const qreal side = mark_.kind == SidebarRules::Mark::Kind::symbol ? Symbols::boxSide(kMarkPoints) : kMarkSide;
    return {width() - kDriveRowTrailing - side, (height() - side) / 2, side, side};
}

void DriveRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so it dims icon, mark, label and name alike.
    p.setOpacity(opacity_);
    const qreal iconSide = Symbols::boxSide(kIconPoints);
    Symbols::paint(p, bus_, QRectF(kLeading + (kIconWidth - iconSide) / 2, (height() - iconSide) / 2, iconSide, iconSide),
                   Domain::tint().resolve(this));

    const QRectF mark = markRect();
    switch (mark_.kind) {
        case SidebarRules::Mark::Kind::progress:
            paintProgressRing(p, mark, mark_.fraction,
                              mark_.paused ? Theme::secondaryLabel().resolve(this) : Theme::accent(this),
                              Theme::chipHover().resolve(this));
            break;
        case SidebarRules::Mark::Kind::spinner:
            paintSpinner(p, mark, spin_->phase(), Theme::secondaryLabel().resolve(this));
            break;
        case SidebarRules::Mark::Kind::symbol:
            Symbols::paint(p, mark_.symbol, mark, toneColor(mark_.tone, this));
            if (mark_.level) Symbols::paint(p, mark_.level->symbol, levelRect(), toneColor(mark_.level->tone, this));
            break;
    }

    if (!mark_.label.isEmpty()) {
        p.setFont(Theme::font(Theme::TextStyle::caption));
        // The secondary ink doesn't keep 4.5 : 1 on the selection's fill; the primary does.
        p.setPen(property(Sidebar::kSelectedProperty).toBool() ? palette().color(QPalette::WindowText)
                                                              : Theme::secondaryLabel().resolve(this));
        p.drawText(labelRect(), Qt::AlignTrailing | Qt::AlignVCenter | Qt::TextSingleLine, mark_.label);
    }

    const QRectF name = nameRect();
    // A very narrow row leaves no room for the name; the icon and the mark are already painted by
    // then.
    if (name.width() <= 0) return;
    p.setFont(Theme::font(Theme::TextStyle::body));
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(p.font());
    const QString shown = DesignRules::elided(name_, Qt::ElideRight, name.width(),
                                              [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
    p.drawText(name, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Without a level the rect has no width but still sits at the mark's left edge, so labelRect() can
// go on from its left side in both cases.
QRectF DriveRow::levelRect() const {
    const QRectF mark = markRect();
    if (!mark_.level) return {mark.left(), mark.top(), 0, mark.height()};
    return {mark.left() - kLevelGap - mark.width(), mark.top(), mark.width(), mark.height()};
}

// With the mark at 214, no level and a label 30 wide, it starts at 214 - 4 - 30 = 180. It spans
// the row's height and leaves the centring to the text flags. Without a label it has no width and
// takes no gap.
QRectF DriveRow::labelRect() const {
    const QRectF before = levelRect();
    if (mark_.label.isEmpty()) return {before.left(), 0, 0, qreal(height())};
    const qreal width = QFontMetricsF(Theme::font(Theme::TextStyle::caption)).horizontalAdvance(mark_.label);
    return {before.left() - kSelfTestLabelGap - width, 0, width, qreal(height())};
}

// The room between icon and label: in the example above it ends at 180 - 4 = 176, and without a
// label at 214 - 4 = 210. It is clamped to 0, which paintEvent() tests for.
QRectF DriveRow::nameRect() const {
    const qreal x = kLeading + kIconWidth + kDriveRowSpacing;
    return {x, 0, std::max<qreal>(0, labelRect().left() - kMinFlexible - x), qreal(height())};
}

// Measured in the body font that paintEvent() draws with; event() compares it with nameRect() to
// tell whether the name was cut.
qreal DriveRow::nameWidth() const {
    return QFontMetricsF(Theme::font(Theme::TextStyle::body)).horizontalAdvance(name_);
}

// Counts the larger of the ring's and the symbol's side for the mark, so a change from one kind to
// the other doesn't alter the result by itself. Fractions are rounded up.
int DriveRow::neededWidth() const {
    const int mark = qCeil(std::max<qreal>(kMarkSide, Symbols::boxSide(kMarkPoints)));
    const int level = mark_.level ? qCeil(kLevelGap + Symbols::boxSide(kMarkPoints)) : 0;
    return kLeading + kIconWidth + kDriveRowSpacing + qCeil(nameWidth()) + kMinFlexible + level + mark +
           kDriveRowTrailing;
}

// The areas are tried from the mark inwards and the first hit wins. The rect given to showText()
// makes Qt hide the tip once the mouse leaves that area.
bool DriveRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The mark says the drive's state; a name cut short is whole over the rest of the row.
        auto* help = static_cast<QHelpEvent*>(event);
        if (markRect().contains(help->pos()) && !mark_.help.isEmpty())
            QToolTip::showText(help->globalPos(), mark_.help, this, markRect().toAlignedRect());
        else if (mark_.level && levelRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), mark_.level->help, this, levelRect().toAlignedRect());
        else if (nameWidth() > nameRect().width())
            QToolTip::showText(help->globalPos(), name_, this, rect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// Builds a new menu from the rules on each call; the parent owns it. The connections use the menu
// as their context and end with it. Rename and forget reach ui_ through this row, so the menu must
// not outlive the row.
QMenu* DriveRow::contextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    using Kind = SidebarRules::ContextItem::Kind;
    for (const auto& item : SidebarRules::contextMenu(list_, key_)) {
        if (item.kind == Kind::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        // Copied for the lambdas, which run later, when an entry is chosen.
        const std::string key = key_;
        DriveStore* checker = &checker_;
        switch (item.kind) {
            case Kind::checkNow:
                connect(action, &QAction::triggered, menu, [checker, key] { checker->check(key, true); });
                break;
            case Kind::rename:
                connect(action, &QAction::triggered, menu, [this, key] { ui_.setSheet(WindowUI::Sheet::rename(key)); });
                break;
            case Kind::forget:
                connect(action, &QAction::triggered, menu, [this, key] { ui_.setForgetting(key); });
                break;
            case Kind::divider: break;
        }
    }
    return menu;
}

void DriveRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenu(this);
    // popup() returns at once, so the menu can't be deleted here and does it itself on closing. If
    // the row goes first, the menu goes with it as its child.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
// Sidebar

namespace {

// The rows' container: paints the selection behind the selected row.
class SidebarList : public QWidget {
public:
    // The list takes the keyboard focus itself, and Sidebar::eventFilter() turns the arrow keys
    // into moves of the selection.
    explicit SidebarList(const Sidebar* sidebar) : sidebar_(sidebar) {
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QString::fromUtf16(SidebarRules::kHeader));
    }

protected:
    // A parent paints before its children, so the fill lies beneath the row's icon and text.
    void paintEvent(QPaintEvent*) override {
        const QWidget* row = sidebar_->selectedRow();
        const bool ring = FocusRing::shown(this);
        if (!row && !ring) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!row) {  // nothing chosen yet: the ring is around the list
            FocusRing::paint(p, this, QRectF(rect()).adjusted(kSelectionInset, 1, -kSelectionInset, -1), kSelectionRadius);
            return;
        }
        // Rows are direct children of the list, so their geometry is already in its coordinates.
        const QRectF r = QRectF(row->geometry()).adjusted(kSelectionInset, 1, -kSelectionInset, -1);
        fillRounded(p, r, kSelectionRadius, Sidebar::selectionFill().resolve(this));
        // The arrow keys move the selection: the ring is around it.
        if (ring) FocusRing::paint(p, this, r, kSelectionRadius);
    }

private:
    const Sidebar* sidebar_;
};

// Returned without a parent; adding it to the list's layout gives it one.
QWidget* sectionHeader(const QString& title) {
    auto* header = new QWidget;
    header->setFixedHeight(kSectionHeight);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(DriveRow::kLeading, 0, kDriveRowTrailing, 2);
    auto* label = new TextLabel(title, Theme::TextStyle::caption, Ink::secondary());
    label->setTextStyle(Theme::TextStyle::caption, QFont::DemiBold);
    layout->addWidget(label, 1, Qt::AlignBottom);
    header->setAccessibleName(title);
    return header;
}

}  // namespace

Sidebar::Sidebar(const DriveList& list, DriveStore& checker, TestCenter& tests, StorageCenter& storage, WindowUI& ui,
                 QWidget* systemDataRow, QWidget* parent)
    : QWidget(parent),
      driveList_(list),
      checker_(checker),
      ui_(ui),
      tests_(tests),
      storage_(storage),
      systemDataRow_(systemDataRow) {
    setObjectName(QStringLiteral("sidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setMinimumHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(DriveRow::kLeading, 0, kDriveRowTrailing, 0);
    row->setSpacing(kDriveRowSpacing);
    row->addWidget(new TextLabel(QString::fromUtf16(SidebarRules::kHeader), Theme::TextStyle::headline), 1);
    DriveStore* s = &checker_;
    checkAll_ = new IconButton(QStringLiteral("arrow.clockwise"), QString::fromUtf16(SidebarRules::kCheckAllHelp),
                               std::nullopt, 24, [s] { s->checkAll(true); });
    addWithOutset(row, checkAll_, Qt::AlignVCenter);
    layout->addWidget(header);

    // In this class list_ is the widget that holds the rows and driveList_ is the model; in
    // DriveRow, list_ is the model.
    list_ = new SidebarList(this);
    stack_ = new QVBoxLayout(list_);
    stack_->setContentsMargins(0, 0, 0, 8);
    stack_->setSpacing(0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width. With rows that ignore their width hint and no
    // horizontal bar, long names are cut instead of scrolled sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);  // the list in it takes the focus
    scroll_->setWidget(list_);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns this fill on. With both fills off, the ground
    // painted by Sidebar::paintEvent() shows through.
    list_->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);
    // DriveRow leaves mouse presses unhandled, so Qt passes them up to the list, where one filter
    // sees both clicks and keys.
    list_->installEventFilter(this);

    // Adopted once and kept: rebuild() takes this row out of the layout and puts it back, but
    // doesn't retire it as it does the others.
    systemDataRow_->setParent(list_);
    systemDataRow_->setProperty(
        kTag, QString::fromLatin1(WindowUI::kSystemData.data(), qsizetype(WindowUI::kSystemData.size())));
    systemDataRow_->setMinimumHeight(DriveRow::kMinHeight);

    // Any row that comes, goes, moves or changes may change the sections (a drive that leaves keeps
    // its place in the list, now the first seen before); where they stay, the rows are read again.
    driveList_.followRows(this, &Sidebar::rebuild);
    connect(&tests_, &TestCenter::runChanged, this, &Sidebar::refreshRows);
    connect(&tests_, &TestCenter::pausedChanged, this, &Sidebar::refreshRows);
    connect(&checker_, &DriveStore::checkingAllChanged, this,
            [this] { checkAll_->setEnabled(!checker_.checkingAll()); });
    connect(&ui_, &WindowUI::selectionChanged, this, [this] {
        // Marked before the repaint, because DriveRow::paintEvent() picks the label's colour by
        // this property.
        markSelection();
        list_->update();
        if (QWidget* row = selectedRow()) scroll_->ensureWidgetVisible(row, 0, 0);
    });
    // The signal only tells of changes, so the state at the start is read here.
    checkAll_->setEnabled(!checker_.checkingAll());
    rebuild();
}

// Brings the rows in line with the drives. When the sections are the same, only the rows' contents
// are read again; otherwise the layout is emptied and filled anew, with existing rows moved over.
// The test for headers makes the first call build even if the sections come back empty, as
// sections_ is at the start.
void Sidebar::rebuild() {
    auto sections = SidebarRules::sections(driveList_);
    if (sections == sections_ && !headers_.empty()) {
        refreshRows();
        return;
    }
    sections_ = std::move(sections);
    // Rows and headers that go are deleted once the current event is over: a row's own context
    // menu may be what changed the list.
    const auto retire = [](QWidget* w) {
        w->hide();
        w->deleteLater();
    };
    while (QLayoutItem* item = stack_->takeAt(0)) delete item;
    // Deleting the layout's items left their widgets alive, so the headers are retired here.
    for (QWidget* h : headers_) retire(h);
    headers_.clear();

    std::map<std::string, DriveRow*> kept;
    for (const auto& section : sections_) {
        QWidget* header = sectionHeader(section.title);
        headers_.push_back(header);
        stack_->addWidget(header);
        for (const auto& key : section.keys) {
            DriveRow* row;
            if (auto it = rows_.find(key); it != rows_.end()) {
                row = it->second;
                // Rows are taken out of rows_ as they are reused, so what is left after the loop
                // belongs to drives no longer listed.
                rows_.erase(it);
            } else {
                row = new DriveRow(key, driveList_, checker_, tests_, ui_, list_);
            }
            kept[key] = row;
            stack_->addWidget(row);
        }
        if (section.systemData) stack_->addWidget(systemDataRow_);
    }
    for (auto& [key, row] : rows_) retire(row);
    rows_ = std::move(kept);
    // Keeps the rows at the top when the list is taller than they need.
    stack_->addStretch(1);
    refreshRows();
    // New rows have no mark yet, and the selected key may just have gained or lost its row.
    markSelection();
    list_->update();
}

// Writes the property only where it differs, since each write sends a change event. It doesn't
// repaint; both callers update the list afterwards.
void Sidebar::markSelection() {
    const QWidget* selected = selectedRow();
    for (QWidget* row : rows())
        if (row && row->property(kSelectedProperty).toBool() != (row == selected))
            row->setProperty(kSelectedProperty, row == selected);
}

// Refreshes first and measures after, because neededWidth() uses the name and level just read.
// Rows that need 180 and 210 and a system data row of 195 give 210, and the signal goes out only
// if that differs from the last result.
void Sidebar::refreshRows() {
    for (auto& [key, row] : rows_) row->refresh();
    int need = 0;
    for (const auto& [key, row] : rows_) need = std::max(need, row->neededWidth());
    need = std::max(need, systemDataRow_->sizeHint().width());
    if (need == neededWidth_) return;
    neededWidth_ = need;
    emit neededWidthChanged();
}

DriveRow* Sidebar::row(const std::string& key) const {
    const auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second;
}

// In the order of the sections. An entry is null if its tag has no row, so callers have to check.
std::vector<QWidget*> Sidebar::rows() const {
    std::vector<QWidget*> out;
    for (const auto& tag : SidebarRules::tags(sections_))
        out.push_back(tag == WindowUI::kSystemData ? systemDataRow_ : row(tag));
    return out;
}

QStringList Sidebar::sectionTitles() const {
    QStringList out;
    for (const auto& s : sections_) out << s.title;
    return out;
}

// Null when nothing is selected or the selected drive has no row; the list then paints no fill.
QWidget* Sidebar::selectedRow() const {
    const auto& selection = ui_.selection();
    if (!selection) return nullptr;
    if (*selection == WindowUI::kSystemData) return systemDataRow_;
    return row(*selection);
}

// Marking and scrolling are left to the selectionChanged handler, so a selection made elsewhere
// takes the same path.
void Sidebar::select(const std::string& tag) {
    if (!tag.empty()) ui_.setSelection(tag);
}

// With toEnd, the sign of offset picks the first or the last row. Without a selection in the list,
// Down starts at the first row and Up at the last. Otherwise the step is clamped: with three rows,
// Down on the last gives clamp(3, 0, 2) = 2 and stays there.
void Sidebar::move(int offset, bool toEnd) {
    const auto tags = SidebarRules::tags(sections_);
    if (tags.empty()) return;
    const auto& selection = ui_.selection();
    const auto at = selection ? std::find(tags.begin(), tags.end(), *selection) : tags.end();
    std::ptrdiff_t index;
    if (toEnd)
        index = offset < 0 ? 0 : std::ptrdiff_t(tags.size()) - 1;
    else if (at == tags.end())
        index = offset < 0 ? std::ptrdiff_t(tags.size()) - 1 : 0;
    else
        index = std::clamp<std::ptrdiff_t>((at - tags.begin()) + offset, 0, std::ptrdiff_t(tags.size()) - 1);
    select(tags[std::size_t(index)]);
}

// childAt() returns the deepest widget, so this climbs until one has a tag. Section headers have
// none, and a click on them gives null.
QWidget* Sidebar::rowAt(QPoint listPos) const {
    for (QWidget* w = list_->childAt(listPos); w && w != list_; w = w->parentWidget())
        if (w->property(kTag).isValid()) return w;
    return nullptr;
}

// Returning true keeps the event from the list itself; keys not named here go on to their usual
// handling.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        list_->setFocus(Qt::MouseFocusReason);
        // A right click opens the row's menu without selecting it.
        if (mouse->button() == Qt::LeftButton)
            if (QWidget* row = rowAt(mouse->position().toPoint())) select(tagOf(row));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up: move(-1, false); return true;
            case Qt::Key_Down: move(1, false); return true;
            case Qt::Key_Home: move(-1, true); return true;
            case Qt::Key_End: move(1, true); return true;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Asks for the cached storage data on each showing, not just the first.
void Sidebar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    storage_.loadCached();
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRect(p, QRectF(rect()), Theme::inset().resolve(this));
}

}  // namespace halvora

#include "Views/moc_Sidebar.cpp"
