// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "storage/storage.hpp"

namespace storage_records_test {

using namespace zelvar;
using namespace zelvar::storage;

namespace {

// Gives the exact text a category is written as, so tests can compare it byte for byte or feed it
// back to Category::deserialize.
std::string write_category(const Category& c) {
    json::Writer w;
    c.serialize(w);
    return w.take();
}

// Folds both outcomes of a read into one string, so a table can hold them side by side: "ok" for
// an accepted text, otherwise the error's message.
std::string error_of(json::Read<Category> r) { return r ? std::string("ok") : r.error().message(); }

// What a category is, is its kind: the compiler refuses every spelling that would decide it by the
// category's word instead. These hold for an id and a group alike; a spelling that compiles again
// fails the build here.
template <class T> constexpr bool kEqualsText = requires(const T& c) { c == "trash"; };
// T being a template parameter is what makes these probes work: an expression that doesn't compile
// turns the requires-expression false. With a concrete type in its place it would stop the build
// instead.
template <class T> constexpr bool kTextEquals = requires(const T& c) { "trash" != c; };
template <class T> constexpr bool kEqualsView = requires(const T& c, std::string_view v) { c == v; };
// Only a literal is turned away here; the last assertion of this block shows that from_word takes
// a string_view.
template <class T> constexpr bool kMadeOfALiteral = requires { T::from_word("trash"); };
template <class T> constexpr bool kWordEqualsText = requires(const T& c) { c.word() == "trash"; };
template <class T> constexpr bool kTextEqualsWord = requires(const T& c) { "trash" != c.word(); };
template <class T> constexpr bool kWordEqualsView = requires(const T& c, std::string_view v) { c.word() == v; };
template <class T> constexpr bool kWordOrdered = requires(const T& c) { c.word() < "trash"; };
// The word's own members are probed as well, since a word that could be searched, compared or
// turned into a view or pointer would let a text comparison back in by a detour.
template <class T> constexpr bool kWordSearched = requires(const T& c) { c.word().starts_with("tr"); };
template <class T> constexpr bool kWordFound = requires(const T& c) { c.word().find("tr"); };
template <class T> constexpr bool kWordCompared = requires(const T& c) { c.word().compare("trash"); };
template <class T> constexpr bool kWordAsView = requires(const T& c) { std::string_view{c.word()}; };
template <class T> constexpr bool kWordAsPointer = requires(const T& c) { c.word().data(); };

// Holds only while each spelling above fails to compile, so a single one that begins to compile
// turns the assertions below false.
template <class T>
constexpr bool kRefusesText = !kEqualsText<T> && !kTextEquals<T> && !kEqualsView<T> && !kMadeOfALiteral<T> &&
                              !kWordEqualsText<T> && !kTextEqualsWord<T> && !kWordEqualsView<T> && !kWordOrdered<T> &&
                              !kWordSearched<T> && !kWordFound<T> && !kWordCompared<T> && !kWordAsView<T> &&
                              !kWordAsPointer<T>;
static_assert(kRefusesText<CategoryId>);
static_assert(kRefusesText<CategoryGroup>);
// What the spellings are held against: a kind, and a word read from outside.
static_assert(requires(const CategoryId& c) { c == CategoryKind::Trash; });
// The positive checks keep the refusals honest: a type on which nothing compiles at all would pass
// kRefusesText too, but would fail here.
static_assert(requires(std::string_view read) { CategoryId::from_word(read); });

}  // namespace

// Pins the defaults, the order of the keys and which unset fields are still written: safety
// appears as null, while approximate_reason, status_note, clean and manage have no key.
TEST(StorageRecords, EmptyCategoryRoundTrips) {
    auto c = Category::deserialize("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(write_category(*c),
              R"({"id":"","title":"","explanation":"","group":"","size":0,"size_known":false,"reclaimable":0,)"
              R"("approximate":false,"item_count":0,"files":0,"paths":[],"items":[],"safety":null,"safety_title":"",)"
              R"("safety_reason":"","status":"ok","counted":false,"noun":"item","remainder":false})");
    // The array form fills fields by position, and with no elements each field keeps the default
    // that the empty object gives.
    auto a = Category::deserialize("[]");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, *c);
}

// Sets the optional parts and some extreme values, then checks both the written text and that
// reading it back gives an equal record.
TEST(StorageRecords, FullCategoryRoundTrips) {
    Category c;
    c.id = CategoryKind::UserCaches;
    c.title = "App caches \u203a \"x\"";
    // The greatest 64-bit value shows whether a size passes through a double or a signed number on
    // the way, since neither can hold it exactly.
    c.size = UINT64_MAX;
    // A reason that is present but empty differs from no reason: it must be written as "" and not
    // dropped.
    c.approximate_reason = "";
    c.paths = {"/a", "/b"};
    Item it;
    it.id = "i";
    it.title = "T";
    it.date = -5;
    it.unreadable = true;
    Item j;
    j.id = "j";
    c.items = {it, j};
    c.safety = Safety::Review;
    c.status = storage::Status::Unreadable;
    c.status_note = "n";
    // The three flags are per_item, moves_to_trash and permanent, in that order, as the text
    // expected below shows.
    c.clean = CleanInfo{CleanMethod::TrashItems, "Move", true, true, false, std::nullopt};
    c.clean->confirm_button = "Go";
    c.manage = Manage{"M", std::nullopt, "u"};
    c.counted = true;
    c.noun = "file";
    c.remainder = true;
    const std::string text = write_category(c);
    EXPECT_NE(text.find(R"("approximate_reason":"")"), std::string::npos);
    // The flag is written only when true. One item is unreadable and the other isn't, so the text
    // must hold the key with true and must not hold it with false.
    EXPECT_NE(text.find(R"("needs_full_disk_access":true)"), std::string::npos);
    EXPECT_EQ(text.find(R"("needs_full_disk_access":false)"), std::string::npos);
    // Unset optionals inside clean and manage leave no key, so manage goes straight from its title
    // to its url.
    EXPECT_NE(text.find(R"("clean":{"method":"trash_items","title":"Move","per_item":true,"moves_to_trash":true,)"
                        R"("permanent":false,"confirm_button":"Go"},"manage":{"title":"M","url":"u"},"counted":true,)"
                        R"("noun":"file","remainder":true})"),
              std::string::npos);
    auto back = Category::deserialize(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);
}

TEST(StorageRecords, CategoryReaderCases) {
    struct Case {
        const char* text;
        const char* error_prefix;  // nullptr: accepted
    };
    // Null is accepted for safety and clean but not for status. A variant may be a string or an
    // object holding null, and an unknown key is skipped with whatever is nested in it. In array
    // form clean needs its first five elements: five are accepted, four give "invalid length 4". A
    // size may reach 18446744073709551615, but -1 and 1.5 are refused.
    const Case cases[] = {
        {R"({"safety":null})", nullptr},
        {R"({"safety":{"review":null}})", nullptr},
        {R"({"clean":null})", nullptr},
        {R"({"x":{"y":[1,2]},"size":18446744073709551615})", nullptr},
        {R"({"clean":["tool","T",false,false,true]})", nullptr},
        {R"({"manage":{"title":"t"}})", nullptr},
        {R"({"status":null})", "invalid type: null"},
        {R"({"status":"OK"})", "unknown variant `OK`"},
        {R"({"safety":"maybe"})", "unknown variant `maybe`, expected one of `safe`, `rebuilds`, `review`, `system`"},
        {R"({"clean":{}})", "missing field `method`"},
        {R"({"clean":["tool","T",false,false]})", "invalid length 4, expected struct CleanInfo with 9 elements"},
        {R"({"manage":[]})", "invalid length 0, expected struct Manage with 3 elements"},
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"group":["system"]})", "invalid type: sequence, expected a string"},
        {R"({"size":-1})", "invalid value"},
        {R"({"size":1.5})", "invalid type: floating point"},
        {R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])", "invalid type"},
        {R"(["","","","",0,false,0,false,null,0,0,[],[],null,"","","ok",null,null,null,false,1,2,3,"item",false,4])",
         "trailing characters"},
        {R"(5)", "invalid type: integer `5`, expected struct Category"},
    };
    for (const auto& c : cases) {
        // The expected text is matched with rfind at position 0, which can only find it at the
        // very start, so the rest of a message needn't be spelled out in the table.
        const std::string got = error_of(Category::deserialize(c.text));
        if (!c.error_prefix)
            EXPECT_EQ(got, "ok") << c.text;
        else
            EXPECT_EQ(got.rfind(c.error_prefix, 0), 0u) << c.text << " gave " << got;
    }
    // The table only shows that these two forms are accepted; this checks what they yield. The
    // object form of the variant gives Review, and a five-element clean leaves its note unset.
    auto s = Category::deserialize(R"({"safety":{"review":null},"clean":["tool","T",false,false,true]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->safety, Safety::Review);
    EXPECT_FALSE(s->clean->note.has_value());
}

// The compiler, not a review, keeps a category's id and group from being compared with text.
template <class T, class U>
concept ComparesWith = requires(const T& a, const U& b) {
    // Asks only whether the comparison compiles, not what it returns. Both operands are const, so
    // an operator that needs a mutable one doesn't count.
    a == b;
};
static_assert(!ComparesWith<CategoryId, const char*> && !ComparesWith<const char*, CategoryId>);
static_assert(!ComparesWith<CategoryId, std::string> && !ComparesWith<CategoryId, std::string_view>);
static_assert(!ComparesWith<CategoryGroup, const char*> && !ComparesWith<CategoryGroup, std::string_view>);
// An id and a group can't be compared with each other either, so mixing up the two fields is a
// build error and not a comparison that quietly fails.
static_assert(!ComparesWith<CategoryId, CategoryGroup>);
template <class T>
concept SearchedAsText = requires(const T& v) {
    v.starts_with("trash");
};
static_assert(!SearchedAsText<CategoryId> && !SearchedAsText<CategoryGroup>);
// The concept does hold for the matching kinds, so the refusals above aren't true merely because
// nothing compares.
static_assert(ComparesWith<CategoryId, CategoryKind> && ComparesWith<CategoryGroup, GroupKind>);

// A word that names a kind resolves through known(); one that doesn't leaves known() empty but is
// still kept, so a record passes through unchanged.
TEST(StorageRecords, IdsAndGroupsReadTheirWordsAndKeepOthers) {
    struct Case {
        const char* text;
        std::optional<CategoryKind> id;
        std::optional<GroupKind> group;
    };
    const Case cases[] = {
        {R"({"id":"trash","group":"files"})", CategoryKind::Trash, GroupKind::Files},
        {R"({"id":"swap_sleep","group":"system"})", CategoryKind::SwapSleep, GroupKind::System},
        // A recorded computer's kind, or one a later version adds: kept as it came.
        {R"({"id":"time_machine_snapshots","group":"snapshots"})", std::nullopt, std::nullopt},
        // Words are exact: no case folding, no prefixes.
        {R"({"id":"Trash","group":"system "})", std::nullopt, std::nullopt},
        {R"({"id":"trash_items","group":""})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = Category::deserialize(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->id.known(), c.id) << c.text;
        EXPECT_EQ(read->group.known(), c.group) << c.text;
        // Written back with the words it was read with, byte for byte.
        const std::string text = write_category(*read);
        // Cuts the id member out of the input. In the first row the comma before "group" is at
        // index 13, so substr(1, 12) gives "id":"trash", which must then follow the opening brace
        // of the written text.
        const std::string head = std::string(c.text).substr(1, std::string(c.text).find(",\"group\"") - 1);
        EXPECT_EQ(text.rfind("{" + head + ",", 0), 0u) << text;
        // The head covers only the id; comparing the whole record after a second read covers the
        // group's word as well.
        EXPECT_EQ(*Category::deserialize(text), *read);
    }
    // A word no kind has is equal to itself only.
    const CategoryId mac = CategoryId::from_word(std::string("time_machine_snapshots"));
    EXPECT_EQ(mac, CategoryId::from_word(std::string("time_machine_snapshots")));
    // known() is empty for both of these ids, so equality has to look at the words; comparing
    // kinds alone would call them the same.
    EXPECT_NE(mac, CategoryId::from_word(std::string("apfs_snapshots")));
    EXPECT_NE(CategoryId::from_word(std::string("other")), mac);
    EXPECT_EQ(CategoryId::from_word(std::string("other")), CategoryKind::Other);
    // An id that was never given a word must not pass for a kind.
    EXPECT_NE(CategoryId{}, CategoryKind::Containers);
    // Every kind's word reads back to that kind.
    for (std::size_t i = 0; i < kCategoryKindNames.size(); ++i)
        EXPECT_EQ(CategoryId::from_word(kCategoryKindNames[i]).known(), static_cast<CategoryKind>(i));
}

TEST(StorageRecords, ItemDefaultsAndNotFound) {
    auto it = read_item(R"({"id":"a"})");
    ASSERT_TRUE(it);
    EXPECT_EQ(it->title, "");
    EXPECT_FALSE(it->size_known || it->cleanable || it->unreadable);
    // These are optionals, so the check is for presence: a date of 0 or an empty note would count
    // as set.
    EXPECT_FALSE(it->detail || it->path || it->date || it->note);
    json::Writer w;
    write_item(w, *it);
    // False is written for size_known and cleanable, but a false unreadable and the unset
    // optionals leave no key.
    EXPECT_EQ(w.str(),
              R"({"id":"a","title":"","size":0,"reclaimable":0,"size_known":false,"files":0,"cleanable":false})");

    // Unlike an item, a not-found entry has no default for its title. The object form names the
    // missing field, while the array form reports how many elements it got.
    auto n1 = read_not_found(R"({"id":"x"})");
    ASSERT_FALSE(n1);
    EXPECT_EQ(n1.error().description, "missing field `title`");
    auto n2 = read_not_found(R"(["x"])");
    ASSERT_FALSE(n2);
    EXPECT_EQ(n2.error().description, "invalid length 1, expected struct NotFound with 2 elements");
}

TEST(StorageRecords, CleanRequestForms) {
    auto a = read_clean_request(R"(["trash"])");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->category, CategoryKind::Trash);
    EXPECT_TRUE(a->items.empty());
    auto b = read_clean_request("[]");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->category, CategoryId{});
    // Covers an unknown key with a nested value and a space after the closing brace; both are
    // accepted.
    auto c = read_clean_request(R"({"category":"a","extra":{"x":[1,2]}} )");
    ASSERT_TRUE(c);
    // The word has to be copied into a std::string first, because it can't be compared with text
    // itself.
    EXPECT_EQ(std::string(c->category.word()), "a");
    // Refused are a surplus array element, a repeated key, values that are neither object nor
    // array, empty input and text after the value.
    const char* refused[] = {R"(["a", [], 3])",      R"({"category":"a","category":"b"})", "null", "3", "\"s\"", "",
                             R"({"category":"a"} x)"};
    for (const char* t : refused) EXPECT_FALSE(read_clean_request(t)) << t;
    // The position points at the last character read: column 4 for the four letters of null,
    // column 0 when there was nothing to read.
    EXPECT_EQ(read_clean_request("null").error().message(),
              "invalid type: null, expected struct CleanRequest at line 1 column 4");
    EXPECT_EQ(read_clean_request("").error().message(), "EOF while parsing a value at line 1 column 0");
}

TEST(StorageRecords, ReportWithoutContainerFactsRoundTrips) {
    StorageReport r;
    r.volume = "/";
    r.seconds = 1.0;
    r.notes = {"n"};
    r.not_found = {{CategoryId::from_word(std::string("a")), "A"}};
    const std::string text = to_json(r);
    // Unset container facts leave no key at all, and reading the text back gives unset optionals,
    // not zeros.
    for (const char* k : {"container_total", "container_free", "data_used", "purgeable"})
        EXPECT_EQ(text.find(k), std::string::npos) << k;
    // A whole number of seconds keeps its decimal point, so the value stays a floating-point
    // number in the text.
    EXPECT_NE(text.find(R"("seconds":1.0)"), std::string::npos);
    auto back = read_report(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    EXPECT_FALSE(back->container_total.has_value());
}

TEST(StorageRecords, ParsedReportKeepsLastKeyAndReportsLength) {
    // A parsed value has already settled repeated keys in favour of the last one, so the report
    // reader sees only "b". Category::deserialize, which works from text, refuses a repeated key
    // instead.
    auto v = json::parse(R"({"volume":"a","volume":"b"})");
    ASSERT_TRUE(v);
    auto r = read_report_value(*v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->volume, "b");
    // Nineteen elements, more than a report takes; the error states the whole length and not the
    // position of the first surplus element.
    auto long_array = json::parse(R"([0,"","",null,null,null,null,false,0,0,0,0,[],[],[],0.0,false,1,2])");
    ASSERT_TRUE(long_array);
    auto bad = read_report_value(*long_array);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid length 19, expected fewer elements in array");
}

TEST(StorageRecords, ResultAndProgressForms) {
    CleanResult r;
    r.category = CategoryKind::Logs;
    r.free_space_change = -3;
    r.message = "Nothing was removed.";
    // The change in free space is signed, since the disk can fill up while a clean runs. The unset
    // after leaves no key.
    EXPECT_EQ(to_json(r), R"({"category":"logs","cleaned":0,"freed":0,"free_space_change":-3,"moved_to_trash":false,)"
                          R"("in_trash":0,"failures":[],"message":"Nothing was removed."})");
    EXPECT_EQ(to_json(ScanProgress{"probing", 0, std::nullopt}), R"({"phase":"probing","files":0})");
    EXPECT_EQ(to_json(ScanProgress{"done", 7, 1.0}), R"({"phase":"done","files":7,"fraction":1.0})");
}

TEST(StorageRecords, OptionsReader) {
    auto blank = read_options("   ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->home || blank->probes || blank->threads || blank->fixture);
    // By position the elements are home, fixture and probes, so the null leaves fixture unset and
    // the true lands in probes.
    auto arr = read_options(R"(["/Users/demo", null, true])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr->home, "/Users/demo");
    EXPECT_FALSE(arr->fixture);
    EXPECT_EQ(arr->probes, true);
    // A thread count of 0 is kept as a given value, distinct from no thread count at all.
    auto zero = read_options(R"({"threads":0})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->threads, 0u);
    for (const char* t : {R"({"threads":-1})", R"({"threads":1.5})", R"([1,2,3,4,5,6,7])", R"({"probes":"yes"})",
                          "true", R"({"home":"a","home":"b"})"}) {
        auto r = read_options(t);
        ASSERT_FALSE(r) << t;
        // Whatever the cause, the message opens with the same sentence, so it can be shown as it
        // stands.
        EXPECT_EQ(r.error().message().rfind("The options aren't valid: ", 0), 0u) << r.error().message();
    }
}

}  // namespace storage_records_test
