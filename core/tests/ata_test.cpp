// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoding/ata.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core_tests/page_testing.hpp"

namespace ata_test {

using namespace zelvar;
using namespace zelvar::ata;

namespace {

using pagetest::Bytes;
using pagetest::put;
using pagetest::read_error;
using pagetest::read_whole;

// IDENTIFY fields are numbered in 16-bit words, so word 83 begins at byte 166, low byte first.
void put_word(Bytes& p, std::size_t n, std::uint16_t v) { put(p, 2 * n, v, 2); }

// Stores text the way drives do: two characters a word, the first in the high byte.
void put_swapped(Bytes& p, std::size_t first_word, std::string_view text) {
    // i ^ 1 swaps the places in each pair: character 0 goes to byte 1 and character 1 to byte 0.
    // Text of odd length leaves a gap before its last character's byte: 19 characters put the last
    // one at byte 19, and byte 18 keeps what the page held.
    for (std::size_t i = 0; i < text.size(); ++i) p[2 * first_word + (i ^ 1)] = static_cast<std::uint8_t>(text[i]);
}

// A SMART data page with one attribute slot filled.
struct Slot {
    // Slot number from 0 to 29; the slots lie side by side from byte 2 of the page.
    std::size_t k;
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t value, worst;
    // Lowest byte first: {0x21, 0, 0x2D, 0, 0x14, 0} is read as 0x0014002D0021, or 85902295073.
    std::array<std::uint8_t, 6> raw;
};
void put_slot(Bytes& p, const Slot& s) {
    // A slot is 12 bytes long: slot 3 begins at byte 38, and slot 29 covers bytes 350 to 361. The
    // raw value ends at offset 10, so the slot's last byte is left as it was.
    const std::size_t at = 2 + 12 * s.k;
    p[at] = s.id;
    put(p, at + 1, s.flags, 2);
    p[at + 3] = s.value;
    p[at + 4] = s.worst;
    std::copy(s.raw.begin(), s.raw.end(), p.begin() + at + 5);
}
// Threshold slots have the same 12-byte spacing as the data slots, but the parser pairs them by
// ID, so k needn't be the slot the attribute has in the data page.
void put_threshold(Bytes& p, std::size_t k, std::uint8_t id, std::uint8_t threshold) {
    p[2 + 12 * k] = id;
    p[3 + 12 * k] = threshold;
}

}  // namespace

// ---------------------------------------------------------------- IDENTIFY

TEST(AtaIdentify, DecodesAPage) {
    // An IDENTIFY page needs 512 bytes, and one byte less gives no result. The page built next is
    // longer, which is allowed: the bytes past 512 are filled with 0xFF below and mustn't change
    // what is decoded.
    EXPECT_FALSE(parse_identify(Bytes(511, 0x20)));
    Bytes p(600, 0);
    // The leading spaces right-align the serial number in its field, and the decoder has to trim
    // them. The text has 19 characters, so the field also ends in a NUL.
    put_swapped(p, 10, "    WD-WCC4E1234567");
    put_swapped(p, 23, "82.00A82");
    put_swapped(p, 27, std::string("WDC WD40EFRX-68N32N0") + std::string(20, ' '));
    // Bit 0 of word 82 says SMART is supported and bit 0 of word 85 that it is enabled. Both
    // values are odd, so both flags come out true.
    put_word(p, 82, 0x746B);
    put_word(p, 83, 0x7C01 | 0x0400);
    put_word(p, 85, 0x3469);
    // Byte 200 is word 100, the start of the 48-bit sector count; byte 120 is word 60, the start
    // of the 28-bit one. Bit 10 of word 83, set above, makes the first one count.
    put(p, 200, 7814037168, 8);
    put(p, 120, 0x0FFFFFFF, 4);  // the 28-bit count is ignored when the 48-bit one is valid
    // Bit 12 is clear, so the page claims no logical sector size of its own and 512 is expected.
    put_word(p, 106, 0x6003);
    put_word(p, 217, 5400);
    std::fill(p.begin() + 512, p.end(), 0xFF);
    auto id = parse_identify(p);
    ASSERT_TRUE(id);
    EXPECT_EQ(to_json(*id),
              R"({"model":"WDC WD40EFRX-68N32N0","serial":"WD-WCC4E1234567","firmware":"82.00A82",)"
              R"("rotation_rate":5400,"sectors":7814037168,"logical_sector_size":512,"smart_supported":true,)"
              R"("smart_enabled":true})");
}

TEST(AtaIdentify, FieldRules) {
    struct Text {
        std::string field;  // as the drive stores it, before swapping
        std::string text;
    };
    // Each model field is 40 bytes. Spaces and NULs at the ends are trimmed, so a field of padding
    // gives an empty string, while spaces and a NUL inside the text stay. A byte that isn't UTF-8
    // becomes U+FFFD.
    const Text texts[] = {
        {std::string("WDC WD40EFRX-68N32N0") + std::string(20, ' '), "WDC WD40EFRX-68N32N0"},
        {"   Leading" + std::string(30, ' '), "Leading"},
        {"NUL pad" + std::string(33, '\0'), "NUL pad"},
        {std::string(40, ' '), ""},
        {std::string(40, '\0'), ""},
        {"A\xFF"
         "B" +
             std::string(37, ' '),
         "A\xEF\xBF\xBD"
         "B"},
        {std::string("in  side\0x", 10) + std::string(30, ' '), std::string("in  side\0x", 10)},
    };
    for (const auto& t : texts) {
        Bytes p(512, 0);
        put_swapped(p, 27, t.field);
        EXPECT_EQ(parse_identify(p)->model, t.text) << t.field;
        // The end of the word range is exclusive: words 27 to 46 are the 40 bytes of the model.
        EXPECT_EQ(ata_string(p, 27, 47), t.text);
    }

    struct Sectors {
        std::uint16_t w83;
        std::uint64_t lba48;
        std::uint32_t lba28;
        std::uint64_t want;
    };
    // Bit 10 of word 83 alone picks the count. 0xC400 has it, though the two top bits are both
    // set, so the 48-bit count 5 wins; 0xFBFF has every bit but that one, so the other count is
    // used. That one is read as a full 32-bit number: 4000000000 is more than 28 bits can hold and
    // still comes back unchanged.
    for (const auto& c :
         {Sectors{0x0400, 7814037168, 123, 7814037168}, Sectors{0xC400, 5, 123, 5},
          Sectors{0x0000, 7814037168, 268435455, 268435455}, Sectors{0xFBFF, 9, 4000000000, 4000000000}}) {
        Bytes p(512, 0);
        put_word(p, 83, c.w83);
        put(p, 200, c.lba48, 8);
        put(p, 120, c.lba28, 4);
        EXPECT_EQ(parse_identify(p)->sectors, c.want) << c.w83;
    }

    struct SectorSize {
        std::uint16_t w106;
        std::uint32_t words;
        std::uint32_t want;
    };
    // The size field counts 16-bit words and is believed only when word 106 has bit 15 clear and
    // bits 14 and 12 set. 0x5000 passes and 2048 words give 4096 bytes; 0x6000 and 0x4000 lack bit
    // 12 and 0xD000 has bit 15, so they fall back to 512. In the last case twice 0x80000001 wraps
    // round to 2.
    for (const auto& c : {SectorSize{0x5000, 2048, 4096}, SectorSize{0x7000, 2048, 4096}, SectorSize{0x6000, 2048, 512},
                          SectorSize{0xD000, 2048, 512}, SectorSize{0x4000, 2048, 512},
                          SectorSize{0x5000, 0x80000001, 2}}) {  // computed in 32 bits
        Bytes p(512, 0);
        put_word(p, 106, c.w106);
        put(p, 234, c.words, 4);
        EXPECT_EQ(parse_identify(p)->logical_sector_size, c.want) << c.w106;
    }

    Bytes p(512, 0);
    // Every bit but bit 0 is set, so a decoder that tested the whole word for nonzero would
    // wrongly report both SMART flags.
    put_word(p, 82, 0xFFFE);
    put_word(p, 85, 0xFFFE);
    // The rate is passed on as stored. In the ATA standard 1 stands for a drive that doesn't
    // rotate, so callers mustn't take it for a speed.
    put_word(p, 217, 1);
    auto id = parse_identify(p);
    EXPECT_FALSE(id->smart_supported);
    EXPECT_FALSE(id->smart_enabled);
    EXPECT_EQ(id->rotation_rate, 1);
}

TEST(AtaIdentify, EncodesBackIntoAPage) {
    // The three texts are longer than their fields of 40, 20 and 8 bytes, and the sector size
    // isn't 512, so the round trip shows what the page can't carry.
    Identify r{"Samsung SSD 870 EVO 1TB with a model name past forty bytes",
               "S5Y1NX0T123456Z-TOO-LONG",
               "SVT02B6Q-X",
               1,
               1953525168,
               4096,
               true,
               false};
    Bytes p = to_bytes(r);
    ASSERT_EQ(p.size(), 512u);
    // Word 83 holds 0x0400, only bit 10, low byte first. Without it parse_identify would take the
    // sector count from the 28-bit field.
    EXPECT_EQ(p[2 * 83], 0x00);
    EXPECT_EQ(p[2 * 83 + 1], 0x04);
    EXPECT_EQ(std::string(p.begin() + 20, p.begin() + 24), "5S1Y");  // swapped pairs
    auto back = parse_identify(p);
    ASSERT_TRUE(back);
    Identify want = r;
    want.model = "Samsung SSD 870 EVO 1TB with a model nam";  // cut to 40 bytes
    want.serial = "S5Y1NX0T123456Z-TOO-";
    want.firmware = "SVT02B6Q";
    // to_bytes doesn't carry the 4096 over, so the decoder gives its fallback.
    want.logical_sector_size = 512;
    EXPECT_EQ(*back, want);

    // A cut through a multi-byte character reads back as U+FFFD.
    Identify cut;
    // Nine bytes for a field of eight: the cut leaves 0xC3 without its second byte.
    cut.firmware = "ABCDEFG\xC3\xA9";
    EXPECT_EQ(parse_identify(to_bytes(cut))->firmware, "ABCDEFG\xEF\xBF\xBD");
}

TEST(AtaIdentify, JsonReader) {
    // Missing fields keep the struct's defaults. The sector size is therefore 0 here, not 512:
    // that fallback belongs to parse_identify, not to the JSON reader.
    auto empty = read_whole<Identify>("{}", read_identify);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Identify{});
    EXPECT_EQ(empty->logical_sector_size, 0u);

    // The sector count and sector size are the largest their types hold, so a reader that went
    // through a signed or floating-point number would lose them.
    Identify r{"M", "S", "F", 7200, 18446744073709551615ull, 4294967295u, true, true};
    auto back = read_whole<Identify>(to_json(r), read_identify);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    // Starts out filled, so the test shows that null clears an old value and doesn't merely leave
    // an empty one alone.
    std::optional<Identify> none = Identify{};
    json::Parser np("null");
    ASSERT_TRUE(json::read_optional(np, none, read_identify));
    EXPECT_FALSE(none);

    // The messages are compared word for word, including the backquotes round numbers and field
    // names, so rewording one in the reader means changing it here too. The number cases lie just
    // outside their type or clearly beyond it.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"model":"a","model":"b"})", "duplicate field `model`"},
        {R"({"rotation_rate":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"logical_sector_size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"sectors":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"smart_enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"serial":5})", "invalid type: integer `5`, expected a string"},
        {R"(["M"])", "invalid type: sequence, expected struct Identify"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(read_error(read_whole<Identify>(text, read_identify)), want) << text;
    // An unknown field is skipped with its whole nested value, and the reader goes on with the
    // fields after it.
    EXPECT_TRUE(read_whole<Identify>(R"({"vendor":{"x":[1]},"model":"M"})", read_identify));
}

TEST(AtaSelfTest, StatusSentences) {
    // The high nibble of byte 363 is the status and the low one the tenths left, which matter only
    // while a test runs: 0x05 still reads as passed, and 0xF3 gives 30%. The sentence isn't
    // capped, so 0xFF says 150%, whereas self_test_progress stops at 100. Statuses without a
    // sentence, such as 9 and 14, give nullopt.
    const std::pair<std::uint8_t, std::optional<std::string>> cases[] = {
        {0x00, "The last self-test passed"},
        {0x05, "The last self-test passed"},
        {0x10, "The last self-test was stopped by the host"},
        {0x20, "The last self-test was interrupted by a reset"},
        {0x30, "The last self-test couldn't finish (fatal error)"},
        {0x41, "The last self-test failed"},
        {0x50, "The last self-test failed (electrical)"},
        {0x60, "The last self-test failed (servo/seek)"},
        {0x73, "The last self-test failed (read)"},
        {0x80, "The last self-test failed (handling damage)"},
        {0x90, std::nullopt},
        {0xE7, std::nullopt},
        {0xF0, "A self-test is running (0% left)"},
        {0xF3, "A self-test is running (30% left)"},
        {0xFF, "A self-test is running (150% left)"},
    };
    for (const auto& [byte, want] : cases) {
        // 364 bytes is the shortest page that holds byte 363. The checks after the loop use 363
        // bytes and expect no answer.
        Bytes p(364, 0);
        p[363] = byte;
        EXPECT_EQ(self_test_status(p), want) << int(byte);
        // The number says the same: the status nibble, none where the text is none.
        EXPECT_EQ(self_test_code(p), want ? std::optional<std::uint8_t>(byte >> 4) : std::nullopt) << int(byte);
    }
    EXPECT_FALSE(self_test_status(Bytes(363, 0)));
    EXPECT_FALSE(self_test_code(Bytes(363, 0)));
}

TEST(AtaSelfTest, CapabilityAndProgress) {
    struct Case {
        std::uint8_t capability, short_poll, extended_poll;
        std::uint16_t extended_poll16;
        std::uint8_t conveyance_poll;
        std::string json;
    };
    // Bit 0 of the capability byte is the command itself, bit 4 offers the short and extended
    // tests and bit 5 the conveyance test. 0x1B has bits 0 and 4, so two kinds are listed; 0x21
    // has bits 0 and 5, so conveyance stands alone. The other bits set in these cases change
    // nothing. A time is given only for a kind that is offered.
    const Case cases[] = {
        {0x00, 2, 54, 0, 5, R"({"kinds":[]})"},
        // Self-tests are run by EXECUTE OFF-LINE IMMEDIATE: without it nothing is offered.
        {0x30, 2, 54, 0, 5, R"({"kinds":[]})"},
        {0x1B, 2, 54, 300, 5, R"({"kinds":["short","extended"],"short_minutes":2,"extended_minutes":54})"},
        {0x71, 1, 0xFF, 300, 3,
         R"({"kinds":["short","extended","conveyance"],"short_minutes":1,"extended_minutes":300,"conveyance_minutes":3})"},
        {0x21, 2, 54, 0, 4, R"({"kinds":["conveyance"],"conveyance_minutes":4})"},
        // A polling time of 0 gives no estimate, in either width.
        {0x31, 0, 0xFF, 0, 0, R"({"kinds":["short","extended","conveyance"]})"},
    };
    for (const auto& c : cases) {
        Bytes p(377, 0);
        p[367] = c.capability;
        p[372] = c.short_poll;
        // One byte holds the extended test's minutes, and 0xFF there sends the reader to the
        // 16-bit field at byte 375. That is why 54 wins over 300 in one case and 300 is used in
        // the other.
        p[373] = c.extended_poll;
        p[374] = c.conveyance_poll;
        put(p, 375, c.extended_poll16, 2);
        auto cap = self_test_capability(p);
        ASSERT_TRUE(cap);
        EXPECT_EQ(selftest::to_json(*cap), c.json) << int(c.capability);
    }
    // The 16-bit time ends at byte 376, so a page must have 377 bytes even if that field isn't
    // needed.
    EXPECT_FALSE(self_test_capability(Bytes(376, 0xFF)));

    // Only status 15 means a test is running. The low nibble times ten is capped at 100: 0xFA
    // gives exactly 100, and 0xFF would give 150. With any other status, as in 0x73, the low
    // nibble is no progress and nothing is returned.
    const std::pair<std::uint8_t, std::optional<std::uint8_t>> progress[] = {
        {0xF3, 30}, {0xF0, 0}, {0xFA, 100}, {0xFF, 100}, {0x73, std::nullopt}, {0x03, std::nullopt}};
    for (auto [byte, left] : progress) {
        Bytes p(364, 0);
        p[363] = byte;
        const auto running = self_test_progress(p);
        EXPECT_EQ(running ? std::optional(running->percent_remaining) : std::nullopt, left) << int(byte);
        if (running) {
            // The status byte says how far a test has got but not which test it is.
            EXPECT_EQ(running->kind, selftest::Kind::Unknown);
        }
    }
    EXPECT_FALSE(self_test_progress(Bytes(363, 0xFF)));
}

// ---------------------------------------------------------------- self-test logs

namespace {

// Sets the last byte of the 512-byte page at `page` so the page sums to 0.
void seal_page(Bytes& p, std::size_t page = 0) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + p[512 * page + i]);
    p[512 * page + 511] = static_cast<std::uint8_t>(-sum);
}

// One logged test, for both log formats. The LBA is cut to the field's width when it is written: 4
// bytes in the SMART log, 6 in the extended one.
struct Descriptor {
    std::uint8_t subcommand, status;
    std::uint16_t hours;
    std::uint64_t lba;
};

// Descriptor `n` (1 to 21) of the SMART self-test log.
void put_descriptor(Bytes& p, std::size_t n, const Descriptor& d) {
    // Descriptors are numbered from 1 and are 24 bytes long: number 1 begins at byte 2 and number
    // 21 at byte 482, ending at 505, short of the index at byte 508.
    const std::size_t at = 2 + 24 * (n - 1);
    p[at] = d.subcommand;
    p[at + 1] = d.status;
    put(p, at + 2, d.hours, 2);
    // This byte and the vendor byte below are nonzero on purpose, so a parser that read the hours
    // or the LBA one byte too wide would give wrong numbers.
    p[at + 4] = 0x5A;  // the failure checkpoint
    put(p, at + 5, d.lba, 4);
    p[at + 9] = 0xEE;  // vendor specific
}

// Descriptor `n` (from 1) of the extended self-test log, 19 a page.
void put_ext_descriptor(Bytes& p, std::size_t n, const Descriptor& d) {
    // Each page has a 4-byte header and then descriptors of 26 bytes. Number 19 begins at byte 472
    // of the first page; number 20 is the first of the second page, at 512 + 4 = 516.
    const std::size_t at = 512 * ((n - 1) / 19) + 4 + 26 * ((n - 1) % 19);
    p[at] = d.subcommand;
    p[at + 1] = d.status;
    put(p, at + 2, d.hours, 2);
    put(p, at + 5, d.lba, 6);
    p[at + 11] = 0xEE;
}

// Builds a whole SMART self-test log page. `index` is the number of the newest descriptor and
// isn't checked here, so tests can pass one that is out of range or names an unused slot.
Bytes self_test_log(std::uint8_t index, std::initializer_list<std::pair<std::size_t, Descriptor>> descriptors) {
    Bytes p(512, 0);
    p[0] = 1;
    for (const auto& [n, d] : descriptors) put_descriptor(p, n, d);
    p[508] = index;
    // Last, because the checksum covers the index and the descriptors.
    seal_page(p);
    return p;
}

std::vector<std::uint64_t> hours_of(const std::optional<selftest::Log>& log) {
    std::vector<std::uint64_t> out;
    // value() throws when the parser refused the page, so the test fails there and doesn't pass
    // with an empty list.
    for (const auto& e : log.value().entries) out.push_back(e.power_on_hours);
    return out;
}

}  // namespace

TEST(AtaSelfTestLog, NewestFirstRoundTheCircle) {
    Bytes full(512, 0);
    // Each descriptor's hours carry its number, 101 to 121, so the order of the hours shows the
    // order in which the slots were read.
    for (std::size_t n = 1; n <= 21; ++n) put_descriptor(full, n, {0x01, 0x00, static_cast<std::uint16_t>(100 + n), 0});
    // Descriptor 2 is the newest. Reading goes down to 1, wraps round to 21 and ends at 3, the
    // oldest: 102, 101, 121 and so on down to 103.
    full[508] = 2;
    seal_page(full);
    const auto wrapped = hours_of(parse_self_test_log(full));
    ASSERT_EQ(wrapped.size(), 21u);
    EXPECT_EQ(wrapped[0], 102u);
    EXPECT_EQ(wrapped[1], 101u);
    EXPECT_EQ(wrapped[2], 121u);
    EXPECT_EQ(wrapped[20], 103u);

    // A log that hasn't wrapped ends at the first unused descriptor.
    auto three = self_test_log(3, {{1, {0x01, 0, 10, 0}}, {2, {0x02, 0, 20, 0}}, {3, {0x01, 0, 30, 0}}});
    EXPECT_EQ(hours_of(parse_self_test_log(three)), (std::vector<std::uint64_t>{30, 20, 10}));

    // The newest is the last slot, and slot 20 before it is unused, so there is one entry. Bit 7
    // of 0x81 marks a captive test, 0x73 is a read failure with 30% left, and 0x00ABCDEF is
    // 11259375.
    auto one = self_test_log(21, {{21, {0x81, 0x73, 5000, 0x00ABCDEF}}});
    EXPECT_EQ(selftest::to_json(*parse_self_test_log(one)),
              R"({"entries":[{"kind":"short","captive":true,"result":"failed_read","code":7,"power_on_hours":5000,)"
              R"("percent_remaining":30,"failing_lba":11259375}]})");
}

TEST(AtaSelfTestLog, StatusNibbles) {
    using enum selftest::Outcome;
    // Indexed by the status nibble. Statuses 9 to 14 are unknown results, yet their entries are
    // kept and the code still gives the number.
    const selftest::Outcome results[] = {Passed,      AbortedByHost, InterruptedByReset,
                                         FatalError,  Failed,        FailedElectrical,
                                         FailedServo, FailedRead,    FailedHandlingDamage,
                                         Unknown,     Unknown,       Unknown,
                                         Unknown,     Unknown,       Unknown,
                                         InProgress};
    for (std::uint8_t status = 0; status < 16; ++status) {
        // The low nibble stays at 6 so that each status should report 60% left, and each
        // descriptor has an LBA so that the parser must decide by the status whether to show it.
        auto p = self_test_log(1, {{1, {0x02, static_cast<std::uint8_t>(status << 4 | 0x6), 7, 1234}}});
        const auto e = parse_self_test_log(p).value().entries.at(0);
        EXPECT_EQ(e.result, results[status]) << int(status);
        EXPECT_EQ(e.code, status);
        EXPECT_EQ(e.percent_remaining, 60);
        // Only a test that stopped on an error names its first failing block.
        const bool stopped_on_error = status >= 3 && status <= 8;
        EXPECT_EQ(e.failing_lba, stopped_on_error ? std::optional<std::uint64_t>(1234) : std::nullopt) << int(status);
    }
    // All ones is the field left empty.
    auto unset = self_test_log(1, {{1, {0x01, 0x70, 7, 0xFFFFFFFF}}});
    EXPECT_FALSE(parse_self_test_log(unset)->entries.at(0).failing_lba);
}

TEST(AtaSelfTestLog, KindsFromTheSubcommand) {
    using enum selftest::Kind;
    struct Case {
        std::uint8_t subcommand;
        selftest::Kind kind;
        bool captive;
    };
    // The standard kinds are 0 to 4, and bit 7 makes 1 to 4 captive. 0x40 to 0x7E and 0x90 to 0xFF
    // are vendor specific, tested at both ends or near them; there bit 7 doesn't mean captive. The
    // neighbours 0x05, 0x7F, 0x80 and 0x85 belong to no range and are unknown.
    const Case kinds[] = {
        {0x00, Offline, false},        {0x01, Short, false},          {0x02, Extended, false},
        {0x03, Conveyance, false},     {0x04, Selective, false},      {0x81, Short, true},
        {0x82, Extended, true},        {0x83, Conveyance, true},      {0x84, Selective, true},
        {0x05, Unknown, false},        {0x40, VendorSpecific, false}, {0x7E, VendorSpecific, false},
        {0x7F, Unknown, false},        {0x80, Unknown, false},        {0x85, Unknown, false},
        {0x90, VendorSpecific, false}, {0xFF, VendorSpecific, false},
    };
    for (const auto& c : kinds) {
        auto p = self_test_log(1, {{1, {c.subcommand, 0x00, 7, 0}}});
        const auto e = parse_self_test_log(p).value().entries.at(0);
        EXPECT_EQ(e.kind, c.kind) << int(c.subcommand);
        EXPECT_EQ(e.captive, c.captive) << int(c.subcommand);
    }
}

TEST(AtaSelfTestLog, MalformedPagesGiveNoEntries) {
    // Each refused page below differs from a working one in one respect, so this one is first
    // shown to parse.
    const auto good = self_test_log(1, {{1, {0x01, 0x00, 7, 0}}});
    ASSERT_EQ(parse_self_test_log(good)->entries.size(), 1u);

    EXPECT_FALSE(parse_self_test_log(Bytes(good.begin(), good.end() - 1)));
    Bytes flipped = good;
    flipped[4] ^= 0x01;  // the hours, under an unchanged checksum
    EXPECT_FALSE(parse_self_test_log(flipped));
    // There are 21 descriptors, so index 22 makes the page malformed even though its checksum is
    // right. An index in range that names an empty slot is different: it gives an empty log, not a
    // refusal.
    EXPECT_FALSE(parse_self_test_log(self_test_log(22, {{1, {0x01, 0x00, 7, 0}}})));
    EXPECT_FALSE(parse_self_test_log(self_test_log(0xFF, {})));

    // A zeroed page is a valid, empty log; so is an index naming an unused descriptor.
    EXPECT_EQ(parse_self_test_log(Bytes(512, 0)), selftest::Log{});
    EXPECT_EQ(parse_self_test_log(self_test_log(5, {{1, {0x01, 0x00, 7, 0}}})), selftest::Log{});
    EXPECT_EQ(parse_self_test_log(self_test_log(0, {{1, {0x01, 0x00, 7, 0}}})), selftest::Log{});
}

TEST(AtaExtendedSelfTestLog, PagesIndexAnd48BitLbas) {
    Bytes p(2 * 512 + 100, 0xAB);  // the bytes after the last whole page are not read
    std::fill_n(p.begin(), 1024, 0);
    // The first byte of each page is set to 1, and the loop then fills all 38 descriptors of the
    // two pages with hours equal to their number.
    p[0] = p[512] = 1;
    for (std::size_t n = 1; n <= 38; ++n) put_ext_descriptor(p, n, {0x02, 0x00, static_cast<std::uint16_t>(n), 0});
    // Replaces one of the 38 with a failed test whose LBA needs 48 bits, so a reader that took
    // only 4 of its bytes would be found out.
    put_ext_descriptor(p, 20, {0x01, 0x74, 20, 0xABCD'1234'5678ull});
    // The extended log has its index in bytes 2 and 3 of the first page, 16 bits wide, since it
    // can go past 255. Both pages are sealed only after this write.
    put(p, 2, 20, 2);
    seal_page(p, 0);
    seal_page(p, 1);
    auto log = parse_extended_self_test_log(p);
    const auto hours = hours_of(log);
    ASSERT_EQ(hours.size(), 38u);
    EXPECT_EQ(hours[0], 20u);  // first descriptor of the second page
    EXPECT_EQ(hours[1], 19u);  // last of the first
    // From descriptor 1 the order wraps to 38, the last one of the two whole pages, and then runs
    // down to 21.
    EXPECT_EQ(hours[19], 1u);
    EXPECT_EQ(hours[20], 38u);
    EXPECT_EQ(hours[37], 21u);
    EXPECT_EQ(selftest::to_json(selftest::Log{{}, {log->entries[0]}}),
              R"({"entries":[{"kind":"short","result":"failed_read","code":7,"power_on_hours":20,)"
              R"("percent_remaining":40,"failing_lba":188897262065272}]})");

    // Only the whole pages count: one page holds 19 descriptors.
    EXPECT_FALSE(parse_extended_self_test_log(Bytes(p.begin(), p.begin() + 511)));
    Bytes one(p.begin(), p.begin() + 512);
    // The copied page still names descriptor 20, which lies on the page left out, so the index is
    // set to 19, the last one here. Changing it breaks the checksum, hence the new seal.
    put(one, 2, 19, 2);
    seal_page(one);
    EXPECT_EQ(hours_of(parse_extended_self_test_log(one)).front(), 19u);
    // One past the end of a one-page log. The page is sealed again so that the index, not the
    // checksum, is what gets it refused.
    put(one, 2, 20, 2);
    seal_page(one);
    EXPECT_FALSE(parse_extended_self_test_log(one));

    Bytes bad = p;
    // The first page is still sound, yet the whole log is refused: one bad page is enough.
    bad[600] ^= 0x10;  // the second page no longer sums to 0
    EXPECT_FALSE(parse_extended_self_test_log(bad));
    EXPECT_EQ(parse_extended_self_test_log(Bytes(512, 0)), selftest::Log{});
    // A 48-bit field of all ones is no LBA.
    Bytes unset(512, 0);
    put_ext_descriptor(unset, 1, {0x01, 0x70, 3, 0xFFFF'FFFF'FFFFull});
    put(unset, 2, 1, 2);
    seal_page(unset);
    EXPECT_FALSE(parse_extended_self_test_log(unset)->entries.at(0).failing_lba);
}

TEST(AtaSelfTestLog, ResealedGarbageNeverFaults) {
    // The fixed seed makes each run try the same pages, so a failure can be repeated.
    std::mt19937 rng(59);
    for (int round = 0; round < 2000; ++round) {
        Bytes p((1 + rng() % 3) * 512, 0);
        // About three bytes in four stay 0, so unused descriptors turn up among the filled ones.
        for (auto& b : p) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
        // Indexes are drawn from a little more than the valid range: 0 to 23 for 21 descriptors
        // here, and 0 to 59 below for at most 3 × 19 = 57. Both refused and accepted values come
        // up.
        p[508] = static_cast<std::uint8_t>(rng() % 24);
        put(p, 2, rng() % 60, 2);
        // Without a right checksum nearly all of these pages would be refused at once, and the
        // code behind that check would hardly run.
        for (std::size_t page = 0; page < p.size() / 512; ++page) seal_page(p, page);
        if (auto log = parse_self_test_log(p)) {
            EXPECT_LE(log->entries.size(), 21u);
            (void)selftest::to_json(*log);
        }
        if (auto log = parse_extended_self_test_log(p)) {
            EXPECT_LE(log->entries.size(), 19 * p.size() / 512);
        }
    }
}

// ---------------------------------------------------------------- attributes

TEST(AtaAttributes, TableAnswersForEveryId) {
    int rows = 0;
    for (int id = 0; id < 256; ++id)
        if (const AttributeInfo* row = info(static_cast<std::uint8_t>(id))) {
            ++rows;
            // Catches a row filed under the wrong number, which would give one attribute another's
            // name and decoding.
            EXPECT_EQ(row->id, id);
        }
    // Has to be changed whenever a row is added to the table or taken out.
    EXPECT_EQ(rows, 38);
    // An ID without a row is no error: parse_attributes still lists it, as "Attribute 169", with
    // its whole raw value.
    EXPECT_FALSE(info(169));
    EXPECT_EQ(info(190)->note, "Some drives report 100 \u2212 temperature as the normalized value.");
    EXPECT_EQ(info(177)->name, "Wear levelling count");
    EXPECT_EQ(info(241)->decode, Decode::LbaUnits);
    EXPECT_EQ(info(231)->decode, Decode::NormalizedOnly);
}

// A note about one maker's use of an attribute is shown on that maker's drives and on drives of no
// maker known; another maker's drive gets what holds for any drive.
TEST(AtaAttributes, MakersNotesFollowTheDrivesMaker) {
    const std::string seagate_1(info(1)->note);
    struct Case {
        const char* model;
        std::uint8_t id;
        std::string note;
    };
    // What another maker's drive gets depends on the row: for ID 1 a general sentence takes the
    // place of the note, for 188 and 173 nothing is left, and for 5 the note is the same for all.
    // Expected notes are mostly read from the table itself, so rewording one there doesn't break
    // these cases.
    const Case cases[] = {
        {"WDC WD40EFRX-68N32N0", 1, "Only the normalized value means anything."},
        {"ST2000DM008-2FR102", 1, seagate_1},
        {"Seagate BarraCuda 120 SSD", 188, std::string(info(188)->note)},
        {"WDC WD40EFRX-68N32N0", 188, ""},
        {"WD Blue SA510 2.5 1000GB", 183, std::string(info(183)->note)},
        {"Samsung SSD 870 EVO 1TB", 173, ""},
        {"CT1000MX500SSD1", 173, std::string(info(173)->note)},
        {"Samsung SSD 870 EVO 1TB", 5, std::string(info(5)->note)},  // no maker's own
        {"QEMU HARDDISK", 1, seagate_1},                                 // maker unknown: the note whole
        {"", 7, std::string(info(7)->note)},
        {"STORAGE DEVICE", 1, seagate_1},  // "ST" and no capacity: no Seagate model
    };
    for (const Case& c : cases) EXPECT_EQ(note_for(c.id, maker_of(c.model)), c.note) << c.model << " " << int(c.id);
    // A known maker doesn't help when the ID has no row: the note is empty.
    EXPECT_EQ(note_for(169, maker_of("WDC WD40EFRX")), "");
}

TEST(AtaAttributes, DecodesSlots) {
    // A data page below 512 bytes gives an empty list, not an error. So does a page of zeros,
    // because ID 0 marks an unused slot.
    EXPECT_TRUE(parse_attributes(Bytes(511, 5), Bytes(512, 0)).empty());
    EXPECT_TRUE(parse_attributes(Bytes(512, 0), Bytes(512, 0)).empty());

    Bytes data(512, 0), thr(512, 0);
    // One raw value shared by several attributes shows the decodings apart: 194 takes the low
    // byte, 33; 9 takes the low 32 bits, 2949153; 241 and the unlisted 169 take all 48 bits; 231
    // has no decoded value because only its normalized one counts.
    const std::array<std::uint8_t, 6> raw = {0x21, 0x00, 0x2D, 0x00, 0x14, 0x00};
    put_slot(data, {3, 194, 0x0022, 67, 45, raw});
    put_slot(data, {4, 9, 0x0032, 99, 99, raw});
    put_slot(data, {5, 241, 0x0032, 100, 100, raw});
    put_slot(data, {6, 231, 0x0013, 90, 90, raw});
    // Written before slot 7 but listed after it: the result follows the slots, from 0 to 29.
    put_slot(data, {29, 169, 0x0000, 100, 100, raw});
    // All 48 raw bits are set, so the raw value is 281474976710655, while the decoded count is
    // limited to the low 32 bits, 4294967295.
    put_slot(data, {7, 5, 0x0033, 100, 100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    // Two thresholds for the same ID: the first, 10, is used, although the second is in the slot
    // where the attribute stands in the data page.
    put_threshold(thr, 0, 5, 10);
    put_threshold(thr, 7, 5, 140);
    data[511] = 0x5A;  // the checksum is not consulted here
    const auto list = parse_attributes(data, thr);
    std::string json;
    for (const auto& a : list) json += to_json(a) + "\n";
    // The whole text is compared, so the order of the fields is fixed too. It also shows that
    // prefail is bit 0 of the flags, set in 0x13 and 0x33, and that "note" is left out when empty,
    // as for 169.
    EXPECT_EQ(json,
              R"({"id":194,"name":"Temperature","flags":34,"prefail":false,"value":67,"worst":45,"threshold":0,)"
              R"("raw":85902295073,"decoded":33,"failing_now":false,"failed_in_past":false,)"
              R"("note":"Lowest raw byte is the current temperature; higher bytes often hold the min/max."})"
              "\n"
              R"({"id":9,"name":"Power-on hours","flags":50,"prefail":false,"value":99,"worst":99,"threshold":0,)"
              R"("raw":85902295073,"decoded":2949153,"failing_now":false,"failed_in_past":false,)"
              R"("note":"Hours on most drives; some old Maxtor/Fujitsu drives count minutes, some Intel SSDs keep ms )"
              R"(in the top bytes."})"
              "\n"
              R"({"id":241,"name":"Total host writes","flags":50,"prefail":false,"value":100,"worst":100,)"
              R"("threshold":0,"raw":85902295073,"decoded":85902295073,"failing_now":false,"failed_in_past":false,)"
              R"("note":"Usually 512-byte LBAs; Intel 32 MiB units, SandForce/Kingston GiB, some Micron in LBAs of )"
              R"(the logical sector size."})"
              "\n"
              R"({"id":231,"name":"SSD life left","flags":19,"prefail":true,"value":90,"worst":90,"threshold":0,)"
              R"("raw":85902295073,"decoded":null,"failing_now":false,"failed_in_past":false,)"
              R"("note":"SandForce/Kingston/ADATA: normalized life left. Some drives report temperature here."})"
              "\n"
              R"({"id":5,"name":"Reallocated sectors","flags":51,"prefail":true,"value":100,"worst":100,)"
              R"("threshold":10,"raw":281474976710655,"decoded":4294967295,"failing_now":false,)"
              R"("failed_in_past":false,"note":"Sectors swapped for spares after errors. SSDs: retired blocks )"
              R"((Crucial/Micron 'Reallocated NAND blocks')."})"
              "\n"
              R"({"id":169,"name":"Attribute 169","flags":0,"prefail":false,"value":100,"worst":100,"threshold":0,)"
              R"("raw":85902295073,"decoded":85902295073,"failing_now":false,"failed_in_past":false})"
              "\n");
    json::Writer w;
    write_json(w, std::vector<Attribute>{});
    EXPECT_EQ(w.str(), "[]");
}

TEST(AtaAttributes, ThresholdsAndFailingFlags) {
    struct Case {
        std::uint8_t threshold, value, worst;
        bool now, past;
    };
    // An attribute fails when its number is at or below the threshold, so 51 against 51 fails and
    // 52 doesn't. Thresholds 0, 254 and 255 never fail anything; 1 and 253 are the ends of the
    // range that does. The present value and the worst one are judged apart: 200 with a worst of
    // 40 failed in the past but not now.
    const Case cases[] = {
        {51, 51, 51, true, true},  {51, 52, 52, false, false}, {0, 0, 0, false, false},      {254, 1, 1, false, false},
        {255, 1, 1, false, false}, {51, 200, 40, false, true}, {253, 253, 254, true, false}, {1, 1, 2, true, false},
    };
    for (const auto& c : cases) {
        Bytes data(512, 0), thr(512, 0);
        put_slot(data, {0, 5, 0x0032, c.value, c.worst, {}});  // advisory: prefail plays no part
        // The same ID twice: both slots are kept, and both get the one threshold entry below,
        // which stands in yet another slot.
        put_slot(data, {1, 5, 0x0033, c.value, c.worst, {}});
        put_threshold(thr, 3, 5, c.threshold);
        const auto list = parse_attributes(data, thr);
        ASSERT_EQ(list.size(), 2u);
        for (const auto& a : list) {
            EXPECT_EQ(a.threshold, c.threshold);
            EXPECT_EQ(a.failing_now, c.now) << int(c.threshold) << " " << int(c.value);
            EXPECT_EQ(a.failed_in_past, c.past) << int(c.threshold) << " " << int(c.worst);
        }
    }
    // A short threshold page gives threshold 0 to everything.
    Bytes data(512, 0), thr(511, 0);
    put_slot(data, {0, 5, 0, 1, 1, {}});
    // A threshold of 100 would make the value 1 fail if the page were read, so the 0 expected
    // below shows that it was ignored.
    put_threshold(thr, 0, 5, 100);
    const auto list = parse_attributes(data, thr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].threshold, 0);
    EXPECT_FALSE(list[0].failing_now);
    // A missing threshold page loses no attributes either.
    EXPECT_TRUE(parse_attributes(data, {}).size() == 1);
}

TEST(AtaAttributes, EncodesBackIntoPages) {
    std::vector<Attribute> in;
    // One more than the page's 30 slots, so that the last one has to be dropped.
    for (int i = 0; i < 31; ++i) {
        Attribute a;
        a.id = static_cast<std::uint8_t>(i + 1);
        a.value = 100;
        // The top 16 bits don't fit in the slot's six raw bytes and are lost. What is left equals
        // the ID, which the check at the end makes use of.
        a.raw = 0xABCD'0000'0000'0001ull + static_cast<std::uint64_t>(i);
        in.push_back(a);
    }
    in[0].prefail = true;                        // flags 0 + prefail: stored as 0x0033
    // The flags already say advisory, as bit 0 of 0x0032 is clear, so the attribute comes back
    // with prefail false.
    in[1].flags = 0x0032, in[1].prefail = true;  // flags win over prefail
    // The value stays 100, so this one reads back as failed in the past but not failing now. The
    // others leave worst at its default, and the encoder fills it from the value.
    in[2].worst = 40, in[2].threshold = 51;
    in[3].id = 0;  // an empty slot
    // None of these four has a place in the pages. On reading, the name and note come from the
    // table, and the decoded value and the failing flag are worked out again.
    in[4].name = "ignored", in[4].note = "ignored", in[4].decoded = 1, in[4].failing_now = true;
    auto [data, thr] = encode_attributes(in);
    ASSERT_EQ(data.size(), 512u);
    ASSERT_EQ(thr.size(), 512u);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(thr[0], 0x10);
    for (const Bytes* p : {&data, &thr}) {
        // Both pages carry a checksum of their own, though parse_attributes doesn't look at it.
        unsigned sum = 0;
        for (auto b : *p) sum += b;
        EXPECT_EQ(sum % 256, 0u);
    }
    // The encoder leaves the self-test status at 0, which self_test_status reads as a passed test.
    EXPECT_EQ(data[363], 0);
    EXPECT_EQ(self_test_status(data), "The last self-test passed");

    const auto out = parse_attributes(data, thr);
    ASSERT_EQ(out.size(), 29u);  // 30 slots, one of them empty
    EXPECT_EQ(out[0].flags, 0x0033);
    EXPECT_TRUE(out[0].prefail);
    EXPECT_EQ(out[1].flags, 0x0032);
    EXPECT_FALSE(out[1].prefail);
    EXPECT_EQ(out[2].worst, 40);
    EXPECT_FALSE(out[2].failing_now);
    EXPECT_TRUE(out[2].failed_in_past);
    // The empty slot is skipped, so ID 5 moves up to the fourth place in the list although it is
    // in the fifth slot.
    EXPECT_EQ(out[3].id, 5);
    EXPECT_EQ(out[3].worst, 100);
    EXPECT_EQ(out[3].name, "Reallocated sectors");
    EXPECT_FALSE(out[3].failing_now);
    EXPECT_EQ(out.back().id, 30);
    for (const auto& a : out) EXPECT_EQ(a.raw, 0x0000'0000'0000'0001ull + (a.id - 1)) << int(a.id);

    // Decoding then encoding gives the same pages.
    auto [data2, thr2] = encode_attributes(out);
    EXPECT_EQ(parse_attributes(data2, thr2), out);

    // With neither flags nor prefail the stored flags stay 0. The 0x0033 is put in only for an
    // attribute marked as prefail.
    Attribute advisory;
    advisory.id = 194;
    auto pages = encode_attributes({advisory});
    EXPECT_EQ(parse_attributes(pages.first, pages.second)[0].flags, 0);
}

TEST(AtaAttributes, JsonReader) {
    // Covers an entry with nothing in it, a null for the optional decoded value, an unknown field
    // with a nested array, and the largest raw number. Pages limit raw to 48 bits, but the JSON
    // reader accepts all 64.
    auto list = read_whole<std::vector<Attribute>>(
        R"([{},{"id":194,"raw":18446744073709551615,"decoded":null,"extra":[{}]},{"decoded":3,"note":"n"}])",
        read_attributes);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], Attribute{});
    EXPECT_EQ((*list)[1].raw, 18446744073709551615ull);
    EXPECT_FALSE((*list)[1].decoded);
    EXPECT_EQ((*list)[2].decoded, 3u);

    Bytes data(512, 0), thr(512, 0);
    // Value 9 and worst 8 lie below the threshold of 10, so both failing flags are true and
    // decoded is null. That way the round trip through JSON covers more than default values.
    put_slot(data, {0, 231, 0x13, 9, 8, {1, 2, 3, 4, 5, 6}});
    put_slot(data, {1, 5, 0x33, 100, 100, {7}});
    put_threshold(thr, 0, 231, 10);
    const auto decoded = parse_attributes(data, thr);
    json::Writer w;
    write_json(w, decoded);
    auto back = read_whole<std::vector<Attribute>>(w.str(), read_attributes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, decoded);

    // Unlike decoded, prefail doesn't accept null. One bad entry, or a comma after the last one,
    // makes the whole list fail.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([{"id":1,"id":2}])", "duplicate field `id`"},
        {R"([{"id":256}])", "invalid value: integer `256`, expected u8"},
        {R"([{"flags":65536}])", "invalid value: integer `65536`, expected u16"},
        {R"([{"raw":1.5}])", "invalid type: floating point `1.5`, expected u64"},
        {R"([{"decoded":"7"}])", "invalid type: string \"7\", expected u64"},
        {R"([{"prefail":null}])", "invalid type: null, expected a boolean"},
        {R"([3])", "invalid type: integer `3`, expected struct Attribute"},
        {R"([{"id":1},])", "trailing comma"},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(read_error(read_whole<std::vector<Attribute>>(text, read_attributes)), want) << text;
}

// ---------------------------------------------------------------- garbage in

TEST(AtaFuzz, TruncatedAndFlippedPagesNeverFault) {
    std::mt19937 rng(31337);
    std::vector<Attribute> seed_list;
    for (std::uint8_t id : {1, 5, 9, 194, 197, 231, 241, 242}) {
        Attribute a;
        a.id = id;
        a.value = 100;
        a.threshold = 10;
        a.raw = 12345;
        seed_list.push_back(a);
    }
    // Starts from valid pages, since a few changed bits in a good page reach more of the parser
    // than pure noise would.
    auto [data_seed, thr_seed] = encode_attributes(seed_list);
    Bytes id_seed = to_bytes(Identify{"Model", "Serial", "FW", 7200, 1000, 512, true, true});
    for (int round = 0; round < 3000; ++round) {
        Bytes data = data_seed, thr = thr_seed, id = id_seed;
        for (Bytes* p : {&data, &thr, &id}) {
            const int flips = static_cast<int>(rng() % 48);
            // Flips one random bit of one random byte. The resizing comes after the flips because
            // it can leave the page empty, and a remainder by size 0 is undefined.
            for (int i = 0; i < flips; ++i) (*p)[rng() % p->size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            // One page in four gets a new length between 0 and 15 bytes over its old one, so both
            // cut and overlong pages are tried.
            if (rng() % 4 == 0) p->resize(rng() % (p->size() + 16));
        }
        const auto attrs = parse_attributes(data, thr);
        for (const auto& a : attrs) {
            // Two rules hold for whatever comes in: an empty slot is never listed, and a raw value
            // fits in six bytes.
            EXPECT_NE(a.id, 0);
            EXPECT_LT(a.raw, std::uint64_t{1} << 48);
            (void)to_json(a);
        }
        // Re-encoding is stable unless a worst value of 0 gets filled in from the value.
        if (std::none_of(attrs.begin(), attrs.end(), [](const Attribute& a) { return a.worst == 0; })) {
            auto [d2, t2] = encode_attributes(attrs);
            EXPECT_EQ(parse_attributes(d2, t2), attrs);
        }
        (void)self_test_status(data);
        if (auto i = parse_identify(id)) {
            // The encoded page has its full length whatever length the damaged page had.
            EXPECT_EQ(to_bytes(*i).size(), 512u);
            (void)to_json(*i);
        }
    }
}

TEST(AtaFuzz, MangledJsonNeverFaults) {
    Bytes data(512, 0), thr(512, 0);
    // Two quite different entries, one with a decoded value and one with null, so the edits have
    // numbers, texts, booleans and null to hit.
    put_slot(data, {0, 194, 0x22, 60, 50, {40}});
    put_slot(data, {1, 231, 0x13, 9, 8, {1}});
    put_threshold(thr, 0, 194, 5);
    json::Writer w;
    write_json(w, parse_attributes(data, thr));
    const std::string list_text = w.str();
    const std::string id_text = to_json(Identify{"M", "S", "F", 1, 2, 512, true, false});
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        for (std::string text : {list_text, id_text}) {
            const int edits = 1 + static_cast<int>(rng() % 4);
            // Writes any byte, so quotes, brackets, control characters and broken UTF-8 all come
            // up. The text is cut only after the edits, so its size isn't 0 here.
            for (int i = 0; i < edits; ++i) text[rng() % text.size()] = static_cast<char>(rng());
            // Cuts one text in three to a shorter length, possibly to nothing. Both readers then
            // get the text, so each also sees the other's kind of JSON; the results are dropped
            // because the test only asks that both return.
            if (rng() % 3 == 0) text.resize(rng() % text.size());
            (void)read_whole<std::vector<Attribute>>(text, read_attributes);
            (void)read_whole<Identify>(text, read_identify);
        }
    }
}

}  // namespace ata_test
