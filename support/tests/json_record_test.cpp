// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/json_record.hpp"

#include <gtest/gtest.h>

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

}  // namespace json_record_test
