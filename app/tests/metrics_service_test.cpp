// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics service's unit lets it open, read-only, every kind of device node the health reads
// open, and no other: its own device list, never systemd's default, decides.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/disks.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "os/sysfs.hpp"
#include "test_helpers/paths.hpp"

namespace metrics_service_test {

namespace {

struct DeviceList {
    std::string policy;
    std::vector<std::string> allowed;  // "char-nvme", "block-sd", or a node's path
    std::vector<std::string> access;   // each one's access: "r", "rw", …
};

DeviceList deviceListOfTheUnit() {
    std::ifstream in(zelvar::testing::metrics_unit());
    EXPECT_TRUE(in) << zelvar::testing::metrics_unit();
    DeviceList out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("DevicePolicy=", 0) == 0) out.policy = line.substr(13);
        if (line.rfind("DeviceAllow=", 0) != 0) continue;
        std::istringstream words(line.substr(12));
        std::string device, access;
        words >> device >> access;
        out.allowed.push_back(device);
        out.access.push_back(access);
    }
    return out;
}

bool allows(const DeviceList& list, const std::string& kind, const std::string& path) {
    for (const std::string& allowed : list.allowed) {
        if (allowed == path) return true;
        // A kind is the node's type and its driver's name as /proc/devices lists it, which
        // systemd matches as a pattern.
        const auto dash = allowed.find('-');
        if (dash == std::string::npos || allowed[0] == '/') continue;
        if (kind.rfind(allowed.substr(0, dash + 1), 0) == 0 &&
            ::fnmatch(allowed.substr(dash + 1).c_str(), kind.substr(dash + 1).c_str(), 0) == 0)
            return true;
    }
    return false;
}

// The device nodes the health reads open on the machine `roots` describe.
std::vector<std::string> healthNodes(const zelvar::platform::os::Roots& roots) {
    std::vector<std::string> out;
    for (const auto& disk : zelvar::platform::devices::scan_disks(roots).disks)
        if (disk.smart.path.kind != zelvar::platform::devices::SmartPath::Kind::None)
            out.push_back(disk.smart.path.device);
    return out;
}

// The name /proc/devices gives the major of a node in its section ("Character devices:" or
// "Block devices:").
std::string driverOf(dev_t rdev, bool block) {
    std::ifstream in("/proc/devices");
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("devices:") != std::string::npos) inSection = line.rfind(block ? "Block" : "Character", 0) == 0;
        unsigned major = 0;
        char name[64] = {};
        if (inSection && std::sscanf(line.c_str(), "%u %63s", &major, name) == 2 && major == ::major(rdev))
            return name;
    }
    return {};
}

}  // namespace

TEST(MetricsService, ReadsOnlyTheDevicesItNamesAndOnlyForReading) {
    const DeviceList list = deviceListOfTheUnit();
    EXPECT_EQ(list.policy, "closed");
    ASSERT_FALSE(list.allowed.empty());
    for (std::size_t i = 0; i < list.allowed.size(); ++i) EXPECT_EQ(list.access[i], "r") << list.allowed[i];
}

// Each node the reads open on the test machine (NVMe controllers, SATA disks) is of a kind the
// unit names; a node of any other kind is one the list has to learn first.
TEST(MetricsService, NamesEveryKindOfNodeTheHealthReadsOpen) {
    const DeviceList list = deviceListOfTheUnit();
    const std::vector<std::string> nodes = healthNodes(zelvar::fake::machine());
    ASSERT_GE(nodes.size(), 2u);
    const std::regex nvmeController(".*/nvme[0-9]+"), scsiDisk(".*/sd[a-z]+");
    for (const std::string& node : nodes) {
        std::string kind;
        if (std::regex_match(node, nvmeController))
            kind = "char-nvme";
        else if (std::regex_match(node, scsiDisk))
            kind = "block-sd";
        EXPECT_FALSE(kind.empty()) << node << " is of a kind the unit's device list doesn't know";
        EXPECT_TRUE(allows(list, kind, node)) << node << " (" << kind << ") isn't in the unit's device list";
    }
}

// On this machine, by the kernel's own names for the nodes' majors.
TEST(MetricsService, NamesTheNodesOfThisMachinesDrives) {
    const DeviceList list = deviceListOfTheUnit();
    const std::vector<std::string> nodes = healthNodes(zelvar::platform::os::Roots::system());
    if (nodes.empty()) GTEST_SKIP() << "no drive of this machine answers health reads";
    for (const std::string& node : nodes) {
        struct stat st {};
        ASSERT_EQ(::stat(node.c_str(), &st), 0) << node;
        const bool block = S_ISBLK(st.st_mode);
        ASSERT_TRUE(block || S_ISCHR(st.st_mode)) << node;
        const std::string kind = (block ? "block-" : "char-") + driverOf(st.st_rdev, block);
        EXPECT_TRUE(allows(list, kind, node)) << node << " (" << kind << ") isn't in the unit's device list";
    }
}

}  // namespace metrics_service_test
