// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/DetailsTab.hpp"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <chrono>

#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/Wording.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/DetailRules.hpp"
#include "Views/FocusRing.hpp"
#include "Views/PageComponents.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

constexpr int kRowHeight = 28;
constexpr auto kCopiedFor = std::chrono::milliseconds(1500);
// How far the serial number's click area reaches above and below it.
constexpr int kSerialReach = 13;
// The room between the serial number and its focus ring.
constexpr qreal kSerialRingGap = 3;

// Whether a cell's text on one line widens its column: false for an attribute's note in the
// Meaning column, which wraps in whatever room the others leave it.
constexpr int kWidensRole = Qt::UserRole + 1;
// Whether a cell's text wraps, where the model says so for that cell rather than its column.
constexpr int kWrapsRole = Qt::UserRole + 2;

bool widens(const QModelIndex& index) {
    const QVariant on = index.data(kWidensRole);
    return !on.isValid() || on.toBool();
}

// The ATA table's columns: ID, Attribute, Value, Worst, Threshold, Raw, Type, Meaning.
constexpr int kAtaColumns = 8;
constexpr int kTypeColumn = 6;
constexpr int kMeaningColumn = 7;

// The text of an attribute's cell in the eight-column table.
QString ataText(const AtaAttribute& a, int column) {
    switch (column) {
        case 0: return QString::number(a.id);
        case 1: return qstr(a.name);
        case 2: return QString::number(a.value);
        case 3: return QString::number(a.worst);
        case 4: return QString::number(a.threshold);
        case 5: return DetailRules::ataRaw(a);
        case kTypeColumn: return DetailRules::ataType(a);
        case kMeaningColumn: return DetailRules::ataMeaning(a);
    }
    return {};
}

// Whether an attribute's Meaning is one of the short words rather than a note.
bool shortMeaning(const AtaAttribute& a) { return a.failing_now || a.failed_in_past; }

}  // namespace

// The NVMe rows: Field, Value (its text selectable in a read-only editor), Meaning.
class NvmeRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<DetailRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<DetailRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const titles[] = {"Field", "Value", "Meaning"};
        return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        const DetailRow& r = rows_[std::size_t(index.row())];
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) {
            if (role == Qt::ToolTipRole && index.column() != 2) return {};
            switch (index.column()) {
                case 0: return r.field;
                case 1: return r.value;
                case 2: return r.meaning;
            }
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.column() == 1) f |= Qt::ItemIsEditable;
        return f;
    }
    bool setData(const QModelIndex&, const QVariant&, int) override { return false; }

private:
    std::vector<DetailRow> rows_;
};

// The ATA attributes: ID, Attribute, Value, Worst, Threshold, Raw, Type, Meaning, one row each;
// or, stacked where the eight columns don't fit whole, two rows each: the first with ID,
// Attribute, Value, Worst, Threshold and Raw, the second with the type and the Meaning with the Meaning in full under the name (in the
// Attribute column, spanning the row), Meaning's own column left empty.
class AtaRowsModel : public QAbstractTableModel {
public:
    AtaRowsModel(const QWidget* view, QObject* parent) : QAbstractTableModel(parent), view_(view) {}

    void setAttributes(std::vector<AtaAttribute> attributes) {
        beginResetModel();
        attributes_ = std::move(attributes);
        endResetModel();
    }
    const std::vector<AtaAttribute>& attributes() const { return attributes_; }
    void setStacked(bool on) {
        if (stacked_ == on) return;
        beginResetModel();
        stacked_ = on;
        endResetModel();
    }
    bool stacked() const { return stacked_; }
    // The attribute a row shows, and whether the row is its Meaning line.
    int attributeAt(int row) const { return stacked_ ? row / 2 : row; }
    bool meaningRow(int row) const { return stacked_ && row % 2 == 1; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(attributes_.size()) * (stacked_ ? 2 : 1);
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kAtaColumns; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const titles[] = {"ID", "Attribute", "Value", "Worst", "Threshold", "Raw", "Type", "Meaning"};
        return section >= 0 && section < kAtaColumns ? QString::fromLatin1(titles[section]) : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const AtaAttribute& a = attributes_[std::size_t(attributeAt(index.row()))];
        // Stacked, an attribute's two rows share one ground, every other attribute's alternate.
        if (role == Qt::BackgroundRole && stacked_ && attributeAt(index.row()) % 2 == 1)
            return view_->palette().brush(QPalette::AlternateBase);
        if (meaningRow(index.row())) {
            if (index.column() != 1) return {};
            if (role == Qt::DisplayRole) return DetailRules::ataStackedLine(a);
            if (role == kWrapsRole) return true;
            if (role == kWidensRole) return false;
            if (role == Qt::ForegroundRole && a.failing_now) return Theme::errorText().resolve(view_);
            // Close under the line above it: it belongs to that attribute.
            if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeading | Qt::AlignTop);
            return {};
        }
        if (role == kWrapsRole && stacked_) return false;
        if (role == Qt::DisplayRole)
            return stacked_ && index.column() >= kTypeColumn ? QString() : ataText(a, index.column());
        if (role == Qt::ToolTipRole && index.column() == kMeaningColumn) return qstr(a.note);
        // A name cut short (the table at its narrowest) is whole in its tooltip.
        if (role == Qt::ToolTipRole && index.column() == 1) return qstr(a.name);
        if (role == kWidensRole) return index.column() != kMeaningColumn || shortMeaning(a);
        if (role == Qt::ForegroundRole && index.column() == kMeaningColumn && a.failing_now)
            return Theme::errorText().resolve(view_);
        return {};
    }

private:
    const QWidget* view_;
    std::vector<AtaAttribute> attributes_;
    bool stacked_ = false;
};

// The drive's self-test log: Power-on hours, Kind, Result, First failing LBA, newest first; a
// failed result in the error colour.
class DriveSelfTestRowsModel : public QAbstractTableModel {
public:
    DriveSelfTestRowsModel(const QWidget* view, QObject* parent) : QAbstractTableModel(parent), view_(view) {}

    void setRows(std::vector<DetailRules::DriveSelfTestRow> rows) {
        if (rows == rows_) return;
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<DetailRules::DriveSelfTestRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const titles[] = {"Power-on hours", "Kind", "Result", "First failing LBA"};
        return section >= 0 && section < 4 ? QString::fromLatin1(titles[section]) : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        const DetailRules::DriveSelfTestRow& r = rows_[std::size_t(index.row())];
        if (role == Qt::ForegroundRole && index.column() == 2 && r.failed) return Theme::errorText().resolve(view_);
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case 0: return r.hours;
            case 1: return r.kind;
            case 2: return r.result;
            case 3: return r.lba;
        }
        return {};
    }

private:
    const QWidget* view_;
    std::vector<DetailRules::DriveSelfTestRow> rows_;
};

namespace {

const std::vector<DetailRules::ColumnRule> kSelfTestColumns{std::begin(DetailRules::selfTestColumns),
                                                            std::end(DetailRules::selfTestColumns)};

// A cell that can be edited opens its text in a read-only field, so the Value column's text can
// be selected and copied in place.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(std::vector<DetailRules::ColumnRule> rules, QObject* parent)
        : QStyledItemDelegate(parent), rules_(std::move(rules)) {}
    // Only the texts of a column that wraps do, never between a number and its unit.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto column = std::size_t(index.column());
        const QVariant own = index.data(kWrapsRole);
        const bool wraps = own.isValid() ? own.toBool() : column < rules_.size() && rules_[column].wraps;
        if (!wraps) option->features &= ~QStyleOptionViewItem::WrapText;
        if (wraps) option->text = DesignRules::unitsKept(option->text);
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto* field = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
        if (field) field->setReadOnly(true);
        return field;
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    std::vector<DetailRules::ColumnRule> rules_;
};

std::vector<DetailRules::ColumnRule> columnRules(bool nvme) {
    if (nvme) return {std::begin(DetailRules::nvmeColumns), std::end(DetailRules::nvmeColumns)};
    return {std::begin(DetailRules::ataColumns), std::end(DetailRules::ataColumns)};
}

QTableView* makeTable(QAbstractItemModel* model, const std::vector<DetailRules::ColumnRule>& rules, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);  // the arrows move between rows; Tab leaves the table
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFont(Theme::font(TextStyle::body));
    table->setItemDelegate(new CellDelegate(rules, table));
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = table->horizontalHeader();
    QFont heading = Theme::font(TextStyle::callout, QFont::DemiBold);
    heading.setPixelSize(heading.pixelSize() - 1);
    header->setFont(heading);
    header->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(36);
    header->setFixedHeight(kRowHeight + 2);
    header->setSectionResizeMode(QHeaderView::Fixed);  // fitColumns sets every width
    header->setStretchLastSection(false);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FocusRing::overlay(table, 2);
    return table;
}

// The widest piece of a text that wrapping keeps on one line: between two places where a line may
// break ("Maxtor/" and "Fujitsu" in "Maxtor/Fujitsu").
int widestPiece(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype from = 0, to = breaks.toNextBoundary(); to > 0; from = to, to = breaks.toNextBoundary())
        widest = std::max(widest, metrics.horizontalAdvance(text.mid(from, to - from).trimmed()));
    return widest;
}

// The lines a text takes wrapped at words in `width` points, laid out as the table's style lays
// it out. (A wrapped bounding rectangle's height is no multiple of the line spacing: dividing one
// by the other counts a line too many.)
int linesAt(const QString& text, const QFont& font, int width) {
    QTextLayout layout(DesignRules::unitsKept(text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

// The lines a cell's text takes wrapped in its column; one where it fits.
int wrappedLines(const QTableView* table, const QModelIndex& index, int width) {
    const int whole = table->sizeHintForIndex(index).width();
    if (whole <= width) return 1;
    const QString text = index.data().toString();
    const int margins = whole - QFontMetrics(table->font()).horizontalAdvance(text);
    return linesAt(text, table->font(), width - margins);
}

// Gives the table's columns their widths at the table's width, each as wide as its title and its
// texts need (a note's length aside) unless its rule lets it wrap, and makes the table as tall as
// its rows, plus the sideways scroll bar when the columns are wider than the table. A column
// narrower than its texts that wraps them lays them out on as many lines as they take.
void fitColumns(QTableView* table, const std::vector<DetailRules::ColumnRule>& rules) {
    QHeaderView* header = table->horizontalHeader();
    const QAbstractItemModel* model = table->model();
    const QFontMetrics metrics(table->font());
    std::vector<int> needs, floors;
    needs.reserve(rules.size());
    floors.reserve(rules.size());
    for (int c = 0; c < int(rules.size()); ++c) {
        int need = header->sectionSizeHint(c);
        int floor = need;  // a column's title stays whole
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            const int whole = table->sizeHintForIndex(index).width();
            if (widens(index)) need = std::max(need, whole);
            // Wrapped, a text is as wide as its widest piece.
            const QString text = index.data().toString();
            floor = std::max(floor, whole - metrics.horizontalAdvance(text) + widestPiece(text, metrics));
        }
        need = std::max(need, floor);  // a note's longest word too
        needs.push_back(need);
        floors.push_back(floor);
    }
    const int available = table->width() - 2 * table->frameWidth();
    const std::vector<int> widths = DetailRules::columnWidths(rules, needs, floors, available);
    int total = 0;
    for (int c = 0; c < int(widths.size()); ++c) {
        header->resizeSection(c, widths[std::size_t(c)]);
        total += widths[std::size_t(c)];
    }
    int taller = 0;
    bool wrapping = false;
    for (int r = 0; r < model->rowCount(); ++r) {
        int lines = 1;
        for (int c = 0; c < int(widths.size()); ++c) {
            const QModelIndex index = model->index(r, c);
            if (rules[std::size_t(c)].wraps && !index.data().toString().isEmpty())
                lines = std::max(lines, wrappedLines(table, index, widths[std::size_t(c)]));
        }
        const int extra = (lines - 1) * metrics.lineSpacing();
        table->verticalHeader()->resizeSection(r, kRowHeight + extra);
        taller += extra;
        wrapping = wrapping || lines > 1;
    }
    table->setWordWrap(wrapping);
    const int bar = total > available ? table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table) : 0;
    table->setFixedHeight(DetailRules::tableHeight(model->rowCount()) + taller + bar);
}

// What a cell adds to its text's width: the delegate's margins, as the first cell shows them.
int cellMargin(const QTableView* table) {
    const QModelIndex first = table->model()->index(0, 0);
    if (!first.isValid()) return 0;
    return table->sizeHintForIndex(first).width() - QFontMetrics(table->font()).horizontalAdvance(first.data().toString());
}

// Whether the ATA table's eight columns fit whole in `available` points: every number, name and
// raw value on one line, Meaning as wide as its short words and a note's longest word, and as wide
// as a note needs up to `kNoteRoom` (a note wraps beyond that; below it the table stacks instead of
// squeezing notes into a sliver).
constexpr int kNoteRoom = 240;
bool ataFitsWhole(const QTableView* table, const std::vector<AtaAttribute>& attributes, int available) {
    const QFontMetrics metrics(table->font());
    const QHeaderView* header = table->horizontalHeader();
    const int margin = cellMargin(table);
    long long total = 0;
    for (int c = 0; c < kAtaColumns; ++c) {
        int need = header->sectionSizeHint(c);
        for (const AtaAttribute& a : attributes) {
            const QString text = ataText(a, c);
            const int whole = metrics.horizontalAdvance(text) + margin;
            const bool note = c == kMeaningColumn && !shortMeaning(a);
            need = std::max(need, note ? std::max(std::min(whole, kNoteRoom), widestPiece(text, metrics) + margin) : whole);
        }
        total += need;
    }
    return total <= available;
}

// The stacked table's six columns: nothing wraps, and Raw takes the room left over, so that the
// values stay beside the names. Type and Meaning are hidden: the second line says both.
const std::vector<DetailRules::ColumnRule> kStackedColumns{{0}, {0}, {0}, {0}, {0}, {0, true, false}};
// Above and below a Meaning line, less than a row's: it reads as part of the row above.
constexpr int kMeaningPadding = 4;

// Lays the stacked table out: the six columns at their whole widths, each Meaning line across the
// Attribute column and the four after it, wrapped at words and as tall as its lines (hidden where
// the attribute has none), and the table as tall as its rows plus the sideways scroll bar when
// even the first lines are wider than the table.
void fitStacked(QTableView* table, const AtaRowsModel* model) {
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(table->font());
    const int rows = model->rowCount({});
    std::vector<int> needs;
    for (int c = 0; c < int(kStackedColumns.size()); ++c) {
        int need = header->sectionSizeHint(c);
        for (int r = 0; r < rows; r += 2) need = std::max(need, table->sizeHintForIndex(model->index(r, c)).width());
        needs.push_back(need);
    }
    const int available = table->width() - 2 * table->frameWidth();
    const std::vector<int> widths = DetailRules::columnWidths(kStackedColumns, needs, needs, available);
    int total = 0;
    for (int c = 0; c < int(widths.size()); ++c) {
        header->resizeSection(c, widths[std::size_t(c)]);
        total += widths[std::size_t(c)];
    }
    const int span = total - widths[0];
    const int room = std::max(span - cellMargin(table), 1);
    int height = 0;
    table->clearSpans();
    for (int r = 0; r < rows; ++r) {
        const QString meaning = model->meaningRow(r) ? model->index(r, 1).data().toString() : QString();
        const bool hidden = model->meaningRow(r) && meaning.isEmpty();
        table->setRowHidden(r, hidden);
        if (hidden) continue;
        int rowHeight = kRowHeight;
        if (model->meaningRow(r)) {
            table->setSpan(r, 1, 1, int(kStackedColumns.size()) - 1);
            rowHeight = linesAt(meaning, table->font(), room) * metrics.lineSpacing() + kMeaningPadding;
        }
        table->verticalHeader()->resizeSection(r, rowHeight);
        height += rowHeight;
    }
    table->setWordWrap(true);
    const int bar = total > available ? table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table) : 0;
    table->setFixedHeight(DetailRules::tableHeight(0) + height + bar);
}

// The serial number as a plain button: the serial on one line, shortened in the middle, and
// "Copied" beside it while the copy is fresh.
class SerialButton : public QAbstractButton {
public:
    SerialButton(const QString& serial, bool copied, QWidget* parent) : QAbstractButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* label = new TextLabel(serial, TextStyle::body);
        label->setElideMode(Qt::ElideMiddle);
        row->addWidget(label, 0, Qt::AlignVCenter);
        copied_ = new TextLabel(QStringLiteral("Copied"), TextStyle::callout, Ink::secondary());
        copied_->setVisible(copied);
        row->addWidget(copied_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        setToolTip(QStringLiteral("Serial number (click to copy)"));
        setAccessibleName(serial);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Around the digits, not on them.
        FocusRing::outside(this, 4, kSerialRingGap);
    }
    TextLabel* copiedLabel() const { return copied_; }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}  // the labels inside draw it; the ring is drawn outside

private:
    TextLabel* copied_;
};

}  // namespace

DetailsTab::DetailsTab(std::string key, const DriveList& list, Platform::Services& services, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), list_(list), services_(services) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* factsArea = new QWidget;
    factsHolder_ = new QVBoxLayout(factsArea);
    factsHolder_->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new ContentCard(std::nullopt, 16, factsArea));

    nvmeModel_ = new NvmeRowsModel(this);
    ataModel_ = new AtaRowsModel(this, this);
    nvmeTable_ = makeTable(nvmeModel_, columnRules(true), this);
    nvmeTable_->setEditTriggers(QAbstractItemView::DoubleClicked);
    ataTable_ = makeTable(ataModel_, columnRules(false), this);
    for (QTableView* table : {nvmeTable_, ataTable_}) {
        table->installEventFilter(this);
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DetailsTab::selectionMoved);
        stack->addWidget(table);
    }
    explanation_ = new TextLabel({}, TextStyle::callout);
    explanation_->setMaxLines(0);
    stack->addWidget(explanation_);
    note_ = new TextLabel(QString::fromUtf16(DetailRules::kNote), TextStyle::callout, Ink::secondary());
    note_->setMaxLines(0);
    stack->addWidget(note_);
    selfTestTitle_ = new TextLabel(QString::fromUtf16(DetailRules::kSelfTestLog), TextStyle::headline);
    stack->addWidget(selfTestTitle_);
    selfTestModel_ = new DriveSelfTestRowsModel(this, this);
    selfTestTable_ = makeTable(selfTestModel_, kSelfTestColumns, this);
    selfTestTable_->installEventFilter(this);
    stack->addWidget(selfTestTable_);
    selfTestEmpty_ =
        new TextLabel(QString::fromUtf16(DetailRules::kSelfTestLogEmpty), TextStyle::callout, Ink::secondary());
    selfTestEmpty_->setMaxLines(0);
    stack->addWidget(selfTestEmpty_);
    fallback_ = new TextLabel({}, TextStyle::body, Ink::secondary());
    fallback_->setMaxLines(0);
    stack->addWidget(fallback_);
    stack->addStretch(1);

    connect(&list_, &DriveList::drivesChanged, this, &DetailsTab::refresh);
    connect(&list_.kept(), &ReportStore::reportsChanged, this, &DetailsTab::refresh);
    connect(&list_.kept(), &ReportStore::recordsChanged, this, &DetailsTab::refresh);
    connect(&services_.prefs.changes(), &Prefs::Changes::changed, this, [this](const QString& key) {
        if (key == Prefs::kTemperatureUnit) refresh();
    });
    refresh();
}

void DetailsTab::refresh() {
    const std::optional<Drive> drive = list_.drive(key_);
    const auto report = list_.kept().reports().find(key_);
    const HealthReport* held = report == list_.kept().reports().end() ? nullptr : &report->second;
    const DetailRules::Content content = DetailRules::content(drive, held);

    rebuildFacts();

    const bool nvme = content == DetailRules::Content::nvmeTable;
    const bool ata = content == DetailRules::Content::ataTable;
    restoring_ = true;
    nvmeModel_->setRows(nvme ? DetailRules::nvme(*held->nvme, Temperature::current(services_.prefs)) : std::vector<DetailRow>{});
    ataModel_->setAttributes(ata ? held->ata->attributes : std::vector<AtaAttribute>{});
    // The remembered rows that still exist are selected again.
    QItemSelection rows;
    for (int row = 0; row < nvmeModel_->rowCount({}); ++row)
        if (selection_.count(nvmeModel_->rows()[std::size_t(row)].field))
            rows.select(nvmeModel_->index(row, 0), nvmeModel_->index(row, 2));
    nvmeTable_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    selectAttributes();
    restoring_ = false;

    nvmeTable_->setVisible(nvme);
    ataTable_->setVisible(ata);
    fitColumns(nvmeTable_, columnRules(true));
    layOutAta();
    const auto line = ata ? DetailRules::explanation(ataModel_->attributes(), attrSelection_) : std::nullopt;
    explanation_->setText(line.value_or(QString()));
    explanation_->setVisible(line.has_value());
    note_->setVisible(nvme || ata);
    QString fallback;
    if (content == DetailRules::Content::noSmartFields) fallback = DetailRules::noSmartFields(drive);
    if (content == DetailRules::Content::notConnected) fallback = QString::fromUtf16(DetailRules::kNotConnected);
    fallback_->setText(fallback);
    fallback_->setVisible(!fallback.isEmpty());

    // The drive's own self-test log, where its reading could read it.
    const DriveSelfTest* selfTest = (nvme || ata) && held->drive_self_test ? &*held->drive_self_test : nullptr;
    const bool hasLog = selfTest && selfTest->log;
    selfTestModel_->setRows(hasLog ? DetailRules::selfTestRows(*selfTest->log)
                                   : std::vector<DetailRules::DriveSelfTestRow>{});
    selfTestTitle_->setVisible(hasLog);
    selfTestTable_->setVisible(hasLog && !selfTest->log->empty());
    selfTestEmpty_->setVisible(hasLog && selfTest->log->empty());
    fitColumns(selfTestTable_, kSelfTestColumns);
}

void DetailsTab::selectAttributes() {
    QItemSelection rows;
    for (int row = 0; row < ataModel_->rowCount({}); ++row)
        if (attrSelection_.count(ataModel_->attributes()[std::size_t(ataModel_->attributeAt(row))].id))
            rows.select(ataModel_->index(row, 0), ataModel_->index(row, kMeaningColumn));
    ataTable_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

void DetailsTab::layOutAta() {
    const int available = ataTable_->width() - 2 * ataTable_->frameWidth();
    const auto& attributes = ataModel_->attributes();
    const bool stacked = !attributes.empty() && !ataFitsWhole(ataTable_, attributes, available);
    if (stacked != ataModel_->stacked()) {
        const bool was = restoring_;
        restoring_ = true;
        ataModel_->setStacked(stacked);
        selectAttributes();
        restoring_ = was;
    }
    ataTable_->setColumnHidden(kTypeColumn, stacked);
    ataTable_->setColumnHidden(kMeaningColumn, stacked);
    ataTable_->setAlternatingRowColors(!stacked);
    if (stacked) {
        fitStacked(ataTable_, ataModel_);
        return;
    }
    ataTable_->clearSpans();
    for (int row = 0; row < ataModel_->rowCount({}); ++row) ataTable_->setRowHidden(row, false);
    fitColumns(ataTable_, columnRules(false));
}

void DetailsTab::rebuildFacts() {
    const std::optional<Drive> drive = list_.drive(key_);
    const auto report = list_.kept().reports().find(key_);
    const auto record = list_.kept().records().find(key_);
    const auto rows = DetailRules::facts(drive, report == list_.kept().reports().end() ? nullptr : &report->second,
                                         record == list_.kept().records().end() ? nullptr : &record->second);
    delete facts_;
    serialButton_ = nullptr;
    copiedLabel_ = nullptr;
    auto* grid = new InfoGrid;
    for (const DetailRules::Fact& fact : rows) {
        if (fact.kind == DetailRules::Fact::Kind::serial) {
            auto* button = new SerialButton(fact.value, copied_, grid);
            connect(button, &QAbstractButton::clicked, this, [this, serial = fact.value] { copySerial(serial); });
            serialButton_ = button;
            copiedLabel_ = button->copiedLabel();
            grid->addRow(fact.label, button);
            // As wide as the serial, so its ring goes round the digits rather than the row.
            grid->layout()->setAlignment(button, Qt::AlignLeading | Qt::AlignTop);
        } else {
            grid->addRow(fact.label, fact.value);
        }
    }
    grid->installEventFilter(this);
    facts_ = grid;
    factsHolder_->addWidget(grid);
    // Made anew with each reading: the keyboard still reaches the serial before the tables (once
    // the grid is in the tab's window; across windows Qt leaves the order as it was).
    if (serialButton_) {
        QWidget::setTabOrder(serialButton_, nvmeTable_);
        QWidget::setTabOrder(nvmeTable_, ataTable_);
    }
}

void DetailsTab::selectionMoved() {
    if (restoring_) return;
    // Only the table on show has rows; its selection is the one the user changed.
    if (nvmeModel_->rowCount({}) > 0) {
        selection_.clear();
        for (const QModelIndex& row : nvmeTable_->selectionModel()->selectedRows())
            selection_.insert(nvmeModel_->rows()[std::size_t(row.row())].field);
    }
    if (ataModel_->rowCount({}) > 0) {
        attrSelection_.clear();
        for (const QModelIndex& row : ataTable_->selectionModel()->selectedRows())
            attrSelection_.insert(ataModel_->attributes()[std::size_t(ataModel_->attributeAt(row.row()))].id);
        // Stacked, an attribute is chosen whole, its Meaning line with it.
        if (ataModel_->stacked()) {
            restoring_ = true;
            selectAttributes();
            restoring_ = false;
        }
        const auto line = DetailRules::explanation(ataModel_->attributes(), attrSelection_);
        explanation_->setText(line.value_or(QString()));
        explanation_->setVisible(line.has_value());
    }
}

void DetailsTab::copySelection() {
    QStringList lines;
    if (nvmeModel_->rowCount({}) > 0) lines = DetailRules::nvmeCopy(nvmeModel_->rows(), selection_);
    if (ataModel_->rowCount({}) > 0) lines = DetailRules::ataCopy(ataModel_->attributes(), attrSelection_);
    if (lines.isEmpty()) return;
    // One text per row; the desktop's clipboard holds one text, so the rows go on separate lines.
    if (const auto& pasteboard = services_.pasteboard) pasteboard->setText(lines.join(u'\n'));
}

void DetailsTab::copySerial(const QString& serial) {
    if (const auto& pasteboard = services_.pasteboard) pasteboard->setText(serial);
    setCopied(true);
    services_.timers->after(kCopiedFor, this, [this] { setCopied(false); });
}

void DetailsTab::setCopied(bool on) {
    copied_ = on;
    if (copiedLabel_) copiedLabel_->setVisible(on);
}

bool DetailsTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == selfTestTable_ && event->type() == QEvent::Resize) fitColumns(selfTestTable_, kSelfTestColumns);
    if (watched == nvmeTable_ || watched == ataTable_) {
        auto* table = static_cast<QTableView*>(watched);
        if (event->type() == QEvent::Resize) {
            if (table == ataTable_)
                layOutAta();
            else
                fitColumns(table, columnRules(true));
        }
        // Claim Ctrl+C before any window shortcut sees it.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            copySelection();
            return true;
        }
    }
    // A click just above or below the serial number copies it too.
    const bool press = event->type() == QEvent::MouseButtonPress;
    if (watched == facts_ && serialButton_ && (press || event->type() == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QRect reach = serialButton_->geometry().adjusted(0, -kSerialReach, 0, kSerialReach);
        if (mouse->button() == Qt::LeftButton && reach.contains(mouse->position().toPoint())) {
            if (!press) static_cast<QAbstractButton*>(serialButton_)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace halvora

#include "Views/moc_DetailsTab.cpp"
