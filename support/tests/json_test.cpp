// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace json_test {

using namespace zelvar;
using namespace zelvar::json;

namespace {

// Gives back the JSON form of s with its surrounding quotes, so the expected texts below carry an
// escaped quote at each end.
std::string str_json(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

// A record with one required field, id. The other fields keep these defaults when their keys are
// absent, and vendor also stays empty on a JSON null.
struct Demo {
    std::string id;
    std::optional<std::string> vendor;
    std::uint16_t vid = 0;
    std::vector<std::string> roles;
};

Read<Demo> read_demo(std::string_view text) {
    Parser p(text);
    Demo d;
    static const std::vector<std::string_view> names = {"id", "vendor", "vid", "roles"};
    // The callback gets a key's position in names, so the order of names and the cases of the
    // switch must change together. The set bits({0}) makes index 0, id, the one field whose
    // absence is an error.
    auto st = read_object(p, "struct Demo", names, bits({0}), [&](std::size_t i, Parser& q) -> json::Status {
        switch (i) {
            case 0: {
                ZV_TRY_ASSIGN(d.id, q.read_string());
                return {};
            }
            case 1: return read_optional(q, d.vendor, [](Parser& r) { return r.read_string(); });
            case 2: {
                ZV_TRY_ASSIGN(d.vid, q.read_u16());
                return {};
            }
            default: return read_list(q, d.roles, [](Parser& r) { return r.read_string(); });
        }
    });
    if (!st) return fail(std::move(st).error());
    // Reading the object stops at its closing brace. Without this call `{"id":"a"} x` would be
    // accepted instead of failing with trailing characters.
    ZV_TRY(p.finish());
    return d;
}

}  // namespace

TEST(JsonWriter, EscapesOnlyQuotesBackslashAndControls) {
    EXPECT_EQ(str_json("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(str_json("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
    // Controls with no short escape take the four-digit form, with lower-case hex digits.
    EXPECT_EQ(str_json(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    EXPECT_EQ(str_json("“Grüße” /\x7f"), "\"“Grüße” /\x7f\"");
    // Invalid UTF-8 from the platform is replaced, never passed on.
    EXPECT_EQ(str_json("a\xff" "b\xc3"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonWriter, CompactAndPrettyForms) {
    Writer w;
    w.begin_object().member("a", 1).key("b").begin_array().value(true).null().end_array();
    // The value of d is 2^64 - 1, which neither a signed 64-bit integer nor a double holds
    // exactly, so the digits match only if it is written as unsigned.
    w.key("c").begin_object().end_object().member("d", std::uint64_t{18446744073709551615ull}).end_object();
    EXPECT_EQ(w.str(), R"({"a":1,"b":[true,null],"c":{},"d":18446744073709551615})");

    // Two spaces are added per level, so "x" at depth two gets four. An empty array stays `[]`
    // with no line break inside.
    Writer p(2);
    p.begin_object().member("a", -5).key("b").begin_array().value("x").end_array().key("c").begin_array().end_array();
    p.end_object();
    EXPECT_EQ(p.str(), "{\n  \"a\": -5,\n  \"b\": [\n    \"x\"\n  ],\n  \"c\": []\n}");
}

TEST(JsonWriter, Floats) {
    // Whole values keep a `.0` so that they still read as floating point, unless an exponent
    // already shows it, as in 1e20. JSON has no NaN or infinity, so both become null.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"}, {0.1, "0.1"}, {2.5, "2.5"}, {-3.0, "-3.0"}, {1e20, "1e20"}, {1.5e-7, "1.5e-7"},
        {123456.789, "123456.789"}, {0.0, "0.0"}, {1e15, "1000000000000000.0"}, {NAN, "null"}, {INFINITY, "null"}};
    for (auto [d, want] : cases) EXPECT_EQ(format_double(d), want) << d;
}

TEST(JsonReader, ReadsRecordsAndSkipsUnknownKeys) {
    // The unknown key x holds nested values, so skipping it has to pass over the whole object to
    // reach id. 65535 is the largest value vid can hold.
    auto d = read_demo(R"({"x":{"deep":[1,{"a":null}]},"id":"disk4","vendor":null,"vid":65535,"roles":["System"]})");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->id, "disk4");
    EXPECT_FALSE(d->vendor);
    EXPECT_EQ(d->vid, 65535);
    EXPECT_EQ(d->roles, std::vector<std::string>{"System"});
}

TEST(JsonReader, Messages) {
    // The column is the number of characters consumed on the line when the error is found. A
    // missing id is noticed only after the closing brace, at 14. A duplicate is noticed right
    // after its second key, before the value. A wrong outer type is found at 0, with nothing
    // consumed, and a line break starts the count anew.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"vendor":"x"})", "missing field `id` at line 1 column 14"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":"a","vid":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 21"},
        {R"({"id":"a","vid":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 18"},
        {R"({"id":"a","vid":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 19"},
        {R"({"id":"a","vid":"7"})", "invalid type: string \"7\", expected u16 at line 1 column 19"},
        {R"([1])", "invalid type: sequence, expected struct Demo at line 1 column 0"},
        {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n\"id\":", "EOF while parsing a value at line 2 column 5"},
        {R"({"id":"a",})", "trailing comma at line 1 column 11"},
        {R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {R"({"id":tru})", "expected ident at line 1 column 10"},
        {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
    };
    for (auto [text, want] : cases) {
        auto d = read_demo(text);
        ASSERT_FALSE(d) << text;
        EXPECT_EQ(d.error().message(), want) << text;
    }
}

TEST(JsonReader, KeysAndIntegersOnTheirShortRoads) {
    // Keys with escapes or non-ASCII text go the long way and still match.
    auto d = read_demo("{\"i\\u0064\":\"a\",\"vendor\":\"x\",\"v\u00e9\":1,\"vid\":\n  65535  ,\"ro\\\"les\":0}");
    // Had the key `ro"les` matched roles, its value 0 would fail as a list, so success shows that
    // it was skipped as unknown.
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->id, "a");
    EXPECT_EQ(d->vid, 65535);
    // The second key decodes to id, so duplicates are judged on decoded text. The column still
    // counts the escape as written: 10 characters up to the comma and 9 for the key give 19.
    auto dup = read_demo(R"({"id":"a","\u0069d":"b"})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "duplicate field `id` at line 1 column 19");
    // Integers of every length, and what must not pass as one.
    for (std::string_view n : {"0", "7", "1234567890123456789", "18446744073709551615"}) {
        Parser p(n);
        EXPECT_EQ(std::to_string(p.read_u64().value()), n);
    }
    // The first entry is 2^64, one past the largest u64. It is reported as floating point and not
    // wrapped round to 0.
    const std::pair<const char*, const char*> bad[] = {
        {"18446744073709551616",
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
        {"12x", "trailing characters at line 1 column 3"},
        {"012", "invalid number at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
        {"2e3", "invalid type: floating point `2000.0`, expected u64 at line 1 column 3"},
    };
    for (auto [text, want] : bad) {
        Parser p(text);
        auto v = p.read_u64();
        // For `12x` the read itself succeeds with 12, and only finish() finds the x. The other
        // entries fail in read_u64, so their error is taken from v.
        std::string got = v ? p.finish().error().message() : v.error().message();
        EXPECT_EQ(got, want) << text;
    }
}

TEST(JsonReader, EnumsAndVariants) {
    Parser p(R"("nvme")");
    auto e = p.read_enum({"apple_fabric", "usb", "other"});
    ASSERT_FALSE(e);
    // The description is the bare text, while message() adds the line and column.
    EXPECT_EQ(e.error().description, "unknown variant `nvme`, expected one of `apple_fabric`, `usb`, `other`");
    EXPECT_EQ(unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
    // A value that isn't a string is a type error, and the accepted names aren't listed.
    Parser q("true");
    EXPECT_EQ(q.read_enum({"a"}).error().description, "invalid type: boolean `true`, expected variant identifier");
}

TEST(JsonReader, GenericValuesRoundTrip) {
    const char* text = R"({"a":[1,-2,3.5,"\u00e9\ud83d\ude00",null,true],"b":{}})";
    auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(dump(*v), R"({"a":[1,-2,3.5,"é😀",null,true],"b":{}})");
}

TEST(JsonReader, HostileInputNeverCrashes) {
    // The depth limit must stop this before the input runs out, or the error would be an EOF one.
    std::string deep(100000, '[');
    EXPECT_FALSE(parse(deep));
    EXPECT_EQ(parse(deep).error().description, "recursion limit exceeded");
    // These include surrogates without their partner, a number too large for a double, a leading
    // zero, unfinished values and a lone UTF-8 continuation byte.
    const char* bad[] = {"\"\\ud800\"", "\"\\udc00\"", "1e999", "-", "01", "\"abc", "{\"a\"", "[1,", "nul", "\x80"};
    for (const char* b : bad) EXPECT_FALSE(parse(b)) << b;
    // Every truncation of a valid document fails cleanly.
    std::string doc = R"({"a":[1,2,{"b":"c\n"}],"d":-1.5e3,"e":false})";
    // The whole document has to parse first, or the failures below would prove nothing. Its outer
    // brace closes on the last byte, so no shorter prefix is complete.
    ASSERT_TRUE(parse(doc));
    for (std::size_t n = 0; n < doc.size(); ++n) EXPECT_FALSE(parse(doc.substr(0, n))) << n;
}

TEST(JsonReader, SkipReturnsSpanAndSubParserKeepsPositions) {
    std::string doc = R"({"k":{"x":[1,2]} ,"m":1})";
    Parser p(doc);
    ASSERT_TRUE(p.begin_object("m"));
    std::string key;
    // The key has to be read first, so that skip() then stands at its value.
    ASSERT_TRUE(*p.next_key(key));
    auto span = p.skip();
    ASSERT_TRUE(span);
    // The span is a pair of offsets into doc, begin and end, not a length. Here it is 5 and 16,
    // which leaves out the space after the value.
    EXPECT_EQ(doc.substr(span->first, span->second - span->first), R"({"x":[1,2]})");
    // The sub-parser gets the whole document and the bounds, not a cut-out copy, so its error
    // names column 5 of the document and not column 0.
    Parser sub(doc, span->first, span->second);
    auto r = sub.read_u64();
    EXPECT_EQ(r.error().message(), "invalid type: map, expected u64 at line 1 column 5");
}

}  // namespace json_test
