// SPDX-License-Identifier: GPL-3.0-or-later
// Drive tests before and while they run: the four kinds, a planned test with its job request,
// and one run of planned tests on one drive with the latest snapshot of each.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Bridge/JobRecords.hpp"

namespace halvora {

enum class TestKind { readFiles, freeSpace, speed, fsCheck };

inline constexpr std::array<TestKind, 4> allTestKinds{TestKind::readFiles, TestKind::freeSpace, TestKind::speed,
                                                      TestKind::fsCheck};

// "read_files", "free_space", "speed", "fs_check": the kind's identity and its form in records.
std::string_view rawValue(TestKind kind);
// The kind of one of the four raw values (exact, case-sensitive), none for any other text.
std::optional<TestKind> testKind(std::string_view raw);
// The engine's kind of job that runs a test of `kind`, and back.
JobKind jobKind(TestKind kind);
TestKind testKind(JobKind kind);

// One test the user planned for one volume. Its identity is its kind's raw value: a run holds at
// most one test of each kind.
struct PlannedTest {
    TestKind kind = TestKind::readFiles;
    Volume volume;
    std::int64_t size = 0;  // bytes to write, for a speed or free-space test

    std::string id() const { return std::string(rawValue(kind)); }
    // The engine's job request; the path is the volume's mount point, else "/".
    zelvar::json::Value request() const;

    bool operator==(const PlannedTest&) const = default;
};

// What a person chose in the tests sheet for one drive, at the values a new sheet starts with: the
// tests ticked, the volume picked for each and the free-space and speed tests' sizes.
struct TestChoices {
    std::set<TestKind> chosen{TestKind::readFiles, TestKind::speed};
    std::map<TestKind, std::string> volumeID;     // device name picked per kind
    std::int64_t speedSize = 1'073'741'824;       // 1 GiB
    std::int64_t freeSize = 4 * 1'073'741'824LL;  // 0: all free space

    bool operator==(const TestChoices&) const = default;
};

// How fast a made-up drive (the demo's) is said to be: what a test of one of its volumes reports.
// Such a test runs as a simulation in the engine and touches nothing on this computer.
struct DemoPace {
    double readMbS = 0;
    double writeMbS = 0;
    double iops = 0;
    bool operator==(const DemoPace&) const = default;
};
DemoPace demoPace(const Drive& drive);
// Whether `volume` is one of the made-up drive's own (its name and mount point), not a folder a
// caller put in its place.
bool ownVolume(const Drive& drive, const Volume& volume);
// The job request's "simulate" member for a test of `volume` of the made-up `drive`.
zelvar::json::Value simulation(const Drive& drive, const Volume& volume);

// The running or the last test run.
struct TestRun {
    std::string driveKey;
    QString driveName;  // the drive's display name when the run started
    std::vector<PlannedTest> tests;
    int index = 0;                                 // the test running now; the number of tests done so far
    std::map<std::string, JobSnapshot> snapshots;  // by the test kind's raw value
    QDateTime started;
    bool finished = false;
    bool stopped = false;  // ends after the current test
    // By the test kind's raw value: the simulation a test of a made-up drive's volume runs as.
    std::map<std::string, zelvar::json::Value> simulated;

    // The latest snapshot of the test at `index`, if it has started and the run has not passed it.
    std::optional<JobSnapshot> currentSnapshot() const;
    // How far the whole run has come, from 0 to 1.
    double fraction() const;

    bool operator==(const TestRun&) const = default;
};

}  // namespace halvora

template <>
struct std::hash<halvora::PlannedTest> {
    std::size_t operator()(const halvora::PlannedTest& t) const;
};
