// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/health.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <limits>

#include "health/history.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace zelvar::health {

// ---------------------------------------------------------------- building a report

namespace {

// The ceiling for a byte count whose multiplication overflows, so a huge counter doesn't wrap
// round to a small number.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Counters that are set only for ATA drives, such as `reallocated` and `crc_errors`, stay absent
// here. The trends skip an absent value, where a 0 would count as a reading.
void take_nvme_values(const nvme::SmartLog& log, KeyValues& v) {
    v.temperature_celsius = log.temperature_celsius;
    v.percentage_used = log.percentage_used;
    v.available_spare = log.available_spare;
    v.power_on_hours = log.power_on_hours;
    v.power_cycles = log.power_cycles;
    v.unsafe_shutdowns = log.unsafe_shutdowns;
    v.bytes_read = log.bytes_read;
    v.bytes_written = log.bytes_written;
    v.media_errors = log.media_errors;
    v.error_log_entries = log.error_log_entries;
}

// The pointer leads into `list` and holds only while the list stays unchanged. Of two attributes
// with the same id the first is taken.
const ata::Attribute* find(const std::vector<ata::Attribute>& list, std::uint8_t id) {
    for (const ata::Attribute& a : list)
        if (a.id == id) return &a;
    return nullptr;
}

// Nothing means either that the attribute is missing or that it has no decoded value.
std::optional<std::uint64_t> decoded(const std::vector<ata::Attribute>& list, std::uint8_t id) {
    const ata::Attribute* a = find(list, id);
    return a ? a->decoded : std::nullopt;
}

// The decoded value of the first id that has one.
std::optional<std::uint64_t> decoded_either(const std::vector<ata::Attribute>& list, std::uint8_t id,
                                            std::uint8_t fallback) {
    // A decoded 0 is a value and is kept; the fallback is read only when the first id gives
    // nothing.
    const auto first = decoded(list, id);
    return first ? first : decoded(list, fallback);
}

std::optional<std::uint64_t> times_unit(std::optional<std::uint64_t> count, std::uint64_t unit) {
    if (!count) return std::nullopt;
    std::uint64_t bytes = 0;
    // With a unit of 512, a count of 3 gives 1,536, while a count of 2^55 or more no longer fits
    // 64 bits and gives `kMax`.
    return __builtin_mul_overflow(*count, unit, &bytes) ? kMax : bytes;
}

// Goes by the model in the identify data alone. Without that data the answer is no, and the caller
// counts in units of 512 bytes.
bool mentions_intel(const std::optional<ata::Identify>& identify) {
    if (!identify) return false;
    std::string upper = identify->model;
    // The lambda takes an unsigned char because `toupper` is undefined for negative values, which
    // a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find("INTEL") != std::string::npos;
}

// `medium` must be the final one, since wear is worked out for an SSD only. On any other drive
// `percentage_used` stays absent and its life can't be projected.
void take_ata_values(const AtaHealth& ata, zelvar::model::Medium medium, KeyValues& v) {
    const auto& list = ata.attributes;
    if (medium == zelvar::model::Medium::Ssd) {
        // The order is the preference: the first id present with a value of at most 100 ends the
        // search. The value counts down from 100, so 97 gives 3 percent used. A larger one is
        // passed over, as the subtraction would go negative and wrap in 8 bits.
        for (std::uint8_t id : {231, 233, 202, 177, 169}) {
            const ata::Attribute* a = find(list, id);
            if (a && a->value <= 100) {
                v.percentage_used = static_cast<std::uint8_t>(100 - a->value);
                break;
            }
        }
    }
    if (const auto t = decoded_either(list, 194, 190)) {
        // Keeps the low 32 bits and reads them as signed, so a decoded 4,294,967,291 becomes -5.
        v.temperature_celsius = static_cast<std::int32_t>(static_cast<std::uint32_t>(*t));
    }
    const ata::Attribute* spare = find(list, 232);
    // The second id is tried only when the first is missing altogether, not when its value is out
    // of range.
    if (!spare) spare = find(list, 170);
    if (spare && spare->value <= 100) v.available_spare = spare->value;
    v.power_on_hours = decoded(list, 9);
    v.power_cycles = decoded(list, 12);
    v.unsafe_shutdowns = decoded_either(list, 174, 192);
    // The unit is 32 MiB for a model naming Intel and 512 bytes otherwise: a counter of 1,000
    // means 33,554,432,000 bytes or 512,000.
    const std::uint64_t unit = mentions_intel(ata.identify) ? 33554432 : 512;
    v.bytes_read = times_unit(decoded(list, 242), unit);
    v.bytes_written = times_unit(decoded(list, 241), unit);
    v.reallocated = decoded(list, 5);
    v.pending = decoded(list, 197);
    v.offline_uncorrectable = decoded(list, 198);
    v.reported_uncorrectable = decoded(list, 187);
    v.crc_errors = decoded(list, 199);
}

// An ATA log stamps a test with the low 16 bits of the drive's power-on hours. Past 65,535 hours
// each stamp is read as the latest hour, at or before the drive's count now, with those bits.
void whole_hours(std::vector<selftest::Entry>& log, std::optional<std::uint64_t> now) {
    if (!now || *now <= selftest::kAtaHourStamp) return;
    // With a count of 70,000 now, a stamp of 4,000 lies 464 hours back and becomes 69,536, while a
    // stamp of 5,000 lies 65,000 back and stays 5,000. Entries already past the stamp's range are
    // left alone.
    for (selftest::Entry& e : log)
        if (e.power_on_hours <= selftest::kAtaHourStamp)
            e.power_on_hours = *now - ((*now - e.power_on_hours) & selftest::kAtaHourStamp);
}

// What the route to `drive` allows of its self-test.
SelfTestRoute route_of(const zelvar::model::Drive& drive) {
    SelfTestRoute route{drive.model, std::nullopt};
    const auto& support = drive.health_support;
    // Only an NVMe drive behind a bridge without `bridge_self_test` gets a bridge in its route,
    // which later withholds the offer. For the others the drive's own capability decides.
    if (support.kind != model::HealthSupport::Kind::Nvme || !support.bridge || support.bridge_self_test) return route;
    route.bridge = std::string(model::to_string(*support.bridge));
    return route;
}

void build_nvme(HealthReport& r, RawHealth::Nvme& raw, const SelfTestRoute& route) {
    auto log = nvme::parse_smart_log(raw.log);
    if (!log) {
        r.source = Source::None;
        r.unavailable = Unavailable{"The drive answered with an incomplete health log.", std::nullopt, Cause::Io};
        return;
    }
    NvmeHealth n;
    n.smart = std::move(*log);
    // Both identify pages are extras: the report stands without them.
    if (raw.identify) n.identify = nvme::parse_identify_controller(*raw.identify);
    if (raw.namespace_) n.namespace_ = nvme::parse_identify_namespace(*raw.namespace_);
    r.source = Source::Nvme;
    r.medium = zelvar::model::Medium::Ssd;
    // `to_hex` checks no bounds, so this relies on the parser above having refused a log shorter
    // than a page. Bytes past the page are dropped.
    r.raw_hex = to_hex(raw.log.data(), nvme::SmartLog::kPageSize);
    // The values and the self-test are both read from `n`, so they come before its move into the
    // report.
    take_nvme_values(n.smart, r.values);
    r.drive_self_test = nvme_self_test(route, n.identify, raw.self_test_log);
    r.nvme = std::move(n);
}

// The steps depend on each other: the identify data settles the medium, the medium decides which
// values are taken, and the power-on hours among those values date the self-test log.
void build_ata(HealthReport& r, RawHealth::Ata& raw, const SelfTestRoute& route) {
    AtaHealth a;
    if (raw.identify) a.identify = ata::parse_identify(*raw.identify);
    if (a.identify) {
        // A rate of 1 marks a drive without rotation, and 0x0401 to 0xFFFE is a speed, such as
        // 7,200. With anything else, 0 included, the medium from the drive listing stays.
        const std::uint16_t rpm = a.identify->rotation_rate;
        if (rpm == 1) r.medium = zelvar::model::Medium::Ssd;
        if (rpm >= 0x0401 && rpm <= 0xFFFE) r.medium = zelvar::model::Medium::Rotational;
    }
    a.attributes = ata::parse_attributes(raw.smart_data, raw.thresholds);
    // A note about one maker's use of an attribute says nothing true of another maker's drive.
    const unsigned maker = ata::maker_of(a.identify && !a.identify->model.empty() ? a.identify->model : r.model);
    for (ata::Attribute& attribute : a.attributes) attribute.note = ata::note_for(attribute.id, maker);
    a.self_test = ata::self_test_status(raw.smart_data);
    a.self_test_code = ata::self_test_code(raw.smart_data);
    a.threshold_exceeded = raw.threshold_exceeded;
    // The page is sound when its bytes add up to a multiple of 256: if the others sum to 1,000,
    // the checksum byte must be 24. Shorter data isn't judged at all.
    if (raw.smart_data.size() >= ata::kPageSize) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < ata::kPageSize; ++i) sum += raw.smart_data[i];
        a.checksum_ok = sum % 256 == 0;
    }
    r.source = Source::Ata;
    r.raw_hex = to_hex(raw.smart_data) + to_hex(raw.thresholds);
    take_ata_values(a, r.medium, r.values);
    r.drive_self_test = ata_self_test(route, raw.smart_data, raw.self_test_log, raw.extended_self_test_log,
                                      raw.extended_self_test_log_numbers, raw.extended_self_test_log_pages);
    // Needs the hours that `take_ata_values` stored above; when they are absent the stamps stay as
    // the log gave them.
    if (r.drive_self_test->log) whole_hours(*r.drive_self_test->log, r.values.power_on_hours);
    r.ata = std::move(a);
}

}  // namespace

HealthReport build_report(const zelvar::model::Drive& drive, RawHealth raw, std::optional<IoStats> io,
                          std::int64_t time) {
    HealthReport r;
    r.drive_id = drive.id;
    r.drive_key = drive.key;
    r.model = drive.model;
    r.medium = drive.medium;
    r.time = time;
    r.io_since_boot = io;
    if (auto* n = std::get_if<RawHealth::Nvme>(&raw.pages)) {
        build_nvme(r, *n, route_of(drive));
    } else if (auto* a = std::get_if<RawHealth::Ata>(&raw.pages)) {
        build_ata(r, *a, route_of(drive));
    } else if (auto* u = std::get_if<Unavailable>(&raw.pages)) {
        r.source = Source::None;
        r.unavailable = std::move(*u);
    } else {
        // Whatever is left after the three cases above counts as a sleeping drive.
        r.source = Source::None;
        r.standby = true;
        r.unavailable = Unavailable{std::string(kStandbyReason), std::nullopt, Cause::Asleep};
    }
    // Both calls take the whole report, so they run once it is filled. The null stands for no
    // trends; `with_history` judges again when it has some.
    r.temperature_limits = verdict::temperature_limits(r);
    r.assessment = verdict::assess(r, nullptr);
    return r;
}

Whereabouts whereabouts(const model::Drive& drive, const std::vector<model::Drive>& listed) {
    Whereabouts where{drive.former_key(), drive.place, drive.apart(), drive.internal, {}, {}};
    // Flips at the drive's own id, as its twins share its key. For A, X, B with one key, X gets A
    // before and B after. If the drive isn't listed, its twins all count as before.
    bool before = true;
    for (const model::Drive& other : listed) {
        if (other.id == drive.id) {
            before = false;
        } else if (other.key == drive.key) {
            (before ? where.twins_before : where.twins_after).push_back(other.apart());
        }
    }
    return where;
}

Result<HealthReport> with_history(HealthReport report, const std::string& path, bool record, const Whereabouts& where) {
    const history::Sample current{report.time, report.values};
    // The drive's entry, worked out on the file as it is read.
    std::string entry = report.drive_key;
    // Besides judging, this sets `entry`, which the recording steps below use. `trends_with` adds
    // the current sample itself, so the reading counts in the trends even when it is never stored.
    auto judge = [&](const history::History& h) {
        entry = h.entry_key(report.drive_key, where);
        report.trends = h.trends_with(entry, current, report.time);
        report.assessment = verdict::assess(report, report.trends ? &*report.trends : nullptr);
    };
    if (!record || report.source == Source::None) {
        // Nothing to save: a plain read, which never waits on another's save.
        ZV_TRY_ASSIGN(const history::History h, history::History::load(path));
        judge(h);
        return report;
    }
    // Together these tell a failed update's cause: no errno means the file couldn't be read, an
    // errno without `judged` means the lock failed, and an errno with `judged` means the save did.
    bool judged = false;
    int failed_errno = 0;
    const Status saved = history::update(
        path,
        [&](history::History& h) -> Result<bool> {
            const std::optional<std::string>& former = where.former;
            // An entry already under the new key is never overwritten. The move comes before
            // judging, so that the trends include the samples kept under the former key.
            if (former && !h.drives.contains(report.drive_key)) {
                if (auto kept = h.drives.extract(*former)) {
                    kept.key() = report.drive_key;
                    h.drives.insert(std::move(kept));
                    log::note(log::Level::info, [&] {
                        return "the history of the drive " + report.drive_key + " moves from its former key " + *former;
                    });
                }
            }
            judge(h);
            judged = true;
            // Runs after `judge`, which chose `entry`, and before `describe`, which changes an
            // existing entry but creates none.
            h.record(entry, report.model, current);
            if (report.drive_self_test && report.drive_self_test->log)
                h.record_self_tests(entry, report.model, *report.drive_self_test->log, report.time);
            h.describe(entry, where, report.assessment.verdict);
            return true;
        },
        &failed_errno);
    if (saved) return report;
    // The file couldn't be read: there is no history to judge by, as on a plain read.
    if (failed_errno == 0) return fail(saved.error());
    // The reading stands whatever became of its sample: a full or read-only volume is when the
    // person most needs the verdict. A lock that couldn't be taken left the file unread; what it
    // holds is still what the trends come from.
    if (!judged) {
        // Loading takes no lock, so it can succeed where the update couldn't begin. If it fails
        // too, the whole call fails.
        ZV_TRY_ASSIGN(const history::History h, history::History::load(path));
        judge(h);
    }
    // The call still succeeds, so this field is how the caller learns that the sample wasn't
    // saved.
    report.not_recorded = NotRecorded{path, write_failure_of(failed_errno), saved.error().message()};
    log::debug([&] { return "the reading of " + report.drive_key + " isn't saved: " + saved.error().message(); });
    return report;
}

std::int64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0x2F becomes "2f".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    return out;
}

namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> from_hex(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    // The first digit of an unfinished pair, or -1 between pairs. It outlasts white space, so "4
    // f" still gives the byte 0x4F.
    int high = -1;
    for (std::size_t i = 0; i < text.size();) {
        const int d = hex_digit(static_cast<unsigned char>(text[i]));
        if (d < 0) {
            // White space of any kind may stand anywhere; nothing else may.
            const std::string_view rest = text.substr(i);
            // How far `trim` moved the start is the number of leading blanks, which needs it to
            // return a view into `rest`. No movement means a character that is neither digit nor
            // blank.
            const auto blank = static_cast<std::size_t>(trim(rest).data() - rest.data());
            if (blank == 0) return std::nullopt;
            i += blank;
            continue;
        }
        ++i;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // A digit without its partner refuses the whole text. Empty text passes and gives no bytes,
    // which differs from giving nothing.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace zelvar::health
