// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "storage/probe.hpp"

namespace storage_probe_test {

namespace fs = std::filesystem;
using namespace zelvar;
using namespace zelvar::storage::probe;

namespace {

json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

const char* const kApfs = R"({"Containers":[
  {"CapacityCeiling":100,"CapacityFree":10,"Volumes":[{"DeviceIdentifier":"disk1s1","Roles":["Data"],"Name":"Other"}]},
  {"CapacityCeiling":994662584320,"CapacityFree":212480000000,"Volumes":[
    {"DeviceIdentifier":"disk3s1","Roles":["System"],"Name":"Macintosh HD","CapacityInUse":11000000000},
    {"DeviceIdentifier":"disk3s5","Roles":["Data"],"Name":"Data","CapacityInUse":690200000000},
    {"DeviceIdentifier":"disk3s2","Roles":["Preboot"],"Name":"Preboot","CapacityInUse":-5},
    {"DeviceIdentifier":"disk3s6","Roles":[],"Name":7,"CapacityInUse":1.5}]}]})";

}  // namespace

TEST(StorageProbe, ApfsSummaryByGuessOrDataRole) {
    const json::Value list = J(kApfs);
    // The guess picks the second container; its volumes come in order, odd
    // numbers and names counting as 0 and empty.
    auto a = parse_apfs(list, "disk3s5");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->total, 994662584320u);
    EXPECT_EQ(a->free, 212480000000u);
    EXPECT_EQ(a->system_volume, "Macintosh HD");
    EXPECT_EQ(a->data_device, "disk3s5");
    ASSERT_EQ(a->volumes.size(), 4u);
    EXPECT_EQ(a->volumes[1].used, 690200000000u);
    EXPECT_EQ(a->volumes[2].used, 0u);
    EXPECT_EQ(a->volumes[3].name, "");
    EXPECT_EQ(a->volumes[3].role, "");
    EXPECT_EQ(a->volumes[3].used, 0u);

    // Without a guess the first container with a Data volume wins.
    a = parse_apfs(list, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->total, 100u);
    EXPECT_EQ(a->data_device, "disk1s1");

    EXPECT_FALSE(parse_apfs(list, "disk9"));
    EXPECT_FALSE(parse_apfs(J(R"({"Containers":[{"Volumes":[{"Roles":["System"]}]}]})"), std::nullopt));
    EXPECT_FALSE(parse_apfs(J(R"({"Containers":{}})"), std::nullopt));
    EXPECT_FALSE(parse_apfs(J(R"({"Containers":[{"Volumes":3},{"Volumes":[{"Roles":["Data"]}]}]})"), std::nullopt));
    // A Data volume without a device identifier clears it.
    a = parse_apfs(J(R"({"Containers":[{"Volumes":[{"Roles":["Data"]}]}]})"), std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->data_device);
}

TEST(StorageProbe, SnapshotListings) {
    const auto snaps = parse_snapshots(J(R"({"Snapshots":[
        {"SnapshotName":"com.apple.TimeMachine.2024-05-01-123456.local","Purgeable":true},
        {"SnapshotName":"com.apple.os.update-ABC","Purgeable":true},
        {"SnapshotName":"manual","Purgeable":"yes"},
        {"Purgeable":true}]})"));
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].name, "com.apple.os.update-ABC");
    EXPECT_TRUE(snaps[0].purgeable);
    EXPECT_FALSE(snaps[1].purgeable);
    EXPECT_TRUE(parse_snapshots(J(R"({"Snapshots":{}})")).empty());

    EXPECT_EQ(parse_tmutil("Snapshots for disk /:\r\n"
                           "com.apple.TimeMachine.2024-05-01-123456.local\r\n"
                           "  com.apple.TimeMachine.com.apple.TimeMachine.2024-05-02-000000.local.local  \n"
                           "\n"
                           "something else\n"
                           "com.apple.TimeMachine.2024-05-03-000000"),
              (std::vector<std::string>{"2024-05-01-123456", "2024-05-02-000000"}));
    EXPECT_TRUE(parse_tmutil("").empty());
}

TEST(StorageProbe, SimulatorListing) {
    const auto sims = parse_simctl(J(R"({"devices":{
        "com.apple.CoreSimulator.SimRuntime.watchOS-10-0":[{"udid":"W","name":"Watch","isAvailable":false}],
        "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[
            {"udid":"A","name":"iPhone 15"},
            {"udid":"B"},
            {"udid":"C","name":"iPad","isAvailable":"no"}],
        "Plain":[{"udid":"P","name":"Odd"}],
        "com.apple.CoreSimulator.SimRuntime.tvOS-17-0":{}}})"));
    ASSERT_EQ(sims.size(), 4u);
    // Runtimes in byte order of their keys: "Plain" first.
    EXPECT_EQ(sims[0].runtime, "Plain");
    EXPECT_EQ(sims[1].udid, "A");
    EXPECT_EQ(sims[1].runtime, "iOS 17.2");
    EXPECT_TRUE(sims[1].available);
    EXPECT_TRUE(sims[2].available);
    EXPECT_EQ(sims[3].runtime, "watchOS 10.0");
    EXPECT_FALSE(sims[3].available);
    EXPECT_TRUE(parse_simctl(J(R"({"devices":[]})")).empty());
}

TEST(StorageProbe, SwapTable) {
    EXPECT_EQ(parse_swaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"), 0u);
    EXPECT_EQ(parse_swaps("Filename Type Size Used Priority\n"
                          "/swap\\040file file 1024 0 -2\n"
                          "/dev/vdb2 partition 2048 12 -3\n"),
              3072u * 1024);
    EXPECT_FALSE(parse_swaps(""));
    EXPECT_FALSE(parse_swaps("garbage"));
}

TEST(StorageProbe, IsoTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"1970-01-02T00:00:00Z", 86400},
        {"2024-05-01T12:34:56Z", 1714566896},
        {"2024-05-01T12:34:56.789Z", 1714566896},
        {"2024-05-01T12:34", 1714566840},
        {"2000-02-29T00:00:00", 951782400},
        {"1969-12-31T23:59:59ZZ", -1},
        {"+2024-05-01T12:34:56Z", 1714566896},
        {"2024-05-01T12", std::nullopt},
        {"2024-05-01 12:34", std::nullopt},
        {"2024-05-01T12:34:56+02:00", std::nullopt},
        {"2024-05T12:34", std::nullopt},
        {"2024-05-01T12:3x", std::nullopt},
        {"9223372036854775807-01-01T00:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_time(c.text), c.want) << c.text;
}

TEST(StorageProbe, SnapshotTimesAreLocal) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(snapshot_time("2024-05-01-123456"), 1714566896);
    for (const char* bad : {"2024-05-01-12345", "2024-05-01", "2024-05-01-12a456", "2024-05-01-123456-1",
                            "1970-01-01-000000", "99999999999-01-01-000000"})
        EXPECT_FALSE(snapshot_time(bad)) << bad;
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(snapshot_time("2024-05-01-123456"), 1714566896 + 5 * 3600);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StorageProbe, FindToolInHomeFolders) {
    char tmpl[] = "/tmp/zv-probe-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const std::string name = "zv-tool-" + std::to_string(::getpid());
    EXPECT_FALSE(find_tool(name, home));
    // A folder of that name does not count; a file further down the list does.
    fs::create_directories(home / "Library/pnpm" / name);
    fs::create_directories(home / ".bun/bin");
    std::ofstream(home / ".bun/bin" / name) << "x";
    EXPECT_EQ(find_tool(name, home), home / ".bun/bin" / name);
    fs::create_directories(home / ".local/bin");
    fs::create_symlink(home / ".bun/bin" / name, home / ".local/bin" / name);
    EXPECT_EQ(find_tool(name, home), home / ".local/bin" / name);
    fs::remove_all(home);
}

// The order of the steps and what each one needs, with the tools replaced.
TEST(StorageProbe, GatherWithTools) {
    std::vector<std::string> calls;
    std::map<std::string, std::string> outputs = {
        {"/usr/sbin/diskutil info -plist /System/Volumes/Data", "INFO"},
        {"/usr/sbin/diskutil apfs list -plist", "LIST"},
        {"/usr/bin/tmutil listlocalsnapshots /", "com.apple.TimeMachine.2024-05-01-123456.local\n"},
        {"/usr/sbin/diskutil apfs listSnapshots disk3s5 -plist", "SNAPS"},
        {"/usr/bin/xcode-select -p", "/Applications/Xcode.app/Contents/Developer\n"},
        {"/usr/bin/xcrun simctl list devices -j",
         R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-17-2":[{"udid":"A","name":"P"}]}} )"},
    };
    std::map<std::string, std::string> plists = {
        {"INFO", R"({"DeviceIdentifier":"disk3s5"})"},
        {"LIST", kApfs},
        {"SNAPS", R"({"Snapshots":[{"SnapshotName":"s1"}]})"},
    };
    detail::World w;
    w.run = [&](const std::string& program, const std::vector<std::string>& args,
                const std::optional<std::string>& input) -> std::optional<std::string> {
        std::string line = program;
        for (const auto& a : args) line += " " + a;
        if (program == "/usr/bin/plutil") {
            EXPECT_EQ(line, "/usr/bin/plutil -convert json -o - -");
            if (!input || !plists.count(*input)) return std::nullopt;
            return plists[*input] + "\n";
        }
        calls.push_back(line);
        if (!outputs.count(line)) return std::nullopt;
        return outputs[line];
    };
    w.swap = [] { return std::optional<std::uint64_t>(4096); };
    bool has_devices = true;
    w.is_dir = [&](const fs::path& p) {
        return p == fs::path("/home/u/Library/Developer/CoreSimulator/Devices")
                   ? has_devices
                   : p == "/Applications/Xcode.app/Contents/Developer/usr/bin";
    };

    Facts f = detail::gather("/home/u", w);
    EXPECT_EQ(calls.size(), 6u);
    EXPECT_EQ(f.container_total, 994662584320u);
    EXPECT_EQ(f.data_device, "disk3s5");
    EXPECT_EQ(f.system_volume, "Macintosh HD");
    EXPECT_EQ(f.volumes.size(), 4u);
    EXPECT_EQ(f.local_snapshots, std::vector<std::string>{"2024-05-01-123456"});
    ASSERT_EQ(f.snapshots.size(), 1u);
    EXPECT_EQ(f.swap, 4096u);
    EXPECT_FALSE(f.purgeable);
    ASSERT_TRUE(f.simulators);
    EXPECT_EQ(f.simulators->at(0).runtime, "iOS 17.2");

    // A listing that fails leaves the container facts empty and skips the
    // snapshot listing; the other steps still run. No simulator folder, no
    // developer tools asked.
    calls.clear();
    outputs.erase("/usr/sbin/diskutil apfs list -plist");
    has_devices = false;
    f = detail::gather("/home/u", w);
    EXPECT_FALSE(f.container_total);
    EXPECT_FALSE(f.data_device);
    EXPECT_TRUE(f.volumes.empty());
    EXPECT_TRUE(f.snapshots.empty());
    EXPECT_TRUE(f.local_snapshots);
    EXPECT_FALSE(f.simulators);
    EXPECT_EQ(calls, (std::vector<std::string>{"/usr/sbin/diskutil info -plist /System/Volumes/Data",
                                               "/usr/sbin/diskutil apfs list -plist",
                                               "/usr/bin/tmutil listlocalsnapshots /"}));
}

// On this system the macOS tools are missing: their facts stay empty and
// the scan goes on; the swap total still comes from the kernel.
TEST(StorageProbe, GatherWithoutTheTools) {
    char tmpl[] = "/tmp/zv-probe-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    fs::create_directories(home / "Library/Developer/CoreSimulator/Devices");
    if (fs::exists("/usr/sbin/diskutil") || fs::exists("/usr/bin/tmutil")) GTEST_SKIP() << "the tools exist here";
    const Facts f = gather(home);
    EXPECT_FALSE(f.container_total);
    EXPECT_FALSE(f.container_free);
    EXPECT_TRUE(f.volumes.empty());
    EXPECT_FALSE(f.system_volume);
    EXPECT_FALSE(f.data_device);
    EXPECT_TRUE(f.snapshots.empty());
    EXPECT_FALSE(f.local_snapshots);
    EXPECT_FALSE(f.simulators);
    EXPECT_FALSE(f.purgeable);
    EXPECT_EQ(f.swap.has_value(), fs::exists("/proc/swaps"));
    EXPECT_FALSE(plist_value(home / "Info.plist", "Name"));
    EXPECT_FALSE(run("/no/such/tool", {}));
    EXPECT_EQ(run("/bin/echo", {"-n", std::string("ok\xff")}), "ok\xef\xbf\xbd");
    fs::remove_all(home);
}

}  // namespace storage_probe_test
