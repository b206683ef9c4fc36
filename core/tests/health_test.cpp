// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/health.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "health/history.hpp"
#include "os/locked_file.hpp"

namespace health_test {

using namespace zelvar;
using namespace zelvar::health;

// Tests the drive health code from its smallest parts upward: hex and JSON conversion first, then
// build_report turning raw pages into a report, then with_history judging a report against samples
// saved in a file. Helpers encode known records into raw pages, so an expected value can be traced
// back to the field that was set. Tests of the history file work under a TempPath of their own and
// call with_history repeatedly with later times, because trends exist only once an earlier call
// has saved a sample. The last ones make saves fail, run checks in parallel threads and hold the
// file's lock from another process.
TEST(HealthHex, ToAndFrom) {
    EXPECT_EQ(to_hex(Bytes{0x00, 0xAB, 0x0F}), "00ab0f");
    EXPECT_EQ(to_hex(Bytes{}), "");
    // White space may stand anywhere and letter case doesn't matter on the way in, while to_hex
    // writes lower case without separators.
    EXPECT_EQ(from_hex(" 00 AB\n0f "), (Bytes{0x00, 0xAB, 0x0F}));
    // Unicode white space anywhere, even inside a pair.
    EXPECT_EQ(from_hex("0\u00a00\u3000a\u2028b\u0085"), (Bytes{0x00, 0xAB}));
    // No digits at all is a valid, empty value and not a failure; the next line expects the same
    // of white space alone.
    EXPECT_EQ(from_hex(""), Bytes{});
    EXPECT_EQ(from_hex(" \t\v\f\r\n"), Bytes{});
    // Each input breaks one rule: an odd number of digits, a letter that isn't a hex digit, a 0x
    // prefix, a zero width space (which Unicode doesn't count as white space), and bytes that
    // aren't valid UTF-8.
    for (const char* bad : {"abc", "0g", "0x00", "\u200b00", "00\xff", "\xc2"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

TEST(HealthKeyValues, ReadAndWrite) {
    // An unknown member is skipped whole, nested values included, and a null leaves its member
    // unset, so only the hours remain to compare.
    json::Parser p(R"({"power_on_hours": 10, "extra": {"a": [1]}, "media_errors": null})");
    auto v = read_key_values(p);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, KeyValues{.power_on_hours = 10});

    // The column is where the parser stood when it gave up: 256 ends at column 23, and the second
    // `pending` is refused at its closing quote, column 24, before its value is read. A wrong
    // outer type is refused with nothing consumed, at column 0.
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

    // Every member is set so that a forgotten one shows up in the text or in the round trip. The
    // numbers include the ends of their types, 255 for u8 and 2^64 - 1 for u64, which a detour
    // through a double would round.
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
    // write_members writes members only, so the caller has to open and close the object around it.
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
        // Empty means the text must be refused with `error`. IoStats{} is not empty: it is the
        // expected result of reading "[]", with its counters at their defaults.
        std::optional<IoStats> io;
        const char* error;
    } cases[] = {
        {R"({"bytes_read": 5, "other": "x"})", IoStats{.bytes_read = 5}, ""},
        {"[1, 2, 3]", IoStats{1, 2, 3, std::nullopt, std::nullopt, std::nullopt}, ""},
        {"[]", IoStats{}, ""},
        {"[1, 2, 3, 4, 5, 6]", IoStats{1, 2, 3, 4, 5, 6}, ""},
        // What nothing counted is none, never 0; a count an older file wrote as 0 stays 0.
        {R"({"bytes_read": 5, "read_errors": null, "write_errors": 0})", IoStats{.bytes_read = 5, .write_errors = 0},
         ""},
        {"[1, 2, null, 0]", IoStats{1, 2, std::nullopt, 0, std::nullopt, std::nullopt}, ""},
        // A recording names the system that counted, after the six counters.
        {R"({"bytes_read": 5, "read_errors": 3, "counted_by": "macOS"})",
         IoStats{.bytes_read = 5, .read_errors = 3, .counted_by = "macOS"}, ""},
        {R"([1, 2, 3, 0, null, null, "macOS"])", IoStats{1, 2, 3, 0, std::nullopt, std::nullopt, "macOS"}, ""},
        {R"([1, 2, 3, 4, 5, 6, "macOS", 8])", {},
         "invalid length 8, expected struct IoStats with 7 elements at line 1 column 28"},
        {R"({"read_errors": 1, "read_errors": 1})", {}, "duplicate field `read_errors` at line 1 column 32"},
        {R"({"write_errors": -3})", {}, "invalid value: integer `-3`, expected u64 at line 1 column 19"},
        {"7", {}, "invalid type: integer `7`, expected struct IoStats at line 1 column 1"},
        {"null", {}, "invalid type: null, expected struct IoStats at line 1 column 4"},
    };
    for (const Case& c : cases) {
        json::Parser p(c.text);
        auto r = read_io_stats(p);
        // Chooses between the two kinds of case; the message is compared only where a failure is
        // expected, so successful cases leave it blank.
        if (c.io) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().message();
            EXPECT_EQ(*r, *c.io) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
    json::Writer w;
    // The two byte counts are written even when they are 0, but error counters that were never
    // counted are left out, which keeps "not counted" apart from a counted 0.
    write_json(w, IoStats{.read_errors = 2});
    EXPECT_EQ(w.str(), R"({"bytes_read":0,"bytes_written":0,"read_errors":2})");
}

TEST(HealthClock, NowIsUnixSeconds) {
    // The clock is read twice, so a second may tick over between the reads; the tolerance of 2
    // absorbs that.
    EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(std::time(nullptr)), 2.0);
}

// ---------------------------------------------------------------- building reports

namespace {

// Rotational by default, so a test can see when the pages themselves change the medium. The key
// "M|S" is also the name under which the history tests look up their samples.
model::Drive drive(model::Medium medium = model::Medium::Rotational) {
    model::Drive d;
    d.id = "disk4";
    d.key = "M|S";
    d.model = "M";
    d.medium = medium;
    return d;
}

// Encodes the log and then cuts or pads it to `size`. The padding is 0xEE and not 0, so that bytes
// beyond the real page would be noticed if they reached the report.
Bytes nvme_log(std::size_t size = 512) {
    nvme::SmartLog log;
    log.temperature_celsius = 44;
    log.percentage_used = 7;
    log.available_spare = 98;
    log.data_units_written = 2;
    log.power_on_hours = 1000;
    log.media_errors = 0;
    log.error_log_entries = 5;
    Bytes page = to_bytes(log);
    page.resize(size, 0xEE);
    return page;
}

// Attributes and thresholds are encoded together, so the two pages agree. Without `identify` the
// page is absent, which is a different input from an Identify page that names no model.
RawHealth::Ata ata_pages(const std::vector<ata::Attribute>& attributes, std::optional<ata::Identify> identify = {}) {
    auto [data, thresholds] = ata::encode_attributes(attributes);
    RawHealth::Ata raw{data, thresholds, std::nullopt, std::nullopt, std::nullopt};
    if (identify) raw.identify = to_bytes(*identify);
    return raw;
}

// `value` is the normalised figure, used for life left and spare, while `raw` holds the count or
// the temperature. A test sets the one its value is derived from.
ata::Attribute attr(std::uint8_t id, std::uint8_t value, std::uint64_t raw = 0) {
    ata::Attribute a;
    a.id = id;
    a.value = value;
    a.raw = raw;
    return a;
}

// A rate of 0 says nothing about the medium, 1 marks a solid state drive, and a real speed such as
// 7200 marks a disk.
ata::Identify identify(const char* model, std::uint16_t rpm = 0) {
    ata::Identify id;
    id.model = model;
    id.rotation_rate = rpm;
    return id;
}

}  // namespace

TEST(HealthBuild, ShortNvmeLogGivesAReportWithoutData) {
    // 511 bytes is one short of a whole log. The Identify pages have their full size, yet nothing
    // of them is reported: without the log the source is none, no hex is kept, and the medium
    // stays as it was classified.
    const HealthReport r =
        build_report(drive(), RawHealth{RawHealth::Nvme{nvme_log(511), Bytes(4096), Bytes(4096), std::nullopt}},
                     std::nullopt, 1700000000);
    EXPECT_EQ(to_json(r),
              R"({"drive_id":"disk4","drive_key":"M|S","model":"M","medium":"rotational","time":1700000000,)"
              R"("source":"none","unavailable":{"reason":"The drive answered with an incomplete health log.",)"
              R"("cause":"io"},)"
              R"("values":{},"assessment":{"verdict":"unknown","headline":)"
              R"("The drive answered with an incomplete health log.","reasons":[]}})");
}

TEST(HealthBuild, NvmePages) {
    nvme::IdentifyController id;
    id.model = "Fast SSD";
    // A namespace page of 384 bytes is the shortest that is accepted; the same page cut to 383 is
    // ignored further down.
    Bytes ns(384);
    ns[0] = 8;  // eight blocks of 512 bytes
    const HealthReport r =
        build_report(drive(), RawHealth{RawHealth::Nvme{nvme_log(600), to_bytes(id), ns, std::nullopt}},
                     IoStats{.bytes_read = 9}, 5);
    EXPECT_EQ(r.source, health::Source::Nvme);
    // The drive was passed in as rotational; a readable NVMe log overrides that.
    EXPECT_EQ(r.medium, model::Medium::Ssd);
    ASSERT_TRUE(r.nvme);
    EXPECT_EQ(r.nvme->identify->model, "Fast SSD");
    EXPECT_EQ(r.nvme->namespace_->size_bytes, 4096u);
    // The log was passed in with 600 bytes, and only the first 512 are kept, so none of the 0xEE
    // padding appears.
    EXPECT_EQ(r.raw_hex, to_hex(nvme_log(512)));
    // NVMe counts data in units of 1000 blocks of 512 bytes, so 2 units make 2 * 512000 = 1024000
    // bytes. Counters the log holds as 0 are reported as 0, while those NVMe has no field for,
    // such as `pending`, stay unset.
    EXPECT_EQ(r.values, (KeyValues{.temperature_celsius = 44,
                                   .percentage_used = 7,
                                   .available_spare = 98,
                                   .power_on_hours = 1000,
                                   .power_cycles = 0,
                                   .unsafe_shutdowns = 0,
                                   .bytes_read = 0,
                                   .bytes_written = 1024000,
                                   .media_errors = 0,
                                   .error_log_entries = 5}));
    EXPECT_EQ(r.assessment.verdict, verdict::Verdict::Good);

    const std::string json = to_json(r);
    auto parsed = json::parse(json);
    ASSERT_TRUE(parsed);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed->as_object()) keys.push_back(k);
    // Compares the order as well as the set of members, so moving or adding one in the writer
    // fails here. Parts that don't apply, such as `ata`, `unavailable` and `trends`, must be
    // absent altogether.
    EXPECT_EQ(keys, (std::vector<std::string>{"drive_id", "drive_key", "model", "medium", "time", "source", "nvme",
                                              "io_since_boot", "values", "temperature_limits", "assessment",
                                              "drive_self_test", "raw_hex"}));
    keys.clear();
    for (const auto& [k, v] : parsed->find("nvme")->as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"smart", "identify", "namespace"}));

    // Short Identify pages leave their records out.
    ns.resize(383);
    // 4095 and 383 are each one byte short of a full page. Only the record of the short page is
    // lost; the log still gives a report and still settles the medium.
    const HealthReport bare =
        build_report(drive(model::Medium::Unknown),
                     RawHealth{RawHealth::Nvme{nvme_log(), Bytes(4095), ns, std::nullopt}}, std::nullopt, 5);
    EXPECT_FALSE(bare.nvme->identify);
    EXPECT_FALSE(bare.nvme->namespace_);
    EXPECT_EQ(bare.medium, model::Medium::Ssd);
    EXPECT_EQ(to_json(bare).find("\"identify\""), std::string::npos);
}

TEST(HealthBuild, AtaKeyValues) {
    // 32 * 1024 * 1024 bytes, the unit in which the cases for an Intel model count attributes 241
    // and 242.
    constexpr std::uint64_t kMiB32 = 33554432;
    // One row per rule for turning attributes into values. `classified` is the medium the drive
    // comes in with, and `medium` is the one the report must end up with after the Identify page
    // has had its say.
    struct Case {
        const char* name;
        model::Medium classified;
        // Attributes 241 and 242 depend on the model: a raw 1000 is 1000 * 33554432 bytes for an
        // Intel drive, whatever the case of its name, and 1000 * 512 = 512000 without an Identify
        // page. A raw 2^47 in 32 MiB units would be 2^72, so it stops at the largest 64-bit
        // number.
        RawHealth::Ata raw;
        // Settled before the values are worked out: attribute 231 at 90 gives 100 - 90 = 10
        // percent used on a solid state drive, and nothing once a rate of 7200 has turned the same
        // drive into a disk.
        model::Medium medium;
        // Temperature is the low part of the raw number: 0x2D0029 ends in 0x29, which is 41. An
        // out-of-range 231 gives way to 233, where 97 left means 3 used, but a 232 of 120 blocks
        // the fallback to 170. Of two attributes 5 the first counts, and 174 wins over 192 even
        // when listed later.
        KeyValues values;
    } cases[] = {
        {"intel in lower case counts 32 MiB units",
         model::Medium::Unknown,
         ata_pages({attr(241, 100, 1000)}, identify("intel ssd")),
         model::Medium::Unknown,
         {.bytes_written = 1000 * kMiB32}},
        {"no identify counts 512 bytes",
         model::Medium::Unknown,
         ata_pages({attr(241, 100, 1000)}),
         model::Medium::Unknown,
         {.bytes_written = 512000}},
        {"bytes saturate",
         model::Medium::Unknown,
         ata_pages({attr(242, 100, 1ull << 47)}, identify("INTEL")),
         model::Medium::Unknown,
         {.bytes_read = UINT64_MAX}},
        {"life left from 233 when 231 is out of range",
         model::Medium::Ssd,
         ata_pages({attr(231, 255), attr(233, 97)}),
         model::Medium::Ssd,
         {.percentage_used = 3}},
        {"no life on a disk", model::Medium::Rotational, ata_pages({attr(231, 90)}), model::Medium::Rotational, {}},
        {"rotation rate corrects ssd",
         model::Medium::Ssd,
         ata_pages({attr(231, 90)}, identify("x", 7200)),
         model::Medium::Rotational,
         {}},
        {"rotation rate 1 makes an ssd",
         model::Medium::Rotational,
         ata_pages({attr(231, 90)}, identify("x", 1)),
         model::Medium::Ssd,
         {.percentage_used = 10}},
        {"rotation rate 0 keeps the medium",
         model::Medium::Ssd,
         ata_pages({attr(231, 90)}, identify("x", 0)),
         model::Medium::Ssd,
         {.percentage_used = 10}},
        {"temperature falls back to 190",
         model::Medium::Unknown,
         ata_pages({attr(190, 59, 0x2D0029)}),
         model::Medium::Unknown,
         {.temperature_celsius = 41}},
        {"temperature prefers 194",
         model::Medium::Unknown,
         ata_pages({attr(190, 59, 41), attr(194, 60, 0x140021)}),
         model::Medium::Unknown,
         {.temperature_celsius = 33}},
        {"232 above 100 does not fall back",
         model::Medium::Unknown,
         ata_pages({attr(232, 120), attr(170, 90)}),
         model::Medium::Unknown,
         {}},
        {"170 stands in for a missing 232",
         model::Medium::Unknown,
         ata_pages({attr(170, 90)}),
         model::Medium::Unknown,
         {.available_spare = 90}},
        {"counters",
         model::Medium::Unknown,
         ata_pages({attr(9, 100, 5000), attr(12, 100, 12), attr(192, 100, 7), attr(5, 100, 1), attr(197, 100, 2),
                    attr(198, 100, 3), attr(187, 100, 4), attr(199, 100, 6), attr(5, 100, 99)}),
         model::Medium::Unknown,
         {.power_on_hours = 5000,
          .power_cycles = 12,
          .unsafe_shutdowns = 7,
          .reallocated = 1,
          .pending = 2,
          .offline_uncorrectable = 3,
          .reported_uncorrectable = 4,
          .crc_errors = 6}},
        {"174 before 192",
         model::Medium::Unknown,
         ata_pages({attr(192, 100, 7), attr(174, 100, 8)}),
         model::Medium::Unknown,
         {.unsafe_shutdowns = 8}},
    };
    for (const Case& c : cases) {
        // No I/O counters and time 0, so the values can come from the attributes alone.
        const HealthReport r = build_report(drive(c.classified), RawHealth{c.raw}, std::nullopt, 0);
        EXPECT_EQ(r.source, health::Source::Ata) << c.name;
        EXPECT_EQ(r.medium, c.medium) << c.name;
        // Compares whole records, so a value filled in from an attribute that shouldn't supply it
        // fails as surely as a missing one.
        EXPECT_EQ(r.values, c.values) << c.name;
    }
}

TEST(HealthBuild, AtaPagesChecksumAndRawHex) {
    RawHealth::Ata raw = ata_pages({attr(5, 100, 12)}, identify("Disk"));
    raw.threshold_exceeded = false;
    // The high half of this byte is the result of the last self-test, 7 here, which appears below
    // as `self_test_code` and as a failure in reading.
    raw.smart_data[363] = 0x73;
    // The 512 bytes must add up to 0 modulo 256. Adding 0x73 at byte 363 is balanced by taking
    // 0x73 off the last byte, and the cast lets that wrap below 0.
    raw.smart_data[511] = static_cast<std::uint8_t>(raw.smart_data[511] - 0x73);
    const HealthReport r = build_report(drive(), RawHealth{raw}, std::nullopt, 0);
    ASSERT_TRUE(r.ata);
    EXPECT_TRUE(r.ata->checksum_ok);
    EXPECT_EQ(r.ata->self_test, "The last self-test failed (read)");
    EXPECT_EQ(r.ata->identify->model, "Disk");
    // Both pages are kept, data first: 2 * 512 bytes at two digits each make the 2048 characters
    // checked next.
    EXPECT_EQ(r.raw_hex, to_hex(raw.smart_data) + to_hex(raw.thresholds));
    EXPECT_EQ(r.raw_hex->size(), 2048u);
    EXPECT_EQ(r.assessment.verdict, verdict::Verdict::Watch);
    // The pages carry two troubles, 12 reallocated sectors and a failed self-test, while the
    // drive's own threshold check passed.
    EXPECT_EQ(r.assessment.reasons.size(), 2u);

    std::string json = to_json(r);
    EXPECT_NE(json.find(R"("ata":{"attributes":[{"id":5,"name":"Reallocated sectors")"), std::string::npos) << json;
    EXPECT_NE(
        json.find(
            R"j("threshold_exceeded":false,"self_test":"The last self-test failed (read)","self_test_code":7,"identify":{)j"),
        std::string::npos);
    EXPECT_NE(
        json.find(R"("checksum_ok":true},"values":{"reallocated":12},"temperature_limits":{"warning_celsius":55})"),
        std::string::npos)
        << json;

    // Less than a full page: no attribute is read from it and its checksum counts as wrong, yet
    // the report still has its `ata` part.
    raw.smart_data.resize(500);
    raw.thresholds.clear();
    // Unset differs from false: a drive that gave no answer leaves the member out of the JSON,
    // where false was written above.
    raw.threshold_exceeded.reset();
    const HealthReport short_pages = build_report(drive(), RawHealth{raw}, std::nullopt, 0);
    EXPECT_FALSE(short_pages.ata->checksum_ok);
    EXPECT_TRUE(short_pages.ata->attributes.empty());
    EXPECT_EQ(to_json(short_pages).find("threshold_exceeded"), std::string::npos);
}

TEST(HealthBuild, UnavailablePassesThrough) {
    const HealthReport r =
        build_report(drive(model::Medium::Ssd), RawHealth{Unavailable{"The drive is asleep.", "gone"}},
                     IoStats{.read_errors = 2, .write_errors = 1}, 9);
    EXPECT_EQ(r.source, health::Source::None);
    EXPECT_EQ(r.medium, model::Medium::Ssd);
    EXPECT_FALSE(r.raw_hex);
    // Without any health data, I/O errors the system has counted still outrank the reason as
    // headline: 2 reading + 1 writing = 3. The reason itself stays in `unavailable`.
    EXPECT_EQ(r.assessment.headline,
              "Linux has seen 3 I/O errors on this drive since it was connected (2 reading, 1 writing).");
    const std::string json = to_json(r);
    EXPECT_NE(json.find(R"("unavailable":{"reason":"The drive is asleep.","detail":"gone"},"io_since_boot":{)"),
              std::string::npos);
}

// Feeds cut and scribbled pages through the whole path from build_report to JSON. What the report
// says is left open; it only has to come out as JSON that parses.
TEST(HealthBuild, DamagedPagesNeverCrash) {
    // A fixed seed repeats the same damage on every run, so the round number printed on failure is
    // enough to find the input again.
    std::mt19937 rng(7);
    const Bytes nvme = nvme_log();
    const RawHealth::Ata ata = ata_pages({attr(5, 1, 3), attr(194, 100, 40), attr(231, 5)}, identify("INTEL", 1));
    for (int round = 0; round < 300; ++round) {
        auto damage = [&](Bytes b) {
            // Half of the time the page is cut to between 0 and its full size.
            if (rng() % 2) b.resize(rng() % (b.size() + 1));
            // Overwrites up to 7 bytes. The test for an empty page has to come before the index,
            // since a remainder by size 0 is undefined.
            for (int i = rng() % 8; i > 0 && !b.empty(); --i) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            return b;
        };
        // A fresh copy each round, so damage doesn't pile up and `a.identify` is set whenever it
        // is dereferenced.
        RawHealth::Ata a = ata;
        a.smart_data = damage(a.smart_data);
        a.thresholds = damage(a.thresholds);
        a.identify = damage(*a.identify);
        // The loop variable is a copy because elements of an initializer list are const; that is
        // what makes moving from it below work.
        for (RawHealth raw : {RawHealth{RawHealth::Nvme{damage(nvme), damage(Bytes(4096, 0x41)),
                                                        damage(Bytes(384, 0xFF)), std::nullopt}},
                              RawHealth{a}}) {
            // Counters and time at their limits: the sum of the two error counts doesn't fit in 64
            // bits, and nothing can be added to the time without overflow.
            const HealthReport r =
                build_report(drive(), std::move(raw), IoStats{UINT64_MAX, 1, UINT64_MAX, UINT64_MAX}, INT64_MAX);
            ASSERT_TRUE(json::parse(to_json(r))) << round;
        }
    }
}

// ---------------------------------------------------------------- reports joined to the history file

namespace {
// A path in a folder of its own that is removed with the test.
class TempPath {
public:
    // The process id keeps test processes running side by side apart, and the counter does so for
    // several paths within one. The folder is cleared of leftovers but not created, so a test that
    // writes its own file must create it first.
    explicit TempPath(const char* name) {
        static int n = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("zv-health-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(dir_);
        path_ = (dir_ / name).string();
    }
    ~TempPath() {
        // With an error code remove_all reports trouble instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The reference points into this object, so it is good only while the TempPath lives; the
    // tests keep both in the same scope.
    operator const std::string&() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// A report in which only the time, the media errors and the key vary, so a change in judgement
// between two checks comes from these. It is not joined to any history yet.
HealthReport nvme_check(std::int64_t time, std::uint64_t media_errors, const char* key = "M|S") {
    nvme::SmartLog log;
    log.media_errors = media_errors;
    model::Drive d = drive();
    d.key = key;
    return build_report(d, RawHealth{RawHealth::Nvme{to_bytes(log), std::nullopt, std::nullopt, std::nullopt}},
                        std::nullopt, time);
}

constexpr std::int64_t kDay = 86400;

}  // namespace

TEST(HealthWithHistory, JudgesAgainWithTrendsAndRecords) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    ASSERT_TRUE(with_history(nvme_check(0, 3), path, true));
    // Built without history: with nothing to compare against, 3 media errors are taken as rising.
    const HealthReport first = nvme_check(40 * kDay, 3);
    EXPECT_EQ(first.assessment.reasons[0].code, verdict::Code::MediaErrorsRising);
    auto r = with_history(first, path, true);
    ASSERT_TRUE(r) << r.error().message();
    // The count includes the reading being judged: one stored sample plus this one. From 3 to 3
    // over 40 days is a change of 0, which softens the verdict to Watch.
    EXPECT_EQ(r->trends->samples, 2u);
    EXPECT_EQ(r->trends->media_errors_change, 0);
    EXPECT_EQ(r->assessment.verdict, verdict::Verdict::Watch);
    EXPECT_EQ(r->assessment.headline, "The drive has recorded 3 media errors, none new in the last 30 days.");
    EXPECT_NE(to_json(*r).find(R"(,"trends":{"samples":2,"span_days":40.0,)"), std::string::npos);

    auto h = history::History::load(path);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->samples("M|S").size(), 2u);
    EXPECT_EQ(h->drives.at("M|S").model, "M");
    // A sample is the time and the values alone; the verdict and headline are not part of it.
    EXPECT_EQ(h->samples("M|S")[1], (history::Sample{40 * kDay, first.values}));

    // A stored sample at the report's own time is left out of its trends.
    auto again = with_history(nvme_check(40 * kDay, 5), path, false);
    ASSERT_TRUE(again);
    // The file holds samples at days 0 and 40, and this reading is also at day 40. The stored one
    // of that time is dropped, leaving day 0 and the reading, so the change is 5 - 3 = 2 and the
    // span can't be zero.
    EXPECT_EQ(again->trends->samples, 2u);
    EXPECT_EQ(again->trends->media_errors_change, 2);
    EXPECT_EQ(again->assessment.headline, "The drive reports media errors (5, up from 3 in the last 30 days).");
    // The call didn't record, so the file still has the 3 saved for day 40 and not the 5.
    EXPECT_EQ(history::History::load(path)->samples("M|S")[1].values.media_errors, 3u);
}

// A second check `span` seconds after the first, every counter at 12 the first time and at 15
// (a rise) or 12 again the second. A rise is proven over any span; "none new in the last 30
// days" only once the history covers 30 days, so until then steady counters judge as on a
// first check.
TEST(HealthWithHistory, RisesCountAtOnceAndSteadinessOnceTheHistoryCoversThirtyDays) {
    // Sets attributes 5, 197 and 198 to the same count. Its key differs from that of nvme_check,
    // so both drives can share one history file without mixing samples.
    const auto ata_check = [](std::int64_t time, std::uint64_t n) {
        model::Drive d = drive();
        d.key = "A|S";
        return build_report(d, RawHealth{ata_pages({attr(5, 100, n), attr(197, 100, n), attr(198, 100, n)})},
                            std::nullopt, time);
    };
    // Finds a reason by its code word. When there is none it returns a text saying so, which makes
    // the comparison fail with a readable message instead of touching a missing element.
    const auto message = [](const HealthReport& r, std::string_view code) {
        for (const auto& reason : r.assessment.reasons)
            if (verdict::code_word(reason) == code) return reason.message;
        return "no reason " + std::string(code);
    };
    // The spans stand on both sides of the limit: one second less than 30 days is still too short
    // to call a counter steady, exactly 30 days is enough.
    struct Case {
        std::int64_t span;
        bool rise;
        const char* media;
    } cases[] = {
        {90, true, "The drive reports media errors (15, up from 12 in the last 30 days)."},
        {10 * kDay, true, "The drive reports media errors (15, up from 12 in the last 30 days)."},
        {30 * kDay - 1, true, "The drive reports media errors (15, up from 12 in the last 30 days)."},
        {30 * kDay, true, "The drive reports media errors (15, up from 12 in the last 30 days)."},
        {45 * kDay, true, "The drive reports media errors (15, up from 12 in the last 30 days)."},
        {90, false, "The drive reports media errors (12)."},
        {10 * kDay, false, "The drive reports media errors (12)."},
        {30 * kDay - 1, false, "The drive reports media errors (12)."},
        {30 * kDay, false, "The drive has recorded 12 media errors, none new in the last 30 days."},
        {45 * kDay, false, "The drive has recorded 12 media errors, none new in the last 30 days."},
    };
    // `code` is the word for a steady or unproven count; the rising form is the same word with
    // "_rising" added below.
    const struct {
        const char* code;
        const char* noun;
    } counters[] = {{"reallocated", "reallocated sectors"},
                    {"pending", "unstable sectors"},
                    {"offline_uncorrectable", "unreadable sectors"}};
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.span) + (c.rise ? " s, rising" : " s, steady");
        const TempPath temp("history.json");
        const std::string& path = temp;
        // 15 against the 12 stored first gives the "3 new" expected further down.
        const std::uint64_t now = c.rise ? 15 : 12;
        ASSERT_TRUE(with_history(nvme_check(0, 12), path, true));
        ASSERT_TRUE(with_history(ata_check(0, 12), path, true));
        const auto nvme = with_history(nvme_check(c.span, now), path, true);
        const auto ata = with_history(ata_check(c.span, now), path, true);
        ASSERT_TRUE(nvme && ata) << at;
        EXPECT_EQ(nvme->assessment.headline, c.media) << at;
        for (const auto& counter : counters) {
            if (c.rise) {
                EXPECT_EQ(message(*ata, std::string(counter.code) + "_rising"),
                          "3 new " + std::string(counter.noun) + " in the last 30 days (15 in all).")
                    << at << ", " << counter.code;
            } else {
                EXPECT_EQ(message(*ata, counter.code), "The drive has recorded 12 " + std::string(counter.noun) + ".")
                    << at << ", " << counter.code;
            }
        }
        // For this drive only the rise matters to the verdict, not the span: steady counters stay
        // at Watch even before 30 days are covered.
        EXPECT_EQ(ata->assessment.verdict, c.rise ? verdict::Verdict::ReplaceSoon : verdict::Verdict::Watch) << at;
    }
}

// A drive without a serial number once went by its kernel name ("M|sdb"): a recording check under
// its key takes what the history kept under that name, once, and only where nothing is kept under
// its key; a check that records nothing moves nothing.
TEST(HealthWithHistory, ADrivesFormerKeyMovesToItsKeyAsItIsRecorded) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    const std::string former = "M|sdb";
    ASSERT_TRUE(with_history(nvme_check(0, 3, former.c_str()), path, true));
    const char* key = "M|pci-0000:00:1f.2-ata-2";

    // Doesn't record, so the former entry must still be in the file afterwards, and this reading
    // at day 10 must not count later.
    ASSERT_TRUE(with_history(nvme_check(10 * kDay, 3, key), path, false, {.former = former}));
    EXPECT_EQ(history::History::load(path)->drives.count(former), 1u);

    auto r = with_history(nvme_check(20 * kDay, 3, key), path, true, {.former = former});
    ASSERT_TRUE(r) << r.error().message();
    // The sample of day 0, kept under the former name, and the reading of day 20. Had the move
    // come after the trends, there would be only one.
    EXPECT_EQ(r->trends->samples, 2u);
    auto h = history::History::load(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->drives.count(former), 0u);
    EXPECT_EQ(h->samples(key).size(), 2u);

    // Another drive later known by that kernel name keeps its own history where it is.
    ASSERT_TRUE(with_history(nvme_check(30 * kDay, 4, former.c_str()), path, true));
    // The key has an entry by now, so the former name is left alone even though it is passed
    // again.
    ASSERT_TRUE(with_history(nvme_check(40 * kDay, 3, key), path, true, {.former = former}));
    h = history::History::load(path);
    // The former name keeps the one sample of day 30, and the key has those of days 0, 20 and 40.
    EXPECT_EQ(h->samples(former).size(), 1u);
    EXPECT_EQ(h->samples(key).size(), 3u);
}

// Two drives listed under one key on one machine (cloned drives) each keep an entry of their own,
// by where they are attached, whichever comes first in the list; an entry that two shared before,
// kept by a file from before without a place, is taken by the first listed. A drive alone under
// its key keeps its entry wherever it is attached. Each entry keeps its drive's place, whether it
// is internal, and its verdict, which lines() hands out with the newest sample's time.
TEST(HealthWithHistory, DrivesListedUnderOneKeyKeepAnEntryEach) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    // One sample and no place, as two drives sharing the key would have left it.
    const std::string shared = R"({"version": 1, "drives": {"M|S": {"model": "M", "samples": [{"time": 0}]}}})";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << shared;
    // Fills the record by position: no former key, the same place twice, internal, and then the
    // places of the drives under the same key that are listed before and after this one.
    const auto at = [](const char* place, std::vector<std::string> before, std::vector<std::string> after) {
        return Whereabouts{std::nullopt, place, place, true, std::move(before), std::move(after)};
    };
    // Nothing is listed before p1, so it takes over "M|S". p2, which comes after it, then gets the
    // entry "M|S|p2".
    ASSERT_TRUE(with_history(nvme_check(kDay, 3), path, true, at("p1", {}, {"p2"})));
    ASSERT_TRUE(with_history(nvme_check(kDay, 0), path, true, at("p2", {"p1"}, {})));
    // Listed the other way round, each finds its own.
    ASSERT_TRUE(with_history(nvme_check(2 * kDay, 0), path, true, at("p2", {}, {"p1"})));
    const auto worn = with_history(nvme_check(2 * kDay, 4), path, true, at("p1", {"p2"}, {}));
    ASSERT_TRUE(worn);
    auto h = history::History::load(path);
    ASSERT_TRUE(h);
    // The sample at time 0 that was there before plus p1's days 1 and 2; p2 has only its own two.
    EXPECT_EQ(h->samples("M|S").size(), 3u);
    EXPECT_EQ(h->samples("M|S|p2").size(), 2u);
    EXPECT_EQ(h->drives.at("M|S").place, "p1");
    EXPECT_EQ(h->drives.at("M|S").verdict, worn->assessment.verdict);
    EXPECT_EQ(h->drives.at("M|S|p2").verdict, verdict::Verdict::Good);
    // The one kept apart stays apart when its twin has left; the other, alone, keeps its entry
    // wherever it is attached next.
    ASSERT_TRUE(with_history(nvme_check(3 * kDay, 0), path, true, at("p2", {}, {})));
    // p9 has no entry and no twin, so this drive is taken for the one under the plain key, which
    // gets its fourth sample and the new place.
    const auto moved = with_history(nvme_check(3 * kDay, 5), path, true, at("p9", {}, {}));
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->assessment.verdict, verdict::Verdict::Good);
    h = history::History::load(path);
    EXPECT_EQ(h->samples("M|S|p2").size(), 3u);
    EXPECT_EQ(h->samples("M|S").size(), 4u);
    // Key, model, place, internal, verdict and time of the newest sample, for each entry.
    EXPECT_EQ(h->lines(),
              (std::vector<history::DriveLine>{{"M|S", "M", "p9", true, moved->assessment.verdict, 3 * kDay},
                                               {"M|S|p2", "M", "p2", true, verdict::Verdict::Good, 3 * kDay}}));
    // What is kept beside the values is written after them, and a reading that isn't recorded
    // changes none of it.
    const std::string kept = std::string(R"("place": "p9",)") + "\n" + R"(      "internal": true,)" + "\n" +
                             R"(      "verdict": ")" + std::string(verdict::name(moved->assessment.verdict)) + "\"";
    EXPECT_NE(h->to_json().find(kept), std::string::npos) << h->to_json();
    ASSERT_TRUE(with_history(nvme_check(4 * kDay, 0), path, false, at("p1", {}, {})));
    EXPECT_EQ(history::History::load(path)->drives.at("M|S").place, "p9");
}

TEST(HealthWithHistory, ReportsWithoutDataAreNotRecorded) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    const HealthReport none = build_report(drive(), RawHealth{Unavailable{"asleep", std::nullopt}}, std::nullopt, 100);
    // Recording is asked for, but a report without values has nothing to store, so not even the
    // file is created.
    auto r = with_history(none, path, true);
    ASSERT_TRUE(r);
    // The reading itself counts as the one sample, although it carries no values.
    EXPECT_EQ(r->trends->samples, 1u);
    EXPECT_EQ(r->trends->life.kind, history::Life::Kind::Unknown);
    EXPECT_EQ(r->assessment.headline, "asleep");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HealthWithHistory, UnreadableHistoryFailsTheCheck) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The stream has a scope of its own so that it is closed, and the text on disk, before the
        // history is loaded.
        std::ofstream out(path);
        out << R"({"version": 1, "drives": {"M|S": {"samples": [{"time": 1, "pending": 1.5}]}}})";
    }
    // A damaged history fails the check as a whole. Going on as if it were empty would let the
    // save replace the old samples.
    auto r = with_history(nvme_check(1000, 0), path, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "The history file " + path +
                  " can't be read: member `drives.samples.pending`: a number with a fraction where a "
                  "whole number from 0 to 18446744073709551615 was expected at line 1 column 72");
    // The file must still hold the very text written above, fault included.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"version": 1, "drives": {"M|S": {"samples": [{"time": 1, "pending": 1.5}]}}})");
}

TEST(HealthWithHistory, AReadingThatCantBeSavedIsStillTheReply) {
    struct Case {
        int err;
        const char* failure;
        // Two forms: a text with "{}" is the whole message with the path to be filled in, any
        // other is only the end of one.
        std::string says;  // after "The history file <path>"
    };
    const std::vector<Case> cases{
        {ENOSPC, "no_space", ": the volume is full"},
        {EDQUOT, "no_space", ": " + error::os_error_text(EDQUOT)},
        {EROFS, "read_only", " is on a read-only volume"},
        {EPERM, "not_permitted",
         "Linux didn't allow access to The history file {}: its permissions, or those of a folder above it, don't let "
         "your user in."},
        {EACCES, "no_access",
         "Linux didn't allow access to The history file {}: its permissions, or those of a folder above it, don't let "
         "your user in."},
        {EIO, "other", ": " + error::os_error_text(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure + std::string(" ") + std::to_string(c.err));
        const TempPath temp("history.json");
        const std::string& path = temp;
        ASSERT_TRUE(with_history(nvme_check(0, 3), path, true));
        const std::string kept = history::History::load(path)->to_json();
        // What a check that saves answers, from a copy of the file.
        const std::string twin = path + ".twin";
        std::filesystem::copy_file(path, twin);
        // The yardstick for the failing check below: the same reading judged against the same
        // stored sample, but with a save that works.
        const auto saved = with_history(nvme_check(40 * kDay, 3), twin, true);
        ASSERT_TRUE(saved);

        history::testing::fail_saves_with(c.err);
        const auto r = with_history(nvme_check(40 * kDay, 3), path, true);
        // The error stays set until it is cleared, so this comes before the first assertion; a
        // test that stops early would otherwise make later saves fail too.
        history::testing::fail_saves_with(0);
        // A failed save is not a failed check: the call succeeds and names the trouble in
        // `not_recorded`.
        ASSERT_TRUE(r) << r.error().message();
        // Judged on the stored sample and the reading, as the saving check was.
        EXPECT_EQ(r->trends, saved->trends);
        EXPECT_EQ(r->trends->samples, 2u);
        EXPECT_EQ(r->assessment, saved->assessment);
        ASSERT_TRUE(r->not_recorded);
        std::string says = c.says;
        if (const auto at = says.find("{}"); at != std::string::npos) says.replace(at, 2, path);
        else says = "The history file " + path + says;
        EXPECT_EQ(r->not_recorded->message, says);
        // The reply is the saving check's, byte for byte, with the failure last.
        const std::string reply = to_json(*r);
        const std::string saved_reply = to_json(*saved);
        // The last character of the saving reply is its closing brace. Everything before it must
        // match, and the failure follows where that brace stood.
        ASSERT_EQ(reply.substr(0, saved_reply.size() - 1), saved_reply.substr(0, saved_reply.size() - 1));
        EXPECT_EQ(reply.substr(saved_reply.size() - 1), R"(,"not_recorded":{"file":")" + path +
                                                            R"(","failure":")" + c.failure + R"(","message":")" +
                                                            says + R"("}})");
        json::Parser p(reply);
        const auto back = read_report(p);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *r);
        // Nothing already saved is lost.
        EXPECT_EQ(history::History::load(path)->to_json(), kept);
        // The next check that can save does.
        ASSERT_TRUE(with_history(nvme_check(41 * kDay, 3), path, true));
        // The samples of days 0 and 41; the reading of day 40 was answered but never stored.
        EXPECT_EQ(history::History::load(path)->samples("M|S").size(), 2u);
    }
}

// Each check loads, changes and saves one shared file. If two could overlap between load and save,
// the later save would drop the other's sample and the total would fall short.
TEST(HealthWithHistory, ConcurrentChecksOfTwoDrivesLoseNoSample) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    constexpr int kThreads = 6;
    constexpr int kChecks = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Three threads work on each key, so checks compete both for one drive's entry and for
            // the file as a whole.
            const char* key = t % 2 ? "A|1" : "B|2";
            for (int i = 0; i < kChecks; ++i) {
                // The times run from 0 to 119 * 300 without a repeat, so no sample can take the
                // place of another recorded at the same time.
                auto r = with_history(nvme_check((t * kChecks + i) * 300, 0, key), path, true);
                ASSERT_TRUE(r) << r.error().message();
            }
        });
    }
    for (auto& th : threads) th.join();
    auto h = history::History::load(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->samples("A|1").size() + h->samples("B|2").size(), static_cast<std::size_t>(kThreads * kChecks));
}

namespace {

// Another process holding the lock of a file, as a save of its own would,
// until `release`.
class LockHolder {
public:
    // Forks a child that takes the lock and reports through `ready`, then sleeps on `hold`. The
    // constructor returns once the lock is held or the child has given up, so callers must check
    // holding().
    explicit LockHolder(const std::string& path) {
        const std::string lock = platform::os::lock_path(path);
        int ready[2];
        int hold[2];
        // Without the pipes no child is started: holding() stays false and release() has nothing
        // to do.
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid_ = ::fork();
        // The child closes its copy of the write end of `hold`; with that still open its read
        // would never see the end of the pipe and it would never exit.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            // Leaves with _exit so that the child doesn't run the test program's exit handlers or
            // flush its buffers a second time. The lock goes with the process.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // Returns when the parent closes its end.
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char c = 0;
        // Blocks until the child has the lock. If the child exits first the read returns 0, which
        // works only because the parent has already closed its own write end.
        holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        release_ = hold[1];
    }
    ~LockHolder() { release(); }
    // A copy would close the same descriptor and wait for the same child again.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return holding_; }
    // Closing the pipe ends the child's read, and waiting for its exit means the lock is free on
    // return. A second call, such as the destructor's, does nothing.
    void release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace

TEST(HealthWithHistory, ChecksThatRecordNothingNeverWaitOnAnotherProcess) {
    const TempPath temp("history.json");
    const std::string& path = temp;
    ASSERT_TRUE(with_history(nvme_check(0, 3), path, true));
    LockHolder other(path);
    ASSERT_TRUE(other.holding());

    const HealthReport none = build_report(drive(), RawHealth{Unavailable{"asleep", std::nullopt}}, std::nullopt, 100);
    // Two ways of recording nothing: a readable report that isn't to be recorded, and a report
    // without data that is. Neither may ask for the lock.
    auto reads = std::async(std::launch::async, [&] {
        return with_history(nvme_check(kDay, 3), path, false).has_value() && with_history(none, path, true).has_value();
    });
    // A wait here would last as long as the other process holds on.
    const bool read_at_once = reads.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The counterpart that does record, which shows that the lock really is held and would stop a
    // check that needs it.
    auto write =
        std::async(std::launch::async, [&] { return with_history(nvme_check(kDay, 4), path, true).has_value(); });
    // Still unfinished after 200 ms counts as waiting.
    const bool write_waited = write.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    // Must come before the results are fetched, since get() on the write would wait for the lock.
    // No assertion that leaves the test stands between starting the tasks and this line: their
    // futures are destroyed before `other` and would block on the held lock.
    other.release();
    EXPECT_TRUE(read_at_once);
    EXPECT_TRUE(reads.get());
    EXPECT_TRUE(write_waited);
    EXPECT_TRUE(write.get());
    // The sample at time 0 and the one written after the release; the two checks that recorded
    // nothing added none.
    EXPECT_EQ(history::History::load(path)->samples("M|S").size(), 2u);
}

}  // namespace health_test
