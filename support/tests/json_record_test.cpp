// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace json_record_test {

using namespace zelvar::json;

namespace {

struct Limits {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

struct Probe {
    std::string name;
    std::optional<std::uint64_t> bytes;
    Limits limits;
    std::vector<std::string> tags;
};

constexpr Record kLimits{
    "struct Limits",
    field<&Limits::low>("low"),
    field<&Limits::high>("high"),
};

constexpr auto kProbe = record("struct Probe", field<&Probe::name>("name").required(),
                               field<&Probe::bytes>("byte_count").omit_empty(), lift<&Probe::limits>(kLimits),
                               field<&Probe::tags>("tags"));

// Another file's names for the same members, in its own order, without the tags.
constexpr auto kProbeFile =
    renamed(kProbe, {{"byte_count", "byteCount"}, {"name", "probeName"}, {"high", "highMark"}, {"low", "low"}});

Probe full() { return {"sda", 512, {1, 9}, {"a", "b"}}; }

}  // namespace

TEST(JsonRecordRenamed, WritesTheViewsNamesInItsOrderAndLeavesOutWhatItDoesntName) {
    EXPECT_EQ(to_text(full(), kProbe), R"({"name":"sda","byte_count":512,"low":1,"high":9,"tags":["a","b"]})");
    EXPECT_EQ(to_text(full(), kProbeFile), R"({"byteCount":512,"probeName":"sda","highMark":9,"low":1})");
    // A member omitted when empty stays omitted under its new name.
    Probe bare = full();
    bare.bytes.reset();
    EXPECT_EQ(to_text(bare, kProbeFile), R"({"probeName":"sda","highMark":9,"low":1})");
}

TEST(JsonRecordRenamed, ReadsByTheViewsNamesOnly) {
    Parser p(R"({"probeName":"sdb","byteCount":7,"highMark":3,"tags":["x"],"name":"ignored"})");
    Probe out;
    ASSERT_TRUE(kProbeFile.read(p, out));
    EXPECT_EQ(out.name, "sdb");
    EXPECT_EQ(out.bytes, 7u);
    EXPECT_EQ(out.limits.high, 3u);
    EXPECT_TRUE(out.tags.empty());  // the view doesn't name them: skipped as any unknown key
}

TEST(JsonRecordRenamed, KeepsTheTablesReadersAndMarks) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"byteCount":1})", "missing field `probeName` at line 1 column 15"},
        {R"({"probeName":"a","probeName":"b"})", "duplicate field `probeName` at line 1 column 28"},
        {R"({"probeName":"a","low":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
        {R"([])", "invalid type: sequence, expected struct Probe at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        Parser p(text);
        Probe out;
        const Status st = kProbeFile.read(p, out);
        ASSERT_FALSE(st) << text;
        EXPECT_EQ(st.error().message(), message) << text;
    }
}

// A caller that walks the object itself reads a member by its name in the view.
TEST(JsonRecordRenamed, ReadsOneMemberByName) {
    Parser p(R"("sdc")");
    Probe out;
    std::uint64_t seen = 0;
    ASSERT_TRUE(read_member_named(kProbeFile, p, "probeName", 0, out, seen));
    EXPECT_EQ(out.name, "sdc");
    EXPECT_TRUE(check_required(p, kProbeFile.names(), kProbeFile.required(), seen));
}

// What a file's reader says of a damaged document (the refusal's fault) holds no byte of it: not
// a value of the wrong kind, not a name given for an enumeration, not a key of a map, wherever the
// damage lies; the reader's description, for the one who sent a request, may quote them.
TEST(JsonRecordFault, SaysTheDamageAndWhereButNothingOfTheDocument) {
    enum class Kind { disk, stick };
    static const std::vector<std::string_view> kKinds{"disk", "stick"};
    struct Member {
        Probe probe;
        Kind kind = Kind::disk;
    };
    static constexpr Record kMember{
        "struct Member",
        field<&Member::probe>("probe", kProbe).required(),
        field<&Member::kind>("kind", Names{&kKinds}),
    };
    // The file: members by key, as the history's drives and the record files are.
    const auto read_file = [](std::string_view text) -> Status {
        Parser p(text);
        ZV_TRY(p.begin_object("a map"));
        std::vector<std::string> keys;
        std::string key;
        for (;;) {
            ZV_TRY_ASSIGN(bool more, p.next_key(key));
            if (!more) return p.finish();
            if (std::find(keys.begin(), keys.end(), key) != keys.end())
                return zelvar::fail(duplicate_key(p, key, p.key_end()));
            keys.push_back(key);
            Member m;
            ZV_TRY(kMember.read(p, m));
        }
    };
    const std::string ok = R"({"probe": {"name": "sda"}})";
    const struct {
        std::string text;
        const char* fault;
    } cases[] = {
        {R"("SECRET")", "a string where an object was expected at line 1 column 8"},
        {R"({"SECRET": 31337})", "an integer where a member was expected at line 1 column 16"},
        {R"({"SECRET": {"probe": "SECRET"}})",
         "member `probe`: a string where a probe was expected at line 1 column 29"},
        {R"({"SECRET": {"probe": {"name": 31337}}})",
         "member `probe.name`: an integer where a string was expected at line 1 column 35"},
        {R"({"SECRET": {"probe": {"name": "a", "byte_count": "SECRET"}}})",
         "member `probe.byte_count`: a string where a whole number from 0 to 18446744073709551615 was expected at "
         "line 1 column 57"},
        {R"({"SECRET": {"probe": {"name": "a", "low": 31337.5}}})",
         "member `probe.low`: a number with a fraction where a whole number from 0 to 4294967295 was expected at line "
         "1 column 49"},
        {R"({"SECRET": {"probe": {"name": "a", "high": 3133700000000}}})",
         "member `probe.high`: an integer out of range where a whole number from 0 to 4294967295 was expected at line "
         "1 column 56"},
        {R"({"SECRET": {"probe": {"name": "a", "tags": [true]}}})",
         "member `probe.tags`: true or false where a string was expected at line 1 column 48"},
        {R"({"a": {"probe": {"name": "b"}, "kind": "SECRET"}})",
         "member `kind`: an unknown name where one of `disk`, `stick` was expected at line 1 column 47"},
        {R"({"SECRET": {"probe": {"byte_count": 31337}}})", "member `probe`: missing field `name` at line 1 column 42"},
        {R"({"SECRET": )" + ok + R"(, "SECRET": )" + ok + "}", "a key given twice at line 1 column 47"},
        {R"({"SECRET": {"SECRET": 1}})", "missing field `probe` at line 1 column 24"},
        {R"({"SECRET": )" + ok + R"(} "SECRET")", "trailing characters at line 1 column 40"},
    };
    for (const auto& c : cases) {
        const Status st = read_file(c.text);
        ASSERT_FALSE(st) << c.text;
        EXPECT_EQ(st.error().fault(), c.fault) << c.text;
        EXPECT_EQ(st.error().fault().find("SECRET"), std::string::npos) << c.text;
        EXPECT_EQ(st.error().fault().find("31337"), std::string::npos) << c.text;
    }
    // The description, for a request's sender, still says what it found.
    EXPECT_NE(read_file(R"({"a": {"probe": {"name": "b"}, "kind": "SECRET"}})").error().message().find("SECRET"),
              std::string::npos);
}

}  // namespace json_record_test
