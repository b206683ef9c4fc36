// SPDX-License-Identifier: GPL-3.0-or-later
// Render tests of the drive pages and the menu bar on the engine's demo: fresh stores on the demo
// (StoresTest) and the appearance as a parameter, with the pictures kept as RenderTest keeps them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "app_tests/stores_support.hpp"
#include "app_tests/views_support.hpp"

namespace halvora::testing {

class DemoRenderTest : public StoresTest, public ::testing::WithParamInterface<Appearance> {
protected:
    DemoRenderTest() { QApplication::setPalette(Theme::palette(GetParam())); }
    ~DemoRenderTest() override { QApplication::setPalette(Theme::palette(Appearance::light)); }

    bool dark() const { return GetParam() == Appearance::dark; }
    QColor window() const { return Theme::palette(GetParam()).color(QPalette::Window); }

    // Renders at 1× and 2×, keeps both as "<name>-<look>@1x.png" / "@2x.png", returns the 2× one.
    QImage picture(QWidget* widget, const QString& name) {
        const QString base = renderPath(name + (dark() ? QStringLiteral("-dark") : QStringLiteral("-light")));
        Snapshot::render(widget, 1).save(base + QStringLiteral("@1x.png"));
        const QImage two = Snapshot::render(widget, 2);
        two.save(base + QStringLiteral("@2x.png"));
        return two;
    }

    // The demo's first drive with that id.
    const Drive& demo(const char* id) {
        for (const Drive& d : drives.drives())
            if (d.id == id) return d;
        ADD_FAILURE() << "no demo drive " << id;
        static const Drive none;
        return none;
    }
};

}  // namespace halvora::testing
