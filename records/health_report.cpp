// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/health_report.hpp"

#include <cerrno>
#include <iterator>

namespace zelvar::verdict {

// The position in the list is the enum's value: name() looks a verdict up by it, and kAssessment
// uses the same list. A new verdict therefore needs its name at the matching place. "unknown" has
// to stay first, because name_in falls back on the first entry.
const std::vector<std::string_view> kVerdictNames = {"unknown", "good", "watch", "replace_soon"};

namespace {

// In the order of Level, for the same reason. A level out of range is named "info".
const std::vector<std::string_view> kLevelNames = {"info", "watch", "replace"};

// Names any enum whose values count up from 0 in the order of the list. The list must not be
// empty, since the fallback is its first entry.
template <class E>
std::string_view name_in(const std::vector<std::string_view>& names, E v) {
    // The cast to an unsigned type also covers a negative value: it becomes a huge index and fails
    // the range test below.
    const auto i = static_cast<std::size_t>(v);
    // With the four verdict names, value 3 gives "replace_soon" and value 4 gives "unknown".
    return i < names.size() ? names[i] : names.front();
}

// The code member: the code and, for an attribute code, its attribute, read and written as one word.
struct CodeField {
    using Class = Reason;
    // CodeField stands in kReason among the entries made by json::field, so it brings the same
    // things itself: the key, whether it is required, and the two directions. It exists because
    // one JSON word fills two members of Reason, which a field bound to a single member can't do.
    std::string_view name = "code";
    // Matches the required() of the other two members of a reason.
    bool is_required = true;

    // Splits the word into code and attribute. Both are assigned only after the word is
    // recognised, so a failed read leaves them as they were.
    json::Status read(json::Parser& p, Reason& out) const {
        ZV_TRY_ASSIGN(const std::string word, p.read_string());
        const std::optional<CodeNamed> named = code_named(word);
        // An unknown word is an error, not a default code. The error is given the list of names,
        // in which the attribute codes appear with their "{}".
        if (!named) return fail(json::unknown_name(p, word, kCodeNames));
        out.code = named->code;
        // Assigned for a plain code too, so an attribute left in the struct from before is
        // replaced by CodeNamed's default.
        out.attribute = named->attribute;
        return {};
    }
    // The attribute gets no key of its own; it travels only inside the word.
    void write(json::Writer& w, const Reason& in) const {
        w.key(name);
        w.value(code_word(in));
    }
};

// Holds the address of the name list, not its contents. That lets the table be a compile-time
// constant although the vector is filled only when the program starts.
constexpr json::Record kReason{
    "struct Reason",
    CodeField{},
    json::field<&Reason::level>("level", json::Names{&kLevelNames}).required(),
    json::field<&Reason::message>("message").required(),
};

// All three members are required, so an assessment without reasons still has to carry its
// "reasons" member.
constexpr json::Record kAssessment{
    "struct Assessment",
    json::field<&Assessment::verdict>("verdict", json::Names{&kVerdictNames}).required(),
    json::field<&Assessment::headline>("headline").required(),
    json::field<&Assessment::reasons>("reasons", kReason).required(),
};

}  // namespace

// In the order of Code, because code_word indexes by the enum's value and code_named turns the
// index back into it. A name inserted out of step shifts the meaning of every later one. "{}"
// marks where the attribute's id goes, and a form may hold one at most, since both functions look
// only for the first.
const std::vector<std::string_view> kCodeNames = {"read_only",
                                                  "reliability_degraded",
                                                  "pmr_read_only",
                                                  "spare_below_threshold",
                                                  "spare_low",
                                                  "life_used_up",
                                                  "life_mostly_used",
                                                  "media_errors",
                                                  "media_errors_rising",
                                                  "error_log_rising",
                                                  "temperature",
                                                  "volatile_backup_failed",
                                                  "critical_temp_time",
                                                  "unsafe_shutdowns",
                                                  "smart_failing",
                                                  "attribute_{}_failing",
                                                  "attribute_{}_old_age",
                                                  "reallocated",
                                                  "reallocated_rising",
                                                  "pending",
                                                  "pending_rising",
                                                  "offline_uncorrectable",
                                                  "offline_uncorrectable_rising",
                                                  "reported_uncorrectable",
                                                  "ssd_life_low",
                                                  "crc_errors_rising",
                                                  "self_test_failed",
                                                  "io_errors"};

// Fills the attribute's id into the form of the code: "attribute_{}_failing" with attribute 5
// becomes "attribute_5_failing".
std::string code_word(Code code, std::uint8_t attribute) {
    const std::string_view form = name_in(kCodeNames, code);
    const auto at = form.find("{}");
    // A plain code ignores the attribute.
    if (at == std::string_view::npos) return std::string(form);
    // The 2 skips the "{}" itself. to_string takes the 8-bit id as an integer, so 5 comes out as
    // the digit and not as a character.
    return std::string(form.substr(0, at)) + std::to_string(attribute) + std::string(form.substr(at + 2));
}

// The inverse of code_word. It accepts only spellings that code_word can produce, so a word that
// was read is written back unchanged.
std::optional<CodeNamed> code_named(std::string_view word) {
    for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
        const std::string_view form = kCodeNames[i];
        const auto at = form.find("{}");
        if (at == std::string_view::npos) {
            // Plain names must match whole, so "reallocated" never catches "reallocated_rising".
            if (form == word) return CodeNamed{static_cast<Code>(i)};
            continue;
        }
        const std::string_view head = form.substr(0, at), tail = form.substr(at + 2);
        // The length test demands at least one character for the id and keeps head and tail from
        // overlapping. "attribute_failing" begins with "attribute_" and ends with "_failing", but
        // has 17 characters against their 18; without the test the length of the digits would wrap
        // below zero.
        if (word.size() <= head.size() + tail.size() || !word.starts_with(head) || !word.ends_with(tail)) continue;
        // The id as code_word writes it: 0 to 255 in decimal, without leading zeros.
        const std::string_view digits = word.substr(head.size(), word.size() - head.size() - tail.size());
        unsigned id = 0;
        for (const char c : digits) {
            // Gives up instead of trying the next form: the two attribute forms end differently,
            // so a word that fits one can't fit the other.
            if (c < '0' || c > '9') return std::nullopt;
            id = id * 10 + static_cast<unsigned>(c - '0');
            // Tested after each digit, so the id never passes 255 * 10 + 9 = 2559 and a long run
            // of digits can't overflow it. "256" stops at its third digit.
            if (id > 255) return std::nullopt;
        }
        // "0" alone is a valid id, while "05" is refused, because code_word would write it back as
        // "5".
        if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
        return CodeNamed{static_cast<Code>(i), static_cast<std::uint8_t>(id)};
    }
    return std::nullopt;
}

// Through name_in, so a value outside the enum still gets a name: "info" for a level, "unknown"
// for a verdict.
std::string_view name(Level l) { return name_in(kLevelNames, l); }
std::string_view name(Verdict v) { return name_in(kVerdictNames, v); }

// Reasons have no functions of their own here; they are written and read as part of their
// assessment.
void write_json(json::Writer& w, const Assessment& a) { kAssessment.write(w, a); }
json::Read<Assessment> read_assessment(json::Parser& p) { return kAssessment.read(p); }

}  // namespace zelvar::verdict

namespace zelvar::history {

namespace {

// In the order of Life::Kind, which to_string and kLife both rely on.
const std::vector<std::string_view> kLifeKindNames = {"estimate", "at_least", "unknown"};

// Kind and message are required, while years and until may be left out, so a reader has to go by
// the kind and not expect a figure.
constexpr json::Record kLife{
    "struct Life",
    json::field<&Life::kind>("kind", json::Names{&kLifeKindNames}).required(),
    json::field<&Life::years>("years").omit_empty(),
    json::field<&Life::until>("until").omit_empty(),
    json::field<&Life::message>("message").required(),
};

// Only the sample count, the span and the life are required. The rates have different units: bytes
// are per day, wear is per month.
constexpr json::Record kTrends{
    "struct Trends",
    json::field<&Trends::samples>("samples").required(),
    json::field<&Trends::span_days>("span_days").required(),
    json::field<&Trends::bytes_written_per_day>("bytes_written_per_day").omit_empty(),
    json::field<&Trends::bytes_read_per_day>("bytes_read_per_day").omit_empty(),
    json::field<&Trends::wear_per_month>("wear_per_month").omit_empty(),
    json::field<&Trends::life>("life", kLife).required(),
    json::field<&Trends::media_errors_change>("media_errors_change").omit_empty(),
    json::field<&Trends::reallocated_change>("reallocated_change").omit_empty(),
    json::field<&Trends::pending_change>("pending_change").omit_empty(),
    json::field<&Trends::uncorrectable_change>("uncorrectable_change").omit_empty(),
    json::field<&Trends::crc_errors_change>("crc_errors_change").omit_empty(),
    json::field<&Trends::error_log_change>("error_log_change").omit_empty(),
    json::field<&Trends::previous_temperature_celsius>("previous_temperature_celsius").omit_empty(),
};

}  // namespace

// Indexes without a range check, unlike name_in, so the kind must be one of the enumerators.
std::string_view to_string(Life::Kind kind) { return kLifeKindNames[static_cast<std::size_t>(kind)]; }

void write_json(json::Writer& w, const Trends& t) { kTrends.write(w, t); }
json::Read<Trends> read_trends(json::Parser& p) { return kTrends.read(p); }

}  // namespace zelvar::history

namespace zelvar::health {

// Uses the same table as the "values" member of the health report, so the keys are the same in
// both places.
void write_members(json::Writer& w, const KeyValues& v) { kKeyValues.write_members(w, v); }

json::Read<KeyValues> read_key_values(json::Parser& p) { return kKeyValues.read(p); }

namespace {

// The order matters beyond looks: read_io_stats also accepts an array, which has no keys, so its
// values can be told apart only by position.
constexpr json::Record kIoStats{
    "struct IoStats",
    json::field<&IoStats::bytes_read>("bytes_read"),
    json::field<&IoStats::bytes_written>("bytes_written"),
    json::field<&IoStats::read_errors>("read_errors").omit_empty(),
    json::field<&IoStats::write_errors>("write_errors").omit_empty(),
    json::field<&IoStats::read_retries>("read_retries").omit_empty(),
    json::field<&IoStats::write_retries>("write_retries").omit_empty(),
    json::field<&IoStats::counted_by>("counted_by").omit_empty(),
};

}  // namespace

// Tells "not counted" from "no errors": without either counter there is no result, while two
// counters at 0 give 0. If only one is known, the other counts as 0, so 3 read errors and no write
// counter give 3.
std::optional<std::uint64_t> IoStats::errors() const {
    if (!read_errors && !write_errors) return std::nullopt;
    std::uint64_t sum = 0;
    // On overflow the sum stays at the maximum. Wrapped around, UINT64_MAX and 2 would show as a
    // single error.
    if (__builtin_add_overflow(read_errors.value_or(0), write_errors.value_or(0), &sum)) sum = UINT64_MAX;
    return sum;
}

void write_json(json::Writer& w, const IoStats& io) { kIoStats.write(w, io); }

json::Read<IoStats> read_io_stats(json::Parser& p) {
    IoStats io;
    // Accepts both forms of the record, while write_json above goes through the table's ordinary
    // write.
    ZV_TRY(kIoStats.read_object_or_array(p, io, 0));
    return io;
}

namespace {

// Each cause with its name in reports and its code in the metrics, in the order of the enum.
struct CauseNames {
    Cause cause;
    std::string_view name;
    // Not unique: four causes share "read_failed". A cause can therefore be found again from its
    // name but not from this code.
    std::string_view reason;
};
// The row number is the enum's value. A new cause needs a row at its own place, and one added
// after HelperOtherVersion also has to take its place in in_enum_order.
constexpr CauseNames kCauses[] = {
    {Cause::Permission, "permission", "needs_permission"},
    {Cause::Io, "io", "read_failed"},
    {Cause::Timeout, "timeout", "read_failed"},
    {Cause::NoInterface, "no_interface", "no_health_interface"},
    {Cause::Bridge, "bridge", "usb_bridge"},
    {Cause::Asleep, "asleep", "asleep"},
    {Cause::Gone, "gone", "read_failed"},
    {Cause::HelperOtherVersion, "helper_other_version", "read_failed"},
};
// Runs at compile time. The loop catches rows out of order, and the size test catches a missing or
// extra row.
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < std::size(kCauses); ++i)
        if (static_cast<std::size_t>(kCauses[i].cause) != i) return false;
    return std::size(kCauses) == static_cast<std::size_t>(Cause::HelperOtherVersion) + 1;
}
static_assert(in_enum_order());

// Needs no search or range check for an enumerator, since the assertion above has tied each row to
// its value.
const CauseNames& names_of(Cause cause) { return kCauses[static_cast<std::size_t>(cause)]; }

// Built from kCauses so the names exist in one place only. It is a vector of its own because
// read_enum and json::Names work on a list of names, not on the rows.
const std::vector<std::string_view> kCauseNames = [] {
    std::vector<std::string_view> out;
    for (const CauseNames& c : kCauses) out.push_back(c.name);
    return out;
}();

}  // namespace

std::string_view to_string(Cause cause) { return names_of(cause).name; }

std::string_view reason_code(Cause cause) { return names_of(cause).reason; }

// For a name that is already a plain string; read_cause does the same from a parser. An unknown
// name gives no cause here and an error there.
std::optional<Cause> cause_named(std::string_view name) {
    for (const CauseNames& c : kCauses)
        if (c.name == name) return c.cause;
    return std::nullopt;
}

json::Read<Cause> read_cause(json::Parser& p) {
    ZV_TRY_ASSIGN(const std::size_t i, p.read_enum(kCauseNames));
    // The index is the enum's value because kCauseNames keeps the order of kCauses.
    return static_cast<Cause>(i);
}

namespace {

// In the order of Source, which to_string indexes by.
const std::vector<std::string_view> kSourceNames = {"nvme", "ata", "none"};

// A drive's medium by the drive records' own names.
struct MediumText {
    using is_codec = void;

    // The names are asked of the model each time, so there is no second list here to keep in step.
    // The cast relies on medium_names() being in the order of the enum.
    json::Status read(json::Parser& p, model::Medium& out) const {
        auto i = p.read_enum(model::medium_names());
        // Returns before the assignment, so an unknown medium leaves the member untouched.
        if (!i) return fail(std::move(i).error());
        out = static_cast<model::Medium>(*i);
        return {};
    }
    void write(json::Writer& w, model::Medium m) const { w.value(model::to_string(m)); }
};

// The drive's own self-test: the kinds it offers under "offered", beside the estimates.
constexpr json::Record kOffered{
    "struct Capability",
    json::field<&selftest::Capability::kinds>("offered", json::Names{&selftest::kKindNames}).required(),
    json::field<&selftest::Capability::short_minutes>("short_minutes").omit_empty(),
    json::field<&selftest::Capability::extended_minutes>("extended_minutes").omit_empty(),
    json::field<&selftest::Capability::conveyance_minutes>("conveyance_minutes").omit_empty(),
};

// lift puts the members of kOffered straight into this object instead of a nested one. Their keys
// therefore share one level with "why_not", "running" and "log" and must not clash with them.
constexpr auto kDriveSelfTest =
    json::record("struct DriveSelfTest", json::lift<&DriveSelfTest::offered>(kOffered),
                 json::field<&DriveSelfTest::why_not>("why_not").omit_empty(),
                 json::field<&DriveSelfTest::running>("running", selftest::read_progress).omit_empty(),
                 json::field<&DriveSelfTest::log>("log", selftest::read_entry).omit_empty());

// The reason is required, while the detail and the cause may be missing, so a reader can't count
// on a cause being there.
constexpr json::Record kUnavailable{
    "struct Unavailable",
    json::field<&Unavailable::reason>("reason").required(),
    json::field<&Unavailable::detail>("detail").omit_empty(),
    json::field<&Unavailable::cause>("cause", json::Names{&kCauseNames}).omit_empty(),
};

// Only the SMART log is required. A report stays readable without either Identify page.
constexpr json::Record kNvmeHealth{
    "struct NvmeHealth",
    json::field<&NvmeHealth::smart>("smart", nvme::read_smart_log).required(),
    json::field<&NvmeHealth::identify>("identify", nvme::read_identify_controller).omit_empty(),
    json::field<&NvmeHealth::namespace_>("namespace", nvme::read_identify_namespace).omit_empty(),
};

// The codec given for the attributes reads one element, not the list. Of the optional-looking
// members, checksum_ok alone has no omit_empty.
constexpr json::Record kAtaHealth{
    "struct AtaHealth",
    json::field<&AtaHealth::attributes>("attributes", ata::read_attribute).required(),
    json::field<&AtaHealth::threshold_exceeded>("threshold_exceeded").omit_empty(),
    json::field<&AtaHealth::self_test>("self_test").omit_empty(),
    json::field<&AtaHealth::self_test_code>("self_test_code").omit_empty(),
    json::field<&AtaHealth::identify>("identify", ata::read_identify).omit_empty(),
    json::field<&AtaHealth::checksum_ok>("checksum_ok"),
};

// The critical limit may be missing, the warning limit may not.
constexpr json::Record kTemperatureLimits{
    "struct TemperatureLimits",
    json::field<&verdict::TemperatureLimits::warning_celsius>("warning_celsius").required(),
    json::field<&verdict::TemperatureLimits::critical_celsius>("critical_celsius").omit_empty(),
};

// In the order of WriteFailure; "other" is the name for whatever write_failure_of doesn't single
// out.
const std::vector<std::string_view> kWriteFailureNames = {"no_space", "read_only", "not_permitted", "no_access",
                                                          "other"};

constexpr json::Record kNotRecorded{
    "struct NotRecorded",
    json::field<&NotRecorded::file>("file").required(),
    json::field<&NotRecorded::failure>("failure", json::Names{&kWriteFailureNames}).required(),
    json::field<&NotRecorded::message>("message").required(),
};

// The table doesn't tie source to the parts present: nvme, ata and unavailable may each be left
// out, and matching them to the source is up to whoever fills the report. The assessment is
// required even when the drive couldn't be read. A member added later must not be required, or
// reports saved before it would no longer read.
constexpr json::Record kHealthReport{
    "struct HealthReport",
    json::field<&HealthReport::drive_id>("drive_id").required(),
    json::field<&HealthReport::drive_key>("drive_key").required(),
    json::field<&HealthReport::model>("model").required(),
    json::field<&HealthReport::medium>("medium", MediumText{}).required(),
    json::field<&HealthReport::time>("time").required(),
    json::field<&HealthReport::source>("source", json::Names{&kSourceNames}).required(),
    json::field<&HealthReport::nvme>("nvme", kNvmeHealth).omit_empty(),
    json::field<&HealthReport::ata>("ata", kAtaHealth).omit_empty(),
    json::field<&HealthReport::unavailable>("unavailable", kUnavailable).omit_empty(),
    json::field<&HealthReport::standby>("standby").omit_empty(),
    json::field<&HealthReport::io_since_boot>("io_since_boot", read_io_stats).omit_empty(),
    json::field<&HealthReport::values>("values", kKeyValues).required(),
    json::field<&HealthReport::temperature_limits>("temperature_limits", kTemperatureLimits).omit_empty(),
    json::field<&HealthReport::assessment>("assessment", verdict::read_assessment).required(),
    json::field<&HealthReport::trends>("trends", history::read_trends).omit_empty(),
    json::field<&HealthReport::drive_self_test>("drive_self_test", kDriveSelfTest).omit_empty(),
    json::field<&HealthReport::raw_hex>("raw_hex").omit_empty(),
    // Last, so a report that was saved reads as it always did.
    json::field<&HealthReport::not_recorded>("not_recorded", kNotRecorded).omit_empty(),
};

}  // namespace

// Here and in the next function the value indexes the list unchecked, so it must be an enumerator.
std::string_view to_string(Source source) { return kSourceNames[static_cast<std::size_t>(source)]; }

std::string_view to_string(WriteFailure failure) { return kWriteFailureNames[static_cast<std::size_t>(failure)]; }

// Takes a positive errno value. Anything not listed, 0 and negated codes included, comes out as
// Other.
WriteFailure write_failure_of(int err) {
    switch (err) {
        case ENOSPC:
        // A used-up quota counts as no space even when the file system itself has room left.
        case EDQUOT:
            return WriteFailure::NoSpace;
        case EROFS:
            return WriteFailure::ReadOnly;
        // Kept apart from EACCES: the system refuses the operation itself here, while EACCES means
        // the file's or a folder's permissions deny access.
        case EPERM:
            return WriteFailure::NotPermitted;
        case EACCES:
            return WriteFailure::NoAccess;
        default:
            return WriteFailure::Other;
    }
}

// Lets the self-test part be written on its own, in the same form it has inside a report.
void write_json(json::Writer& w, const DriveSelfTest& t) { kDriveSelfTest.write(w, t); }

void write_json(json::Writer& w, const HealthReport& report) { kHealthReport.write(w, report); }

std::string to_json(const HealthReport& report) {
    json::Writer w;
    write_json(w, report);
    return w.take();
}

// Fills a fresh report, so members missing from an older one keep their defaults. After an error
// the half-filled report is dropped and only the error is returned.
json::Read<HealthReport> read_report(json::Parser& p) {
    HealthReport report;
    ZV_TRY(kHealthReport.read(p, report));
    return report;
}

}  // namespace zelvar::health
