// SPDX-License-Identifier: GPL-3.0-or-later
// The Details tab of a drive's page: the raw facts of one drive (model, serial, firmware,
// connection, capacity, sector size, device, when its health was read, the I/O since it was
// connected) on a card, and under it the raw health data of its last reading: the NVMe health log
// as a Field / Value / Meaning table, or the ATA SMART attributes as a seven-column table, or a
// line saying why there is none; then the drive's self-test log (Power-on hours, Kind, Result,
// First failing LBA, newest first) where the reading could read it. The wording is DetailRules'.
// Where the ATA table's seven columns don't all fit whole, each attribute takes two lines: its name
// and values on the first, its Meaning in full beneath; no word of any cell is cut.
//
// Embedding: `new DetailsTab(key, list)` builds the tab for one drive key; it follows the drive
// list by itself (the drives, their reports and records) and the temperature-unit preference,
// and keeps its row selections by label and attribute id across new readings. It is as tall as
// its content (the tables never scroll by themselves), so the page scrolls it as a whole.
//
// Both tables select several rows and copy them with Ctrl+C (Edit › Copy) as tab-separated lines;
// a click on the serial number copies it and shows "Copied" for 1.5 s. Copies go through the
// platform's pasteboard service. Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <set>
#include <string>

#include "Model/DriveList.hpp"
#include "Model/Platform.hpp"

class QTableView;
class QVBoxLayout;

namespace halvora {

class ContentCard;
class TextLabel;
class NvmeRowsModel;
class AtaRowsModel;
class DriveSelfTestRowsModel;

class DetailsTab : public QWidget {
    Q_OBJECT

public:
    DetailsTab(std::string key, const DriveList& list, Platform::Services& services, QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    // The labels of the selected NVMe rows and the ids of the selected ATA attributes.
    const std::set<QString>& selection() const { return selection_; }
    const std::set<std::int64_t>& attrSelection() const { return attrSelection_; }
    // True for 1.5 s after the serial number was copied.
    bool copied() const { return copied_; }

    QTableView* nvmeTable() const { return nvmeTable_; }
    QTableView* ataTable() const { return ataTable_; }
    // The drive's self-test log, newest first, where the reading holds it.
    QTableView* selfTestTable() const { return selfTestTable_; }
    TextLabel* selfTestEmpty() const { return selfTestEmpty_; }
    // The serial number's button, when the facts show one.
    QWidget* serialButton() const { return serialButton_; }

    // What Ctrl+C does in the visible table: copies the selected rows.
    void copySelection();
    void copySerial(const QString& serial);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildFacts();
    // The ATA table at its width: seven columns where they fit whole, else two lines an attribute.
    void layOutAta();
    // Selects the rows of the remembered attributes (both of an attribute's rows when stacked).
    void selectAttributes();
    void selectionMoved();
    void setCopied(bool on);

    std::string key_;
    const DriveList& list_;
    Platform::Services& services_;
    std::set<QString> selection_;
    std::set<std::int64_t> attrSelection_;
    bool copied_ = false;

    QVBoxLayout* factsHolder_;
    QWidget* facts_ = nullptr;
    QWidget* serialButton_ = nullptr;
    TextLabel* copiedLabel_ = nullptr;
    NvmeRowsModel* nvmeModel_;
    AtaRowsModel* ataModel_;
    QTableView* nvmeTable_;
    QTableView* ataTable_;
    TextLabel* explanation_;
    TextLabel* note_;
    TextLabel* fallback_;
    TextLabel* selfTestTitle_;
    DriveSelfTestRowsModel* selfTestModel_;
    QTableView* selfTestTable_;
    TextLabel* selfTestEmpty_;
    bool restoring_ = false;
};

}  // namespace halvora
