#include "Views/ViewParts.hpp"

#include <QPainter>

namespace halvora::ViewParts {

namespace {

class Divider : public QWidget {
public:
    explicit Divider(int indent) : indent_(indent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF line(rtl ? 0 : indent_, 0, width() - indent_, 1);
        fillRect(p, line, Theme::hairline().resolve(this));
    }

private:
    int indent_;
};

}  // namespace

QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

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

QWidget* divider(int indent) { return new Divider(indent); }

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
    layout->activate();  // the dialog takes the sheet's size now, not when first shown
}

}  // namespace halvora::ViewParts
