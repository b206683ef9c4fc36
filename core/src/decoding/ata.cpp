// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoding/ata.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "support/json_record.hpp"
#include "support/page.hpp"

namespace zelvar::ata {

namespace {

using page::le16;
using page::le32;
using page::le64;
using page::put_le;

// ATA words are 16 bits, little-endian, so word 83 is bytes 166 and 167.
std::uint16_t word(page::View p, std::size_t n) { return le16(p, 2 * n); }

// Stores a text in `words` words from word `first`: its UTF-8 bytes cut or
// padded with spaces, each pair swapped so the first character sits in the high byte.
void put_ata_string(page::Bytes& p, std::size_t first, std::size_t words, std::string_view text) {
    for (std::size_t i = 0; i < 2 * words; ++i) {
        const std::uint8_t c = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        // `i ^ 1` swaps the places in each pair: with `first` 10, character 0 goes to byte 21 and
        // character 1 to byte 20. ata_string undoes this.
        p[2 * first + (i ^ 1)] = c;
    }
}

// Indexed by the 4-bit status code, 0 to 8, so the order is fixed; result_of keeps its outcomes in
// the same order.
constexpr std::array<std::string_view, 9> kSelfTest = {
    "The last self-test passed",
    "The last self-test was stopped by the host",
    "The last self-test was interrupted by a reset",
    "The last self-test couldn't finish (fatal error)",
    "The last self-test failed",
    "The last self-test failed (electrical)",
    "The last self-test failed (servo/seek)",
    "The last self-test failed (read)",
    "The last self-test failed (handling damage)",
};

using enum Decode;
// Rows may stand in any order, since lookups go through kIndex, but each id may appear only once:
// a second row would replace the first in the index.
constexpr AttributeInfo kTable[] = {
    {"Raw read error rate",
     "Seagate packs a sector count into the raw value; only the normalized value means anything.", 1, NormalizedOnly},
    {"Spin-up time", "", 3, NormalizedOnly},
    {"Start/stop count", "", 4, Count},
    {"Reallocated sectors",
     "Sectors swapped for spares after errors. SSDs: retired blocks (Crucial/Micron 'Reallocated NAND blocks').", 5,
     Count},
    {"Seek error rate", "Seagate packs counters into the raw value.", 7, NormalizedOnly},
    {"Power-on hours",
     "Hours on most drives; some old Maxtor/Fujitsu drives count minutes, some Intel SSDs keep ms in the top bytes.", 9,
     Count},
    {"Spin retry count", "", 10, Count},
    {"Power cycles", "", 12, Count},
    {"Available reserved space", "Intel/Kingston SSDs; normalized value is the percentage left.", 170, NormalizedOnly},
    {"Program fail count", "", 171, Count},
    {"Erase fail count", "", 172, Count},
    {"Wear levelling count", "Crucial/Micron: average block erase count.", 173, Count},
    {"Unexpected power loss", "", 174, Count},
    {"Wear levelling count", "Samsung SSDs: the normalized value is the life left (100 = new).", 177, Count},
    {"Used reserved blocks", "Samsung SSDs.", 179, Count},
    {"Program fail count", "", 181, Count},
    {"Erase fail count", "", 182, Count},
    {"Runtime bad blocks", "Samsung; SATA downshift errors on WD.", 183, Count},
    {"End-to-end errors", "", 184, Count},
    {"Reported uncorrectable errors", "Reads the drive couldn't correct with ECC.", 187, Count},
    {"Command timeouts", "Seagate packs three counters into the raw value.", 188, Count},
    {"Airflow temperature", "Some drives report 100 \u2212 temperature as the normalized value.", 190, Temperature},
    {"Power-off retracts", "Emergency head parks (sudden power loss).", 192, Count},
    {"Load/unload cycles", "", 193, Count},
    {"Temperature", "Lowest raw byte is the current temperature; higher bytes often hold the min/max.", 194,
     Temperature},
    {"Hardware ECC recovered", "", 195, NormalizedOnly},
    {"Reallocation events", "", 196, Count},
    {"Pending sectors", "Unstable sectors waiting to be remapped; they may be unreadable now.", 197, Count},
    {"Offline uncorrectable", "Sectors that failed the drive's own background scan.", 198, Count},
    {"Interface CRC errors", "Errors on the cable or bridge, not the disk surface.", 199, Count},
    {"Write error rate", "", 200, Count},
    {"Percent lifetime remaining",
     "Crucial/Micron: the normalized value is life left; some read it as lifetime used in the raw value.", 202, Count},
    {"SSD life left", "SandForce/Kingston/ADATA: normalized life left. Some drives report temperature here.", 231,
     NormalizedOnly},
    {"Available reserved space", "Intel: normalized percentage of spare left.", 232, NormalizedOnly},
    {"Media wearout indicator",
     "Intel: normalized value falls from 100 to 1 with wear. Samsung/SanDisk: NAND writes in GiB.", 233, Count},
    {"Power loss protection failures", "", 235, Count},
    {"Total host writes",
     "Usually 512-byte LBAs; Intel 32 MiB units, SandForce/Kingston GiB, some Micron in LBAs of the logical sector "
     "size.",
     241, LbaUnits},
    {"Total host reads", "Same units as attribute 241.", 242, LbaUnits},
};

// The makers the notes name, each a bit.
enum Maker : unsigned {
    // Separate bits let one kMakersNotes row name several makers. 0 is left for a maker that
    // maker_of doesn't recognise.
    kSeagate = 1u << 0,
    kWesternDigital = 1u << 1,
    kSamsung = 1u << 2,
    kCrucialMicron = 1u << 3,
    kIntel = 1u << 4,
    kKingston = 1u << 5,
    kSanDisk = 1u << 6,
    kAdata = 1u << 7,
    kToshiba = 1u << 8,
    kHitachi = 1u << 9,
};

// The notes that tell some makers' own use of an attribute, with those makers and what the
// attribute means on any other maker's drive.
struct MakersNote {
    std::uint8_t id;
    unsigned makers;
    // Empty when nothing in the note holds for other makers; note_for then returns an empty note.
    std::string_view otherwise;
};
// An attribute without a row here keeps its kTable note on every drive. Toshiba and Hitachi are in
// no row, so their drives get the `otherwise` text for each id listed.
constexpr MakersNote kMakersNotes[] = {
    {1, kSeagate, "Only the normalized value means anything."},
    {7, kSeagate, "Only the normalized value means anything."},
    {170, kIntel | kKingston, ""},
    {173, kCrucialMicron, ""},
    {177, kSamsung, ""},
    {179, kSamsung, ""},
    {183, kSamsung | kWesternDigital, ""},
    {188, kSeagate, ""},
    {202, kCrucialMicron, ""},
    {231, kKingston | kAdata, "Some drives report temperature here."},
    {232, kIntel, ""},
    {233, kIntel | kSamsung | kSanDisk, ""},
};

// Row index + 1 by id; 0 where the table has no row.
constexpr std::array<std::uint8_t, 256> kIndex = [] {
    std::array<std::uint8_t, 256> idx{};
    // The 1 added leaves 0 free to mean "no row": id 5 is at row index 3, so its entry is 4. The
    // entries are bytes, so the table can't grow past 255 rows.
    for (std::size_t i = 0; i < std::size(kTable); ++i) idx[kTable[i].id] = static_cast<std::uint8_t>(i + 1);
    return idx;
}();

constexpr std::size_t kSlots = 30;
constexpr std::size_t kSlotSize = 12;
// Slot 0 starts at byte 2 and slot 29 at byte 350, so the last slot ends at byte 361, before the
// self-test status in byte 363.
constexpr std::size_t slot_at(std::size_t k) { return 2 + kSlotSize * k; }

// The raw value's low 48 bits: a 32-bit word, then a 16-bit word for bits 32 to 47.
std::uint64_t raw48(page::View p, std::size_t at) {
    // The upper word is widened before the shift, because shifting a 32-bit int by 32 is
    // undefined.
    return le32(p, at) | (static_cast<std::uint64_t>(le16(p, at + 4)) << 32);
}

// Makes the page's 512 bytes sum to 0 modulo 256.
void seal(page::Bytes& p) {
    // The sum covers the first 511 bytes and the last byte takes its negative: a sum of 0x20 gives
    // 0xE0. Call this after the other bytes are written, as a later change breaks the checksum.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < kPageSize; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    p[kPageSize - 1] = static_cast<std::uint8_t>(-sum);
}

}  // namespace

// Tells the maker from the start of the model name, as a single Maker bit, or 0 when no prefix
// matches. Leading spaces are skipped.
unsigned maker_of(std::string_view model) {
    while (!model.empty() && model.front() == ' ') model.remove_prefix(1);
    const auto starts = [&](std::string_view prefix) {
        return model.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), model.begin(), [](char a, char b) {
                   // Only the model's letter is raised to upper case, so the prefixes passed to
                   // `starts` must be written in capitals.
                   return a == static_cast<char>(std::toupper(static_cast<unsigned char>(b)));
               });
    };
    // `n` is the index just past the prefix. A two-letter prefix alone would match too much:
    // "ST4000" counts as Seagate, while a name with a letter after "ST" doesn't.
    const auto digit_after = [&](std::size_t n) { return model.size() > n && model[n] >= '0' && model[n] <= '9'; };
    // Seagate's models are "ST" and a capacity; Crucial's "CT" and one; Micron's "MTFD…".
    if (starts("SEAGATE") || (starts("ST") && digit_after(2))) return kSeagate;
    // "WD" needs a space or a digit after it, for the same reason.
    if (starts("WDC") || starts("WD ") || (starts("WD") && digit_after(2)) || starts("WESTERN DIGITAL"))
        return kWesternDigital;
    if (starts("SAMSUNG")) return kSamsung;
    if (starts("CRUCIAL") || starts("MICRON") || starts("MTFD") || (starts("CT") && digit_after(2)))
        return kCrucialMicron;
    if (starts("INTEL")) return kIntel;
    if (starts("KINGSTON")) return kKingston;
    if (starts("SANDISK")) return kSanDisk;
    if (starts("ADATA")) return kAdata;
    if (starts("TOSHIBA")) return kToshiba;
    if (starts("HGST") || starts("HITACHI")) return kHitachi;
    return 0;
}

// Picks the note that fits the drive's maker. With an unknown maker (0) the whole table note is
// returned, as it names the makers itself. For id 7, Seagate gets the note about packed counters,
// and Samsung gets "Only the normalized value means anything."
std::string_view note_for(std::uint8_t id, unsigned maker) {
    const AttributeInfo* row = info(id);
    if (!row) return {};
    if (maker == 0) return row->note;
    for (const MakersNote& m : kMakersNotes)
        if (m.id == id && (m.makers & maker) == 0) return m.otherwise;
    return row->note;
}

// ---------------------------------------------------------------- IDENTIFY

std::string ata_string(std::span<const std::uint8_t> page, std::size_t first, std::size_t end) {
    // Reads words `first` up to but not including `end`, high byte before low byte, which restores
    // the order put_ata_string swapped. The page must hold at least 2 * `end` bytes;
    // parse_identify checks the size before calling.
    std::string bytes;
    bytes.reserve(2 * (end - first));
    for (std::size_t n = first; n < end; ++n) {
        bytes += static_cast<char>(page[2 * n + 1]);
        bytes += static_cast<char>(page[2 * n]);
    }
    return page::field_text(bytes);
}

std::optional<Identify> parse_identify(std::span<const std::uint8_t> p) {
    if (p.size() < kPageSize) return std::nullopt;
    Identify id;
    // Bit 10 of word 83 says the drive supports 48-bit addresses.
    const bool lba48 = (word(p, 83) & 0x0400) != 0;
    // With 48-bit addressing the sector count is the 64-bit value in words 100 to 103 (byte 200);
    // otherwise it is the 32-bit one in words 60 and 61 (byte 120).
    id.sectors = lba48 ? le64(p, 200) : le32(p, 120);
    // Words 117 and 118 hold the logical sector size in 16-bit words when word
    // 106 is valid (bit 14 set, bit 15 clear) and says so (bit 12).
    if ((word(p, 106) & 0xD000) == 0x5000)
        id.logical_sector_size = static_cast<std::uint32_t>(le32(p, 234) * 2u);
    else
        id.logical_sector_size = 512;
    id.serial = ata_string(p, 10, 20);
    id.firmware = ata_string(p, 23, 27);
    id.model = ata_string(p, 27, 47);
    // Kept as the drive reports it: 1 stands for a drive that doesn't rotate, and 0 for no rate
    // reported.
    id.rotation_rate = word(p, 217);
    // Byte 164 is the low half of word 82, what the drive supports; byte 170 is that of word 85,
    // what is switched on. A drive can support SMART and have it off.
    id.smart_supported = (p[164] & 1) != 0;
    id.smart_enabled = (p[170] & 1) != 0;
    return id;
}

// Builds an IDENTIFY page whose strings, SMART bits, sector count and rotation rate sit where
// parse_identify reads them.
std::vector<std::uint8_t> to_bytes(const Identify& id) {
    page::Bytes p(kPageSize, 0);
    put_ata_string(p, 10, 10, id.serial);
    put_ata_string(p, 23, 4, id.firmware);
    put_ata_string(p, 27, 20, id.model);
    put_le(p, 2 * 82, id.smart_supported ? 1 : 0, 2);
    // Sets the 48-bit addressing bit whatever the size, so that parse_identify takes the count
    // from word 100, where it is written below.
    put_le(p, 2 * 83, 0x0400, 2);
    put_le(p, 2 * 85, id.smart_enabled ? 1 : 0, 2);
    put_le(p, 2 * 100, id.sectors, 8);
    put_le(p, 2 * 217, id.rotation_rate, 2);
    return p;
}

std::optional<std::string> self_test_status(std::span<const std::uint8_t> smart_data) {
    if (smart_data.size() < 364) return std::nullopt;
    // The high half of byte 363 is the status and the low half the tenths still to go: 0xF3 is a
    // running test with 30% left. Codes 9 to 14 have no text and give none.
    const unsigned status = smart_data[363] >> 4;
    if (status < kSelfTest.size()) return std::string(kSelfTest[status]);
    if (status == 15) return "A self-test is running (" + std::to_string((smart_data[363] & 0x0F) * 10) + "% left)";
    return std::nullopt;
}

std::optional<std::uint8_t> self_test_code(std::span<const std::uint8_t> smart_data) {
    // Asking self_test_status first means a code is returned only where there is a text for it: 0
    // to 8, or 15.
    if (!self_test_status(smart_data)) return std::nullopt;
    return static_cast<std::uint8_t>(smart_data[363] >> 4);
}

// ---------------------------------------------------------------- self-tests

namespace {

// SMART data: the off-line data collection capability and the polling times.
constexpr std::size_t kCapabilityAt = 367;
// Bits of the capability byte. self_test_capability reads the other two only when this one is set.
constexpr std::uint8_t kOfflineImmediate = 0x01;
constexpr std::uint8_t kSelfTests = 0x10;
constexpr std::uint8_t kConveyance = 0x20;
constexpr std::size_t kShortPollAt = 372;
constexpr std::size_t kExtendedPollAt = 373;
constexpr std::size_t kConveyancePollAt = 374;
// Two bytes wide, 375 and 376, so the capability check asks for data reaching past byte 376.
constexpr std::size_t kExtendedPoll16At = 375;

// Where the 8-bit extended polling time says to read the 16-bit one.
constexpr std::uint8_t kSeeWideField = 0xFF;
constexpr std::uint8_t kRunning = 0xF;

// The SMART self-test log: 21 descriptors of 24 bytes from byte 2, the index at 508.
constexpr std::size_t kLogDescriptors = 21;
// The descriptors fill bytes 2 to 505, short of the index byte at 508.
constexpr std::size_t kLogDescriptorSize = 24;
constexpr std::size_t kLogIndexAt = 508;
// The extended self-test log: 19 descriptors of 26 bytes a page from byte 4, the index at 2.
constexpr std::size_t kExtDescriptors = 19;
// On each page the descriptors fill bytes 4 to 497.
constexpr std::size_t kExtDescriptorSize = 26;
// The fields a descriptor's first bytes hold: all zero in an unused one.
constexpr std::size_t kLogFieldBytes = 9;
// Two more than in the plain log, because the failing LBA takes six bytes here and four there.
// Both counts reach from the subcommand to the LBA's last byte.
constexpr std::size_t kExtFieldBytes = 11;

// Tests what seal sets up. `p` must hold at least 512 bytes; the callers check that first.
bool checksum_ok(page::View p) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kPageSize; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    return sum == 0;
}

std::uint8_t percent_left(std::uint8_t status) {
    // The low half counts tenths, so 3 gives 30. Values above 10 would pass 100%, and the cap
    // stops that: 15 gives 100, not 150.
    return static_cast<std::uint8_t>(std::min((status & 0x0F) * 10, 100));
}

// The subcommand of EXECUTE OFF-LINE IMMEDIATE that started a logged test.
selftest::Kind kind_of(std::uint8_t subcommand) {
    using enum selftest::Kind;
    // Bit 7 marks the captive form of a test, so it is masked off: 0x02 and 0x82 are both
    // Extended. entry_of records the captive form separately.
    switch (subcommand & 0x7F) {
        case 0x00:
            return subcommand == 0 ? Offline : Unknown;  // 80h is reserved
        case 0x01:
            return Short;
        case 0x02:
            return Extended;
        case 0x03:
            return Conveyance;
        case 0x04:
            return Selective;
        default:
            break;
    }
    // The ranges are tested on the unmasked byte, so 0x05 to 0x3F, 0x7F and 0x85 to 0x8F end up
    // Unknown.
    if ((subcommand >= 0x40 && subcommand <= 0x7E) || subcommand >= 0x90) return VendorSpecific;
    return Unknown;
}

selftest::Outcome result_of(unsigned status) {
    using enum selftest::Outcome;
    // The position is the status code, as in kSelfTest: code 7 is FailedRead. Of the codes past
    // the end, 15 is a running test and 9 to 14 are Unknown.
    static constexpr selftest::Outcome kByStatus[] = {
        Passed,           AbortedByHost, InterruptedByReset, FatalError,           Failed,
        FailedElectrical, FailedServo,   FailedRead,         FailedHandlingDamage,
    };
    if (status < std::size(kByStatus)) return kByStatus[status];
    return status == kRunning ? InProgress : Unknown;
}

// One descriptor of either log; `no_lba` is the failing LBA field all ones.
selftest::Entry entry_of(std::uint8_t subcommand, std::uint8_t status, std::uint16_t hours, std::uint64_t lba,
                         std::uint64_t no_lba) {
    // `status` packs two values: 0x79 is code 7, a read failure, with 90% of the test left.
    selftest::Entry e;
    e.kind = kind_of(subcommand);
    e.captive = subcommand >= 0x81 && subcommand <= 0x84;
    e.code = static_cast<std::uint8_t>(status >> 4);
    e.result = result_of(e.code);
    e.power_on_hours = hours;
    e.percent_remaining = percent_left(status);
    // The field means something only where the test stopped on an error.
    const bool stopped_on_error = e.code >= 3 && e.code <= 8;
    // `no_lba` must match the width of the log's field. With the 32-bit marker, an all-ones 48-bit
    // field would be taken for a real address.
    if (stopped_on_error && lba != no_lba) e.failing_lba = lba;
    return e;
}

bool all_zero(page::View bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Walks `count` descriptors from the one the 1-based `index` names back round the circle, stopping
// at the first unused one, or at one `at` can't place (its offset none).
template <class At, class Read>
std::vector<selftest::Entry> walk(std::size_t count, std::size_t index, std::size_t field_bytes, page::View p, At&& at,
                                  Read&& read) {
    // Entries come out newest first. An `index` of 0 means nothing was logged and gives an empty
    // list; the callers make sure it isn't above `count`.
    std::vector<selftest::Entry> out;
    for (std::size_t n = 0; n < count && index != 0; ++n) {
        // With `count` 21 and `index` 3 this visits 2, 1, 0, then 20, 19 and so on. Adding `count`
        // before taking `n` away keeps the unsigned value from wrapping below 0.
        const std::size_t k = (index - 1 + count - n) % count;
        const std::optional<std::size_t> offset = at(k);
        // The missing offset has to be tested first, as it is dereferenced in the second test.
        if (!offset || all_zero(p.subspan(*offset, field_bytes))) break;
        out.push_back(read(*offset));
    }
    return out;
}

}  // namespace

// Answers only while a test is running. The kind is Unknown because the status byte doesn't say
// which test it is.
std::optional<selftest::Progress> self_test_progress(std::span<const std::uint8_t> smart_data) {
    if (smart_data.size() < 364 || (smart_data[363] >> 4) != kRunning) return std::nullopt;
    return selftest::Progress{selftest::Kind::Unknown, percent_left(smart_data[363])};
}

std::optional<selftest::Capability> self_test_capability(std::span<const std::uint8_t> smart_data) {
    if (smart_data.size() <= kExtendedPoll16At + 1) return std::nullopt;
    const std::uint8_t cap = smart_data[kCapabilityAt];
    selftest::Capability c;
    // An empty capability means the drive was asked and offers no tests, while none means the data
    // was too short to tell.
    if (!(cap & kOfflineImmediate)) return c;
    // A polling time of 0 becomes none, so it isn't shown as a test that takes no time.
    auto minutes = [](std::uint32_t m) { return m != 0 ? std::optional<std::uint32_t>(m) : std::nullopt; };
    if (cap & kSelfTests) {
        c.kinds = {selftest::Kind::Short, selftest::Kind::Extended};
        c.short_minutes = minutes(smart_data[kShortPollAt]);
        const std::uint8_t extended = smart_data[kExtendedPollAt];
        // One byte can't hold a long test's time: with 0xFF here and 0x58, 0x02 in bytes 375 and
        // 376, the time is 0x0258, or 600 minutes.
        c.extended_minutes = minutes(extended == kSeeWideField ? le16(smart_data, kExtendedPoll16At) : extended);
    }
    // Conveyance has its own bit and is added to what is there, so it can also be the only kind.
    if (cap & kConveyance) {
        c.kinds.push_back(selftest::Kind::Conveyance);
        c.conveyance_minutes = minutes(smart_data[kConveyancePollAt]);
    }
    return c;
}

std::optional<selftest::Log> parse_self_test_log(std::span<const std::uint8_t> p) {
    // A page whose bytes don't sum to 0 is refused whole, so no entry is read from damaged data.
    if (p.size() < kPageSize || !checksum_ok(p)) return std::nullopt;
    const std::size_t index = p[kLogIndexAt];
    // There is no descriptor past 21 to start from, so such an index is refused. 0 is valid and
    // gives a log without entries.
    if (index > kLogDescriptors) return std::nullopt;
    selftest::Log log;
    log.entries = walk(
        kLogDescriptors, index, kLogFieldBytes, p,
        [](std::size_t k) { return std::optional<std::size_t>(2 + kLogDescriptorSize * k); },
        [&](std::size_t at) { return entry_of(p[at], p[at + 1], le16(p, at + 2), le32(p, at + 5), 0xFFFFFFFFu); });
    return log;
}

// Reads the whole log or chosen pages of it. `numbers` gives the log page number of each page in
// `p`, or is empty when `p` is the whole log in order. Page 0 must come first, since the index is
// read from it.
std::optional<selftest::Log> parse_extended_self_test_log(std::span<const std::uint8_t> p,
                                                          std::span<const std::uint16_t> numbers,
                                                          std::size_t log_pages) {
    // Whole pages only: bytes after the last full page are ignored.
    const std::size_t pages = p.size() / kPageSize;
    if (pages == 0 || (!numbers.empty() && (numbers.size() != pages || numbers[0] != 0))) return std::nullopt;
    for (std::size_t i = 0; i < pages; ++i)
        if (!checksum_ok(p.subspan(i * kPageSize, kPageSize))) return std::nullopt;
    // The whole log is here, so its length replaces the caller's figure. With chosen pages
    // `log_pages` must be the log's full length, because the walk wraps round at that size.
    if (numbers.empty()) log_pages = pages;
    const std::size_t count = log_pages * kExtDescriptors;
    const std::size_t index = le16(p, 2);
    // This also covers a `log_pages` of 0: the only index let through is then 0, and the walk does
    // no division.
    if (index > count) return std::nullopt;
    // Where each of the log's pages lies in `p`, of those there.
    const auto place = [&](std::size_t page) -> std::optional<std::size_t> {
        if (numbers.empty()) return page;
        const auto at = std::find(numbers.begin(), numbers.end(), page);
        // The walk ends at a page that wasn't read, so the result holds the newest entries up to
        // that gap and never skips over it.
        if (at == numbers.end()) return std::nullopt;
        return static_cast<std::size_t>(at - numbers.begin());
    };
    selftest::Log log;
    log.entries = walk(
        count, index, kExtFieldBytes, p,
        [&](std::size_t k) -> std::optional<std::size_t> {
            // Descriptor 25 is number 6 on log page 1. If that page is second in `p`, its offset
            // is 512 + 4 + 26 * 6 = 672.
            const auto slot = place(k / kExtDescriptors);
            if (!slot) return std::nullopt;
            return kPageSize * *slot + 4 + kExtDescriptorSize * (k % kExtDescriptors);
        },
        [&](std::size_t at) {
            return entry_of(p[at], p[at + 1], le16(p, at + 2), raw48(p, at + 5), 0xFFFF'FFFF'FFFFull);
        });
    return log;
}

// ---------------------------------------------------------------- attributes

const AttributeInfo* info(std::uint8_t id) {
    // A byte can't index past the 256 entries, so any id may be asked for; one without a row gives
    // null.
    const std::uint8_t i = kIndex[id];
    return i ? &kTable[i - 1] : nullptr;
}

std::vector<Attribute> parse_attributes(std::span<const std::uint8_t> data, std::span<const std::uint8_t> thresholds) {
    std::vector<Attribute> out;
    // Short data gives an empty list. Short or absent thresholds don't stop the parse: each
    // threshold stays 0, which trips nothing.
    if (data.size() < kPageSize) return out;
    out.reserve(kSlots);
    // The threshold of each id is that of the first slot that names it.
    std::array<std::uint8_t, 256> threshold_of{};
    if (thresholds.size() >= kPageSize) {
        std::array<bool, 256> seen{};
        for (std::size_t t = 0; t < kSlots; ++t) {
            // Thresholds are matched by id and not by slot, so the two pages may list their
            // attributes in different orders.
            const std::uint8_t id = thresholds[slot_at(t)];
            if (!seen[id]) {
                seen[id] = true;
                threshold_of[id] = thresholds[slot_at(t) + 1];
            }
        }
    }
    for (std::size_t k = 0; k < kSlots; ++k) {
        const std::size_t at = slot_at(k);
        const std::uint8_t id = data[at];
        // An id of 0 marks an empty slot. Later slots may still be in use, so the loop goes on.
        if (id == 0) continue;
        Attribute a;
        a.id = id;
        a.flags = le16(data, at + 1);
        a.prefail = (a.flags & 1) != 0;
        a.value = data[at + 3];
        a.worst = data[at + 4];
        a.raw = raw48(data, at + 5);
        a.threshold = threshold_of[id];
        const AttributeInfo* row = info(id);
        if (row) {
            a.name = row->name;
            // This is the table's note for all makers; note_for gives the one for a known maker.
            a.note = row->note;
        } else {
            a.name = "Attribute " + std::to_string(id);
        }
        // An id without a row is treated like LbaUnits, which hands on the whole raw value and
        // drops nothing.
        switch (row ? row->decode : LbaUnits) {
            case LbaUnits:
                a.decoded = a.raw;
                break;
            case Count:
                // Some drives keep other data in the top 16 bits: a raw value of 0x0001000003E8
                // decodes to 1000.
                a.decoded = a.raw & 0xFFFFFFFFu;
                break;
            case Temperature:
                // Only the lowest byte is the current temperature: 0x002D00140023 decodes to 0x23,
                // or 35.
                a.decoded = a.raw & 0xFFu;
                break;
            case NormalizedOnly:
                break;
        }
        // 0 means no threshold; 254 and 255 are reserved and never trip.
        if (a.threshold >= 1 && a.threshold <= 253) {
            // Reaching the threshold already counts as failing: value 36 with threshold 36 trips.
            // `worst` is compared the same way to show a past failure.
            a.failing_now = a.value <= a.threshold;
            a.failed_in_past = a.worst <= a.threshold;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> encode_attributes(
    const std::vector<Attribute>& attributes) {
    // Builds the data and threshold pages in the layout parse_attributes reads, each attribute in
    // the same slot of both. Attributes past the 30th are left out.
    page::Bytes data(kPageSize, 0), thresholds(kPageSize, 0);
    data[0] = 0x10;
    thresholds[0] = 0x10;
    const std::size_t n = std::min(attributes.size(), kSlots);
    for (std::size_t k = 0; k < n; ++k) {
        const Attribute& a = attributes[k];
        const std::size_t at = slot_at(k);
        data[at] = a.id;
        // When only `prefail` is given, flags with bit 0 set are written, because that is the bit
        // parse_attributes takes `prefail` from. Flags other than 0 are written as they are.
        put_le(data, at + 1, (a.flags == 0 && a.prefail) ? 0x0033 : a.flags, 2);
        data[at + 3] = a.value;
        // A `worst` of 0 counts as not given. Written as 0 it would be at or below any threshold
        // and read back as a past failure.
        data[at + 4] = a.worst != 0 ? a.worst : a.value;
        // Six bytes, the width raw48 reads; higher bits of `raw` don't fit in the slot.
        put_le(data, at + 5, a.raw, 6);
        thresholds[at] = a.id;
        thresholds[at + 1] = a.threshold;
    }
    seal(data);
    seal(thresholds);
    return {std::move(data), std::move(thresholds)};
}

}  // namespace zelvar::ata
