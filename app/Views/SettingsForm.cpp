#include "Views/SettingsForm.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace halvora {

namespace {
constexpr int kFormMargin = 20;
constexpr int kSectionSpacing = 18;
}  // namespace

QVBoxLayout* settingsForm(QWidget* pane, int height) {
    pane->setFixedHeight(height);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kFormMargin, kFormMargin, kFormMargin, kFormMargin);
    column->setSpacing(kSectionSpacing);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

}  // namespace halvora
