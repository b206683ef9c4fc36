// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/StorageCategoryRow.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>

#include "Model/Wording.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/FocusRing.hpp"

namespace halvora {

using Theme::TextStyle;
namespace Rules = StoragePageRules;

namespace {

// Builds a storage category's row: a header that opens and closes, and below it, while open, the
// category's details. StorageCenter holds which categories are open and which items are chosen;
// the widgets send clicks to it and change when its signals come back. The item list is a Qt list
// view: the model prepares texts, the view measures rows and the delegate paints them and handles
// clicks. Painting and hit testing both take their boxes from StorageItemRows::parts(), so a
// change of layout belongs there. The flag below turns the chevron's animation on or off for all
// rows.
bool animated = true;

}  // namespace

// Replaces each line-breaking character with one space, so a file name that contains one can't
// break a line of the layout. The length is kept: a carriage return with a line feed becomes two
// spaces.
QString singleLine(QString s) {
    for (QChar& c : s)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\v' ||
            c == u'\f' || c == QChar(0x85))
            c = u' ';
    return s;
}

namespace {

TextLabel* wrapping(const QString& s, TextStyle style, Ink ink) {
    auto* label = new TextLabel(s, style, ink);
    label->setMaxLines(0);
    return label;
}

// Asks the desktop to open a link; links to the settings of a system we don't run on do nothing.
void openLink(const QString& url) {
    if (Rules::opensLink(url)) QDesktopServices::openUrl(QUrl(url));
}

}  // namespace

// The return after the switch covers a value outside the enum. Without a default case, the
// compiler can warn about an enumerator that isn't handled.
DynamicColor markColor(Rules::MarkColor color) {
    switch (color) {
        case Rules::MarkColor::green: return Theme::green();
        case Rules::MarkColor::teal: return Theme::teal();
        case Rules::MarkColor::orange: return Theme::orange();
        case Rules::MarkColor::grey: return Theme::grey();
    }
    return Theme::grey();
}

// Qt shows a tooltip as HTML when its text looks like markup, so a name such as <b>x</b> would
// lose its brackets. Such text is escaped and wrapped in real markup; other text passes unchanged.
QString plainToolTip(const QString& s) {
    if (s.isEmpty() || !Qt::mightBeRichText(s)) return s;
    // The pre-wrap style keeps line breaks and runs of spaces, which HTML would otherwise fold
    // into one space.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + s.toHtmlEscaped() + QStringLiteral("</p>");
}

// ---------------------------------------------------------------------------------------------
// IconLabel

IconLabel::IconLabel(const QString& symbol, Ink symbolInk, const QString& s, TextStyle style, Ink textInk,
                     QWidget* parent)
    : QWidget(parent) {
    auto* layout = row(this, 6);
    const QFont font = Theme::font(style);
    auto* icon = new SymbolView(symbol, font.pixelSize(), symbolInk);
    // The icon's frame is as tall as one line of text and aligned to the top, so the icon stays
    // level with the first line when the text wraps.
    icon->setFrame(QSize(qCeil(Symbols::boxSide(font.pixelSize())), qCeil(QFontMetricsF(font).lineSpacing())));
    text_ = wrapping(s, style, textInk);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    // The icon has no words of its own, so the widget is announced by its text.
    setAccessibleName(s);
}

// ---------------------------------------------------------------------------------------------
// The item rows' geometry and drawing

namespace {

// The measures of an item row, from left to right: check box, label, size, folder button. parts()
// and labelWidth() each add them up, so a new gap has to go into both.
constexpr int kLeading = 12;
constexpr int kItemTrailing = 8;
constexpr int kItemSpacing = 8;
constexpr int kCheck = 14;
constexpr int kCheckGap = 6;
constexpr int kFolder = 30;
constexpr int kVertical = 6;
constexpr int kMinRow = 48;

// The line heights are computed from the fonts above them. Members are initialised in the order
// they are declared, so the fonts must stay first.
struct Fonts {
    QFont title = Theme::font(TextStyle::body);
    QFont caption = Theme::font(TextStyle::caption);
    int titleLine = qCeil(QFontMetricsF(title).lineSpacing());
    int captionLine = qCeil(QFontMetricsF(caption).lineSpacing());
};

// Built on first use rather than at program start, because fonts need the application object to
// exist.
const Fonts& fonts() {
    static const Fonts f;
    return f;
}


// Solid white in the light appearance; in the dark one a white of 38 / 255, about 15 percent, that
// lets the ground through.
const DynamicColor& checkFill() {
    static const DynamicColor c = Theme::dynamic(QColor(255, 255, 255), QColor(255, 255, 255, 38));
    return c;
}
// The edge of an empty box stands out from the inset well by at least 3:1 in both appearances,
// the edge of one that cannot be ticked as well (it is hollow instead of filled).
const DynamicColor& checkBorder(bool enabled) {
    static const DynamicColor on = Theme::dynamic(QColor(0, 0, 0, 140), QColor(255, 255, 255, 140));
    static const DynamicColor off = Theme::dynamic(QColor(0, 0, 0, 115), QColor(255, 255, 255, 110));
    return enabled ? on : off;
}

// A check box in the application's own look, the same in both appearances: a rounded square,
// filled with the accent colour and ticked in white when on; hollow when it cannot be ticked.
void paintCheckBox(QPainter& p, const QRectF& box, bool on, bool enabled, bool focused, const QWidget* w) {
    constexpr qreal radius = 3.5;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A ticked box that can't be changed is dimmed as a whole, tick included.
    if (on && !enabled) p.setOpacity(0.45);
    if (on) {
        fillRounded(p, box, radius, Theme::accent(w));
        QPainterPath tick;
        // The tick's three points are fractions of the box, so it scales with it. In a box of 14
        // they are about (3.4, 7.3), (6.0, 9.8) and (10.8, 4.2), drawn with a pen of 14 / 8 =
        // 1.75.
        tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
        tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
        p.setPen(QPen(Qt::white, std::max(1.5, box.width() / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        if (enabled) fillRounded(p, box, radius, checkFill().resolve(w));
        strokeInside(p, box, radius, checkBorder(enabled).resolve(w));
    }
    // The ring lies 3 outside the box, with its corners rounded to 5.5 to go with the box's 3.5.
    if (focused) FocusRing::paint(p, w, box.adjusted(-3, -3, 3, 3), radius + 2);
    p.restore();
}

// Measures the wrapped note in a rect so tall that only the width limits it. Text and flags must
// match what the delegate's paint() draws, or notes are cut off or leave gaps.
int noteHeight(const QString& note, int width) {
    if (width <= 0) width = 1;
    const QFontMetrics fm(fonts().caption);
    return fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, DesignRules::unitsKept(note)).height();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// StorageItemModel

StorageItemModel::StorageItemModel(QObject* parent) : QAbstractListModel(parent) {}

// Takes over the items and prepares each row's texts once, so painting and measuring don't build
// them again. The flags in held go by position, and a list shorter than items counts as false for
// the rest.
void StorageItemModel::setItems(std::vector<StorageItem> items, bool perItem, std::vector<bool> held) {
    beginResetModel();
    items_ = std::move(items);
    texts_.clear();
    texts_.reserve(items_.size());
    const QFontMetrics metrics(fonts().title);
    for (std::size_t n = 0; n < items_.size(); ++n) {
        const StorageItem& i = items_[n];
        const QString size = Rules::itemSize(i);
        QStringList parts = StorageRules::itemMetaParts(i);
        for (QString& part : parts) part = singleLine(part);
        // The size is measured in the title font, which the delegate also draws it with; parts()
        // relies on this width.
        texts_.push_back({singleLine(qstr(i.title)), parts.join(QString::fromUtf16(kFactSeparator)), parts,
                          i.detail.has_value(), size, metrics.horizontalAdvance(size), n < held.size() && held[n]});
    }
    // Set before the reset ends, because listeners to modelReset lay out the rows by it.
    perItem_ = perItem;
    endResetModel();
}

// Shortens the line of facts to the width by fitting its parts instead of cutting the joined text.
// For an item with a detail, index 0 is passed along as well, to single out the first part.
QString StorageItemModel::metaShown(int row, const QFontMetricsF& metrics, int width) const {
    const Texts& t = texts_[std::size_t(row)];
    return DesignRules::fitParts(
        t.metaParts, QString::fromUtf16(kFactSeparator), width,
        [&metrics](const QString& s) { return metrics.horizontalAdvance(s); },
        t.named ? std::optional<qsizetype>(0) : std::nullopt);
}

// Keeps the old set, swaps in the new one and reports just the rows whose tick differs, so one
// click repaints one row. Without ticks per item the set is stored but no row is reported.
void StorageItemModel::setChosen(const StorageRules::Chosen& chosen) {
    if (chosen == chosen_) return;
    const StorageRules::Chosen before = std::exchange(chosen_, chosen);
    if (!perItem_) return;
    for (int r = 0; r < rowCount(); ++r) {
        const std::string& id = items_[std::size_t(r)].id;
        if (before.count(id) != chosen_.count(id)) emit dataChanged(index(r), index(r), {Qt::CheckStateRole});
    }
}

// An id in the chosen set isn't enough: an item that can't be cleaned shows as unticked even if
// its id is there.
bool StorageItemModel::isChosen(int row) const {
    const StorageItem& i = item(row);
    return i.cleanable && chosen_.count(i.id) > 0;
}

// A flat list: rows themselves have no children, as Qt expects of a list model.
int StorageItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(items_.size());
}

// Without ticks per item the check role gives an empty value, which tells Qt that the row has no
// check box.
QVariant StorageItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const StorageItem& i = item(index.row());
    switch (role) {
        case Qt::DisplayRole: return title(index.row());
        case Qt::AccessibleTextRole:
            return Rules::itemAccessibleText(title(index.row()), size(index.row()), held(index.row()));
        case Qt::ToolTipRole: return perItem_ ? Rules::itemHelp(i) : QString();
        case Qt::CheckStateRole:
            if (!perItem_) return {};
            return isChosen(index.row()) ? Qt::Checked : Qt::Unchecked;
        default: return {};
    }
}

// Doesn't change the model. The wish goes out through onChoose, and the tick appears once the
// center's chosenChanged comes back through setChosen(). So true means the change was accepted,
// not that it is already visible.
bool StorageItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
    const bool on = value.value<Qt::CheckState>() == Qt::Checked;
    if (onChoose) onChoose(item(index.row()).id, on);
    return true;
}

// Only items that can be cleaned, in a list with ticks per item, may be ticked; setData() and the
// delegate both rely on this flag.
Qt::ItemFlags StorageItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (perItem_ && item(index.row()).cleanable) f |= Qt::ItemIsUserCheckable;
    return f;
}

// ---------------------------------------------------------------------------------------------
// StorageItemRows and its delegate


class StorageItemDelegate : public QStyledItemDelegate {
public:
    // The view is also the parent, so the delegate goes with it and the plain pointer stays valid.
    explicit StorageItemDelegate(StorageItemRows* view) : QStyledItemDelegate(view), view_(view) {}

    // Before the view has a width, the one from its sizeHint() is used, so that rows are measured
    // at a plausible width.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int w = view_->width() > 0 ? view_->width() : view_->sizeHint().width();
        return {w, view_->rowHeight(index.row(), w)};
    }

    // Draws a whole row by hand. The painter is moved to the row's corner, so the boxes from
    // parts() can be used as they are.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int r = index.row();
        const StorageItem& item = view_->model_->item(r);
        const QRect rect = option.rect;
        const auto parts = view_->parts(r, rect.width());
        const QWidget* w = view_;
        p->save();
        p->translate(rect.topLeft());
        // The line between rows belongs to the lower one, so the first has none.
        if (r > 0) fillRect(*p, QRectF(1, 0, rect.width() - 2, 1), Theme::hairline().resolve(w));

        // The current row shows the keyboard's focus: on its check box, or around the row.
        const bool focused = FocusRing::shown(view_) && view_->currentIndex() == index;
        if (!parts.check.isEmpty()) {
            // Ticks are read from the model at each paint; an item that can't be cleaned passes
            // false for enabled and gets the hollow or dimmed look.
            paintCheckBox(*p, QRectF(parts.check), view_->model_->isChosen(r), item.cleanable, focused, w);
        } else if (focused) {
            p->setRenderHint(QPainter::Antialiasing);
            FocusRing::paint(*p, w, QRectF(0, 0, rect.width(), rect.height()).adjusted(2, 2, -2, -2), 6);
        }

        // The label: title, then the meta line, then the note.
        const Fonts& f = fonts();
        const QRect label = parts.label;
        const QColor secondary = Theme::secondaryLabel().resolve(w);
        // An item Halvora leaves alone reads dimmed throughout.
        const QColor primary =
            view_->model_->held(r) ? secondary : w->palette().color(QPalette::Active, QPalette::WindowText);
        int y = label.top();
        p->setFont(f.title);
        p->setPen(primary);
        const QFontMetricsF titleMetrics(f.title);
        const StorageItemModel* model = view_->model_;
        p->drawText(
            QRect(label.left(), y, label.width(), f.titleLine), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            DesignRules::elided(model->title(r), Qt::ElideMiddle, label.width(),
                                [&titleMetrics](const QString& s) { return titleMetrics.horizontalAdvance(s); }));
        y += f.titleLine;
        p->setFont(f.caption);
        p->setPen(secondary);
        // The steps of 1 and one caption line mirror the sums in labelContent(). If only one of
        // the two is changed, text leaves its box.
        if (!model->meta(r).isEmpty()) {
            y += 1;
            p->drawText(QRect(label.left(), y, label.width(), f.captionLine),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        model->metaShown(r, QFontMetricsF(f.caption), label.width()));
            y += f.captionLine;
        }
        if (item.note) {
            y += 1;
            // The note gets the rest of the row's height and goes through unitsKept() just as in
            // noteHeight(), so it wraps where it was measured.
            p->drawText(QRect(label.left(), y, label.width(), rect.height() - y),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, DesignRules::unitsKept(qstr(*item.note)));
        }

        p->setFont(f.title);
        // A size that isn't known is written in the quieter colour, even for an item that isn't
        // dimmed.
        p->setPen(item.size_known ? primary : secondary);
        p->drawText(parts.size, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, model->size(r));

        if (!parts.folder.isEmpty()) {
            p->setRenderHint(QPainter::Antialiasing);
            // hovered_ is kept by viewportEvent() and names the row whose folder button is under
            // the mouse, or -1.
            if (view_->hovered_ == r) {
                QPainterPath chip;
                chip.addEllipse(QRectF(parts.folder));
                fillPath(*p, chip, Theme::chipFill().resolve(w));
            }
            const qreal side = Symbols::boxSide(kFolder * 0.5);
            Symbols::paint(*p, QStringLiteral("folder"),
                           QRectF(QRectF(parts.folder).center() - QPointF(side / 2, side / 2), QSizeF(side, side)), secondary,
                           Symbols::Weight::medium);
        }
        p->restore();
    }

    // Called by the view for mouse and key events on a row, even though its edit triggers are off.
    // Returning true marks the event as used.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const int r = index.row();
        const bool checkable = model->flags(index) & Qt::ItemIsUserCheckable;
        // Reads the present tick, asks the model for the opposite, and reports false for an item
        // that can't be ticked, so the event goes on.
        auto toggle = [&] {
            if (!checkable) return false;
            const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
            model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return true;
        };
        switch (event->type()) {
            case QEvent::MouseButtonRelease: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) return false;
                // Turned into coordinates of the row, which parts() uses.
                const QPoint at = mouse->position().toPoint() - option.rect.topLeft();
                const auto parts = view_->parts(r, option.rect.width());
                // The folder button is tested first and works for any item with a path, whether or
                // not it can be ticked.
                if (parts.folder.contains(at)) {
                    view_->reveal(r);
                    return true;
                }
                // The label counts as part of the check box, so a click on the title ticks the
                // item too.
                if (view_->model_->perItem() && (parts.check.contains(at) || parts.label.contains(at))) return toggle();
                return false;
            }
            case QEvent::MouseButtonDblClick: return true;  // a double click is two clicks, not an edit
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Select) return toggle();
                return false;
            }
            default: return false;
        }
    }

    // Picks the tip by the area under the mouse: the folder button first, then the box and label
    // together where items are ticked one by one.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) return false;
        const QPoint at = event->pos() - option.rect.topLeft();
        const auto parts = view_->parts(index.row(), option.rect.width());
        QString tip;
        QRect area;
        if (parts.folder.contains(at)) {
            tip = QStringLiteral("Show in Files");
            area = parts.folder;
        } else if (view_->model_->perItem() && (parts.check.contains(at) || parts.label.contains(at))) {
            tip = plainToolTip(index.data(Qt::ToolTipRole).toString());
            area = parts.check.united(parts.label);
        }
        if (tip.isEmpty()) {
            // Takes away a tip still showing from another area, since this one has nothing to say.
            QToolTip::hideText();
            return true;
        }
        // The area goes back into the viewport's coordinates; Qt hides the tip when the mouse
        // leaves it.
        QToolTip::showText(event->globalPos(), tip, view->viewport(), area.translated(option.rect.topLeft()));
        return true;
    }

private:
    StorageItemRows* view_;
};

// Steps down for the next keys and up for the previous ones, over rows that are held. With rows 0
// to 3 and row 2 held, Down on 1 lands on 3. Without a current row the search starts at 0 for Down
// and ends at once for Up.
QModelIndex StorageItemRows::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    int step = 0;
    if (action == MoveNext || action == MoveDown) step = 1;
    if (action == MovePrevious || action == MoveUp) step = -1;
    if (step == 0) return QListView::moveCursor(action, modifiers);
    // The items Halvora leaves alone, dimmed, have nothing to choose: the keys pass them by. Past
    // either end the current item stays, and Tab leaves the list.
    for (int row = currentIndex().row() + step; row >= 0 && row < model_->rowCount(); row += step)
        if (!model_->held(row)) return model_->index(row, 0);
    return currentIndex();
}

// The scan stops at the first row that isn't held. It is run again when rows come or go, since
// that can turn the list into a stop for Tab or take that away.
void StorageItemRows::syncFocus() {
    bool any = false;
    for (int row = 0; row < model_->rowCount() && !any; ++row) any = !model_->held(row);
    // A list of dimmed items alone is no stop for Tab.
    setFocusPolicy(any ? Qt::TabFocus : Qt::NoFocus);
}

StorageItemRows::StorageItemRows(StorageItemModel* model, std::function<void(const QString&)> reveal, QWidget* parent)
    : QListView(parent), model_(model), reveal_(std::move(reveal)) {
    setFrameShape(QFrame::NoFrame);
    // The view is made as tall as its rows, so it needs no bars and leaves scrolling to the page.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setResizeMode(QListView::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // Tab goes from item to item, and on past the last to what follows the list.
    setTabKeyNavigation(true);
    // Without tracking, moves arrive only while a button is down, and the folder button couldn't
    // light up under the mouse.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setItemDelegate(new StorageItemDelegate(this));
    setModel(model);
    // Measured heights belong to the old rows, so they are dropped first; updateGeometry() then
    // makes the parent's layout ask sizeHint() again.
    const auto changed = [this] {
        heights_.clear();
        updateGeometry();
        syncFocus();
    };
    // A changed tick comes as dataChanged and isn't followed here, since it alters no height.
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    syncFocus();
    setAccessibleName(QStringLiteral("Items"));
}

// The boxes of a row, relative to its corner. In a row 400 wide with ticks and a size of 50, the
// check box takes 12 to 26, the label starts at 32, the folder button is at 362 and the size at
// 304, so the label ends at 296. A part that doesn't apply stays an empty rect, which contains no
// point.
StorageItemRows::RowParts StorageItemRows::parts(int r, int width) const {
    const StorageItem& item = model_->item(r);
    const int h = rowHeight(r, width);
    RowParts out;
    int x = kLeading;
    if (model_->perItem()) {
        out.check = QRect(x, (h - kCheck) / 2, kCheck, kCheck);
        x += kCheck + kCheckGap;
    }
    // The folder button's place is kept free even without a path, so the sizes line up from row to
    // row.
    const int folderLeft = width - kItemTrailing - kFolder;
    if (item.path) out.folder = QRect(folderLeft, (h - kFolder) / 2, kFolder, kFolder);
    const int sizeWidth = model_->sizeWidth(r);
    out.size = QRect(folderLeft - kItemSpacing - sizeWidth, 0, sizeWidth, h);
    // At least one pixel stays for the label, however narrow the row; labelWidth() keeps the same
    // floor.
    const int labelRight = std::max(x + 1, out.size.left() - kItemSpacing);
    // The label sits centred in a row taller than it needs.
    const int labelHeight = labelContent(r, labelRight - x);
    out.label = QRect(x, (h - labelHeight) / 2, labelRight - x, labelHeight);
    return out;
}

// The height of title, facts and note as the delegate stacks them, each further part with a gap of
// 1. It depends on the width only through the note, which wraps.
int StorageItemRows::labelContent(int r, int labelWidth) const {
    const Fonts& f = fonts();
    int h = f.titleLine;
    if (!model_->meta(r).isEmpty()) h += 1 + f.captionLine;
    if (const auto& note = model_->item(r).note) h += 1 + noteHeight(qstr(*note), std::max(1, labelWidth));
    return h;
}

// The label's width worked out without the row's height, which parts() would need and which in
// turn depends on this width. It has to agree with parts(): for the row above, 400 - 8 - 30 - 8 -
// 50 - 8 - 32 = 264, the same as 296 - 32.
int StorageItemRows::labelWidth(int r, int width) const {
    const int x = kLeading + (model_->perItem() ? kCheck + kCheckGap : 0);
    const int sizeWidth = model_->sizeWidth(r);
    return std::max(1, width - kItemTrailing - kFolder - kItemSpacing - sizeWidth - kItemSpacing - x);
}

// Measures all rows for a width once and keeps the result, as painting, hit testing and layout ask
// again and again. The reference points into heights_, so it holds only until a call with a new
// width or until the rows change.
const StorageItemRows::Heights& StorageItemRows::heights(int width) const {
    for (const auto& h : heights_)
        if (h.width == width) return h;
    Heights made{width, {}, 0};
    made.rows.reserve(std::size_t(model_->rowCount()));
    for (int r = 0; r < model_->rowCount(); ++r) {
        // A title of 17 and facts of 14 make 17 + 1 + 14 = 32, plus 12 of padding 44, which is
        // raised to 48. A note of 28 more makes 61 + 12 = 73.
        const int h = std::max(kMinRow, labelContent(r, labelWidth(r, width)) + 2 * kVertical);
        made.rows.push_back(h);
        made.total += h;
    }
    // Layouts tend to ask about a few widths in turn; at four the oldest entry makes way.
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.push_back(std::move(made));
    return heights_.back();
}

int StorageItemRows::rowHeight(int r, int width) const { return heights(width).rows[std::size_t(r)]; }

int StorageItemRows::heightForWidth(int width) const { return heights(width).total; }

// Before the first layout there is no width, so 400 is assumed; resizeEvent() corrects the height
// later.
QSize StorageItemRows::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

// Only margins and folder button count for the width, 12 + 30 + 8 = 50, so long titles don't keep
// the window from getting narrower.
QSize StorageItemRows::minimumSizeHint() const { return {kLeading + kFolder + kItemTrailing, 0}; }

void StorageItemRows::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Rows wrap their notes at the new width: lay them out now, not on a later turn.
    doItemsLayout();
    // A new width can wrap notes differently and so change the total height. The parent is told
    // only if the height doesn't fit yet, so the exchange comes to rest.
    const int h = heightForWidth(width());
    if (h != height()) updateGeometry();
}

// Only keeps track of the hovered folder button; the events still go to the base class.
bool StorageItemRows::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = indexAt(at);
            int hovered = -1;
            // parts() works in the row's coordinates, so the row's corner is taken off the mouse
            // position first.
            if (index.isValid() && parts(index.row(), width()).folder.contains(at - visualRect(index).topLeft()))
                hovered = index.row();
            if (hovered != hovered_) {
                hovered_ = hovered;
                // The whole viewport is repainted, because both the row left and the row entered
                // may change.
                viewport()->update();
            }
            break;
        }
        case QEvent::Leave:
            if (hovered_ != -1) {
                hovered_ = -1;
                viewport()->update();
            }
            break;
        default: break;
    }
    return QListView::viewportEvent(event);
}

void StorageItemRows::wheelEvent(QWheelEvent* event) { event->ignore(); }  // the page scrolls

// Does nothing for an item without a path or a view made without a callback.
void StorageItemRows::reveal(int r) {
    const StorageItem& item = model_->item(r);
    if (item.path && reveal_) reveal_(qstr(*item.path));
}

// ---------------------------------------------------------------------------------------------
// StorageItemList

StorageItemList::StorageItemList(const StorageCategory& category, StorageCenter& center, QWidget* parent)
    : QWidget(parent), category_(category), center_(center), model_(new StorageItemModel(this)) {
    // A tick goes straight to the center and comes back through chosenChanged, which keeps one
    // source for the choice.
    model_->onChoose = [this](const std::string& item, bool on) { center_.setChosen(category_.id, item, on); };
    rows_ = new StorageItemRows(model_, [this](const QString& path) { center_.reveal(path); });
    footerLine_ = new Divider;
    footer_ = new QWidget;
    auto* f = row(footer_, 12, {12, 8, 12, 8});
    toggle_ = new Button(QString());
    connect(toggle_, &QPushButton::clicked, this, [this] {
        auto ids = center_.showAll();
        // Works as a switch on a copy of the set: erase() returns 0 when the category wasn't in
        // it, and then it is added.
        if (!ids.erase(category_.id)) ids.insert(category_.id);
        center_.setShowAll(std::move(ids));
    });
    listed_ = new TextLabel({}, TextStyle::caption, Ink::secondary());
    f->addWidget(toggle_, 0, Qt::AlignVCenter);
    f->addWidget(listed_, 0, Qt::AlignVCenter);
    f->addStretch(1);

    auto* layout = column(this, 0);
    layout->addWidget(rows_);
    layout->addWidget(footerLine_);
    layout->addWidget(footer_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    connect(&center_, &StorageCenter::showAllChanged, this, &StorageItemList::refresh);
    // The signal doesn't say which category changed; setChosen() returns early if this one's set
    // is the same. A category without an entry counts as nothing chosen.
    connect(&center_, &StorageCenter::chosenChanged, this, [this] {
        const auto it = center_.chosen().find(category_.id);
        model_->setChosen(it == center_.chosen().end() ? StorageRules::Chosen{} : it->second);
    });
    refresh();
}

// Works out which items to show and what the footer says, then fills the model. An unchanged shape
// ends it early, so switching another category's list doesn't reset this one.
void StorageItemList::refresh() {
    const auto shape = Rules::itemList(category_, center_.showAll().count(category_.id) > 0);
    if (shape == shape_ && model_->rowCount() == int(shape.shown.size())) return;
    shape_ = shape;
    std::vector<StorageItem> items;
    items.reserve(shape_.shown.size());
    std::vector<bool> held;
    held.reserve(shape_.shown.size());
    // The shape lists positions in category_.items; items and held are filled side by side so that
    // they keep the same order.
    for (std::size_t i : shape_.shown) {
        items.push_back(category_.items[i]);
        held.push_back(Rules::itemHeld(category_, category_.items[i]));
    }
    // The items go in before the choice, so the rows setChosen() compares are the new ones.
    model_->setItems(std::move(items), shape_.perItem, std::move(held));
    const auto it = center_.chosen().find(category_.id);
    model_->setChosen(it == center_.chosen().end() ? StorageRules::Chosen{} : it->second);

    footerLine_->setVisible(shape_.footer);
    footer_->setVisible(shape_.footer);
    toggle_->setVisible(shape_.toggle.has_value());
    toggle_->setText(shape_.toggle.value_or(QString()));
    toggle_->updateGeometry();
    listed_->setVisible(shape_.listed.has_value());
    listed_->setText(shape_.listed.value_or(QString()));
}

void StorageItemList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r(rect());
    fillRounded(p, r, 10, Theme::inset().resolve(this));
    strokeInside(p, r, 10, Theme::hairline().resolve(this));
}

// ---------------------------------------------------------------------------------------------
// StoragePaths

StoragePaths::StoragePaths(const std::vector<std::string>& paths, StorageCenter& center, QWidget* parent)
    : QWidget(parent) {
    auto* layout = column(this, 0);
    // The heading is given the number of all paths, although the loop below stops at kPathsShown.
    layout->addWidget(new TextLabel(Rules::pathsHeading(paths.size()), TextStyle::caption, Ink::secondary()));
    for (std::size_t i = 0; i < paths.size() && i < Rules::kPathsShown; ++i) {
        const QString path = qstr(paths[i]);
        auto* line = new QWidget;
        line->setMinimumHeight(44);
        auto* h = row(line, 8, {0, 0, 8, 0});
        auto* shown = new PathText(singleLine(path), QStringLiteral("No folder chosen"));
        shown->setTextStyle(TextStyle::callout);
        // The line shows the path with its breaks replaced; the tip has it as it is.
        shown->setToolTip(plainToolTip(path));
        h->addWidget(shown, 1, Qt::AlignVCenter);
        h->addSpacing(8);
        // The button keeps its own copy of the path, as the loop's variable is gone by the time it
        // is clicked.
        addWithOutset(h, new IconButton(QStringLiteral("folder"), QStringLiteral("Show in Files"), std::nullopt, 30,
                                        [&center, path] { center.reveal(path); }),
                      Qt::AlignVCenter);
        layout->addWidget(line);
    }
}

// ---------------------------------------------------------------------------------------------
// StorageCategoryDetail

StorageCategoryDetail::StorageCategoryDetail(const StorageCategory& category, bool /*readsEveryFolder*/,
                                             StorageCenter& center, QWidget* parent)
    : QWidget(parent), category_(category), center_(center) {
    auto* layout = column(this, 12);
    layout->addWidget(wrapping(qstr(category.explanation), TextStyle::body, Ink::primary()));
    const auto mark = Rules::safetyMark(category);
    layout->addWidget(
        new IconLabel(mark.symbol, Ink(markColor(mark.color)), Rules::safetyLine(category), TextStyle::callout, Ink::primary()));
    if (const auto note = Rules::approximateNote(category))
        layout->addWidget(new IconLabel(QStringLiteral("plusminus.circle"), Ink::secondary(), *note, TextStyle::callout,
                                        Ink::secondary()));
    if (category.status_note) {
        auto* note = new IconLabel(QStringLiteral("lock"), Ink(Theme::orange()), qstr(*category.status_note),
                                   TextStyle::callout, Ink(Theme::warningText()));
        // Whatever keeps a folder unreadable here is its permissions: no settings pane can grant it.
        layout->addWidget(note);
    }
    if (Rules::showsItemList(category)) {
        items_ = new StorageItemList(category, center);
        layout->addWidget(items_);
    }
    if (Rules::showsPaths(category)) layout->addWidget(new StoragePaths(category.paths, center));

    // Asked with nothing chosen, just to learn which buttons this category has. Texts and states
    // that depend on the choice are set by refreshActions().
    const auto actions =
        Rules::actions(category, {}, center.scanning(), center.cleaning(), center.copied());
    if (actions.shown) {
        auto* bar = new QWidget;
        auto* h = row(bar, 12);
        if (actions.clean) {
            clean_ = new Button(actions.clean->title);
            connect(clean_, &QPushButton::clicked, this, [this] { center_.requestClean(category_.id); });
            h->addWidget(clean_);
        }
        if (actions.choose) {
            // Its title depends on the choice, so it stays empty until refreshActions() runs at
            // the end of the constructor.
            choose_ = new Button(QString());
            connect(choose_, &QPushButton::clicked, this, [this] {
                const auto it = center_.chosen().find(category_.id);
                // The full map is copied and only this category's entry replaced, so the choices
                // in other categories are kept.
                auto chosen = center_.chosen();
                chosen[category_.id] =
                    Rules::toggledChoice(category_, it == center_.chosen().end() ? StorageRules::Chosen{} : it->second);
                center_.setChosen(std::move(chosen));
            });
            h->addWidget(choose_);
        }
        if (actions.manage) {
            manage_ = new Button(actions.manage->title);
            // Kind and value are fixed when the button is made; later refreshes change its title
            // and tip only.
            const auto kind = actions.manage->kind;
            const QString value = actions.manage->value;
            connect(manage_, &QPushButton::clicked, this, [this, kind, value] {
                if (kind == Rules::ManageAction::Kind::copy)
                    center_.copy(value);
                else
                    openLink(value);
            });
        }
        // Beside a clean and its choice, a command has no room in a narrow window: it goes below them.
        const bool ownLine = manage_ && clean_ && choose_;
        if (manage_ && !ownLine) h->addWidget(manage_);
        h->addStretch(1);
        layout->addWidget(bar);
        if (ownLine) {
            auto* below = new QWidget;
            auto* second = row(below, 12);
            second->addWidget(manage_);
            second->addStretch(1);
            layout->addWidget(below);
        }
        footnote_ = new TextLabel({}, TextStyle::caption, Ink::secondary());
        footnote_->setMaxLines(0);
        layout->addWidget(footnote_);
        // Connected only when there are actions, so footnote_ exists whenever refreshActions() is
        // called.
        for (auto signal : {&StorageCenter::chosenChanged, &StorageCenter::scanningChanged,
                            &StorageCenter::cleaningChanged, &StorageCenter::copiedChanged})
            connect(&center_, signal, this, &StorageCategoryDetail::refreshActions);
        refreshActions();
    }
}

// Asks the rules again with the current choice and renews what depends on it. The set of buttons
// was fixed in the constructor, so each is touched only if it was made and the rules still name
// its action.
void StorageCategoryDetail::refreshActions() {
    const auto it = center_.chosen().find(category_.id);
    const StorageRules::Chosen chosen = it == center_.chosen().end() ? StorageRules::Chosen{} : it->second;
    const auto actions = Rules::actions(category_, chosen, center_.scanning(), center_.cleaning(), center_.copied());
    if (clean_ && actions.clean) {
        clean_->setText(actions.clean->title);
        clean_->setEnabled(actions.clean->enabled);
        clean_->setToolTip(plainToolTip(actions.clean->help));
        // The title's length may have changed, so the layout has to ask for the button's width
        // again.
        clean_->updateGeometry();
    }
    if (choose_ && actions.choose) {
        choose_->setText(*actions.choose);
        choose_->updateGeometry();
    }
    if (manage_ && actions.manage) {
        manage_->setText(actions.manage->title);
        manage_->setToolTip(plainToolTip(actions.manage->help));
        manage_->updateGeometry();
    }
    footnote_->setText(actions.footnote.value_or(QString()));
    // Hidden without a text, so that it leaves no empty line under the buttons.
    footnote_->setVisible(actions.footnote.has_value());
}

// ---------------------------------------------------------------------------------------------
// StorageRowHeader

namespace {

// Together these place the title at 16 + 12 + 12 + 22 + 12 = 74, which is also the left margin
// sync() gives the details so that they line up with it.
constexpr int kRowPadding = 16;
constexpr int kRowSpacing = 12;
constexpr int kChevronFrame = 12;
constexpr int kMarkFrame = 22;

QFont titleFont() { return Theme::font(TextStyle::body, QFont::Medium); }
QFont subtitleFont() { return Theme::font(TextStyle::callout); }
// Used both to measure sizeWidth_ and to paint, so the two can't drift apart.
QFont sizeFont(bool prominent) {
    return prominent ? Theme::font(TextStyle::body, QFont::DemiBold) : Theme::font(TextStyle::callout);
}

}  // namespace

StorageRowHeader::StorageRowHeader(const StorageCategory& category, QWidget* parent)
    : QAbstractButton(parent),
      category_(category),
      subtitle_(Rules::subtitleParts(category)),
      size_(StorageRules::size(category)),
      sizeWidth_(QFontMetricsF(sizeFont(Rules::sizeIsProminent(category))).horizontalAdvance(size_)),
      turning_(new QVariantAnimation(this)) {
    // Parts can hold names with line breaks, and the subtitle has one line only.
    for (QString& part : subtitle_) part = singleLine(part);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    turning_->setDuration(150);
    turning_->setEasingCurve(QEasingCurve::OutCubic);
    // turn_ runs from 0 for closed to 1 for open, and paintEvent() turns the chevron by it.
    connect(turning_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        turn_ = v.toReal();
        update();
    });
    // Sets the accessible texts and the closed chevron before the row is first shown.
    setOpen(false, false);
}

// Renews the accessible texts at once and then turns the chevron. It only changes the look of the
// header; whether the details exist is up to StorageCategoryRow::sync().
void StorageRowHeader::setOpen(bool open, bool animate) {
    const auto access = Rules::rowAccessibility(category_, open);
    setAccessibleName(access.label + QStringLiteral(", ") + access.value);
    setAccessibleDescription(access.hint);
    const qreal target = open ? 1.0 : 0.0;
    turning_->stop();
    // Without animation, or out of sight, the chevron jumps to its end position.
    if (!animate || !isVisible()) {
        turn_ = target;
        update();
        return;
    }
    // Starts from where the chevron stands, so a second click in the middle of a turn reverses it
    // without a jump.
    turning_->setStartValue(turn_);
    turning_->setEndValue(target);
    turning_->start();
}

// Besides the size text the width comes to 32 + 12 + 22 + 36 + 8 + 120 = 230, with the 120 set
// aside for title and subtitle. The height fits both lines with 2 between them, but isn't below
// kMinHeight.
QSize StorageRowHeader::sizeHint() const {
    const int title = qCeil(QFontMetricsF(titleFont()).lineSpacing());
    const int sub = qCeil(QFontMetricsF(subtitleFont()).lineSpacing());
    const int size = qCeil(sizeWidth_);
    const int w = 2 * kRowPadding + kChevronFrame + kMarkFrame + 3 * kRowSpacing + 8 + size + 120;
    return {w, std::max(kMinHeight, title + 2 + sub)};
}

// Leaves out the texts, since title and subtitle are shortened to the room there is.
QSize StorageRowHeader::minimumSizeHint() const { return {2 * kRowPadding + kChevronFrame + kMarkFrame, sizeHint().height()}; }

// Moves x from the leading edge past chevron and mark, fixes the size at the trailing end, and
// gives title and subtitle what is left between them.
void StorageRowHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Lays out left to right; a right-to-left layout mirrors each box.
    auto place = [&](QRectF box) {
        // In a header 400 wide, the chevron's box from 16 to 28 moves to 400 - 28 = 372.
        if (rtl) box.moveLeft(width() - box.right());
        return box;
    };
    const qreal h = height();
    qreal x = kRowPadding;
    const QColor secondary = Theme::secondaryLabel().resolve(this);
    const QColor primary = palette().color(QPalette::Active, QPalette::WindowText);

    // The chevron, turned a quarter while open.
    {
        const qreal side = Symbols::boxSide(11);
        const QRectF box = place(QRectF(x, 0, kChevronFrame, h));
        p.save();
        p.translate(box.center());
        // Mirrored and turned the other way, the chevron points down when open in a right-to-left
        // layout too.
        p.rotate((rtl ? -90.0 : 90.0) * turn_);
        if (rtl) p.scale(-1, 1);
        Symbols::paint(p, QStringLiteral("chevron.right"), QRectF(-side / 2, -side / 2, side, side), secondary,
                       Symbols::Weight::bold);
        p.restore();
        x += kChevronFrame + kRowSpacing;
    }
    // The safety mark.
    {
        const auto mark = Rules::safetyMark(category_);
        const qreal side = Symbols::boxSide(Theme::font(TextStyle::title3).pixelSize());
        const QRectF frame = place(QRectF(x, 0, kMarkFrame, h));
        Symbols::paint(p, mark.symbol, QRectF(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                       markColor(mark.color).resolve(this), Symbols::Weight::regular, Symbols::Rendering::hierarchical);
        x += kMarkFrame + kRowSpacing;
    }
    // The size at the trailing end, then the title and subtitle in the room left.
    const QFont sf = sizeFont(Rules::sizeIsProminent(category_));
    const qreal sizeWidth = sizeWidth_;
    const qreal sizeLeft = width() - kRowPadding - sizeWidth;
    p.setFont(sf);
    p.setPen(Rules::sizeIsProminent(category_) ? primary : secondary);
    // One unit wider than measured, so that rounding doesn't clip the last character.
    p.drawText(place(QRectF(sizeLeft, 0, sizeWidth + 1, h)), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, size_);

    // With a width of 400 and a size of 60, the size starts at 324 and leaves 324 - 8 - 74 = 242.
    // In a very narrow header the room is 0, not negative.
    const qreal room = std::max<qreal>(0, sizeLeft - 8 - x);
    const QFont tf = titleFont(), subf = subtitleFont();
    const qreal titleLine = QFontMetricsF(tf).lineSpacing(), subLine = QFontMetricsF(subf).lineSpacing();
    // Centres the two lines and the gap of 2 between them as one block.
    const qreal top = (h - (titleLine + 2 + subLine)) / 2;
    const int lead = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine;
    p.setFont(tf);
    p.setPen(primary);
    const QFontMetricsF titleMetrics(tf), subMetrics(subf);
    // The full title is kept by the category and shortened anew at each paint, so it grows back
    // when the window widens.
    p.drawText(place(QRectF(x, top, room, titleLine)), lead,
               DesignRules::elided(singleLine(qstr(category_.title)), Qt::ElideRight, room,
                                   [&](const QString& s) { return titleMetrics.horizontalAdvance(s); }));
    p.setFont(subf);
    p.setPen(Rules::subtitleWarns(category_) ? Theme::warningText().resolve(this) : secondary);
    p.drawText(place(QRectF(x, top + titleLine + 2, room, subLine)), lead,
               DesignRules::fitParts(
                   subtitle_, QString::fromUtf16(kFactSeparator), room,
                   [&](const QString& s) { return subMetrics.horizontalAdvance(s); }, std::nullopt));

    if (FocusRing::shown(this)) FocusRing::paint(p, this, QRectF(rect()).adjusted(2, 2, -2, -2), 8);
}

// ---------------------------------------------------------------------------------------------
// StorageCategoryRow

void StorageCategoryRow::setAnimated(bool on) { animated = on; }

StorageCategoryRow::StorageCategoryRow(const StorageCategory& category, bool readsEveryFolder, StorageCenter& center,
                                       QWidget* parent)
    : QWidget(parent), category_(category), readsEveryFolder_(readsEveryFolder), center_(center) {
    layout_ = column(this, 0);
    header_ = new StorageRowHeader(category);
    // The click only asks the center; the header turns and the details appear when expandedChanged
    // comes back.
    connect(header_, &QAbstractButton::clicked, this, [this] { center_.toggle(category_.id); });
    layout_->addWidget(header_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&center_, &StorageCenter::expandedChanged, this, &StorageCategoryRow::sync);
    // The category may already be open in the center when its row is made, and no signal would
    // tell of it.
    sync();
}

// Brings the row in line with the center. The details are built on opening and deleted on closing,
// so closed categories cost no widgets and their controls can't be reached by Tab.
void StorageCategoryRow::sync() {
    const bool open = center_.expanded().count(category_.id) > 0;
    // The signal comes for any category; a row whose state already fits leaves its details, and
    // the focus in them, alone.
    if (open == bool(detail_)) return;
    header_->setOpen(open, animated);
    if (open) {
        auto* holder = new StorageCategoryDetail(category_, readsEveryFolder_, center_);
        // 74 is where the header's title starts and 16 is its padding, so the details stand right
        // below the title.
        holder->setContentsMargins(74, 0, 16, 16);
        detail_ = holder;
        layout_->addWidget(holder);
        holder->show();  // now, not on the next turn of the event loop
        // Made after every other row, the detail's controls would come last of all to Tab; they
        // follow their own header instead, before the next category's.
        QWidget* previous = header_;
        for (QWidget* control : holder->findChildren<QWidget*>()) {
            // Widgets that Tab doesn't stop at are skipped, and so are those that hand their focus
            // to another widget.
            if (!(control->focusPolicy() & Qt::TabFocus) || control->focusProxy()) continue;
            // Each control is placed after the previous one, which makes a chain from the header
            // through the details.
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    } else {
        delete detail_.data();
    }
}

}  // namespace halvora

#include "Views/moc_StorageCategoryRow.cpp"
