/*
 * Reads and writes the key values and I/O counters of health data as JSON, and turns bytes into
 * hexadecimal text and back. For both records a list of names runs beside a table of member
 * pointers, and a shared index joins a JSON name to its field, so reading and writing can't
 * disagree on it. The hexadecimal reader is the more lenient side: it takes either letter case and
 * skips Unicode white space, while the writer gives plain lowercase digits.
 */
#include "health.hpp"

#include <chrono>

namespace zelvar::health {

// The first three names are handled one by one, as their types differ; from index 3 on, name i
// belongs to `kCounters[i - 3]`. So `power_on_hours` (3) goes with entry 0 and `error_log_entries`
// (14) with entry 11. A new counter must be put at the matching place in both lists.
const std::vector<std::string_view> kKeyValueNames = {
    "temperature_celsius",    "percentage_used",  "available_spare",  "power_on_hours",
    "power_cycles",           "unsafe_shutdowns", "bytes_read",       "bytes_written",
    "media_errors",           "reallocated",      "pending",          "offline_uncorrectable",
    "reported_uncorrectable", "crc_errors",       "error_log_entries"};

namespace {

// The unsigned 64-bit members after the first three, in their order.
std::optional<std::uint64_t> KeyValues::*const kCounters[] = {&KeyValues::power_on_hours,
                                                              &KeyValues::power_cycles,
                                                              &KeyValues::unsafe_shutdowns,
                                                              &KeyValues::bytes_read,
                                                              &KeyValues::bytes_written,
                                                              &KeyValues::media_errors,
                                                              &KeyValues::reallocated,
                                                              &KeyValues::pending,
                                                              &KeyValues::offline_uncorrectable,
                                                              &KeyValues::reported_uncorrectable,
                                                              &KeyValues::crc_errors,
                                                              &KeyValues::error_log_entries};

}  // namespace

void write_members(json::Writer& w, const KeyValues& v) {
    w.optional(kKeyValueNames[0], v.temperature_celsius);
    w.optional(kKeyValueNames[1], v.percentage_used);
    w.optional(kKeyValueNames[2], v.available_spare);
    // The table of pointers sets the bound, so a name added without its pointer would not be
    // written.
    for (std::size_t i = 0; i < std::size(kCounters); ++i) w.optional(kKeyValueNames[i + 3], v.*kCounters[i]);
}

// `index` is a position in `kKeyValueNames`, 0 to 14. The default case doesn't check it before
// looking up the table, so a caller must pass only indexes that come from that list.
json::Status read_member(json::Parser& p, std::size_t index, KeyValues& v) {
    switch (index) {
        case 0:
            return json::read_optional(p, v.temperature_celsius, [](json::Parser& q) { return q.read_i32(); });
        case 1:
            return json::read_optional(p, v.percentage_used, [](json::Parser& q) { return q.read_u8(); });
        case 2:
            return json::read_optional(p, v.available_spare, [](json::Parser& q) { return q.read_u8(); });
        default:
            return json::read_optional(p, v.*kCounters[index - 3], [](json::Parser& q) { return q.read_u64(); });
    }
}

json::Read<KeyValues> read_key_values(json::Parser& p) {
    KeyValues v;
    // No member is required: an empty object reads as key values with nothing set.
    ZV_TRY(json::read_object(p, "struct KeyValues", kKeyValueNames, 0,
                             [&](std::size_t i, json::Parser& q) { return read_member(q, i, v); }));
    return v;
}

namespace {

// The order matters twice: it pairs each name with its pointer in `kIoMembers`, and it is the
// order of the elements when the counters come as an array.
const std::vector<std::string_view> kIoNames = {"bytes_read",   "bytes_written", "read_errors",
                                                "write_errors", "read_retries",  "write_retries"};

std::uint64_t IoStats::*const kIoMembers[] = {&IoStats::bytes_read,   &IoStats::bytes_written, &IoStats::read_errors,
                                              &IoStats::write_errors, &IoStats::read_retries,  &IoStats::write_retries};

}  // namespace

void write_json(json::Writer& w, const IoStats& io) {
    w.begin_object();
    for (std::size_t i = 0; i < kIoNames.size(); ++i) w.member(kIoNames[i], io.*kIoMembers[i]);
    w.end_object();
}

// Takes an object with named members or an array in the order of `kIoNames`: [5, 7] sets
// `bytes_read` to 5 and `bytes_written` to 7. Counters left out in either form keep the value a
// new `IoStats` starts with.
json::Read<IoStats> read_io_stats(json::Parser& p) {
    IoStats io;
    ZV_TRY_ASSIGN(json::Parser::Kind kind, p.peek());
    if (kind == json::Parser::Kind::Array) {
        ZV_TRY(p.begin_array("struct IoStats"));
        for (std::size_t i = 0;; ++i) {
            ZV_TRY_ASSIGN(bool more, p.next_element());
            if (!more) break;
            // A seventh element arrives with i at 6 and is refused here, before i could index past
            // the end of `kIoMembers`. The message counts it, giving a length of 7.
            if (i == kIoNames.size()) {
                return fail(
                    p.error("invalid length " + std::to_string(i + 1) + ", expected struct IoStats with 6 elements"));
            }
            ZV_TRY_ASSIGN(io.*kIoMembers[i], p.read_u64());
        }
        return io;
    }
    ZV_TRY(json::read_object(p, "struct IoStats", kIoNames, 0, [&](std::size_t i, json::Parser& q) -> json::Status {
        ZV_TRY_ASSIGN(io.*kIoMembers[i], q.read_u64());
        return {};
    }));
    return io;
}

// Whole seconds of the system clock since its epoch; a clock set before the epoch gives 0, so
// callers never see a negative time.
std::int64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte goes first: 0xA5 becomes "a5".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    return out;
}

namespace {

// The value of a digit in either case, or -1 for any other character, which `from_hex` takes as a
// failure.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Code points with the Unicode White_Space property beyond ASCII.
bool is_wide_space(std::uint32_t cp) {
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes one UTF-8 sequence at text[i]; gives its length, 0 when invalid.
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n;
    // The smallest code point that needs a sequence of this length. It serves to refuse overlong
    // forms: C0 A0 would decode to 0x20, below 0x80, while C2 A0 gives 0xA0 and passes.
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads on, so a sequence cut off at the end of the text is invalid
    // instead of read past its end.
    if (text.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Also refuses surrogates and values beyond Unicode's last code point. `cp` has been written
    // by then, so it means something only when the returned length isn't 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::optional<Bytes> from_hex(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    // The first digit of an unfinished pair, or -1 between pairs. White space doesn't reset it, so
    // "4 a" reads as the one byte 0x4A.
    int high = -1;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::uint32_t cp = 0;
            const std::size_t n = decode_utf8(text, i, cp);
            // Beyond ASCII only white space is let through. The length is tested first, as `cp`
            // isn't valid when it is 0.
            if (n == 0 || !is_wide_space(cp)) return std::nullopt;
            i += n;
            continue;
        }
        // Steps on before the tests, so that skipping white space can't leave the loop on the same
        // character.
        ++i;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            // For "4a", `high` is 4 and `d` is 10, which gives 0x4A.
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // A digit left without its partner makes the whole text invalid; no half byte is guessed or
    // dropped.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace zelvar::health
