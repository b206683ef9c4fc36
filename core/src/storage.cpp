// The storage records' JSON: compact writers in member order, and lenient
// readers (defaults for missing members, unknown keys skipped, array form).
#include "storage.hpp"

#include <unordered_map>

namespace zelvar::storage {

namespace {

// These tables are indexed by the numeric value of their enumeration, both when writing and when
// read_variant turns a position back into a value. Their order must therefore follow the
// enumerators, and the texts are part of the JSON format.
const std::vector<std::string_view> kStatusNames = {"ok", "partial", "needs_full_disk_access"};
const std::vector<std::string_view> kSafetyNames = {"safe", "rebuilds", "review", "system"};
const std::vector<std::string_view> kMethodNames = {"delete_contents", "delete_items", "trash_items", "tool"};

}  // namespace

// The value must be one of the enumerators, as the index isn't checked. The view returned here and
// by the two functions below points at a string literal, so it stays valid for the whole run.
std::string_view status_name(Status s) { return kStatusNames[static_cast<int>(s)]; }
std::string_view safety_name(Safety s) { return kSafetyNames[static_cast<int>(s)]; }
std::string_view method_name(CleanMethod m) { return kMethodNames[static_cast<int>(m)]; }

// Gives wording meant for people, while safety_name gives the fixed word used in JSON. The switch
// has no default, so a compiler that checks enum switches can point out a new enumerator without a
// title.
std::string_view safety_title(Safety s) {
    switch (s) {
        case Safety::Safe:
            return "Safe to delete";
        case Safety::Rebuilds:
            return "Safe, rebuilds itself";
        case Safety::Review:
            return "Review first";
        case Safety::System:
            return "Don\u2019t delete";
    }
    // Reached only for a value that is none of the enumerators.
    return "";
}

// ---------------------------------------------------------------- writing

void write_item(json::Writer& w, const Item& item) {
    w.begin_object()
        .member("id", item.id)
        .member("title", item.title)
        .optional("detail", item.detail)
        .optional("path", item.path)
        .member("size", item.size)
        .member("reclaimable", item.reclaimable)
        .member("size_known", item.size_known)
        .member("files", item.files)
        .optional("date", item.date)
        .member("cleanable", item.cleanable)
        .optional("note", item.note);
    // Written only when true, which keeps the key out of most items' text. item_in doesn't require
    // it and leaves the field at its default when it is absent.
    if (item.needs_full_disk_access) w.member("needs_full_disk_access", true);
    w.end_object();
}

// Writes one complete object into a writer that the caller owns and may already be in the middle
// of. That is how the same code serves the categories of a report and the "after" member of a
// clean result.
void Category::serialize(json::Writer& w) const {
    w.begin_object()
        .member("id", id)
        .member("title", title)
        .member("explanation", explanation)
        .member("group", group)
        .member("size", size)
        .member("size_known", size_known)
        .member("reclaimable", reclaimable)
        .member("approximate", approximate)
        .optional("approximate_reason", approximate_reason)
        .member("item_count", item_count)
        .member("files", files)
        .member("paths", paths);
    w.key("items").begin_array();
    for (const auto& item : items) write_item(w, item);
    w.end_array();
    // The key is written even when there is no rating, with null as its value; category_in turns
    // that null back into an empty safety.
    w.key("safety");
    if (safety)
        w.value(safety_name(*safety));
    else
        w.null();
    w.member("safety_title", safety_title)
        .member("safety_reason", safety_reason)
        .member("status", status_name(status))
        .optional("status_note", status_note);
    // The whole "clean" member is left out when there is nothing to write, and so is "manage"
    // below. Neither is required by category_in, so absence reads back as unset.
    if (clean) {
        w.key("clean")
            .begin_object()
            .member("method", method_name(clean->method))
            .member("title", clean->title)
            .member("per_item", clean->per_item)
            .member("moves_to_trash", clean->moves_to_trash)
            .member("permanent", clean->permanent)
            .optional("note", clean->note)
            .end_object();
    }
    if (manage) {
        w.key("manage")
            .begin_object()
            .member("title", manage->title)
            .optional("command", manage->command)
            .optional("url", manage->url)
            .end_object();
    }
    // Closes the object opened at the top; nothing may be added to this category after it.
    w.member("counted", counted).end_object();
}

std::string to_json(const StorageReport& r) {
    json::Writer w;
    w.begin_object()
        .member("time", r.time)
        .member("volume", r.volume)
        .member("volume_name", r.volume_name)
        .optional("container_total", r.container_total)
        .optional("container_free", r.container_free)
        .optional("data_used", r.data_used)
        .optional("purgeable", r.purgeable)
        .member("full_disk_access", r.full_disk_access)
        .member("found_total", r.found_total)
        .member("explained", r.explained)
        .member("other", r.other)
        .member("safe_total", r.safe_total);
    // The categories are written into the same writer, one object each, so no separate texts have
    // to be joined.
    w.key("categories").begin_array();
    for (const auto& c : r.categories) c.serialize(w);
    w.end_array();
    w.key("not_found").begin_array();
    for (const auto& n : r.not_found) w.begin_object().member("id", n.id).member("title", n.title).end_object();
    w.end_array();
    w.member("notes", r.notes).member("seconds", r.seconds).member("fixture", r.fixture).end_object();
    return w.take();
}

std::string to_json(const CleanResult& r) {
    json::Writer w;
    w.begin_object()
        .member("category", r.category)
        .member("cleaned", r.cleaned)
        .member("freed", r.freed)
        .member("free_space_change", r.free_space_change)
        .member("moved_to_trash", r.moved_to_trash)
        .member("in_trash", r.in_trash);
    w.key("failures").begin_array();
    for (const auto& f : r.failures) w.begin_object().member("item", f.item).member("message", f.message).end_object();
    w.end_array();
    w.member("message", r.message);
    // The key and its value must be written together, as a key alone would leave the object
    // malformed. Hence both sit inside the test.
    if (r.after) {
        w.key("after");
        r.after->serialize(w);
    }
    w.end_object();
    return w.take();
}

std::string to_json(const ScanProgress& p) {
    json::Writer w;
    w.begin_object().member("phase", p.phase).member("files", p.files).optional("fraction", p.fraction).end_object();
    return w.take();
}

// ---------------------------------------------------------------- reading

namespace {

using json::Parser;
using json::Read;

// One read in progress; `from_value` when the text was made from an already
// parsed value, which changes one message and drops positions.
struct Rd {
    // Borrowed, not owned: the parser has to outlive this struct. Nested readers get the same Rd,
    // so they go on from where the outer one stopped.
    Parser& p;
    bool from_value;
};

// Reads a record given as an object (by key) or as an array (by position).
// `length_expected` words a too-short array ("struct NotFound with 2 elements").
template <class F>
json::Status read_record(Rd& r, std::string_view name, const std::vector<std::string_view>& names,
                         std::uint64_t required, std::string_view length_expected, F&& member) {
    // The kind of the next value picks the form. Everything but an array goes to read_object,
    // which thus also handles values that are neither an object nor an array.
    auto kind = r.p.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind != Parser::Kind::Array) return json::read_object(r.p, name, names, required, member);
    ZV_TRY(r.p.begin_array(name));
    std::size_t i = 0;
    for (;;) {
        // Gives an error, false at the end of the array, or true when an element is waiting to be
        // read.
        auto more = r.p.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        // Every name has its element and one more follows, so the array is too long. Either way
        // the read fails; only the message differs.
        if (i == names.size()) {
            if (!r.from_value) return fail(r.p.error_at("trailing characters", r.p.offset() + 1));
            std::size_t count = i;
            // Reads past the rest to report the full length. For a record of 2 names and an array
            // of 4, the count starts at 2, reaches 4 after two skips, and the message says
            // "invalid length 4".
            for (;;) {
                ZV_TRY(r.p.skip());
                ++count;
                auto again = r.p.next_element();
                if (!again) return fail(std::move(again).error());
                if (!*again) break;
            }
            return fail(r.p.error("invalid length " + std::to_string(count) + ", expected fewer elements in array"));
        }
        // The callback must consume exactly one value, or the next call to next_element would
        // start in the wrong place.
        ZV_TRY(member(i, r.p));
        ++i;
    }
    // The array ended early, so names from `i` on got no value. That is fine unless one is
    // required: CleanInfo accepts 5 elements, as only the note is missing, but 3 elements give
    // "invalid length 3, expected struct CleanInfo with 6 elements". The mask has 64 bits, so a
    // record can't have more than 64 names.
    for (std::size_t j = i; j < names.size(); ++j)
        if (required & (std::uint64_t{1} << j))
            return fail(
                r.p.error("invalid length " + std::to_string(i) + ", expected " + std::string(length_expected)));
    return {};
}

// An enumeration value: its text, or an object whose one member is that text with null.
template <class E>
json::Status read_variant(Parser& p, const std::vector<std::string_view>& names, E& out) {
    // Looks at the kind first because the two forms are read quite differently: "tool" and
    // {"tool": null} both give position 3 in kMethodNames.
    auto kind = p.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind != Parser::Kind::Object) {
        auto idx = p.read_enum(names);
        if (!idx) return fail(std::move(idx).error());
        // The position in `names` becomes the enumeration value, so the table must be the one that
        // belongs to E.
        out = static_cast<E>(*idx);
        return {};
    }
    ZV_TRY(p.begin_object("variant identifier"));
    std::string key;
    auto more = p.next_key(key);
    if (!more) return fail(std::move(more).error());
    // An empty object names no variant.
    if (!*more) return fail(p.error("invalid type: map, expected variant identifier"));
    // One past the last position stands for "not found" until a name matches.
    std::size_t idx = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) idx = i;
    // Reported before the value is read, with the position at the end of the key, so the message
    // points at the unknown name.
    if (idx == names.size()) return fail(p.error_at(json::unknown_variant(key, names), p.key_end()));
    auto null = p.take_null();
    if (!null) return fail(std::move(null).error());
    // The value is read only so that the message can say what was found in place of null.
    if (!*null) {
        auto v = p.read_value();
        if (!v) return fail(std::move(v).error());
        return fail(p.error("invalid type: " + json::describe(*v) + ", expected unit variant"));
    }
    // Asks for another key for two reasons: to refuse a second member, and to get past the closing
    // brace, so that the caller goes on after the object.
    auto end = p.next_key(key);
    if (!end) return fail(std::move(end).error());
    if (*end) return fail(p.error("expected a single member naming the variant"));
    // Set only once the whole object has been accepted, so a failed read leaves `out` as it was.
    out = static_cast<E>(idx);
    return {};
}

// Turns a read result into a status, so that a switch case can store a value and return in one
// expression. On failure the error is passed on and `out` is not touched.
template <class T>
json::Status assign(Read<T> r, T& out) {
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
    return {};
}

json::Status read_str(Parser& p, std::string& out) { return assign(p.read_string(), out); }
json::Status read_u64(Parser& p, std::uint64_t& out) { return assign(p.read_u64(), out); }
json::Status read_bool(Parser& p, bool& out) { return assign(p.read_bool(), out); }
// The typed helpers let the record readers below differ only in names and fields. This one goes
// through read_optional because the field may be empty.
json::Status read_opt_str(Parser& p, std::optional<std::string>& out) {
    return json::read_optional(p, out, [](Parser& q) { return q.read_string(); });
}
json::Status read_strings(Parser& p, std::vector<std::string>& out) {
    return json::read_list(p, out, [](Parser& q) { return q.read_string(); });
}

Read<Item> item_in(Rd& r) {
    // The order serves three purposes: it gives the case numbers below, the positions in the array
    // form, and the bits of a required mask. Moving a name changes which element of an existing
    // array goes to which field.
    static const std::vector<std::string_view> names = {"id",   "title",       "detail",     "path",
                                                        "size", "reclaimable", "size_known", "files",
                                                        "date", "cleanable",   "note",       "needs_full_disk_access"};
    Item it;
    // Nothing is required, so the length message can never be used and its wording is left empty.
    // The other records with a zero mask do the same.
    ZV_TRY(read_record(r, "struct Item", names, 0, "", [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                return read_str(p, it.id);
            case 1:
                return read_str(p, it.title);
            case 2:
                return read_opt_str(p, it.detail);
            case 3:
                return read_opt_str(p, it.path);
            case 4:
                return read_u64(p, it.size);
            case 5:
                return read_u64(p, it.reclaimable);
            case 6:
                return read_bool(p, it.size_known);
            case 7:
                return read_u64(p, it.files);
            case 8:
                // The date is read as a signed number, unlike the sizes and counts, which are
                // unsigned.
                return json::read_optional(p, it.date, [](Parser& q) { return q.read_i64(); });
            case 9:
                return read_bool(p, it.cleanable);
            case 10:
                return read_opt_str(p, it.note);
            // Stands for the last name, index 11. A new name after it needs its own case, or its
            // value would be read into this field.
            default:
                return read_bool(p, it.needs_full_disk_access);
        }
    }));
    return it;
}

Read<CleanInfo> clean_info_in(Rd& r) {
    static const std::vector<std::string_view> names = {"method",         "title",     "per_item",
                                                        "moves_to_trash", "permanent", "note"};
    CleanInfo c;
    // Bits 0 to 4 make all but the note required, in the object form as well as in the array form.
    ZV_TRY(read_record(r, "struct CleanInfo", names, json::bits({0, 1, 2, 3, 4}), "struct CleanInfo with 6 elements",
                       [&](std::size_t i, Parser& p) -> json::Status {
                           switch (i) {
                               case 0:
                                   return read_variant(p, kMethodNames, c.method);
                               case 1:
                                   return read_str(p, c.title);
                               case 2:
                                   return read_bool(p, c.per_item);
                               case 3:
                                   return read_bool(p, c.moves_to_trash);
                               case 4:
                                   return read_bool(p, c.permanent);
                               default:
                                   return read_opt_str(p, c.note);
                           }
                       }));
    return c;
}

Read<Manage> manage_in(Rd& r) {
    static const std::vector<std::string_view> names = {"title", "command", "url"};
    Manage m;
    // Only the title is required; the command and the URL may each be absent.
    ZV_TRY(read_record(r, "struct Manage", names, json::bits({0}), "struct Manage with 3 elements",
                       [&](std::size_t i, Parser& p) -> json::Status {
                           switch (i) {
                               case 0:
                                   return read_str(p, m.title);
                               case 1:
                                   return read_opt_str(p, m.command);
                               default:
                                   return read_opt_str(p, m.url);
                           }
                       }));
    return m;
}

Read<Category> category_in(Rd& r) {
    // Position is meaning here too: 21 names, with cases 0 to 19 and the default for "counted".
    static const std::vector<std::string_view> names = {"id",
                                                        "title",
                                                        "explanation",
                                                        "group",
                                                        "size",
                                                        "size_known",
                                                        "reclaimable",
                                                        "approximate",
                                                        "approximate_reason",
                                                        "item_count",
                                                        "files",
                                                        "paths",
                                                        "items",
                                                        "safety",
                                                        "safety_title",
                                                        "safety_reason",
                                                        "status",
                                                        "status_note",
                                                        "clean",
                                                        "manage",
                                                        "counted"};
    Category c;
    ZV_TRY(read_record(r, "struct Category", names, 0, "", [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                return read_str(p, c.id);
            case 1:
                return read_str(p, c.title);
            case 2:
                return read_str(p, c.explanation);
            case 3:
                return read_str(p, c.group);
            case 4:
                return read_u64(p, c.size);
            case 5:
                return read_bool(p, c.size_known);
            case 6:
                return read_u64(p, c.reclaimable);
            case 7:
                return read_bool(p, c.approximate);
            case 8:
                return read_opt_str(p, c.approximate_reason);
            case 9:
                return read_u64(p, c.item_count);
            case 10:
                return read_u64(p, c.files);
            case 11:
                return read_strings(p, c.paths);
            case 12:
                // The nested reader uses `r` and not the parser it is handed, so that from_value
                // also reaches the items and their errors are worded like the outer ones. The
                // clean, manage and report list readers do the same.
                return json::read_list(p, c.items, [&](Parser&) { return item_in(r); });
            case 13: {
                // Null is tried first and means no rating. It is consumed by take_null, so nothing
                // more may be read in that case.
                auto null = p.take_null();
                if (!null) return fail(std::move(null).error());
                if (*null) {
                    c.safety.reset();
                    return {};
                }
                // Read into a local because read_variant needs a plain Safety, not an optional;
                // the field is set only after the read succeeded.
                Safety s{};
                ZV_TRY(read_variant(p, kSafetyNames, s));
                c.safety = s;
                return {};
            }
            case 14:
                return read_str(p, c.safety_title);
            case 15:
                return read_str(p, c.safety_reason);
            case 16:
                // The status is not optional, so there is no null case as there is for safety.
                return read_variant(p, kStatusNames, c.status);
            case 17:
                return read_opt_str(p, c.status_note);
            case 18:
                return json::read_optional(p, c.clean, [&](Parser&) { return clean_info_in(r); });
            case 19:
                return json::read_optional(p, c.manage, [&](Parser&) { return manage_in(r); });
            default:
                return read_bool(p, c.counted);
        }
    }));
    return c;
}

Read<NotFound> not_found_in(Rd& r) {
    static const std::vector<std::string_view> names = {"id", "title"};
    NotFound n;
    // Both members are required: an array of one element fails with "invalid length 1, expected
    // struct NotFound with 2 elements".
    ZV_TRY(read_record(
        r, "struct NotFound", names, json::bits({0, 1}), "struct NotFound with 2 elements",
        [&](std::size_t i, Parser& p) -> json::Status { return i == 0 ? read_str(p, n.id) : read_str(p, n.title); }));
    return n;
}

Read<StorageReport> report_in(Rd& r) {
    static const std::vector<std::string_view> names = {
        "time",       "volume",           "volume_name", "container_total", "container_free", "data_used",
        "purgeable",  "full_disk_access", "found_total", "explained",       "other",          "safe_total",
        "categories", "not_found",        "notes",       "seconds",         "fixture"};
    StorageReport rep;
    // Shared by the four volume figures that may be unknown, so that a missing figure stays
    // distinct from zero.
    auto opt_u64 = [](Parser& p, std::optional<std::uint64_t>& out) {
        return json::read_optional(p, out, [](Parser& q) { return q.read_u64(); });
    };
    ZV_TRY(read_record(r, "struct StorageReport", names, 0, "", [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                // Time is signed and seconds below is a floating-point number; they are the two
                // plain numbers here that read_u64 doesn't fit.
                return assign(p.read_i64(), rep.time);
            case 1:
                return read_str(p, rep.volume);
            case 2:
                return read_str(p, rep.volume_name);
            case 3:
                return opt_u64(p, rep.container_total);
            case 4:
                return opt_u64(p, rep.container_free);
            case 5:
                return opt_u64(p, rep.data_used);
            case 6:
                return opt_u64(p, rep.purgeable);
            case 7:
                return read_bool(p, rep.full_disk_access);
            case 8:
                return read_u64(p, rep.found_total);
            case 9:
                return read_u64(p, rep.explained);
            case 10:
                return read_u64(p, rep.other);
            case 11:
                return read_u64(p, rep.safe_total);
            case 12:
                return json::read_list(p, rep.categories, [&](Parser&) { return category_in(r); });
            case 13:
                return json::read_list(p, rep.not_found, [&](Parser&) { return not_found_in(r); });
            case 14:
                return read_strings(p, rep.notes);
            case 15:
                return assign(p.read_f64(), rep.seconds);
            default:
                return read_bool(p, rep.fixture);
        }
    }));
    return rep;
}

Read<CleanRequest> request_in(Rd& r) {
    static const std::vector<std::string_view> names = {"category", "items"};
    CleanRequest q;
    // An absent "items" leaves the list as constructed, so a request with only a category is
    // accepted.
    ZV_TRY(read_record(r, "struct CleanRequest", names, 0, "", [&](std::size_t i, Parser& p) -> json::Status {
        return i == 0 ? read_str(p, q.category) : read_strings(p, q.items);
    }));
    return q;
}

// Reads a whole text with `reader`; only white space may follow the value.
template <class F>
auto read_text(std::string_view text, F&& reader) -> decltype(reader(std::declval<Rd&>())) {
    Parser p(text);
    Rd r{p, false};
    auto v = reader(r);
    // An error inside the value is returned first; the check for trailing text makes sense only
    // after a complete value.
    if (!v) return v;
    ZV_TRY(p.finish());
    return v;
}

// Keeps only the last of repeated keys, as a reader of the parsed value would see them.
void keep_last_keys(json::Value& v) {
    // Arrays have no keys of their own but may hold objects that do, so each element is visited.
    if (v.is_array()) {
        for (auto& e : v.as_array()) keep_last_keys(e);
        return;
    }
    if (!v.is_object()) return;
    auto& members = v.as_object();
    // Two passes are needed, as whether an entry is the last of its key is known only after all
    // have been seen. {"a":1,"b":2,"a":3} records a at 2 and b at 1, and what remains is b:2, a:3,
    // in the order of the last occurrences.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    json::Object kept;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (last[members[i].first] == i) {
            // Cleans the nested value before it is moved away. Entries that are dropped are never
            // descended into.
            keep_last_keys(members[i].second);
            kept.push_back(std::move(members[i]));
        }
    members = std::move(kept);
}

// Reads an already parsed value by writing it out as text and running the same readers over it, so
// there is one set of rules for both sources. Repeated keys are removed before that, so the
// readers never meet them.
template <class F>
auto read_parsed(const json::Value& value, F&& reader) -> decltype(reader(std::declval<Rd&>())) {
    // keep_last_keys changes its argument, and the caller's value must stay as it is.
    json::Value copy = value;
    keep_last_keys(copy);
    // Held in a local because the parser reads from it until the function returns.
    const std::string text = json::dump(copy);
    Parser p(text);
    Rd r{p, true};
    auto v = reader(r);
    // Keeps only the description: a position would refer to the text made here, which the caller
    // has never seen. No check for trailing text is needed, as dump writes a single value.
    if (!v) return fail(Parser::plain(std::move(v).error().description));
    return v;
}

}  // namespace

// The text entry points report positions in the caller's text; the two that take a json::Value go
// through read_parsed and report none.
json::Read<Category> Category::deserialize(std::string_view text) { return read_text(text, category_in); }
json::Read<Category> Category::deserialize_value(const json::Value& value) { return read_parsed(value, category_in); }
json::Read<Item> read_item(std::string_view text) { return read_text(text, item_in); }
json::Read<NotFound> read_not_found(std::string_view text) { return read_text(text, not_found_in); }
json::Read<StorageReport> read_report(std::string_view text) { return read_text(text, report_in); }
json::Read<StorageReport> read_report_value(const json::Value& value) { return read_parsed(value, report_in); }
json::Read<CleanRequest> read_clean_request(std::string_view text) { return read_text(text, request_in); }

// ---------------------------------------------------------------- options

Result<StorageOptions> read_options(std::string_view text) {
    StorageOptions o;
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank text means default options. It has to be caught here, since the parser would find no
    // value to read.
    if (first == std::string_view::npos) return o;
    static const std::vector<std::string_view> names = {"home",   "fixture",          "probes",
                                                        "system", "full_disk_access", "threads"};
    Parser p(text);
    Rd r{p, false};
    auto opt_bool = [](Parser& q, std::optional<bool>& out) {
        return json::read_optional(q, out, [](Parser& s) { return s.read_bool(); });
    };
    // Options go through the same record reader, so they too may be given as an array by position,
    // and none is required.
    auto read = read_record(r, "struct StorageOptions", names, 0, "", [&](std::size_t i, Parser& q) -> json::Status {
        switch (i) {
            case 0:
                return read_opt_str(q, o.home);
            case 1: {
                // The fixture may be any JSON value, so it is kept whole and not interpreted here.
                // Null is the exception and means no fixture.
                auto v = q.read_value();
                if (!v) return fail(std::move(v).error());
                if (v->is_null())
                    o.fixture.reset();
                else
                    o.fixture = std::move(*v);
                return {};
            }
            case 2:
                return opt_bool(q, o.probes);
            case 3:
                return opt_bool(q, o.system);
            case 4:
                return opt_bool(q, o.full_disk_access);
            default:
                return json::read_optional(q, o.threads, [](Parser& s) { return s.read_u64("usize"); });
        }
    });
    // Runs only after a good read and reuses the same variable, so a bad record and trailing text
    // both end in the one message below.
    if (read) read = p.finish();
    // Every failure becomes an invalid-argument error with the parser's message inside. Fields
    // already read into `o` are dropped with it, so a caller never gets half-read options.
    if (!read) return fail(error::Error::invalid_argument("The options aren't valid: " + read.error().message()));
    return o;
}

}  // namespace zelvar::storage
