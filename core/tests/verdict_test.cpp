// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/verdict.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "health/health.hpp"

namespace verdict_test {

using namespace zelvar;
using namespace zelvar::verdict;
using health::HealthReport;

namespace {

// An NVMe drive in good health: every counter 0, spare 100 of 10, 3 % used, 35 °C.
HealthReport nvme_report() {
    // The temperature stands in two fields, 308 K being 35 °C, and the two aren't tied together:
    // the hot cases below change the Celsius field alone.
    HealthReport r;
    r.source = health::Source::Nvme;
    r.medium = model::Medium::Ssd;
    // The identify data stays unset, so the rules have no limit stated by the drive and fall back
    // to a warning limit of 70 °C. The spare figures are not set here either and come from the
    // log's own defaults.
    health::NvmeHealth n;
    n.smart.percentage_used = 3;
    n.smart.temperature_kelvin = 308;
    n.smart.temperature_celsius = 35;
    r.nvme = n;
    return r;
}

// The medium decides which rules apply: a rotational disk counts as hot from 55 °C, an SSD from 70
// °C, and the worn-life rule speaks for an SSD but not for a disk.
HealthReport ata_report(model::Medium medium = model::Medium::Rotational) {
    HealthReport r;
    r.source = health::Source::Ata;
    r.medium = medium;
    // An empty but present ATA part is what marks the report as having ATA data. The counters and
    // the temperature the rules read lie in the report's own values, which stay unset here.
    r.ata = health::AtaHealth{};
    return r;
}

// Neither the NVMe nor the ATA part is set. With no other finding the verdict is Unknown, and the
// text given here becomes the headline.
HealthReport none_report() {
    HealthReport r;
    r.unavailable = health::Unavailable{"The drive is asleep.", std::nullopt};
    return r;
}

// Prefail picks the rule: a failing prefail attribute gives attribute_N_failing at Replace, any
// other gives attribute_N_old_age at Watch.
ata::Attribute failing(std::uint8_t id, const char* name, bool prefail, std::uint8_t value, std::uint8_t threshold) {
    ata::Attribute a;
    a.id = id;
    a.name = name;
    a.prefail = prefail;
    a.value = value;
    a.threshold = threshold;
    // The flag is set outright and not worked out from value and threshold, so a caller has to
    // pass numbers that fit it, such as 5 and 10 for the message's 5 ≤ 10.
    a.failing_now = true;
    return a;
}

// Trends from a history that covers the 30 days its changes speak of.
history::Trends with_changes(std::function<void(history::Trends&)> set) {
    // A change is turned back into the earlier count by subtraction: 3 media errors with a change
    // of 2 read as up from 1. A change larger than the count, such as INT64_MAX, must read as up
    // from 0 and not as a negative number, and a change of -1 gives the message without any
    // earlier count.
    history::Trends t;
    // This is the number the messages print in "in the last 30 days". It is set before the
    // callback runs, so a case could still override it.
    t.span_days = 30;
    set(t);
    return t;
}

// A reason as the rules should give it, its code by the word it is written as.
struct Said {
    // The written word, such as attribute_5_failing. reasons_of looks it up, which yields both the
    // code and the attribute id held in the word.
    const char* code;
    Level level;
    const char* message;
};

// One row of the rules table: what goes into assess, and the whole assessment expected from it.
struct Case {
    const char* name;
    HealthReport report;
    // Left empty, assess gets a null pointer, which means no history at all. That differs from a
    // Trends object with nothing set in it, and the table has rows for both.
    std::optional<history::Trends> trends;
    Verdict verdict;
    // The complete list in the order expected: a reason too many, one too few or two swapped make
    // the row fail.
    std::vector<Said> reasons;
    // A Good row needs this even when it has a reason, since an Info reason such as one unexpected
    // power-off doesn't become the headline. Left null with no reasons, the expected headline is
    // empty.
    const char* headline = nullptr;  // when not the first reason's message
};

// Goes through the same code_named lookup that the last test checks, so a misspelt word in the
// table shows up as a failure of its own.
std::vector<Reason> reasons_of(const std::vector<Said>& said) {
    std::vector<Reason> out;
    for (const Said& s : said) {
        const auto named = code_named(s.code);
        EXPECT_TRUE(named) << s.code;
        // An unknown word has already been reported above. Leaving it out avoids reading an empty
        // result and lets the remaining reasons be compared.
        if (named) out.push_back({named->code, s.level, s.message, named->attribute});
    }
    return out;
}

// The callback gets the log inside a healthy report, so a row states just what differs from good
// health. Several warning bits can be set at once: 0x3C is 0x04, 0x08, 0x10 and 0x20, and the four
// reasons come in the order of the rules, with read-only first, not in the order of the bits.
HealthReport nvme_with(std::function<void(nvme::SmartLog&)> set) {
    HealthReport r = nvme_report();
    set(r.nvme->smart);
    return r;
}

// The callback gets the whole report and not one log, because the rows set fields in both the ATA
// part and the general values. For an SSD the life left is 100 minus the percentage used: 92
// leaves 8 and means Replace, 85 leaves 15 and 80 leaves 20, both Watch, and 79 gives no reason. A
// reading of 200 counts as 0 left. The same reading of 95 on a rotational disk gives no reason.
HealthReport ata_with(std::function<void(HealthReport&)> set, model::Medium medium = model::Medium::Rotational) {
    HealthReport r = ata_report(medium);
    set(r);
    return r;
}

// Short names for the levels keep the table rows readable.
constexpr Level W = Level::Watch;
constexpr Level R = Level::Replace;
constexpr Level I = Level::Info;
// Expected wherever the verdict is Good, whether the reasons are empty or hold nothing above Info.
const char* const kGood = "No warning signs. The drive reports normal health.";

}  // namespace

// Most rows sit on or next to a boundary, so moving a threshold or the order of the rules breaks a
// row whose name tells which rule it was. A new rule needs its place in that order, since the
// reasons are compared as a sequence.
TEST(Verdict, Rules) {
    // History exists but holds no earlier values. For a drive at its 70 °C limit an earlier 65 °C
    // silences the temperature reason and an earlier 72 °C confirms it, while an unknown earlier
    // value, as here, still lets it through. The drive's own warning bit gives the reason whatever
    // the earlier value was.
    const history::Trends no_changes;
    // With a spare limit of 10, a spare of 9 means Replace, 15 means Watch and 21 is fine. A full
    // spare of 100 against a limit of 95 must not warn, and 255 against 250 guards against
    // arithmetic that wraps in eight bits. For rated life, 89 % used is fine, 90 % is Watch and
    // 100 % is Replace. A pending count of 0 gives no reason even when the history claims a rise
    // of 5.
    const Case cases[] = {
        {"healthy nvme", nvme_report(), {}, Verdict::Good, {}, kGood},
        {"one unsafe shutdown", nvme_with([](auto& l) { l.unsafe_shutdowns = 1; }), {}, Verdict::Good,
         {{"unsafe_shutdowns", I,
           "1 unexpected power-off (power lost or a forced restart) so far; that's normal now and then."}},
         kGood},
        {"critical temperature minutes", nvme_with([](auto& l) { l.critical_temp_minutes = 2; }), {}, Verdict::Good,
         {{"critical_temp_time", I, "It has spent 2 minutes above its critical temperature in its life."}}, kGood},
        {"warning bits in rule order", nvme_with([](auto& l) { l.critical_warning = 0x3C; }), {}, Verdict::ReplaceSoon,
         {{"read_only", R, "The drive has switched itself to read-only to protect your data."},
          {"reliability_degraded", R,
           "The drive reports that its reliability is degraded by media or internal errors."},
          {"pmr_read_only", R, "The drive's persistent memory has become read-only or unreliable."},
          {"volatile_backup_failed", R,
           "The drive's power-loss protection has failed: a sudden power cut could lose recent writes."}}},
        {"spare 15 of 10", nvme_with([](auto& l) { l.available_spare = 15; }), {}, Verdict::Watch,
         {{"spare_low", W, "Its spare blocks are close to the drive's own limit (15 % left, limit 10 %)."}}},
        {"spare 21 of 10", nvme_with([](auto& l) { l.available_spare = 21; }), {}, Verdict::Good, {}, kGood},
        {"spare 100 of 95", nvme_with([](auto& l) { l.available_spare_threshold = 95; }), {}, Verdict::Good, {},
         kGood},
        {"spare 255 of 250 does not wrap", nvme_with([](auto& l) { l.available_spare = 255, l.available_spare_threshold = 250; }),
         {}, Verdict::Good, {}, kGood},
        {"spare 9 of 10", nvme_with([](auto& l) { l.available_spare = 9; }), {}, Verdict::ReplaceSoon,
         {{"spare_below_threshold", R, "Its spare blocks are below the drive's own limit (9 % left, limit 10 %)."}}},
        {"spare warning bit", nvme_with([](auto& l) { l.critical_warning = 0x01, l.available_spare = 50; }), {},
         Verdict::ReplaceSoon,
         {{"spare_below_threshold", R, "Its spare blocks are below the drive's own limit (50 % left, limit 10 %)."}}},
        {"100 % used", nvme_with([](auto& l) { l.percentage_used = 100; }), {}, Verdict::ReplaceSoon,
         {{"life_used_up", R, "It has used 100 % of its rated life."}}},
        {"90 % used", nvme_with([](auto& l) { l.percentage_used = 90; }), {}, Verdict::Watch,
         {{"life_mostly_used", W, "It has used 90 % of its rated life."}}},
        {"89 % used", nvme_with([](auto& l) { l.percentage_used = 89; }), {}, Verdict::Good, {}, kGood},
        {"media errors without trends", nvme_with([](auto& l) { l.media_errors = 3; }), {}, Verdict::ReplaceSoon,
         {{"media_errors_rising", R, "The drive reports media errors (3)."}}},
        {"media errors rising", nvme_with([](auto& l) { l.media_errors = 3; }),
         with_changes([](auto& t) { t.media_errors_change = 2; }), Verdict::ReplaceSoon,
         {{"media_errors_rising", R, "The drive reports media errors (3, up from 1 in the last 30 days)."}}},
        {"media errors rising beyond the count", nvme_with([](auto& l) { l.media_errors = 3; }),
         with_changes([](auto& t) { t.media_errors_change = INT64_MAX; }), Verdict::ReplaceSoon,
         {{"media_errors_rising", R, "The drive reports media errors (3, up from 0 in the last 30 days)."}}},
        {"media errors steady", nvme_with([](auto& l) { l.media_errors = 3; }),
         with_changes([](auto& t) { t.media_errors_change = 0; }), Verdict::Watch,
         {{"media_errors", W, "The drive has recorded 3 media errors, none new in the last 30 days."}}},
        {"one media error steady", nvme_with([](auto& l) { l.media_errors = 1; }),
         with_changes([](auto& t) { t.media_errors_change = 0; }), Verdict::Watch,
         {{"media_errors", W, "The drive has recorded 1 media error, none new in the last 30 days."}}},
        {"media errors falling", nvme_with([](auto& l) { l.media_errors = 3; }),
         with_changes([](auto& t) { t.media_errors_change = -1; }), Verdict::ReplaceSoon,
         {{"media_errors_rising", R, "The drive reports media errors (3)."}}},
        {"error log rising", nvme_report(), with_changes([](auto& t) { t.error_log_change = 4; }), Verdict::Watch,
         {{"error_log_rising", W, "Error log entries went up this month (4 new)."}}},
        {"hot, no trends", nvme_with([](auto& l) { l.temperature_celsius = 70; }), {}, Verdict::Watch,
         {{"temperature", W, "It's running at 70 °C, at or above its 70 °C warning limit; keep it cool."}}},
        {"hot, cooler before", nvme_with([](auto& l) { l.temperature_celsius = 70; }),
         with_changes([](auto& t) { t.previous_temperature_celsius = 65; }), Verdict::Good, {}, kGood},
        {"hot twice", nvme_with([](auto& l) { l.temperature_celsius = 70; }),
         with_changes([](auto& t) { t.previous_temperature_celsius = 72; }), Verdict::Watch,
         {{"temperature", W, "It's running at 70 °C, at or above its 70 °C warning limit; keep it cool."}}},
        {"hot, trends without a previous temperature", nvme_with([](auto& l) { l.temperature_celsius = 70; }),
         no_changes, Verdict::Watch,
         {{"temperature", W, "It's running at 70 °C, at or above its 70 °C warning limit; keep it cool."}}},
        {"warning bit, hot, cool before",
         nvme_with([](auto& l) { l.critical_warning = 0x02, l.temperature_celsius = 72; }),
         with_changes([](auto& t) { t.previous_temperature_celsius = 30; }), Verdict::Watch,
         {{"temperature", W, "It's running at 72 °C, at or above its 70 °C warning limit; keep it cool."}}},
        // A threshold set below the drive's own limit, or too cold: the warning without numbers
        // that contradict it.
        {"warning bit below the limit",
         nvme_with([](auto& l) { l.critical_warning = 0x02, l.temperature_celsius = 50; }), {}, Verdict::Watch,
         {{"temperature", W, "The drive reports a temperature warning."}}},
        {"warning bit when cold", nvme_with([](auto& l) { l.critical_warning = 0x02, l.temperature_celsius = -5; }),
         {}, Verdict::Watch, {{"temperature", W, "The drive reports a temperature warning."}}},
        {"warning bit without temperature",
         nvme_with([](auto& l) { l.critical_warning = 0x02, l.temperature_celsius.reset(); }), {}, Verdict::Watch,
         {{"temperature", W, "The drive reports a temperature warning."}}},

        {"ata failing self-assessment", ata_with([](auto& r) { r.ata->threshold_exceeded = true; }), {},
         Verdict::ReplaceSoon, {{"smart_failing", R, "The drive's own self-assessment says it's failing."}}},
        {"ata passing self-assessment", ata_with([](auto& r) { r.ata->threshold_exceeded = false; }), {},
         Verdict::Good, {}, kGood},
        {"attributes: replace before watch",
         ata_with([](auto& r) {
             // The attribute that only means Watch is put first on purpose. The expected reasons
             // have number 5 before 190, which shows that Replace reasons move ahead of Watch
             // reasons whatever the order in the report.
             r.ata->attributes = {failing(190, "Airflow temperature", false, 30, 45),
                                  failing(5, "Reallocated sectors", true, 5, 10)};
         }),
         {}, Verdict::ReplaceSoon,
         {{"attribute_5_failing", R, "“Reallocated sectors” has fallen to the drive's failure threshold (5 ≤ 10)."},
          {"attribute_190_old_age", W, "“Airflow temperature” has reached its old-age threshold (30 ≤ 45)."}}},
        {"reallocated without trends", ata_with([](auto& r) { r.values.reallocated = 12; }), {}, Verdict::Watch,
         {{"reallocated", W, "The drive has recorded 12 reallocated sectors."}}},
        {"reallocated rising", ata_with([](auto& r) { r.values.reallocated = 12; }),
         with_changes([](auto& t) { t.reallocated_change = 3; }), Verdict::ReplaceSoon,
         {{"reallocated_rising", R, "3 new reallocated sectors in the last 30 days (12 in all)."}}},
        {"one new pending, one offline", ata_with([](auto& r) { r.values.pending = 12, r.values.offline_uncorrectable = 1; }),
         with_changes([](auto& t) { t.pending_change = 1, t.uncorrectable_change = 0; }), Verdict::ReplaceSoon,
         {{"pending_rising", R, "1 new unstable sector in the last 30 days (12 in all)."},
          {"offline_uncorrectable", W, "The drive has recorded 1 unreadable sector."}}},
        {"zero counters", ata_with([](auto& r) { r.values.pending = 0, r.values.reported_uncorrectable = 0; }),
         with_changes([](auto& t) { t.pending_change = 5; }), Verdict::Good, {}, kGood},
        {"reported uncorrectable", ata_with([](auto& r) { r.values.reported_uncorrectable = 1; }), {}, Verdict::Watch,
         {{"reported_uncorrectable", W, "The drive has reported 1 read error it couldn't correct."}}},
        {"ssd 92 % used", ata_with([](auto& r) { r.values.percentage_used = 92; }, model::Medium::Ssd), {},
         Verdict::ReplaceSoon, {{"ssd_life_low", R, "The SSD reports 8 % of its life left."}}},
        {"ssd 200 % used", ata_with([](auto& r) { r.values.percentage_used = 200; }, model::Medium::Ssd), {},
         Verdict::ReplaceSoon, {{"ssd_life_low", R, "The SSD reports 0 % of its life left."}}},
        {"ssd 85 % used", ata_with([](auto& r) { r.values.percentage_used = 85; }, model::Medium::Ssd), {},
         Verdict::Watch, {{"ssd_life_low", W, "The SSD reports 15 % of its life left."}}},
        {"ssd 80 % used", ata_with([](auto& r) { r.values.percentage_used = 80; }, model::Medium::Ssd), {},
         Verdict::Watch, {{"ssd_life_low", W, "The SSD reports 20 % of its life left."}}},
        {"ssd 79 % used", ata_with([](auto& r) { r.values.percentage_used = 79; }, model::Medium::Ssd), {},
         Verdict::Good, {}, kGood},
        {"disk 95 % used", ata_with([](auto& r) { r.values.percentage_used = 95; }), {}, Verdict::Good, {}, kGood},
        {"disk at 55 °C", ata_with([](auto& r) { r.values.temperature_celsius = 55; }), {}, Verdict::Watch,
         {{"temperature", W, "The drive is running hot (55 °C). Give it airflow."}}},
        {"ssd at 69 °C", ata_with([](auto& r) { r.values.temperature_celsius = 69; }, model::Medium::Ssd), {},
         Verdict::Good, {}, kGood},
        {"ssd at 70 °C", ata_with([](auto& r) { r.values.temperature_celsius = 70; }, model::Medium::Ssd), {},
         Verdict::Watch, {{"temperature", W, "The drive is running hot (70 °C). Give it airflow."}}},
        {"crc errors rising", ata_report(), with_changes([](auto& t) { t.crc_errors_change = 1; }), Verdict::Watch,
         {{"crc_errors_rising", W,
           "1 new transfer error on the connection in the last 30 days. That's the cable, enclosure or port, not "
           "the disk: try another cable."}}},
        {"self-test failed", ata_with([](auto& r) { r.ata->self_test = "The last self-test failed (read)"; }), {},
         Verdict::Watch, {{"self_test_failed", W, "The last self-test failed (read)."}}},
        {"self-test passed", ata_with([](auto& r) { r.ata->self_test = "The last self-test passed"; }), {},
         Verdict::Good, {}, kGood},

        {"no data, I/O errors",
         [] {
             // Error counts from the system are judged even when the drive gave no health data, so
             // this row is Watch and not Unknown, and the headline is the error reason instead of
             // the sleeping message.
             HealthReport r = none_report();
             r.io_since_boot = health::IoStats{.read_errors = 2, .write_errors = 1};
             return r;
         }(),
         {}, Verdict::Watch,
         {{"io_errors", W,
           "Linux has seen 3 I/O errors on this drive since it was connected (2 reading, 1 writing)."}}},
        {"I/O error sum saturates",
         [] {
             HealthReport r = nvme_report();
             // A plain sum would wrap around to 0 and the errors would vanish. The total has to
             // stay at the largest 64-bit value while the two parts are still printed as they are.
             r.io_since_boot = health::IoStats{.read_errors = UINT64_MAX, .write_errors = 1};
             return r;
         }(),
         {}, Verdict::Watch,
         {{"io_errors", W,
           "Linux has seen 18446744073709551615 I/O errors on this drive since it was connected "
           "(18446744073709551615 reading, 1 writing)."}}},
        {"only read errors counted",
         [] {
             HealthReport r = none_report();
             // The write count is left unset, which is not the same as 0: the message then names
             // the reads alone.
             r.io_since_boot = health::IoStats{.read_errors = 4};
             return r;
         }(),
         {}, Verdict::Watch,
         {{"io_errors", W, "Linux has seen 4 I/O errors on this drive since it was connected (4 reading)."}}},
        // A recording of another computer's counters names the system that counted them.
        {"errors a recorded Mac counted",
         [] {
             HealthReport r = none_report();
             // A write count of 0 is a known count and is printed as "0 writing", unlike the unset
             // one in the row above.
             r.io_since_boot = health::IoStats{.read_errors = 3, .write_errors = 0, .counted_by = "macOS"};
             return r;
         }(),
         {}, Verdict::Watch,
         {{"io_errors", W, "macOS has seen 3 I/O errors on this drive since it was connected (3 reading, 0 writing)."}}},
        // Bytes without any error count (Linux's own reading): nothing is known, nothing is said.
        {"no errors counted",
         [] {
             HealthReport r = nvme_report();
             // Both error counts stay unset, so there is nothing to add up and the healthy report
             // stays Good.
             r.io_since_boot = health::IoStats{.bytes_read = 1'000'000, .bytes_written = 2'000'000};
             return r;
         }(),
         {}, Verdict::Good, {}, kGood},
        {"no data", none_report(), {}, Verdict::Unknown, {}, "The drive is asleep."},
        {"no data, no reason", HealthReport{}, {}, Verdict::Unknown, {}, "No health data for this drive."},
        {"watch reasons keep rule order",
         nvme_with([](auto& l) { l.available_spare = 15, l.percentage_used = 95, l.unsafe_shutdowns = 2; }), {},
         Verdict::Watch,
         {{"spare_low", W, "Its spare blocks are close to the drive's own limit (15 % left, limit 10 %)."},
          {"life_mostly_used", W, "It has used 95 % of its rated life."},
          {"unsafe_shutdowns", I,
           "2 unexpected power-offs (power lost or a forced restart) so far; that's normal now and then."}}},
        {"replace after watch comes first",
         nvme_with([](auto& l) { l.available_spare = 15, l.critical_warning = 0x10; }), {}, Verdict::ReplaceSoon,
         {{"volatile_backup_failed", R,
           "The drive's power-loss protection has failed: a sudden power cut could lose recent writes."},
          {"spare_low", W, "Its spare blocks are close to the drive's own limit (15 % left, limit 10 %)."}}},
    };
    // The checks in this loop don't stop the test, so one run lists each row that fails, by its
    // name.
    for (const Case& c : cases) {
        // Passes the address of the row's own history, or null when the row has none. The row
        // outlives the call.
        const Assessment a = assess(c.report, c.trends ? &*c.trends : nullptr);
        EXPECT_EQ(a.verdict, c.verdict) << c.name;
        EXPECT_EQ(a.reasons, reasons_of(c.reasons)) << c.name;
        // The row's own headline wins, then an empty text when no reason is expected, and
        // otherwise the message of the first reason.
        const std::string headline = c.headline ? c.headline : c.reasons.empty() ? "" : c.reasons[0].message;
        EXPECT_EQ(a.headline, headline) << c.name;
    }
}

// The limit a drive states is taken from 40 to 120 °C, both ends included. With 39 or 121, with no
// value or with no identify data at all, the limit is 70.
TEST(Verdict, WarningLimitComesFromIdentifyWhenPlausible) {
    struct Case {
        std::optional<std::int32_t> warning;
        // When false, the report has no identify data and the warning value of the row is never
        // used, as in the last row, where 85 must not show up.
        bool with_identify;
        std::int32_t limit;
    } cases[] = {{85, true, 85},   {39, true, 70},           {121, true, 70}, {40, true, 40},
                 {120, true, 120}, {std::nullopt, true, 70}, {85, false, 70}};
    for (const Case& c : cases) {
        HealthReport r = nvme_report();
        if (c.with_identify) {
            // The optional part has to exist before its field can be written.
            r.nvme->identify = nvme::IdentifyController{};
            r.nvme->identify->warning_temp_celsius = c.warning;
        }
        // The warning bit and a reading of 125, above the highest limit accepted, make sure the
        // temperature reason appears in each row, in the wording that prints the limit.
        r.nvme->smart.critical_warning = 0x02;
        r.nvme->smart.temperature_celsius = 125;
        const Assessment a = assess(r, nullptr);
        // Stops here on any other count, since the next check reads the first reason.
        ASSERT_EQ(a.reasons.size(), 1u);
        EXPECT_EQ(a.reasons[0].message, "It's running at 125 °C, at or above its " + std::to_string(c.limit) +
                                            " °C warning limit; keep it cool.");
        // The limit the metrics export is the one judged by.
        ASSERT_TRUE(temperature_limits(r));
        // Checks the exported limit apart from the message, so that the two can't drift apart.
        EXPECT_EQ(temperature_limits(r)->warning_celsius, c.limit);
    }
}

// An ATA drive runs hot at the limit its medium gives, and the exported limit is that one: at it the
// rule fires, a degree below it doesn't. Only an NVMe drive states a critical temperature.
TEST(Verdict, TemperatureLimitsAreTheOnesTheRulesJudgeBy) {
    struct Case {
        const char* what;
        HealthReport report;
        // Empty when the report has neither NVMe nor ATA data, in which case no limits are given
        // at all.
        std::optional<TemperatureLimits> limits;
    };
    // Both values differ from the fallback of 70, so the row can't pass by falling back.
    HealthReport stated = nvme_report();
    stated.nvme->identify = nvme::IdentifyController{};
    stated.nvme->identify->warning_temp_celsius = 82;
    stated.nvme->identify->critical_temp_celsius = 85;
    const Case cases[] = {
        {"a hard disk", ata_report(), TemperatureLimits{55, std::nullopt}},
        {"an ATA SSD", ata_report(model::Medium::Ssd), TemperatureLimits{70, std::nullopt}},
        {"an NVMe drive that states its limits", stated, TemperatureLimits{82, 85}},
        {"an NVMe drive without identify data", nvme_report(), TemperatureLimits{70, std::nullopt}},
        {"no health data", none_report(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(temperature_limits(c.report), c.limits);
        // The boundary check writes the general temperature value, which is where the ATA rules
        // look. Skipping the other rows also keeps the empty limits of the last row from being
        // read below.
        if (!c.report.ata) continue;
        // For a disk this tries 55, which must be hot, and 54, which must not. For an SSD it tries
        // 70 and 69.
        for (const std::int32_t offset : {0, -1}) {
            // A fresh copy for each offset, as the table row is const.
            HealthReport r = c.report;
            r.values.temperature_celsius = c.limits->warning_celsius + offset;
            const Assessment a = assess(r, nullptr);
            // The report has nothing else to complain about, so a temperature reason has to be the
            // first one.
            const bool hot = !a.reasons.empty() && a.reasons[0].code == Code::Temperature;
            EXPECT_EQ(hot, offset == 0) << "at " << *r.values.temperature_celsius;
        }
    }
}

// The text is compared byte for byte, so the order of the members counts too, and an assessment
// without reasons still writes an empty array.
TEST(Verdict, JsonForm) {
    json::Writer w;
    write_json(w, assess(nvme_report(), nullptr));
    EXPECT_EQ(w.str(),
              R"({"verdict":"good","headline":"No warning signs. The drive reports normal health.","reasons":[]})");
    json::Writer w2;
    // The words of the verdict and the level differ here: replace_soon for the one, replace for
    // the other.
    write_json(w2, Assessment{Verdict::ReplaceSoon, "h", {{Code::PendingRising, Level::Replace, "m"}}});
    EXPECT_EQ(w2.str(),
              R"({"verdict":"replace_soon","headline":"h","reasons":[{"code":"pending_rising","level":"replace","message":"m"}]})");
}

// Each code is written as its word and read back from it; an attribute code's word carries its
// attribute's id, and a word no code has is refused.
TEST(Verdict, CodesAreWrittenAsTheirWords) {
    // The ids 0 and 255 are the ends of the range of a one-byte attribute id. The rows without an
    // id check that a plain code gets no number in its word.
    const std::pair<Reason, const char*> written[] = {
        {{Code::Temperature, Level::Watch, "m"}, "temperature"},
        {{Code::OfflineUncorrectableRising, Level::Replace, "m"}, "offline_uncorrectable_rising"},
        {{Code::AttributeFailing, Level::Replace, "m", 5}, "attribute_5_failing"},
        {{Code::AttributeOldAge, Level::Watch, "m", 255}, "attribute_255_old_age"},
        {{Code::AttributeOldAge, Level::Watch, "m", 0}, "attribute_0_old_age"},
    };
    for (const auto& [reason, word] : written) {
        // The expected text is put together by hand and not by the writer, so an error shared by
        // the writer and the reader can't hide.
        const std::string text = R"({"verdict":"watch","headline":"h","reasons":[{"code":")" + std::string(word) +
                                 R"(","level":")" + std::string(name(reason.level)) + R"(","message":"m"}]})";
        EXPECT_EQ(json::to_text(Assessment{Verdict::Watch, "h", {reason}}), text);
        json::Parser p(text);
        const auto back = read_assessment(p);
        ASSERT_TRUE(back) << text;
        // The attribute id has no member of its own in the JSON, so this equality holds only if
        // the reader recovers it from the word.
        EXPECT_EQ(back->reasons, std::vector<Reason>{reason}) << word;
    }
    // Near misses: a wrong case, a cut word, a missing id, an id one past the byte range, a
    // leading zero, a letter as id, an unfilled placeholder and an empty word. Accepting 05 would
    // give one code two spellings.
    for (const char* word : {"Temperature", "temp", "attribute__failing", "attribute_256_failing",
                             "attribute_05_failing", "attribute_x_old_age", "attribute_{}_failing", ""}) {
        SCOPED_TRACE(word);
        // The lookup refuses the word by itself, and the reader further down must pass that
        // refusal on instead of dropping the reason.
        EXPECT_FALSE(code_named(word));
        // The rest of the document is valid, so the refusal can only come from the code.
        const std::string text = R"({"verdict":"watch","headline":"h","reasons":[{"code":")" + std::string(word) +
                                 R"(","level":"watch","message":"m"}]})";
        json::Parser p(text);
        const auto back = read_assessment(p);
        ASSERT_FALSE(back);
        EXPECT_NE(back.error().description.find("unknown variant"), std::string::npos) << back.error().description;
    }
}

}  // namespace verdict_test
