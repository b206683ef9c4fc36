#include "Views/SettingsForm.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace halvora {

using Theme::TextStyle;

namespace {
constexpr int kFormMargin = 20;
constexpr int kSectionSpacing = 18;
constexpr qreal kSectionRadius = 8;
}  // namespace

// ---------------------------------------------------------------------------------------------
// SectionBox

SectionBox::SectionBox(QWidget* parent) : QWidget(parent) {
    layout_ = column(this, 1);  // room for the line between two rows
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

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
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = column(content, kSectionSpacing, {kFormMargin, kFormMargin, kFormMargin, kFormMargin});
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

SettingsForm::~SettingsForm() { column_->addStretch(1); }

QWidget* SettingsForm::content() const { return column_->parentWidget(); }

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

void SettingsForm::footer(QWidget* footer) {
    if (sectionLayout_) sectionLayout_->addWidget(padded(footer, kRowPadding));
}

void SettingsForm::footer(const QString& text) { footer(note(text)); }

void SettingsForm::add(QWidget* widget) { column_->addWidget(widget); }

QWidget* SettingsForm::row(QWidget* label, QWidget* value) {
    auto* line = new QWidget;
    auto* h = halvora::row(line, 12, {kRowPadding, 8, kRowPadding, 8});
    h->addWidget(label, 1, Qt::AlignVCenter);
    if (value) h->addWidget(value, 0, Qt::AlignVCenter);
    return line;
}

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

TextLabel* SettingsForm::note(const QString& text, TextStyle style, Ink ink) {
    auto* label = new TextLabel(text, style, ink);
    label->setMaxLines(0);
    return label;
}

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
