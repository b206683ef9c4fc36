// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ActivitySpinner.hpp"

#include <QPainter>
#include <QTimer>
#include <QtMath>
#include <utility>

namespace halvora {

// Draws the turning spinner and keeps its phase moving. SpinnerClock holds a timer that steps the
// phase by one spoke, wraps it at the spoke count and calls back its owner; ActivitySpinner
// answers with a repaint, which reads the phase and hands it to paintSpinner. Showing the widget
// starts the clock and hiding it stops it, without a reset, so the turn goes on from where it
// stood.
int spinnerSide(Theme::ControlSize size) {
    switch (size) {
        case Theme::ControlSize::mini: return 12;
        case Theme::ControlSize::small: return 16;
        default: return 20;
    }
}

void paintSpinner(QPainter& p, const QRectF& box, int phase, const QColor& color, SpinnerSpokes spokes) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const qreal outer = side / 2, inner = outer * spokes.inner;
    const qreal width = std::max(1.0, side * spokes.width);
    p.translate(box.center());
    // The second modulo folds a negative phase into range, since % keeps the sign in C++: -1 gives
    // (-1 + 12) % 12 = 11.
    const int lead = ((phase % spinnerSpokes) + spinnerSpokes) % spinnerSpokes;
    for (int i = 0; i < spinnerSpokes; ++i) {
        // The spoke `lead` is darkest; those behind it fade out.
        const int behind = (lead - i + spinnerSpokes) % spinnerSpokes;
        QColor c = color;
        // Alpha falls evenly from the colour's own at the lead to a quarter of it eleven spokes
        // behind: 1 - 0.75 * 11 / 11 = 0.25.
        c.setAlphaF(float(color.alphaF() * (1.0 - 0.75 * behind / (spinnerSpokes - 1.0))));
        QPen pen(c, width, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Taking off 90 degrees puts spoke 0 at the top. As y grows downwards, later spokes follow
        // clockwise, and so does a rising phase.
        const qreal angle = qDegreesToRadians(i * 360.0 / spinnerSpokes - 90);
        const QPointF dir(std::cos(angle), std::sin(angle));
        // A round cap reaches half the pen's width past its end, so both ends are pulled in by
        // that much.
        p.drawLine(dir * (inner + width / 2), dir * (outer - width / 2));
    }
    p.restore();
}

SpinnerClock::SpinnerClock(int stepMs, std::function<void()> onStep, QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), onStep_(std::move(onStep)) {
    timer_->setInterval(stepMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % spinnerSpokes;
        if (onStep_) onStep_();
    });
}

void SpinnerClock::setRunning(bool on) {
    // Starting an active QTimer would begin its interval anew, so a repeated call leaves it alone.
    if (on && !timer_->isActive()) timer_->start();
    if (!on) timer_->stop();
}

bool SpinnerClock::running() const { return timer_->isActive(); }

ActivitySpinner::ActivitySpinner(Theme::ControlSize size, QSize frame, QWidget* parent)
    : ActivitySpinner(Look{.side = spinnerSide(size), .frame = frame, .stepMs = spinnerStepMs, .spokes = {}}, parent) {}

ActivitySpinner::ActivitySpinner(const Look& look, QWidget* parent)
    : QWidget(parent), look_(look), clock_(new SpinnerClock(look.stepMs, [this] { update(); }, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("In progress"));
}

QSize ActivitySpinner::sizeHint() const {
    // A default QSize is invalid, so without a frame the widget is as large as the spinner itself.
    if (look_.frame.isValid()) return look_.frame;
    return {look_.side, look_.side};
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal side = look_.side;
    const QRectF box(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
    paintSpinner(p, box, clock_->phase(), Theme::secondaryLabel().resolve(this), look_.spokes);
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    clock_->setRunning(true);
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    clock_->setRunning(false);
    QWidget::hideEvent(event);
}

}  // namespace halvora

#include "Views/moc_ActivitySpinner.cpp"
