// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/OverviewTab.hpp"

#include <QVBoxLayout>
#include <map>
#include <utility>

#include "Model/AppPaths.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/Wording.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DrivePageRules.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ViewParts.hpp"
#include "Views/VolumesSection.hpp"

namespace halvora {

using Theme::TextStyle;
using OverviewRules::Block;

namespace {

// Fills a drive's overview from the store: a block on top, then the volumes and the last test.
// Store and preference signals lead to refresh(), which asks OverviewRules which block applies,
// has setBlock() build or keep its widgets, then hands them values. The block is a grid of six
// fact tiles plus a Space tile, or a card of suggested tests plus a Space tile, or nothing.
// History samples come from a cache shared by the tabs, and reloadSamples() has to run before
// refresh(), which chooses the block partly by whether there are samples.
constexpr int kTileSpacing = 12;

// Gives no colour for an accent other than orange or red, so an accented tile then gets the same
// empty colour as an unaccented one.
std::optional<DynamicColor> accentColor(OverviewRules::Accent accent) {
    // The colour of a tile's value: text.
    if (accent == OverviewRules::Accent::orange) return Theme::warningText();
    if (accent == OverviewRules::Accent::red) return Theme::errorText();
    return std::nullopt;
}

// The samples read for each drive, with the history revision they were read at: the file is read
// again only when a check or a forget has raised the revision since.
struct CachedSamples {
    // Kept only to compare addresses: a revision number means something only within the store that
    // counted it.
    const DriveStore* store = nullptr;
    std::int64_t revision = -1;
    std::vector<Sample> samples;
};

// Keyed by history file and drive key and kept for the life of the process, so a tab built again
// for the same drive can start without reading the file.
std::map<std::pair<QString, std::string>, CachedSamples>& sampleCache() {
    static std::map<std::pair<QString, std::string>, CachedSamples> cache;
    return cache;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SpaceTile

SpaceTile::SpaceTile(const OverviewRules::Space& space, QWidget* parent) : QWidget(parent), space_(space) {
    // Every part is built here from the space given. New figures are shown by replacing the whole
    // tile, as TileGrid::setSpace() and OverviewTab::refresh() do.
    auto* content = new QWidget;
    auto* column = halvora::column(content, 6);
    auto* heading = new QWidget;
    auto* headingRow = halvora::row(heading, 8);
    headingRow->addWidget(ViewParts::text(QStringLiteral("Space"), TextStyle::callout, Ink::secondary(), 1));
    if (!space_.reservedText.isEmpty()) {
        // What only root may write, apart from the used and free figures and the bar.
        auto* reserved = ViewParts::text(space_.reservedText, TextStyle::callout, Ink::secondary(), 1);
        reserved->setAlignment(Qt::AlignTrailing);
        headingRow->addWidget(reserved, 1);
    } else {
        // Takes the room the reserved text would have filled, keeping the heading at the leading
        // edge.
        headingRow->addStretch(1);
    }
    column->addWidget(heading);
    auto* value = ViewParts::text(space_.value, TextStyle::title3, space_.known ? Ink::primary() : Ink::secondary(), 1);
    if (space_.known) {
        value->setTextStyle(TextStyle::title3, QFont::DemiBold);
        value->setMinimumScale(0.8);
    } else {
        value->setTextStyle(TextStyle::body);
    }
    column->addWidget(value);
    // Takes up the spare height, so the bar sits at the bottom of the column and the text at the
    // top.
    column->addStretch(1);
    if (space_.known) {
        auto* bar = new QWidget;
        auto* barRow = halvora::row(bar, 8);
        barRow->addWidget(new CapsuleBar(space_.fraction, Ink(Domain::tint())), 1, Qt::AlignVCenter);
        if (!space_.percentText.isEmpty())
            barRow->addWidget(ViewParts::text(space_.percentText, TextStyle::caption, Ink::secondary(), 1), 0,
                              Qt::AlignVCenter);
        column->addWidget(bar);
    }
    content->setFixedHeight(kColumnHeight);
    halvora::column(this, 0)->addWidget(new ContentCard(std::nullopt, kPadding, content));
    // TileGrid adds up its own height from this constant, so the tile must not grow with its
    // content.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Space"));
    setAccessibleDescription(space_.accessibilityValue);
    TapToExplain::attach(this, space_.explain);
}

QSize SpaceTile::sizeHint() const { return {320, kHeight}; }

// ---------------------------------------------------------------------------------------------
// TileGrid

TileGrid::TileGrid(QWidget* parent) : QWidget(parent), shown_(6) {
    // The fact tiles are made once and refilled in place. No layout holds them: place() sets their
    // geometry. Their number must match shown_ and the indexes used there.
    for (int i = 0; i < 6; ++i) tiles_.push_back(new FactTile({}, this));
    space_ = new SpaceTile({}, this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Tiles beyond the sixth are ignored, and with fewer than six the remaining ones keep what they
// showed.
void TileGrid::setTiles(const std::vector<OverviewRules::Tile>& tiles, OverviewRules::Accent accent, bool dimmed) {
    const auto color = accentColor(accent);
    for (std::size_t i = 0; i < tiles.size() && i < tiles_.size(); ++i) {
        const auto& t = tiles[i];
        // Dimming and colour are not part of the Tile, so an equal Tile may still need new fields;
        // both are compared with what the widget holds.
        const bool same = shown_[i] && *shown_[i] == t && tiles_[i]->fields().dimmed == dimmed &&
                          tiles_[i]->fields().valueColor == (t.accented ? color : std::nullopt);
        if (same) continue;
        shown_[i] = t;
        tiles_[i]->setFields({t.label, t.value, t.help, t.accented ? color : std::nullopt, t.glyph, t.reported, t.points,
                              dimmed});
    }
}

void TileGrid::setSpace(const OverviewRules::Space& space) {
    // Refers into the current tile, so it must not be used once that tile is discarded below.
    const auto& now = space_->space();
    if (now == space) return;
    ViewParts::discard(space_);
    space_ = new SpaceTile(space, this);
    QWidget::setTabOrder(tiles_.back(), space_);  // the keyboard reaches it after the fact tiles
    // A child added to a parent that is already visible stays hidden until it is shown.
    space_->show();
    place();
}

int TileGrid::columns() const { return OverviewRules::columns(width()); }

// Must agree with place(). Four columns make two rows and one gap, the Space tile fitting inside
// the second row; otherwise there are three rows of facts, a row for the Space tile and three
// gaps, 36 in all.
int TileGrid::heightForWidth(int width) const {
    const int tile = FactTile::kHeight;
    if (OverviewRules::columns(width) == 4) return 2 * tile + kTileSpacing;
    return 3 * tile + SpaceTile::kHeight + 3 * kTileSpacing;
}

QSize TileGrid::sizeHint() const { return {int(OverviewRules::kFourColumnWidth), heightForWidth(int(OverviewRules::kFourColumnWidth))}; }

// Two cells of 120 and the gap between them: 252 wide.
QSize TileGrid::minimumSizeHint() const { return {2 * 120 + kTileSpacing, heightForWidth(int(OverviewRules::kFourColumnWidth))}; }

void TileGrid::resizeEvent(QResizeEvent*) { place(); }

void TileGrid::place() {
    const int cols = columns();
    // Whole-number division may leave a few pixels over. Two columns in a width of 253 give cells
    // of 120; the second starts at 132 and at() widens it to 121, so the grid ends flush with its
    // edge.
    const int cell = (width() - (cols - 1) * kTileSpacing) / cols;
    const int tile = FactTile::kHeight;
    auto at = [&](int col, int row, int span, int height, int rowHeight) {
        const int x = col * (cell + kTileSpacing);
        const int w = span * cell + (span - 1) * kTileSpacing;
        // Counts each row above as one fact tile high, which holds because the Space tile is only
        // ever in the last row.
        const int y = row * (tile + kTileSpacing) + (rowHeight - height) / 2;  // centred in its row
        return QRect(x, y, col + span == cols ? width() - x : w, height);  // the last column takes the rest
    };
    if (cols == 4) {
        for (int i = 0; i < 4; ++i) tiles_[std::size_t(i)]->setGeometry(at(i, 0, 1, tile, tile));
        tiles_[4]->setGeometry(at(0, 1, 1, tile, tile));
        tiles_[5]->setGeometry(at(1, 1, 1, tile, tile));
        // Spans the last two columns, centred in the height of the fact tiles beside it.
        space_->setGeometry(at(2, 1, 2, SpaceTile::kHeight, tile));
    } else {
        for (int i = 0; i < 6; ++i) tiles_[std::size_t(i)]->setGeometry(at(i % 2, i / 2, 1, tile, tile));
        space_->setGeometry(at(0, 3, 2, SpaceTile::kHeight, SpaceTile::kHeight));
    }
    // A change in the number of columns changes the height needed. The parent layout is asked
    // again only when the height is wrong, so a settled grid does not keep causing new layouts.
    if (heightForWidth(width()) != height()) updateGeometry();
}

// ---------------------------------------------------------------------------------------------
// OverviewTab

OverviewTab::OverviewTab(std::string key, DriveStore& store, WindowUI& ui, Platform::Services& services,
                         QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      store_(store),
      services_(services),
      layout_(column(this, 16)),
      blockHost_(new QWidget) {
    column(blockHost_, 0);
    // The host keeps the block's place above the volumes while setBlock() swaps what is inside.
    layout_->addWidget(blockHost_);
    volumes_ = new VolumesSection({}, store_, this);
    lastTest_ = new LastTestSection(key_, store_, ui, this);
    layout_->addWidget(volumes_);
    layout_->addWidget(lastTest_);
    layout_->addStretch(1);
    setDomainTint(this, Domain::tint());

    connect(&store_.list(), &DriveList::drivesChanged, this, &OverviewTab::refresh);
    // The signals can share one list only because their signatures are the same.
    for (auto signal : {&ReportStore::reportsChanged, &ReportStore::checkingChanged, &ReportStore::failuresChanged,
                        &ReportStore::asleepChanged, &ReportStore::recordsChanged, &ReportStore::testRecordsChanged})
        connect(&store_.kept(), signal, this, &OverviewTab::refresh);
    connect(&store_.kept(), &ReportStore::historyRevisionChanged, this, [this] {
        // Samples first: refresh() works from samples_ and does not read the history itself.
        reloadSamples();
        refresh();
    });
    connect(&services_.prefs.changes(), &Prefs::Changes::changed, this, [this](const QString& key) {
        if (key == Prefs::kTemperatureUnit) refresh();
    });
    reloadSamples();
    refresh();
}

void OverviewTab::reloadSamples() {
    const QString file = AppPaths::dataFile(QStringLiteral("history.json"));
    CachedSamples& cached = sampleCache()[{file, key_}];
    // A new entry has no store, so it is read the first time.
    if (cached.store != &store_ || cached.revision != store_.kept().historyRevision()) {
        cached.store = &store_;
        // Recorded before the read, so a file that fails to read is not tried again until the
        // revision or the store changes.
        cached.revision = store_.kept().historyRevision();
        try {
            cached.samples = HistoryFile::samples(file.toStdString(), key_);
        } catch (...) {
            cached.samples.clear();  // an unreadable history shows no history
        }
    }
    samples_ = cached.samples;
}

void OverviewTab::setBlock(Block block) {
    // Groups blocks by the widgets they need: 1 is the tile grid, 2 the card of suggestions, 0
    // nothing. Going from waiting to report stays within 1, so the grid is kept and only its tiles
    // change.
    auto kind = [](Block b) { return b == Block::report || b == Block::sample || b == Block::waiting ? 1 : b == Block::noData ? 2 : 0; };
    // Until the first call block_ reflects nothing on screen, so built_ forces that call through.
    const bool same = built_ && kind(block) == kind(block_);
    block_ = block;
    built_ = true;
    if (same) return;
    if (grid_ || noData_) {
        QWidget* old = grid_ ? static_cast<QWidget*>(grid_) : noData_;
        ViewParts::discard(old);
        grid_ = nullptr;
        noData_ = nullptr;
        // This tile lives inside noData_ and goes with it; a null pointer makes refresh() create
        // another.
        noDataSpace_ = nullptr;
    }
    if (kind(block) == 1) {
        grid_ = new TileGrid;
        blockHost_->layout()->addWidget(grid_);
    } else if (kind(block) == 2) {
        noData_ = new QWidget;
        auto* column = halvora::column(noData_, 12);
        auto* card = new QWidget;
        auto* row = halvora::row(card, 12);
        auto* symbol = new SymbolView(QStringLiteral("checklist"), Theme::font(TextStyle::title2).pixelSize(),
                                      Ink(Domain::tint()));
        symbol->setFrame({32, Symbols::iconSide(Theme::font(TextStyle::title2).pixelSize())});
        row->addWidget(symbol, 0, Qt::AlignTop);
        row->addWidget(ViewParts::text(
                           QStringLiteral("What you can still check: a read test finds files that can\u2019t be read; a "
                                          "free-space test writes and reads back a test file; a speed test shows "
                                          "whether it\u2019s slowing down; a filesystem check finds damage fsck can "
                                          "repair."),
                           TextStyle::body),
                       1);
        column->addWidget(new ContentCard(std::nullopt, 16, card));
        blockHost_->layout()->addWidget(noData_);
    }
    // With nothing to show the host is hidden, so that it takes no room above the volumes.
    ViewParts::setShown(blockHost_, kind(block) != 0);
}

// Safe to repeat on any signal, since unchanged tiles are left alone. It does not touch lastTest_,
// which was given the store itself.
void OverviewTab::refresh() {
    const auto drive = store_.drive(key_);
    const auto& reports = store_.reports();
    const auto found = reports.find(key_);
    // Points into the store's reports, so it is used only within this call.
    const HealthReport* report = found == reports.end() ? nullptr : &found->second;
    const auto& records = store_.records();
    const auto record = records.find(key_);
    const bool withoutHealth = DrivePageRules::withoutHealthData(
        drive, report, record == records.end() ? nullptr : &record->second, !samples_.empty());
    const Block block = OverviewRules::block(withoutHealth, drive.has_value(), report != nullptr, !samples_.empty());
    // Has to come before grid_ or noData_ is used, as it may replace or clear either.
    setBlock(block);
    // Done before the early returns below, so the volumes follow the drive whichever block shows.
    // A drive the store does not have gives an empty list of its details.
    volumes_->setDrive(drive.value_or(Drive{}));

    const auto space = OverviewRules::space(drive);
    if (block == Block::noData) {
        if (!noDataSpace_ || noDataSpace_->space() != space) {
            ViewParts::discard(noDataSpace_);
            noDataSpace_ = new SpaceTile(space);
            noData_->layout()->addWidget(noDataSpace_);
        }
        return;
    }
    if (!grid_) return;

    OverviewRules::TileInput in;
    // Borrowed, like the report below: the input must not outlive this call.
    in.samples = &samples_;
    in.accent = OverviewRules::accent(store_.list().level(key_));
    in.unit = Temperature::current(services_.prefs);
    in.now = services_.now();
    bool dimmed = false;
    if (block == Block::report) {
        // Relies on OverviewRules::block() choosing report only when there is one, and sample only
        // when samples_ is not empty.
        in.values = OverviewRules::TileValues::from(*report);
        in.report = report;
    } else if (block == Block::sample) {
        // The last sample read stands in for the report, and its own time goes along with the
        // values.
        in.values = OverviewRules::TileValues::from(samples_.back());
        in.at = dateFromSeconds(samples_.back().time);
    } else {
        in.waiting = true;
    }
    // Tiles that are still waiting hold no old reading, so they are not dimmed.
    if (block != Block::waiting)
        dimmed = OverviewRules::dimmed(store_.list().state(key_), report != nullptr, drive.has_value());
    grid_->setTiles(OverviewRules::tiles(in), in.accent, dimmed);
    grid_->setSpace(space);
}

}  // namespace halvora

#include "Views/moc_OverviewTab.cpp"
