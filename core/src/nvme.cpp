/*
 * Converts raw NVMe SMART / Health and Identify pages into plain structs, builds pages back from
 * those structs, and moves the structs to and from JSON. Each parse checks the length once and
 * then reads at fixed byte offsets; the matching to_bytes starts from a zeroed page and has to use
 * the same offsets, so a change on one side needs the same change on the other. A stored
 * temperature of zero kelvin means not reported and gives an empty Celsius value or a skipped
 * sensor. Counters and byte totals too large for 64 bits become kCapped instead of wrapping. The
 * JSON readers store members as given and recompute nothing.
 */
#include "nvme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "page.hpp"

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

// Multiplies without wrapping: the builtin reports whether the true product fits in 64 bits, and
// if not the result is kCapped. With kDataUnit as the factor, 36,028,797,018,963 units still fit
// and one more gives kCapped.
std::uint64_t mul_capped(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kCapped : r;
}

// Uses the whole-number offset 273, so 310 K gives 37. Zero is kept apart as "not reported";
// without that test it would show up as -273 degrees.
std::optional<std::int32_t> celsius_of(std::uint16_t kelvin) {
    if (kelvin == 0) return std::nullopt;
    return static_cast<std::int32_t>(kelvin) - 273;
}

// Degrees Celsius back to the stored kelvins, held to what 16 bits can say:
// below absolute zero gives 0 (not reported), past the top gives 65535.
std::uint16_t kelvin_of(std::int32_t celsius) {
    // Widened to 64 bits first, since adding 273 to a value near the top of int32 would overflow,
    // which is undefined for signed integers.
    const std::int64_t k = static_cast<std::int64_t>(celsius) + 273;
    // The clamp must come before the cast. 65263 degrees gives 65536, which a bare cast would wrap
    // to 0, the "not reported" value; clamped, it is stored as 65535.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(k, 0, 65535));
}

// The position in this table is the bit number in the critical warning byte, so entries can't be
// reordered, and a new name goes at the index of its bit.
constexpr std::array<std::string_view, 6> kWarningNames = {"spare_below_threshold",  "temperature",
                                                           "reliability_degraded",   "read_only",
                                                           "volatile_backup_failed", "pmr_read_only"};

// Writes a text into a fixed-width field: its UTF-8 bytes cut to the width,
// the rest spaces.
void put_text(page::Bytes& p, std::size_t at, std::size_t width, std::string_view text) {
    // The cut counts bytes, not characters, so a multi-byte character at the edge can be split.
    // The caller must make sure that `at + width` lies within the page, as nothing here checks it.
    const std::size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, p.begin() + static_cast<std::ptrdiff_t>(at));
    // Fills exactly the rest of the field: "ABC" in a 20-byte field gets 17 spaces, and a text
    // that fills the field gets none.
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(at + n), width - n, std::uint8_t{' '});
}

// Splits `text` at `sep` and hands each part to `on_part`.
template <class F>
void for_each_part(std::string_view text, char sep, F&& on_part) {
    // The last part is the one where no separator is found, so even an empty text yields one
    // (empty) part, and "1..2" yields "1", "" and "2". Callers have to cope with empty parts.
    for (;;) {
        const std::size_t cut = text.find(sep);
        on_part(text.substr(0, cut));
        if (cut == std::string_view::npos) return;
        // Drops the part and its separator. The return above guarantees that `cut` is a real
        // position here; npos + 1 would be 0 and the loop would never end.
        text.remove_prefix(cut + 1);
    }
}

// A whole part of only digits in `base` whose value fits in T.
template <class T>
std::optional<T> number_part(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    T v{};
    // from_chars skips no white space and takes no plus sign or "0x" prefix, and it reports a
    // value too large for T as an error: "1FF" in base 16 fails for an 8-bit T.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // from_chars stops at the first character it can't use and still succeeds, so the end has to
    // be compared too; otherwise "12a" would be read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The mask lets a caller pass a whole byte to get its low digit: for 0xA4, `v >> 4` gives 'A' and
// `v` itself gives '4'.
char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

}  // namespace

// ---------------------------------------------------------------- SMART / Health log

std::vector<std::string> warning_names(std::uint8_t critical_warning) {
    std::vector<std::string> out;
    // Names come out in bit order: 0x05 has bits 0 and 2 set and gives "spare_below_threshold" and
    // "reliability_degraded". The loop ends with the table, so bits 6 and 7 yield no name; they
    // stay visible in the raw byte.
    for (std::size_t bit = 0; bit < kWarningNames.size(); ++bit)
        if (critical_warning & (1u << bit)) out.emplace_back(kWarningNames[bit]);
    return out;
}

std::optional<SmartLog> SmartLog::parse(std::span<const std::uint8_t> p) {
    // This is the only length check for the reads below, which reach byte 231, so kPageSize must
    // not drop under 232. A longer buffer is accepted and its tail ignored.
    if (p.size() < kPageSize) return std::nullopt;
    SmartLog s;
    s.critical_warning = p[0];
    s.critical_warnings = warning_names(p[0]);
    // The raw kelvins are kept beside the Celsius value, and to_bytes prefers them when it writes
    // the page.
    s.temperature_kelvin = le16(p, 1);
    s.temperature_celsius = celsius_of(s.temperature_kelvin);
    s.available_spare = p[3];
    s.available_spare_threshold = p[4];
    s.percentage_used = p[5];
    s.endurance_group_critical_warning = p[6];
    // The counters are 16 bytes wide and stored low byte first, hence the steps of 16 in the
    // offsets from here to 176.
    s.data_units_read = capped128(p, 32);
    s.data_units_written = capped128(p, 48);
    // Derived from the unit count and not stored in the page: 3 units give 1,536,000 bytes.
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
    // Sensors are numbered from 1, with two bytes each from offset 200, so sensor 8 ends at byte
    // 215, right before the throttle counters.
    for (std::uint8_t n = 1; n <= 8; ++n) {
        const std::uint16_t k = le16(p, 200 + 2 * (n - 1));
        // Skipped sensors leave gaps in the numbering, so the number is stored with the reading.
        // If only sensors 1 and 3 report, the list has two entries with index 1 and 3.
        if (k != 0) s.temperature_sensors.push_back({n, static_cast<std::int32_t>(k) - 273});
    }
    s.thermal_throttle_light_count = le32(p, 216);
    s.thermal_throttle_heavy_count = le32(p, 220);
    s.thermal_throttle_light_seconds = le32(p, 224);
    s.thermal_throttle_heavy_seconds = le32(p, 228);
    return s;
}

std::vector<std::uint8_t> SmartLog::to_bytes() const {
    // Starting from zeros matters: bytes that have no field here, and values that aren't set, then
    // read back as zero or not reported.
    page::Bytes p(kPageSize, 0);
    // Only the raw byte is written. The names in critical_warnings are derived from it and are not
    // consulted, so changing them alone has no effect on the page.
    p[0] = critical_warning;
    // The raw kelvins win. Celsius is used only when they are zero, which lets a log read from
    // JSON with just temperature_celsius still produce a temperature: 37 is stored as 310.
    std::uint16_t kelvin = temperature_kelvin;
    if (kelvin == 0 && temperature_celsius) kelvin = kelvin_of(*temperature_celsius);
    put_le(p, 1, kelvin, 2);
    p[3] = available_spare;
    p[4] = available_spare_threshold;
    p[5] = percentage_used;
    p[6] = endurance_group_critical_warning;
    // The unit count wins in the same way, and a zero count is worked out from the byte total. The
    // division drops a part unit: 1,000,000 bytes become 1 unit. A total below 512,000 bytes gives
    // 0.
    put_le(p, 32, data_units_read != 0 ? data_units_read : bytes_read / kDataUnit, 8);
    put_le(p, 48, data_units_written != 0 ? data_units_written : bytes_written / kDataUnit, 8);
    // The order here is the page layout: the first counter lands at 64 and each next one 16 bytes
    // on, so the eighth is at 176. Moving an entry would swap fields in the page.
    const std::uint64_t counters[] = {host_read_commands, host_write_commands, controller_busy_minutes,
                                      power_cycles,       power_on_hours,      unsafe_shutdowns,
                                      media_errors,       error_log_entries};
    std::size_t at = 64;
    for (std::uint64_t c : counters) {
        // Writes the low 8 bytes of a 16-byte slot and leaves the high 8 zero, which parse needs
        // to see to return the value whole. A count that parse capped is therefore written as
        // kCapped and reads back the same.
        put_le(p, at, c, 8);
        at += 16;
    }
    put_le(p, 192, warning_temp_minutes, 4);
    put_le(p, 196, critical_temp_minutes, 4);
    // An index outside 1 to 8 would land on other fields: 0 gives offset 198, inside
    // critical_temp_minutes, and 9 gives 216, the light throttle count. If an index is repeated,
    // the last entry stays.
    for (const TempSensor& t : temperature_sensors)
        if (t.index >= 1 && t.index <= 8) put_le(p, 200 + 2 * (t.index - 1), kelvin_of(t.celsius), 2);
    put_le(p, 216, thermal_throttle_light_count, 4);
    put_le(p, 220, thermal_throttle_heavy_count, 4);
    put_le(p, 224, thermal_throttle_light_seconds, 4);
    put_le(p, 228, thermal_throttle_heavy_seconds, 4);
    return p;
}

// ---------------------------------------------------------------- Identify

std::string ascii(std::span<const std::uint8_t> bytes) {
    // The length is passed explicitly because these fields have a fixed width and no terminating
    // zero.
    return page::field_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<IdentifyController> IdentifyController::parse(std::span<const std::uint8_t> p) {
    // The reads below reach byte 519, so kPageSize has to be at least 520.
    if (p.size() < kPageSize) return std::nullopt;
    IdentifyController c;
    c.pci_vendor_id = le16(p, 0);
    c.pci_subsystem_vendor_id = le16(p, 2);
    c.serial = ascii(p.subspan(4, 20));
    c.model = ascii(p.subspan(24, 40));
    c.firmware = ascii(p.subspan(64, 8));
    // The three bytes are stored lowest first, so they are walked backwards to print the highest
    // first: 0x03, 0x02, 0x0A at 73 to 75 give "0A-02-03".
    for (std::size_t at : {75, 74, 73}) {
        if (!c.ieee_oui.empty()) c.ieee_oui += '-';
        c.ieee_oui += hex_digit(p[at] >> 4);
        c.ieee_oui += hex_digit(p[at]);
    }
    // The major number is in the top 16 bits, the minor in the next 8 and the tertiary in the
    // lowest 8. 0x00010400 gives "1.4" and 0x00010201 gives "1.2.1". Zero leaves the version
    // unset.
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
    // The byte holds the count minus one, so 63 means 64 entries. 255 means 256, which is why the
    // result needs 16 bits.
    c.error_log_page_entries = static_cast<std::uint16_t>(p[262] + 1);
    c.smart_per_namespace = (p[261] & 1) != 0;
    // The slot count sits in bits 1 to 3: 0x16 shifted right is 0x0B, and the mask leaves 3.
    c.firmware_slots = static_cast<std::uint8_t>((p[260] >> 1) & 7);
    // Also stored minus one, but the field has 8 bits. Without the limit a stored 255 would become
    // 256 and be cast to 0.
    c.power_states = static_cast<std::uint8_t>(std::min(p[263] + 1, 255));
    return c;
}

std::vector<std::uint8_t> IdentifyController::to_bytes() const {
    page::Bytes p(kPageSize, 0);
    put_le(p, 0, pci_vendor_id, 2);
    put_le(p, 2, pci_subsystem_vendor_id, 2);
    put_text(p, 4, 20, serial);
    put_text(p, 24, 40, model);
    put_text(p, 64, 8, firmware);

    std::vector<std::uint8_t> oui;
    for_each_part(ieee_oui, '-', [&](std::string_view part) {
        // Parts that aren't a hex byte are left out here, so the count below shows whether the
        // text was usable.
        if (auto b = number_part<std::uint8_t>(part, 16)) oui.push_back(*b);
    });
    // Anything but exactly three bytes leaves the field zero. The order is the reverse of parse:
    // the first part goes to the highest offset.
    if (oui.size() == 3) {
        p[75] = oui[0];
        p[74] = oui[1];
        p[73] = oui[2];
    }

    if (nvme_version) {
        // Numbers combine without masking, so a minor above 255 carries into the major.
        static constexpr std::uint32_t kWeights[] = {65536, 256, 1};
        // Rebuilds the packed number by adding weighted parts: "1.2.1" gives 65536 + 512 + 1 =
        // 66049, which is 0x00010201.
        std::uint32_t ver = 0;
        std::size_t taken = 0;
        for_each_part(*nvme_version, '.', [&](std::string_view part) {
            // Ends only this call, not the splitting, so further parts are visited and ignored. It
            // also keeps the index into kWeights in range.
            if (taken == 3) return;
            // A part that isn't a number uses up no weight, because `taken` moves on only when one
            // is read.
            if (auto n = number_part<std::uint32_t>(part, 10)) ver += *n * kWeights[taken++];
        });
        put_le(p, 80, ver, 4);
    }

    p[260] = static_cast<std::uint8_t>((firmware_slots & 7) << 1);
    p[261] = smart_per_namespace ? 1 : 0;
    // Integer promotion makes the subtraction signed, so 0 entries give -1 and are held to 0. 300
    // entries give 299 and are held to 255, the most the byte can say.
    p[262] = static_cast<std::uint8_t>(std::clamp(error_log_page_entries - 1, 0, 255));
    // Zero is tested first because 0 - 1 would be cast to 255. Counts 0 and 1 are both stored as
    // 0.
    p[263] = static_cast<std::uint8_t>(power_states == 0 ? 0 : power_states - 1);
    // When unset, the bytes stay zero, which parse turns back into an empty value.
    if (warning_temp_celsius) put_le(p, 266, kelvin_of(*warning_temp_celsius), 2);
    if (critical_temp_celsius) put_le(p, 268, kelvin_of(*critical_temp_celsius), 2);
    put_le(p, 280, total_capacity, 8);
    put_le(p, 296, unallocated_capacity, 8);
    put_le(p, 516, namespaces, 4);
    return p;
}

std::optional<IdentifyNamespace> IdentifyNamespace::parse(std::span<const std::uint8_t> p) {
    if (p.size() < kMinSize) return std::nullopt;
    IdentifyNamespace ns;
    ns.size_blocks = le64(p, 0);
    ns.capacity_blocks = le64(p, 8);
    ns.utilization_blocks = le64(p, 16);
    const unsigned flbas = p[26];
    // The format index is split: bits 0 to 3 hold its low part and bits 5 and 6 its high part,
    // moved down by one to follow it. 0x21 gives 1 | 16 = 17.
    const unsigned index = (flbas & 0x0F) | ((flbas & 0x60) >> 1);
    // Each format entry takes 4 bytes, and this is its size byte. The index can reach 63, offset
    // 382, so kMinSize must be at least 383 for this read to stay in the buffer.
    const unsigned lbads = p[130 + 4 * index];
    // The byte is a power of two: 9 gives 512 and 12 gives 4096. Values outside 9 to 16 fall back
    // to 512, which also keeps the shift far below 64 bits.
    ns.block_size = (lbads >= 9 && lbads <= 16) ? (std::uint64_t{1} << lbads) : 512;
    ns.size_bytes = mul_capped(ns.size_blocks, ns.block_size);
    return ns;
}

// ---------------------------------------------------------------- JSON

void write_json(json::Writer& w, const TempSensor& t) {
    w.begin_object().member("index", t.index).member("celsius", t.celsius).end_object();
}

// Keys have to match the names in read_smart_log, which looks members up by them.
void write_json(json::Writer& w, const SmartLog& s) {
    w.begin_object()
        .member("critical_warning", s.critical_warning)
        .member("critical_warnings", s.critical_warnings)
        .member("temperature_kelvin", s.temperature_kelvin)
        .member("temperature_celsius", s.temperature_celsius)
        .member("available_spare", s.available_spare)
        .member("available_spare_threshold", s.available_spare_threshold)
        .member("percentage_used", s.percentage_used)
        .member("endurance_group_critical_warning", s.endurance_group_critical_warning)
        .member("data_units_read", s.data_units_read)
        .member("data_units_written", s.data_units_written)
        .member("bytes_read", s.bytes_read)
        .member("bytes_written", s.bytes_written)
        .member("host_read_commands", s.host_read_commands)
        .member("host_write_commands", s.host_write_commands)
        .member("controller_busy_minutes", s.controller_busy_minutes)
        .member("power_cycles", s.power_cycles)
        .member("power_on_hours", s.power_on_hours)
        .member("unsafe_shutdowns", s.unsafe_shutdowns)
        .member("media_errors", s.media_errors)
        .member("error_log_entries", s.error_log_entries)
        .member("warning_temp_minutes", s.warning_temp_minutes)
        .member("critical_temp_minutes", s.critical_temp_minutes)
        .key("temperature_sensors")
        .begin_array();
    // Each call adds one complete object to the array opened above, which is closed right after
    // the loop.
    for (const TempSensor& t : s.temperature_sensors) write_json(w, t);
    w.end_array()
        .member("thermal_throttle_light_count", s.thermal_throttle_light_count)
        .member("thermal_throttle_heavy_count", s.thermal_throttle_heavy_count)
        .member("thermal_throttle_light_seconds", s.thermal_throttle_light_seconds)
        .member("thermal_throttle_heavy_seconds", s.thermal_throttle_heavy_seconds)
        .end_object();
}

void write_json(json::Writer& w, const IdentifyController& c) {
    w.begin_object()
        .member("pci_vendor_id", c.pci_vendor_id)
        .member("pci_subsystem_vendor_id", c.pci_subsystem_vendor_id)
        .member("serial", c.serial)
        .member("model", c.model)
        .member("firmware", c.firmware)
        .member("ieee_oui", c.ieee_oui)
        .member("nvme_version", c.nvme_version)
        .member("warning_temp_celsius", c.warning_temp_celsius)
        .member("critical_temp_celsius", c.critical_temp_celsius)
        .member("total_capacity", c.total_capacity)
        .member("unallocated_capacity", c.unallocated_capacity)
        .member("namespaces", c.namespaces)
        .member("error_log_page_entries", c.error_log_page_entries)
        .member("smart_per_namespace", c.smart_per_namespace)
        .member("firmware_slots", c.firmware_slots)
        .member("power_states", c.power_states)
        .end_object();
}

void write_json(json::Writer& w, const IdentifyNamespace& ns) {
    w.begin_object()
        .member("size_blocks", ns.size_blocks)
        .member("capacity_blocks", ns.capacity_blocks)
        .member("utilization_blocks", ns.utilization_blocks)
        .member("block_size", ns.block_size)
        .member("size_bytes", ns.size_bytes)
        .end_object();
}

std::string to_json(const SmartLog& s) { return json::to_text(s); }
std::string to_json(const IdentifyController& c) { return json::to_text(c); }
std::string to_json(const IdentifyNamespace& ns) { return json::to_text(ns); }

json::Read<TempSensor> read_temp_sensor(json::Parser& p) {
    static const std::vector<std::string_view> names = {"index", "celsius"};
    TempSensor t;
    // Both members are required, unlike in the larger records below, since a reading without its
    // sensor number or its value can't be placed in a page.
    ZV_TRY(json::read_object(p, "struct TempSensor", names, json::bits({0, 1}),
                             [&](std::size_t i, json::Parser& q) -> json::Status {
                                 return i == 0 ? json::read_into(q, t.index) : json::read_into(q, t.celsius);
                             }));
    return t;
}

json::Read<SmartLog> read_smart_log(json::Parser& p) {
    // The position of a name is the case number in the switch below. Inserting or moving a name
    // without renumbering the cases would put values into the wrong fields.
    static const std::vector<std::string_view> names = {"critical_warning",
                                                        "critical_warnings",
                                                        "temperature_kelvin",
                                                        "temperature_celsius",
                                                        "available_spare",
                                                        "available_spare_threshold",
                                                        "percentage_used",
                                                        "endurance_group_critical_warning",
                                                        "data_units_read",
                                                        "data_units_written",
                                                        "bytes_read",
                                                        "bytes_written",
                                                        "host_read_commands",
                                                        "host_write_commands",
                                                        "controller_busy_minutes",
                                                        "power_cycles",
                                                        "power_on_hours",
                                                        "unsafe_shutdowns",
                                                        "media_errors",
                                                        "error_log_entries",
                                                        "warning_temp_minutes",
                                                        "critical_temp_minutes",
                                                        "temperature_sensors",
                                                        "thermal_throttle_light_count",
                                                        "thermal_throttle_heavy_count",
                                                        "thermal_throttle_light_seconds",
                                                        "thermal_throttle_heavy_seconds"};
    SmartLog s;
    // The zero mask makes no member required, so an absent one leaves the field of `s` as
    // constructed.
    ZV_TRY(json::read_object(p, "struct SmartLog", names, 0, [&](std::size_t i, json::Parser& q) -> json::Status {
        switch (i) {
            case 0:
                return json::read_into(q, s.critical_warning);
            case 1:
                return json::read_list(q, s.critical_warnings, [](json::Parser& r) { return r.read_string(); });
            case 2:
                return json::read_into(q, s.temperature_kelvin);
            case 3:
                return json::read_into(q, s.temperature_celsius);
            case 4:
                return json::read_into(q, s.available_spare);
            case 5:
                return json::read_into(q, s.available_spare_threshold);
            case 6:
                return json::read_into(q, s.percentage_used);
            case 7:
                return json::read_into(q, s.endurance_group_critical_warning);
            case 8:
                return json::read_into(q, s.data_units_read);
            case 9:
                return json::read_into(q, s.data_units_written);
            case 10:
                return json::read_into(q, s.bytes_read);
            case 11:
                return json::read_into(q, s.bytes_written);
            case 12:
                return json::read_into(q, s.host_read_commands);
            case 13:
                return json::read_into(q, s.host_write_commands);
            case 14:
                return json::read_into(q, s.controller_busy_minutes);
            case 15:
                return json::read_into(q, s.power_cycles);
            case 16:
                return json::read_into(q, s.power_on_hours);
            case 17:
                return json::read_into(q, s.unsafe_shutdowns);
            case 18:
                return json::read_into(q, s.media_errors);
            case 19:
                return json::read_into(q, s.error_log_entries);
            case 20:
                return json::read_into(q, s.warning_temp_minutes);
            case 21:
                return json::read_into(q, s.critical_temp_minutes);
            case 22:
                // read_temp_sensor serves as the element reader, so its required members apply to
                // every entry in the list.
                return json::read_list(q, s.temperature_sensors, read_temp_sensor);
            case 23:
                return json::read_into(q, s.thermal_throttle_light_count);
            case 24:
                return json::read_into(q, s.thermal_throttle_heavy_count);
            case 25:
                return json::read_into(q, s.thermal_throttle_light_seconds);
            // Stands for index 26, the last name. A name added at the end needs its own case, or
            // its value would end up in this field.
            default:
                return json::read_into(q, s.thermal_throttle_heavy_seconds);
        }
    }));
    return s;
}

json::Read<IdentifyController> read_identify_controller(json::Parser& p) {
    // Positions here are the case numbers below, as in read_smart_log.
    static const std::vector<std::string_view> names = {"pci_vendor_id",
                                                        "pci_subsystem_vendor_id",
                                                        "serial",
                                                        "model",
                                                        "firmware",
                                                        "ieee_oui",
                                                        "nvme_version",
                                                        "warning_temp_celsius",
                                                        "critical_temp_celsius",
                                                        "total_capacity",
                                                        "unallocated_capacity",
                                                        "namespaces",
                                                        "error_log_page_entries",
                                                        "smart_per_namespace",
                                                        "firmware_slots",
                                                        "power_states"};
    IdentifyController c;
    ZV_TRY(json::read_object(p, "struct IdentifyController", names, 0,
                             [&](std::size_t i, json::Parser& q) -> json::Status {
                                 switch (i) {
                                     case 0:
                                         return json::read_into(q, c.pci_vendor_id);
                                     case 1:
                                         return json::read_into(q, c.pci_subsystem_vendor_id);
                                     case 2:
                                         // Text of any length is taken here; the field width is
                                         // applied later, when to_bytes writes the page.
                                         return json::read_into(q, c.serial);
                                     case 3:
                                         return json::read_into(q, c.model);
                                     case 4:
                                         return json::read_into(q, c.firmware);
                                     case 5:
                                         return json::read_into(q, c.ieee_oui);
                                     case 6:
                                         return json::read_into(q, c.nvme_version);
                                     case 7:
                                         return json::read_into(q, c.warning_temp_celsius);
                                     case 8:
                                         return json::read_into(q, c.critical_temp_celsius);
                                     case 9:
                                         return json::read_into(q, c.total_capacity);
                                     case 10:
                                         return json::read_into(q, c.unallocated_capacity);
                                     case 11:
                                         return json::read_into(q, c.namespaces);
                                     case 12:
                                         return json::read_into(q, c.error_log_page_entries);
                                     case 13:
                                         return json::read_into(q, c.smart_per_namespace);
                                     case 14:
                                         return json::read_into(q, c.firmware_slots);
                                     // Stands for index 15, power_states.
                                     default:
                                         return json::read_into(q, c.power_states);
                                 }
                             }));
    return c;
}

}  // namespace zelvar::nvme
