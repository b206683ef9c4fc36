// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the System Data page, its category rows, the clean sheet and the result
// banner: which state the page shows, the texts it composes around the storage rules of the
// model (Model/StorageRules.hpp), what each button says and whether it reacts, which items and
// folders a category lists, and the geometry of the breakdown bar and of scrolling to an element.
// No widgets: Qt Core only, tested in tables. Texts from the report are used as they stand; the
// views show them as plain text.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/StorageRecords.hpp"
#include "Model/StorageRules.hpp"

namespace halvora::StoragePageRules {

// ---------------------------------------------------------------------------------------------
// The page

// What fills the page: a held report wins (it stays while a new scan runs and after a later one
// failed), then a scan failure, else the measuring state.
enum class PageState { measuring, problem, report };
PageState pageState(bool hasReport, bool hasProblem);

// The measuring state's count: a single space below 1 file (the line keeps its height), else
// "12,345 files so far".
QString measuringLine(std::int64_t filesSeen);
// The row under the summary while a report is shown and a new scan runs; shows 0 too.
QString againLine(std::int64_t filesSeen);
// "38.2 GB of hidden data".
QString hiddenData(const StorageReport& report);
// The section title's detail: "14 categories, largest first".
QString sectionDetail(std::size_t categories);
// "Close All" while any category is open, else "Open All".
QString openAllTitle(bool anyOpen);
// The ids "Open All" opens: every category of the report.
std::set<StorageCategoryId> allCategoryIds(const StorageReport& report);
// The lines under the category list: "Not on this computer: A, B." when something was not found, then
// each note of the report.
QStringList footnotes(const StorageReport& report);

// The card of the folders the account can't read shows unless the scan was told it reads every
// folder, and only when some category was not fully measured.
bool showsUnreadableFoldersCard(const StorageReport& report);
// Its text: the general one when no category is blocked outright, else the blocked titles as the
// locale lists them ("A, B, and C" in American English) and why they matter.
QString unreadableFoldersText(const StorageReport& report);

// One rectangle of the breakdown bar, in points from the bar's leading edge.
struct BarPiece {
    double x = 0;
    double width = 0;
    bool operator==(const BarPiece&) const = default;
};
inline constexpr double kBarGap = 2;
inline constexpr double kBarMinimum = 3;
// The bar's rectangles for `width` points: side by side with 2-point gaps, each its share of the
// room the gaps leave (the total counting as at least 1 byte), but never below a 3-point sliver.
std::vector<BarPiece> barPieces(const std::vector<StorageRules::Segment>& segments, double width);

// The legend's columns in `width` points: as many as fit at least 190 wide with 12 between them,
// at least one.
inline constexpr double kLegendColumn = 190;
inline constexpr double kLegendSpacing = 12;
int legendColumns(double width);
// The widths of those columns for cells of these natural widths (in order, filling rows): each
// column as wide as its widest cell, and what is left over shared out evenly, where that fits;
// else all alike, and the cells give way.
std::vector<double> legendColumnWidths(double width, int columns, const std::vector<double>& natural);

// Where a scroll area must stand so that the anchor point at `kScrollAnchor` of an element's
// height comes to the same point of the visible area; held between 0 and `maxScroll`.
inline constexpr double kScrollAnchor = 0.12;
int scrollValue(int elementTop, int elementHeight, int viewportHeight, int maxScroll);

// The sidebar row's accessibility value: "Measuring" while scanning, else the report's total,
// else empty. What the row shows at its end follows the same order (spinner, total, nothing).
QString sidebarValue(bool scanning, const std::optional<StorageReport>& report);

// ---------------------------------------------------------------------------------------------
// Category rows

// The colours the views map to the theme's.
enum class MarkColor { green, teal, orange, grey };
struct SafetyMark {
    QString symbol;
    MarkColor color = MarkColor::grey;
    bool operator==(const SafetyMark&) const = default;
};
SafetyMark safetyMark(std::optional<StorageSafety> safety);
// A row's mark: a category kept whole by the system has the legend's mark for what is kept.
SafetyMark safetyMark(const StorageCategory& category);

// The row's second line, and whether it warns (orange) instead of reading secondary.
QString subtitle(const StorageCategory& category);
// The parts the subtitle joins; on a line too short they go whole, never cut (DesignRules::fitParts).
QStringList subtitleParts(const StorageCategory& category);
bool subtitleWarns(const StorageCategory& category);
// The size at the row's end reads in the body font, semibold, when the size is known.
bool sizeIsProminent(const StorageCategory& category);

// What the row says to assistive technology.
struct RowAccessibility {
    QString label;
    QString value;
    QString hint;
    bool operator==(const RowAccessibility&) const = default;
};
RowAccessibility rowAccessibility(const StorageCategory& category, bool open);

// The detail's safety line: "Safe to delete: Rebuilt when needed."
QString safetyLine(const StorageCategory& category);
// The approximate-size note, when the category has one to give.
std::optional<QString> approximateNote(const StorageCategory& category);
// The item list shows when some item is listable (the account could read it).
bool showsItemList(const StorageCategory& category);
// The folder list shows when some folder is not itself the path of an item.
bool showsPaths(const StorageCategory& category);

// The item list of a category: which of its items are listed and what the footer holds.
inline constexpr std::size_t kItemsShown = 8;
struct ItemList {
    std::vector<std::size_t> shown;  // indices into the category's items, in order
    std::size_t visible = 0;         // items that are listable at all
    bool perItem = false;            // items carry check boxes
    bool footer = false;
    std::optional<QString> toggle;   // "Show 4 more" / "Show Fewer"
    std::optional<QString> listed;   // "The largest 20 of 350 are listed."
    bool operator==(const ItemList&) const = default;
};
ItemList itemList(const StorageCategory& category, bool showAll);
// Whether an item row looks and reads as one Halvora won't clean: an item that isn't cleanable in
// a category that cleans others, or in one that is the system's.
bool itemHeld(const StorageCategory& category, const StorageItem& item);
// What an item row says to assistive technology: its title, its size, and that it is left
// alone when it is held.
QString itemAccessibleText(const QString& title, const QString& size, bool held);
// The size an item row shows (primary), or "Size unknown" (secondary).
QString itemSize(const StorageItem& item);
// The help of an item's check box: empty for a cleanable item, else its note or why not.
QString itemHelp(const StorageItem& item);

// The folder list: its heading and the paths it shows.
inline constexpr std::size_t kPathsShown = 6;
QString pathsHeading(std::size_t paths);

// The actions under a category's detail.
struct CleanAction {
    QString title;
    bool enabled = false;
    QString help;
    bool operator==(const CleanAction&) const = default;
};
struct ManageAction {
    enum class Kind { copy, open };
    Kind kind = Kind::copy;
    QString title;
    QString help;
    QString value;  // the command copied or the link opened
    bool operator==(const ManageAction&) const = default;
};
struct Actions {
    std::optional<CleanAction> clean;
    std::optional<QString> choose;  // "Choose All" / "Choose None"
    std::optional<ManageAction> manage;
    std::optional<QString> footnote;
    bool shown = false;  // false: the category has nothing to act on, no row at all
    bool operator==(const Actions&) const = default;
};
Actions actions(const StorageCategory& category, const StorageRules::Chosen& chosen, bool scanning, bool cleaning,
                const std::optional<QString>& copied);
// What "Choose All" / "Choose None" leaves chosen: nothing when something is chosen, else every
// cleanable item.
StorageRules::Chosen toggledChoice(const StorageCategory& category, const StorageRules::Chosen& chosen);
// Whether a manage link may be opened here: a web page's address (http or https). Other schemes
// name places of other systems or of nothing, and open nothing here.
bool opensLink(const QString& url);

// ---------------------------------------------------------------------------------------------
// The clean sheet and the result banner

// What differs between a clean into the Trash and a permanent removal.
struct TrashMode {
    bool toTrash = false;
    QString symbol;              // "trash" / "trash.fill"
    std::optional<QString> note;  // "This can’t be undone." for a permanent removal
    bool operator==(const TrashMode&) const = default;
};
TrashMode trashMode(const StorageRules::Plan& plan);
// The clean's own note under the sentence; none where the status line already says it (emptying
// the Trash notes "This can’t be undone." as every permanent removal does), so each warning shows
// once.
std::optional<QString> cleanNote(const StorageRules::Plan& plan);

inline constexpr std::size_t kSheetItems = 10;
// An item's size in the sheet: "–" when it needs read permission to measure, else its size or "Size unknown".
QString sheetItemSize(const StorageItem& item);
// "and 1 more item" / "and 1,204 more items" when the plan holds more than 10 items.
std::optional<QString> moreLine(std::size_t items);
// The sheet's last sentence.
QString onlyTheseLine(const StorageCategory& category);

// The banner's failure lines ("item: message"), the first 3.
inline constexpr std::size_t kBannerFailures = 3;
QStringList bannerFailures(const std::vector<StorageCleanFailure>& failures);

}  // namespace halvora::StoragePageRules
