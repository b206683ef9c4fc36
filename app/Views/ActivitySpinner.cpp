#include "Views/ActivitySpinner.hpp"

#include <QPainter>
#include <QTimerEvent>
#include <QtMath>

namespace halvora {

int spinnerSide(Theme::ControlSize size) {
    switch (size) {
        case Theme::ControlSize::mini: return 12;
        case Theme::ControlSize::small: return 16;
        default: return 20;
    }
}

void paintSpinner(QPainter& p, const QRectF& box, int phase, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const qreal outer = side / 2, inner = outer * 0.45;
    const qreal width = std::max(1.0, side / 10.0);
    p.translate(box.center());
    const int lead = ((phase % spinnerSpokes) + spinnerSpokes) % spinnerSpokes;
    for (int i = 0; i < spinnerSpokes; ++i) {
        // The spoke `lead` is darkest; those behind it fade out.
        const int behind = (lead - i + spinnerSpokes) % spinnerSpokes;
        QColor c = color;
        c.setAlphaF(float(color.alphaF() * (1.0 - 0.75 * behind / (spinnerSpokes - 1.0))));
        QPen pen(c, width, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const qreal angle = qDegreesToRadians(i * 360.0 / spinnerSpokes - 90);
        const QPointF dir(std::cos(angle), std::sin(angle));
        p.drawLine(dir * (inner + width / 2), dir * (outer - width / 2));
    }
    p.restore();
}

ActivitySpinner::ActivitySpinner(Theme::ControlSize size, QSize frame, QWidget* parent)
    : QWidget(parent), size_(size), frame_(frame) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("In progress"));
}

QSize ActivitySpinner::sizeHint() const {
    if (frame_.isValid()) return frame_;
    const int side = spinnerSide(size_);
    return {side, side};
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal side = spinnerSide(size_);
    const QRectF box(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
    paintSpinner(p, box, phase_, Theme::secondaryLabel().resolve(this));
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    timer_.start(kStepMs, this);
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    ++phase_;
    update();
}

}  // namespace halvora
