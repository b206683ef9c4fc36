// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoding/nvme.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core_tests/page_testing.hpp"

namespace nvme_test {

using namespace zelvar;
using namespace zelvar::nvme;

namespace {

using pagetest::Bytes;
using pagetest::put;
using pagetest::read_error;

Bytes smart_page() { return Bytes(512, 0); }

json::Read<SmartLog> read_log(std::string_view text) { return pagetest::read_whole<SmartLog>(text, read_smart_log); }

json::Read<IdentifyController> read_ctrl(std::string_view text) {
    return pagetest::read_whole<IdentifyController>(text, read_identify_controller);
}

}  // namespace

// ---------------------------------------------------------------- SMART / Health log

TEST(NvmeSmartLog, ShortPageGivesNoRecordAndLongPageUsesFirst512) {
    EXPECT_FALSE(parse_smart_log(Bytes(511, 0xFF)));
    EXPECT_FALSE(parse_smart_log(Bytes{}));
    Bytes long_page(600, 0);
    long_page[5] = 7;
    std::fill(long_page.begin() + 512, long_page.end(), 0xFF);
    auto s = parse_smart_log(long_page);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->percentage_used, 7);
    EXPECT_EQ(to_bytes(*s).size(), 512u);
}

TEST(NvmeSmartLog, ZeroPageWritesEveryMember) {
    auto s = parse_smart_log(smart_page());
    ASSERT_TRUE(s);
    EXPECT_EQ(to_json(*s),
              R"({"critical_warning":0,"critical_warnings":[],"temperature_kelvin":0,"temperature_celsius":null,)"
              R"("available_spare":0,"available_spare_threshold":0,"percentage_used":0,)"
              R"("endurance_group_critical_warning":0,"data_units_read":0,"data_units_written":0,"bytes_read":0,)"
              R"("bytes_written":0,"host_read_commands":0,"host_write_commands":0,"controller_busy_minutes":0,)"
              R"("power_cycles":0,"power_on_hours":0,"unsafe_shutdowns":0,"media_errors":0,"error_log_entries":0,)"
              R"("warning_temp_minutes":0,"critical_temp_minutes":0,"temperature_sensors":[],)"
              R"("thermal_throttle_light_count":0,"thermal_throttle_heavy_count":0,)"
              R"("thermal_throttle_light_seconds":0,"thermal_throttle_heavy_seconds":0})");
}

TEST(NvmeSmartLog, DecodesAFullPage) {
    Bytes p = smart_page();
    p[0] = 0x0A;
    put(p, 1, 317, 2);
    p[3] = 98, p[4] = 10, p[5] = 3, p[6] = 1;
    put(p, 32, 1171875000, 8);
    put(p, 48, 2, 8);
    std::uint64_t v = 11;
    for (std::size_t at = 64; at <= 176; at += 16) put(p, at, v++, 8);
    put(p, 192, 5, 4);
    put(p, 196, 6, 4);
    put(p, 200, 317, 2);
    put(p, 204, 324, 2);
    put(p, 214, 250, 2);
    for (std::size_t i = 0; i < 4; ++i) put(p, 216 + 4 * i, 0xFFFFFFF0u + i, 4);
    std::fill(p.begin() + 232, p.end(), 0xEE);  // not read
    std::fill(p.begin() + 7, p.begin() + 32, 0xEE);

    auto s = parse_smart_log(p);
    ASSERT_TRUE(s);
    EXPECT_EQ(to_json(*s),
              R"({"critical_warning":10,"critical_warnings":["temperature","read_only"],"temperature_kelvin":317,)"
              R"("temperature_celsius":44,"available_spare":98,"available_spare_threshold":10,"percentage_used":3,)"
              R"("endurance_group_critical_warning":1,"data_units_read":1171875000,"data_units_written":2,)"
              R"("bytes_read":600000000000000,"bytes_written":1024000,"host_read_commands":11,)"
              R"("host_write_commands":12,"controller_busy_minutes":13,"power_cycles":14,"power_on_hours":15,)"
              R"("unsafe_shutdowns":16,"media_errors":17,"error_log_entries":18,"warning_temp_minutes":5,)"
              R"("critical_temp_minutes":6,"temperature_sensors":[{"index":1,"celsius":44},{"index":3,"celsius":51},)"
              R"({"index":8,"celsius":-23}],"thermal_throttle_light_count":4294967280,)"
              R"("thermal_throttle_heavy_count":4294967281,"thermal_throttle_light_seconds":4294967282,)"
              R"("thermal_throttle_heavy_seconds":4294967283})");
}

TEST(NvmeSmartLog, TemperatureAndWarningBits) {
    struct Case {
        std::uint16_t kelvin;
        std::optional<std::int32_t> celsius;
    };
    for (auto c : {Case{317, 44}, Case{200, -73}, Case{273, 0}, Case{1, -272}, Case{65535, 65262}, Case{0, {}}}) {
        Bytes p = smart_page();
        put(p, 1, c.kelvin, 2);
        EXPECT_EQ(parse_smart_log(p)->temperature_celsius, c.celsius) << c.kelvin;
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(warning_names(0x0A), (Names{"temperature", "read_only"}));
    EXPECT_EQ(warning_names(0xC0), Names{});
    EXPECT_EQ(warning_names(0xFF), (Names{"spare_below_threshold", "temperature", "reliability_degraded", "read_only",
                                          "volatile_backup_failed", "pmr_read_only"}));
    Bytes p = smart_page();
    p[0] = 0xC0;
    auto s = parse_smart_log(p);
    EXPECT_EQ(s->critical_warning, 192);
    EXPECT_TRUE(s->critical_warnings.empty());
}

TEST(NvmeSmartLog, CountersCapInsteadOfOverflowing) {
    constexpr std::uint64_t max = 18446744073709551615ull;
    struct Case {
        std::uint64_t low, high;  // the two halves of Data Units Read
        std::uint64_t units, bytes;
    };
    const Case cases[] = {
        {1171875000, 0, 1171875000, 600000000000000},
        {5, 1, max, max},                       // any bit in the upper half caps
        {0, std::uint64_t{1} << 63, max, max},  // the top bit alone too
        {max / 512000, 0, max / 512000, max / 512000 * 512000},
        {max / 512000 + 1, 0, max / 512000 + 1, max},  // product does not fit
        {max, 0, max, max},
    };
    for (const auto& c : cases) {
        Bytes p = smart_page();
        put(p, 32, c.low, 8);
        put(p, 40, c.high, 8);
        put(p, 48, c.low, 8);
        put(p, 56, c.high, 8);
        put(p, 184, c.high, 8);  // upper half of the error log entries
        auto s = parse_smart_log(p);
        EXPECT_EQ(s->data_units_read, c.units) << c.low;
        EXPECT_EQ(s->bytes_read, c.bytes) << c.low;
        EXPECT_EQ(s->data_units_written, c.units);
        EXPECT_EQ(s->bytes_written, c.bytes);
        EXPECT_EQ(s->error_log_entries, c.high ? max : 0);
    }
}

TEST(NvmeSmartLog, EncodesBackIntoAPage) {
    SmartLog r;
    r.temperature_celsius = 44;
    r.bytes_written = 1000000;
    r.temperature_sensors = {{0, 10}, {9, 10}, {2, 30}, {2, 40}, {4, -300}, {5, 70000}};
    Bytes page = to_bytes(r);
    ASSERT_EQ(page.size(), 512u);
    EXPECT_EQ(page[1] | page[2] << 8, 317);
    EXPECT_EQ(page[3], 100);
    EXPECT_EQ(page[4], 10);
    // Sensors with an index outside 1 to 8 leave their bytes untouched; the later of two entries wins;
    // conversions stay within 16 bits instead of wrapping.
    EXPECT_EQ(page[200] | page[201] << 8, 0);
    EXPECT_EQ(page[202] | page[203] << 8, 313);
    EXPECT_EQ(page[206] | page[207] << 8, 0);
    EXPECT_EQ(page[208] | page[209] << 8, 65535);
    EXPECT_TRUE(std::all_of(page.begin() + 210, page.begin() + 216, [](auto b) { return b == 0; }));

    auto back = parse_smart_log(page);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data_units_written, 1u);
    EXPECT_EQ(back->bytes_written, 512000u);
    EXPECT_EQ(back->temperature_sensors, (std::vector<TempSensor>{{2, 40}, {5, 65262}}));

    struct Case {
        std::uint16_t kelvin;
        std::optional<std::int32_t> celsius;
        std::uint16_t stored;
    };
    const Case cases[] = {
        {0, -300, 0},
        {0, -273, 0},
        {0, {}, 0},
        {350, 44, 350},
        {0, 65262, 65535},
        {0, 70000, 65535},  // saturates instead of wrapping to 4191
        {0, 2147483647, 65535},
        {0, -2147483647 - 1, 0},
    };
    for (const auto& c : cases) {
        SmartLog t;
        t.temperature_kelvin = c.kelvin;
        t.temperature_celsius = c.celsius;
        Bytes b = to_bytes(t);
        EXPECT_EQ(b[1] | b[2] << 8, c.stored) << c.celsius.value_or(0);
    }
    SmartLog cold;
    cold.temperature_celsius = -300;
    EXPECT_FALSE(parse_smart_log(to_bytes(cold))->temperature_celsius);
}

TEST(NvmeSmartLog, DecodeEncodeKeepsEveryFieldRead) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes p = smart_page();
        for (std::size_t i = 0; i < 232; ++i) p[i] = static_cast<std::uint8_t>(rng());
        std::fill(p.begin() + 7, p.begin() + 32, 0);
        for (std::size_t at = 32; at <= 176; at += 16) std::fill_n(p.begin() + at + 8, 8, 0);
        auto s = parse_smart_log(p);
        ASSERT_TRUE(s);
        EXPECT_EQ(to_bytes(*s), p);
    }
    // A capped counter comes back as 2^64 - 1.
    Bytes p = smart_page();
    p[47] = 1;
    Bytes back = to_bytes(*parse_smart_log(p));
    EXPECT_EQ(back[32], 0xFF);
    EXPECT_EQ(back[39], 0xFF);
    EXPECT_EQ(back[47], 0);
}

TEST(NvmeSmartLog, JsonReaderDefaultsAndRoundTrip) {
    auto only = read_log(R"({"percentage_used":12,"unknown":{"x":[1,null]}})");
    ASSERT_TRUE(only) << only.error().message();
    EXPECT_EQ(only->percentage_used, 12);
    EXPECT_EQ(only->available_spare, 100);
    EXPECT_EQ(only->available_spare_threshold, 10);
    EXPECT_FALSE(only->temperature_celsius);

    Bytes p = smart_page();
    p[0] = 0x05;
    put(p, 1, 310, 2);
    put(p, 40, 1, 8);
    put(p, 204, 300, 2);
    auto s = parse_smart_log(p);
    auto back = read_log(to_json(*s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *s);

    // The names are taken as given; encoding and decoding recomputes them.
    auto odd = read_log(R"({"critical_warning":2,"critical_warnings":["read_only"],"temperature_celsius":null})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->critical_warnings, std::vector<std::string>{"read_only"});
    EXPECT_EQ(parse_smart_log(to_bytes(*odd))->critical_warnings, std::vector<std::string>{"temperature"});
}

TEST(NvmeSmartLog, JsonReaderErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"media_errors":1,"media_errors":2})", "duplicate field `media_errors`"},
        {R"({"available_spare":300})", "invalid value: integer `300`, expected u8"},
        {R"({"power_on_hours":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"power_on_hours":18446744073709551616})",
         "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {R"({"temperature_celsius":"hot"})", "invalid type: string \"hot\", expected i32"},
        {R"({"critical_warnings":"temperature"})", "invalid type: string \"temperature\", expected a sequence"},
        {R"([1,2])", "invalid type: sequence, expected struct SmartLog"},
        {R"(null)", "invalid type: null, expected struct SmartLog"},
        {R"({"temperature_sensors":[{}]})", "missing field `index`"},
        {R"({"temperature_sensors":[{"celsius":3}]})", "missing field `index`"},
        {R"({"temperature_sensors":[{"index":3}]})", "missing field `celsius`"},
        {R"({"temperature_sensors":[{"index":256,"celsius":3}]})", "invalid value: integer `256`, expected u8"},
        {R"({"temperature_sensors":[{"index":1,"index":2,"celsius":3}]})", "duplicate field `index`"},
        {R"({"temperature_sensors":[7]})", "invalid type: integer `7`, expected struct TempSensor"},
        {R"({"percentage_used":1)", "EOF while parsing an object"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(read_error(read_log(text)), want) << text;
    auto ok = read_log(R"({"temperature_sensors":[{"index":2,"celsius":-5,"label":"x"}]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->temperature_sensors, (std::vector<TempSensor>{{2, -5}}));
}

// ---------------------------------------------------------------- Identify Controller

namespace {

Bytes ctrl_page() { return Bytes(4096, 0); }

void put_text(Bytes& p, std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), p.begin() + at); }

}  // namespace

TEST(NvmeIdentify, DecodesAFullPage) {
    EXPECT_FALSE(parse_identify_controller(Bytes(4095, 0)));
    Bytes p = ctrl_page();
    put(p, 0, 0x144D, 2);
    put(p, 2, 0x144D, 2);
    put_text(p, 4, "  S7DNNJ0W000000A   ");
    put_text(p, 24, std::string("Samsung SSD 990 PRO 2TB") + std::string(17, '\0'));
    put_text(p, 64, "4B2QJXD7");
    p[73] = 0x38, p[74] = 0x25, p[75] = 0x00;
    put(p, 80, 0x00010400, 4);
    p[260] = 0x16, p[261] = 0x0F, p[262] = 63, p[263] = 4;
    put(p, 266, 355, 2);
    put(p, 268, 358, 2);
    put(p, 280, 2000398934016, 8);
    put(p, 516, 1, 4);
    auto c = parse_identify_controller(p);
    ASSERT_TRUE(c);
    EXPECT_EQ(to_json(*c),
              R"({"pci_vendor_id":5197,"pci_subsystem_vendor_id":5197,"serial":"S7DNNJ0W000000A",)"
              R"("model":"Samsung SSD 990 PRO 2TB","firmware":"4B2QJXD7","ieee_oui":"00-25-38",)"
              R"("nvme_version":"1.4","warning_temp_celsius":82,"critical_temp_celsius":85,)"
              R"("total_capacity":2000398934016,"unallocated_capacity":0,"namespaces":1,)"
              R"("error_log_page_entries":64,"smart_per_namespace":true,"firmware_slots":3,"power_states":5})");

    auto zero = parse_identify_controller(ctrl_page());
    EXPECT_EQ(to_json(*zero),
              R"({"pci_vendor_id":0,"pci_subsystem_vendor_id":0,"serial":"","model":"","firmware":"",)"
              R"("ieee_oui":"00-00-00","nvme_version":null,"warning_temp_celsius":null,"critical_temp_celsius":null,)"
              R"("total_capacity":0,"unallocated_capacity":0,"namespaces":0,"error_log_page_entries":1,)"
              R"("smart_per_namespace":false,"firmware_slots":0,"power_states":1})");
}

TEST(NvmeIdentify, FieldRules) {
    using B = Bytes;
    EXPECT_EQ(ascii(B{' ', ' ', 'A', ' ', 'B', 0, ' ', 0}), "A B");
    EXPECT_EQ(ascii(B(20, ' ')), "");
    EXPECT_EQ(ascii(B(20, 0)), "");
    EXPECT_EQ(ascii(B{'X', 0xFF, 'Y'}), "X\xEF\xBF\xBDY");
    EXPECT_EQ(ascii(B{'X', 0xE2, 0x82, 'Y', 0xC3}), "X\xEF\xBF\xBDY\xEF\xBF\xBD");  // maximal subparts
    EXPECT_EQ(ascii(B{0xC3, 0xA9, ' '}), "\xC3\xA9");

    struct Case {
        std::uint32_t version;
        std::optional<std::string> text;
    };
    for (const auto& c : {Case{0, {}}, Case{0x00010300, "1.3"}, Case{0x00010201, "1.2.1"}, Case{0x00020000, "2.0"},
                          Case{0xFFFFFFFF, "65535.255.255"}}) {
        Bytes p = ctrl_page();
        put(p, 80, c.version, 4);
        EXPECT_EQ(parse_identify_controller(p)->nvme_version, c.text) << c.version;
    }
    struct Bytes3 {
        std::uint8_t at260, at261, at262, at263;
        std::uint8_t slots;
        bool per_ns;
        std::uint16_t log_entries;
        std::uint8_t power_states;
    };
    for (const auto& c : {Bytes3{0xFF, 0xFE, 255, 255, 7, false, 256, 255}, Bytes3{0x01, 0x01, 0, 254, 0, true, 1, 255},
                          Bytes3{0x0E, 0, 63, 4, 7, false, 64, 5}}) {
        Bytes p = ctrl_page();
        p[260] = c.at260, p[261] = c.at261, p[262] = c.at262, p[263] = c.at263;
        auto r = parse_identify_controller(p);
        EXPECT_EQ(r->firmware_slots, c.slots);
        EXPECT_EQ(r->smart_per_namespace, c.per_ns);
        EXPECT_EQ(r->error_log_page_entries, c.log_entries);
        EXPECT_EQ(r->power_states, c.power_states);
    }
    Bytes p = ctrl_page();
    put(p, 266, 343, 2);
    put(p, 268, 100, 2);
    put(p, 296, 1, 8);
    put(p, 304, 1, 8);
    auto r = parse_identify_controller(p);
    EXPECT_EQ(r->warning_temp_celsius, 70);
    EXPECT_EQ(r->critical_temp_celsius, -173);
    EXPECT_EQ(r->unallocated_capacity, 18446744073709551615ull);
}

TEST(NvmeIdentify, EncodesOuiAndVersionTexts) {
    struct Oui {
        const char* text;
        std::array<std::uint8_t, 3> bytes75_74_73;
    };
    for (const auto& c :
         {Oui{"00-1B-44", {0x00, 0x1B, 0x44}}, Oui{"00-1b-44", {0x00, 0x1B, 0x44}}, Oui{"00-1B", {0, 0, 0}},
          Oui{"00-1B-44-55", {0, 0, 0}}, Oui{"x-00-1B-zz-44", {0x00, 0x1B, 0x44}}, Oui{"100-1B-44", {0, 0, 0}},
          Oui{"", {0, 0, 0}}, Oui{"0x1-2-3", {0, 0, 0}}}) {
        IdentifyController r;
        r.ieee_oui = c.text;
        Bytes p = to_bytes(r);
        EXPECT_EQ((std::array<std::uint8_t, 3>{p[75], p[74], p[73]}), c.bytes75_74_73) << c.text;
    }
    struct Ver {
        std::optional<std::string> text;
        std::uint32_t stored;
        std::optional<std::string> decoded;
    };
    for (const auto& c :
         {Ver{"2.0", 0x00020000, "2.0"}, Ver{"1.10", 0x00010A00, "1.10"}, Ver{"1.x.3", 0x00010300, "1.3"},
          Ver{"1.256", 0x00020000, "2.0"}, Ver{"1.4.1.9", 0x00010401, "1.4.1"}, Ver{"3", 0x00030000, "3.0"},
          Ver{"", 0, {}}, Ver{"a.b", 0, {}}, Ver{{}, 0, {}}, Ver{"4294967296.1", 0x00010000, "1.0"},
          Ver{"65536.0", 0, {}}}) {
        IdentifyController r;
        r.nvme_version = c.text;
        Bytes p = to_bytes(r);
        EXPECT_EQ(static_cast<std::uint32_t>(p[80] | p[81] << 8 | p[82] << 16 | p[83] << 24), c.stored)
            << c.text.value_or("<none>");
        EXPECT_EQ(parse_identify_controller(p)->nvme_version, c.decoded) << c.text.value_or("<none>");
    }
}

TEST(NvmeIdentify, EncodeDecodeKeepsTheRecord) {
    IdentifyController r;
    r.pci_vendor_id = 0x1E0F;
    r.pci_subsystem_vendor_id = 2;
    r.serial = "SERIAL-THAT-IS-TOO-LONG-FOR-20";
    r.model = "KIOXIA EXCERIA";
    r.firmware = "FW1";
    r.ieee_oui = "8C-E3-8E";
    r.nvme_version = "1.4";
    r.warning_temp_celsius = 83;
    r.critical_temp_celsius = -400;  // held at absolute zero, which reads as not reported
    r.total_capacity = 1000204886016;
    r.unallocated_capacity = 5;
    r.namespaces = 1;
    r.error_log_page_entries = 300;
    r.smart_per_namespace = true;
    r.firmware_slots = 9;
    r.power_states = 0;
    r.self_test_supported = true;
    r.extended_self_test_minutes = 90;
    Bytes p = to_bytes(r);
    ASSERT_EQ(p.size(), 4096u);
    EXPECT_EQ(p[256], 0x10);
    EXPECT_EQ(p[316] | p[317] << 8, 90);
    EXPECT_EQ(std::string(p.begin() + 64, p.begin() + 72), "FW1     ");
    EXPECT_EQ(p[262], 255);
    EXPECT_EQ(p[263], 0);
    EXPECT_EQ(p[268] | p[269] << 8, 0);
    auto back = parse_identify_controller(p);
    ASSERT_TRUE(back);
    IdentifyController want = r;
    want.serial = "SERIAL-THAT-IS-TOO-L";
    want.critical_temp_celsius.reset();
    want.error_log_page_entries = 256;
    want.firmware_slots = 1;
    want.power_states = 1;
    EXPECT_EQ(*back, want);

    // Thresholds past what 16 bits hold saturate rather than wrap.
    IdentifyController hot;
    hot.warning_temp_celsius = 70000;
    p = to_bytes(hot);
    EXPECT_EQ(p[266] | p[267] << 8, 65535);
}

TEST(NvmeIdentify, JsonReader) {
    auto m = read_ctrl(R"({"model":"Fixture SSD","extra":[{}]})");
    ASSERT_TRUE(m) << m.error().message();
    IdentifyController want;
    want.model = "Fixture SSD";
    EXPECT_EQ(*m, want);
    auto back = parse_identify_controller(to_bytes(*m));
    EXPECT_EQ(back->ieee_oui, "00-00-00");
    EXPECT_FALSE(back->nvme_version);

    auto full = parse_identify_controller(to_bytes(want));
    auto again = read_ctrl(to_json(*full));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *full);

    auto nulls = read_ctrl(R"({"nvme_version":null,"warning_temp_celsius":null,"critical_temp_celsius":-5})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->nvme_version);
    EXPECT_EQ(nulls->critical_temp_celsius, -5);

    const std::pair<const char*, const char*> cases[] = {
        {R"({"model":"a","model":"b"})", "duplicate field `model`"},
        {R"({"firmware_slots":256})", "invalid value: integer `256`, expected u8"},
        {R"({"smart_per_namespace":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"nvme_version":1.4})", "invalid type: floating point `1.4`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct IdentifyController"},
    };
    for (auto [text, want_err] : cases) EXPECT_EQ(read_error(read_ctrl(text)), want_err) << text;
}

// ---------------------------------------------------------------- Identify Namespace

TEST(NvmeNamespace, BlockSizeAndSize) {
    EXPECT_FALSE(parse_identify_namespace(Bytes(383, 0)));
    struct Case {
        std::uint8_t flbas;
        std::size_t format;  // LBA Format the index should select
        std::uint8_t lbads;
        std::uint64_t blocks;
        std::uint64_t block_size, size_bytes;
    };
    const Case cases[] = {
        {0x01, 1, 12, 1000, 4096, 4096000}, {0x01, 1, 8, 1000, 512, 512000},
        {0x01, 1, 17, 1000, 512, 512000},   {0x01, 1, 0, 1000, 512, 512000},
        {0x00, 0, 9, 7, 512, 3584},         {0x0F, 15, 16, 1, 65536, 65536},
        {0x60, 48, 12, 2, 4096, 8192},      {0x7F, 63, 12, std::uint64_t{1} << 60, 4096, 18446744073709551615ull},
        {0x90, 0, 12, 3, 4096, 12288},  // bits 7 and 4 play no part
    };
    for (const auto& c : cases) {
        Bytes p(384, 0);
        put(p, 0, c.blocks, 8);
        put(p, 8, 2, 8);
        put(p, 16, 3, 8);
        p[26] = c.flbas;
        p[130 + 4 * c.format] = c.lbads;
        auto ns = parse_identify_namespace(p);
        ASSERT_TRUE(ns);
        EXPECT_EQ(ns->block_size, c.block_size) << int(c.flbas) << " " << int(c.lbads);
        EXPECT_EQ(ns->size_bytes, c.size_bytes) << int(c.flbas);
        EXPECT_EQ(ns->capacity_blocks, 2u);
        EXPECT_EQ(ns->utilization_blocks, 3u);
    }
    IdentifyNamespace ns{1, 2, 3, 4096, 4096};
    EXPECT_EQ(to_json(ns), R"({"size_blocks":1,"capacity_blocks":2,"utilization_blocks":3,"block_size":4096,)"
                           R"("size_bytes":4096})");
}

TEST(NvmeIdentify, SelfTestSupportAndEstimate) {
    struct Case {
        std::uint8_t oacs;
        std::uint16_t edstt;
        std::string json;  // the record's self-test members and the capability
    };
    const Case cases[] = {
        {0x00, 0, R"(,"power_states":1} {"kinds":[]})"},
        // EDSTT alone offers nothing: only OACS bit 4 says the command is taken.
        {0xEF, 30, R"(,"power_states":1,"extended_self_test_minutes":30} {"kinds":[]})"},
        {0x10, 0, R"(,"power_states":1,"self_test_supported":true} {"kinds":["short","extended"],"short_minutes":2})"},
        {0x17, 0xFFFF,
         R"(,"power_states":1,"self_test_supported":true,"extended_self_test_minutes":65535} )"
         R"({"kinds":["short","extended"],"short_minutes":2,"extended_minutes":65535})"},
    };
    for (const auto& c : cases) {
        Bytes p = ctrl_page();
        p[256] = c.oacs;
        p[257] = 0xFF;  // OACS's high byte holds nothing about self-tests
        put(p, 316, c.edstt, 2);
        auto id = parse_identify_controller(p);
        ASSERT_TRUE(id);
        const std::string text = to_json(*id);
        EXPECT_EQ(text.substr(text.find(",\"power_states\"")) + " " + selftest::to_json(self_test_capability(*id)),
                  c.json)
            << int(c.oacs);
        auto back = read_ctrl(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *id);
    }
}

// ---------------------------------------------------------------- Device Self-test log

namespace {

Bytes self_test_page() {
    Bytes p(564, 0);
    for (std::size_t i = 0; i < 20; ++i) p[4 + 28 * i] = 0x0F;  // every entry unused
    return p;
}

// Fills result entry `n` (0 the newest) as the standard lays it out.
struct Result {
    std::uint8_t status, segment, valid;
    std::uint64_t hours;
    std::uint32_t nsid;
    std::uint64_t lba;
    std::uint8_t sct, sc;
};
void put_result(Bytes& p, std::size_t n, const Result& r) {
    const std::size_t at = 4 + 28 * n;
    p[at] = r.status;
    p[at + 1] = r.segment;
    p[at + 2] = r.valid;
    put(p, at + 4, r.hours, 8);
    put(p, at + 12, r.nsid, 4);
    put(p, at + 16, r.lba, 8);
    p[at + 24] = r.sct;
    p[at + 25] = r.sc;
    p[at + 26] = 0xEE;  // vendor specific
}

}  // namespace

TEST(NvmeSelfTestLog, DecodesTheLogNewestFirst) {
    EXPECT_FALSE(parse_self_test_log(Bytes(563, 0)));
    Bytes p = self_test_page();
    p[0] = 0x12;  // an extended test running; the high nibble is reserved
    p[1] = 0x80 | 37;
    put_result(p, 0, {0x27, 5, 0x0F, 0x1'0000'0002, 1, 0x1'2345'6789ABull, 0xFA, 0x81});
    put_result(p, 1, {0x10, 9, 0x00, 812, 7, 99, 1, 2});  // passed: nothing valid, so no LBA and no segment
    put_result(p, 3, {0xE6, 9, 0x02, 800, 0, 0, 0, 0});   // failed, segment unknown; LBA 0 is a block
    put_result(p, 4, {0x2F, 1, 0x0F, 1, 1, 1, 1, 1});     // result Fh: unused whatever else it holds
    auto log = parse_self_test_log(p);
    ASSERT_TRUE(log);
    EXPECT_EQ(selftest::to_json(*log),
              R"({"running":{"kind":"extended","percent_remaining":63},"entries":[)"
              R"({"kind":"extended","result":"failed_segment","code":7,"power_on_hours":4294967298,)"
              R"("failing_lba":1250999896491,"segment":5,"namespace_id":1,"status_code_type":2,"status_code":129},)"
              R"({"kind":"short","result":"passed","code":0,"power_on_hours":812},)"
              R"({"kind":"vendor_specific","result":"failed","code":6,"power_on_hours":800,"failing_lba":0}]})");

    // A zeroed page holds no test: code 0h is no kind of test.
    auto zero = parse_self_test_log(Bytes(600, 0));
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, selftest::Log{});
}

TEST(NvmeSelfTestLog, ResultsKindsAndValidBits) {
    using enum selftest::Outcome;
    const selftest::Outcome results[] = {Passed,
                                         AbortedByHost,
                                         InterruptedByReset,
                                         AbortedNamespaceRemoved,
                                         AbortedFormat,
                                         FatalError,
                                         Failed,
                                         FailedSegment,
                                         AbortedUnknown,
                                         AbortedSanitize,
                                         Unknown,
                                         Unknown,
                                         Unknown,
                                         Unknown,
                                         Unknown};
    for (std::uint8_t code = 0; code < 15; ++code) {
        Bytes p = self_test_page();
        put_result(p, 0, {static_cast<std::uint8_t>(0x10 | code), 3, 0, 1, 0, 0, 0, 0});
        auto log = parse_self_test_log(p);
        ASSERT_EQ(log->entries.size(), 1u) << int(code);
        EXPECT_EQ(log->entries[0].result, results[code]) << int(code);
        EXPECT_EQ(log->entries[0].code, code);
        // The segment number means something only where the result names a failed segment.
        EXPECT_EQ(log->entries[0].segment, code == 7 ? std::optional<std::uint8_t>(3) : std::nullopt) << int(code);
    }

    const std::pair<std::uint8_t, selftest::Kind> kinds[] = {{0x1, selftest::Kind::Short},
                                                             {0x2, selftest::Kind::Extended},
                                                             {0xE, selftest::Kind::VendorSpecific},
                                                             {0x3, selftest::Kind::Unknown},
                                                             {0xF, selftest::Kind::Unknown}};
    for (auto [code, kind] : kinds) {
        Bytes p = self_test_page();
        p[0] = code;
        p[1] = 120;  // past 100: nothing left
        put_result(p, 0, {static_cast<std::uint8_t>(code << 4), 0, 0, 1, 0, 0, 0, 0});
        auto log = parse_self_test_log(p);
        EXPECT_EQ(log->entries.at(0).kind, kind) << int(code);
        EXPECT_EQ(log->running, (selftest::Progress{kind, 0})) << int(code);
    }

    struct Valid {
        std::uint8_t bits;
        bool nsid, lba, sct, sc;
    };
    for (const auto& v : {Valid{0x01, true, false, false, false}, Valid{0x02, false, true, false, false},
                          Valid{0x04, false, false, true, false}, Valid{0x08, false, false, false, true},
                          Valid{0xF0, false, false, false, false}}) {
        Bytes p = self_test_page();
        put_result(p, 0, {0x25, 0, v.bits, 1, 0xFFFFFFFF, 0xFFFF'FFFF'FFFF'FFFFull, 0xFF, 0xFF});
        const auto e = parse_self_test_log(p)->entries.at(0);
        EXPECT_EQ(e.namespace_id.has_value(), v.nsid) << int(v.bits);
        EXPECT_EQ(e.failing_lba.has_value(), v.lba) << int(v.bits);
        EXPECT_EQ(e.status_code_type, v.sct ? std::optional<std::uint8_t>(7) : std::nullopt) << int(v.bits);
        EXPECT_EQ(e.status_code.has_value(), v.sc) << int(v.bits);
    }
}

// ---------------------------------------------------------------- garbage in

TEST(NvmeFuzz, TruncatedAndFlippedPagesNeverFault) {
    std::mt19937 rng(20240611);
    Bytes log_seed = to_bytes(*parse_smart_log(smart_page()));
    IdentifyController ctrl;
    ctrl.model = "Seed";
    ctrl.nvme_version = "1.4";
    Bytes ctrl_seed = to_bytes(ctrl);
    for (int round = 0; round < 2000; ++round) {
        for (Bytes seed : {log_seed, ctrl_seed}) {
            const int flips = static_cast<int>(rng() % 64);
            for (int i = 0; i < flips; ++i) seed[rng() % seed.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (rng() % 4 == 0) seed.resize(rng() % (seed.size() + 16));
            const auto view = std::span<const std::uint8_t>(seed.data(), seed.size());
            if (auto s = parse_smart_log(view)) {
                // Re-encoding a decoded record is stable.
                EXPECT_EQ(parse_smart_log(to_bytes(*s)), s);
                (void)to_json(*s);
            }
            if (auto c = parse_identify_controller(view)) {
                EXPECT_EQ(to_bytes(*c).size(), 4096u);
                (void)to_json(*c);
            }
            if (auto ns = parse_identify_namespace(view)) (void)to_json(*ns);
            if (auto log = parse_self_test_log(view)) {
                EXPECT_LE(log->entries.size(), 20u);
            }
        }
    }
}

TEST(NvmeFuzz, MangledJsonNeverFaults) {
    Bytes p = smart_page();
    put(p, 1, 320, 2);
    put(p, 200, 300, 2);
    const std::string log_text = to_json(*parse_smart_log(p));
    const std::string ctrl_text = to_json(*parse_identify_controller(ctrl_page()));
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        for (std::string text : {log_text, ctrl_text}) {
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < edits; ++i) text[rng() % text.size()] = static_cast<char>(rng());
            if (rng() % 3 == 0) text.resize(rng() % text.size());
            (void)read_log(text);
            (void)read_ctrl(text);
        }
    }
}

}  // namespace nvme_test
