// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/FileJSON.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace bridge_file_json_test {

using namespace halvora;
namespace json = zelvar::json;

namespace {

// A small record that stands in for a file's entries. The defaulted comparison lets the last test
// compare whole maps of them.
struct Seen {
    std::string name;
    double when = 0;
    std::optional<std::string> place;
    bool operator==(const Seen&) const = default;
};

// The text at the top is what a refusal calls the record, as in "a list where a drive seen was
// expected". A missing name or when is refused, while place may be missing or null and is left out
// when it has no value.
constexpr json::Record kSeen{
    "a drive seen",
    json::field<&Seen::name>("name", FileJSON::kText).required(),
    json::field<&Seen::when>("when", FileJSON::kFinite).required(),
    json::field<&Seen::place>("place", FileJSON::kText).omit_empty(),
};
// Describes the whole file: an object whose keys are free and whose values each follow kSeen.
constexpr auto kSeenFile = FileJSON::keyedBy(kSeen);

using SeenFile = std::map<std::string, Seen>;

// Gives nullopt when a value can't be written, so a caller never gets half a file.
std::optional<std::string> encode(const SeenFile& seen, FileJSON::Layout layout) {
    return FileJSON::text([&](json::Writer& w) { kSeenFile.write(w, seen); }, layout);
}

}  // namespace

// The files' own layout: members sorted at every level, fractions in the form they always had.
TEST(FileJSONTest, LaysOutAsTheFilesAlwaysWere) {
    // Exponents get a sign and at least two digits: 1e20 becomes 1e+20 and 1.5e-7 becomes 1.5e-07.
    // 0.0001 stays plain while 0.00001 turns into 1e-05. Whole numbers such as -3 gain no
    // fraction, and 2.0 keeps its own.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"b":1,"a":{"z":[],"y":{}}})", R"({"a":{"y":{},"z":[]},"b":1})"},
        {R"([2.0,0.5,1e20,1.5e-7,0.0001,0.00001,-0.0,1e15,123456789012345.6])",
         R"([2.0,0.5,1e+20,1.5e-07,0.0001,1e-05,-0.0,1e+15,123456789012345.6])"},
        {R"({"t":"a/b \"q\"","n":null,"i":-3})", R"({"i":-3,"n":null,"t":"a/b \"q\""})"},
    };
    for (const auto& [compact, laid] : cases) EXPECT_EQ(FileJSON::laidOut(compact, FileJSON::kCompact), laid);

    // Unlike the compact layout, this one indents by two spaces and escapes the slash. An empty
    // object stays on one line.
    EXPECT_EQ(FileJSON::laidOut(R"({"b":[1,"/"],"a":{}})", FileJSON::kRecordFile),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"\\/\"\n  ]\n}");
}

TEST(FileJSONTest, AValueTheFileCantHoldWritesNothing) {
    // The whole number 2 is held as a double and so is written as 2.0; the absent place is left
    // out.
    EXPECT_EQ(encode({{"k", {"sda", 2, std::nullopt}}}, FileJSON::kCompact), R"({"k":{"name":"sda","when":2.0}})");
    // Infinity has no JSON form, and the byte 0xff in the next line isn't UTF-8. Either one makes
    // the whole text nullopt, not just the entry.
    EXPECT_FALSE(encode({{"k", {"sda", std::numeric_limits<double>::infinity(), std::nullopt}}}, FileJSON::kCompact));
    EXPECT_FALSE(encode({{"k", {"\xff", 2, std::nullopt}}}, FileJSON::kCompact));
}

// A refusal names the member where reading stopped, by the record's name for it, and the kind of
// damage, but nothing of the text: not a value, not a key of the file's.
TEST(FileJSONTest, ARefusalNamesTheMemberAndNothingOfTheText) {
    // The column tells where reading stopped. A missing name is only known at the closing brace of
    // its object, so for the second text that is column 15, not the place where the member was
    // expected.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"k":{"name":"sda","when":"now"}})",
         "member `when`: a string where a number was expected at line 1 column 31"},
        {R"({"k":{"when":1}})", "missing field `name` at line 1 column 15"},
        {R"({"k":{"name":"a","when":1},"l":[]})", "a list where a drive seen was expected at line 1 column 31"},
        {R"([])", "a list where an object was expected at line 1 column 0"},
        {R"({"k":)", "The text isn't valid JSON: EOF while parsing a value at line 1 column 5"},
    };
    for (const auto& [text, message] : cases) {
        try {
            FileJSON::decode<SeenFile>(text, kSeenFile);
            // Reached when no exception came. It records the failure and lets the loop go on with
            // the other texts, where FAIL would return from the test.
            ADD_FAILURE() << text;
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
    EXPECT_EQ(FileJSON::decode<SeenFile>(R"({"k":{"name":"sda","when":2,"place":null}})", kSeenFile),
              (SeenFile{{"k", {"sda", 2, std::nullopt}}}));
}

}  // namespace bridge_file_json_test
