// SPDX-License-Identifier: GPL-3.0-or-later
// The strip across the bottom of the main window: on the leading side the drive store's status
// line (drives and their verdicts), on the trailing side a spinner with "Checking…" while health
// reads run, else the time until the next periodic check, refreshed every 30 seconds. Exactly 28
// points high, on the bar material with a hairline along its top edge. Follows the drive store and
// its check schedule through their change signals; keeps no state of its own.
//
// Above it, `SaveProblemBar`: the one line that says which of Halvora's files isn't being saved,
// why and what to do, while the drive store has one to say; hidden otherwise.
//
// Also here, for the sidebar's status marks too: the painting of a circular progress ring.
#pragma once

#include <QWidget>

#include "Model/Platform.hpp"
#include "Views/Controls.hpp"

#include "Views/ActivitySpinner.hpp"

class QTimer;

namespace halvora {

class CheckSchedule;
class DriveStore;

// Draws a circular progress ring: the track in `track`, the share done (0–1) in `tint` from the top.
void paintProgressRing(QPainter& painter, const QRectF& box, double fraction, const QColor& tint, const QColor& track);

class StatusBar : public QWidget {
    Q_OBJECT

public:
    StatusBar(DriveStore& store, CheckSchedule& schedule, Platform::Services& services, QWidget* parent = nullptr);

    const QString& summary() const { return summary_->text(); }
    // The trailing text: "Checking…", the next check's label, or empty.
    QString trailingText() const;
    bool spinning() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshNext();

    DriveStore& store_;
    CheckSchedule& schedule_;
    Platform::Services& services_;
    TextLabel* summary_;
    ActivitySpinner* spinner_;
    TextLabel* checking_;
    TextLabel* next_;
    QTimer* timer_;
};

class SaveProblemBar : public QWidget {
    Q_OBJECT

public:
    explicit SaveProblemBar(DriveStore& store, QWidget* parent = nullptr);

    const QString& text() const { return line_->text(); }
    bool cutShort() const { return line_->cutShort() || line_->height() < line_->heightForWidth(line_->width()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    DriveStore& store_;
    TextLabel* line_;
    QWidget* symbol_;
};

}  // namespace halvora
