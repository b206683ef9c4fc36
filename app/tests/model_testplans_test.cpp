// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Model/TestPlans.hpp"

namespace halvora::model_testplans_test {
namespace {

// Checks the plain values behind a drive test run: the words that test kinds are written as, the
// JSON request a planned test turns into, the pace and figures of a simulated volume, and how far
// a run has come. No engine job starts here; the tests build drives, volumes and snapshots by hand
// and compare what the model works out from them. Requests and simulations are compared as dumped
// text, so key names, key order and number form all count. A run's snapshots are keyed by the
// planned test's id, which ties the identity test to the progress test.
Volume mounted(const char* bsd, std::optional<std::string> mount) {
    Volume v;
    v.device_name = bsd;
    v.kind = Volume::Kind::ContainerVolume;
    v.name = "Data";
    v.mount_point = std::move(mount);
    return v;
}

JobSnapshot snapshot(std::optional<double> fraction) {
    JobSnapshot s;
    s.kind = JobKind::ReadFiles;
    s.state = JobState::Running;
    s.progress.fraction = fraction;
    return s;
}

TEST(TestKind, RawValuesAreExact) {
    // The round trip catches a kind in the list whose word doesn't parse back to it.
    for (const auto kind : allTestKinds) EXPECT_EQ(testKind(rawValue(kind)), kind);
    EXPECT_EQ(testKind("fs_check"), TestKind::fsCheck);
    // Matching is exact: neither another case nor the enumerator's own spelling is accepted.
    EXPECT_EQ(testKind("FS_CHECK"), std::nullopt);
    EXPECT_EQ(testKind("fsCheck"), std::nullopt);
    EXPECT_EQ(testKind(""), std::nullopt);
}

TEST(PlannedTest, Requests) {
    const Volume v = mounted("disk4s1", "/Volumes/T7");
    // The read and file system checks leave their size out of the request, and fs_check names its
    // volume under "target" instead of "path". A volume without a mount point falls back to "/".
    const std::pair<PlannedTest, const char*> cases[] = {
        {{TestKind::readFiles, v, 0}, R"({"path":"/Volumes/T7","type":"read_files"})"},
        {{TestKind::freeSpace, v, 1'000'000'000},
         R"({"options":{"size":1000000000},"path":"/Volumes/T7","type":"free_space"})"},
        {{TestKind::speed, v, 268'435'456},
         R"({"options":{"random_seconds":5,"size":268435456},"path":"/Volumes/T7","type":"speed"})"},
        {{TestKind::fsCheck, v, 0}, R"({"target":"/Volumes/T7","type":"fs_check"})"},
        {{TestKind::readFiles, mounted("disk5s1", std::nullopt), 0}, R"({"path":"/","type":"read_files"})"},
        {{TestKind::fsCheck, mounted("disk5s1", std::nullopt), 0}, R"({"target":"/","type":"fs_check"})"},
    };
    for (const auto& [test, expected] : cases) EXPECT_EQ(zelvar::json::dump(test.request()), expected);
}

TEST(DemoPace, ByMediumProtocolAndBusAndTheSimulationOfAVolume) {
    const auto drive = [](Medium medium, Protocol protocol, Interface interface) {
        Drive d;
        d.medium = medium;
        d.protocol = protocol;
        d.interface = interface;
        return d;
    };
    // The pace reads as read MB/s, write MB/s and random operations per second. The bus makes no
    // difference to the rotational drives here, but it does to NVMe: 3500 MB/s inside, 1000 over
    // USB.
    const struct {
        Drive drive;
        DemoPace pace;
    } cases[] = {
        {drive(Medium::Rotational, Protocol::Ata, Interface::Sata), {180, 170, 120}},
        {drive(Medium::Rotational, Protocol::Ata, Interface::Usb), {180, 170, 120}},
        {drive(Medium::Ssd, Protocol::Nvme, Interface::PcieInternal), {3500, 3000, 60000}},
        {drive(Medium::Ssd, Protocol::Nvme, Interface::Usb), {1000, 950, 18000}},
        {drive(Medium::Ssd, Protocol::Scsi, Interface::Usb), {1000, 950, 15000}},
        {drive(Medium::Ssd, Protocol::Ata, Interface::Sata), {540, 500, 40000}},
        {drive(Medium::Unknown, Protocol::Scsi, Interface::Usb), {130, 40, 1500}},
        {drive(Medium::Unknown, Protocol::Unknown, Interface::SdCard), {400, 300, 5000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demoPace(c.drive), c.pace)
            << zelvar::model::to_string(c.drive.medium) << " " << zelvar::model::to_string(c.drive.interface);

    Drive d = drive(Medium::Rotational, Protocol::Ata, Interface::Sata);
    Volume own = mounted("sda1", "/mnt/backup");
    own.size = 2'000'000'000'000;
    own.free = 800'000'000'000;
    d.volumes = {own};
    // Sharing the device name sda1 isn't enough to count as the drive's own volume, as the next
    // check shows.
    EXPECT_TRUE(ownVolume(d, own));
    EXPECT_FALSE(ownVolume(d, mounted("sda1", "/tmp/scratch")));  // a folder put in its place
    // Used space is size less free: 2,000 GB - 800 GB = 1,200 GB.
    EXPECT_EQ(zelvar::json::dump(simulation(d, own)),
              R"({"free":800000000000,"iops":120.0,"read_mb_s":180.0,"used":1200000000000,"write_mb_s":170.0})");
    // Free space the made-up volume can't have is held to its size.
    own.free = 3'000'000'000'000;
    // Unclamped, used would be 2,000 GB - 3,000 GB, a negative amount. The drive's list still
    // holds the earlier copy with 800 GB free, so the result also shows that the figures come from
    // the volume passed in.
    EXPECT_EQ(*simulation(d, own).find("used"), zelvar::json::Value(0));
}

TEST(PlannedTest, IdentityIsTheKindEqualityIsEverything) {
    // Only the volumes differ, so one run can tell its tests apart by id only while each kind
    // appears once.
    const PlannedTest a{TestKind::speed, mounted("disk4s1", "/Volumes/A"), 10};
    const PlannedTest b{TestKind::speed, mounted("disk5s1", "/Volumes/B"), 10};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.id(), "speed");
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<PlannedTest>{}(a), std::hash<PlannedTest>{}(a));
}

TEST(TestRun, FractionAndCurrentSnapshot) {
    TestRun run;
    // With no tests there is nothing to divide by, and the fraction is 0.
    EXPECT_EQ(run.fraction(), 0);
    EXPECT_EQ(run.currentSnapshot(), std::nullopt);

    run.tests = {{TestKind::readFiles, mounted("d", "/"), 0}, {TestKind::speed, mounted("d", "/"), 5}};
    run.index = 1;
    EXPECT_EQ(run.currentSnapshot(), std::nullopt);  // the current test has not reported yet
    EXPECT_DOUBLE_EQ(run.fraction(), 0.5);
    run.snapshots["read_files"] = snapshot(1.0);
    run.snapshots["speed"] = snapshot(0.5);
    EXPECT_EQ(run.currentSnapshot(), snapshot(0.5));
    // One finished test plus half of the current one, over two tests: (1 + 0.5) / 2 = 0.75.
    EXPECT_DOUBLE_EQ(run.fraction(), 0.75);
    // A running job that reports no fraction counts as 0, so the run drops back to 1 / 2.
    run.snapshots["speed"] = snapshot(std::nullopt);
    EXPECT_DOUBLE_EQ(run.fraction(), 0.5);
    // An index one past the last test means that all are done. The index alone counts finished
    // tests: speed's last snapshot has no fraction, yet the run reads 2 / 2.
    run.index = 2;
    EXPECT_EQ(run.currentSnapshot(), std::nullopt);
    EXPECT_DOUBLE_EQ(run.fraction(), 1.0);
    run.index = 1;
    // Unclamped, this would give (1 + 7) / 2 = 4.
    run.snapshots["speed"] = snapshot(7.0);  // never beyond the whole
    EXPECT_DOUBLE_EQ(run.fraction(), 1.0);
}

}  // namespace
}  // namespace halvora::model_testplans_test
