// SPDX-License-Identifier: GPL-3.0-or-later
// The indeterminate progress spinner: twelve spokes, the brightest one turning, in the secondary
// label colour. Every spinner of the application is this one:
// - `ActivitySpinner`: the spinner as a widget. It turns only while it is visible, so a hidden
//   spinner costs nothing. Its side, the room it takes, its pace and its spokes are its `Look`;
//   made from a control size it takes that size's side and the standard pace.
// - `paintSpinner`: draws one frame anywhere (a busy button beside its title, a list row as its
//   mark).
// - `SpinnerClock`: the turning of a spinner that a view paints itself: while running it moves the
//   phase on one spoke a step and tells the view to repaint.
#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <functional>

#include "Views/DesignSystem.hpp"

class QPainter;
class QTimer;

namespace halvora {

// The side of a spinner of the control size: 16 small, 12 mini, 20 otherwise.
int spinnerSide(Theme::ControlSize size);
// The spokes of a spinner: a phase counted modulo this turns it once round.
inline constexpr int spinnerSpokes = 12;
// The standard pace: a step every 83 ms, a turn a second.
inline constexpr int spinnerStepMs = 83;

// The spokes' shape: where they start, as a share of the radius, and how thick they are, as a
// share of the side (never thinner than a point).
struct SpinnerSpokes {
    qreal inner = 0.45;
    qreal width = 0.1;
};

// One frame of the spinner in `box`; `phase` (any whole number) turns it one spoke per step.
void paintSpinner(QPainter& painter, const QRectF& box, int phase, const QColor& color, SpinnerSpokes spokes = {});

class SpinnerClock : public QObject {
    Q_OBJECT

public:
    // `onStep` is called after each step (to repaint what shows the spinner).
    SpinnerClock(int stepMs, std::function<void()> onStep, QObject* parent);
    void setRunning(bool on);
    bool running() const;
    int phase() const { return phase_; }

private:
    QTimer* timer_;
    std::function<void()> onStep_;
    int phase_ = 0;
};

class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    struct Look {
        int side = 20;          // the spokes' circle
        QSize frame;            // the room it takes, the spinner centred in it; none: side × side
        int stepMs = spinnerStepMs;
        SpinnerSpokes spokes;
    };

    // `frame` is the room it takes; the spinner's own side follows `size`, centred in it.
    explicit ActivitySpinner(Theme::ControlSize size, QSize frame = {}, QWidget* parent = nullptr);
    explicit ActivitySpinner(const Look& look, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool turning() const { return clock_->running(); }

    static constexpr int kStepMs = spinnerStepMs;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Look look_;
    SpinnerClock* clock_;
};

}  // namespace halvora
