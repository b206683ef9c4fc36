#include "health.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace zelvar;
using namespace zelvar::health;

TEST(HealthHex, ToAndFrom) {
    EXPECT_EQ(to_hex(Bytes{0x00, 0xAB, 0x0F}), "00ab0f");
    EXPECT_EQ(to_hex(Bytes{}), "");
    EXPECT_EQ(from_hex(" 00 AB\n0f "), (Bytes{0x00, 0xAB, 0x0F}));
    // Unicode white space anywhere, even inside a pair.
    EXPECT_EQ(from_hex("0\u00a00\u3000a\u2028b\u0085"), (Bytes{0x00, 0xAB}));
    EXPECT_EQ(from_hex(""), Bytes{});
    EXPECT_EQ(from_hex(" \t\v\f\r\n"), Bytes{});
    for (const char* bad : {"abc", "0g", "0x00", "\u200b00", "00\xff", "\xc2"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

TEST(HealthKeyValues, ReadAndWrite) {
    json::Parser p(R"({"power_on_hours": 10, "extra": {"a": [1]}, "media_errors": null})");
    auto v = read_key_values(p);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, KeyValues{.power_on_hours = 10});

    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"percentage_used": 256})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
        {R"({"bytes_read": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
        {R"({"bytes_read": 1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 18"},
        {R"({"temperature_celsius": -2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 35"},
        {R"({"pending": 1, "pending": 2})", "duplicate field `pending` at line 1 column 24"},
        {R"([1])", "invalid type: sequence, expected struct KeyValues at line 1 column 0"},
    };
    for (const Bad& b : bad) {
        json::Parser q(b.text);
        auto r = read_key_values(q);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().message(), b.error);
    }

    KeyValues all{.temperature_celsius = -40,
                  .percentage_used = 255,
                  .available_spare = 0,
                  .power_on_hours = 1,
                  .power_cycles = 2,
                  .unsafe_shutdowns = 3,
                  .bytes_read = 4,
                  .bytes_written = 5,
                  .media_errors = 6,
                  .reallocated = 7,
                  .pending = 8,
                  .offline_uncorrectable = 9,
                  .reported_uncorrectable = 10,
                  .crc_errors = 11,
                  .error_log_entries = 18446744073709551615u};
    json::Writer w;
    w.begin_object();
    write_members(w, all);
    w.end_object();
    EXPECT_EQ(w.str(),
              R"({"temperature_celsius":-40,"percentage_used":255,"available_spare":0,"power_on_hours":1,)"
              R"("power_cycles":2,"unsafe_shutdowns":3,"bytes_read":4,"bytes_written":5,"media_errors":6,)"
              R"("reallocated":7,"pending":8,"offline_uncorrectable":9,"reported_uncorrectable":10,"crc_errors":11,)"
              R"("error_log_entries":18446744073709551615})");
    json::Parser back(w.str());
    EXPECT_EQ(read_key_values(back).value(), all);
}

TEST(HealthIoStats, ReadsObjectsAndArrays) {
    struct Case {
        const char* text;
        std::optional<IoStats> io;
        const char* error;
    } cases[] = {
        {R"({"bytes_read": 5, "other": "x"})", IoStats{.bytes_read = 5}, ""},
        {"[1, 2, 3]", IoStats{1, 2, 3, 0, 0, 0}, ""},
        {"[]", IoStats{}, ""},
        {"[1, 2, 3, 4, 5, 6]", IoStats{1, 2, 3, 4, 5, 6}, ""},
        {"[1, 2, 3, 4, 5, 6, 7]", {}, "invalid length 7, expected struct IoStats with 6 elements at line 1 column 19"},
        {R"({"read_errors": 1, "read_errors": 1})", {}, "duplicate field `read_errors` at line 1 column 32"},
        {R"({"write_errors": -3})", {}, "invalid value: integer `-3`, expected u64 at line 1 column 19"},
        {"7", {}, "invalid type: integer `7`, expected struct IoStats at line 1 column 1"},
        {"null", {}, "invalid type: null, expected struct IoStats at line 1 column 4"},
    };
    for (const Case& c : cases) {
        json::Parser p(c.text);
        auto r = read_io_stats(p);
        if (c.io) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().message();
            EXPECT_EQ(*r, *c.io) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
    json::Writer w;
    write_json(w, IoStats{.read_errors = 2});
    EXPECT_EQ(
        w.str(),
        R"({"bytes_read":0,"bytes_written":0,"read_errors":2,"write_errors":0,"read_retries":0,"write_retries":0})");
}

TEST(HealthClock, NowIsUnixSeconds) {
    EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(std::time(nullptr)), 2.0);
}
