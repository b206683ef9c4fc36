// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/storage_report.hpp"

#include <unordered_map>

#include "support/json_record.hpp"

namespace zelvar::storage {

namespace {

// Reads and writes storage reports, their categories and items, clean-up requests and results, and
// scan progress. Each record has a table, and three helpers lead into it: read_text for a complete
// text, read_one for a value inside a larger document, and read_parsed for a value that is already
// parsed. The last turns the value back into text and sets the FromValue flag, which the report's
// tables pass down to the records nested in them. Writing uses the tables with that flag off.
// Fixed enumerations accept two spellings when read, and catalog words accept any string.
const std::vector<std::string_view> kStatusNames = {"ok", "partial", "needs_full_disk_access"};
const std::vector<std::string_view> kSafetyNames = {"safe", "rebuilds", "review", "system"};
const std::vector<std::string_view> kMethodNames = {"delete_contents", "delete_items", "trash_items", "tool"};

}  // namespace

const std::vector<std::string_view> kCategoryKindNames = {
    "containers", "package_caches", "android",         "user_caches", "logs",      "trash", "installers",
    "mail",       "app_data",       "developer_tools", "swap_sleep",  "temporary", "other"};
const std::vector<std::string_view> kGroupKindNames = {"developer", "caches", "files", "apps", "system", "other"};

// Indexes the list directly, so the value must be one of the enumeration's own: 1 gives "partial".
// The two functions below work the same way.
std::string_view status_name(Status s) { return kStatusNames[static_cast<int>(s)]; }
std::string_view safety_name(Safety s) { return kSafetyNames[static_cast<int>(s)]; }
std::string_view method_name(CleanMethod m) { return kMethodNames[static_cast<int>(m)]; }

// ---------------------------------------------------------------- tables

namespace {

using json::Parser;
using json::Read;

// An enumeration value: its text, or an object whose one member is that text with null.
template <class E>
json::Status read_variant(Parser& p, const std::vector<std::string_view>& names, E& out) {
    // Looks without consuming, so either form can still be read from its start. With the status
    // names, "partial" and {"partial":null} both give index 1.
    auto kind = p.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind != Parser::Kind::Object) {
        auto idx = p.read_enum(names);
        if (!idx) return fail(std::move(idx).error());
        // Stored only after the read has succeeded, so a fault leaves `out` as it was.
        out = static_cast<E>(*idx);
        return {};
    }
    ZV_TRY(p.begin_object("variant identifier"));
    std::string key;
    auto more = p.next_key(key);
    if (!more) return fail(std::move(more).error());
    // An empty object names no variant and is refused.
    if (!*more) return fail(p.error("invalid type: map, expected variant identifier"));
    // The length of the list stands for "not found", as no name can have that index.
    std::size_t idx = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) idx = i;
    // Checked before the value is looked at, so an unknown name is reported even if its value is
    // wrong as well.
    if (idx == names.size()) return fail(json::unknown_name(p, key, names, p.key_end()));
    auto null = p.take_null();
    if (!null) return fail(std::move(null).error());
    if (!*null) {
        // The value is refused either way; it is read only so that the message can say what stood
        // in place of null.
        auto v = p.read_value();
        if (!v) return fail(std::move(v).error());
        return fail(p.error("invalid type: " + json::describe(*v) + ", expected unit variant",
                            json::where_expected(json::kind_in_words(*v), "unit variant")));
    }
    // The object has to end here: {"ok":null,"partial":null} is refused. Reusing `key` does no
    // harm, as the index is already known.
    auto end = p.next_key(key);
    if (!end) return fail(std::move(end).error());
    if (*end) return fail(p.error("expected a single member naming the variant"));
    out = static_cast<E>(idx);
    return {};
}

// An enumeration written as its text and read as read_variant reads it.
struct Variant {
    using is_codec = void;
    // Only the address is held, so the list has to outlive the codec; the lists used here are
    // constants of the namespace.
    const std::vector<std::string_view>* names;

    template <json::Enumeration E>
    json::Status read(Parser& p, E& out) const {
        return read_variant(p, *names, out);
    }
    template <json::Enumeration E>
    void write(json::Writer& w, E v) const {
        // Always the plain text, even for a value that was read from the object form, so writing a
        // record again can change its spelling. The index isn't checked, so the value needs a name
        // in the list.
        w.value((*names)[static_cast<std::size_t>(v)]);
    }
};

// A catalog's word kept as its type: any string reads, a word no kind has as itself.
struct Word {
    using is_codec = void;

    template <class E, const std::vector<std::string_view>& Words>
    json::Status read(Parser& p, Worded<E, Words>& out) const {
        // Only something other than a proper string fails here. A word outside `Words` is no
        // fault, so a report that uses a newer category still reads and keeps that word when
        // written again.
        auto word = p.read_string();
        if (!word) return fail(std::move(word).error());
        out = Worded<E, Words>::from_word(*word);
        return {};
    }
    template <class E, const std::vector<std::string_view>& Words>
    void write(json::Writer& w, const Worded<E, Words>& v) const {
        w.value(std::string(v.word()));
    }
};

// A record held in another, read as read_record reads it.
template <const auto& Record, bool FromValue>
struct Nested {
    using is_codec = void;
    using Class = typename std::remove_cvref_t<decltype(Record)>::Class;

    // Hands the flag on, so a nested record is read in the same mode as the one around it.
    json::Status read(Parser& p, Class& out) const { return read_record<FromValue>(p, Record, out); }
    // The flag plays no part in writing: both forms give the same text.
    void write(json::Writer& w, const Class& v) const { Record.write(w, v); }
};

// No member is required. `unreadable` appears in the JSON as "needs_full_disk_access", so the two
// names have to be changed independently.
constexpr json::Record kItem{
    "struct Item",
    json::field<&Item::id>("id"),
    json::field<&Item::title>("title"),
    json::field<&Item::detail>("detail").omit_empty(),
    json::field<&Item::path>("path").omit_empty(),
    json::field<&Item::size>("size"),
    json::field<&Item::reclaimable>("reclaimable"),
    json::field<&Item::size_known>("size_known"),
    json::field<&Item::files>("files"),
    json::field<&Item::date>("date").omit_empty(),
    json::field<&Item::cleanable>("cleanable"),
    json::field<&Item::note>("note").omit_empty(),
    json::field<&Item::unreadable>("needs_full_disk_access").omit_empty(),
};

// A category may come without clean-up details, but details that are given must say how they
// remove things, whether per item, and whether for good. The texts after `permanent` may be
// missing.
constexpr json::Record kCleanInfo{
    "struct CleanInfo",
    json::field<&CleanInfo::method>("method", Variant{&kMethodNames}).required(),
    json::field<&CleanInfo::title>("title").required(),
    json::field<&CleanInfo::per_item>("per_item").required(),
    json::field<&CleanInfo::moves_to_trash>("moves_to_trash").required(),
    json::field<&CleanInfo::permanent>("permanent").required(),
    json::field<&CleanInfo::note>("note").omit_empty(),
    json::field<&CleanInfo::yours>("yours").omit_empty(),
    json::field<&CleanInfo::confirm_title>("confirm_title").omit_empty(),
    json::field<&CleanInfo::confirm_button>("confirm_button").omit_empty(),
};

constexpr json::Record kManage{
    "struct Manage",
    json::field<&Manage::title>("title").required(),
    json::field<&Manage::command>("command").omit_empty(),
    json::field<&Manage::url>("url").omit_empty(),
};

// A template because the flag is part of the type of the nested codecs for `items`, `clean` and
// `manage`, so each mode needs a table of its own. The members are otherwise identical. `id` and
// `group` keep words they don't know, while `safety` and `status` refuse them.
template <bool FromValue>
constexpr json::Record kCategory{
    "struct Category",
    json::field<&Category::id>("id", Word{}),
    json::field<&Category::title>("title"),
    json::field<&Category::explanation>("explanation"),
    json::field<&Category::group>("group", Word{}),
    json::field<&Category::size>("size"),
    json::field<&Category::size_known>("size_known"),
    json::field<&Category::reclaimable>("reclaimable"),
    json::field<&Category::approximate>("approximate"),
    json::field<&Category::approximate_reason>("approximate_reason").omit_empty(),
    json::field<&Category::item_count>("item_count"),
    json::field<&Category::files>("files"),
    json::field<&Category::paths>("paths"),
    json::field<&Category::items>("items", Nested<kItem, FromValue>{}),
    json::field<&Category::safety>("safety", Variant{&kSafetyNames}),
    json::field<&Category::safety_title>("safety_title"),
    json::field<&Category::safety_reason>("safety_reason"),
    json::field<&Category::status>("status", Variant{&kStatusNames}),
    json::field<&Category::status_note>("status_note").omit_empty(),
    json::field<&Category::clean>("clean", Nested<kCleanInfo, FromValue>{}).omit_empty(),
    json::field<&Category::manage>("manage", Nested<kManage, FromValue>{}).omit_empty(),
    json::field<&Category::counted>("counted"),
    json::field<&Category::cleanable_items>("cleanable_items").omit_empty(),
    json::field<&Category::cleanable_size>("cleanable_size").omit_empty(),
    json::field<&Category::kept_size>("kept_size").omit_empty(),
    json::field<&Category::noun>("noun"),
    json::field<&Category::remainder>("remainder"),
};

// Unlike a category, this needs both members to be read.
constexpr json::Record kNotFound{
    "struct NotFound",
    json::field<&NotFound::id>("id", Word{}).required(),
    json::field<&NotFound::title>("title").required(),
};

// The flag goes in twice for `categories`: once to pick the category table of the same mode, once
// for how that table is read. `reads_every_folder` appears in the JSON as "full_disk_access".
template <bool FromValue>
constexpr json::Record kStorageReport{
    "struct StorageReport",
    json::field<&StorageReport::time>("time"),
    json::field<&StorageReport::volume>("volume"),
    json::field<&StorageReport::volume_name>("volume_name"),
    json::field<&StorageReport::container_total>("container_total").omit_empty(),
    json::field<&StorageReport::container_free>("container_free").omit_empty(),
    json::field<&StorageReport::data_used>("data_used").omit_empty(),
    json::field<&StorageReport::purgeable>("purgeable").omit_empty(),
    json::field<&StorageReport::reads_every_folder>("full_disk_access"),
    json::field<&StorageReport::found_total>("found_total"),
    json::field<&StorageReport::explained>("explained"),
    json::field<&StorageReport::other>("other"),
    json::field<&StorageReport::safe_total>("safe_total"),
    json::field<&StorageReport::categories>("categories", Nested<kCategory<FromValue>, FromValue>{}),
    json::field<&StorageReport::not_found>("not_found", Nested<kNotFound, FromValue>{}),
    json::field<&StorageReport::notes>("notes"),
    json::field<&StorageReport::seconds>("seconds"),
    json::field<&StorageReport::fixture>("fixture"),
    json::field<&StorageReport::format>("format"),
};

// Serves reading only. Both members may be missing from the text, so a request that names no
// category or items still reads and is left for its receiver to judge.
constexpr json::Record kCleanRequest{
    "struct CleanRequest",
    json::field<&CleanRequest::category>("category", Word{}),
    json::field<&CleanRequest::items>("items"),
};

constexpr json::Record kCleanFailure{
    "struct CleanFailure",
    json::field<&CleanFailure::item>("item"),
    json::field<&CleanFailure::message>("message"),
};

// `after` uses the category table with the flag off, since a clean-up result is read from text or
// a parser, not from a parsed value.
constexpr json::Record kCleanResult{
    "struct CleanResult",
    json::field<&CleanResult::category>("category", Word{}),
    json::field<&CleanResult::cleaned>("cleaned"),
    json::field<&CleanResult::freed>("freed"),
    json::field<&CleanResult::free_space_change>("free_space_change"),
    json::field<&CleanResult::moved_to_trash>("moved_to_trash"),
    json::field<&CleanResult::in_trash>("in_trash"),
    json::field<&CleanResult::failures>("failures", kCleanFailure),
    json::field<&CleanResult::message>("message"),
    json::field<&CleanResult::after>("after", kCategory<false>).omit_empty(),
};

constexpr json::Record kScanProgress{
    "struct ScanProgress",
    json::field<&ScanProgress::phase>("phase"),
    json::field<&ScanProgress::files>("files"),
    json::field<&ScanProgress::fraction>("fraction").omit_empty(),
};

// Reads one value with `record` at the parser's position.
template <class R>
Read<typename R::Class> read_one(Parser& p, const R& record) {
    // Starts from default values, which stay in place for members the text leaves out.
    typename R::Class out{};
    ZV_TRY(read_record<false>(p, record, out));
    return out;
}

// Reads a whole text with `record`; only white space may follow the value.
template <class R>
Read<typename R::Class> read_text(std::string_view text, const R& record) {
    Parser p(text);
    typename R::Class out{};
    ZV_TRY(read_record<false>(p, record, out));
    // Makes text after the record a fault, where read_one leaves the rest to its caller.
    ZV_TRY(p.finish());
    return out;
}

// Keeps only the last of repeated keys, as a reader of the parsed value would see them.
void keep_last_keys(json::Value& v) {
    // Arrays have no keys of their own, but objects inside them may repeat some, so each element
    // is visited.
    if (v.is_array()) {
        for (auto& e : v.as_array()) keep_last_keys(e);
        return;
    }
    if (!v.is_object()) return;
    auto& members = v.as_object();
    std::unordered_map<std::string, std::size_t> last;
    // Later positions overwrite earlier ones: for {"a":1,"b":2,"a":3} the map ends with a at 2 and
    // b at 1. The second pass keeps the members at those positions, which gives {"b":2,"a":3}; the
    // survivor stands where the last repeat stood.
    for (std::size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    json::Object kept;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (last[members[i].first] == i) {
            // Done before the member is moved away, and only for those that stay, as dropped ones
            // needn't be tidied.
            keep_last_keys(members[i].second);
            kept.push_back(std::move(members[i]));
        }
    // Replaces the object's members in place, since `members` refers into `v`.
    members = std::move(kept);
}

// Reads an already parsed value with `record`: the value's text is read, and
// faults carry no position.
template <class R>
Read<typename R::Class> read_parsed(const json::Value& value, const R& record) {
    // Removing repeats changes the value, and the caller's is const, so a copy is worked on.
    json::Value copy = value;
    keep_last_keys(copy);
    // Needs its own variable, as the parser reads from this text and must not outlive it.
    const std::string text = json::dump(copy);
    Parser p(text);
    typename R::Class out{};
    auto st = read_record<true>(p, record, out);
    // A position would point into the text made above, which the caller has never seen, so it is
    // taken off the fault.
    if (!st) return fail(std::move(st).error().unplaced());
    return out;
}

}  // namespace

// ---------------------------------------------------------------- writing

void write_item(json::Writer& w, const Item& item) { kItem.write(w, item); }

// Either form of the table would write the same text; the flag matters only for reading.
void Category::serialize(json::Writer& w) const { kCategory<false>.write(w, *this); }

std::string to_json(const StorageReport& r) { return json::to_text(r, kStorageReport<false>); }
std::string to_json(const CleanResult& r) { return json::to_text(r, kCleanResult); }
std::string to_json(const ScanProgress& p) { return json::to_text(p, kScanProgress); }
void write(json::Writer& w, const StorageReport& r) { kStorageReport<false>.write(w, r); }
void write(json::Writer& w, const CleanResult& r) { kCleanResult.write(w, r); }
void write(json::Writer& w, const ScanProgress& p) { kScanProgress.write(w, p); }

// ---------------------------------------------------------------- reading

json::Read<Category> Category::deserialize(std::string_view text) { return read_text(text, kCategory<false>); }
json::Read<Item> read_item(std::string_view text) { return read_text(text, kItem); }
json::Read<NotFound> read_not_found(std::string_view text) { return read_text(text, kNotFound); }
json::Read<StorageReport> read_report(std::string_view text) { return read_text(text, kStorageReport<false>); }
// The one way in that uses the table with the flag set, matching the mode read_parsed reads in.
json::Read<StorageReport> read_report_value(const json::Value& value) {
    return read_parsed(value, kStorageReport<true>);
}
json::Read<CleanRequest> read_clean_request(std::string_view text) { return read_text(text, kCleanRequest); }
json::Read<CleanResult> read_clean_result(std::string_view text) { return read_text(text, kCleanResult); }
json::Read<ScanProgress> read_progress(std::string_view text) { return read_text(text, kScanProgress); }

// These take a parser already placed at the value and leave it just behind, so the value can be
// one part of a larger document.
json::Read<StorageReport> read_report(json::Parser& p) { return read_one(p, kStorageReport<false>); }
json::Read<CleanResult> read_clean_result(json::Parser& p) { return read_one(p, kCleanResult); }
json::Read<ScanProgress> read_progress(json::Parser& p) { return read_one(p, kScanProgress); }

}  // namespace zelvar::storage
