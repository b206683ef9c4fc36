// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics mode's plain parts: its options, the label values it writes, the layout of its text,
// and the codes it gives what the engine answers for drives it can't read. The text's meaning is
// checked through a real Prometheus parser (metrics_check.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "Metrics/Metrics.hpp"
#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/system.hpp"
#include "app_tests/test_json.hpp"

namespace metrics_rules_test {

using namespace halvora;
using namespace halvora::Metrics;

TEST(MetricsOptions, ReadTheArgumentsOrNameTheUsageError) {
    struct Case {
        QStringList arguments;
        bool record;
        std::optional<QString> output;
        const char* error;  // a part of the usage error, or null
        DriveSelfTestSchedule::Settings selfTests{};
        int retentionDays = kDefaultRetentionDays;
        std::vector<std::string> forget{};
    };
    const std::vector<Case> cases{
        {{"halvora", "--metrics"}, false, std::nullopt, nullptr},
        {{"halvora", "--record", "--metrics"}, true, std::nullopt, nullptr},
        {{"halvora", "--metrics", "--output", "/tmp/a b.prom", "--record"}, true, "/tmp/a b.prom", nullptr},
        {{"halvora", "--metrics", "--output=x.prom"}, false, "x.prom", nullptr},
        {{"halvora", "--metrics", "--output", "--record"}, false, "--record", nullptr},
        {{"halvora", "--metrics", "--output"}, false, std::nullopt, "--output needs a file name."},
        {{"halvora", "--metrics", "--output="}, false, std::nullopt, "--output needs a file name."},
        {{"halvora", "--metrics", "--output", ""}, false, std::nullopt, "--output needs a file name."},
        {{"halvora", "--metrics", "--output=a", "--output", "b"}, false, std::nullopt, "--output is given twice."},
        {{"halvora", "--metrics", "--paths"},
         false,
         std::nullopt,
         "\u201C--paths\u201D isn\u2019t one of its options."},
        {{"halvora", "--metrics", "--Record"}, false, std::nullopt, "\u201C--Record\u201D"},
        {{"halvora", "--metrics", "--record", "--schedule-self-tests"}, true, std::nullopt, nullptr, {true, false}},
        {{"halvora", "--wake-for-self-tests", "--metrics", "--schedule-self-tests", "--record"},
         true,
         std::nullopt,
         nullptr,
         {true, true}},
        {{"halvora", "--metrics", "--schedule-self-tests"},
         false,
         std::nullopt,
         "--schedule-self-tests needs --record."},
        {{"halvora", "--metrics", "--record", "--wake-for-self-tests"},
         false,
         std::nullopt,
         "--wake-for-self-tests needs --schedule-self-tests."},
        {{"halvora", "--metrics", "--retention-days", "7"}, false, std::nullopt, nullptr, {}, 7},
        {{"halvora", "--metrics", "--retention-days"}, false, std::nullopt, "--retention-days needs a number"},
        {{"halvora", "--metrics", "--retention-days", "0"}, false, std::nullopt, "from 1 to 3650."},
        {{"halvora", "--metrics", "--retention-days", "a week"}, false, std::nullopt, "--retention-days needs"},
        {{"halvora", "--metrics", "--forget", "Old|1", "--forget=WD40| WD-1"},
         false,
         std::nullopt,
         nullptr,
         {},
         30,
         {"Old|1", "WD40| WD-1"}},
        {{"halvora", "--metrics", "--forget"}, false, std::nullopt, "--forget needs a drive\u2019s key."},
        {{"halvora", "--metrics", "--forget="}, false, std::nullopt, "--forget needs a drive\u2019s key."},
        {{"halvora", "--metrics", "--forget", "Old|1", "--record"}, false, std::nullopt, "--forget goes alone"},
        {{"halvora", "--metrics", "--output", "x.prom", "--forget", "Old|1"},
         false,
         std::nullopt,
         "--forget goes alone"},
        {{"halvora", "--metrics", "--forget", "Old|1", "--retention-days", "7"},
         false,
         std::nullopt,
         "--forget goes alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto got = options(c.arguments);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(got));
            const QString& line = std::get<QString>(got);
            EXPECT_TRUE(line.startsWith("halvora --metrics: ")) << line.toStdString();
            EXPECT_TRUE(line.contains(QString::fromUtf8(c.error))) << line.toStdString();
            EXPECT_TRUE(
                line.endsWith("Usage: halvora --metrics [--record [--schedule-self-tests [--wake-for-self-tests]]] "
                              "[--retention-days N] [--output FILE], or halvora --metrics --forget KEY..."))
                << line.toStdString();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Options>(got)) << std::get<QString>(got).toStdString();
        EXPECT_EQ(std::get<Options>(got).record, c.record);
        EXPECT_EQ(std::get<Options>(got).output, c.output);
        EXPECT_EQ(std::get<Options>(got).selfTests.on, c.selfTests.on);
        EXPECT_EQ(std::get<Options>(got).selfTests.wake, c.selfTests.wake);
        EXPECT_EQ(std::get<Options>(got).retentionDays, c.retentionDays);
        EXPECT_EQ(std::get<Options>(got).forget, c.forget);
    }
}

TEST(MetricsLabels, EscapeWhatTheFormatReservesAndReplaceWhatIsNotText) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Samsung SSD 990 PRO 2TB", "Samsung SSD 990 PRO 2TB"},
        {"", ""},
        {R"(a "quoted" name)", R"(a \"quoted\" name)"},
        {R"(C:\drive\)", R"(C:\\drive\\)"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\there", "tab" + fffd + "here"},
        {"cr\r nul" + std::string(1, '\0') + " del\x7F", "cr" + fffd + " nul" + fffd + " del" + fffd},
        {"C1 \xC2\x85 next line", "C1 " + fffd + " next line"},
        {"Grüße – 東芝 🙂", "Grüße – 東芝 🙂"},
        {"lone \xFF byte", "lone " + fffd + " byte"},
        {"cut \xE6\x9D", "cut " + fffd},                   // a sequence cut short: one replacement
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},  // never a valid lead byte
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"beyond \xF4\x90\x80\x80", "beyond " + fffd + fffd + fffd + fffd},
        {"\xE2\x82 then ok", fffd + " then ok"},
    };
    for (const auto& [raw, written] : cases) EXPECT_EQ(labelValue(raw), written) << raw;
}

namespace {

Reading readingOf(const std::string& key, VerdictLevel level, bool readable) {
    Reading r;
    r.drive.key = key;
    r.drive.model = "Model " + key;
    r.drive.interface_label = "SATA";
    r.drive.protocol = Protocol::Ata;
    r.name = QString::fromStdString("Name " + key);
    r.level = level;
    if (!readable) {
        r.failure = QStringLiteral("The drive engine failed (code 5).");
        return r;
    }
    HealthReport report;
    report.values.temperature_celsius = 40;
    report.values.power_on_hours = 2;
    report.values.percentage_used = 7;
    r.report = report;
    return r;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// Each metric's HELP and TYPE lines once, right before its series; a metric without a value is left out.
TEST(MetricsText, GroupsEachMetricsSeriesUnderItsHelpAndType) {
    Metrics::Run run;
    run.drives = {readingOf("a", VerdictLevel::watch, true), readingOf("b", VerdictLevel::noData, false),
                  readingOf("c", VerdictLevel::replaceSoon, true)};
    run.finishedAt = 1765630000.25;
    run.seconds = 0.031;
    const std::string text = exposition(run);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    std::set<std::string> typed;
    std::string current;
    std::map<std::string, std::string> lastValue;  // the newest series line of each metric
    bool helpSeen = false;
    for (const auto& line : linesOf(text)) {
        if (line.rfind("# HELP ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(typed.insert(current).second) << "twice: " << current;
            helpSeen = true;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_TRUE(helpSeen);
            EXPECT_EQ(line.substr(7, current.size() + 1), current + " ") << line;
            helpSeen = false;
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, current) << line;
        lastValue[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    }
    EXPECT_EQ(lastValue[R"(halvora_drive_level{drive="a"})"], "1");
    EXPECT_EQ(lastValue.count(R"(halvora_drive_level{drive="b"})"), 0u);
    EXPECT_EQ(lastValue[R"(halvora_drive_level{drive="c"})"], "2");
    EXPECT_EQ(lastValue[R"(halvora_drive_health_readable{drive="b"})"], "0");
    EXPECT_EQ(lastValue[R"(halvora_drive_health_unreadable_info{drive="b",reason="read_failed"})"], "1");
    EXPECT_EQ(lastValue[R"(halvora_drive_power_on_seconds_total{drive="a"})"], "7200");
    EXPECT_EQ(lastValue[R"(halvora_drive_wear_used_ratio{drive="c"})"], "0.07");
    EXPECT_EQ(lastValue["halvora_metrics_last_run_timestamp_seconds"], "1765630000.25");
    EXPECT_EQ(lastValue["halvora_metrics_drives"], "3");
    EXPECT_EQ(typed.count("halvora_drive_media_errors_total"), 0u) << "a metric without values";
    EXPECT_EQ(typed.count("halvora_drive_projected_life_seconds"), 0u) << "a metric without values";
}

// What a run's text says the exporter remembered comes back as it was: each drive as last listed,
// the times its runs in a row began from the durations at the run (a drive listed again with its
// time away), what it forgot, and when drives first failed to read and were last read.
TEST(MetricsReadBack, TheTextGivesBackWhatTheExporterRemembered) {
    Metrics::Run run;
    run.drives = {readingOf("listed", VerdictLevel::watch, true), readingOf("back", VerdictLevel::good, true)};
    run.drives[0].unreadableSince = 1000;
    run.drives[0].lastReadAt = 900;
    run.finishedAt = 5000;
    SeenDrive listed{"Fast \"one\"\nsecond", "M1", "nvme0n1", true, "watch", 5000, "pci-0000:01:00.0-nvme-1"};
    listed.listedSince = 1000;
    listed.watchSince = 2000;
    listed.hotSince = 4400;
    listed.hotRuns = 0b101;
    SeenDrive back{"Back", "M2", "sdb", false, "good", 5000, std::nullopt};
    back.listedSince = 4500;
    back.backAt = 4500;
    back.goneSince = 3000;
    SeenDrive gone{"Gone", "M3", "", true, "replace_soon", 2500, std::nullopt};
    gone.goneSince = 3100;
    gone.replaceSoonEnded = 4000;
    gone.restored = 3200;
    run.seen = {{"listed", listed}, {"back", back}, {"gone", gone}};
    run.forgotten = {{"old", 4000}};
    run.stateCreated = 100;

    const auto read = readBack(exposition(run), 5000, 5000);
    ASSERT_TRUE(std::holds_alternative<LastMetrics>(read)) << std::get<std::string>(read);
    const LastMetrics& last = std::get<LastMetrics>(read);
    EXPECT_EQ(last.ranAt, 5000);
    EXPECT_EQ(last.stateCreated, 100);
    EXPECT_EQ(last.forgotten, (std::map<std::string, double>{{"old", 4000}}));
    EXPECT_EQ(last.unreadableSince, (std::map<std::string, double>{{"listed", 1000}}));
    SeenDrive listedBack = listed;
    listedBack.hotRuns = 0b11;  // as many hot runs, the newest
    listedBack.lastRead = 900;
    EXPECT_EQ(last.seen.at("listed"), listedBack);
    EXPECT_EQ(last.seen.at("back"), back);
    EXPECT_EQ(last.seen.at("gone"), gone);
    EXPECT_TRUE(last.seen.at("back").listed());
    EXPECT_FALSE(last.seen.at("gone").listed());
}

// A text that isn't what exposition writes, or whose values aren't what they may be, gives back
// nothing, and says why without a byte of it; so does one whose run is after the reading run's clock
// (every time in it would be too) or older than the retention.
TEST(MetricsReadBack, AnythingElseIsRefusedWhole) {
    const std::string run = "halvora_metrics_last_run_timestamp_seconds 5000\n";
    const std::string info =
        R"(halvora_drive_present{drive="d"} 0
halvora_drive_last_seen_timestamp_seconds{drive="d"} 4000
)";
    const auto seenInfo = [](const std::string& labels) {
        return "halvora_drive_last_seen_info{drive=\"d\"," + labels + "} 1\n";
    };
    const std::string good = R"(name="n",model="m",device="",internal="true",level="watch",place="")";
    const auto read = [](const std::string& text) { return readBack(text, 5000, 4000); };
    ASSERT_TRUE(std::holds_alternative<LastMetrics>(read(run + info + seenInfo(good))));
    for (const std::string& text : {
             info + seenInfo(good),                                                         // no run
             "halvora_metrics_last_run_timestamp_seconds 1e308\n" + info + seenInfo(good),  // from the future
             "halvora_metrics_last_run_timestamp_seconds 5001\n" + info + seenInfo(good),
             std::string("halvora_metrics_last_run_timestamp_seconds 999\n"),  // too old
             run + info + seenInfo(R"(name="n",model="m",device="",internal="true",level="SECRET",place="")"),
             run + info + seenInfo(R"(name="n",model="m",device="",internal="SECRET",level="good",place="")"),
             run + info + seenInfo(R"(name="n",model="m",device="",internal="true",level="good")"),  // a label short
             run + info + seenInfo(R"(name="SECRET\t",model="m",device="",internal="true",level="good",place="")"),
             // Bytes labelValue never leaves: a control character, one that isn't UTF-8, a key's line feed.
             run + info + seenInfo("name=\"SECRET\x1b[31m\"," + good.substr(good.find("model="))),
             run + info + seenInfo("name=\"n\",model=\"SECRET\xff\"," + good.substr(good.find("device="))),
             run + "halvora_drive_forgotten_timestamp_seconds{drive=\"SECRET\x01\"} 4000\n",
             run + "halvora_drive_forgotten_timestamp_seconds{drive=\"SECRET\\n\"} 4000\n",
             run + info,                                                                      // no info
             run + info + seenInfo(good) + "halvora_drive_present{drive=\"d\"} 1\n",          // twice
             run + info + seenInfo(good) + "halvora_drive_gone_seconds{drive=\"d\"} 9000\n",  // before the epoch
             run + info + seenInfo(good) + "halvora_drive_hot_runs{drive=\"d\"} 7\n",
             run + info + seenInfo(good) + "halvora_drive_gone_seconds{drive=\"d\"} NaN\n",
             run + info + seenInfo(good) + "SECRET{drive=\"d\"} 1 1\n",
             run + info + seenInfo(good) + "halvora_drive_present{drive=\"d\"} 1",  // a line that doesn't end
         }) {
        const auto refused = read(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << text;
        EXPECT_EQ(std::get<std::string>(refused).find("SECRET"), std::string::npos) << std::get<std::string>(refused);
    }
}

// What a run with the reading run's retention would have dropped stays out (a drive gone, or forgotten,
// for longer; the end of Replace soon an hour old), and a duration it counts comes back no longer than
// that retention: nothing comes back "gone for 31 years".
TEST(MetricsReadBack, WhatNoRunWithTheRetentionWroteStaysOut) {
    const auto drive = [](const std::string& key, int present, int lastSeen) {
        return "halvora_drive_present{drive=\"" + key + "\"} " + std::to_string(present) +
               "\nhalvora_drive_last_seen_timestamp_seconds{drive=\"" + key + "\"} " + std::to_string(lastSeen) +
               "\nhalvora_drive_last_seen_info{drive=\"" + key +
               "\",name=\"n\",model=\"m\",device=\"\",internal=\"true\",level=\"watch\",place=\"\"} 1\n";
    };
    const std::string text = drive("old", 0, 4900) + drive("long", 1, 5000) + drive("ended", 1, 5000) +
                             R"(halvora_drive_gone_seconds{drive="old"} 4990
halvora_drive_listed_seconds{drive="long"} 4990
halvora_drive_watch_seconds{drive="long"} 100
halvora_drive_replace_soon_ended_seconds{drive="long"} 3599
halvora_drive_replace_soon_ended_seconds{drive="ended"} 3600
halvora_drive_forgotten_timestamp_seconds{drive="gone"} 900
halvora_drive_forgotten_timestamp_seconds{drive="recent"} 4000
halvora_metrics_last_run_timestamp_seconds 5000
)";
    const auto read = readBack(text, 5000, 4000);
    ASSERT_TRUE(std::holds_alternative<LastMetrics>(read)) << std::get<std::string>(read);
    const LastMetrics& last = std::get<LastMetrics>(read);
    EXPECT_EQ(last.seen.count("old"), 0u);
    EXPECT_EQ(last.seen.at("long").listedSince, 1000);
    EXPECT_EQ(last.seen.at("long").watchSince, 4900);
    EXPECT_EQ(last.seen.at("long").replaceSoonEnded, 1401);
    EXPECT_EQ(last.seen.at("ended").replaceSoonEnded, std::nullopt);
    EXPECT_EQ(last.forgotten, (std::map<std::string, double>{{"recent", 4000}}));
}

// The time that passed since the last run is the boot-time clock's within one boot, whatever the wall
// clock did, and the wall clock's across boots, never below 0 however long the machine was off; the
// step is what the wall clock moved beyond it.
TEST(MetricsClock, TheTimeThatPassedIsNoStepsTime) {
    const RunClock before{1'000'000, 500, "boot-a"};
    struct Case {
        const char* what;
        RunClock now;
        double elapsed, step;
    } cases[] = {
        {"ten minutes", {1'000'600, 1100, "boot-a"}, 600, 0},
        {"set back two hours", {1'000'600 - 7200, 1100, "boot-a"}, 600, -7200},
        {"set ahead two hours", {1'000'600 + 7200, 1100, "boot-a"}, 600, 7200},
        {"slewed under a second", {1'000'600.4, 1100, "boot-a"}, 600, 0},
        {"another boot", {1'003'600, 30, "boot-b"}, 3600, 0},
        {"another boot, the clock behind", {999'000, 30, "boot-b"}, 0, -1000},
        {"another boot, off for a year", {1'000'000 + 365 * 86400.0, 30, "boot-b"}, 365 * 86400.0, 0},
        {"no boot id", {1'000'600 - 7200, 1100, ""}, 0, -6600},
        {"the boot clock behind (a restored state)", {1'000'600, 100, "boot-a"}, 600, 0},
    };
    for (const Case& c : cases) {
        const SinceLastRun since = sinceLastRun(before, c.now);
        EXPECT_EQ(since.elapsed, c.elapsed) << c.what;
        EXPECT_EQ(since.step, c.step) << c.what;
    }
}

// The journal says a step to the digits halvora_clock_step_seconds exports it with.
TEST(MetricsClock, AStepIsSaidAsItIsExported) {
    const std::pair<double, const char*> cases[] = {
        {1.5, "set ahead by 1.5 s"},
        {-7200, "set back by 2 h 0 min 0 s"},
        {7205.5, "set ahead by 2 h 0 min 5.5 s"},
        {7200.1, "set ahead by 2 h 0 min 0.1 s"},
        {-61.25, "set back by 1 min 1.25 s"},
        {-59.999, "set back by 59.999 s"},
    };
    for (const auto& [step, words] : cases) EXPECT_EQ(stepWords(step).toStdString(), words) << step;
}

// A name read from a drive or a file reaches the journal on one line, its controls escaped.
TEST(MetricsJournal, ControlCharactersAreEscaped) {
    EXPECT_EQ(journalText("Disk \"A\"\nHalvora forgot\t\x1b[31m\x7f\xc2\x85 é"),
              "Disk \"A\"\\nHalvora forgot\\t\\x1b[31m\\x7f\\u0085 é");
}

namespace {

// A readable report of drive "d" as the engine writes it, with `selfTest` (JSON text) as its
// drive_self_test member when given, read back as the application reads the engine's reports.
Reading selfTestReading(const char* selfTest, bool standby = false) {
    Reading r = readingOf("d", VerdictLevel::good, true);
    TestJSON::Value report = TestJSON::of(*r.report);
    if (selfTest) TestJSON::member(report, "drive_self_test") = TestJSON::parse(selfTest);
    r.report = EngineJSON::decode<HealthReport>(TestJSON::text(report));
    r.standby = standby;  // its report then is the last one kept, which says nothing of sleep
    return r;
}

// The series of one metric in `text`, with their labels, and their values.
std::map<std::string, std::string> seriesOf(const std::string& text, const std::string& metric) {
    std::map<std::string, std::string> out;
    for (const auto& line : linesOf(text))
        if (line.rfind(metric + "{", 0) == 0 || line.rfind(metric + " ", 0) == 0)
            out[line.substr(metric.size(), line.rfind(' ') - metric.size())] = line.substr(line.rfind(' ') + 1);
    return out;
}

}  // namespace

// The drive's own self-test from the engine's report: whether one runs now, and the kind, result
// and power-on hours of the newest finished test of its log (an entry still running is passed
// over); nothing for a drive whose report has no self-test, or whose log is empty or unread.
TEST(MetricsDriveSelfTest, TheLastFinishedTestAndTheOneRunningFromTheEnginesReport) {
    using Series = std::map<std::string, std::string>;
    const struct {
        const char* what;
        const char* selfTest;
        bool standby;
        Series inProgress, lastResult, hours;
    } cases[] = {
        {"a drive with no self-test", nullptr, false, {}, {}, {}},
        {"one offered, its log unread",
         R"({"offered": ["short", "extended"], "short_minutes": 2})",
         false,
         {{R"({drive="d"})", "0"}},
         {},
         {}},
        {"an empty log", R"({"offered": ["short"], "log": []})", false, {{R"({drive="d"})", "0"}}, {}, {}},
        {"a short test running over a passed one",
         R"({"offered": ["short", "extended"], "running": {"kind": "short", "percent_remaining": 70},
             "log": [{"kind": "short", "result": "passed", "code": 0, "power_on_hours": 1234}]})",
         false,
         {{R"({drive="d"})", "1"}},
         {{R"({drive="d",kind="short",result="passed"})", "1"}},
         {{R"({drive="d"})", "1234"}}},
        {"a failed test behind an entry still running",
         R"({"offered": ["short", "extended", "conveyance"],
             "log": [{"kind": "unknown", "result": "in_progress", "code": 15, "power_on_hours": 5001,
                      "percent_remaining": 60},
                     {"kind": "extended", "result": "failed_read", "code": 7, "power_on_hours": 5000,
                      "failing_lba": 123456789, "percent_remaining": 30},
                     {"kind": "short", "result": "passed", "code": 0, "power_on_hours": 4000}]})",
         false,
         {{R"({drive="d"})", "0"}},
         {{R"({drive="d",kind="extended",result="failed_read"})", "1"}},
         {{R"({drive="d"})", "5000"}}},
        {"a route that can't start one still reads the log, and a word this copy doesn't know",
         R"({"offered": [], "why_not": "The ASMedia ASM2362 bridge can't pass a self-test to its drive.",
             "log": [{"kind": "vendor_specific", "result": "aborted_sanitize", "code": 9, "power_on_hours": 7,
                      "segment": 2}]})",
         false,
         {{R"({drive="d"})", "0"}},
         {{R"({drive="d",kind="vendor_specific",result="aborted_sanitize"})", "1"}},
         {{R"({drive="d"})", "7"}}},
        {"a log of running entries only",
         R"({"offered": ["short"], "running": {"kind": "unknown", "percent_remaining": 90},
             "log": [{"kind": "short", "result": "in_progress", "code": 15, "power_on_hours": 3}]})",
         false,
         {{R"({drive="d"})", "1"}},
         {},
         {}},
        {"a disk left asleep, its last report running one",
         R"({"offered": ["short"],
             "running": {"kind": "short", "percent_remaining": 10},
             "log": [{"kind": "short", "result": "interrupted_by_reset", "code": 2, "power_on_hours": 99}]})",
         true,
         {{R"({drive="d"})", "0"}},
         {{R"({drive="d",kind="short",result="interrupted_by_reset"})", "1"}},
         {{R"({drive="d"})", "99"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Metrics::Run run;
        run.drives = {selfTestReading(c.selfTest, c.standby)};
        const std::string text = exposition(run);
        EXPECT_EQ(seriesOf(text, "halvora_drive_self_test_in_progress"), c.inProgress);
        EXPECT_EQ(seriesOf(text, "halvora_drive_self_test_last_result"), c.lastResult);
        EXPECT_EQ(seriesOf(text, "halvora_drive_self_test_last_power_on_hour_stamp"), c.hours);
    }
    // A drive whose health couldn't be read has none, whatever was kept.
    Metrics::Run unread;
    unread.drives = {readingOf("u", VerdictLevel::noData, false)};
    EXPECT_EQ(exposition(unread).find("self_test"), std::string::npos);
}

// A drive that stops answering keeps the verdict it was last read at, marked by the unreadable
// series: its level, reasons and self-test stand, its other values (old now) are left out.
TEST(MetricsDriveSelfTest, ADriveThatStopsAnsweringKeepsItsLastVerdict) {
    Reading kept = selfTestReading(
        R"({"offered": ["short"], "log": [{"kind": "short", "result": "failed_read", "code": 7, "power_on_hours": 1}]})");
    kept.report->assessment.reasons = {{ReasonCode::SelfTestFailed, zelvar::verdict::Level::Watch, "Failed (read)."}};
    Reading r = readingOf("d", VerdictLevel::watch, false);
    r.lastKnown = kept.report;
    Metrics::Run run;
    run.drives = {r};
    const std::string text = exposition(run);
    EXPECT_EQ(seriesOf(text, "halvora_drive_level"), (std::map<std::string, std::string>{{R"({drive="d"})", "1"}}));
    EXPECT_EQ(seriesOf(text, "halvora_drive_health_unreadable_info"),
              (std::map<std::string, std::string>{{R"({drive="d",reason="read_failed"})", "1"}}));
    EXPECT_EQ(seriesOf(text, "halvora_drive_reason_info"),
              (std::map<std::string, std::string>{{R"({drive="d",code="self_test_failed",level="watch"})", "1"}}));
    EXPECT_EQ(seriesOf(text, "halvora_drive_self_test_last_result"),
              (std::map<std::string, std::string>{{R"({drive="d",kind="short",result="failed_read"})", "1"}}));
    EXPECT_TRUE(seriesOf(text, "halvora_drive_temperature_celsius").empty());
    EXPECT_TRUE(seriesOf(text, "halvora_drive_self_test_in_progress").empty());
}

// The failure a verdict's self_test_failed stands on, which need not be the newest test: named by
// its kind, result and block, dated by the history where it kept the same result dated, else by the
// drive's power-on hours since, as of the report.
TEST(MetricsDriveSelfTest, TheFailureTheVerdictStandsOnAndWhenItRan) {
    constexpr std::int64_t kRead = 1'773'612'300;
    const std::string shortFailed =
        R"({"kind": "short", "result": "failed_read", "code": 7, "power_on_hours": 5000, "failing_lba": 98765})";
    const auto line = [](std::uint64_t hours, std::optional<std::int64_t> ranAt) {
        DriveSelfTestLine l;
        l.time = kRead - 3600;
        l.kind = zelvar::selftest::Kind::Short;
        l.result = zelvar::selftest::Outcome::FailedRead;
        l.power_on_hours = hours;
        l.failing_lba = 98765;
        l.ran_at = ranAt;
        return l;
    };
    using Series = std::map<std::string, std::string>;
    const std::string failedShort = R"({drive="d",kind="short",result="failed_read",block="98765"})";
    const struct {
        const char* what;
        std::string log;  // newest first
        std::vector<DriveSelfTestLine> history;
        Series failed;
    } cases[] = {
        {"an extended test passed after it",
         R"({"kind": "extended", "result": "passed", "code": 0, "power_on_hours": 5010},)" + shortFailed,
         {},
         {{failedShort, std::to_string(kRead - 10 * 3600)}}},
        {"the newest stopped by the host",
         R"({"kind": "short", "result": "aborted_by_host", "code": 1, "power_on_hours": 5009},)" + shortFailed,
         {line(5000, kRead - 86400)},
         {{failedShort, std::to_string(kRead - 86400)}}},
        {"the history dates another result",
         shortFailed,
         {line(4000, kRead - 86400)},
         {{failedShort, std::to_string(kRead - 10 * 3600)}}},
        {"a short test passed since",
         R"({"kind": "short", "result": "passed", "code": 0, "power_on_hours": 5005},)" + shortFailed,
         {},
         {}},
        {"no block named",
         R"({"kind": "extended", "result": "failed_electrical", "code": 3, "power_on_hours": 5010})",
         {},
         {{R"({drive="d",kind="extended",result="failed_electrical",block=""})", std::to_string(kRead)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reading r = selfTestReading(("{\"offered\": [\"short\"], \"log\": [" + c.log + "]}").c_str());
        r.report->time = kRead;
        r.report->values.power_on_hours = 5010;
        r.selfTestFailure = selfTestFailure(*r.report, c.history);
        Metrics::Run run;
        run.drives = {r};
        EXPECT_EQ(seriesOf(exposition(run), "halvora_drive_self_test_failed_timestamp_seconds"), c.failed);
    }
    // Without the drive's hours it can't be dated, and no series says it.
    Reading undated = selfTestReading(("{\"offered\": [\"short\"], \"log\": [" + shortFailed + "]}").c_str());
    undated.report->values.power_on_hours.reset();
    undated.selfTestFailure = selfTestFailure(*undated.report, {});
    ASSERT_TRUE(undated.selfTestFailure);
    EXPECT_EQ(undated.selfTestFailure->ranAt, std::nullopt);
    Metrics::Run run;
    run.drives = {undated};
    EXPECT_TRUE(seriesOf(exposition(run), "halvora_drive_self_test_failed_timestamp_seconds").empty());
}

// The self-test's age in seconds of power-on time, as of the drive's last read; an ATA drive's
// 16-bit stamp is taken as having wrapped.
TEST(MetricsDriveSelfTest, AgeInSecondsFromThePowerOnHours) {
    const struct {
        const char* what;
        bool ata;
        std::uint64_t now;
        int stamp;
        const char* age;  // none: no series
    } cases[] = {
        {"NVMe, 100 hours ago", false, 5100, 5000, "360000"},
        {"NVMe, a stamp ahead of the clock", false, 10, 20, nullptr},
        {"ATA, stamp just before the wrap", true, 65540, 65534, "21600"},
        {"ATA, the same hour", true, 7, 7, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reading r = selfTestReading(
            (R"({"offered": ["short"], "log": [{"kind": "short", "result": "passed", "code": 0, "power_on_hours": )" +
             std::to_string(c.stamp) + "}]}")
                .c_str());
        r.report->values.power_on_hours = c.now;
        if (c.ata) r.report->ata.emplace();
        Metrics::Run run;
        run.drives = {r};
        const auto age = seriesOf(exposition(run), "halvora_drive_self_test_last_age_seconds");
        if (c.age)
            EXPECT_EQ(age, (std::map<std::string, std::string>{{R"({drive="d"})", c.age}}));
        else
            EXPECT_TRUE(age.empty());
    }
}

namespace {

// What the engine answers for `query` on the test machine when its SMART transport answers `open`
// to the open and `read` to every SMART read, as the application reads it.
Reading engineReading(const std::string& query, zelvar::platform::root::ReadStatus open,
                      zelvar::platform::root::ReadStatus read = zelvar::platform::root::ReadStatus::Success,
                      zelvar::platform::root::usb_bridge::Failure tunnel = {}) {
    zelvar::fake::Script script;
    script.tunnel = tunnel;
    script.smart_read_results = {read, read};
    if (read != zelvar::platform::root::ReadStatus::Success)
        script.nvme_fail = {{0x007f0002, read}};  // the health log
    zelvar::system::Config config;
    config.roots = zelvar::fake::machine();
    config.transport = std::make_shared<zelvar::fake::FakeTransport>(script, open);
    zelvar::system::SystemBackend engine(config);
    Reading r;
    const auto drive = engine.drive(query);
    const auto report = engine.health(query, zelvar::backend::Wake::No);
    if (!drive || !report) {
        ADD_FAILURE() << query << ": the engine failed";
        return r;
    }
    r.drive = EngineJSON::decode<Drive>(zelvar::model::to_json(*drive));
    r.report = EngineJSON::decode<HealthReport>(zelvar::health::to_json(*report));
    r.standby = r.report->standby;
    return r;
}

}  // namespace

// A disk without a serial number keeps its key when the kernel renames it (vda comes back as vdb),
// so its series, and the alerts on them, stay one drive's: only the device label follows the name.
TEST(MetricsKeys, ASerialLessDiskRenamedKeepsItsKey) {
    zelvar::fake::MachineCopy tree;
    const auto listed = [&](const std::string& name) {
        zelvar::system::Config config;
        config.roots = tree.roots();
        zelvar::system::SystemBackend engine(config);
        Reading r;
        const auto drive = engine.drive(name);
        if (!drive) {
            ADD_FAILURE() << name << ": " << drive.error().message();
            return r;
        }
        r.drive = EngineJSON::decode<Drive>(zelvar::model::to_json(*drive));
        r.name = QStringLiteral("Virtual disk");
        return r;
    };
    const Reading before = listed("vda");
    const std::filesystem::path top(tree.path());
    const std::filesystem::path device = top / "sys/devices/pci0000:00/0000:00:02.0/virtio1/block";
    std::filesystem::rename(device / "vda", device / "vdb");
    std::filesystem::remove(top / "sys/block/vda");
    std::filesystem::create_directory_symlink("../devices/pci0000:00/0000:00:02.0/virtio1/block/vdb",
                                              top / "sys/block/vdb");
    const Reading after = listed("vdb");
    EXPECT_EQ(before.drive.serial, std::nullopt);
    EXPECT_EQ(before.drive.key, "VirtIO Block Device|pci-0000:00:02.0");
    EXPECT_EQ(after.drive.key, before.drive.key);
    EXPECT_EQ(after.drive.former_key(), "VirtIO Block Device|vdb");
    const auto info = [](const Reading& r) {
        Metrics::Run run;
        run.drives = {r};
        return seriesOf(exposition(run), "halvora_drive_info");
    };
    const std::string labels = R"({drive="VirtIO Block Device|pci-0000:00:02.0",name="Virtual disk",)"
                               R"(model="VirtIO Block Device",serial="",firmware="",device="%1",interface="Virtio",)"
                               R"(protocol="unknown",internal="true"})";
    EXPECT_EQ(info(before),
              (std::map<std::string, std::string>{{QString::fromStdString(labels).arg("vda").toStdString(), "1"}}));
    EXPECT_EQ(info(after),
              (std::map<std::string, std::string>{{QString::fromStdString(labels).arg("vdb").toStdString(), "1"}}));
}

// Why a drive is unreadable, as the code an operator's rules can match: from the cause the engine
// gives for what its transport answered, never from the words of the engine's sentences.
TEST(MetricsReasons, UnreadableDrivesGetTheCodeOfTheEnginesCause) {
    namespace ps = zelvar::platform::root;
    using Tunnel = ps::usb_bridge::Failure;
    const struct {
        const char* what;
        std::string query;
        ps::ReadStatus open, read;
        std::string_view code;
        Tunnel tunnel = Tunnel::None;
    } cases[] = {
        {"an NVMe drive the system refuses", "nvme0n1", ps::ReadStatus::NotPrivileged, ps::ReadStatus::Success,
         "needs_permission"},
        {"a read refused by the drive's node", "sda", ps::from_errno(EACCES), ps::ReadStatus::Success,
         "needs_permission"},
        {"an NVMe read that fails", "nvme0n1", ps::ReadStatus::Success, ps::ReadStatus::IoError, "read_failed"},
        {"a SATA read that fails", "sda", ps::ReadStatus::Success, ps::ReadStatus::IoError, "read_failed"},
        {"a read that times out", "sda", ps::ReadStatus::Success, ps::ReadStatus::Timeout, "read_failed"},
        {"an open that times out", "nvme0n1", ps::ReadStatus::Timeout, ps::ReadStatus::Success, "read_failed"},
        {"a USB enclosure without pass-through", "sdb", ps::ReadStatus::Success, ps::ReadStatus::Success, "usb_bridge"},
        // A bridge whose tunnel failed won't pass them until the drive is plugged in again.
        {"a known USB bridge whose NVMe commands fail", "sdc", ps::ReadStatus::Success, ps::ReadStatus::Underrun,
         "usb_bridge", Tunnel::Short},
        {"a known USB bridge's read that fails otherwise", "sdc", ps::ReadStatus::Success, ps::ReadStatus::IoError,
         "read_failed"},
        {"a paravirtual disk", "vda", ps::ReadStatus::Success, ps::ReadStatus::Success, "no_health_interface"},
        // A drive gone is a read that failed: what helps is the drive or its cable.
        {"a drive that went away", "nvme0n1", ps::ReadStatus::NoDevice, ps::ReadStatus::Success, "read_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = engineReading(c.query, c.open, c.read, c.tunnel);
        ASSERT_TRUE(r.report && r.report->unavailable);
        EXPECT_EQ(unreadableReason(r), c.code);
    }
}

// A check that failed as a whole has no report: its code comes from the cause of the engine's error;
// a disk left asleep with nothing kept of it is only unread.
TEST(MetricsReasons, FailedChecksAndSleepingDisks) {
    Reading refused;
    refused.failure = QStringLiteral("Something the engine says.");
    refused.failureCause = Cause::Permission;
    EXPECT_EQ(unreadableReason(refused), "needs_permission");
    Reading gone = refused;
    gone.failureCause = Cause::Io;
    EXPECT_EQ(unreadableReason(gone), "read_failed");
    Reading asleep;
    asleep.standby = true;
    EXPECT_EQ(unreadableReason(asleep), "asleep");
}

}  // namespace metrics_rules_test
