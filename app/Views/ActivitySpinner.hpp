// The indeterminate progress spinner: twelve spokes, the brightest one turning, in the secondary
// label colour. It turns only while it is visible, so a hidden spinner costs nothing.
// `paintSpinner` draws one frame anywhere (a busy button draws it beside its title).
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QRectF>
#include <QWidget>

#include "Views/DesignSystem.hpp"

class QPainter;

namespace halvora {

// The side of a spinner of the control size: 16 small, 12 mini, 20 otherwise.
int spinnerSide(Theme::ControlSize size);
// The spokes of a spinner: a phase counted modulo this turns it once round.
inline constexpr int spinnerSpokes = 12;
// One frame of the spinner in `box`; `phase` (any whole number) turns it one spoke per step.
void paintSpinner(QPainter& painter, const QRectF& box, int phase, const QColor& color);

class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    // `frame` is the room it takes; the spinner's own side follows `size`, centred in it.
    explicit ActivitySpinner(Theme::ControlSize size, QSize frame = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool turning() const { return timer_.isActive(); }

    static constexpr int kStepMs = 83;  // a turn a second

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Theme::ControlSize size_;
    QSize frame_;
    int phase_ = 0;
    QBasicTimer timer_;
};

}  // namespace halvora
