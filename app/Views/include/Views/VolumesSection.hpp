// SPDX-License-Identifier: GPL-3.0-or-later
// The two sections that close the drive page's Overview tab.
//
// `VolumesSection(drive, store)`: the drive's user volumes, one row each with its facts and a way
// to eject the drive (mounted volumes of an external drive) or mount the volume (unmounted ones);
// hidden when the drive has none. Eject and mount go through the drive store, which reports the
// outcome and reads the drive list again; `setDrive` then rebuilds the rows.
//
// `LastTestSection(key, store)`: the drive's newest kept test summed up in one line, with "Show
// Results" (the results sheet) and "Run Again" in its More menu (the tests sheet, disabled while
// the drive is not connected); hidden without a kept test. It follows the kept tests and the
// drive list by itself. Main thread only.
#pragma once

#include <QWidget>
#include <string>

#include "Bridge/DriveRecords.hpp"

class QAction;
class QVBoxLayout;

namespace halvora {

class Button;
class DriveStore;
class MoreMenu;
class PageSectionTitle;
class SymbolView;
class TextLabel;
class WindowUI;

class VolumesSection : public QWidget {
    Q_OBJECT

public:
    VolumesSection(Drive drive, DriveStore& store, QWidget* parent = nullptr);
    void setDrive(Drive drive);
    // The rows shown, in the drive's order.
    const QList<QWidget*>& rows() const { return rows_; }

private:
    QWidget* makeRow(const Volume& volume);

    Drive drive_;
    DriveStore& store_;
    QVBoxLayout* layout_;
    QList<QWidget*> rows_;
    bool built_ = false;
};

class LastTestSection : public QWidget {
    Q_OBJECT

public:
    // Its buttons open the window's sheets through `ui`.
    LastTestSection(std::string key, DriveStore& store, WindowUI& ui, QWidget* parent = nullptr);

    TextLabel* summary() const { return summary_; }
    Button* showResults() const { return showResults_; }
    QAction* runAgain() const { return runAgain_; }

private:
    void refresh();

    std::string key_;
    DriveStore& store_;
    WindowUI& ui_;
    SymbolView* symbol_;
    TextLabel* summary_;
    Button* showResults_;
    MoreMenu* more_;
    QAction* runAgain_;
};

}  // namespace halvora
