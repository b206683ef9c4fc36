// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ReturnKey.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace halvora::ReturnKey {

Focus focusOf(const QWidget* widget) {
    if (!widget) return Focus::other;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return Focus::field;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget); combo && combo->isEditable()) return Focus::field;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->isCheckable())
        return Focus::button;
    return Focus::other;
}

Action action(Focus focus, bool inDialog) {
    switch (focus) {
        case Focus::button: return Action::pressFocused;
        case Focus::field: return Action::passOn;
        case Focus::other: return inDialog ? Action::nothing : Action::passOn;
    }
    return Action::passOn;
}

namespace {

bool isReturn(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class Filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isReturn(event) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // The window's own focus, which holds whether or not the window is the active one.
        QWidget* focus = widget->window()->focusWidget();
        const Focus where = focusOf(focus);
        // The focused button answers first, before a dialog's default can.
        if (widget == focus && where == Focus::button) {
            auto* button = static_cast<QAbstractButton*>(focus);
            if (button->isEnabled()) button->click();
            return true;
        }
        // A key its widget left unused reaches the dialog, which would press its default.
        if (qobject_cast<QDialog*>(widget) && action(where, true) == Action::nothing) return true;
        return false;
    }
};

}  // namespace

void install() {
    static QPointer<Filter> filter;
    if (filter || !qApp) return;
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace halvora::ReturnKey
