// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/TestPlans.hpp"

#include <algorithm>
#include <cmath>

namespace halvora {

// Translates between the app's test kinds and the engine's job kinds, and builds the requests and
// simulations that a run sends. jobKind() is the one place where the kinds are paired; the reverse
// lookup and the raw text are derived from it, and that text is the type in each request and part
// of a test's hash. TestRun works out its progress from its index and the snapshots stored under
// the tests' ids.
JobKind jobKind(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles:
            return JobKind::ReadFiles;
        case TestKind::freeSpace:
            return JobKind::FreeSpace;
        case TestKind::speed:
            return JobKind::Speed;
        case TestKind::fsCheck:
            return JobKind::FsCheck;
    }
    return JobKind::Speed;
}

TestKind testKind(JobKind kind) {
    // Searches with jobKind(), so the reverse needs no table of its own. A job kind that no test
    // kind maps to becomes speed, whereas the lookup by text returns nothing.
    for (const TestKind k : allTestKinds)
        if (jobKind(k) == kind) return k;
    return TestKind::speed;
}

std::string_view rawValue(TestKind kind) { return zelvar::checks::to_string(jobKind(kind)); }

std::optional<TestKind> testKind(std::string_view raw) {
    for (const TestKind k : allTestKinds)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

zelvar::json::Value PlannedTest::request() const {
    using zelvar::json::Object;
    // A volume without a mount point is tested at the root folder.
    const std::string path = volume.mount_point.value_or("/");
    const std::string type(rawValue(kind));
    switch (kind) {
        case TestKind::readFiles:
            return Object{{"path", path}, {"type", type}};
        case TestKind::freeSpace:
            return Object{{"options", Object{{"size", size}}}, {"path", path}, {"type", type}};
        case TestKind::speed:
            return Object{{"options", Object{{"random_seconds", 5}, {"size", size}}}, {"path", path}, {"type", type}};
        case TestKind::fsCheck:
            // This check names its volume under "target", where the other kinds use "path".
            return Object{{"target", path}, {"type", type}};
    }
    return Object{};
}

DemoPace demoPace(const Drive& drive) {
    const bool usb = drive.interface == Interface::Usb;
    // The order decides: a rotational drive gets this pace on USB too, and NVMe is asked before
    // the SSD medium because a drive can be both.
    if (drive.medium == Medium::Rotational) return {180, 170, 120};
    if (drive.protocol == Protocol::Nvme) return usb ? DemoPace{1000, 950, 18000} : DemoPace{3500, 3000, 60000};
    if (drive.medium == Medium::Ssd) return usb ? DemoPace{1000, 950, 15000} : DemoPace{540, 500, 40000};
    if (usb) return {130, 40, 1500};
    return {400, 300, 5000};
}

bool ownVolume(const Drive& drive, const Volume& volume) {
    return std::any_of(drive.volumes.begin(), drive.volumes.end(), [&](const Volume& v) {
        // Both must match, so a volume with the same device name but another mount point is not
        // the drive's own.
        return v.device_name == volume.device_name && v.mount_point == volume.mount_point;
    });
}

zelvar::json::Value simulation(const Drive& drive, const Volume& volume) {
    const DemoPace pace = demoPace(drive);
    // Keeps free between 0 and the size, so that used can't turn negative: size 100 with free 120
    // gives free 100 and used 0. A negative size counts as 0.
    const std::int64_t free = std::clamp<std::int64_t>(volume.free.value_or(0), 0, std::max<std::int64_t>(volume.size, 0));
    return zelvar::json::Object{{"free", free},
                                {"iops", pace.iops},
                                {"read_mb_s", pace.readMbS},
                                {"used", std::max<std::int64_t>(volume.size, 0) - free},
                                {"write_mb_s", pace.writeMbS}};
}

std::optional<JobSnapshot> TestRun::currentSnapshot() const {
    if (index < 0 || static_cast<std::size_t>(index) >= tests.size()) return std::nullopt;
    // Empty until the current test has reported once, and again after the last test, when index
    // equals the number of tests.
    const auto it = snapshots.find(tests[static_cast<std::size_t>(index)].id());
    if (it == snapshots.end()) return std::nullopt;
    return it->second;
}

double TestRun::fraction() const {
    if (tests.empty()) return 0;
    const double done = std::clamp<double>(index, 0, static_cast<double>(tests.size()));
    double current = 0;
    // A missing, infinite or NaN fraction counts as 0 for the current test.
    if (const auto snapshot = currentSnapshot();
        snapshot && snapshot->progress.fraction && std::isfinite(*snapshot->progress.fraction))
        current = *snapshot->progress.fraction;
    // Each test weighs the same. With one of four tests done and the second half way: (1 + 0.5) /
    // 4 = 0.375.
    return std::min(1.0, (done + current) / static_cast<double>(tests.size()));
}

}  // namespace halvora

std::size_t std::hash<halvora::PlannedTest>::operator()(const halvora::PlannedTest& t) const {
    std::size_t seed = 0;
    // The mount point is not part of the hash, so tests that differ only there collide and have to
    // be told apart by equality.
    halvora::coding::combine(seed, std::hash<std::string_view>{}(halvora::rawValue(t.kind)));
    halvora::coding::combine(seed, std::hash<std::string>{}(t.volume.device_name));
    halvora::coding::combine(seed, std::hash<std::int64_t>{}(t.size));
    return seed;
}
