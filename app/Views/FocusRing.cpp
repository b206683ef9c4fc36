#include "Views/FocusRing.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "Views/DesignSystem.hpp"

namespace halvora {

namespace FocusRing {

namespace {

bool keyboardLast = false;

// A key that moves about or acts: not a modifier on its own, nor a shortcut chord.
bool plainKey(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_unknown:
            return false;
        default:
            return true;
    }
}

constexpr const char* kOverlayName = "halvoraFocusRing";

// The ring of a widget whose children cover it, drawn over them. It shows only while the ring
// does, so it never lies over a scrolling page that is not focused (which would slow scrolling).
class RingOverlay : public QWidget {
public:
    RingOverlay(QWidget* target, qreal radius) : QWidget(target), target_(target), radius_(radius) {
        setObjectName(QLatin1String(kOverlayName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        setGeometry(target->rect());
        refresh();
    }

    void refresh() {
        const bool shown = FocusRing::shown(target_);
        setVisible(shown);
        if (!shown) return;
        raise();
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != target_) return false;
        switch (event->type()) {
            case QEvent::Resize:
                setGeometry(target_->rect());
                break;
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                refresh();
                break;
            default:
                break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (!FocusRing::shown(target_)) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        FocusRing::paint(p, target_, QRectF(rect()), radius_);
    }

private:
    QWidget* target_;
    qreal radius_;
};

void repaintFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    focus->update();
    // A list or other scrolling view paints its focused item on its viewport.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(focus)) area->viewport()->update();
    for (QWidget* ring : focus->findChildren<QWidget*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly))
        static_cast<RingOverlay*>(ring)->refresh();
}

class Follower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
                setKeyboard(false);
                break;
            case QEvent::KeyPress:
                if (plainKey(static_cast<QKeyEvent*>(event))) setKeyboard(true);
                break;
            case QEvent::FocusIn:
                // Qt raises the window's flag for any focus moved "by Tab", a hidden focus widget's
                // successor included; the flag follows the user instead.
                if (auto* widget = qobject_cast<QWidget*>(watched))
                    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, keyboardLast);
                break;
            default:
                break;
        }
        return false;
    }
};

}  // namespace

void install() {
    static QPointer<Follower> follower;
    if (follower || !qApp) return;
    follower = new Follower(qApp);
    qApp->installEventFilter(follower);
}

bool keyboard() { return keyboardLast; }

void setKeyboard(bool on) {
    install();
    if (on == keyboardLast) return;
    keyboardLast = on;
    for (QWidget* window : QApplication::topLevelWidgets()) window->setAttribute(Qt::WA_KeyboardFocusChange, on);
    repaintFocus();
}

bool shown(const QWidget* widget) {
    install();
    return keyboardLast && widget && widget->hasFocus();
}

void paint(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal radius) {
    QColor ring = Theme::accent(widget);
    ring.setAlphaF(ring.alphaF() * 0.6f);
    strokeInside(painter, rect, radius, ring, 2.0);
}

void overlay(QWidget* target, qreal radius) {
    if (!target || target->findChild<QWidget*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly)) return;
    new RingOverlay(target, radius);
}

}  // namespace FocusRing

}  // namespace halvora
