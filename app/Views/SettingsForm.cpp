// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/SettingsForm.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Views/FocusRing.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {
constexpr int kFormMargin = 20;
constexpr int kSectionSpacing = 18;
constexpr qreal kSectionRadius = 8;

// Parts side by side at the trailing edge, centred on one line, where they fit; else one under
// another, each at the trailing edge.
class TrailingFlow : public QLayout {
public:
    static constexpr int kAcross = 8;
    static constexpr int kDown = 4;

    explicit TrailingFlow(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // A layout has to delete its own items. That removes the items only; the widgets they stand
    // for belong to their parent.
    ~TrailingFlow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // Past the end this gives null, which is how Qt's walk over a layout's items knows to stop.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measuring runs the same code as placing, only without moving anything, so the height
    // promised here is the one setGeometry uses.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // Asks for room for one line: parts 60 and 40 wide want 108, the gap of 8 included. arrange
    // compares this width with what it is given to choose between line and stack.
    QSize sizeHint() const override {
        int width = 0, height = 0;
        for (const QLayoutItem* item : shown()) {
            width += (width ? kAcross : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    QSize minimumSize() const override {
        // One under another, each as narrow as it may be (a text wraps).
        int width = 0;
        for (const QLayoutItem* item : shown()) width = std::max(width, item->minimumSize().width());
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Items of hidden widgets are empty; leaving them out keeps them from taking a gap.
    QList<QLayoutItem*> shown() const {
        QList<QLayoutItem*> out;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty()) out.append(item);
        return out;
    }
    // Lays the parts out in `rect` (when `place`), and gives the height they take.
    int arrange(const QRect& rect, bool place) const {
        const QList<QLayoutItem*> parts = shown();
        const bool oneLine = sizeHint().width() <= rect.width();
        if (oneLine) {
            const int line = sizeHint().height();
            // QRect::right() is the last pixel inside, hence the 1. Going from the last part to
            // the first keeps them in order while packing them to the right: in a width of 200,
            // parts of 60 and 40 start at 92 and 160.
            int x = rect.right() + 1;
            // When only measuring, the loop is skipped, as the height of a line is already known.
            for (auto it = parts.rbegin(); it != parts.rend() && place; ++it) {
                const QSize size = (*it)->sizeHint();
                x -= size.width();
                (*it)->setGeometry(QRect(x, rect.top() + (std::max(line, rect.height()) - size.height()) / 2,
                                         size.width(), size.height()));
                x -= kAcross;
            }
            return line;
        }
        int y = rect.top();
        for (QLayoutItem* item : parts) {
            // A part wider than the room is cut to it, and one that wraps then gives the height it
            // needs at that width.
            const int width = std::min(item->sizeHint().width(), rect.width());
            const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
            if (place) item->setGeometry(QRect(rect.right() + 1 - width, y, width, height));
            y += height + kDown;
        }
        // Each part adds a gap below itself, so the last one is taken off again: two parts 20 high
        // leave y at 48 below the top and give 44.
        return parts.isEmpty() ? 0 : y - kDown - rect.top();
    }

    QList<QLayoutItem*> items_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SectionBox

SectionBox::SectionBox(QWidget* parent) : QWidget(parent) {
    layout_ = column(this, 1);  // room for the line between two rows
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// A row must live as long as the box, as paintEvent goes through rows_ by plain pointer. Rows are
// also kept there in the order they stand in the layout.
void SectionBox::add(QWidget* row) {
    layout_->addWidget(row);
    rows_.push_back(row);
}

void SectionBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRaisedSurface(p, QRectF(rect()), kSectionRadius, appearanceOf(this));
    // A hidden row takes no room, and no line stands for it.
    bool first = true;
    for (const QWidget* row : rows_) {
        if (row->isHidden()) continue;
        // The line lies in the one-pixel gap above a row, and the first row shown has none. If the
        // second of three rows is hidden, a single line remains, above the third.
        if (!first)
            paintDivider(p, this, row->y() - 1, width(), SettingsForm::kRowPadding, SettingsForm::kRowPadding);
        first = false;
    }
}

// ---------------------------------------------------------------------------------------------
// SettingsForm

SettingsForm::SettingsForm(QWidget* pane, int height) {
    pane->setFixedHeight(height);
    auto* outer = column(pane, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the view, so its texts wrap to it, and only its height can
    // outgrow the pane. That is why the horizontal bar can be off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    FocusRing::scrollStop(scroll, 4);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = column(content, kSectionSpacing, {kFormMargin, kFormMargin, kFormMargin, kFormMargin});
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// The stretch must come after the last section: it takes up spare height, so the sections stay
// together at the top. The pane therefore has to be still there when the form object goes.
SettingsForm::~SettingsForm() { column_->addStretch(1); }

QWidget* SettingsForm::content() const { return column_->parentWidget(); }

// Stacks the header, the box and any later footer in a holder of their own. sectionLayout_
// remembers that holder, so footer() writes under the section made last.
SectionBox* SettingsForm::section(QWidget* header) {
    auto* holder = new QWidget;
    sectionLayout_ = column(holder, 6);
    if (header) sectionLayout_->addWidget(padded(header, kRowPadding));
    auto* box = new SectionBox;
    sectionLayout_->addWidget(box);
    column_->addWidget(holder);
    return box;
}

SectionBox* SettingsForm::section(const QString& header) {
    return section(new TextLabel(header, TextStyle::headline, Ink::secondary()));
}

// Before the first section there is nothing to stand under, and the call places nothing.
void SettingsForm::footer(QWidget* footer) {
    if (sectionLayout_) sectionLayout_->addWidget(padded(footer, kRowPadding));
}

void SettingsForm::footer(const QString& text) { footer(note(text)); }

// Goes straight into the form's column, outside any box. The current section does not change, so a
// footer added later still joins it.
void SettingsForm::add(QWidget* widget) { column_->addWidget(widget); }

// The label takes all spare width and the value keeps its own, which puts the value at the
// trailing edge. Without a value the label has the row to itself. The member's name hides the
// layout helper, hence its namespace.
QWidget* SettingsForm::row(QWidget* label, QWidget* value) {
    auto* line = new QWidget;
    auto* h = halvora::row(line, 12, {kRowPadding, 8, kRowPadding, 8});
    h->addWidget(label, 1, Qt::AlignVCenter);
    if (value) h->addWidget(value, 0, Qt::AlignVCenter);
    return line;
}

// The extra lines go under the title in one column, so the control is centred against the whole
// block of text.
QWidget* SettingsForm::labeledRow(const QString& title, QWidget* control, std::initializer_list<QWidget*> lines) {
    auto* text = new QWidget;
    auto* v = column(text, 4);
    auto* label = new TextLabel(title, TextStyle::body);
    label->setMaxLines(0);
    v->addWidget(label);
    for (QWidget* line : lines) v->addWidget(line);
    QWidget* line = row(text, control);
    line->setAccessibleName(title);
    return line;
}

// The layout installs itself on the widget it is given; the caller then adds the parts.
QLayout* SettingsForm::trailingFlow(QWidget* widget) { return new TrailingFlow(widget); }

TextLabel* SettingsForm::note(const QString& text, TextStyle style, Ink ink) {
    auto* label = new TextLabel(text, style, ink);
    label->setMaxLines(0);
    return label;
}

// Replaces the height set at construction with what the content needs at `width`, but never less
// than `least`: with a least of 400, a need of 300 gives 400 and a need of 520 gives 520. Call it
// once the sections are in. A pane without the form's scroll area as a direct child is left alone.
void SettingsForm::fitHeight(QWidget* pane, int least, int width) {
    auto* scroll = pane->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    QWidget* content = scroll ? scroll->widget() : nullptr;
    if (!content || !content->layout()) return;
    const int needed = content->layout()->totalHeightForWidth(width);
    pane->setFixedHeight(std::max(least, needed));
}

QWidget* SettingsForm::padded(QWidget* content, int horizontal, int vertical) {
    auto* box = new QWidget;
    column(box, 0, {horizontal, vertical, horizontal, vertical})->addWidget(content);
    return box;
}

}  // namespace halvora

#include "Views/moc_SettingsForm.cpp"
