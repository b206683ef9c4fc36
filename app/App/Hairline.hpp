// A 1-point hairline across its container, in the theme's hairline colour: the dividers of the
// menu-bar popover and of the exported report page.
#pragma once

#include <QPainter>
#include <QWidget>

#include "Views/DesignSystem.hpp"

namespace halvora {

class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::hairline().resolve(this));
    }
};

}  // namespace halvora
