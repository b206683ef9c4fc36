// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>

#include "Model/StorageRules.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::model_storage_rules_test {
namespace {

using namespace StorageRules;

// Pins the storage page's wording and arithmetic: sizes, clean plans, bar segments, confirmations,
// counts and result lines. Small builders make items and categories with plain defaults, and a
// test then changes the fields its rule depends on and compares the exact text or totals. Plans
// link the two halves: the rules choose which items a clean covers, and the confirmation texts are
// worked out from those items. The inputs are built in memory, so no disk is measured and nothing
// is removed.
StorageItem item(const char* id, bool cleanable = true, std::int64_t reclaimable = 0, bool sizeKnown = true) {
    StorageItem i;
    i.id = id;
    i.title = id;
    i.cleanable = cleanable;
    // Both sizes take the same number, so a test that must tell total size from reclaimable size
    // has to set them apart itself.
    i.size = reclaimable;
    i.reclaimable = reclaimable;
    i.size_known = sizeKnown;
    return i;
}

StorageCategory category(const char* id, StorageSafety safety = StorageSafety::Safe,
                         std::optional<StorageCleanInfo> clean = std::nullopt, const char* noun = "item") {
    StorageCategory c;
    c.id = StorageCategoryId::from_word(id);
    c.noun = noun;
    // Title and reason are the same for every category built here, whatever its id. That is why
    // confirmations below say "app caches" and end with this reason unless a test replaces them.
    c.title = "App caches";
    c.safety = safety;
    c.status = StorageStatus::Ok;
    c.clean = std::move(clean);
    c.safety_reason = "Apps download these again when they need them.";
    return c;
}

StorageCleanInfo cleanInfo(StorageCleanMethod method, bool perItem, bool toTrash, const char* title = "Delete Caches") {
    // One flag fills two opposite fields, so a clean that goes to the Trash has the next field
    // false and a direct one has it true. The fields are given by position, so their order in the
    // struct matters.
    return StorageCleanInfo{method, title, perItem, toTrash, !toTrash, std::nullopt};
}

std::vector<std::string> itemIds(const std::optional<Plan>& p) {
    // A missing plan and a plan of no items both give an empty list. Use this where ids are
    // expected, and test the optional itself where a refusal is.
    std::vector<std::string> ids;
    if (p)
        for (const auto& i : p->items) ids.push_back(i.id);
    return ids;
}

TEST(StorageRules, LowercasedFirst) {
    // An ordinary first word loses its capital, while names such as Xcode, Trash and Time Machine
    // keep theirs. The accented capital is tried as one code point and as E followed by a
    // combining accent; in the second form the letter changes and the accent must stay attached.
    const std::pair<const char*, const char*> cases[] = {
        {"App caches", "app caches"},
        {"Xcode derived data", "Xcode derived data"},
        {"iPhone backups", "iPhone backups"},
        {"Trash", "Trash"},
        {"Time Machine snapshots", "Time Machine snapshots"},
        {"Mailboxes", "Mailboxes"},
        {"", ""},
        {"\u00C9crans", "\u00E9crans"},
        {"E\u0301t\u00E9", "e\u0301t\u00E9"},
        {"messages", "messages"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lowercasedFirst(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(StorageRules, CategorySize) {
    StorageCategory c = category("time_machine_snapshots", StorageSafety::Safe, std::nullopt, "snapshot");
    // The status is decided before the size: 5000 known bytes are still "Not measured" while the
    // category is unreadable.
    c.status = StorageStatus::Unreadable;
    c.size_known = true;
    c.size = 5000;
    EXPECT_EQ(size(c), "Not measured");
    c.status = StorageStatus::Ok;
    EXPECT_EQ(size(c), "5 KB");
    c.approximate = true;
    c.size = 430'000'000;
    EXPECT_EQ(size(c), "About 430 MB");
    // The stored 430 MB must not show once the size is unknown. With no items to count either, the
    // text falls back to "Size unknown".
    c.size_known = false;
    EXPECT_EQ(size(c), "Size unknown");
    c.items = {item("a"), item("b"), item("c")};
    c.item_count = 3;
    EXPECT_EQ(size(c), "3 snapshots");
    // Three items are still listed, so "1 snapshot" shows that the number comes from item_count
    // and not from the length of the list.
    c.item_count = 1;
    EXPECT_EQ(size(c), "1 snapshot");
}

TEST(StorageRules, Plans) {
    // The System class alone refuses the plan: the category has clean info and its chosen item is
    // cleanable.
    StorageCategory sys =
        category("sys", StorageSafety::System, cleanInfo(StorageCleanMethod::DeleteItems, false, false));
    sys.items = {item("a")};
    EXPECT_FALSE(plan(sys, {"a"}));

    // Without clean info there is no way to clean, so a valid choice still gives no plan.
    StorageCategory none = category("none");
    none.items = {item("a")};
    EXPECT_FALSE(plan(none, {"a"}));

    StorageCategory perItem =
        category("ios_backups", StorageSafety::Review, cleanInfo(StorageCleanMethod::TrashItems, true, true));
    perItem.items = {item("a"), item("b", false), item("c")};
    EXPECT_FALSE(plan(perItem, {}));
    EXPECT_FALSE(plan(perItem, {"b"}));
    // A per-item plan is the choice cut down to cleanable items, in the category's order. Choosing
    // c, a and the unknown zz gives a, c. When nothing survives, as with no choice or just the
    // held b, there is no plan at all rather than an empty one.
    EXPECT_EQ(itemIds(plan(perItem, {"c", "a", "zz"})), (std::vector<std::string>{"a", "c"}));

    StorageCategory whole =
        category("caches", StorageSafety::Rebuilds, cleanInfo(StorageCleanMethod::DeleteContents, false, false));
    whole.items = {item("a"), item("b", false), item("c")};
    // A category cleaned as a whole ignores the choice: choosing nothing or the held b gives the
    // same a and c. Items that aren't cleanable are still left out.
    EXPECT_EQ(itemIds(plan(whole, {})), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(itemIds(plan(whole, {"b"})), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(std::string(plan(whole, {})->id().word()), "caches");
}

TEST(StorageRules, Segments) {
    StorageReport r;
    auto add = [&](const char* id, StorageSafety s, std::int64_t bytes, bool known = true, bool counted = true) {
        StorageCategory c = category(id, s);
        c.size = bytes;
        c.size_known = known;
        c.counted = counted;
        r.categories.push_back(c);
    };
    // Bytes of unknown size don't reach the bar, so 100 here yields no segment.
    add("unknown", StorageSafety::Safe, 100, false);
    EXPECT_TRUE(segments(r).empty());

    add("caches", StorageSafety::Safe, 1000);
    add("logs", StorageSafety::Safe, 500);
    // A class that adds up to zero gets no segment, so "Review first" is absent from the expected
    // list.
    add("review0", StorageSafety::Review, 0);
    add("sys", StorageSafety::System, 7000);
    add("rebuild", StorageSafety::Rebuilds, 300);
    // Known but not counted: the rebuilds segment stays at 300 instead of 5300.
    add("notcounted", StorageSafety::Rebuilds, 5000, true, false);
    // The remainder is the report's "other", apart from the classes, whatever its id.
    add("leftovers", StorageSafety::Review, 9999);
    r.categories.back().remainder = true;
    r.other = 42;
    // Safe is 1000 + 500 = 1500. The 9999 of the remainder appears nowhere, since the last segment
    // takes its 42 from the report. The order of the segments is part of the check.
    const std::vector<Segment> expected{
        {"safe", "Safe to delete", 1500, SegmentColor::green, "checkmark.circle.fill"},
        {"rebuilds", "Safe, rebuilds itself", 300, SegmentColor::teal, "arrow.triangle.2.circlepath.circle.fill"},
        {"system", "Don\u2019t delete", 7000, SegmentColor::gray, "lock.circle.fill"},
        {"other", "Not explained", 42, SegmentColor::tertiaryLabel, "questionmark.circle.fill"},
    };
    EXPECT_EQ(segments(r), expected);
}

// What the system or another account keeps in a category (APT's downloads beside the person's,
// root's logs) is counted apart from the person's own, in the bar and its sentence.
TEST(StorageRules, WhatTheSystemKeepsIsCountedApart) {
    StorageReport r;
    auto add = [&](const char* id, StorageSafety s, std::int64_t bytes, std::optional<std::uint64_t> kept) {
        StorageCategory c = category(id, s);
        c.size = bytes;
        c.size_known = true;
        c.counted = true;
        c.kept_size = kept;
        r.categories.push_back(c);
    };
    // The kept part is taken out of the category's own class: 1.7 GB less 1.6 GB leaves 0.1 GB to
    // review, and app_data's 2 GB brings that to 2.1 GB.
    add("installers", StorageSafety::Review, 1'700'000'000, 1'600'000'000);  // APT's beside a download
    add("logs", StorageSafety::System, 300'000'000, 300'000'000);            // the system's alone
    add("app_data", StorageSafety::Review, 2'000'000'000, std::nullopt);
    add("swap_sleep", StorageSafety::System, 4'000'000'000, std::nullopt);
    // The kept 900 is capped at the 50 the category holds. Nothing remains for its class, so no
    // rebuilds segment appears, and a subtraction can't go below zero.
    add("caches", StorageSafety::Rebuilds, 50, 900);  // never more than the category holds
    // The summary takes the safe amount from this total, not from the segments, which hold no safe
    // class here.
    r.safe_total = 100'000'000;
    // Kept is 1,600,000,000 + 300,000,000 + 50. The logs are kept whole, so the system class is
    // left with swap_sleep's 4 GB alone.
    const std::vector<Segment> expected{
        {"review", "Review first", 2'100'000'000, SegmentColor::orange, "eye.circle.fill"},
        {"kept", "Kept by the system", 1'900'000'050, SegmentColor::slate, "gearshape.circle.fill"},
        {"system", "Don\u2019t delete", 4'000'000'000, SegmentColor::gray, "lock.circle.fill"},
    };
    EXPECT_EQ(segments(r), expected);
    EXPECT_EQ(summary(r), "About 100 MB can go safely with the Clean buttons below. 1.9 GB is the system\u2019s, "
                          "kept apart from yours.");
}

// A row names its bytes as the legend counts them: a category kept whole says "Kept by the system".
TEST(StorageRules, ARowKeptWholeSaysSoAsTheLegendDoes) {
    struct Case {
        std::uint64_t size;
        std::optional<std::uint64_t> kept;
        const char* title;
    };
    // A category is kept whole when the kept size reaches or passes a size above zero. A part
    // kept, or no kept size, leaves the category's own title. The 0 and 0 row matters: comparing
    // the two sizes alone would call an empty category kept.
    const Case cases[] = {
        {300'000'000, 300'000'000, "Kept by the system"},
        {50, 900, "Kept by the system"},
        {1'700'000'000, 1'600'000'000, "Don\u2019t delete"},
        {4'000'000'000, std::nullopt, "Don\u2019t delete"},
        {0, 0, "Don\u2019t delete"},
    };
    for (const auto& c : cases) {
        StorageCategory cat = category("logs", StorageSafety::System);
        cat.safety_title = "Don\u2019t delete";
        cat.size = c.size;
        cat.kept_size = c.kept;
        EXPECT_EQ(safetyTitle(cat), QString::fromUtf8(c.title)) << c.size;
        // The expected flag is read from the expected title, so the title and keptWhole can't
        // disagree. A new row whose other title begins with K would break this shortcut.
        EXPECT_EQ(keptWhole(cat), c.title[0] == 'K') << c.size;
    }
}

TEST(StorageRules, Summary) {
    StorageReport r;
    // An empty report still gives a full sentence, so the page has something to say before there
    // are any figures.
    EXPECT_EQ(summary(r), "Nothing here can be cleaned safely right now.");
    r.safe_total = 2'500'000'000;
    EXPECT_EQ(summary(r), "About 2.5 GB can go safely with the Clean buttons below.");
    r.other = 12'000'000;
    EXPECT_EQ(summary(r), "About 2.5 GB can go safely with the Clean buttons below. 12 MB isn\u2019t explained.");
    // The two sentences are independent: with nothing safe to clean, the unexplained 12 MB is
    // still mentioned.
    r.safe_total = 0;
    EXPECT_EQ(summary(r), "Nothing here can be cleaned safely right now. 12 MB isn\u2019t explained.");
}

TEST(StorageRules, CleanButtonsAndTheirState) {
    StorageCategory none = category("none");
    // No clean info means no button, hence an empty label and no reason for being disabled.
    EXPECT_EQ(cleanButton(none, {}), "");
    EXPECT_EQ(cleanDisabledReason(none, {}), std::nullopt);

    StorageCategory whole =
        category("caches", StorageSafety::Safe, cleanInfo(StorageCleanMethod::DeleteContents, false, false));
    EXPECT_EQ(cleanButton(whole, {}), "Delete Caches\u2026");
    // A whole-category clean needs no choice, so the button is enabled with nothing selected.
    EXPECT_EQ(cleanDisabledReason(whole, {}), std::nullopt);

    StorageCategory trash =
        category("ios_backups", StorageSafety::Review, cleanInfo(StorageCleanMethod::TrashItems, true, true));
    trash.items = {item("a"), item("b", false)};
    EXPECT_EQ(cleanButton(trash, {}), "Move to Trash\u2026");
    EXPECT_EQ(cleanButton(trash, {"a"}), "Move 1 to Trash\u2026");
    // The number counts chosen items that can be cleaned. The held b counts as none, so the label
    // drops its number and the button asks for a choice, just as plan() would refuse it.
    EXPECT_EQ(cleanButton(trash, {"b"}), "Move to Trash\u2026");
    EXPECT_EQ(cleanDisabledReason(trash, {"b"}), "Choose the items to remove first");
    EXPECT_EQ(cleanDisabledReason(trash, {"a"}), std::nullopt);

    StorageCategory many = category("simulator_devices", StorageSafety::Review,
                                    cleanInfo(StorageCleanMethod::Tool, true, false, "Delete Simulators"));
    Chosen chosen;
    // Enough items to pass a thousand: the count on the button is written 1200 without a
    // separator, unlike the file counts in the meta lines.
    for (int i = 0; i < 1200; ++i) {
        const std::string id = "s" + std::to_string(i);
        many.items.push_back(item(id.c_str()));
        chosen.insert(id);
    }
    EXPECT_EQ(cleanButton(many, {}), "Delete Simulators\u2026");
    // A clean with a title of its own gets the count in brackets after it, whereas the Trash
    // wording puts the number inside the phrase.
    EXPECT_EQ(cleanButton(many, chosen), "Delete Simulators (1200)\u2026");
}

TEST(StorageRules, Confirmations) {
    struct Case {
        const char* name;
        StorageCategory category;
        std::vector<StorageItem> items;
        const char* title;
        const char* button;
        const char* sentence;
    };
    // The Trash words its confirmation its own way.
    StorageCategory trashCat =
        category("bin", StorageSafety::Safe, cleanInfo(StorageCleanMethod::DeleteContents, false, false));
    // These words replace the title and button alone; the sentence about freed space is still
    // worked out from the items.
    trashCat.clean->confirm_title = "Empty the Trash?";
    trashCat.clean->confirm_button = "Empty Trash";
    StorageCategory backups = category("ios_backups", StorageSafety::Review,
                                       cleanInfo(StorageCleanMethod::TrashItems, true, true), "backup");
    StorageCategory rebuildsToTrash =
        category("caches", StorageSafety::Rebuilds, cleanInfo(StorageCleanMethod::TrashItems, true, true));
    StorageCategory caches =
        category("caches", StorageSafety::Rebuilds, cleanInfo(StorageCleanMethod::DeleteContents, false, false));
    // A copy, so that the exact and the approximate case differ in this one flag and in nothing
    // else but their items.
    StorageCategory approx = caches;
    approx.approximate = true;
    StorageCategory tool =
        category("simulators_unavailable", StorageSafety::Safe,
                 cleanInfo(StorageCleanMethod::Tool, false, false, "Delete Unavailable Simulators"), "simulator");
    StorageCategory items = category("xcode_archives", StorageSafety::Review,
                                     cleanInfo(StorageCleanMethod::DeleteItems, true, false), "archive");
    StorageCategory noClean = category("logs", StorageSafety::Safe);
    // Logs of the system's beside the user's own: only the user's are named.
    StorageCategory mixedLogs =
        category("logs", StorageSafety::Safe, cleanInfo(StorageCleanMethod::DeleteContents, false, false));
    mixedLogs.title = "System and app logs";
    // With 2 of 11 items cleanable, "Delete system and app logs?" would promise too much. The
    // title uses the category's own phrase for the user's share.
    mixedLogs.item_count = 11;
    mixedLogs.cleanable_items = 2;
    mixedLogs.clean->yours = "your app logs";
    StorageCategory mixedOther = mixedLogs;
    // Without that phrase the title falls back to counting the plan's items.
    mixedOther.clean->yours.reset();

    // Items of unknown size add nothing to a sum: 1,500,000 known beside 10,000,000 unknown is 1.5
    // MB. When no known bytes remain, the Trash sentence drops its brackets, a DeleteItems button
    // says just "Delete", and the Tool button keeps the clean's own title. The safety reason
    // follows when a category that rebuilds is deleted directly, but not when it goes to the
    // Trash. "About" affects the sentence and not the button.
    const Case cases[] = {
        {"the user's logs beside the system's",
         mixedLogs,
         {item("a", true, 1'000'000), item("b", true, 500'000)},
         "Delete your app logs?",
         "Delete 1.5 MB",
         "This frees 1.5 MB."},
        {"only some, in a category of no words of its own",
         mixedOther,
         {item("a", true, 1'000'000), item("b", true, 500'000)},
         "Delete 2 items?",
         "Delete 1.5 MB",
         "This frees 1.5 MB."},
        {"trash", trashCat, {item("t", true, 3'000'000)}, "Empty the Trash?", "Empty Trash", "This frees 3 MB."},
        {"to the Trash, one",
         backups,
         {item("a", true, 2'000'000'000)},
         "Move 1 backup to the Trash?",
         "Move to Trash",
         "They go to the Trash (2 GB). The space comes back when you empty the Trash."},
        {"to the Trash, unknown size",
         backups,
         {item("a", true, 5, false), item("b", true, 0)},
         "Move 2 backups to the Trash?",
         "Move to Trash",
         "They go to the Trash. The space comes back when you empty the Trash."},
        {"rebuilds, to the Trash",
         rebuildsToTrash,
         {item("a", true, 1000)},
         "Move 1 item to the Trash?",
         "Move to Trash",
         "They go to the Trash (1 KB). The space comes back when you empty the Trash."},
        {"delete contents, rebuilds",
         caches,
         {item("a", true, 1'500'000), item("b", true, 10'000'000, false)},
         "Delete app caches?",
         "Delete 1.5 MB",
         "This frees 1.5 MB. Apps download these again when they need them."},
        {"approximate",
         approx,
         {item("a", true, 1'500'000)},
         "Delete app caches?",
         "Delete 1.5 MB",
         "This frees about 1.5 MB. Apps download these again when they need them."},
        {"tool",
         tool,
         {item("a", true, 0, false)},
         "Delete 1 simulator?",
         "Delete Unavailable Simulators",
         "The system doesn\u2019t say how much space this frees."},
        {"delete items, unknown sizes",
         items,
         {item("a", true, 9, false), item("b", true, 9, false)},
         "Delete 2 archives?",
         "Delete",
         "The system doesn\u2019t say how much space this frees."},
        {"without clean",
         noClean,
         {item("a", true, 999)},
         "Delete 1 item?",
         "Delete 999 bytes",
         "This frees 999 bytes."},
    };
    for (const auto& c : cases) {
        // The plan is built directly, without plan() and its refusals. That lets the texts be
        // checked for a category with no clean info and for items the category doesn't list.
        const Plan p{c.category, c.items};
        EXPECT_EQ(confirmTitle(p), QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(confirmButton(p), QString::fromUtf8(c.button)) << c.name;
        EXPECT_EQ(confirmSentence(p), QString::fromUtf8(c.sentence)) << c.name;
    }
}

// A category counts what Halvora may clean: the engine's count of all its items where it gives
// one (the items listed may be fewer), else the listed items'.
TEST(StorageRules, CleanableCounts) {
    struct Case {
        const char* name;
        bool clean;
        std::int64_t itemCount;
        std::optional<std::int64_t> cleanableItems;
        std::vector<StorageItem> items;
        const char* line;  // none: no items
        std::int64_t bytes;
    };
    // In the first row the given count of 2 wins over the single cleanable item listed. The bytes
    // come from the listed cleanable items, so 700 counts and 900 doesn't. Without a given count
    // the list decides, giving 1 of 2. The "of" form is for a real part: all cleanable or none
    // cleanable gives the plain total, and no items gives no line.
    const Case cases[] = {
        {"some held",
         true,
         11,
         2,
         {item("a", true, 700), item("b", false, 900)},
         "2 of 11 items can be cleaned here",
         700},
        {"all cleanable", true, 3, 3, {}, "3 items", 0},
        {"none cleanable", false, 11, 0, {item("a", false, 5)}, "11 items", 0},
        {"counted from the listed items",
         true,
         2,
         std::nullopt,
         {item("a", true, 40), item("b", false, 9)},
         "1 of 2 items can be cleaned here",
         40},
        {"empty", true, 0, 0, {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        StorageCategory cat = category(
            "logs", StorageSafety::Safe,
            c.clean ? std::optional(cleanInfo(StorageCleanMethod::DeleteContents, false, false)) : std::nullopt);
        cat.item_count = c.itemCount;
        cat.cleanable_items = c.cleanableItems;
        cat.items = c.items;
        const auto line = countLine(cat);
        // A missing line becomes the same placeholder on both sides, so a case that expects none
        // fails if any text is returned.
        EXPECT_EQ(line.value_or("(none)"), QString::fromUtf8(c.line ? c.line : "(none)")) << c.name;
        EXPECT_EQ(cleanableSize(cat), c.bytes) << c.name;
    }
}

TEST(StorageRules, PlanSizesSaturate) {
    const auto big = std::numeric_limits<std::int64_t>::max();
    // Adding the two sizes as plain signed integers would overflow, which is undefined in C++. The
    // sum must stop at the largest 64-bit value, about 9.22 × 10^18 bytes.
    const Plan p{category("logs", StorageSafety::Safe, cleanInfo(StorageCleanMethod::DeleteItems, true, false)),
                 {item("a", true, big), item("b", true, big)}};
    EXPECT_EQ(confirmButton(p), "Delete 9.22 EB");
}

TEST(StorageRules, ResultLines) {
    StorageCleanResult r;
    r.message = "Moved 2 items to the Trash.";
    r.moved_to_trash = true;
    // A freed amount is set on purpose: for a move to the Trash the result's message wins and the
    // 5000 bytes aren't mentioned, since that space returns when the Trash is emptied.
    r.freed = 5000;
    EXPECT_EQ(resultLine(r, "iOS backups"), "Moved 2 items to the Trash.");
    r.moved_to_trash = false;
    r.freed = 0;
    r.message = "Nothing was removed.";
    // With nothing freed the message stands alone, and the failure isn't added to it.
    r.failures = {{"a", "busy"}};
    EXPECT_EQ(resultLine(r, "App caches"), "Nothing was removed.");
    r.freed = 1'200'000;
    // Once bytes were freed the line is composed anew and the message is dropped. The title is
    // lowered as a phrase in mid-sentence, so "App caches" changes and "Xcode derived data" below
    // doesn't. Failures are given as a count, without their causes.
    EXPECT_EQ(resultLine(r, "App caches"), "Freed 1.2 MB from app caches. 1 item couldn\u2019t be removed.");
    r.failures.push_back({"b", "busy"});
    EXPECT_EQ(resultLine(r, "Xcode derived data"),
              "Freed 1.2 MB from Xcode derived data. 2 items couldn\u2019t be removed.");
    r.failures.clear();
    EXPECT_EQ(resultLine(r, "App caches"), "Freed 1.2 MB from app caches.");
}

TEST(StorageRules, ItemMeta) {
    StorageItem i = item("a");
    // A single file is left unsaid; the count appears from two upwards.
    i.files = 1;
    EXPECT_EQ(itemMeta(i), "");
    i.detail = "iPhone 15";
    i.unreadable = true;
    i.files = 1234;
    // At this hour the date is March 14 in zones from UTC-9 to UTC+14, which matters if the date
    // is shown in local time.
    i.date = 1'773'480'413;  // 2026-03-14 09:26:53 UTC
    EXPECT_EQ(itemMeta(i), "iPhone 15 \u00B7 Needs read permission to measure \u00B7 1,234 files \u00B7 Mar 14, 2026");
    // Parts that are absent take their separator with them, so a lone file count stands without a
    // dot.
    i.detail.reset();
    i.unreadable = false;
    i.files = 2;
    i.date.reset();
    EXPECT_EQ(itemMeta(i), "2 files");
}

TEST(StorageRules, MetaLine) {
    // The current time is passed in, so the relative times don't depend on when the test runs.
    const QDateTime now = QDateTime::fromString("2026-03-14T12:00:00Z", Qt::ISODate);
    StorageReport r;
    r.volume_name = "Macintosh HD";
    r.time = now.toSecsSinceEpoch() - 300;
    r.seconds = 12.5;
    StorageCategory a = category("a"), b = category("b");
    // No category has files yet, so the whole measuring part is dropped although 12.5 seconds are
    // set.
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 5 minutes ago");
    a.files = 1000;
    b.files = 234;
    r.categories = {a, b};
    // The files are summed over the categories, 1000 + 234, and 12.5 rounds up to 13.
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files measured in 13 s \u00B7 5 minutes ago");
    // 0.2 would round to 0 s, so it's worded as under a second; 0.5 below rounds up to 1 s.
    r.seconds = 0.2;
    r.time = now.toSecsSinceEpoch();
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files measured in under 1 s \u00B7 just now");
    r.seconds = 0.5;
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files measured in 1 s \u00B7 just now");
    // A negative duration loses the time but keeps the file count.
    r.seconds = -2;
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files \u00B7 just now");
    // Far beyond any 64-bit integer, so the seconds must be formatted as a floating-point number.
    // The digits are those of the double nearest to 1e30.
    r.seconds = 1e30;
    EXPECT_EQ(metaLine(r, now),
              "Macintosh HD \u00B7 1,234 files measured in 1000000000000000019884624838656 s \u00B7 just now");
    // NaN compares false with everything, so a check for negative values alone wouldn't catch it.
    r.seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files \u00B7 just now");
    r.seconds = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(metaLine(r, now), "Macintosh HD \u00B7 1,234 files \u00B7 just now");
    // Subtracting this from the current time would overflow 64 bits. The age must still come out
    // as far in the past, so the test checks just the ending and leaves the number of years open.
    r.time = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(metaLine(r, now).endsWith("years ago"));
}

}  // namespace
}  // namespace halvora::model_storage_rules_test
