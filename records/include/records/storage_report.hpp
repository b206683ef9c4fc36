// SPDX-License-Identifier: GPL-3.0-or-later
// The storage analyser's records as they cross the C interface: the System Data report with its
// categories and items, a clean's request and outcome, and a scan's progress, with their JSON form.
// The engine's analyser fills and writes them (storage.hpp); the application reads them back.
// A category carries what its catalog row decides (what its items are called, whether it is the
// remainder no other category explains, whether it counts in the totals, its clean's own words),
// so a reader never tells categories apart by their ids.
//
// The writers are compact, in member order. The readers are lenient: a missing member takes its
// default, keys no record defines are skipped, and every record also reads from a JSON array of
// its members' values in declaration order. An enumeration reads from its word, or from an
// object whose one member is that word with null; any other word is an error naming the ones
// there are. A category's id and group read from any text, and keep a word they don't know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/json_record.hpp"

namespace zelvar::storage {

// ---------------------------------------------------------------- enumerations

// How far a category could be measured: all of it, part of it, or none, its folders being
// unreadable to the account ("ok", "partial", "needs_full_disk_access" in JSON).
enum class Status { Ok, Partial, Unreadable };
// How safe removing a category is: "safe", "rebuilds", "review", "system".
enum class Safety { Safe, Rebuilds, Review, System };
// How a category is cleaned: "delete_contents", "delete_items", "trash_items", "tool".
enum class CleanMethod { DeleteContents, DeleteItems, TrashItems, Tool };

std::string_view status_name(Status s);
std::string_view safety_name(Safety s);
std::string_view method_name(CleanMethod m);

// ---------------------------------------------------------------- the catalog's words

// The kinds of System Data the catalog of a Linux computer explains, in its order; a category's id
// names its kind. Written as "containers", "package_caches", "android", "user_caches", "logs",
// "trash", "installers", "mail", "app_data", "developer_tools", "swap_sleep", "temporary", "other".
enum class CategoryKind : std::uint8_t {
    Containers,
    PackageCaches,
    Android,
    UserCaches,
    Logs,
    Trash,
    Installers,
    Mail,
    AppData,
    DeveloperTools,
    SwapSleep,
    Temporary,
    Other,
};
extern const std::vector<std::string_view> kCategoryKindNames;

// The groups the catalog files its kinds in: "developer", "caches", "files", "apps", "system",
// "other".
enum class GroupKind : std::uint8_t { Developer, Caches, Files, Apps, System, Other };
extern const std::vector<std::string_view> kGroupKindNames;

// The word of a `Worded`, for a text made of it (JSON, a message, a toast's id): it turns into a
// string only when asked by name (`std::string(id.word())`), and compares with nothing, so what a
// category is can't be decided by its word.
class WordText {
public:
    explicit WordText(std::string_view word) : word_(word) {}
    explicit operator std::string() const { return std::string(word_); }

private:
    std::string_view word_;
};

// A value of the enumeration `E`, whose words `Words` lists in the order of its enumerators, or a
// word the list doesn't hold (a recorded computer's own, one a report of another version holds),
// kept as it was read so it is written back the same. It compares only with its own kind, never
// with text, and the compiler holds it so: a word becomes one where JSON or a person's input is read
// (`from_word`, which refuses a word written in the code: that is an enumerator), and is a word
// again only where a text is made of it (`word`, which compares with nothing).
template <class E, const std::vector<std::string_view>& Words>
class Worded {
public:
    Worded() = default;
    // From a value of the enumeration, so a category compares with `CategoryKind::Trash`.
    Worded(E value) : known_(value) {}  // NOLINT(google-explicit-constructor)

    static Worded from_word(std::string_view word) {
        for (std::size_t i = 0; i < Words.size(); ++i)
            if (Words[i] == word) return Worded(static_cast<E>(i));
        Worded out;
        out.other_ = word;
        return out;
    }
    template <std::size_t N>
    static Worded from_word(const char (&literal)[N]) = delete;
    // The enumeration's value; none for a word the list doesn't hold.
    std::optional<E> known() const { return known_; }
    WordText word() const { return WordText(known_ ? Words[static_cast<std::size_t>(*known_)] : other_); }

    bool operator==(const Worded&) const = default;
    auto operator<=>(const Worded&) const = default;

private:
    std::optional<E> known_;
    std::string other_;  // only where `known_` is none
};

// A category's identity: its kind, or the id of a recorded computer's kind this one doesn't have.
using CategoryId = Worded<CategoryKind, kCategoryKindNames>;
// The group a category is filed in.
using CategoryGroup = Worded<GroupKind, kGroupKindNames>;

// ---------------------------------------------------------------- records

// The form the engine writes its reports in (StorageReport::format).
inline constexpr std::uint32_t kReportFormat = 1;

struct CleanInfo {
    CleanMethod method = CleanMethod::DeleteContents;
    std::string title;
    bool per_item = false;
    bool moves_to_trash = false;
    bool permanent = false;
    std::optional<std::string> note;
    // What the clean takes, in words, where the category also holds what it leaves ("your app
    // logs"); none where the category has no such words.
    std::optional<std::string> yours{};
    // The confirmation's title and button, where the category words them its own way ("Empty the
    // Trash?", "Empty Trash").
    std::optional<std::string> confirm_title{};
    std::optional<std::string> confirm_button{};
    bool operator==(const CleanInfo&) const = default;
};

// An action outside Halvora that manages a category.
struct Manage {
    std::string title;
    std::optional<std::string> command;
    std::optional<std::string> url;
    bool operator==(const Manage&) const = default;
};

// One removable thing inside a category; identified by `id`.
struct Item {
    std::string id;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> path;
    std::uint64_t size = 0;
    std::uint64_t reclaimable = 0;
    bool size_known = false;
    std::uint64_t files = 0;
    std::optional<std::int64_t> date;
    bool cleanable = false;
    std::optional<std::string> note;
    bool unreadable = false;  // the account can't read it: "needs_full_disk_access", written only when set
    // The outside command (program first) that removes the item; never written.
    std::vector<std::string> command;
    bool operator==(const Item&) const = default;
};

// One category of the catalog as measured; identified by `id`.
struct Category {
    CategoryId id;
    std::string title;
    std::string explanation;
    CategoryGroup group;
    std::uint64_t size = 0;
    bool size_known = false;
    std::uint64_t reclaimable = 0;
    bool approximate = false;
    std::optional<std::string> approximate_reason;
    std::uint64_t item_count = 0;
    std::uint64_t files = 0;
    std::vector<std::string> paths;
    std::vector<Item> items;
    std::optional<Safety> safety;  // written as null when none
    std::string safety_title;
    std::string safety_reason;
    Status status = Status::Ok;
    std::optional<std::string> status_note;
    std::optional<CleanInfo> clean;
    std::optional<Manage> manage;
    bool counted = false;
    // Of the items (all of them, also beyond those listed), how many a clean
    // may remove and the bytes that would give back.
    std::optional<std::uint64_t> cleanable_items;
    std::optional<std::uint64_t> cleanable_size;
    // Of its size, what the system or another account keeps (its places, another's files): never
    // the person's to clean, whoever runs the scan. None where nothing is, and in a category the
    // system keeps as a whole (swap, temporary files).
    std::optional<std::uint64_t> kept_size;
    // What one of its items is called, in the singular ("file", "snapshot").
    std::string noun = "item";
    // The files no other category explains: listed last, and summed in the report's "other"
    // rather than among what is explained.
    bool remainder = false;

    void serialize(json::Writer& w) const;
    // From text (messages carry line and column).
    static json::Read<Category> deserialize(std::string_view text);
    bool operator==(const Category&) const = default;
};

// A catalog category with nothing found.
struct NotFound {
    CategoryId id;
    std::string title;
    bool operator==(const NotFound&) const = default;
};

// One measurement of the System Data of a volume.
struct StorageReport {
    std::int64_t time = 0;
    std::string volume;
    std::string volume_name;
    std::optional<std::uint64_t> container_total;
    std::optional<std::uint64_t> container_free;
    std::optional<std::uint64_t> data_used;
    std::optional<std::uint64_t> purgeable;
    bool reads_every_folder = false;  // "full_disk_access": the options said every folder may be read
    std::uint64_t found_total = 0;
    std::uint64_t explained = 0;
    std::uint64_t other = 0;
    std::uint64_t safe_total = 0;
    std::vector<Category> categories;
    std::vector<NotFound> not_found;
    std::vector<std::string> notes;
    double seconds = 0.0;
    bool fixture = false;
    // The form of the report: kReportFormat as this engine writes it; 0 in a report written before
    // categories carried their noun and remainder, which a cache of it lacks.
    std::uint32_t format = 0;

    bool operator==(const StorageReport&) const = default;
};

// Which category to clean, and which of its items (none: every cleanable one).
struct CleanRequest {
    CategoryId category;
    std::vector<std::string> items;
    bool operator==(const CleanRequest&) const = default;
};

// An item a clean could not remove.
struct CleanFailure {
    std::string item;
    std::string message;
    bool operator==(const CleanFailure&) const = default;
};

// The outcome of cleaning one category.
struct CleanResult {
    CategoryId category;
    std::uint64_t cleaned = 0;
    std::uint64_t freed = 0;
    std::int64_t free_space_change = 0;
    bool moved_to_trash = false;
    std::uint64_t in_trash = 0;
    std::vector<CleanFailure> failures;
    std::string message;
    std::optional<Category> after;
    bool operator==(const CleanResult&) const = default;
};

// One progress report of a running scan.
struct ScanProgress {
    std::string phase;  // "probing", "measuring" or "done"
    std::uint64_t files = 0;
    std::optional<double> fraction;
    bool operator==(const ScanProgress&) const = default;
};

// ---------------------------------------------------------------- JSON

void write_item(json::Writer& w, const Item& item);
void write(json::Writer& w, const StorageReport& report);
void write(json::Writer& w, const CleanResult& result);
void write(json::Writer& w, const ScanProgress& progress);
std::string to_json(const StorageReport& report);
std::string to_json(const CleanResult& result);
std::string to_json(const ScanProgress& progress);

// Whole texts: only white space may follow the value.
json::Read<Item> read_item(std::string_view text);
json::Read<NotFound> read_not_found(std::string_view text);
json::Read<StorageReport> read_report(std::string_view text);
// A report that arrived already parsed: messages carry no position.
json::Read<StorageReport> read_report_value(const json::Value& value);
json::Read<CleanRequest> read_clean_request(std::string_view text);
json::Read<CleanResult> read_clean_result(std::string_view text);
json::Read<ScanProgress> read_progress(std::string_view text);
// One value at the parser's position, for a record held in another.
json::Read<StorageReport> read_report(json::Parser& p);
json::Read<CleanResult> read_clean_result(json::Parser& p);
json::Read<ScanProgress> read_progress(json::Parser& p);

// Reads a record given as an object (by key) or as an array (by position), for the engine's
// records of its own read the same way. `FromValue` when the text was made from an already
// parsed value, which changes one message.
template <bool FromValue, class R>
json::Status read_record(json::Parser& p, const R& record, typename R::Class& out) {
    using json::Parser;
    auto kind = p.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind != Parser::Kind::Array) return record.read(p, out);
    ZV_TRY(p.begin_array(record.expected()));
    std::size_t i = 0;
    for (;;) {
        auto more = p.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        if (i == record.size()) {
            if (!FromValue) return fail(p.error_at("trailing characters", p.offset() + 1));
            std::size_t count = i;
            for (;;) {
                ZV_TRY(p.skip());
                ++count;
                auto again = p.next_element();
                if (!again) return fail(std::move(again).error());
                if (!*again) break;
            }
            return fail(p.error("invalid length " + std::to_string(count) + ", expected fewer elements in array"));
        }
        ZV_TRY(json::in_member(record.read_member(i, p, out), record.names()[i]));
        ++i;
    }
    for (std::size_t j = i; j < record.size(); ++j)
        if (record.required() & (std::uint64_t{1} << j))
            return fail(p.error("invalid length " + std::to_string(i) + ", expected " + std::string(record.expected()) +
                                " with " + std::to_string(record.size()) + " elements"));
    return {};
}

}  // namespace zelvar::storage
