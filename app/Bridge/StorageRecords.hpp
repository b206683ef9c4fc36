// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of the engine's storage analysis: the System Data report with its
// categories and items, scan progress and the outcome of a clean.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/EngineJSON.hpp"

namespace halvora {

// How safe removing a category is, kept as its text.
enum class StorageSafety { safe, rebuilds, review, system };

// The words stand in the enumerators' order, so review, with the value 2, has its word at index 2;
// reordering one list means reordering the other. The unnamed parameter only picks the overload
// for this enum.
inline const std::array<std::string_view, 4>& textNames(StorageSafety) {
    static const std::array<std::string_view, 4> names{"safe", "rebuilds", "review", "system"};
    return names;
}

// In declaration order like the names. A new enumerator needs an entry here and in textNames, and
// both array sizes raised; the compiler doesn't report an enumerator left out of them.
inline constexpr std::array<StorageSafety, 4> allStorageSafeties{StorageSafety::safe, StorageSafety::rebuilds,
                                                                 StorageSafety::review, StorageSafety::system};

// One removable thing inside a storage category; identified by `id`.
struct StorageItem {
    std::string id;
    std::string title;
    // An optional field keeps "not given" apart from an empty text, and the two compare as
    // different.
    std::optional<std::string> detail;
    std::optional<std::string> path;
    // Starts at 0, which an empty item could also have; sizeKnown, false until set, is what tells
    // the two apart.
    std::int64_t size = 0;
    std::int64_t reclaimable = 0;
    bool sizeKnown = false;
    std::int64_t files = 0;
    // Without a date this stays empty instead of holding 0, which would read as a real time.
    std::optional<std::int64_t> date;
    bool cleanable = false;
    std::optional<std::string> note;
    // Has three states: not said, false and true. Test has_value() as well as the value where "not
    // said" matters.
    std::optional<bool> needsFullDiskAccess;

    // Compares every field in declaration order, so a field added to the struct joins the
    // comparison by itself, unlike the list in members().
    bool operator==(const StorageItem&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        // Hands the visitor each JSON key with a reference to its field. S is deduced, so the one
        // list serves a const record being written and a mutable one being filled. A field missing
        // here is still compared by == but never reaches the visitor, and changing a key changes
        // the JSON.
        v("id", s.id);
        v("title", s.title);
        v("detail", s.detail);
        v("path", s.path);
        v("size", s.size);
        v("reclaimable", s.reclaimable);
        v("sizeKnown", s.sizeKnown);
        v("files", s.files);
        v("date", s.date);
        v("cleanable", s.cleanable);
        v("note", s.note);
        v("needsFullDiskAccess", s.needsFullDiskAccess);
    }
};

// How a category is cleaned.
struct StorageCleanInfo {
    // Plain text and not an enum, so the record can hold any word as it came.
    std::string method;
    std::string title;
    bool perItem = false;
    bool movesToTrash = false;
    // Independent of movesToTrash: the record doesn't force the two to be opposites, so read each
    // flag for what it says.
    bool permanent = false;
    std::optional<std::string> note;

    bool operator==(const StorageCleanInfo&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("method", s.method);
        v("title", s.title);
        v("perItem", s.perItem);
        v("movesToTrash", s.movesToTrash);
        v("permanent", s.permanent);
        v("note", s.note);
    }
};

// An action outside the application that manages a category.
struct StorageManage {
    std::string title;
    // The command and the url are separately optional; the record can hold one, both or neither.
    std::optional<std::string> command;
    std::optional<std::string> url;

    bool operator==(const StorageManage&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("title", s.title);
        v("command", s.command);
        v("url", s.url);
    }
};

// One category of the catalog as measured; identified by `id`.
struct StorageCategory {
    std::string id;
    std::string title;
    std::string explanation;
    std::string group;
    std::int64_t size = 0;
    bool sizeKnown = false;
    std::int64_t reclaimable = 0;
    bool approximate = false;
    std::optional<std::string> approximateReason;
    // A number of its own, not worked out from items.size(); code that fills or edits `items` has
    // to keep it in step if it needs the two to agree.
    std::int64_t itemCount = 0;
    std::int64_t files = 0;
    std::vector<std::string> paths;
    // Held by value, which is why StorageItem is defined above; the same goes for `clean` and
    // `manage` below.
    std::vector<StorageItem> items;
    StorageSafety safety;
    std::string safetyTitle;
    std::string safetyReason;
    std::string status;
    std::optional<std::string> statusNote;
    // Empty when the category came without cleaning details, so check it before reading perItem or
    // movesToTrash.
    std::optional<StorageCleanInfo> clean;
    std::optional<StorageManage> manage;
    bool counted = false;
    // How many of all the items a clean may remove, and the bytes they take; absent in a report
    // of an engine that doesn't say.
    std::optional<std::int64_t> cleanableItems;
    // Empty means the engine gave no figure, which is not the same as a reported 0; don't fold the
    // two together with value_or(0) where that matters.
    std::optional<std::int64_t> cleanableSize;

    bool operator==(const StorageCategory&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("id", s.id);
        v("title", s.title);
        v("explanation", s.explanation);
        v("group", s.group);
        v("size", s.size);
        v("sizeKnown", s.sizeKnown);
        v("reclaimable", s.reclaimable);
        v("approximate", s.approximate);
        v("approximateReason", s.approximateReason);
        v("itemCount", s.itemCount);
        v("files", s.files);
        v("paths", s.paths);
        v("items", s.items);
        // The only enum among the fields of these records; its words are those of textNames, while
        // the neighbouring `status` is free text.
        v("safety", s.safety);
        v("safetyTitle", s.safetyTitle);
        v("safetyReason", s.safetyReason);
        v("status", s.status);
        v("statusNote", s.statusNote);
        // A nested record is visited as one value under its key; its own fields come from its own
        // members() list.
        v("clean", s.clean);
        v("manage", s.manage);
        v("counted", s.counted);
        v("cleanableItems", s.cleanableItems);
        v("cleanableSize", s.cleanableSize);
    }
};

// A catalog category with nothing found.
struct StorageNotFound {
    // Carries no sizes or items, so such a category stays out of the `categories` list and its
    // lookups.
    std::string id;
    std::string title;

    bool operator==(const StorageNotFound&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("id", s.id);
        v("title", s.title);
    }
};

// One progress report of a running scan.
struct StorageProgress {
    std::string phase;
    std::int64_t files = 0;
    // Empty when the report gives no fraction; that is different from 0, so a display should not
    // show it as a scan just begun.
    std::optional<double> fraction;

    bool operator==(const StorageProgress&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("phase", s.phase);
        v("files", s.files);
        v("fraction", s.fraction);
    }
};

// An item a clean could not remove.
struct StorageCleanFailure {
    // One entry stands for one item, so a clean can succeed for some items and still list others
    // here.
    std::string item;
    std::string message;

    bool operator==(const StorageCleanFailure&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("item", s.item);
        v("message", s.message);
    }
};

// The outcome of cleaning one category.
struct StorageCleanResult {
    std::string category;
    std::int64_t cleaned = 0;
    std::int64_t freed = 0;
    // Kept apart from `freed` and not computed from it. It is signed, so it can also hold a fall
    // in free space, such as -4096.
    std::int64_t freeSpaceChange = 0;
    bool movedToTrash = false;
    std::int64_t inTrash = 0;
    std::vector<StorageCleanFailure> failures;
    std::string message;
    // The whole category as a fresh record, by value, so it can take the place of the old one in a
    // report; empty when the engine sent none.
    std::optional<StorageCategory> after;

    bool operator==(const StorageCleanResult&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("category", s.category);
        v("cleaned", s.cleaned);
        v("freed", s.freed);
        v("freeSpaceChange", s.freeSpaceChange);
        v("movedToTrash", s.movedToTrash);
        v("inTrash", s.inTrash);
        v("failures", s.failures);
        v("message", s.message);
        v("after", s.after);
    }
};
// One measurement of the System Data of a volume.
struct StorageReport {
    std::int64_t time = 0;
    std::string volume;
    std::string volumeName;
    // These four volume figures are optional, so an unknown total can't be mistaken for a volume
    // of 0 bytes; check each one before doing arithmetic with it.
    std::optional<std::int64_t> containerTotal;
    std::optional<std::int64_t> containerFree;
    std::optional<std::int64_t> dataUsed;
    std::optional<std::int64_t> purgeable;
    bool fullDiskAccess = false;
    // The totals are stored as they arrive. Nothing here recomputes them from `categories`, so
    // replacing a category after a clean leaves them as they were.
    std::int64_t foundTotal = 0;
    std::int64_t explained = 0;
    std::int64_t other = 0;
    std::int64_t safeTotal = 0;
    std::vector<StorageCategory> categories;
    std::vector<StorageNotFound> notFound;
    std::vector<std::string> notes;
    double seconds = 0;
    bool fixture = false;

    // The first category with this id, if any.
    std::optional<StorageCategory> category(std::string_view id) const;

    // Takes in `time` and `seconds` too, so two scans with the same findings but times of 100 and
    // 101 are unequal; compare `categories` to ask whether the findings changed.
    bool operator==(const StorageReport&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("time", s.time);
        v("volume", s.volume);
        v("volumeName", s.volumeName);
        v("containerTotal", s.containerTotal);
        v("containerFree", s.containerFree);
        v("dataUsed", s.dataUsed);
        v("purgeable", s.purgeable);
        v("fullDiskAccess", s.fullDiskAccess);
        v("foundTotal", s.foundTotal);
        v("explained", s.explained);
        v("other", s.other);
        v("safeTotal", s.safeTotal);
        // The visitor gets the whole vector, and order matters: the same categories in another
        // order make an unequal report, and lookups by id return the first match.
        v("categories", s.categories);
        v("notFound", s.notFound);
        v("notes", s.notes);
        v("seconds", s.seconds);
        v("fixture", s.fixture);
    }
};
}  // namespace halvora
