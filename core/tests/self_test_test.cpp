// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/self_test_records.hpp"

#include <gtest/gtest.h>

#include "core_tests/page_testing.hpp"

namespace self_test_test {

using namespace zelvar;
using namespace zelvar::selftest;

namespace {

using pagetest::read_error;
using pagetest::read_whole;

// Checks that self-test records survive a trip through JSON: they are written with to_json, read
// back and compared with the original, and for the log and the answer the written text itself is
// pinned. The readers run through read_whole, for which read is the shorthand when a Log is
// wanted. Both tests end with a table of malformed inputs whose error text, taken out by
// read_error, must match word for word. The tests share no state, so either can run alone.
json::Read<Log> read(std::string_view text) { return read_whole<Log>(text, read_log); }

}  // namespace

TEST(SelfTestRecords, JsonReadsBackWhatItWrites) {
    // The two entries fill different optional fields: this one has the failing LBA, segment,
    // namespace and status codes but no percentage, the next one only the percentage. A zero that
    // is set, such as the status code type here, is still written, while a false captive and an
    // unset optional are left out.
    Entry nvme{Kind::Extended, false, Outcome::FailedSegment, 7, 1234, {}, 99, 3, 1, 0, 0x81};
    Entry ata{Kind::Conveyance, true, Outcome::InterruptedByReset, 2, 65535, 90, {}, {}, {}, {}, {}};
    const Log log{Progress{Kind::Short, 40}, {nvme, ata}};
    const std::string text = to_json(log);
    EXPECT_EQ(text, R"({"running":{"kind":"short","percent_remaining":40},"entries":[)"
                    R"({"kind":"extended","result":"failed_segment","code":7,"power_on_hours":1234,"failing_lba":99,)"
                    R"("segment":3,"namespace_id":1,"status_code_type":0,"status_code":129},)"
                    R"({"kind":"conveyance","captive":true,"result":"interrupted_by_reset","code":2,)"
                    R"("power_on_hours":65535,"percent_remaining":90}]})");
    auto back = read(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, log);
    // An unknown key is skipped, and an entry without keys reads as a default Entry.
    EXPECT_EQ(read(R"({"entries":[{}],"extra":1})")->entries, std::vector<Entry>{Entry{}});

    const Capability cap{{Kind::Short, Kind::Extended}, 2, {}, 7};
    auto cap_back = read_whole<Capability>(to_json(cap), read_capability);
    ASSERT_TRUE(cap_back);
    EXPECT_EQ(*cap_back, cap);
    // An estimate counts only for a kind the drive offers.
    EXPECT_EQ(cap.minutes(Kind::Short), 2u);
    EXPECT_EQ(cap.minutes(Kind::Extended), std::nullopt);
    // The 7 minutes survive the round trip but aren't given out, because this kind isn't in the
    // offered list. Extended is the opposite case: offered, but without an estimate.
    EXPECT_EQ(cap.minutes(Kind::Conveyance), std::nullopt);
    EXPECT_TRUE(cap.offers(Kind::Extended));
    EXPECT_FALSE(cap.offers(Kind::Conveyance));

    // The 300 doesn't fit in eight bits and is refused rather than wrapped to 44.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"entries":[{"kind":"long"}]})",
         "unknown variant `long`, expected one of `offline`, `short`, `extended`, `conveyance`, `selective`, "
         "`vendor_specific`, `unknown`"},
        {R"({"entries":[{"code":1,"code":2}]})", "duplicate field `code`"},
        {R"({"running":{"percent_remaining":300}})", "invalid value: integer `300`, expected u8"},
        {R"({"entries":{}})", "invalid type: map, expected a sequence"},
    };
    for (auto [text_in, want] : errors) EXPECT_EQ(read_error(read(text_in)), want) << text_in;
}

// The interface's answer to a self-test command: `refused` exactly when the command wasn't taken, even
// an empty sentence, and read back as written.
TEST(SelfTestRecords, AnswerReadsBackByteForByte) {
    const std::pair<Answer, const char*> written[] = {
        {{true, ""}, R"({"done":true})"},
        {{false, "\u201cT7\u201d is asleep: wake it to start a self-test."},
         "{\"done\":false,\"refused\":\"\u201cT7\u201d is asleep: wake it to start a self-test.\"}"},
        {{false, ""}, R"({"done":false,"refused":""})"},
    };
    for (const auto& [answer, text] : written) {
        SCOPED_TRACE(text);
        EXPECT_EQ(to_json(answer), text);
        auto back = read_whole<Answer>(text, read_answer);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, answer);
    }
    // A done answer has no refusal: one given beside it is dropped.
    const auto done = read_whole<Answer>(R"({"refused":"x","done":true,"extra":[1]})", read_answer);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (Answer{true, ""}));

    // What is required depends on done: false needs a refusal beside it, true needs none. A null
    // refusal is a wrong type, not a missing field.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"refused":"no"})", "missing field `done`"},
        {R"({"done":false})", "missing field `refused`"},
        {R"({"done":false,"refused":null})", "invalid type: null, expected a string"},
        {R"({"done":true,"done":false})", "duplicate field `done`"},
        {R"({"done":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    };
    for (auto [text_in, want] : errors)
        EXPECT_EQ(read_error(read_whole<Answer>(text_in, read_answer)), want) << text_in;
}

}  // namespace self_test_test
