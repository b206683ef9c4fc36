// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/StoragePageRules.hpp"

#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "Model/Wording.hpp"

namespace halvora::StoragePageRules {

namespace {

// Turns storage reports and their categories into the words, marks and layout numbers a storage
// page shows. The functions keep no state: each works from its arguments and hands back a plain
// value, so a caller asks again whenever the report, the ticks or the scan state change. Category
// functions build on one another: the subtitle decides its warning first, the item list filters
// unreadable items out, and the clean and manage buttons draw on StorageRules for what may be
// removed. The last functions word the clean sheet and the banner that lists failures.
bool listable(const StorageItem& item) { return !item.unreadable; }

// A link that reads as a URL: valid, with a scheme.
bool parsesAsURL(const QString& url) {
    // Strict mode rejects malformed text that QUrl's default tolerant mode would repair. The
    // scheme test is still needed, because a relative reference such as "folder/page" is valid
    // without one.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.scheme().isEmpty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page

PageState pageState(bool hasReport, bool hasProblem) {
    // The order matters: a report wins over a problem, so a failed second scan leaves the earlier
    // figures on the page. The problem state is reached only while there is no report at all.
    if (hasReport) return PageState::report;
    if (hasProblem) return PageState::problem;
    return PageState::measuring;
}

// Before the first file is counted the line is a single space, not an empty string, so the label
// still holds a character. Negative counts are treated the same way.
QString measuringLine(std::int64_t filesSeen) {
    if (filesSeen < 1) return QStringLiteral(" ");
    return counted(filesSeen, QStringLiteral("file")) + QStringLiteral(" so far");
}

QString againLine(std::int64_t filesSeen) {
    return QStringLiteral("Measuring again\u2026 ") + counted(filesSeen, QStringLiteral("file"));
}

QString hiddenData(const StorageReport& report) {
    return byteString(report.found_total) + QStringLiteral(" of hidden data");
}

QString sectionDetail(std::size_t categories) {
    return counted(static_cast<std::int64_t>(categories), QStringLiteral("category")) + QStringLiteral(", largest first");
}

QString openAllTitle(bool anyOpen) { return anyOpen ? QStringLiteral("Close All") : QStringLiteral("Open All"); }

// The full set of ids, which is what "every category open" means for the page. A set drops a
// repeated id, so its size can be below the number of categories.
std::set<StorageCategoryId> allCategoryIds(const StorageReport& report) {
    std::set<StorageCategoryId> ids;
    for (const auto& c : report.categories) ids.insert(c.id);
    return ids;
}

// The line for missing things comes first and joins all their titles into one sentence; the
// report's own notes follow in their order, one line each. With neither, the list is empty.
QStringList footnotes(const StorageReport& report) {
    QStringList lines;
    if (!report.not_found.empty()) {
        QStringList titles;
        for (const auto& n : report.not_found) titles << qstr(n.title);
        lines << QStringLiteral("Not on this computer: ") + titles.join(QStringLiteral(", ")) + u'.';
    }
    for (const auto& note : report.notes) lines << qstr(note);
    return lines;
}

// A scan that reads every folder never shows the card, whatever the statuses say. Otherwise one
// category that is not Ok is enough, so a partly measured one counts as much as an unreadable one.
bool showsUnreadableFoldersCard(const StorageReport& report) {
    if (report.reads_every_folder) return false;
    return std::any_of(report.categories.begin(), report.categories.end(),
                       [](const StorageCategory& c) { return c.status != StorageStatus::Ok; });
}

// Names only the Unreadable categories. When the card is up merely because some are partly
// measured, no title is collected and the general sentence is used, which avoids a list with no
// names in it.
QString unreadableFoldersText(const StorageReport& report) {
    QStringList blocked;
    for (const auto& c : report.categories)
        if (c.status == StorageStatus::Unreadable) blocked << qstr(c.title);
    if (blocked.isEmpty())
        return QStringLiteral(
            "Your user can\u2019t read some folders, so parts of a few categories weren\u2019t measured. Halvora "
            "works without them; change their permissions only if you want those counted.");
    // The locale builds the list, so its commas and its "and" follow the wording language and not
    // the system's.
    return wordingLocale().createSeparatedList(blocked) +
           QStringLiteral(" have folders your user can\u2019t read. Halvora works without them; change their "
                          "permissions only if you want these counted.");
}

// Places the bar's pieces from left to right, each as a start and a width. With room for 200 and
// segments of 30 and 10 bytes, the shares are 0.75 and 0.25 and the widths 150 and 50, if both are
// above the minimum.
std::vector<BarPiece> barPieces(const std::vector<StorageRules::Segment>& segments, double width) {
    std::vector<BarPiece> pieces;
    // Must come before the gaps are counted: size() is unsigned, so taking 1 from an empty list
    // would wrap to a huge number.
    if (segments.empty()) return pieces;
    double total = 0;
    // Negative sizes count as zero here and in the share below. Both places must agree, or the
    // shares would no longer add up to one.
    for (const auto& s : segments) total += static_cast<double>(std::max<std::int64_t>(s.bytes, 0));
    // Keeps the division below defined when every segment is empty; each share is then 0 and each
    // piece gets the minimum width.
    total = std::max(total, 1.0);
    const double gaps = kBarGap * static_cast<double>(segments.size() - 1);
    // The gaps are taken out before the shares are applied. A bar narrower than its gaps leaves no
    // room, never a negative one.
    const double room = std::max(width - gaps, 0.0);
    double x = 0;
    for (const auto& s : segments) {
        const double share = static_cast<double>(std::max<std::int64_t>(s.bytes, 0)) / total;
        // The minimum keeps a tiny category visible beside a very large one.
        const double w = std::max(share * room, kBarMinimum);
        pieces.push_back({x, w});
        x += w + kBarGap;
    }
    return pieces;
}

// How many legend columns fit, at least one. Adding one spacing to the width makes up for the last
// column, which has no spacing after it: n columns need n widths but only n - 1 spacings.
int legendColumns(double width) {
    if (!(width > kLegendColumn)) return 1;  // not-a-number too
    // Converting a double beyond the range of int is undefined, so an enormous or infinite width
    // is capped before the cast.
    const double held = std::min(width, 1e6);
    return std::max(1, static_cast<int>(std::floor((held + kLegendSpacing) / (kLegendColumn + kLegendSpacing))));
}

// Gives each column its widest entry's natural width and shares out what is left. With room for
// 200 and two columns that need 60 and 100, 40 is left over, so each gets 20 more: 80 and 120.
std::vector<double> legendColumnWidths(double width, int columns, const std::vector<double>& natural) {
    columns = std::max(columns, 1);
    const double room = std::max(0.0, width - kLegendSpacing * (columns - 1));
    std::vector<double> widths(std::size_t(columns), 0.0);
    // Entries fill the legend row by row, so entry i sits in column i modulo the column count:
    // with three columns, entries 0, 3 and 6 share the first.
    for (std::size_t i = 0; i < natural.size(); ++i)
        widths[i % std::size_t(columns)] = std::max(widths[i % std::size_t(columns)], natural[i]);
    double used = 0;
    for (const double w : widths) used += w;
    // When the natural widths don't fit, all columns become equal and their text may have to be
    // cut. Written as a negation so that a not-a-number sum also ends up here.
    if (!(used <= room)) return std::vector<double>(std::size_t(columns), room / columns);
    for (double& w : widths) w += (room - used) / columns;
    return widths;
}

// Lines up the point kScrollAnchor of the way down the element with the point the same fraction
// down the viewport. The result is held between 0 and the scroll maximum; the inner max keeps the
// clamp's bounds in order if that maximum is negative.
int scrollValue(int elementTop, int elementHeight, int viewportHeight, int maxScroll) {
    const double value = elementTop + kScrollAnchor * elementHeight - kScrollAnchor * viewportHeight;
    return std::clamp(static_cast<int>(std::lround(value)), 0, std::max(maxScroll, 0));
}

// A running scan hides the old total, even when an earlier report is still at hand. With neither,
// the text is empty.
QString sidebarValue(bool scanning, const std::optional<StorageReport>& report) {
    if (scanning) return QStringLiteral("Measuring");
    if (report) return byteString(report->found_total);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Category rows

SafetyMark safetyMark(const StorageCategory& category) {
    // A category kept whole gets its own glyph whatever its safety says, so this test must come
    // before the safety is looked at.
    if (StorageRules::keptWhole(category)) return {QString::fromUtf8(StorageRules::kKeptGlyph), MarkColor::grey};
    return safetyMark(category.safety);
}

SafetyMark safetyMark(std::optional<StorageSafety> safety) {
    // A category the engine gave no safety is marked for a look first.
    switch (safety.value_or(StorageSafety::Review)) {
        case StorageSafety::Safe:
            return {QStringLiteral("checkmark.circle.fill"), MarkColor::green};
        case StorageSafety::Rebuilds:
            return {QStringLiteral("arrow.triangle.2.circlepath.circle.fill"), MarkColor::teal};
        case StorageSafety::Review:
            return {QStringLiteral("eye.circle.fill"), MarkColor::orange};
        case StorageSafety::System:
            return {QStringLiteral("lock.circle.fill"), MarkColor::grey};
    }
    // Reached only by a value outside the enumerators; it gets the same locked look as System, the
    // most cautious mark.
    return {QStringLiteral("lock.circle.fill"), MarkColor::grey};
}

bool subtitleWarns(const StorageCategory& category) { return category.status == StorageStatus::Unreadable; }

QString subtitle(const StorageCategory& category) {
    return subtitleParts(category).join(QString::fromUtf16(kFactSeparator));
}

// The facts under a category's title. An unreadable category shows its warning alone, since a
// safety or a count beside it would suggest it had been measured.
QStringList subtitleParts(const StorageCategory& category) {
    if (subtitleWarns(category)) return {QStringLiteral("Needs read permission to measure")};
    QStringList parts{StorageRules::safetyTitle(category)};
    // "empty" is said only when the size is known and the status is Ok. A partly measured category
    // without a count may well hold something, so it gets "partly measured" and no claim of being
    // empty.
    if (const auto count = StorageRules::countLine(category))
        parts << *count;
    else if (category.size_known && category.status == StorageStatus::Ok)
        parts << QStringLiteral("empty");
    if (category.status == StorageStatus::Partial) parts << QStringLiteral("partly measured");
    return parts;
}

bool sizeIsProminent(const StorageCategory& category) { return category.size_known; }

RowAccessibility rowAccessibility(const StorageCategory& category, bool open) {
    return {qstr(category.title) + QStringLiteral(", ") + StorageRules::safetyTitle(category), StorageRules::size(category),
            open ? QStringLiteral("Hides the details") : QStringLiteral("Shows what it is and how to clean it")};
}

QString safetyLine(const StorageCategory& category) {
    return StorageRules::safetyTitle(category) + QStringLiteral(": ") + qstr(category.safety_reason);
}

// The flag and the reason are both needed: a reason without the flag is ignored, and the flag
// without a reason has nothing to show.
std::optional<QString> approximateNote(const StorageCategory& category) {
    if (!category.approximate || !category.approximate_reason) return std::nullopt;
    return qstr(*category.approximate_reason);
}

bool showsItemList(const StorageCategory& category) {
    return std::any_of(category.items.begin(), category.items.end(), listable);
}

// True as soon as one path is not also the path of an item. When the items already show every
// path, or there are no paths, the section would add nothing.
bool showsPaths(const StorageCategory& category) {
    return std::any_of(category.paths.begin(), category.paths.end(), [&](const std::string& path) {
        return std::none_of(category.items.begin(), category.items.end(),
                            [&](const StorageItem& item) { return item.path && *item.path == path; });
    });
}

// Picks the items to show as indexes into category.items, in the order the scan gave them. The
// indexes hold only as long as that vector is unchanged.
ItemList itemList(const StorageCategory& category, bool showAll) {
    ItemList list;
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < category.items.size(); ++i)
        if (listable(category.items[i])) visible.push_back(i);
    // Taken before the list is cut below: the toggle and the "listed" line need the full number of
    // listable items, not the number on show.
    list.visible = visible.size();
    list.perItem = category.clean && category.clean->per_item;
    if (!showAll && visible.size() > kItemsShown) visible.resize(kItemsShown);
    list.shown = std::move(visible);

    const bool many = list.visible > kItemsShown;
    // The scan may count more items than it hands over, and unreadable ones are dropped above.
    // Either makes the list shorter than item_count, and then the footer says so.
    const bool fewerThanCounted = static_cast<std::uint64_t>(list.visible) < category.item_count;
    list.footer = many || fewerThanCounted;
    // The button names what it adds: where only the largest are listed, "all" would promise the rest.
    if (many)
        list.toggle = showAll ? QStringLiteral("Show Fewer")
                              : QStringLiteral("Show ") + QString::number(list.visible - kItemsShown) +
                                    QStringLiteral(" more");
    // A scan that counts what a clean may remove lists those items ahead of the larger ones it leaves.
    if (fewerThanCounted && category.cleanable_items && StorageRules::holdsOthers(category))
        list.listed = QString::number(list.visible) + QStringLiteral(" of ") + QString::number(category.item_count) +
                      QStringLiteral(" are listed: what Halvora can clean first, then the largest of the rest.");
    else if (fewerThanCounted)
        list.listed = QStringLiteral("The largest ") + QString::number(list.visible) + QStringLiteral(" of ") +
                      QString::number(category.item_count) + QStringLiteral(" are listed.");
    return list;
}

// An item is held when it can't be cleaned in a category that offers a clean or belongs to the
// system. Elsewhere nothing is cleaned at all, so marking single items would tell the user
// nothing.
bool itemHeld(const StorageCategory& category, const StorageItem& item) {
    return !item.cleanable && (category.clean.has_value() || category.safety == StorageSafety::System);
}

QString itemAccessibleText(const QString& title, const QString& size, bool held) {
    QString text = title + QStringLiteral(", ") + size;
    if (held) text += QStringLiteral(", left alone by Halvora");
    return text;
}

QString itemSize(const StorageItem& item) {
    return item.size_known ? byteString(item.size) : QStringLiteral("Size unknown");
}

// Only an item that can't be cleaned needs an explanation; its own note is preferred to the
// general sentence.
QString itemHelp(const StorageItem& item) {
    if (item.cleanable) return {};
    if (item.note) return qstr(*item.note);
    return QStringLiteral("Can\u2019t be removed from here");
}

// The closing bracket belongs to the unit text, so the number and its unit pass through withUnit
// together: 3 paths give "Where (3 folders)".
QString pathsHeading(std::size_t paths) {
    if (paths == 1) return QStringLiteral("Where");
    return QStringLiteral("Where (") + withUnit(QString::number(paths), QStringLiteral("folders)"));
}

Actions actions(const StorageCategory& category, const StorageRules::Chosen& chosen, bool scanning, bool cleaning,
                const std::optional<QString>& copied) {
    // A default Actions, with shown left false, is the answer for a category with neither a clean
    // nor a manage entry.
    Actions out;
    if (!category.clean && !category.manage) return out;
    out.shown = true;
    // Why the clean can't run with the current ticks, if there is a reason. It disables the
    // button, becomes its help and may open the footnote, so it is asked once and reused.
    const std::optional<QString> reason = StorageRules::cleanDisabledReason(category, chosen);
    if (const auto& clean = category.clean) {
        CleanAction button;
        button.title = StorageRules::cleanButton(category, chosen);
        button.enabled = !reason && !cleaning && !scanning;
        // The help follows the same priority as the footnote: what the user has to choose comes
        // before the wait for a scan, and the clean's own note comes last.
        if (reason)
            button.help = *reason;
        else if (scanning)
            button.help = QStringLiteral("Wait for the scan to finish");
        else
            button.help = clean->note ? qstr(*clean->note) : QString();
        out.clean = button;

        // The choose button needs a clean that works item by item and at least one cleanable item.
        // Its title mirrors toggledChoice: with anything ticked, a press clears the ticks, so it
        // reads "Choose None".
        if (clean->per_item &&
            std::any_of(category.items.begin(), category.items.end(), [](const StorageItem& i) { return i.cleanable; }))
            out.choose = chosen.empty() ? QStringLiteral("Choose All") : QStringLiteral("Choose None");

        QStringList notes;
        if (reason && clean->per_item)
            notes << *reason + QStringLiteral(": tick the ones you don\u2019t need.");
        else if (clean->note)
            notes << qstr(*clean->note);
        if (StorageRules::holdsOthers(category))
            notes << QStringLiteral("Halvora cleans ") + byteString(StorageRules::cleanableSize(category)) +
                         QStringLiteral(" here; the dimmed items are left alone.");
        if (!notes.isEmpty()) out.footnote = notes.join(u' ');
    }
    if (const auto& manage = category.manage) {
        // A command wins over a link. A link that opensLink refuses leaves the manage button out,
        // though the actions still count as shown.
        if (manage->command) {
            const QString command = qstr(*manage->command);
            // Compared with this very command, so copying another category's command doesn't turn
            // this button to "Copied". An empty optional equals no string.
            out.manage = ManageAction{ManageAction::Kind::copy,
                                      copied == command ? QStringLiteral("Copied") : qstr(manage->title),
                                      QStringLiteral("Copies \u201C") + command + QStringLiteral("\u201D for Terminal"),
                                      command};
        } else if (manage->url && opensLink(qstr(*manage->url))) {
            out.manage = ManageAction{ManageAction::Kind::open, qstr(manage->title), QString(), qstr(*manage->url)};
        }
    }
    return out;
}

// Any tick at all, even a partial choice, is cleared first; only an empty choice selects
// everything, and then only the cleanable items.
StorageRules::Chosen toggledChoice(const StorageCategory& category, const StorageRules::Chosen& chosen) {
    StorageRules::Chosen out;
    if (!chosen.empty()) return out;
    for (const auto& item : category.items)
        if (item.cleanable) out.insert(item.id);
    return out;
}

bool opensLink(const QString& url) {
    // The strict parse comes first, then the scheme is limited to web addresses, so file paths and
    // other programs' schemes get no button.
    if (!parsesAsURL(url)) return false;
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QStringLiteral("https") || scheme == QStringLiteral("http");
}

// ---------------------------------------------------------------------------------------------
// The clean sheet and the result banner

TrashMode trashMode(const StorageRules::Plan& plan) {
    // A plan whose category has no clean counts as permanent, so the warning is shown when in
    // doubt.
    const bool toTrash = plan.category.clean && plan.category.clean->moves_to_trash;
    if (toTrash) return {true, QStringLiteral("trash"), std::nullopt};
    return {false, QStringLiteral("trash.fill"), QStringLiteral("This can\u2019t be undone.")};
}

std::optional<QString> cleanNote(const StorageRules::Plan& plan) {
    const auto& clean = plan.category.clean;
    if (!clean || !clean->note) return std::nullopt;
    const QString note = qstr(*clean->note);
    // The sheet already shows the trash mode's line, so a clean note with exactly the same words
    // is dropped rather than said twice.
    if (trashMode(plan).note == note) return std::nullopt;
    return note;
}

// An unreadable item gets a dash even if a size is recorded for it.
QString sheetItemSize(const StorageItem& item) {
    if (item.unreadable) return QStringLiteral("\u2013");
    return itemSize(item);
}

std::optional<QString> moreLine(std::size_t items) {
    // Also guards the unsigned subtraction below, which would wrap for a list shorter than the
    // sheet's limit.
    if (items <= kSheetItems) return std::nullopt;
    return QStringLiteral("and ") + counted(static_cast<std::int64_t>(items - kSheetItems), QStringLiteral("more item"));
}

// Falls back to the category's title, with its first letter lowered to sit inside the sentence,
// when StorageRules has no wording for what is cleaned.
QString onlyTheseLine(const StorageCategory& category) {
    return QStringLiteral("Only these are removed, and only inside the folders listed for ") +
           StorageRules::cleanedWhat(category).value_or(lowercasedFirst(qstr(category.title))) + u'.';
}

// Keeps the first failures in their given order, up to kBannerFailures, so the banner can't grow
// with the list.
QStringList bannerFailures(const std::vector<StorageCleanFailure>& failures) {
    QStringList lines;
    for (std::size_t i = 0; i < failures.size() && i < kBannerFailures; ++i)
        lines << qstr(failures[i].item) + QStringLiteral(": ") + qstr(failures[i].message);
    return lines;
}

}  // namespace halvora::StoragePageRules
