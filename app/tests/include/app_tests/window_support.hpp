// SPDX-License-Identifier: GPL-3.0-or-later
// Stores and window state for the main window's tests: fresh stores (StoresTest), the test's
// window state and opener cleared and the ready flag put back as they were, drives and records made by hand, and
// small helpers to find what the window shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include "Model/AutomationSwitch.hpp"
#include "Model/WindowOpener.hpp"
#include "Views/MainWindow.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::testing {

// A connected drive: internal drives read "Built-in SSD", others "USB"; 2 TB.
inline Drive connectedDrive(const std::string& key, bool internal, const std::string& model = {},
                            HealthSupport::Kind health = HealthSupport::Kind::Nvme) {
    Drive d;
    d.id = "disk-" + key;
    d.key = key;
    d.model = model.empty() ? "Model " + key : model;
    d.internal = internal;
    d.interface = internal ? Interface::PcieInternal : Interface::Usb;
    d.interface_label = internal ? "Built-in SSD" : "USB";
    d.capacity = 2'000'000'000'000;
    d.health_support.kind = health;
    return d;
}

// A remembered drive named "Auto <key>", last seen on that day of March 2026; external ones were
// on Thunderbolt; 512 GB.
inline DriveRecord rememberedDrive(const std::string& key, bool internal, int lastSeenDay = 1) {
    DriveRecord r;
    r.key = key;
    r.model = "Model " + key;
    r.autoName = "Auto " + key;
    r.isInternal = internal;
    r.interfaceLabel = internal ? "Built-in SSD" : "Thunderbolt";
    r.capacity = 512'000'000'000;
    r.firstSeen = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
    r.lastSeen = QDateTime(QDate(2026, 3, lastSeenDay), QTime(9, 0), Qt::UTC);
    return r;
}

class WindowTest : public StoresTest {
protected:
    WindowTest() { reset(); }
    ~WindowTest() override {
        window.reset();
        reset();
    }

    void reset() {
        ui.setSheet(std::nullopt);
        ui.setForgetting(std::nullopt);
        state.opener.open = nullptr;
        state.opener.openHelp = nullptr;
        Automation::setReady(false);
    }

    // Builds the window over the test's stores, shows it and lets it settle.
    MainWindowView& open(MainWindowView::OpenWindow opener = {}, ShellServices& shell = ShellServices::none()) {
        window = std::make_unique<MainWindowView>(state, ui, std::move(opener), shell);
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
