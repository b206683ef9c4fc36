// SPDX-License-Identifier: GPL-3.0-or-later
// The History tab of a drive's page: how the drive's key values moved over the chosen range. A
// header with the range picker ("24 hours", "7 days", "30 days", "90 days", "All") and
// "Export CSV…"; then four charts (Temperature, Wear, Written, Media errors or Reallocated
// sectors), or, while the drive has no samples yet, a card that says when history starts (with
// "Show in Menu Bar" while the menu-bar item is off); last the sequential read speed of the
// drive's completed speed tests when there are two or more; and the drive's self-tests within the
// range, newest first, each also marked on the charts at its time. The charts' inputs are
// HistoryRules'; each chart is a HistoryChart.
//
// Embedding: `new HistoryTab(key, list, tray)` builds the tab for one drive key on the drive list it
// is given, starting at "7 days" with the menu-bar switch as the "showInMenuBar" preference says;
// another range or switch can be passed. It reads the drive's samples from `history.json` through the
// engine when it is made and again only when something the charts depend on changes: the range,
// the menu-bar switch, the history revision or the reports, and (while the empty card shows)
// the drive list. Reads run in the background, never on the main thread; a new range shows the
// samples held at once and redraws again only if the read brings other samples. Until the first
// read lands the tab shows its header alone. An unreadable history shows as no samples. Kept
// tests redraw the speed chart. Painting never reads anything. "Export CSV…" and "Show in Menu
// Bar" reach the shell through the `ShellServices` it is given. Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Model/DriveList.hpp"
#include "Model/Platform.hpp"
#include "ViewRules/HistoryRules.hpp"
#include "Views/ShellServices.hpp"

class QPushButton;

namespace halvora {

class SystemTray;

class HistoryChart;
class SegmentedPicker;
class TextLabel;

class HistoryTab : public QWidget {
    Q_OBJECT

public:
    // The empty card's offer of the tray follows `tray`.
    HistoryTab(std::string key, const DriveList& list, SystemTray& tray, Platform::Services& services,
               HistoryRange range = HistoryRange::week, std::optional<bool> menuBar = std::nullopt,
               ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    HistoryRange range() const { return range_; }
    void setRange(HistoryRange range);
    bool menuBar() const { return menuBar_; }

    // What the tab shows now, for tests and the automation.
    const std::vector<Sample>& samples() const { return samples_; }
    // The drive's self-test results as the history keeps them, and the lines the tab shows of them.
    const std::vector<DriveSelfTestLine>& selfTests() const { return selfTestHistory_; }
    const std::vector<HistoryRules::DriveSelfTestLineText>& selfTestLines() const { return selfTestShown_; }
    // Whether the first read has landed, and whether a read is on its way.
    bool loaded() const { return loaded_; }
    bool reading() const { return landed_ != reads_; }
    const std::vector<HistoryChart*>& charts() const { return charts_; }
    HistoryChart* speedChart() const { return speed_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* trayButton() const { return showTray_; }
    QWidget* emptyCard() const { return emptyCard_; }

signals:
    void rangeChanged();
    // A read of the history landed (whether or not it changed what shows).
    void samplesRead();

private:
    void refresh();
    void reload();
    void rebuild();
    void rebuildSpeed();
    void rebuildSelfTests(std::optional<double> cutoff, double now);
    void lineUp();
    void turnOnTray();

    std::string key_;
    const DriveList& list_;
    SystemTray& tray_;
    Platform::Services& services_;
    ShellServices& shell_;
    HistoryRange range_;
    bool menuBar_;
    std::vector<Sample> samples_;
    std::vector<DriveSelfTestLine> selfTestHistory_;
    std::vector<HistoryRules::DriveSelfTestLineText> selfTestShown_;
    bool loaded_ = false;
    std::uint64_t reads_ = 0;   // the newest read asked for
    std::uint64_t landed_ = 0;  // the newest read that landed

    SegmentedPicker* picker_;
    QPushButton* export_;
    TextLabel* oneSample_;
    QWidget* emptyCard_;
    TextLabel* emptyMessage_;
    QPushButton* showTray_;
    std::vector<HistoryChart*> charts_;
    HistoryChart* speed_;
    QWidget* selfTests_;
    QWidget* selfTestLines_;
};

}  // namespace halvora
