// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/FocusRing.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QtMath>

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

// The ring of `target` over the whole of `canvas`, a widget of its own that carries it.
void paintOn(QWidget* canvas, const QWidget* target, qreal radius) {
    QPainter p(canvas);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, target, QRectF(canvas->rect()), radius);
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
        if (FocusRing::shown(target_)) paintOn(this, target_, radius_);
    }

private:
    QWidget* target_;
    qreal radius_;
};

constexpr const char* kOutsideName = "halvoraOutsideRing";
// The ring's width, as `paint` draws it.
constexpr qreal kRingWidth = 2;

// The ring drawn around a target from outside it: a child of the nearest ancestor with room for
// the whole ring (so no tight container cuts it), on top of everything there, following the
// target and every widget between the two as they move. The painting widget is made when the ring
// first shows, and only shows with it.
class OutsideRing : public QObject {
public:
    OutsideRing(QWidget* target, qreal radius, qreal gap)
        : QObject(target), target_(target), radius_(radius), margin_(qCeil(gap + kRingWidth)) {
        setObjectName(QLatin1String(kOutsideName));
        target->installEventFilter(this);
    }
    ~OutsideRing() override { delete ring_; }

    void refresh() {
        const bool shown = FocusRing::shown(target_) && target_->isVisible();
        QWidget* host = shown ? hostFor() : nullptr;
        if (!host) {
            if (ring_) ring_->hide();
            return;
        }
        if (!ring_ || ring_->parentWidget() != host) {
            delete ring_;
            ring_ = new Painter(target_, radius_ + margin_, host);
        }
        watchPath(host);
        const QPoint at = target_->mapTo(host, QPoint(0, 0));
        ring_->setGeometry(QRect(at, target_->size()).adjusted(-margin_, -margin_, margin_, margin_));
        ring_->raise();
        ring_->show();
        ring_->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
                if (watched == target_) refresh();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (ring_ && ring_->isVisible()) refresh();
                break;
            default:
                break;
        }
        return false;
    }

private:
    class Painter : public QWidget {
    public:
        Painter(QWidget* target, qreal radius, QWidget* host) : QWidget(host), target_(target), radius_(radius) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setAttribute(Qt::WA_NoSystemBackground);
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override { paintOn(this, target_, radius_); }

    private:
        QWidget* target_;
        qreal radius_;
    };

    // The nearest ancestor whose rectangle holds the whole ring; the window at the latest.
    QWidget* hostFor() const {
        QWidget* host = target_->parentWidget();
        while (host) {
            const QRect ring = QRect(target_->mapTo(host, QPoint(0, 0)), target_->size())
                                   .adjusted(-margin_, -margin_, margin_, margin_);
            if (host->rect().contains(ring) || host->isWindow()) return host;
            host = host->parentWidget();
        }
        return nullptr;
    }

    // Watches the widgets between the target and the host, whose moves move the target there.
    void watchPath(QWidget* host) {
        for (QWidget* w = target_->parentWidget(); w && w != host; w = w->parentWidget()) {
            if (watched_.contains(w)) continue;
            w->installEventFilter(this);
            watched_.append(w);
        }
    }

    QWidget* target_;
    qreal radius_;
    int margin_;
    QPointer<QWidget> ring_;
    QList<QPointer<QWidget>> watched_;
};

void repaintFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    focus->update();
    // A list or other scrolling view paints its focused item on its viewport.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(focus)) area->viewport()->update();
    for (QWidget* ring : focus->findChildren<QWidget*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly))
        static_cast<RingOverlay*>(ring)->refresh();
    if (auto* outside = focus->findChild<QObject*>(QLatin1String(kOutsideName), Qt::FindDirectChildrenOnly))
        static_cast<OutsideRing*>(outside)->refresh();
}

// Scrolls every scroll area around `widget` so that it shows: a Tab stop is never out of sight,
// however the focus came to it (from outside the area, or round from the window's last stop).
void bringIntoView(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(widget))
            area->ensureWidgetVisible(widget, 8, 8);  // with room for a ring drawn outside it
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
                if (auto* widget = qobject_cast<QWidget*>(watched)) {
                    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, keyboardLast);
                    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) bringIntoView(widget);
                }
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

void outside(QWidget* target, qreal radius, qreal gap) {
    if (!target || target->findChild<QObject*>(QLatin1String(kOutsideName), Qt::FindDirectChildrenOnly)) return;
    new OutsideRing(target, radius, gap);
}

void scrollStop(QAbstractScrollArea* area, qreal radius) {
    if (!area) return;
    overlay(area, radius);
    const auto follow = [area](int, int maximum) { area->setFocusPolicy(maximum > 0 ? Qt::StrongFocus : Qt::NoFocus); };
    QObject::connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, area, follow);
    follow(0, area->verticalScrollBar()->maximum());
}

}  // namespace FocusRing

}  // namespace halvora
