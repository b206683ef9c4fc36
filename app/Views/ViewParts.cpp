// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ViewParts.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>

#include "Views/DesignComponents.hpp"

namespace halvora::ViewParts {

namespace {

// Lets a sheet's scrolling content area grow and shrink with what it holds (up to the sheet's
// limit): the scroll area hears of its content's new layout and asks its own parents again.
class ContentFollower : public QObject {
public:
    explicit ContentFollower(QScrollArea* scroll) : QObject(scroll), scroll_(scroll) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) scroll_->updateGeometry();
        return false;
    }

private:
    QScrollArea* scroll_;
};

}  // namespace

TextLabel* text(const QString& text, Theme::TextStyle style, Ink ink, int lines) {
    auto* label = new TextLabel(text, style, ink);
    label->setMaxLines(lines);
    return label;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, Theme::TextStyle style, Ink ink,
                     std::optional<Ink> textInk) {
    auto* box = new QWidget;
    auto* layout = row(box, 6);
    const QFont font = Theme::font(style);
    layout->addWidget(new SymbolView(symbol, font.pixelSize(), ink), 0, Qt::AlignTop);
    layout->addWidget(ViewParts::text(text, style, textInk.value_or(ink)), 1);
    box->setAccessibleName(text);
    return box;
}

void setShown(QWidget* widget, bool on) {
    if (!on || widget->parentWidget()) {
        widget->setVisible(on);
        return;
    }
    // Forget an earlier hide, so the widget shows with its parent.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

QWidget* formSection(const std::optional<QString>& title, const std::optional<QString>& symbol, QWidget* content) {
    auto* section = new FormSection(title, symbol, std::nullopt, content);
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return section;
}

void settleButtons(QWidget* subtree) {
    for (QAbstractButton* button : subtree->findChildren<QAbstractButton*>()) button->updateGeometry();
}

void discard(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        discard(item->widget());
        delete item;
    }
}

void present(QDialog* dialog, QWidget* content) {
    if (auto* old = dialog->layout()) {
        clear(old);
        delete old;
    }
    if (dialog->parentWidget()) dialog->setWindowModality(Qt::WindowModal);
    auto* layout = column(dialog, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    auto* scaffold = qobject_cast<SheetScaffold*>(content);
    if (!scaffold) scaffold = content->findChild<SheetScaffold*>();
    if (scaffold && scaffold->scrollArea() && scaffold->scrollArea()->widget())
        scaffold->scrollArea()->widget()->installEventFilter(new ContentFollower(scaffold->scrollArea()));
    layout->activate();  // the dialog takes the sheet's size now, not when first shown
    // New content in a sheet on screen: the focus starts on its safe button again.
    if (dialog->isVisible()) Sheets::focusFirst(dialog);
}

}  // namespace halvora::ViewParts
