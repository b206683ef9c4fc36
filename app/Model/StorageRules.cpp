// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/StorageRules.hpp"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <cmath>
#include <limits>

#include "Model/Saturating.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

// Being in the choice isn't enough: an id whose item can't be cleaned doesn't count.
bool isChosen(const StorageItem& item, const StorageRules::Chosen& chosen) {
    return item.cleanable && chosen.count(item.id) > 0;
}

// Counts through the items rather than taking the size of the choice, so ids that match no item
// don't inflate the number on the button. With a and z chosen and only a listed and cleanable, the
// count is 1.
std::int64_t chosenCount(const StorageCategory& category, const StorageRules::Chosen& chosen) {
    std::int64_t n = 0;
    for (const auto& item : category.items)
        if (isChosen(item, chosen)) ++n;
    return n;
}

// The plan's size: the reclaimable bytes of the items whose size is known.
std::int64_t planSize(const StorageRules::Plan& plan) {
    // Items of unknown size add nothing, so the sum can be 0 for a plan that does hold items.
    // Known sizes of 300 and 200 beside one unknown give 500.
    std::int64_t sum = 0;
    for (const auto& item : plan.items)
        if (item.size_known) sum = saturatingAdd(sum, item.reclaimable);
    return sum;
}

// Shared by safetyTitle and the row in segments, so a category and its part of the bar carry the
// same words.
constexpr const char* kKeptTitle = "Kept by the system";

// False as well for a category that has no clean.
bool movesToTrash(const StorageCategory& c) { return c.clean && c.clean->moves_to_trash; }

QString facts(const QStringList& parts) { return parts.join(QString::fromUtf16(kFactSeparator)); }

}  // namespace

// Fits a title into the middle of a sentence: "Old downloads" becomes "old downloads", while
// "Docker images" stays. The kept words are matched as prefixes, so a longer word that begins with
// one of them stays as it is too.
QString lowercasedFirst(const QString& s) {
    static const QStringList keep{"Xcode", "Docker", "Android", "Mail", "Messages", "Trash", "iPhone", "Time"};
    for (const auto& word : keep)
        if (s.startsWith(word)) return s;
    if (s.isEmpty()) return s;
    // Takes the first whole grapheme, so a letter with combining marks or a surrogate pair isn't
    // split. If no boundary is found, one code unit is used.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    const qsizetype end = graphemes.toNextBoundary();
    const qsizetype first = end > 0 ? end : 1;
    return s.left(first).toLower() + s.mid(first);
}

namespace StorageRules {

QString noun(const StorageCategory& category) { return qstr(category.noun); }

// The category's own figure wins where it has one; counting the listed items is the fallback.
// cleanableSize follows the same order for bytes.
std::int64_t cleanableCount(const StorageCategory& category) {
    if (category.cleanable_items) return *category.cleanable_items;
    std::int64_t n = 0;
    for (const auto& item : category.items) n += item.cleanable ? 1 : 0;
    return n;
}

std::int64_t cleanableSize(const StorageCategory& category) {
    if (category.cleanable_size) return *category.cleanable_size;
    std::int64_t sum = 0;
    for (const auto& item : category.items)
        if (item.cleanable) sum = saturatingAdd(sum, item.reclaimable);
    return sum;
}

// True only for a mixture, where some items can be cleaned and some can't: 3 of 10 is one, 0 of 10
// and 10 of 10 aren't.
bool holdsOthers(const StorageCategory& category) {
    if (!category.clean) return false;
    const std::int64_t n = cleanableCount(category);
    return n >= 1 && n < static_cast<std::int64_t>(category.item_count);
}

// No value means a mixture without words for the part that goes. Each caller then picks its own:
// the title in the result of a clean, the counted items in confirmTitle.
std::optional<QString> cleanedWhat(const StorageCategory& category) {
    if (!holdsOthers(category)) return lowercasedFirst(qstr(category.title));
    // `clean` can be dereferenced here because holdsOthers returns false for a category without
    // one.
    if (!category.clean->yours) return std::nullopt;
    return qstr(*category.clean->yours);
}

// Nothing is said of an empty category. With 10 items of which 3 can be cleaned the line starts "3
// of 10"; when all or none can be, it is the plain count.
std::optional<QString> countLine(const StorageCategory& category) {
    if (category.item_count < 1) return std::nullopt;
    if (!holdsOthers(category)) return counted(category.item_count, noun(category));
    return wordingLocale().toString(static_cast<qlonglong>(cleanableCount(category))) + QStringLiteral(" of ") +
           counted(category.item_count, noun(category)) + QStringLiteral(" can be cleaned here");
}

// The order matters: an unreadable category says so whatever size it carries. At the end, a
// category of unknown size that lists items shows their count in place of bytes.
QString size(const StorageCategory& category) {
    if (category.status == StorageStatus::Unreadable) return QStringLiteral("Not measured");
    if (category.size_known && !category.approximate) return byteString(category.size);
    if (category.size_known) return QStringLiteral("About ") + byteString(category.size);
    if (category.items.empty()) return QStringLiteral("Size unknown");
    return counted(category.item_count, noun(category));
}

// Works out what a clean would remove. No value means there is nothing to confirm: the category
// has no clean, belongs to the system, or has no item left after the filter.
std::optional<Plan> plan(const StorageCategory& category, const Chosen& chosen) {
    if (!category.clean || category.safety == StorageSafety::System) return std::nullopt;
    Plan p{category, {}};
    // The choice matters only where cleaning goes item by item. With a and b cleanable, c not, and
    // b and c chosen, the plan holds b; in a category cleaned as a whole it holds a and b.
    for (const auto& item : category.items)
        if (item.cleanable && (!category.clean->per_item || chosen.count(item.id) > 0)) p.items.push_back(item);
    if (p.items.empty()) return std::nullopt;
    return p;
}

// Capped at the category's size, so taking it off that size can't go below 0: 900 kept in a
// category of 700 counts as 700.
std::int64_t keptSize(const StorageCategory& category) {
    if (!category.kept_size) return 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*category.kept_size, category.size));
}

std::int64_t keptTotal(const StorageReport& report) {
    std::int64_t sum = 0;
    // The same conditions as for the classes in segments. They have to stay alike, or bytes taken
    // off a class wouldn't reappear in the kept row.
    for (const auto& c : report.categories)
        if (c.counted && !c.remainder && c.size_known) sum = saturatingAdd(sum, keptSize(c));
    return sum;
}

bool keptWhole(const StorageCategory& category) {
    const std::int64_t kept = keptSize(category);
    // The first test keeps an empty category, with 0 kept of 0, from passing as wholly the
    // system's.
    return kept > 0 && static_cast<std::uint64_t>(kept) >= category.size;
}

QString safetyTitle(const StorageCategory& category) {
    return keptWhole(category) ? QString::fromUtf8(kKeptTitle) : qstr(category.safety_title);
}

// Splits the report into the parts of the bar, in the order of the rows below. A part that comes
// to 0 is left out.
std::vector<Segment> segments(const StorageReport& report) {
    struct Row {
        std::optional<StorageSafety> safety;  // none: what the system keeps in the other classes
        const char* id;
        const char* title;
        SegmentColor color;
        const char* glyph;
    };
    static const Row rows[] = {
        {StorageSafety::Safe, "safe", "Safe to delete", SegmentColor::green, "checkmark.circle.fill"},
        {StorageSafety::Rebuilds, "rebuilds", "Safe, rebuilds itself", SegmentColor::teal,
         "arrow.triangle.2.circlepath.circle.fill"},
        {StorageSafety::Review, "review", "Review first", SegmentColor::orange, "eye.circle.fill"},
        {std::nullopt, "kept", kKeptTitle, SegmentColor::slate, kKeptGlyph},
        {StorageSafety::System, "system", "Don\u2019t delete", SegmentColor::gray, "lock.circle.fill"},
    };
    std::vector<Segment> out;
    for (const auto& row : rows) {
        // Sizes are unsigned and sums signed, so each size is capped at the largest signed value
        // before it is converted, and the sums saturate instead of wrapping.
        std::int64_t sum = 0;
        if (!row.safety) {
            // What the classes give up is collected here, so the total stays the same: a category
            // of 1000 in the safe class with 300 kept adds 700 to "safe" and 300 to "kept".
            sum = keptTotal(report);
        } else {
            // A class holds its categories less what the system keeps in them.
            for (const auto& c : report.categories)
                if (c.counted && c.safety == row.safety && !c.remainder && c.size_known)
                    sum = saturatingAdd(sum, saturatingSub(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                               c.size, std::numeric_limits<std::int64_t>::max())),
                                                           keptSize(c)));
        }
        if (sum > 0) out.push_back({row.id, QString::fromUtf8(row.title), sum, row.color, row.glyph});
    }
    // What no category explains isn't a safety class, so it has no row and comes last.
    if (report.other > 0)
        out.push_back({"other", "Not explained", static_cast<std::int64_t>(report.other), SegmentColor::tertiaryLabel,
                       "questionmark.circle.fill"});
    return out;
}

// The first sentence is there in either form; those on kept and unexplained bytes follow only when
// their amounts are above 0.
QString summary(const StorageReport& report) {
    QString s = report.safe_total < 1 ? QStringLiteral("Nothing here can be cleaned safely right now.")
                                      : QStringLiteral("About ") + byteString(report.safe_total) +
                                            QStringLiteral(" can go safely with the Clean buttons below.");
    if (const std::int64_t kept = keptTotal(report); kept > 0)
        s += u' ' + byteString(kept) + QStringLiteral(" is the system\u2019s, kept apart from yours.");
    if (report.other > 0) s += u' ' + byteString(report.other) + QStringLiteral(" isn\u2019t explained.");
    return s;
}

// No value means that no choice is missing. A category cleaned as a whole needs none, and one
// without a clean has no button text either.
std::optional<QString> cleanDisabledReason(const StorageCategory& category, const Chosen& chosen) {
    if (!category.clean || !category.clean->per_item) return std::nullopt;
    if (chosenCount(category, chosen) > 0) return std::nullopt;
    return QStringLiteral("Choose the items to remove first");
}

QString cleanButton(const StorageCategory& category, const Chosen& chosen) {
    if (!category.clean) return {};
    const QString title = qstr(category.clean->title);
    // A category cleaned as a whole shows its title without a number, even if it moves things to
    // the Trash; the Trash wording below is for choosing item by item.
    if (!category.clean->per_item) return title + u'\u2026';
    const std::int64_t n = chosenCount(category, chosen);
    const QString count = QString::number(n);  // plain digits, no grouping
    if (category.clean->moves_to_trash)
        return n == 0 ? QStringLiteral("Move to Trash\u2026")
                      : QStringLiteral("Move ") + count + QStringLiteral(" to Trash\u2026");
    return n == 0 ? title + u'\u2026' : title + QStringLiteral(" (") + count + QStringLiteral(")\u2026");
}

// The first match decides: the category's own question, then the Trash, then deleting contents,
// then the plain count. The Trash has to come before the deletions, or the question would say
// "Delete" for items that are only moved.
QString confirmTitle(const Plan& plan) {
    const auto& c = plan.category;
    const QString items = counted(static_cast<std::int64_t>(plan.items.size()), noun(c));
    if (c.clean && c.clean->confirm_title) return qstr(*c.clean->confirm_title);
    if (movesToTrash(c)) return QStringLiteral("Move ") + items + QStringLiteral(" to the Trash?");
    if (c.clean && c.clean->method == StorageCleanMethod::DeleteContents) {
        // Where the category also holds what the clean leaves, only what goes is named.
        return QStringLiteral("Delete ") + cleanedWhat(c).value_or(items) + u'?';
    }
    return QStringLiteral("Delete ") + items + u'?';
}

QString confirmButton(const Plan& plan) {
    const auto& c = plan.category;
    if (c.clean && c.clean->confirm_button) return qstr(*c.clean->confirm_button);
    if (movesToTrash(c)) return QStringLiteral("Move to Trash");
    // A clean done by a tool keeps its own title and shows no amount, even when the plan's size is
    // known.
    if (c.clean && c.clean->method == StorageCleanMethod::Tool) return qstr(c.clean->title);
    const std::int64_t bytes = planSize(plan);
    // The amount is left out when it is 0, as when no item in the plan has a known size.
    if (bytes > 0) return QStringLiteral("Delete ") + byteString(bytes);
    return QStringLiteral("Delete");
}

QString confirmSentence(const Plan& plan) {
    const auto& c = plan.category;
    const std::int64_t bytes = planSize(plan);
    std::optional<QString> amount;
    // No amount is set below 1 byte, so each sentence below has a form without one instead of
    // promising 0 bytes.
    if (bytes >= 1) amount = (c.approximate ? QStringLiteral("about ") : QString()) + byteString(bytes);
    // Moving to the Trash frees nothing yet, so this returns before the wording about freed space
    // and the reason for rebuilding.
    if (movesToTrash(c)) {
        return QStringLiteral("They go to the Trash") + (amount ? QStringLiteral(" (") + *amount + u')' : QString()) +
               QStringLiteral(". The space comes back when you empty the Trash.");
    }
    QString s = amount ? QStringLiteral("This frees ") + *amount + u'.'
                       : QStringLiteral("The system doesn\u2019t say how much space this frees.");
    if (c.safety == StorageSafety::Rebuilds) s += u' ' + qstr(c.safety_reason);
    return s;
}

// The engine's own message is used as it stands when items went to the Trash or nothing was freed.
// The count of failures is added only to the sentence built here.
QString resultLine(const StorageCleanResult& result, const QString& title) {
    if (result.moved_to_trash || result.freed <= 0) return qstr(result.message);
    QString s =
        QStringLiteral("Freed ") + byteString(result.freed) + QStringLiteral(" from ") + lowercasedFirst(title) + u'.';
    if (!result.failures.empty())
        s += u' ' + counted(static_cast<std::int64_t>(result.failures.size()), QStringLiteral("item")) +
             QStringLiteral(" couldn\u2019t be removed.");
    return s;
}

QString itemMeta(const StorageItem& item) { return facts(itemMetaParts(item)); }

QStringList itemMetaParts(const StorageItem& item) {
    QStringList parts;
    if (item.detail) parts << qstr(*item.detail);
    if (item.unreadable) parts << QStringLiteral("Needs read permission to measure");
    // A count of one file would add nothing, so it shows from two files on.
    if (item.files > 1) parts << counted(item.files, QStringLiteral("file"));
    if (item.date)
        parts << wordingLocale().toString(dateFromSeconds(*item.date).toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
    return parts;
}

QString metaLine(const StorageReport& report, const QDateTime& now) { return facts(metaLineParts(report, now)); }

QStringList metaLineParts(const StorageReport& report, const QDateTime& now) {
    QStringList parts{qstr(report.volume_name)};
    std::int64_t files = 0;
    // Files are added up over all categories, including those that the sums of bytes leave out.
    for (const auto& c : report.categories) files = saturatingAdd(files, c.files);
    // The duration is part of the file count, so without files neither is shown and the volume's
    // name is followed directly by the report's age.
    if (files >= 1) {
        QString part = counted(files, QStringLiteral("file"));
        // A duration that isn't finite, or is below 0, has no length to show; one that rounds to
        // 0 s took under a second; any other is written from the floating-point value itself,
        // never through an integer.
        if (std::isfinite(report.seconds) && report.seconds >= 0) {
            // 0.4 rounds to 0 and reads as under 1 s, 0.5 rounds to 1 and reads as 1 s, and 12.6
            // reads as 13 s.
            const double whole = std::round(report.seconds);
            part += QStringLiteral(" measured in ") +
                    (whole < 1 ? QStringLiteral("under ") + withUnit(QStringLiteral("1"), QStringLiteral("s"))
                               : withUnit(QString::number(whole, 'f', 0), QStringLiteral("s")));
        }
        parts << part;
    }
    parts << Relative::text(dateFromSeconds(report.time), now);
    return parts;
}

}  // namespace StorageRules

}  // namespace halvora
