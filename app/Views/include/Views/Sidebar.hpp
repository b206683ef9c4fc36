// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's left column: a "Drives" header with a button that checks every drive, then
// the sections of SidebarRules ("This Computer" with the internal drives and the System Data row,
// "Connected", "Seen Before"), one row per drive. Clicking a row, or moving with the arrow keys,
// sets the drive store's selection, which the whole window follows; the selected row is
// highlighted, and a selection that matches no row highlights nothing.
//
// `DriveRow` is one drive's row: bus icon, name on one line and the status mark (verdict symbol,
// spinner or test progress), the whole row at 0.55 opacity when the drive is not connected, one
// accessible element with the row's spoken label and value, and a context menu of drive commands.
// Rows are painted, and names are drawn as plain text on one line; a name cut short is whole in
// the row's tooltip. The sidebar says how wide it must be for every name to show whole (the main
// window widens it to that where the window has room).
//
// The sidebar reads the stores on their change signals and keeps no state of its own; each time it
// is shown it asks the storage centre to load its cached report. Main thread only.
#pragma once

#include <QMenu>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "Views/ActivitySpinner.hpp"
#include "Views/DesignSystem.hpp"
#include "ViewRules/SidebarRules.hpp"

class QScrollArea;
class QVBoxLayout;

namespace halvora {

class DriveList;
class DriveStore;
class IconButton;
class StorageCenter;
class TestCenter;
class TextLabel;
class WindowUI;

class DriveRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinHeight = 36;
    static constexpr int kLeading = 14;

    // Its menu opens the window's sheets through `ui`.
    // Reads its drive from `list`; its menu's check goes to `checker`.
    DriveRow(std::string key, const DriveList& list, DriveStore& checker, TestCenter& tests, WindowUI& ui,
             QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    const SidebarRules::Mark& mark() const { return mark_; }
    // Reads the stores again and repaints.
    void refresh();
    // The context menu's actions, built anew (the caller owns the menu).
    QMenu* contextMenu(QWidget* parent);
    // Where the status mark sits, in the row's coordinates, and the room left for the name.
    QRectF markRect() const;
    // The level's mark before it (empty without one).
    QRectF levelRect() const;
    QRectF labelRect() const;
    QRectF nameRect() const;
    // How wide the row must be to show its whole name.
    int neededWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void animate();
    qreal nameWidth() const;

    std::string key_;
    const DriveList& list_;
    DriveStore& checker_;
    TestCenter& tests_;
    WindowUI& ui_;
    SidebarRules::Mark mark_;
    QString name_;
    QString bus_;
    qreal opacity_ = 1;
    SpinnerClock* spin_;
};

class Sidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 44;
    // The fill behind the selected row.
    static const DynamicColor& selectionFill();
    // The property the sidebar sets, true, on the selected row (a drive's or System Data's): its
    // figures, secondary elsewhere, read in the primary ink on the fill.
    static constexpr const char* kSelectedProperty = "halvoraSelectedRow";

    // Selects through `ui`; shown, it has `storage` load its kept report. Takes ownership of
    // `systemDataRow`, the System Data row placed at the end of "This Computer".
    // Its rows follow the rows of `list`; its Check buttons go to `checker`.
    Sidebar(const DriveList& list, DriveStore& checker, TestCenter& tests, StorageCenter& storage, WindowUI& ui,
            QWidget* systemDataRow, QWidget* parent = nullptr);

    IconButton* checkAllButton() const { return checkAll_; }
    QWidget* systemDataRow() const { return systemDataRow_; }
    // The drive row of a key, if the sidebar shows one.
    DriveRow* row(const std::string& key) const;
    // The selectable rows, top to bottom, and the section titles shown.
    std::vector<QWidget*> rows() const;
    QStringList sectionTitles() const;
    // The row that shows the selection, if any.
    QWidget* selectedRow() const;
    // The list of rows (it takes the keyboard focus).
    QWidget* list() const { return list_; }
    // How wide the sidebar must be for every row to show its whole name.
    int neededWidth() const { return neededWidth_; }

signals:
    void neededWidthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets kSelectedProperty on the selected row alone.
    void markSelection();
    void rebuild();
    void refreshRows();
    void select(const std::string& tag);
    void move(int offset, bool toEnd);
    QWidget* rowAt(QPoint listPos) const;

    const DriveList& driveList_;
    DriveStore& checker_;
    WindowUI& ui_;
    TestCenter& tests_;
    StorageCenter& storage_;
    IconButton* checkAll_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* stack_;
    QWidget* systemDataRow_;
    std::vector<SidebarRules::Section> sections_;
    std::map<std::string, DriveRow*> rows_;
    std::vector<QWidget*> headers_;
    int neededWidth_ = 0;
};

}  // namespace halvora
