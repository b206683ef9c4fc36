// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/RenameSheet.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "Model/DriveStore.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/RenameSheetRules.hpp"

namespace halvora {

namespace {

// The name field in the rounded-border style: a raised fill with a border that turns to the
// accent colour while the field has the focus.
class NameField : public QLineEdit {
public:
    static constexpr qreal kRadius = 6;

    explicit NameField(const QString& text) : QLineEdit(text) {
        setFrame(false);
        setTextMargins(6, 0, 6, 0);
        setFixedHeight(Theme::controlHeight(Theme::ControlSize::large));
        QPalette clear = palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            fillRounded(p, QRectF(rect()), kRadius, Theme::raised().resolve(this));
        }
        QLineEdit::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hasFocus())
            strokeInside(p, QRectF(rect()), kRadius, Theme::accent(this), 2);
        else
            strokeInside(p, QRectF(rect()), kRadius, Theme::tertiaryLabel().resolve(this));
    }
};

}  // namespace

RenameSheet::RenameSheet(std::string key, DriveStore& store, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), store_(store), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("renameSheet"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    field_ = new NameField(RenameSheetRules::initialName(store_, key_));
    field_->setPlaceholderText(QString::fromUtf16(RenameSheetRules::kPlaceholder));
    field_->setAccessibleName(QString::fromUtf16(RenameSheetRules::kPlaceholder));
    field_->setClearButtonEnabled(false);
    column->addWidget(field_);
    note_ = new TextLabel(RenameSheetRules::note(store_, key_), Theme::TextStyle::caption, Ink::secondary());
    note_->setMaxLines(0);
    column->addWidget(note_);

    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    cancel_ = new Button(QStringLiteral("Cancel"));
    rename_ = new Button(QStringLiteral("Rename"));
    rename_->setProminent(true);
    row->addWidget(cancel_);
    row->addWidget(rename_);

    scaffold_ = new SheetScaffold({QString::fromUtf16(RenameSheetRules::kTitle), RenameSheetRules::subtitle(store_, key_),
                                   QStringLiteral("pencil"), Domain::tint(), RenameSheetRules::kWidth,
                                   RenameSheetRules::kMaxContentHeight, false},
                                  content, nullptr, actions);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);

    connect(cancel_, &QPushButton::clicked, this, &RenameSheet::cancel);
    connect(rename_, &QPushButton::clicked, this, &RenameSheet::save);
    connect(field_, &QLineEdit::returnPressed, this, &RenameSheet::save);
    setFocusProxy(field_);
    Sheets::setFirstFocus(field_);
    field_->selectAll();
}

void RenameSheet::save() {
    if (done_) return;
    done_ = true;
    store_.rename(key_, field_->text());
    if (dismiss_) dismiss_();
}

void RenameSheet::cancel() {
    if (done_) return;
    done_ = true;
    if (dismiss_) dismiss_();
}

}  // namespace halvora

#include "Views/moc_RenameSheet.cpp"
