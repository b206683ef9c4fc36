// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Shell/SettingsParts.hpp"
#include "Shell/ShellParts.hpp"
#include "Model/AppState.hpp"
#include "Model/Prefs.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/FocusRing.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

// Builds the settings view: a bar of pane buttons above a stack that shows one pane at a time.
// add() gives a pane the same index in titles_, in the button group and in the stack, so a click,
// a title lookup and the visible page all meet on one number. Clicks and select() both go through
// showPane(), which checks the button, switches the stack and fixes the view's height to bar plus
// pane. The event filter keeps that height right when the visible pane resizes later. The bar, the
// stack and the button group must exist before the first add().
constexpr int kBarHeight = 58;
constexpr int kPaneButtonWidth = 72;

// A pane's button: its symbol over its title; the chosen one on a light wash, in the tint. The
// panes' bar is one Tab stop, at the chosen pane, and the arrow keys choose another.
class PaneButton : public ChoiceButton {
public:
    PaneButton(const QString& title, const QString& symbol) : ChoiceButton(title), symbol_(symbol) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The bar's row has margins of 4 above and 4 below, so a 58 high bar leaves 50 for the button.
    // With the fixed size policy this hint is the size the button gets.
    QSize sizeHint() const override { return {kPaneButtonWidth, kBarHeight - 8}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) fillRounded(p, area, 6, Theme::chipFill().resolve(this));
        const QColor ink = isChecked() ? domainTint(this) : Theme::secondaryLabel().resolve(this);
        const qreal side = Symbols::boxSide(18);
        Symbols::paint(p, symbol_, QRectF(area.center().x() - side / 2, area.top() + 4, side, side), ink);
        p.setPen(isChecked() ? domainTint(this) : Theme::label().resolve(this));
        p.setFont(Theme::font(TextStyle::caption));
        // The symbol's box ends 4 + side below the top of the area, and the title starts 2 below
        // that, taking the height that is left.
        p.drawText(QRectF(area.left(), area.top() + 6 + side, area.width(), area.height() - 6 - side),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
        if (FocusRing::shown(this)) FocusRing::paint(p, this, area, 6);
    }

private:
    QString symbol_;
};

class Bar : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRect(p, QRectF(0, height() - 1, width(), 1), Theme::hairline().resolve(this));
    }
};

}  // namespace

SettingsView::SettingsView(AppState& state, WindowUI& ui, ShellServices& shell, QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    Theme::setControlSize(this, Theme::contentControls);
    setDomainTint(this, Domain::tint());
    setDomainFill(this, DynamicColor(QColor(47, 91, 133)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new Bar;
    bar_->setObjectName(QStringLiteral("toolbar"));  // where the automation finds the pane buttons
    bar_->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);
    // Two stretches, one for each end: add() puts the buttons between them, which keeps the group
    // centred.
    row->addStretch(1);
    row->addStretch(1);
    layout->addWidget(bar_);
    stack_ = new QStackedWidget;
    layout->addWidget(stack_);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);

    add(QStringLiteral("General"), QStringLiteral("gearshape"), new GeneralSettings(state.drives, state.schedule, state.tray, state.prefs, shell));
    add(QStringLiteral("Notifications"), QStringLiteral("bell"), new NotificationSettings(state.services));
    add(QStringLiteral("Drives"), QStringLiteral("internaldrive"), new DrivesSettings(state.drives, ui));
    add(QStringLiteral("Advanced"), QStringLiteral("slider.horizontal.3"),
        new AdvancedSettings(state.prefs.storedInteger(Prefs::kKeepHistoryDays).value_or(0), state.drives, state.tests,
                             state.services, shell));
    add(QStringLiteral("Keyboard"), QStringLiteral("keyboard"), SettingsParts::keyboardPane());
    // This pane is optional twice over: the function may be unset, or it may return null. Being
    // added last, its absence shifts no other pane's index.
    if (const auto& updates = shellParts().updatesPane)
        if (QWidget* pane = updates()) add(QStringLiteral("Updates"), QStringLiteral("arrow.down.circle"), pane);

    // idClicked comes from clicks, not from setChecked(), so showPane() can check a button without
    // calling itself. For the same reason the first pane needs a direct call.
    connect(buttons_, &QButtonGroup::idClicked, this, &SettingsView::showPane);
    showPane(0);
}

void SettingsView::add(const QString& title, const QString& symbol, QWidget* pane) {
    // Taken before the title is appended, so it equals the title's position and the page number
    // the stack is about to assign.
    const int index = int(titles_.size());
    titles_ << title;
    pane->setObjectName(title);
    stack_->addWidget(pane);
    pane->installEventFilter(this);
    auto* button = new PaneButton(title, symbol);
    buttons_->addButton(button, index);
    auto* row = static_cast<QHBoxLayout*>(bar_->layout());
    // The last item is the trailing stretch. The first button goes in at 1 of 2 items, the next at
    // 2 of 3, so the buttons read in the order they were added.
    row->insertWidget(row->count() - 1, button);
}

void SettingsView::showPane(int index) {
    if (index < 0 || index >= stack_->count()) return;
    buttons_->button(index)->setChecked(true);
    stack_->setCurrentIndex(index);
    // The window takes the pane's height.
    setFixedHeight(kBarHeight + stack_->widget(index)->height());
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // Every pane is watched, but a hidden one must not change the view's height; its own height is
    // read when showPane() reaches it.
    if (event->type() == QEvent::Resize && watched == stack_->currentWidget())
        setFixedHeight(kBarHeight + stack_->currentWidget()->height());
    return QWidget::eventFilter(watched, event);
}

QStringList SettingsView::titles() const { return titles_; }

// With no current page the index is -1, and value() then gives an empty string instead of failing.
QString SettingsView::current() const { return titles_.value(stack_->currentIndex()); }

// The title must match exactly. An unknown one returns false and leaves the current pane showing.
bool SettingsView::select(const QString& title) {
    const int index = int(titles_.indexOf(title));
    if (index < 0) return false;
    showPane(index);
    return true;
}

QWidget* SettingsView::pane(const QString& title) const {
    const int index = int(titles_.indexOf(title));
    return index < 0 ? nullptr : stack_->widget(index);
}

}  // namespace halvora

#include "Shell/moc_Settings.cpp"
