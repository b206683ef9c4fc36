// SPDX-License-Identifier: GPL-3.0-or-later
// The drive page's Overview tab: the key health values as fact tiles with trend lines beside the
// used space (or, for a connected drive whose health cannot be read, what can still be checked),
// then the drive's volumes and its last test.
//
// `OverviewTab(key, store, ui)` follows the drive store (its last test's buttons open the window's
// sheets through `ui`): the drive list, reports, checks, failures
// and levels update the tiles in place; history is read again only when `historyRevision`
// changes (a small cache keeps the samples of each drive for the revision they were read at, so
// switching pages does not read the file again). The tile grid has four columns from 600 points
// of width, two below, and lays itself out again on every resize. `SpaceTile(space)` is the tile of
// used space, as tall as a fact tile. Main thread only.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Platform.hpp"
#include "ViewRules/OverviewRules.hpp"

class QVBoxLayout;

namespace halvora {

class DriveStore;
class FactTile;
class LastTestSection;
class TextLabel;
class VolumesSection;
class WindowUI;

class SpaceTile : public QWidget {
    Q_OBJECT

public:
    // A column of 72 points inside 12 of padding: as tall as a fact tile.
    static constexpr int kPadding = 12;
    static constexpr int kColumnHeight = 72;
    static constexpr int kHeight = kColumnHeight + 2 * kPadding;
    explicit SpaceTile(const OverviewRules::Space& space, QWidget* parent = nullptr);
    const OverviewRules::Space& space() const { return space_; }
    QSize sizeHint() const override;

private:
    OverviewRules::Space space_;
};

// The six fact tiles and the space tile, in four columns from 600 points, else two.
class TileGrid : public QWidget {
    Q_OBJECT

public:
    explicit TileGrid(QWidget* parent = nullptr);

    // Shows the tiles (accented values in `accent`), drawn faint when `dimmed`, and the space.
    void setTiles(const std::vector<OverviewRules::Tile>& tiles, OverviewRules::Accent accent, bool dimmed);
    void setSpace(const OverviewRules::Space& space);

    const std::vector<FactTile*>& tiles() const { return tiles_; }
    SpaceTile* spaceTile() const { return space_; }
    int columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::vector<FactTile*> tiles_;
    std::vector<std::optional<OverviewRules::Tile>> shown_;
    SpaceTile* space_ = nullptr;
};

class OverviewTab : public QWidget {
    Q_OBJECT

public:
    OverviewTab(std::string key, DriveStore& store, WindowUI& ui, Platform::Services& services,
                QWidget* parent = nullptr);

    OverviewRules::Block block() const { return block_; }
    // The tile grid (tiles shown), the no-data block's card, or null.
    TileGrid* grid() const { return grid_; }
    QWidget* noDataBlock() const { return noData_; }
    VolumesSection* volumes() const { return volumes_; }
    LastTestSection* lastTest() const { return lastTest_; }

private:
    void refresh();
    void reloadSamples();
    void setBlock(OverviewRules::Block block);

    std::string key_;
    DriveStore& store_;
    Platform::Services& services_;
    std::vector<Sample> samples_;
    QVBoxLayout* layout_;
    OverviewRules::Block block_ = OverviewRules::Block::none;
    bool built_ = false;
    QWidget* blockHost_;
    TileGrid* grid_ = nullptr;
    QWidget* noData_ = nullptr;
    SpaceTile* noDataSpace_ = nullptr;
    VolumesSection* volumes_ = nullptr;
    LastTestSection* lastTest_ = nullptr;
};

}  // namespace halvora
