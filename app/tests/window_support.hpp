// Stores and window state for the main window's tests: fresh stores (StoresTest), the shared
// window state, opener and ready flag put back as they were, and small helpers to find what the
// window shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include "Model/Automation.hpp"
#include "Model/MainWindow.hpp"
#include "Views/MainWindow.hpp"
#include "stores_support.hpp"

namespace halvora::testing {

class WindowTest : public StoresTest {
protected:
    WindowTest() { reset(); }
    ~WindowTest() override {
        window.reset();
        reset();
    }

    static void reset() {
        WindowUI::shared().setSheet(std::nullopt);
        WindowUI::shared().setForgetting(std::nullopt);
        WindowOpener::shared().open = nullptr;
        WindowOpener::shared().openHelp = nullptr;
        WindowParts::shared() = WindowParts::placeholders();
        Automation::setReady(false);
    }

    // Builds the window over the test's stores, shows it and lets it settle.
    MainWindowView& open(MainWindowView::OpenWindow opener = {}) {
        window = std::make_unique<MainWindowView>(std::move(opener));
        window->show();
        settle();
        return *window;
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // The alert's button with this text.
    static QPushButton* button(QMessageBox* alert, const QString& text) {
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == text) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }

    std::unique_ptr<MainWindowView> window;
};

}  // namespace halvora::testing
