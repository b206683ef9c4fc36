// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/StoragePage.hpp"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtMath>

#include "Model/Platform.hpp"
#include "Model/Wording.hpp"
#include "Views/ActivitySpinner.hpp"
#include "Views/CleanSheet.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/Sidebar.hpp"
#include "Views/StorageCategoryRow.hpp"

namespace halvora {

using Theme::TextStyle;
namespace Rules = StoragePageRules;

namespace {

constexpr int kColumnWidth = 868;
constexpr int kPageSectionSpacing = 16;
// Milliseconds for the eased scroll in followScrollTarget; with animated_ off the bar jumps and
// this has no effect.
constexpr int kScrollMs = 350;

// A place in the page's column that holds one view or none; empty, it takes no room.
QWidget* makeSlot() {
    // The slot is returned without a parent, so the caller has to add it to a layout that takes
    // ownership. column() gives it the box layout that fill() later uses without a null check, so
    // only widgets made here should be passed to fill().
    auto* slot = new QWidget;
    column(slot, 0);
    slot->hide();
    return slot;
}

// Replaces whatever the slot holds and hands the new content back with its own type, so the caller
// can store the pointer in the same statement. The old widget is deleted at once: a member still
// pointing at it dangles until it is overwritten. A bare nullptr has no type to deduce, hence the
// explicit template argument in some calls.
template <class W>
W* fill(QWidget* slot, W* content) {
    QLayout* layout = slot->layout();
    // takeAt() passes ownership of the layout item to this loop, and an item does not own its
    // widget. Both are deleted, or the old widget would stay behind as a child of the slot.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content) {
        layout->addWidget(content);
        content->show();  // now, not on the next turn of the event loop
    }
    slot->setVisible(content != nullptr);
    return content;
}

}  // namespace

// Returns a dynamic colour rather than a fixed one; BreakdownBar resolves it against itself at
// each paint. The switch has no default, so a compiler can warn about a new enumerator, and the
// return after it covers values outside the enumeration.
DynamicColor segmentColor(StorageRules::SegmentColor color) {
    switch (color) {
        case StorageRules::SegmentColor::green: return Theme::green();
        case StorageRules::SegmentColor::teal: return Theme::teal();
        case StorageRules::SegmentColor::orange: return Theme::orange();
        case StorageRules::SegmentColor::slate: return Theme::secondaryLabel();
        case StorageRules::SegmentColor::gray: return Theme::grey();
        case StorageRules::SegmentColor::tertiaryLabel: return Theme::tertiaryLabel();
    }
    return Theme::grey();
}

// ---------------------------------------------------------------------------------------------
// BreakdownBar, BreakdownLegend

BreakdownBar::BreakdownBar(std::vector<StorageRules::Segment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The corners outside the rounded clip are never painted, so what lies behind the bar shows
    // through there.
    setAttribute(Qt::WA_NoSystemBackground);
}

// Clips to a pill whose radius is half the height, then fills the pieces edge to edge. barPieces
// must keep the order of segments_ and return no more pieces than there are segments, because the
// index of a piece also picks its colour.
void BreakdownBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(rect());
    p.setClipPath(continuousRoundedRect(bar, bar.height() / 2));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const auto pieces = Rules::barPieces(segments_, bar.width());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        QRectF piece(pieces[i].x, 0, pieces[i].width, bar.height());
        // Mirrors the piece inside the bar. In a bar 100 wide, a piece from 0 to 30 has its right
        // edge at 30 and moves to start at 70.
        if (rtl) piece.moveLeft(bar.width() - piece.right());
        const QColor c = segmentColor(segments_[i].color).resolve(this);
        // The soft gradient of the colour: a little lighter at the top.
        QLinearGradient soft(piece.topLeft(), piece.bottomLeft());
        soft.setColorAt(0, c.lighter(112));
        soft.setColorAt(1, c);
        fillRect(p, piece, soft);
    }
}

// The cells are plain children placed by place(), not by a layout. The legend therefore has to
// report its own height, through heightForWidth() and the two size hints.
BreakdownLegend::BreakdownLegend(const std::vector<StorageRules::Segment>& segments, QWidget* parent)
    : QWidget(parent) {
    const QFont callout = Theme::font(TextStyle::callout);
    for (const auto& s : segments) {
        auto* cell = new QWidget(this);
        auto* h = row(cell, 6);
        h->addWidget(new SymbolView(s.glyph, callout.pixelSize(), Ink(segmentColor(s.color))), 0, Qt::AlignVCenter);
        auto* title = new TextLabel(s.title, TextStyle::callout);
        h->addWidget(title, 0, Qt::AlignVCenter);
        h->addWidget(new TextLabel(byteString(s.bytes), TextStyle::callout, Ink::secondary()), 0, Qt::AlignVCenter);
        h->addStretch(1);
        cell->setAccessibleName(s.title + QStringLiteral(", ") + byteString(s.bytes));
        cell->setObjectName(s.id);
        cells_.push_back(cell);
    }
    setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    QSizePolicy policy = sizePolicy();
    // sizePolicy() returns a copy, so the flag counts only once the copy is set again. Without it
    // a parent layout would not ask heightForWidth(), and a legend wrapped onto more rows would
    // not get the height it needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The number of rows is rounded up: five cells in two columns give (5 + 2 - 1) / 2 = 3 rows, with
// two gaps of 4 between them. The first cell's height stands for all of them. legendColumns has to
// return at least 1 for any width, zero included, since it is the divisor.
int BreakdownLegend::heightForWidth(int width) const {
    if (cells_.empty()) return 0;
    const int columns = Rules::legendColumns(width);
    const int rows = (int(cells_.size()) + columns - 1) / columns;
    return rows * cells_.front()->sizeHint().height() + (rows - 1) * 4;
}

// Prefers the width of a single legend column, with the height the cells need at that width.
QSize BreakdownLegend::sizeHint() const {
    const int w = int(Rules::kLegendColumn);
    return {w, heightForWidth(w)};
}

// A minimum width of zero lets the page narrow the legend freely, while the minimum height follows
// the width it has now, so no row is squeezed away.
QSize BreakdownLegend::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : 0)}; }

void BreakdownLegend::resizeEvent(QResizeEvent* event) {
    place(event->size().width());
    QWidget::resizeEvent(event);
}

// Fills the grid row by row, using the same column count, cell height and gap of 4 as
// heightForWidth(). Change one and the other must follow, or the cells no longer fit the height
// that was reported.
void BreakdownLegend::place(int width) {
    if (cells_.empty()) return;
    const int columns = Rules::legendColumns(width);
    std::vector<double> natural;
    for (const QWidget* cell : cells_) natural.push_back(cell->sizeHint().width());
    // A long title ("Kept by the system") takes room a short one beside it leaves.
    const auto widths = Rules::legendColumnWidths(width, columns, natural);
    const int h = cells_.front()->sizeHint().height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        // With three columns, the cell at index 4 lands in column 1 of row 1, both counted from
        // zero.
        const int c = int(i) % columns, r = int(i) / columns;
        double left = 0;
        // The offset is summed unrounded and rounded once, so errors don't build up. Leaving the
        // spacing aside, two columns of 100.4 put the third at 201; rounding each first would put
        // it at 200.
        for (int k = 0; k < c; ++k) left += widths[std::size_t(k)] + Rules::kLegendSpacing;
        int x = qRound(left);
        const int w = qRound(widths[std::size_t(c)]);
        if (rtl) x = width - x - w;
        cells_[i]->setGeometry(x, r * (h + 4), w, h);
    }
}

// ---------------------------------------------------------------------------------------------
// StorageSummaryCard

StorageSummaryCard::StorageSummaryCard(const StorageReport& report, Platform::Services& services, QWidget* parent)
    : ContentCard(std::nullopt, 16, nullptr, parent), report_(report), services_(services) {
    auto* content = new QWidget;
    auto* h = row(content, 12);
    auto* symbol = new SymbolView(QStringLiteral("square.stack.3d.up.fill"), 28, Ink(Domain::tint()));
    symbol->setFrame(QSize(32, qCeil(Symbols::boxSide(28))));
    h->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QWidget;
    auto* v = column(texts, 4);
    auto* total = new TextLabel(Rules::hiddenData(report), TextStyle::title2);
    total->setTextStyle(TextStyle::title2, QFont::Bold);
    v->addWidget(total);
    auto* summary = new TextLabel(StorageRules::summary(report), TextStyle::body);
    summary->setMaxLines(0);
    v->addWidget(summary);
    meta_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    v->addWidget(meta_);
    const auto segments = StorageRules::segments(report);
    // A report without segments gets neither bar nor legend, nor the spacing that sets them off.
    if (!segments.empty()) {
        v->addSpacing(8);
        bar_ = new BreakdownBar(segments);
        v->addWidget(bar_);
        v->addSpacing(2);
        legend_ = new BreakdownLegend(segments);
        v->addWidget(legend_);
    }
    h->addWidget(texts, 1, Qt::AlignTop);
    layout()->addWidget(content);
    // Fills the line before the card is first shown, so the first layout already measures real
    // text.
    refreshMeta();

    // One element for assistive technology, made of what it shows.
    setAccessibleName(total->text() + QStringLiteral(". ") + summary->text());
    // Every 30 seconds, but only while the card is visible: the timer is started in showEvent()
    // and stopped in hideEvent().
    refresh_.setInterval(30'000);
    connect(&refresh_, &QTimer::timeout, this, &StorageSummaryCard::refreshMeta);
}

// Rebuilds the line from the same report against the current time. The report itself doesn't
// change during the card's life; a new one brings a new card through rebuildReport().
void StorageSummaryCard::refreshMeta() {
    meta_->setParts(StorageRules::metaLineParts(report_, services_.now()), QString::fromUtf16(kFactSeparator));
}

void StorageSummaryCard::showEvent(QShowEvent* event) {
    // The line may be as old as the time the card spent hidden, so it is brought up to date at
    // once instead of after the first interval.
    refreshMeta();
    refresh_.start();
    ContentCard::showEvent(event);
}

void StorageSummaryCard::hideEvent(QHideEvent* event) {
    refresh_.stop();
    ContentCard::hideEvent(event);
}

// ---------------------------------------------------------------------------------------------
// UnreadableFoldersCard

UnreadableFoldersCard::UnreadableFoldersCard(const StorageReport& report, StorageCenter&, QWidget* parent)
    : ContentCard(std::nullopt, 16, nullptr, parent) {
    auto* content = new QWidget;
    auto* h = row(content, 12);
    const int title2 = Theme::font(TextStyle::title2).pixelSize();
    auto* symbol = new SymbolView(QStringLiteral("lock.shield"), title2, Ink(Domain::tint()));
    // The frame is 32 wide as in StorageSummaryCard, with the same padding and row spacing, so the
    // texts of the two cards start at the same edge although the symbols differ in size.
    symbol->setFrame(QSize(32, qCeil(Symbols::boxSide(title2))));
    h->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* v = column(texts, 8);
    message_ = new TextLabel(Rules::unreadableFoldersText(report), TextStyle::body);
    message_->setMaxLines(0);
    v->addWidget(message_);
    h->addWidget(texts, 1, Qt::AlignTop);
    layout()->addWidget(content);
}

// ---------------------------------------------------------------------------------------------
// StorageSidebarRow

StorageSidebarRow::StorageSidebarRow(StorageCenter& center, QWidget* parent) : QWidget(parent), center_(center) {
    auto* h = row(this, 8, {14, 0, 12, 0});  // the drive rows' insets, so the total lines up with their marks
    auto* symbol = new SymbolView(QStringLiteral("square.stack.3d.up"), 13, Ink(Domain::tint()));
    symbol->setFrame(QSize(18, qCeil(Symbols::boxSide(13))));
    h->addWidget(symbol, 0, Qt::AlignVCenter);
    h->addWidget(new TextLabel(QStringLiteral("System Data"), TextStyle::body), 0, Qt::AlignVCenter);
    h->addStretch(1);
    spinner_ = new ActivitySpinner(Theme::ControlSize::mini, QSize(14, 14));
    total_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    h->addWidget(spinner_, 0, Qt::AlignVCenter);
    h->addWidget(total_, 0, Qt::AlignVCenter);
    setMinimumHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("System Data"));
    // Both signals lead to sync(), which reads everything afresh from the center, so it doesn't
    // matter which of them arrives first.
    connect(&center_, &StorageCenter::scanningChanged, this, &StorageSidebarRow::sync);
    connect(&center_, &StorageCenter::reportChanged, this, &StorageSidebarRow::sync);
    sync();
}

// The vertical policy is Fixed, which makes the hint's height the row's actual height; it has to
// respect the minimum of 36 itself.
QSize StorageSidebarRow::sizeHint() const { return {QWidget::sizeHint().width(), std::max(36, QWidget::sizeHint().height())}; }

// Spinner and total take turns. During a scan the spinner shows even if an earlier total is known;
// afterwards the total shows if there is a report, and with neither scan nor report both stay
// hidden.
void StorageSidebarRow::sync() {
    const bool scanning = center_.scanning();
    const auto& report = center_.report();
    spinner_->setVisible(scanning);
    total_->setVisible(!scanning && report.has_value());
    total_->setText(report ? byteString(report->found_total) : QString());
    setAccessibleDescription(Rules::sidebarValue(scanning, report));
}

// Whether scanning is possible is decided when the menu is built and not updated later, so a fresh
// menu is needed for each opening. The menu belongs to the given parent, and the caller arranges
// for it to go earlier.
QMenu* StorageSidebarRow::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* scan = menu->addAction(QStringLiteral("Scan Again"));
    scan->setEnabled(!center_.scanning());
    connect(scan, &QAction::triggered, this, [this] { center_.scan(); });
    return menu;
}

// Setting a dynamic property emits no signal; Qt sends the widget this event instead, so the
// selection is picked up here. The event is still passed on to QWidget.
bool StorageSidebarRow::event(QEvent* event) {
    // Selected, the total reads in the primary ink on the selection's fill.
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == Sidebar::kSelectedProperty)
        total_->setInk(property(Sidebar::kSelectedProperty).toBool() ? Ink::primary() : Ink::secondary());
    return QWidget::event(event);
}

void StorageSidebarRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu(this);
    // popup() returns while the menu is still open, so the menu has to delete itself on closing or
    // one would pile up per right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
// StoragePage

StoragePage::StoragePage(StorageCenter& center, Platform::Services& services, QWidget* parent)
    : QWidget(parent), center_(center), services_(services) {
    setObjectName(QStringLiteral("system-data"));
    // Shows one of three pages: the measuring view, the problem view or the scrolling report.
    // syncState() picks the page, and the other sync methods update contents whether or not their
    // page is in front.
    pages_ = new QStackedLayout(this);

    // Measuring: the spinner over the count of files seen so far.
    auto* progress = new QWidget;
    auto* p = column(progress, 8);
    p->addWidget(new ActivitySpinner(Theme::ControlSize::small), 0, Qt::AlignHCenter);
    measuringLine_ = new TextLabel(QStringLiteral(" "), TextStyle::callout, Ink::secondary());
    p->addWidget(measuringLine_, 0, Qt::AlignHCenter);
    measuring_ = new EmptyStateView(
        QStringLiteral("Measuring System Data"),
        QStringLiteral("Looking through caches, backups, snapshots and developer files. This takes a few seconds."),
        QStringLiteral("square.stack.3d.up"), Domain::tint(), progress);
    pages_->addWidget(measuring_);

    // A lasting page around a view that comes and goes: syncProblem() replaces the child, while
    // the stacked layout keeps the same page to switch to.
    problemHolder_ = new QWidget;
    column(problemHolder_, 0);
    pages_->addWidget(problemHolder_);

    scroll_ = new PageScroll(kColumnWidth, kPageSectionSpacing);
    summarySlot_ = makeSlot();
    againRow_ = new QWidget;
    auto* again = row(againRow_, 8);
    again->addWidget(new ActivitySpinner(Theme::ControlSize::small), 0, Qt::AlignVCenter);
    againLine_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    again->addWidget(againLine_, 1, Qt::AlignVCenter);
    againRow_->hide();
    bannerSlot_ = makeSlot();
    unreadableFoldersSlot_ = makeSlot();
    sectionSlot_ = makeSlot();
    cardSlot_ = makeSlot();
    notesSlot_ = makeSlot();
    // The order in this list is the order down the page.
    for (QWidget* w :
         {summarySlot_, againRow_, bannerSlot_, unreadableFoldersSlot_, sectionSlot_, cardSlot_, notesSlot_})
        scroll_->addWidget(w);
    pages_->addWidget(scroll_);

    // The report page is filled before syncState() may bring it to the front, so it never appears
    // with old contents.
    connect(&center_, &StorageCenter::reportChanged, this, [this] {
        rebuildReport();
        syncState();
    });
    connect(&center_, &StorageCenter::problemChanged, this, [this] {
        syncProblem();
        syncState();
    });
    connect(&center_, &StorageCenter::scanningChanged, this, &StoragePage::syncScanning);
    connect(&center_, &StorageCenter::filesSeenChanged, this, &StoragePage::syncScanning);
    connect(&center_, &StorageCenter::lastResultChanged, this, &StoragePage::syncBanner);
    connect(&center_, &StorageCenter::expandedChanged, this, &StoragePage::syncOpenAll);
    connect(&center_, &StorageCenter::confirmingChanged, this, &StoragePage::syncSheet);
    connect(&center_, &StorageCenter::scrollTargetChanged, this, &StoragePage::followScrollTarget);

    // The signals announce changes only, so a page made after a scan has to read the present state
    // once itself. The sheet is left to showEvent(), since syncSheet() opens nothing while the
    // page is hidden.
    rebuildReport();
    syncProblem();
    syncScanning();
    syncBanner();
    syncState();
}

// The sheet's parent is the window, not this page, so it would outlive the page if it weren't
// deleted here. The guarded pointer is null if the sheet has already gone.
StoragePage::~StoragePage() { delete sheet_.data(); }

void StoragePage::scanAgain() { center_.scan(); }

// Only records the target in the center; the movement follows in followScrollTarget() when the
// center signals the change.
void StoragePage::scrollTo(const QString& id) { center_.setScrollTarget(id); }

Rules::PageState StoragePage::state() const {
    return Rules::pageState(center_.report().has_value(), center_.problem().has_value());
}

// The row's setting is static and so applies to the rows of every page, while animated_ belongs to
// this one.
void StoragePage::setAnimated(bool on) {
    animated_ = on;
    StorageCategoryRow::setAnimated(on);
}

// Can return null: for "top" while there is no report, and for a category the current report
// doesn't contain.
QWidget* StoragePage::element(const QString& id) const {
    if (id == QStringLiteral("top")) return summary_;
    // Any other target names a category by its id's word.
    const StorageCategoryId category = StorageCategoryId::from_word(id.toStdString());
    for (StorageCategoryRow* r : rows_)
        if (r->id() == category) return r;
    return nullptr;
}

void StoragePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    center_.pageShown();
    // A plan that was set while the page was hidden is presented now.
    syncSheet();
}

void StoragePage::syncState() {
    switch (state()) {
        case Rules::PageState::measuring: pages_->setCurrentWidget(measuring_); break;
        case Rules::PageState::problem: pages_->setCurrentWidget(problemHolder_); break;
        case Rules::PageState::report: pages_->setCurrentWidget(scroll_); break;
    }
}

void StoragePage::syncProblem() {
    // The pointer is cleared before the early return, so a problem that has gone away leaves an
    // empty holder and no dangling member.
    delete problem_;
    problem_ = nullptr;
    if (!center_.problem()) return;
    auto* retry = new Button(QStringLiteral("Scan Again"));
    connect(retry, &QPushButton::clicked, this, [this] { center_.scan(); });
    problem_ = new EmptyStateView(QStringLiteral("System Data can\u2019t be measured"), *center_.problem(),
                                  QStringLiteral("square.stack.3d.up"), Domain::tint(), retry);
    problemHolder_->layout()->addWidget(problem_);
    problem_->show();
}

// Both lines are kept current, but only the row above an existing report is shown and hidden here.
// During the first scan the measuring page is in front and carries its own line.
void StoragePage::syncScanning() {
    measuringLine_->setText(Rules::measuringLine(center_.filesSeen()));
    againLine_->setText(Rules::againLine(center_.filesSeen()));
    againRow_->setVisible(center_.scanning());
}

void StoragePage::syncBanner() {
    const auto& result = center_.lastResult();
    banner_ = fill(bannerSlot_, result ? new CleanResultBanner(result->line, result->failures, center_) : nullptr);
}

// There is no button without a report, hence the check. A new title can need another width, so the
// layout is told to measure the button again.
void StoragePage::syncOpenAll() {
    if (!openAll_) return;
    openAll_->setText(Rules::openAllTitle(!center_.expanded().empty()));
    openAll_->updateGeometry();
}

void StoragePage::rebuildReport() {
    // These lists hold pointers to widgets the slots own. They are emptied before fill() deletes
    // those widgets, so element() can't meet a deleted row.
    rows_.clear();
    footnotes_.clear();
    const auto& report = center_.report();
    if (!report) {
        summary_ = fill<StorageSummaryCard>(summarySlot_, nullptr);
        fill<QWidget>(unreadableFoldersSlot_, nullptr);
        fill<QWidget>(sectionSlot_, nullptr);
        card_ = fill<QWidget>(cardSlot_, nullptr);
        fill<QWidget>(notesSlot_, nullptr);
        // The button went with the section slot's contents; null makes syncOpenAll() return early
        // until the next report.
        openAll_ = nullptr;
        return;
    }
    summary_ = fill(summarySlot_, new StorageSummaryCard(*report, services_));
    fill(unreadableFoldersSlot_,
         Rules::showsUnreadableFoldersCard(*report) ? new UnreadableFoldersCard(*report, center_) : nullptr);

    openAll_ = new Button(QString());
    connect(openAll_, &QPushButton::clicked, this, [this] {
        // Looks at the center when clicked, not when built. If one category or more is open, all
        // are closed; only with none open does it open all categories of the current report.
        if (!center_.expanded().empty())
            center_.setExpanded({});
        else if (center_.report())
            center_.setExpanded(Rules::allCategoryIds(*center_.report()));
    });
    auto* section = new QWidget;
    column(section, 0, {0, 4, 0, 0})
        ->addWidget(new PageSectionTitle(QStringLiteral("What\u2019s in it"), Rules::sectionDetail(report->categories.size()),
                                         openAll_));
    fill(sectionSlot_, section);
    syncOpenAll();

    // The categories, largest first as the engine sorts them, on one card. A report without any
    // has no card at all rather than an empty one.
    QWidget* card = nullptr;
    if (!report->categories.empty()) {
        auto* list = new QWidget;
        auto* v = column(list, 0);
        for (const auto& category : report->categories) {
            // rows_ was emptied at the top, so this skips the divider before the first row: three
            // categories get two dividers.
            if (!rows_.empty()) v->addWidget(new Divider(16));
            auto* r = new StorageCategoryRow(category, report->reads_every_folder, center_);
            rows_.push_back(r);
            v->addWidget(r);
        }
        card = new ContentCard(std::nullopt, 0, list);
    }
    card_ = fill(cardSlot_, card);

    const QStringList lines = Rules::footnotes(*report);
    QWidget* notes = nullptr;
    if (!lines.isEmpty()) {
        notes = new QWidget;
        auto* v = column(notes, 4);
        for (const QString& line : lines) {
            auto* label = new TextLabel(line, TextStyle::callout, Ink::secondary());
            label->setMaxLines(0);
            v->addWidget(label);
            footnotes_.push_back(label);
        }
    }
    fill(notesSlot_, notes);
}

// Brings the sheet in line with the plan awaiting confirmation. No plan closes an open sheet, the
// same plan id updates it in place, and a different id replaces it.
void StoragePage::syncSheet() {
    const auto& plan = center_.confirming();
    if (!plan) {
        if (CleanSheet* s = sheet_.data()) {
            // done() emits finished synchronously, so the member is cleared first and the handler
            // below finds the sheet already let go.
            sheet_ = nullptr;
            s->done(QDialog::Accepted);
        }
        return;
    }
    if (!isVisible()) return;  // presented when the page shows
    if (sheet_ && sheet_->plan().id() == plan->id()) {
        sheet_->setPlan(*plan);
        return;
    }
    if (CleanSheet* old = sheet_.data()) {
        sheet_ = nullptr;
        old->done(QDialog::Rejected);
    }
    auto* s = new CleanSheet(*plan, center_, window());
    Sheets::attach(s);
    // A question whose Cancel has the focus: no key of the window's may move it to the removal.
    Sheets::holdWindowKeys(s);
    sheet_ = s;
    connect(s, &QDialog::finished, this, [this, s] {
        // The id tells a dismissal from a replacement. If plan B replaces plan A, A's sheet
        // finishes while the center already holds B; the ids differ and B stays. If the user
        // dismisses A, they match and the plan is withdrawn.
        const StorageCategoryId id = s->plan().id();
        if (sheet_ == s) sheet_ = nullptr;
        // This runs inside the sheet's own signal, so the sheet may only be deleted once control
        // is back in the event loop.
        s->deleteLater();
        // Dismissed by the user: nothing awaits confirmation any more.
        if (center_.confirming() && center_.confirming()->id() == id) center_.setConfirming(std::nullopt);
    });
    s->open();
}

void StoragePage::followScrollTarget() {
    const auto& target = center_.scrollTarget();
    // A target that arrives while the report isn't on view is left in the center and not cleared.
    if (!target || state() != Rules::PageState::report || !isVisible()) return;
    // The element's place counts only once what changed with it is laid out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QWidget* element = this->element(*target)) {
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Measured in the content widget's coordinates, so the result doesn't depend on how far
        // the page is scrolled now.
        const int top = element->mapTo(scroll_->widget(), QPoint(0, 0)).y();
        const int value = Rules::scrollValue(top, element->height(), scroll_->viewport()->height(), bar->maximum());
        if (animated_ && value != bar->value()) {
            // No start value is set, so the motion begins from wherever the bar stands. It is
            // owned by the bar and deletes itself when it stops.
            auto* motion = new QPropertyAnimation(bar, "value", bar);
            motion->setDuration(kScrollMs);
            motion->setEasingCurve(QEasingCurve::InOutCubic);
            motion->setEndValue(value);
            motion->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            bar->setValue(value);
        }
    }
    // Cleared even if no element matched, so an id without a row isn't left waiting. Should
    // clearing signal again, the nested call ends at the first check.
    center_.setScrollTarget(std::nullopt);
}

}  // namespace halvora

#include "Views/moc_StoragePage.cpp"
