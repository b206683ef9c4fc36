// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Bridge/DriveRecords.hpp"
#include "app_tests/samples.hpp"

namespace bridge_health_test {

using namespace halvora;
using samples::edited;
using samples::removed;

namespace {

// Decodes on each call, so two results are separate values. Without an argument it reads the NVMe
// sample.
HealthReport report(const std::string& text = samples::kReport) { return EngineJSON::decode<HealthReport>(text); }

// One engine report with the member at `pointer` replaced (or removed).
struct Edit {
    // The full report the change is applied to, so each row differs from a valid report in one
    // place.
    const char* base;
    const char* pointer;
    TestJSON::Change value;
};

}  // namespace

TEST(HealthRecordTest, ReadsAnNvmeReport) {
    const HealthReport r = report();
    EXPECT_EQ(r.drive_id, "disk0");
    EXPECT_EQ(r.time, 1700000000);
    ASSERT_TRUE(r.nvme);
    // This is the largest value 64 unsigned bits can hold. A reader that went through a double
    // would not keep it exactly.
    EXPECT_EQ(r.nvme->smart.data_units_read, 18446744073709551615ULL);
    EXPECT_EQ(r.nvme->smart.temperature_sensors.size(), 2u);
    ASSERT_TRUE(r.nvme->identify);
    EXPECT_EQ(r.nvme->identify->nvme_version, std::nullopt);
    EXPECT_EQ(r.nvme->identify->warning_temp_celsius, std::nullopt);
    EXPECT_EQ(r.nvme->identify->critical_temp_celsius, 85);
    // The JSON key is "namespace", a reserved word in C++, hence the underscore at the end of the
    // field's name.
    EXPECT_EQ(r.nvme->namespace_->block_size, 4096u);
    EXPECT_EQ(r.ata, std::nullopt);
    EXPECT_EQ(r.io_since_boot->bytes_written, 2u);
    EXPECT_EQ(r.values.power_cycles, 8u);
    EXPECT_EQ(r.values.crc_errors, std::nullopt);
    EXPECT_EQ(r.assessment.reasons.size(), 2u);
    ASSERT_TRUE(r.trends);
    EXPECT_EQ(r.trends->span_days, 3.0);
    // The change may be negative, so the field has to be signed, unlike the counters it is about.
    EXPECT_EQ(r.trends->media_errors_change, -2);
    EXPECT_EQ(r.trends->life.until, 2100000000);
    EXPECT_EQ(r.trends->bytes_read_per_day, std::nullopt);
}

TEST(HealthRecordTest, ReadsAnAtaReport) {
    const HealthReport r = report(samples::kAtaReport);
    ASSERT_TRUE(r.ata);
    ASSERT_EQ(r.ata->attributes.size(), 2u);
    // A decoded value of 0 is a known zero, while the next attribute has none at all. Code that
    // treats the two alike would show a missing reading as a good one.
    EXPECT_EQ(r.ata->attributes[0].decoded, 0u);
    EXPECT_EQ(r.ata->attributes[1].decoded, std::nullopt);
    EXPECT_EQ(r.ata->attributes[1].note, "Hot once.");
    EXPECT_EQ(r.ata->self_test, std::nullopt);
    // The field is an optional flag, so this asks for a known "no"; an absent answer would not be
    // equal to false.
    EXPECT_EQ(r.ata->threshold_exceeded, false);
    EXPECT_EQ(r.ata->identify->rotation_rate, 7200);
    EXPECT_EQ(r.values, KeyValues{});
    EXPECT_TRUE(r.assessment.reasons.empty());
    EXPECT_EQ(r.trends, std::nullopt);
}

// The drive's own self-test as the engine writes it: the kinds offered with their estimates, the
// test running now and the log, newest first, with members the application doesn't keep.
TEST(HealthRecordTest, ReadsTheDriveSelfTest) {
    const TestJSON::Value selfTest = TestJSON::parse(R"({"offered":["short","extended","conveyance"],"short_minutes":2,
        "extended_minutes":95,"conveyance_minutes":5,"running":{"kind":"unknown","percent_remaining":70},
        "log":[{"kind":"extended","captive":true,"result":"failed_read","code":7,"power_on_hours":1234,
                "percent_remaining":40,"failing_lba":12345},
               {"kind":"short","result":"passed","code":0,"power_on_hours":1200,"segment":3,"namespace_id":1}]})");
    // The ATA sample gets the self-test above as one more member, so the test covers this part
    // inside a complete report.
    const HealthReport r = report(edited(samples::kAtaReport, "/drive_self_test", selfTest));
    ASSERT_TRUE(r.drive_self_test);
    const DriveSelfTest& t = *r.drive_self_test;
    using enum DriveSelfTestKind;
    EXPECT_EQ(t.offered.kinds, (std::vector<DriveSelfTestKind>{Short, Extended, Conveyance}));
    EXPECT_EQ(t.offered.short_minutes, 2u);
    EXPECT_EQ(t.offered.extended_minutes, 95u);
    EXPECT_EQ(t.offered.conveyance_minutes, 5u);
    EXPECT_EQ(t.why_not, std::nullopt);
    // A running test of unknown kind is still a running test: it keeps its progress, and the kind
    // has its own value instead of making the report fail.
    EXPECT_EQ(t.running, (DriveSelfTestProgress{Unknown, 70}));
    ASSERT_TRUE(t.log);
    ASSERT_EQ(t.log->size(), 2u);
    // Built from the defaults field by field. Members not set here, such as segment, must
    // therefore be at their defaults in the entry that was read.
    DriveSelfTestEntry failedRead;
    failedRead.kind = Extended;
    failedRead.captive = true;
    failedRead.result = DriveSelfTestOutcome::FailedRead;
    failedRead.code = 7;
    failedRead.power_on_hours = 1234;
    failedRead.percent_remaining = 40;
    failedRead.failing_lba = 12345;
    // Neither captive nor code is set: the text leaves out the first and gives 0 for the second,
    // so both have to equal the defaults.
    DriveSelfTestEntry passed;
    passed.kind = Short;
    passed.result = DriveSelfTestOutcome::Passed;
    passed.power_on_hours = 1200;
    passed.segment = 3;
    passed.namespace_id = 1;
    EXPECT_EQ((*t.log)[0], failedRead);
    EXPECT_EQ((*t.log)[1], passed);
    EXPECT_EQ(report(EngineJSON::encode(r)), r);

    // A drive that offers none says why; no log when it couldn't be read; none at all from old
    // readings.
    const HealthReport none = report(
        edited(samples::kReport, "/drive_self_test",
               TestJSON::Object{{"offered", TestJSON::Array{}}, {"why_not", "QEMU NVMe Ctrl doesn't support the drive self-test."}}));
    // An empty list is a known answer, that no test is offered, and the reason comes with it. In
    // the plain sample the whole member is absent, which says nothing about tests.
    EXPECT_TRUE(none.drive_self_test->offered.kinds.empty());
    EXPECT_EQ(none.drive_self_test->why_not, "QEMU NVMe Ctrl doesn't support the drive self-test.");
    EXPECT_EQ(none.drive_self_test->log, std::nullopt);
    EXPECT_EQ(report().drive_self_test, std::nullopt);

    // The member itself is optional, but once present it needs its offered list, names and not
    // numbers in that list, and minutes given as a number.
    const Edit broken[] = {
        {samples::kAtaReport, "/drive_self_test", TestJSON::Object{{"short_minutes", 2}}},
        {samples::kAtaReport, "/drive_self_test", TestJSON::Object{{"offered", TestJSON::Array{1}}}},
        {samples::kAtaReport, "/drive_self_test", TestJSON::Object{{"offered", TestJSON::Array{}}, {"extended_minutes", "95"}}},
    };
    for (const auto& c : broken) {
        // The three rows change the same place, so the trace prints the new value to tell them
        // apart.
        SCOPED_TRACE(TestJSON::text(*c.value));
        EXPECT_THROW(report(edited(c.base, c.pointer, c.value)), DecodeError);
    }
}

TEST(HealthRecordTest, OptionalMembersMayBeMissingOrNull) {
    const Edit cases[] = {
        {samples::kReport, "/trends", removed()},
        {samples::kReport, "/trends", nullptr},
        {samples::kReport, "/nvme/identify", removed()},
        {samples::kReport, "/nvme/namespace", nullptr},
        {samples::kReport, "/nvme/smart/temperature_celsius", nullptr},
        {samples::kReport, "/nvme/smart/temperature_celsius", removed()},
        {samples::kReport, "/nvme/smart/temperature_sensors", TestJSON::Array{}},
        {samples::kReport, "/nvme/smart/critical_warnings", TestJSON::Array{}},
        {samples::kReport, "/nvme/identify/ieee_oui", removed()},
        {samples::kReport, "/io_since_boot", removed()},
        {samples::kReport, "/values", TestJSON::Object{}},
        {samples::kReport, "/trends/life", TestJSON::Object{{"kind", "unknown"}, {"message", "Not enough history."}}},
        {samples::kAtaReport, "/ata/checksum_ok", true},
        {samples::kAtaReport, "/ata/threshold_exceeded", removed()},
        {samples::kAtaReport, "/ata/identify", nullptr},
        {samples::kAtaReport, "/unavailable", TestJSON::Object{{"reason", "No health data."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // This only shows that the report as a whole is still accepted. What a removed or null
        // member reads as is checked for two of them after the loop.
        EXPECT_NO_THROW(report(edited(c.base, c.pointer, c.value)));
    }
    EXPECT_EQ(report(edited(samples::kReport, "/raw_hex", removed())).raw_hex, std::nullopt);
    EXPECT_EQ(report(edited(samples::kReport, "/trends", nullptr)).trends, std::nullopt);
}

TEST(HealthRecordTest, RequiredMembersFailTheWholeReport) {
    // An optional part has to be complete once it is there: a null trends is accepted above, but
    // an empty object in its place is not. Numbers must also fit the field: the time takes no
    // fraction, the counters take nothing below zero, and 1e20 is more than 64 bits can hold.
    const Edit cases[] = {
        {samples::kReport, "/values", removed()},
        {samples::kReport, "/assessment", removed()},
        {samples::kReport, "/trends", TestJSON::Object{}},
        {samples::kReport, "/trends/life/message", removed()},
        {samples::kReport, "/assessment/reasons/1/message", removed()},
        {samples::kReport, "/time", 1.5},
        {samples::kReport, "/time", "1700000000"},
        {samples::kReport, "/nvme/smart/media_errors", -1},
        {samples::kReport, "/nvme/smart/critical_warnings", TestJSON::Array{1}},
        {samples::kReport, "/nvme/smart/available_spare", nullptr},
        {samples::kReport, "/nvme/namespace/size_bytes", -4096},
        {samples::kReport, "/values/bytes_read", -1},
        {samples::kReport, "/values/temperature_celsius", "hot"},
        {samples::kAtaReport, "/ata/attributes/0/raw", 1e20},
        {samples::kAtaReport, "/ata/threshold_exceeded", "no"},
        {samples::kAtaReport, "/unavailable", TestJSON::Object{{"detail", "gone"}}},
        {samples::kAtaReport, "/source", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        EXPECT_THROW(report(edited(c.base, c.pointer, c.value)), DecodeError);
    }
    // The first 200 characters end in the middle of the report, so the object is never closed and
    // nothing read up to there is returned.
    const std::string truncated = std::string(samples::kReport).substr(0, 200);
    EXPECT_THROW(report(truncated), DecodeError);
}

TEST(HealthRecordTest, EqualityIsFieldByFieldAndInOrder) {
    const HealthReport r = report();
    HealthReport reordered = r;
    // The same reasons in another order make an unequal report, because the list is compared
    // position by position.
    std::swap(reordered.assessment.reasons[0], reordered.assessment.reasons[1]);
    EXPECT_NE(r, reordered);
    NvmeSmart sensors = r.nvme->smart;
    std::swap(sensors.temperature_sensors[0], sensors.temperature_sensors[1]);
    EXPECT_NE(r.nvme->smart, sensors);
    // Two separate decodes of the same text must have the same hash, since equal values with
    // different hashes would get lost in a hashed container.
    EXPECT_EQ(std::hash<HealthReport>{}(r), std::hash<HealthReport>{}(report()));
    EXPECT_EQ(report(EngineJSON::encode(r)), r);
}

TEST(HealthRecordTest, WritingLeavesAbsentValuesOut) {
    Sample s;
    s.time = 5;
    s.values.temperature_celsius = 30;
    // The key values stand beside the time in one flat object, not under a member of their own.
    // The values that aren't set leave no null behind, and reading the text again gives the same
    // sample.
    EXPECT_EQ(EngineJSON::encode(s), R"({"time":5,"temperature_celsius":30})");
    EXPECT_EQ(EngineJSON::decode<Sample>(EngineJSON::encode(s)), s);
}

}  // namespace bridge_health_test
