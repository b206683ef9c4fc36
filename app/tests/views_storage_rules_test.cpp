// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the System Data page, its category rows, the clean sheet and the banner, in
// tables with the texts a user reads (English locale, UTC).
#include <gtest/gtest.h>

#include "ViewRules/StoragePageRules.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::views_storage_rules_test {
namespace {

using namespace StoragePageRules;

// Builds an item whose id doubles as its title, so lists and choices can be checked by names such
// as "i0". Its size is known and all of it is reclaimable; at the default 1000 bytes it reads "1
// KB", and two cleanable ones add up to the "2 KB" expected in the Actions test.
StorageItem item(std::string id, bool cleanable = true, std::int64_t size = 1000) {
    StorageItem i;
    i.id = id;
    i.title = id;
    i.cleanable = cleanable;
    i.size = size;
    i.reclaimable = size;
    i.size_known = true;
    return i;
}

// Builds a measured category with no items, no clean and no size set. The title and safety words
// stay the same whatever safety is passed, so a test that depends on other wording must set it
// itself.
StorageCategory category(const char* id, StorageSafety safety = StorageSafety::Safe) {
    StorageCategory c;
    c.id = StorageCategoryId::from_word(id);
    c.title = "App caches";
    c.safety = safety;
    c.safety_title = "Safe to delete";
    c.safety_reason = "Apps download these again when they need them.";
    c.status = StorageStatus::Ok;
    return c;
}

// Builds a clean whose method and last flag both follow from toTrash: true gives TrashItems with
// the final flag false, false gives DeleteItems with it true. The two can't contradict each other
// in a test that uses this helper.
StorageCleanInfo cleanInfo(bool perItem, bool toTrash, const char* title = "Delete Caches",
                           std::optional<std::string> note = std::nullopt) {
    return StorageCleanInfo{toTrash ? StorageCleanMethod::TrashItems : StorageCleanMethod::DeleteItems,
                            title,
                            perItem,
                            toTrash,
                            !toTrash,
                            note};
}

// Adds items i0, i1 and so on to a copy of the category, which leaves the caller's own unchanged.
// From index listable on they are marked unreadable, and -1 leaves them all readable. item_count
// covers both kinds: 12 items with listable 5 gives i0 to i4 readable, i5 to i11 not, and a count
// of 12.
StorageCategory withItems(StorageCategory c, int count, int listable = -1) {
    for (int i = 0; i < count; ++i) {
        StorageItem it = item("i" + std::to_string(i));
        if (listable >= 0 && i >= listable) it.unreadable = true;
        c.items.push_back(it);
    }
    c.item_count = count;
    return c;
}

TEST(StoragePageRules, PageStateAndProgressLines) {
    // The first argument tells whether there is a report, the second whether there is a problem. A
    // report wins over a problem, and with neither the page counts as measuring.
    EXPECT_EQ(pageState(false, false), PageState::measuring);
    EXPECT_EQ(pageState(false, true), PageState::problem);
    EXPECT_EQ(pageState(true, true), PageState::report);  // an older report outlives a failed scan
    EXPECT_EQ(pageState(true, false), PageState::report);

    // Each row holds a file count, the line of a first scan and the line of a repeated one. Below
    // 1 the first line is a single space, not an empty string, while the second prints the number
    // as it is, even -3. Just 1 takes the singular, and thousands are grouped.
    const std::tuple<std::int64_t, const char*, const char*> lines[] = {
        {-3, " ", "Measuring again\u2026 -3 files"},
        {0, " ", "Measuring again\u2026 0 files"},
        {1, "1 file so far", "Measuring again\u2026 1 file"},
        {12345, "12,345 files so far", "Measuring again\u2026 12,345 files"},
    };
    for (const auto& [files, measuring, again] : lines) {
        EXPECT_EQ(measuringLine(files), QString::fromUtf8(measuring)) << files;
        EXPECT_EQ(againLine(files), QString::fromUtf8(again)) << files;
    }
}

TEST(StoragePageRules, SectionAndSummaryTexts) {
    EXPECT_EQ(sectionDetail(0), "0 categories, largest first");
    EXPECT_EQ(sectionDetail(1), "1 category, largest first");
    EXPECT_EQ(sectionDetail(1204), "1,204 categories, largest first");
    EXPECT_EQ(openAllTitle(false), "Open All");
    EXPECT_EQ(openAllTitle(true), "Close All");

    StorageReport r;
    // Sizes use decimal units: 38,200,000,000 / 1,000,000,000 gives 38.2 GB. With 1024-based units
    // the text would differ.
    r.found_total = 38'200'000'000;
    EXPECT_EQ(hiddenData(r), "38.2 GB of hidden data");
    r.categories = {category("a"), category("b")};
    EXPECT_EQ(allCategoryIds(r), (std::set{StorageCategoryId::from_word(std::string("a")), StorageCategoryId::from_word(std::string("b"))}));

    EXPECT_TRUE(footnotes(r).isEmpty());
    // Missing categories are joined into one sentence that comes first; the report's notes follow
    // in their own order, one entry each. Two missing categories and two notes therefore give
    // three lines, not four.
    r.not_found = {{StorageCategoryKind::Mail, "Mail downloads"},
                   {StorageCategoryId::from_word(std::string("xcode_archives")), "Xcode archives"}};
    r.notes = {"Purgeable space is counted by macOS.", "Second note"};
    EXPECT_EQ(footnotes(r), (QStringList{"Not on this computer: Mail downloads, Xcode archives.",
                                         "Purgeable space is counted by macOS.", "Second note"}));
}

TEST(StoragePageRules, UnreadableFoldersCard) {
    StorageReport r;
    r.categories = {category("a"), category("b")};
    EXPECT_FALSE(showsUnreadableFoldersCard(r));  // everything measured

    // One partly measured category is enough to bring the card up. It isn't named: the text says
    // "a few categories" as long as no category is wholly unreadable.
    r.categories[1].status = StorageStatus::Partial;
    EXPECT_TRUE(showsUnreadableFoldersCard(r));
    EXPECT_EQ(unreadableFoldersText(r),
              "Your user can\u2019t read some folders, so parts of a few categories weren\u2019t measured. Halvora "
              "works without them; change their permissions only if you want those counted.");
    r.reads_every_folder = true;
    EXPECT_FALSE(showsUnreadableFoldersCard(r));  // every folder readable: never the card
    r.reads_every_folder = false;

    // Once categories are Unreadable, the sentence names those and passes over the Partial one
    // still in the report. Three names are joined with commas and a final ", and".
    const char* titles[] = {"Mail", "Time Machine snapshots", "Safari caches"};
    for (int i = 0; i < 3; ++i) {
        StorageCategory c = category("blocked");
        c.title = titles[i];
        c.status = StorageStatus::Unreadable;
        r.categories.push_back(c);
    }
    EXPECT_EQ(unreadableFoldersText(r),
              "Mail, Time Machine snapshots, and Safari caches have folders your user can\u2019t read. Halvora works "
              "without them; change their permissions only if you want these counted.");
    // With two names left the comma goes and a plain "and" joins them. Only the start of the
    // sentence is compared, since its ending was checked above.
    r.categories.pop_back();
    EXPECT_TRUE(
        unreadableFoldersText(r).startsWith("Mail and Time Machine snapshots have folders your user can\u2019t read"));
}

TEST(StoragePageRules, BreakdownBar) {
    using Segment = StorageRules::Segment;
    // The bar's layout depends on the byte counts alone here, so the other fields are the same in
    // every segment.
    auto seg = [](std::int64_t bytes) { return Segment{"s", "S", bytes, StorageRules::SegmentColor::green, "g"}; };
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double width;
        std::vector<BarPiece> pieces;
    };
    // Gaps are 2 points wide and come off the width before it is shared out: at 402, 400 points
    // remain, 100 of 400 bytes take 100, and the next piece starts at 100 + 2. No piece is
    // narrower than 3 points, even if the bar then overflows: at width 2 the room is 2 - 4 = -2,
    // yet three pieces of 3 start at 0, 5 and 10.
    const Case cases[] = {
        {"none", {}, 300, {}},
        {"one fills the bar", {seg(5)}, 300, {{0, 300}}},
        {"shares of the room the gaps leave", {seg(100), seg(300)}, 402, {{0, 100}, {102, 300}}},
        {"a tiny one is still a sliver", {seg(1'000'000'000), seg(1)}, 302, {{0, 300}, {302, 3}}},
        {"a sum of 0 counts as 1", {seg(0), seg(0)}, 100, {{0, 3}, {5, 3}}},
        {"no room left", {seg(1), seg(1), seg(1)}, 2, {{0, 3}, {5, 3}, {10, 3}}},
    };
    for (const auto& c : cases) {
        const auto pieces = barPieces(c.segments, c.width);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // The tolerance matters for the sliver case: 300 × 1,000,000,000 / 1,000,000,001 falls
            // about 0.0000003 short of the 300 in the table, so an exact comparison would fail.
            EXPECT_NEAR(pieces[i].x, c.pieces[i].x, 1e-6) << c.name << " " << i;
            EXPECT_NEAR(pieces[i].width, c.pieces[i].width, 1e-6) << c.name << " " << i;
        }
    }

    // The limits fit cells of at least 190 points with gaps of 12: two need 190 + 12 + 190 = 392,
    // so 391 still gives one column, and 620 holds three because (620 + 12) / 202 is 3.1. A width
    // of 0 or NaN still gives one column, and a huge one stops at 4950 instead of overflowing the
    // int.
    const std::pair<double, int> columns[] = {{0, 1}, {190, 1}, {391, 1}, {392, 2}, {620, 3}, {1e300, 4950},
                                              {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& [width, n] : columns) EXPECT_EQ(legendColumns(width), n) << width;

    // Columns follow their widest cell where the room allows, so that a long title beside short
    // ones stays whole; where it doesn't, they are all alike.
    struct Widths {
        double width;
        int columns;
        std::vector<double> natural;
        std::vector<double> widths;
    };
    // Cells fill the columns row by row, with 12 points between columns. In the first case the
    // widest cells are 150 and 200; 400 - 12 - 350 leaves 38 points, and half of that goes to each
    // column, giving 169 and 219. In the third, 250 + 200 exceeds the 388 available, so both get
    // 194. Without cells the columns are alike too: (100 - 24) / 3 each.
    const Widths widthCases[] = {
        {400, 2, {150, 150, 150, 200}, {169, 219}},
        {400, 2, {150, 150}, {194, 194}},
        {400, 2, {250, 200}, {194, 194}},  // too wide together: alike
        {400, 1, {250, 200}, {400}},
        {100, 3, {}, {100.0 / 3 - 8, 100.0 / 3 - 8, 100.0 / 3 - 8}},
    };
    for (const Widths& c : widthCases) {
        const auto got = legendColumnWidths(c.width, c.columns, c.natural);
        ASSERT_EQ(got.size(), c.widths.size()) << c.width;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.widths[i], 1e-9) << c.width << " " << i;
    }
}

TEST(StoragePageRules, ScrollingToAnElement) {
    // The point at 12 % of the element comes to 12 % of the visible height.
    EXPECT_EQ(scrollValue(1000, 52, 600, 5000), 1000 + 6 - 72);
    EXPECT_EQ(scrollValue(0, 200, 600, 5000), 0);         // the top stays at the top
    EXPECT_EQ(scrollValue(4900, 52, 600, 4500), 4500);    // never past the end
    EXPECT_EQ(scrollValue(300, 52, 600, -1), 0);          // nothing to scroll
}

TEST(StoragePageRules, SidebarValue) {
    StorageReport r;
    r.found_total = 2'000'000;
    // A running scan takes precedence over the total of an existing report. Without a scan or a
    // report the value is an empty string, not a zero size.
    EXPECT_EQ(sidebarValue(true, r), "Measuring");
    EXPECT_EQ(sidebarValue(false, r), "2 MB");
    EXPECT_EQ(sidebarValue(false, std::nullopt), "");
}

TEST(StoragePageRules, SafetyMarksSubtitlesAndAccessibility) {
    EXPECT_EQ(safetyMark(StorageSafety::Safe), (SafetyMark{"checkmark.circle.fill", MarkColor::green}));
    EXPECT_EQ(safetyMark(StorageSafety::Rebuilds),
              (SafetyMark{"arrow.triangle.2.circlepath.circle.fill", MarkColor::teal}));
    EXPECT_EQ(safetyMark(StorageSafety::Review), (SafetyMark{"eye.circle.fill", MarkColor::orange}));
    EXPECT_EQ(safetyMark(StorageSafety::System), (SafetyMark{"lock.circle.fill", MarkColor::grey}));
    // A category the system keeps whole wears the legend's mark and words for what is kept.
    StorageCategory journal = category("logs", StorageSafety::System);
    // The whole size counts as kept (900 of 900), which changes the mark from the System level's
    // lock to a gearshape and puts "Kept by the system" in place of this title. Calling safetyMark
    // with the safety alone can't see that, so the two overloads give different symbols here.
    journal.safety_title = "Don\u2019t delete";
    journal.size = 900;
    journal.size_known = true;
    journal.kept_size = 900;
    journal.noun = "item";
    journal.item_count = 3;
    EXPECT_EQ(safetyMark(journal), (SafetyMark{"gearshape.circle.fill", MarkColor::grey}));
    EXPECT_EQ(subtitle(journal), "Kept by the system \u00B7 3 items");

    struct Case {
        const char* noun;
        std::int64_t items;
        StorageStatus status;
        const char* subtitle;
        bool warns;
    };
    // A count of 0 is left out, and the noun takes an "s" for anything but 1. Partial adds a last
    // part, whereas Unreadable replaces the whole text, even with 7 items counted, and is the one
    // status here that warns. The size isn't marked as known in these rows, so the first one
    // doesn't say "empty".
    const Case cases[] = {
        {"item", 0, StorageStatus::Ok, "Safe to delete", false},
        {"item", 1, StorageStatus::Ok, "Safe to delete \u00B7 1 item", false},
        {"snapshot", 3, StorageStatus::Ok, "Safe to delete \u00B7 3 snapshots", false},
        {"backup", 1204, StorageStatus::Partial, "Safe to delete \u00B7 1,204 backups \u00B7 partly measured", false},
        {"item", 0, StorageStatus::Partial, "Safe to delete \u00B7 partly measured", false},
        {"item", 7, StorageStatus::Unreadable, "Needs read permission to measure", true},
    };
    for (const auto& c : cases) {
        StorageCategory cat = category("caches");
        cat.noun = c.noun;
        cat.item_count = c.items;
        cat.status = c.status;
        EXPECT_EQ(subtitle(cat), QString::fromUtf8(c.subtitle)) << c.noun << " " << c.items;
        EXPECT_EQ(subtitleWarns(cat), c.warns) << c.noun;
    }
    // A category that holds what Halvora leaves counts only what it cleans; one whose folders are
    // there but hold nothing says so.
    StorageCategory logs = category("logs");
    // The "2 of 11" wording needs a clean as well as a cleanable count below the item count.
    logs.clean = cleanInfo(false, false);
    logs.item_count = 11;
    logs.cleanable_items = 2;
    EXPECT_EQ(subtitle(logs), "Safe to delete \u00B7 2 of 11 items can be cleaned here");
    StorageCategory empty = category("caches");
    // The known size is what separates this from the first row of the table above: with no items
    // and no size measured, nothing is said about being empty.
    empty.size_known = true;
    EXPECT_EQ(subtitle(empty), "Safe to delete \u00B7 empty");

    StorageCategory cat = category("caches");
    cat.size_known = true;
    cat.size = 4'200'000'000;
    // The second argument tells whether the row is open. It changes the hint alone, from what a
    // click shows to what it hides; the name and the value are built from the category.
    EXPECT_EQ(rowAccessibility(cat, false),
              (RowAccessibility{"App caches, Safe to delete", "4.2 GB", "Shows what it is and how to clean it"}));
    EXPECT_EQ(rowAccessibility(cat, true).hint, "Hides the details");
    EXPECT_TRUE(sizeIsProminent(cat));
    EXPECT_EQ(safetyLine(cat), "Safe to delete: Apps download these again when they need them.");

    EXPECT_EQ(approximateNote(cat), std::nullopt);
    cat.approximate_reason = "Snapshots share blocks.";
    EXPECT_EQ(approximateNote(cat), std::nullopt);  // only for an approximate size
    cat.approximate = true;
    EXPECT_EQ(approximateNote(cat), "Snapshots share blocks.");
}

TEST(StoragePageRules, WhatTheDetailLists) {
    // The list appears when at least one item is readable. Three items that are all unreadable
    // hide it just as an empty category does.
    StorageCategory c = withItems(category("caches"), 3);
    EXPECT_TRUE(showsItemList(c));
    c = withItems(category("caches"), 3, 0);  // no item could be read
    EXPECT_FALSE(showsItemList(c));
    EXPECT_FALSE(showsItemList(category("caches")));

    c = withItems(category("caches"), 2);
    EXPECT_FALSE(showsPaths(c));
    // Folders are listed separately when at least one of them isn't the path of an item. The two
    // paths match a and b, so they would only repeat the list; the parent folder added next
    // belongs to no item and brings the section up.
    c.items[0].path = "/Users/demo/Library/Caches/a";
    c.items[1].path = "/Users/demo/Library/Caches/b";
    c.paths = {"/Users/demo/Library/Caches/a", "/Users/demo/Library/Caches/b"};
    EXPECT_FALSE(showsPaths(c));  // every folder is an item's own
    c.paths.push_back("/Users/demo/Library/Caches");
    EXPECT_TRUE(showsPaths(c));

    EXPECT_EQ(pathsHeading(1), "Where");
    EXPECT_EQ(pathsHeading(9), "Where (9 folders)");
    // This number is printed without a thousands separator, unlike the category and item counts in
    // the section and row texts.
    EXPECT_EQ(pathsHeading(1234), "Where (1234 folders)");
}

TEST(StoragePageRules, ItemLists) {
    struct Case {
        const char* name;
        int items;
        int listable;         // -1: all
        std::int64_t counted;  // the category's itemCount
        bool all;
        std::size_t shown;
        std::optional<QString> toggle;
        std::optional<QString> listed;
    };
    // Eight readable items show before the list is opened. The toggle counts the readable ones
    // beyond those (20 - 8 = 12), while the "listed" line compares the readable ones with the
    // category's own count (20 of 350). Unreadable items count for neither: 12 items with 5
    // readable show 5 and need no toggle. Numbers in these texts aren't grouped.
    const Case cases[] = {
        {"exactly 8", 8, -1, 8, false, 8, std::nullopt, std::nullopt},
        {"9 shows 8", 9, -1, 9, false, 8, "Show 1 more", std::nullopt},
        {"9 in full", 9, -1, 9, true, 9, "Show Fewer", std::nullopt},
        {"fewer listed than counted", 20, -1, 350, false, 8, "Show 12 more", "The largest 20 of 350 are listed."},
        {"a few of many", 3, -1, 350, false, 3, std::nullopt, "The largest 3 of 350 are listed."},
        {"private items are not listed", 12, 5, 12, false, 5, std::nullopt, "The largest 5 of 12 are listed."},
        {"thousands", 5000, -1, 120000, false, 8, "Show 4992 more", "The largest 5000 of 120000 are listed."},
        {"thousands in full", 5000, -1, 5000, true, 5000, "Show Fewer", std::nullopt},
    };
    for (const auto& c : cases) {
        StorageCategory cat = withItems(category("caches"), c.items, c.listable);
        // Replaces the count withItems set, so that a report can claim more items than it carries,
        // such as 350 with 20 in the list.
        cat.item_count = c.counted;
        const ItemList list = itemList(cat, c.all);
        EXPECT_EQ(list.shown.size(), c.shown) << c.name;
        EXPECT_EQ(list.toggle, c.toggle) << c.name;
        EXPECT_EQ(list.listed, c.listed) << c.name;
        // The footer exists when either text does. The optionals are tested for presence here, not
        // for what they hold.
        EXPECT_EQ(list.footer, c.toggle || c.listed) << c.name;
    }
    // Where the category also holds what a clean leaves, the list says what it kept first.
    StorageCategory capped = withItems(category("installers"), 200);
    // The cleanable count and the clean together select this wording. Without them, 200 of 1515
    // would read as the largest 200, which isn't true of a list that puts cleanable items first.
    capped.item_count = 1515;
    capped.cleanable_items = 1;
    capped.clean = cleanInfo(true, true);
    EXPECT_EQ(itemList(capped, false).listed,
              "200 of 1515 are listed: what Halvora can clean first, then the largest of the rest.");

    // Shown rows keep the report's order and skip the private ones.
    StorageCategory mixed = withItems(category("caches"), 4);
    mixed.items[1].unreadable = true;
    mixed.clean = cleanInfo(true, true);
    const ItemList list = itemList(mixed, false);
    // shown holds indexes into the category's items, not copies, so skipping the unreadable i1
    // leaves a gap: 0, 2, 3. Code that uses them must look items up in the same category.
    EXPECT_EQ(list.shown, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_TRUE(list.perItem);
    EXPECT_FALSE(itemList(category("caches"), false).perItem);

    // Rows Halvora leaves read so, where the category cleans others or is the system's.
    StorageCategory cleans = withItems(category("logs"), 2);
    cleans.clean = cleanInfo(false, false);
    StorageCategory keeps = withItems(category("temporary", StorageSafety::System), 1);
    StorageCategory reviews = withItems(category("containers", StorageSafety::Review), 1);
    EXPECT_TRUE(itemHeld(cleans, item("x", false)));
    EXPECT_FALSE(itemHeld(cleans, item("x", true)));
    EXPECT_TRUE(itemHeld(keeps, item("x", false)));
    EXPECT_FALSE(itemHeld(reviews, item("x", false)));  // nothing here is Halvora's to clean
    EXPECT_EQ(itemAccessibleText("syslog", "3 KB", true), "syslog, 3 KB, left alone by Halvora");
    EXPECT_EQ(itemAccessibleText("app.log", "1 KB", false), "app.log, 1 KB");

    StorageItem i = item("a", false);
    EXPECT_EQ(itemSize(i), "1 KB");
    EXPECT_EQ(itemHelp(i), "Can\u2019t be removed from here");
    // A note replaces the general sentence. It stays set below when the item becomes cleanable,
    // yet the help turns empty: the text is there to explain why an item can't be removed.
    i.note = "In use by Mail";
    EXPECT_EQ(itemHelp(i), "In use by Mail");
    i.cleanable = true;
    EXPECT_EQ(itemHelp(i), "");
    // The item still carries 1000 bytes, but the number isn't shown once the size is marked as
    // unknown.
    i.size_known = false;
    EXPECT_EQ(itemSize(i), "Size unknown");
}

TEST(StoragePageRules, Actions) {
    const QString tick = "Choose the items to remove first: tick the ones you don\u2019t need.";
    // What a category that holds items Halvora leaves says of what it cleans.
    const QString held = " Halvora cleans 2 KB here; the dimmed items are left alone.";
    StorageCategory whole = withItems(category("caches"), 2);
    whole.clean = cleanInfo(false, false, "Delete Caches", "Apps rebuild them.");
    // Of its three items of 1000 bytes i2 can't be cleaned, which gives the 2 KB in the held
    // sentence. That sentence starts with a space so it can follow the tick sentence; the row
    // where it stands alone drops the space with mid(1).
    StorageCategory perItem = withItems(category("ios_backups", StorageSafety::Review), 3);
    perItem.clean = cleanInfo(true, true, "Move to Trash");
    perItem.items[2].cleanable = false;
    StorageCategory nothingCleanable = withItems(category("simulator_devices"), 2);
    nothingCleanable.clean = cleanInfo(true, false, "Delete Simulators");
    // With no item left to clean there is nothing to tick, so neither the choose button nor the
    // "Halvora cleans" sentence is expected, though the clean button stays, disabled.
    for (auto& i : nothingCleanable.items) i.cleanable = false;

    struct Case {
        const char* name;
        // A reference to one of the categories above, not a copy. They must outlive the table, and
        // a change made to one before the loop ends would alter the case.
        const StorageCategory& category;
        StorageRules::Chosen chosen;
        bool scanning;
        bool cleaning;
        std::optional<CleanAction> clean;
        std::optional<QString> choose;
        std::optional<QString> footnote;
    };
    // A clean action holds its title, whether it is enabled and its help. A missing choice is
    // reported before a running scan, because waiting wouldn't enable the button. A clean under
    // way disables it but keeps the usual help. Choosing i2 alone adds nothing to the title's
    // count, since it can't be cleaned, yet it still turns the choose button into "Choose None".
    const Case cases[] = {
        {"whole", whole, {}, false, false, CleanAction{"Delete Caches\u2026", true, "Apps rebuild them."}, std::nullopt,
         "Apps rebuild them."},
        {"whole while scanning", whole, {}, true, false,
         CleanAction{"Delete Caches\u2026", false, "Wait for the scan to finish"}, std::nullopt, "Apps rebuild them."},
        {"whole while cleaning", whole, {}, false, true, CleanAction{"Delete Caches\u2026", false, "Apps rebuild them."},
         std::nullopt, "Apps rebuild them."},
        {"nothing chosen", perItem, {}, false, false,
         CleanAction{"Move to Trash\u2026", false, "Choose the items to remove first"}, "Choose All", tick + held},
        {"the reason comes before the scan", perItem, {}, true, false,
         CleanAction{"Move to Trash\u2026", false, "Choose the items to remove first"}, "Choose All", tick + held},
        {"only an item that can't go is chosen", perItem, {"i2"}, false, false,
         CleanAction{"Move to Trash\u2026", false, "Choose the items to remove first"}, "Choose None", tick + held},
        {"two chosen", perItem, {"i0", "i1"}, false, false, CleanAction{"Move 2 to Trash\u2026", true, ""}, "Choose None",
         held.mid(1)},
        {"nothing to choose", nothingCleanable, {}, false, false,
         CleanAction{"Delete Simulators\u2026", false, "Choose the items to remove first"}, std::nullopt, tick},
    };
    for (const auto& c : cases) {
        const Actions a = actions(c.category, c.chosen, c.scanning, c.cleaning, std::nullopt);
        EXPECT_TRUE(a.shown) << c.name;
        EXPECT_EQ(a.clean, c.clean) << c.name;
        EXPECT_EQ(a.choose, c.choose) << c.name;
        EXPECT_EQ(a.footnote, c.footnote) << c.name;
        EXPECT_EQ(a.manage, std::nullopt) << c.name;
    }

    // With neither a clean nor a manage entry there is no row of actions at all.
    EXPECT_FALSE(actions(category("system"), {}, false, false, std::nullopt).shown);

    StorageCategory managed = category("apfs_snapshots");
    managed.manage = StorageManage{"Copy Command", "tmutil deletelocalsnapshots /", std::nullopt};
    const Actions copy = actions(managed, {}, false, false, std::nullopt);
    EXPECT_TRUE(copy.shown);
    EXPECT_EQ(copy.clean, std::nullopt);
    EXPECT_EQ(copy.footnote, std::nullopt);
    EXPECT_EQ(copy.manage, (ManageAction{ManageAction::Kind::copy, "Copy Command",
                                         "Copies \u201Ctmutil deletelocalsnapshots /\u201D for Terminal",
                                         "tmutil deletelocalsnapshots /"}));
    // The last argument is the command copied most recently. The title changes to "Copied" only
    // when that text equals this category's command, so copying another one doesn't mark this
    // button.
    EXPECT_EQ(actions(managed, {}, false, false, QString("tmutil deletelocalsnapshots /")).manage->title, "Copied");
    EXPECT_EQ(actions(managed, {}, false, false, QString("something else")).manage->title, "Copy Command");

    managed.manage = StorageManage{"Open Storage Settings", std::nullopt,
                                   "x-apple.systempreferences:com.apple.settings.Storage"};
    EXPECT_EQ(actions(managed, {}, false, false, std::nullopt).manage, std::nullopt);  // opens nothing here
    // A web address gives an open action that carries the link and no help text. Text that isn't a
    // link, or no address at all, gives no manage action, as the next checks show.
    managed.manage->url = "https://example.com/storage";
    EXPECT_EQ(actions(managed, {}, false, false, std::nullopt).manage,
              (ManageAction{ManageAction::Kind::open, "Open Storage Settings", QString(), "https://example.com/storage"}));
    managed.manage->url = "not a link";
    EXPECT_EQ(actions(managed, {}, false, false, std::nullopt).manage, std::nullopt);
    EXPECT_TRUE(actions(managed, {}, false, false, std::nullopt).shown);  // an empty row still
    managed.manage->url = std::nullopt;
    EXPECT_EQ(actions(managed, {}, false, false, std::nullopt).manage, std::nullopt);

    EXPECT_TRUE(opensLink("https://example.com/help"));
    EXPECT_FALSE(opensLink("x-apple.systempreferences:com.apple.settings.Storage"));
    EXPECT_FALSE(opensLink("not a link"));

    // With nothing chosen the toggle picks every cleanable item, so i2 is left out. With anything
    // chosen it clears the choice and doesn't complete it: i0 alone goes to none, not to i0 and
    // i1.
    EXPECT_EQ(toggledChoice(perItem, {}), (StorageRules::Chosen{"i0", "i1"}));
    EXPECT_EQ(toggledChoice(perItem, {"i0"}), StorageRules::Chosen{});
}

TEST(StoragePageRules, CleanSheetAndBanner) {
    StorageRules::Plan toTrash{withItems(category("ios_backups"), 2), {}};
    toTrash.category.clean = cleanInfo(true, true);
    EXPECT_EQ(trashMode(toTrash), (TrashMode{true, "trash", std::nullopt}));
    // A copy, so both plans hold the same category and items and differ in their clean alone.
    StorageRules::Plan permanent = toTrash;
    permanent.category.clean = cleanInfo(false, false);
    EXPECT_EQ(trashMode(permanent), (TrashMode{false, "trash.fill", "This can\u2019t be undone."}));
    // A clean's own note shows unless the status line says the same.
    EXPECT_EQ(cleanNote(permanent), std::nullopt);
    for (auto* plan : {&toTrash, &permanent}) plan->category.clean->note = "Quit the app first.";
    EXPECT_EQ(cleanNote(toTrash), "Quit the app first.");
    EXPECT_EQ(cleanNote(permanent), "Quit the app first.");
    // The same words as the status line for a permanent clean, so the note is dropped and the
    // sheet doesn't say them twice. The comparison is with that line's text: "Quit the app first."
    // was kept for the same plan.
    permanent.category.clean->note = "This can\u2019t be undone.";
    EXPECT_EQ(cleanNote(permanent), std::nullopt);

    StorageItem i = item("a");
    EXPECT_EQ(sheetItemSize(i), "1 KB");
    i.size_known = false;
    EXPECT_EQ(sheetItemSize(i), "Size unknown");
    // Unreadable outranks an unknown size: both hold for this item now, and the dash is shown.
    i.unreadable = true;
    EXPECT_EQ(sheetItemSize(i), "\u2013");

    // The argument is the total number of items, of which the sheet lists ten: 11 leaves 1 and
    // 1214 leaves 1,204. Up to ten there is no line. Thousands are grouped here, unlike in the
    // list's "Show 4992 more".
    EXPECT_EQ(moreLine(0), std::nullopt);
    EXPECT_EQ(moreLine(10), std::nullopt);
    EXPECT_EQ(moreLine(11), "and 1 more item");
    EXPECT_EQ(moreLine(12), "and 2 more items");
    EXPECT_EQ(moreLine(1214), "and 1,204 more items");

    // The title is fitted into the middle of a sentence: "App caches" loses its capital there,
    // while "Xcode derived data" keeps it because it starts with a name.
    StorageCategory xcode = category("xcode_derived_data");
    xcode.title = "Xcode derived data";
    EXPECT_EQ(onlyTheseLine(xcode), "Only these are removed, and only inside the folders listed for Xcode derived data.");
    EXPECT_EQ(onlyTheseLine(category("caches")), "Only these are removed, and only inside the folders listed for app caches.");
    StorageCategory logs = withItems(category("logs"), 11);
    logs.title = "System and app logs";
    logs.clean = cleanInfo(false, false);
    // This category holds 11 items but cleans 2, so the sentence uses the clean's own words for
    // what is the user's. The full title would claim the system's logs as well.
    logs.clean->yours = "your app logs";
    logs.cleanable_items = 2;
    EXPECT_EQ(onlyTheseLine(logs), "Only these are removed, and only inside the folders listed for your app logs.");

    std::vector<StorageCleanFailure> failures;
    EXPECT_TRUE(bannerFailures(failures).isEmpty());
    // Five failures go in and the first three come out, in order, each as the item's name and its
    // reason. The other two get no line of their own, not even a count.
    for (int n = 1; n <= 5; ++n) failures.push_back({"Item " + std::to_string(n), "Operation not permitted"});
    EXPECT_EQ(bannerFailures(failures),
              (QStringList{"Item 1: Operation not permitted", "Item 2: Operation not permitted",
                           "Item 3: Operation not permitted"}));
}

}  // namespace
}  // namespace halvora::views_storage_rules_test
