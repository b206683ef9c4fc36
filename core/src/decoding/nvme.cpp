// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoding/nvme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "support/json_record.hpp"
#include "support/page.hpp"

namespace zelvar::nvme {

namespace {

using page::le16;
using page::le32;
using page::le64;
using page::put_le;

// A data unit is 1000 blocks of 512 bytes.
constexpr std::uint64_t kDataUnit = 512000;

// A 128-bit little-endian counter, kept whole when it fits in 64 bits.
std::uint64_t capped128(page::View p, std::size_t at) { return le64(p, at + 8) != 0 ? kCapped : le64(p, at); }

// Multiplies and gives kCapped in place of a wrapped product. With data units of 512000 bytes that
// starts above 36028797018963 units; without the check a huge counter would turn into a small byte
// count.
std::uint64_t mul_capped(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kCapped : r;
}

// Zero kelvin means not reported, so it gives nothing rather than -273. Any other reading is
// shifted by a whole 273: 300 gives 27.
std::optional<std::int32_t> celsius_of(std::uint16_t kelvin) {
    if (kelvin == 0) return std::nullopt;
    return static_cast<std::int32_t>(kelvin) - 273;
}

// Degrees Celsius back to the stored kelvins, held to what 16 bits can say:
// below absolute zero gives 0 (not reported), past the top gives 65535.
std::uint16_t kelvin_of(std::int32_t celsius) {
    // Widened to 64 bits before adding, since 273 added to a Celsius value near the top of int32
    // would overflow. The clamp then decides the ends: -300 gives -27 and so 0, while 70000 gives
    // 65535.
    const std::int64_t k = static_cast<std::int64_t>(celsius) + 273;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(k, 0, 65535));
}

// A name's place in this array is its bit number in the critical-warning byte, so reordering or
// inserting names changes what each bit is reported as.
constexpr std::array<std::string_view, 6> kWarningNames = {"spare_below_threshold",  "temperature",
                                                           "reliability_degraded",   "read_only",
                                                           "volatile_backup_failed", "pmr_read_only"};

// Writes a text into a fixed-width field: its UTF-8 bytes cut to the width,
// the rest spaces.
void put_text(page::Bytes& p, std::size_t at, std::size_t width, std::string_view text) {
    // The copy stops at the width so that a long text can't run into the next field. The whole
    // field, `at` to `at + width`, must lie inside the page, as nothing here checks it.
    const std::size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, p.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(at + n), width - n, std::uint8_t{' '});
}

// Splits `text` at `sep` and hands each part to `on_part`.
template <class F>
void for_each_part(std::string_view text, char sep, F&& on_part) {
    // Empty parts are handed on too: "1..2" gives "1", "" and "2", and an empty text gives one
    // empty part. The return must come before the removal, because npos + 1 wraps to 0, nothing
    // would be removed and the loop would never end.
    for (;;) {
        const std::size_t cut = text.find(sep);
        on_part(text.substr(0, cut));
        if (cut == std::string_view::npos) return;
        text.remove_prefix(cut + 1);
    }
}

// A whole part of only digits in `base` whose value fits in T.
template <class T>
std::optional<T> number_part(std::string_view s, int base) {
    // The checks below refuse a part that from_chars reads only in part or that doesn't fit: in
    // base 16 for a byte, "1F" gives 31, while "0x1F" stops at the x and "1FF" is out of range.
    if (s.empty()) return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The mask keeps the low four bits, so a caller can pass a whole byte to get its low digit.
char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

}  // namespace

// ---------------------------------------------------------------- SMART / Health log

std::vector<std::string> warning_names(std::uint8_t critical_warning) {
    std::vector<std::string> out;
    for (std::size_t bit = 0; bit < kWarningNames.size(); ++bit)
        if (critical_warning & (1u << bit)) out.emplace_back(kWarningNames[bit]);
    return out;
}

// Decodes by fixed byte offsets; the one length check at the top covers them all. The 128-bit
// counters go through capped128, so one past 64 bits reads as kCapped.
std::optional<SmartLog> parse_smart_log(std::span<const std::uint8_t> p) {
    if (p.size() < SmartLog::kPageSize) return std::nullopt;
    SmartLog s;
    s.critical_warning = p[0];
    s.critical_warnings = warning_names(p[0]);
    s.temperature_kelvin = le16(p, 1);
    s.temperature_celsius = celsius_of(s.temperature_kelvin);
    s.available_spare = p[3];
    s.available_spare_threshold = p[4];
    s.percentage_used = p[5];
    s.endurance_group_critical_warning = p[6];
    s.data_units_read = capped128(p, 32);
    s.data_units_written = capped128(p, 48);
    // Derived from the units just read, so these lines must follow them. A capped unit count gives
    // a capped byte count.
    s.bytes_read = mul_capped(s.data_units_read, kDataUnit);
    s.bytes_written = mul_capped(s.data_units_written, kDataUnit);
    s.host_read_commands = capped128(p, 64);
    s.host_write_commands = capped128(p, 80);
    s.controller_busy_minutes = capped128(p, 96);
    s.power_cycles = capped128(p, 112);
    s.power_on_hours = capped128(p, 128);
    s.unsafe_shutdowns = capped128(p, 144);
    s.media_errors = capped128(p, 160);
    s.error_log_entries = capped128(p, 176);
    s.warning_temp_minutes = le32(p, 192);
    s.critical_temp_minutes = le32(p, 196);
    // The eight sensors are 16-bit kelvins from byte 200 on, so sensor 3 is at byte 204. One that
    // reads 0 is left out, which is why each kept sensor carries its own index.
    for (std::uint8_t n = 1; n <= 8; ++n) {
        const std::uint16_t k = le16(p, 200 + 2 * (n - 1));
        if (k != 0) s.temperature_sensors.push_back({n, static_cast<std::int32_t>(k) - 273});
    }
    s.thermal_throttle_light_count = le32(p, 216);
    s.thermal_throttle_heavy_count = le32(p, 220);
    s.thermal_throttle_light_seconds = le32(p, 224);
    s.thermal_throttle_heavy_seconds = le32(p, 228);
    return s;
}

// Writes the fields at the offsets parse_smart_log reads. Warning names are not written, as the
// decoder derives them from the warning byte, and that byte alone counts.
std::vector<std::uint8_t> to_bytes(const SmartLog& log) {
    page::Bytes p(SmartLog::kPageSize, 0);
    p[0] = log.critical_warning;
    std::uint16_t kelvin = log.temperature_kelvin;
    // The stored kelvins win; the Celsius value is used only when they are 0, so a description may
    // give either one.
    if (kelvin == 0 && log.temperature_celsius) kelvin = kelvin_of(*log.temperature_celsius);
    put_le(p, 1, kelvin, 2);
    p[3] = log.available_spare;
    p[4] = log.available_spare_threshold;
    p[5] = log.percentage_used;
    p[6] = log.endurance_group_critical_warning;
    // A unit count of 0 falls back to the byte count, rounded down to whole units: 1000000 bytes
    // give 1 unit. Only the low 8 bytes of the 16-byte field are written, so the high half stays 0
    // and the decoder doesn't cap the value.
    put_le(p, 32, log.data_units_read != 0 ? log.data_units_read : log.bytes_read / kDataUnit, 8);
    put_le(p, 48, log.data_units_written != 0 ? log.data_units_written : log.bytes_written / kDataUnit, 8);
    // The order here is the order on the page, one counter every 16 bytes from 64 to 176. It must
    // match the offsets in parse_smart_log.
    const std::uint64_t counters[] = {log.host_read_commands, log.host_write_commands, log.controller_busy_minutes,
                                      log.power_cycles,       log.power_on_hours,      log.unsafe_shutdowns,
                                      log.media_errors,       log.error_log_entries};
    std::size_t at = 64;
    for (std::uint64_t c : counters) {
        put_le(p, at, c, 8);
        at += 16;
    }
    put_le(p, 192, log.warning_temp_minutes, 4);
    put_le(p, 196, log.critical_temp_minutes, 4);
    // Sensors are placed by index, not by their place in the list. An index outside 1 to 8 is
    // dropped, since it would land on other fields, and of two with the same index the later one
    // stays.
    for (const TempSensor& t : log.temperature_sensors)
        if (t.index >= 1 && t.index <= 8) put_le(p, 200 + 2 * (t.index - 1), kelvin_of(t.celsius), 2);
    put_le(p, 216, log.thermal_throttle_light_count, 4);
    put_le(p, 220, log.thermal_throttle_heavy_count, 4);
    put_le(p, 224, log.thermal_throttle_light_seconds, 4);
    put_le(p, 228, log.thermal_throttle_heavy_seconds, 4);
    return p;
}

// ---------------------------------------------------------------- Identify

std::string ascii(std::span<const std::uint8_t> bytes) {
    return page::field_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<IdentifyController> parse_identify_controller(std::span<const std::uint8_t> p) {
    if (p.size() < IdentifyController::kPageSize) return std::nullopt;
    IdentifyController c;
    c.pci_vendor_id = le16(p, 0);
    c.pci_subsystem_vendor_id = le16(p, 2);
    c.serial = ascii(p.subspan(4, 20));
    c.model = ascii(p.subspan(24, 40));
    c.firmware = ascii(p.subspan(64, 8));
    // The three bytes are stored lowest first, so they are read from 75 down to 73: 0Ah, 1Bh, 2Ch
    // at those places give "0A-1B-2C".
    for (std::size_t at : {75, 74, 73}) {
        if (!c.ieee_oui.empty()) c.ieee_oui += '-';
        c.ieee_oui += hex_digit(p[at] >> 4);
        c.ieee_oui += hex_digit(p[at]);
    }
    // The major number is in the top 16 bits, then a byte each for minor and tertiary: 00010400h
    // gives "1.4" and 00010201h gives "1.2.1". A register of 0 gives no version.
    if (const std::uint32_t ver = le32(p, 80); ver != 0) {
        const std::uint32_t tertiary = ver & 0xFF;
        std::string v = std::to_string(ver >> 16);
        v += '.';
        v += std::to_string((ver >> 8) & 0xFF);
        if (tertiary != 0) {
            v += '.';
            v += std::to_string(tertiary);
        }
        c.nvme_version = std::move(v);
    }
    c.warning_temp_celsius = celsius_of(le16(p, 266));
    c.critical_temp_celsius = celsius_of(le16(p, 268));
    c.total_capacity = capped128(p, 280);
    c.unallocated_capacity = capped128(p, 296);
    c.namespaces = le32(p, 516);
    // Stored as one less than the count, so 255 means 256 entries, which needs the 16-bit member.
    // The power states below are stored the same way, but their 8-bit member holds the count to
    // 255.
    c.error_log_page_entries = static_cast<std::uint16_t>(p[262] + 1);
    c.smart_per_namespace = (p[261] & 1) != 0;
    // The slot count sits in bits 1 to 3, so the shift drops bit 0; the encoder writes that bit as
    // 0.
    c.firmware_slots = static_cast<std::uint8_t>((p[260] >> 1) & 7);
    c.power_states = static_cast<std::uint8_t>(std::min(p[263] + 1, 255));
    c.self_test_supported = (p[256] & 0x10) != 0;
    if (const std::uint16_t edstt = le16(p, 316); edstt != 0) c.extended_self_test_minutes = edstt;
    return c;
}

// Starts from a zeroed page and fills in only the fields the record keeps, at the offsets
// parse_identify_controller reads. Absent optionals stay 0, which the decoder reads back as
// absent.
std::vector<std::uint8_t> to_bytes(const IdentifyController& id) {
    page::Bytes p(IdentifyController::kPageSize, 0);
    put_le(p, 0, id.pci_vendor_id, 2);
    put_le(p, 2, id.pci_subsystem_vendor_id, 2);
    put_text(p, 4, 20, id.serial);
    put_text(p, 24, 40, id.model);
    put_text(p, 64, 8, id.firmware);

    std::vector<std::uint8_t> oui;
    for_each_part(id.ieee_oui, '-', [&](std::string_view part) {
        if (auto b = number_part<std::uint8_t>(part, 16)) oui.push_back(*b);
    });
    // Parts that aren't hex bytes were skipped above. Unless exactly three remain, the field stays
    // zero and reads back as "00-00-00".
    if (oui.size() == 3) {
        p[75] = oui[0];
        p[74] = oui[1];
        p[73] = oui[2];
    }

    if (id.nvme_version) {
        // Numbers combine without masking, so a minor above 255 carries into the major.
        static constexpr std::uint32_t kWeights[] = {65536, 256, 1};
        // Each number read takes the next weight: "1.4" gives 65536 + 1024, or 00010400h. "1.300"
        // gives 65536 + 76800, or 00022C00h, which reads back as "2.44".
        std::uint32_t ver = 0;
        std::size_t taken = 0;
        for_each_part(*id.nvme_version, '.', [&](std::string_view part) {
            if (taken == 3) return;
            if (auto n = number_part<std::uint32_t>(part, 10)) ver += *n * kWeights[taken++];
        });
        put_le(p, 80, ver, 4);
    }

    p[256] = id.self_test_supported ? 0x10 : 0;
    p[260] = static_cast<std::uint8_t>((id.firmware_slots & 7) << 1);
    p[261] = id.smart_per_namespace ? 1 : 0;
    // Turns the count back into the stored count less one. A count of 0 is held at 0 rather than
    // going negative, so it reads back as 1; power states do the same.
    p[262] = static_cast<std::uint8_t>(std::clamp(id.error_log_page_entries - 1, 0, 255));
    p[263] = static_cast<std::uint8_t>(id.power_states == 0 ? 0 : id.power_states - 1);
    if (id.warning_temp_celsius) put_le(p, 266, kelvin_of(*id.warning_temp_celsius), 2);
    if (id.critical_temp_celsius) put_le(p, 268, kelvin_of(*id.critical_temp_celsius), 2);
    put_le(p, 280, id.total_capacity, 8);
    put_le(p, 296, id.unallocated_capacity, 8);
    put_le(p, 316, id.extended_self_test_minutes.value_or(0), 2);
    put_le(p, 516, id.namespaces, 4);
    return p;
}

std::optional<IdentifyNamespace> parse_identify_namespace(std::span<const std::uint8_t> p) {
    if (p.size() < IdentifyNamespace::kMinSize) return std::nullopt;
    IdentifyNamespace ns;
    ns.size_blocks = le64(p, 0);
    ns.capacity_blocks = le64(p, 8);
    ns.utilization_blocks = le64(p, 16);
    const unsigned flbas = p[26];
    // The format index is split: its low four bits are bits 0 to 3 and its upper two are bits 5
    // and 6, moved down by one. 21h gives 1 + 16 = 17. The largest, 63, reaches byte 382, which is
    // why the page needs 384 bytes.
    const unsigned index = (flbas & 0x0F) | ((flbas & 0x60) >> 1);
    const unsigned lbads = p[130 + 4 * index];
    // The size is stored as a power of two: 9 gives 512 and 12 gives 4096. Anything outside 9 to
    // 16 falls back to 512, which also keeps the shift within 64 bits.
    ns.block_size = (lbads >= 9 && lbads <= 16) ? (std::uint64_t{1} << lbads) : 512;
    ns.size_bytes = mul_capped(ns.size_blocks, ns.block_size);
    return ns;
}

// ---------------------------------------------------------------- Device Self-test log

namespace {

// A short self-test takes at most two minutes.
constexpr std::uint32_t kShortMinutes = 2;

// Results follow a 4-byte header: 4 + 20 * 28 = 564, which is kSelfTestLogSize, so the length
// check covers the last entry.
constexpr std::size_t kResultsAt = 4;
constexpr std::size_t kResultSize = 28;
constexpr std::size_t kResults = 20;

// Used for both the running test and the logged ones, which share these codes. Other codes become
// Unknown and are still reported.
selftest::Kind kind_of(unsigned code) {
    switch (code) {
        case 0x1:
            return selftest::Kind::Short;
        case 0x2:
            return selftest::Kind::Extended;
        case 0xE:
            return selftest::Kind::VendorSpecific;
        default:
            return selftest::Kind::Unknown;
    }
}

selftest::Outcome result_of(unsigned result) {
    using enum selftest::Outcome;
    // Indexed by the result code, so the order matters. Codes 0 to 9 have an outcome; a higher one
    // gives Unknown instead of reading past the table.
    static constexpr selftest::Outcome kByCode[] = {
        Passed,     AbortedByHost, InterruptedByReset, AbortedNamespaceRemoved, AbortedFormat,
        FatalError, Failed,        FailedSegment,      AbortedUnknown,          AbortedSanitize,
    };
    return result < std::size(kByCode) ? kByCode[result] : Unknown;
}

}  // namespace

selftest::Capability self_test_capability(const IdentifyController& id) {
    selftest::Capability c;
    if (!id.self_test_supported) return c;
    c.kinds = {selftest::Kind::Short, selftest::Kind::Extended};
    c.short_minutes = kShortMinutes;
    // With no estimate from the controller, the extended test is still offered and its minutes are
    // left unset.
    if (id.extended_self_test_minutes) c.extended_minutes = *id.extended_self_test_minutes;
    return c;
}

std::optional<selftest::Log> parse_self_test_log(std::span<const std::uint8_t> p) {
    if (p.size() < kSelfTestLogSize) return std::nullopt;
    selftest::Log log;
    if (const unsigned current = p[0] & 0x0F; current != 0) {
        // The page gives the percentage done and the record wants what is left: 37 done gives 63.
        // Holding it to 100 keeps the subtraction from going below 0, as seven bits can say up to
        // 127.
        const unsigned complete = std::min(p[1] & 0x7F, 100);
        log.running = selftest::Progress{kind_of(current), static_cast<std::uint8_t>(100 - complete)};
    }
    for (std::size_t i = 0; i < kResults; ++i) {
        const std::size_t at = kResultsAt + kResultSize * i;
        // One byte holds both codes, the kind in the high four bits and the result in the low
        // four: 27h is an extended test with result 7, a failed segment.
        const unsigned result = p[at] & 0x0F;
        // Fh marks an unused entry; code 0h is no test at all (a zeroed page).
        if (result == 0xF || (p[at] >> 4) == 0) continue;
        selftest::Entry e;
        e.kind = kind_of(p[at] >> 4);
        e.result = result_of(result);
        // The raw result is kept beside the outcome, so a code that maps to Unknown can still be
        // told apart.
        e.code = static_cast<std::uint8_t>(result);
        if (e.result == selftest::Outcome::FailedSegment) e.segment = p[at + 1];
        // Each low bit of this byte says whether one optional field below holds a value. A field
        // whose bit is clear stays unset, so its leftover bytes aren't taken for a real address or
        // status. The power-on hours have no such bit and are read each time.
        const std::uint8_t valid = p[at + 2];
        e.power_on_hours = le64(p, at + 4);
        if (valid & 0x1) e.namespace_id = le32(p, at + 12);
        if (valid & 0x2) e.failing_lba = le64(p, at + 16);
        if (valid & 0x4) e.status_code_type = static_cast<std::uint8_t>(p[at + 24] & 0x07);
        if (valid & 0x8) e.status_code = p[at + 25];
        log.entries.push_back(e);
    }
    return log;
}

}  // namespace zelvar::nvme
