#include "ata.hpp"

#include <gtest/gtest.h>

#include <random>

#include "page_testing.hpp"

namespace ata_test {

using namespace zelvar;
using namespace zelvar::ata;

namespace {

using pagetest::Bytes;
using pagetest::put;
using pagetest::read_error;
using pagetest::read_whole;

void put_word(Bytes& p, std::size_t n, std::uint16_t v) { put(p, 2 * n, v, 2); }

// Stores text the way drives do: two characters a word, the first in the high byte.
void put_swapped(Bytes& p, std::size_t first_word, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) p[2 * first_word + (i ^ 1)] = static_cast<std::uint8_t>(text[i]);
}

// A SMART data page with one attribute slot filled.
struct Slot {
    std::size_t k;
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t value, worst;
    std::array<std::uint8_t, 6> raw;
};
void put_slot(Bytes& p, const Slot& s) {
    const std::size_t at = 2 + 12 * s.k;
    p[at] = s.id;
    put(p, at + 1, s.flags, 2);
    p[at + 3] = s.value;
    p[at + 4] = s.worst;
    std::copy(s.raw.begin(), s.raw.end(), p.begin() + at + 5);
}
void put_threshold(Bytes& p, std::size_t k, std::uint8_t id, std::uint8_t threshold) {
    p[2 + 12 * k] = id;
    p[3 + 12 * k] = threshold;
}

}  // namespace

// ---------------------------------------------------------------- IDENTIFY

TEST(AtaIdentify, DecodesAPage) {
    EXPECT_FALSE(Identify::parse(Bytes(511, 0x20)));
    Bytes p(600, 0);
    put_swapped(p, 10, "    WD-WCC4E1234567");
    put_swapped(p, 23, "82.00A82");
    put_swapped(p, 27, std::string("WDC WD40EFRX-68N32N0") + std::string(20, ' '));
    put_word(p, 82, 0x746B);
    put_word(p, 83, 0x7C01 | 0x0400);
    put_word(p, 85, 0x3469);
    put(p, 200, 7814037168, 8);
    put(p, 120, 0x0FFFFFFF, 4);  // the 28-bit count is ignored when the 48-bit one is valid
    put_word(p, 106, 0x6003);
    put_word(p, 217, 5400);
    std::fill(p.begin() + 512, p.end(), 0xFF);
    auto id = Identify::parse(p);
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
        EXPECT_EQ(Identify::parse(p)->model, t.text) << t.field;
        EXPECT_EQ(ata_string(p, 27, 47), t.text);
    }

    struct Sectors {
        std::uint16_t w83;
        std::uint64_t lba48;
        std::uint32_t lba28;
        std::uint64_t want;
    };
    for (const auto& c :
         {Sectors{0x0400, 7814037168, 123, 7814037168}, Sectors{0xC400, 5, 123, 5},
          Sectors{0x0000, 7814037168, 268435455, 268435455}, Sectors{0xFBFF, 9, 4000000000, 4000000000}}) {
        Bytes p(512, 0);
        put_word(p, 83, c.w83);
        put(p, 200, c.lba48, 8);
        put(p, 120, c.lba28, 4);
        EXPECT_EQ(Identify::parse(p)->sectors, c.want) << c.w83;
    }

    struct SectorSize {
        std::uint16_t w106;
        std::uint32_t words;
        std::uint32_t want;
    };
    for (const auto& c : {SectorSize{0x5000, 2048, 4096}, SectorSize{0x7000, 2048, 4096}, SectorSize{0x6000, 2048, 512},
                          SectorSize{0xD000, 2048, 512}, SectorSize{0x4000, 2048, 512},
                          SectorSize{0x5000, 0x80000001, 2}}) {  // computed in 32 bits
        Bytes p(512, 0);
        put_word(p, 106, c.w106);
        put(p, 234, c.words, 4);
        EXPECT_EQ(Identify::parse(p)->logical_sector_size, c.want) << c.w106;
    }

    Bytes p(512, 0);
    put_word(p, 82, 0xFFFE);
    put_word(p, 85, 0xFFFE);
    put_word(p, 217, 1);
    auto id = Identify::parse(p);
    EXPECT_FALSE(id->smart_supported);
    EXPECT_FALSE(id->smart_enabled);
    EXPECT_EQ(id->rotation_rate, 1);
}

TEST(AtaIdentify, EncodesBackIntoAPage) {
    Identify r{"Samsung SSD 870 EVO 1TB with a model name past forty bytes",
               "S5Y1NX0T123456Z-TOO-LONG",
               "SVT02B6Q-X",
               1,
               1953525168,
               4096,
               true,
               false};
    Bytes p = r.to_bytes();
    ASSERT_EQ(p.size(), 512u);
    EXPECT_EQ(p[2 * 83], 0x00);
    EXPECT_EQ(p[2 * 83 + 1], 0x04);
    EXPECT_EQ(std::string(p.begin() + 20, p.begin() + 24), "5S1Y");  // swapped pairs
    auto back = Identify::parse(p);
    ASSERT_TRUE(back);
    Identify want = r;
    want.model = "Samsung SSD 870 EVO 1TB with a model nam";  // cut to 40 bytes
    want.serial = "S5Y1NX0T123456Z-TOO-";
    want.firmware = "SVT02B6Q";
    want.logical_sector_size = 512;
    EXPECT_EQ(*back, want);

    // A cut through a multi-byte character reads back as U+FFFD.
    Identify cut;
    cut.firmware = "ABCDEFG\xC3\xA9";
    EXPECT_EQ(Identify::parse(cut.to_bytes())->firmware, "ABCDEFG\xEF\xBF\xBD");
}

TEST(AtaIdentify, JsonReader) {
    auto empty = read_whole<Identify>("{}", read_identify);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Identify{});
    EXPECT_EQ(empty->logical_sector_size, 0u);

    Identify r{"M", "S", "F", 7200, 18446744073709551615ull, 4294967295u, true, true};
    auto back = read_whole<Identify>(to_json(r), read_identify);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    std::optional<Identify> none = Identify{};
    json::Parser np("null");
    ASSERT_TRUE(json::read_optional(np, none, read_identify));
    EXPECT_FALSE(none);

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
    EXPECT_TRUE(read_whole<Identify>(R"({"vendor":{"x":[1]},"model":"M"})", read_identify));
}

TEST(AtaSelfTest, StatusSentences) {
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
        Bytes p(364, 0);
        p[363] = byte;
        EXPECT_EQ(self_test_status(p), want) << int(byte);
        // The number says the same: the status nibble, none where the text is none.
        EXPECT_EQ(self_test_code(p), want ? std::optional<std::uint8_t>(byte >> 4) : std::nullopt) << int(byte);
    }
    EXPECT_FALSE(self_test_status(Bytes(363, 0)));
    EXPECT_FALSE(self_test_code(Bytes(363, 0)));
}

// ---------------------------------------------------------------- attributes

TEST(AtaAttributes, TableAnswersForEveryId) {
    int rows = 0;
    for (int id = 0; id < 256; ++id)
        if (const AttributeInfo* row = info(static_cast<std::uint8_t>(id))) {
            ++rows;
            EXPECT_EQ(row->id, id);
        }
    EXPECT_EQ(rows, 38);
    EXPECT_FALSE(info(169));
    EXPECT_EQ(info(190)->note, "Some drives report 100 \u2212 temperature as the normalized value.");
    EXPECT_EQ(info(177)->name, "Wear levelling count");
    EXPECT_EQ(info(241)->decode, Decode::LbaUnits);
    EXPECT_EQ(info(231)->decode, Decode::NormalizedOnly);
}

TEST(AtaAttributes, DecodesSlots) {
    EXPECT_TRUE(parse_attributes(Bytes(511, 5), Bytes(512, 0)).empty());
    EXPECT_TRUE(parse_attributes(Bytes(512, 0), Bytes(512, 0)).empty());

    Bytes data(512, 0), thr(512, 0);
    const std::array<std::uint8_t, 6> raw = {0x21, 0x00, 0x2D, 0x00, 0x14, 0x00};
    put_slot(data, {3, 194, 0x0022, 67, 45, raw});
    put_slot(data, {4, 9, 0x0032, 99, 99, raw});
    put_slot(data, {5, 241, 0x0032, 100, 100, raw});
    put_slot(data, {6, 231, 0x0013, 90, 90, raw});
    put_slot(data, {29, 169, 0x0000, 100, 100, raw});
    put_slot(data, {7, 5, 0x0033, 100, 100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    put_threshold(thr, 0, 5, 10);
    put_threshold(thr, 7, 5, 140);
    data[511] = 0x5A;  // the checksum is not consulted here
    const auto list = parse_attributes(data, thr);
    std::string json;
    for (const auto& a : list) json += to_json(a) + "\n";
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
    const Case cases[] = {
        {51, 51, 51, true, true},  {51, 52, 52, false, false}, {0, 0, 0, false, false},      {254, 1, 1, false, false},
        {255, 1, 1, false, false}, {51, 200, 40, false, true}, {253, 253, 254, true, false}, {1, 1, 2, true, false},
    };
    for (const auto& c : cases) {
        Bytes data(512, 0), thr(512, 0);
        put_slot(data, {0, 5, 0x0032, c.value, c.worst, {}});  // advisory: prefail plays no part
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
    put_threshold(thr, 0, 5, 100);
    const auto list = parse_attributes(data, thr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].threshold, 0);
    EXPECT_FALSE(list[0].failing_now);
    EXPECT_TRUE(parse_attributes(data, {}).size() == 1);
}

TEST(AtaAttributes, EncodesBackIntoPages) {
    std::vector<Attribute> in;
    for (int i = 0; i < 31; ++i) {
        Attribute a;
        a.id = static_cast<std::uint8_t>(i + 1);
        a.value = 100;
        a.raw = 0xABCD'0000'0000'0001ull + static_cast<std::uint64_t>(i);
        in.push_back(a);
    }
    in[0].prefail = true;                        // flags 0 + prefail: stored as 0x0033
    in[1].flags = 0x0032, in[1].prefail = true;  // flags win over prefail
    in[2].worst = 40, in[2].threshold = 51;
    in[3].id = 0;  // an empty slot
    in[4].name = "ignored", in[4].note = "ignored", in[4].decoded = 1, in[4].failing_now = true;
    auto [data, thr] = encode_attributes(in);
    ASSERT_EQ(data.size(), 512u);
    ASSERT_EQ(thr.size(), 512u);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(thr[0], 0x10);
    for (const Bytes* p : {&data, &thr}) {
        unsigned sum = 0;
        for (auto b : *p) sum += b;
        EXPECT_EQ(sum % 256, 0u);
    }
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
    EXPECT_EQ(out[3].id, 5);
    EXPECT_EQ(out[3].worst, 100);
    EXPECT_EQ(out[3].name, "Reallocated sectors");
    EXPECT_FALSE(out[3].failing_now);
    EXPECT_EQ(out.back().id, 30);
    for (const auto& a : out) EXPECT_EQ(a.raw, 0x0000'0000'0000'0001ull + (a.id - 1)) << int(a.id);

    // Decoding then encoding gives the same pages.
    auto [data2, thr2] = encode_attributes(out);
    EXPECT_EQ(parse_attributes(data2, thr2), out);

    Attribute advisory;
    advisory.id = 194;
    auto pages = encode_attributes({advisory});
    EXPECT_EQ(parse_attributes(pages.first, pages.second)[0].flags, 0);
}

TEST(AtaAttributes, JsonReader) {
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
    put_slot(data, {0, 231, 0x13, 9, 8, {1, 2, 3, 4, 5, 6}});
    put_slot(data, {1, 5, 0x33, 100, 100, {7}});
    put_threshold(thr, 0, 231, 10);
    const auto decoded = parse_attributes(data, thr);
    json::Writer w;
    write_json(w, decoded);
    auto back = read_whole<std::vector<Attribute>>(w.str(), read_attributes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, decoded);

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
    auto [data_seed, thr_seed] = encode_attributes(seed_list);
    Bytes id_seed = Identify{"Model", "Serial", "FW", 7200, 1000, 512, true, true}.to_bytes();
    for (int round = 0; round < 3000; ++round) {
        Bytes data = data_seed, thr = thr_seed, id = id_seed;
        for (Bytes* p : {&data, &thr, &id}) {
            const int flips = static_cast<int>(rng() % 48);
            for (int i = 0; i < flips; ++i) (*p)[rng() % p->size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (rng() % 4 == 0) p->resize(rng() % (p->size() + 16));
        }
        const auto attrs = parse_attributes(data, thr);
        for (const auto& a : attrs) {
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
        if (auto i = Identify::parse(id)) {
            EXPECT_EQ(i->to_bytes().size(), 512u);
            (void)to_json(*i);
        }
    }
}

TEST(AtaFuzz, MangledJsonNeverFaults) {
    Bytes data(512, 0), thr(512, 0);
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
            for (int i = 0; i < edits; ++i) text[rng() % text.size()] = static_cast<char>(rng());
            if (rng() % 3 == 0) text.resize(rng() % text.size());
            (void)read_whole<std::vector<Attribute>>(text, read_attributes);
            (void)read_whole<Identify>(text, read_identify);
        }
    }
}

}  // namespace ata_test
