// SPDX-License-Identifier: GPL-3.0-or-later
// The facts the scan finds of one disk on each bus, held against a recording. Device ids hash the
// fake tree's folders, which lie elsewhere in every checkout, so the recordings number them in the
// order they first appear. With ZV_RECORD_SNAPSHOTS=1 the test writes the recordings instead of
// comparing. (The recordings were first made in another shape: convert.py beside them turned them
// into this one.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "test_helpers/linux_fake_tree.hpp"
#include "system/drive_scan.hpp"
#include "test_helpers/paths.hpp"

namespace system_scan_recorded_test {

using namespace zelvar;
using Kind = platform::devices::SmartPath::Kind;

namespace {

void number_entry_ids(json::Value& v, std::map<std::uint64_t, std::uint64_t>& seen) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) number_entry_ids(e, seen);
    } else if (v.is_object()) {
        for (auto& [key, member] : v.as_object()) {
            if ((key == "device_id" || key.ends_with("_above")) && member.type() == json::Value::Type::UInt)
                member = seen.emplace(member.as_uint(), seen.size() + 1).first->second;
            else
                number_entry_ids(member, seen);
        }
    }
}

std::string recording_of(const platform::devices::DiskFacts& f) {
    json::Value v = system::drive_scan::to_value(f);
    std::map<std::uint64_t, std::uint64_t> seen;
    number_entry_ids(v, seen);
    return json::dump_pretty(v) + "\n";
}

std::string recording_path(const std::string& device_name) {
    return std::string(zelvar::testing::fixtures_dir()) + "/linux/snapshots/" + device_name + ".json";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How the disk's device answers self-monitoring requests, which the health check reads.
platform::devices::SmartPath smart_path_of(const platform::devices::DiskScan& scan, const std::string& device_name) {
    const auto* disk = scan.disk(device_name);
    return disk ? disk->smart.path : platform::devices::SmartPath{};
}

TEST(SystemScanRecorded, EveryDiskMatchesItsRecording) {
    struct Case {
        const char* tree;
        const char* device_name;
        Kind smart;
        const char* smart_device;  // below the tree's /dev
        std::uint32_t nsid;
    };
    const Case cases[] = {
        {"machine", "nvme0n1", Kind::Nvme, "nvme0", 1},  // NVMe on PCI Express, a mapped volume below
        {"machine", "sda", Kind::Ata, "sda", 0},         // SATA on AHCI
        {"machine", "sdb", Kind::None, "", 0},           // USB mass storage
        {"machine", "sdc", Kind::Nvme, "sdc", 0},        // NVMe behind a Realtek bridge, on UAS
        {"machine", "mmcblk0", Kind::None, "", 0},       // SD card
        {"machine", "vda", Kind::None, "", 0},           // paravirtual block device
        {"machine", "loop0", Kind::None, "", 0},         // disk image
        {"buses", "sdd", Kind::None, "", 0},             // SAS
        {"buses", "sde", Kind::None, "", 0},             // plain SCSI
        {"buses", "sdf", Kind::None, "", 0},             // IDE, self-monitoring off, no partitions
        {"buses", "sdg", Kind::None, "", 0},             // Hyper-V
        {"buses", "sdh", Kind::None, "", 0},             // paravirtual SCSI
        {"buses", "sdi", Kind::Ata, "sdi", 0},           // USB-to-SATA bridge
        {"buses", "xvda", Kind::None, "", 0},            // Xen
        {"buses", "mmcblk1", Kind::None, "", 0},         // eMMC
        {"buses", "pmem0", Kind::None, "", 0},           // no bus we know
    };
    const bool record = std::getenv("ZV_RECORD_SNAPSHOTS") != nullptr;
    std::map<std::string, platform::devices::DiskScan> scans;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_name);
        const auto roots = fake::roots_at(std::string(zelvar::testing::fixtures_dir()) + "/linux/" + c.tree);
        auto& scan = scans[c.tree];
        if (scan.disks.empty()) scan = platform::devices::scan_disks(roots);
        const platform::devices::DiskFacts* found = scan.disk(c.device_name);
        ASSERT_NE(found, nullptr);

        const std::string got = recording_of(*found);
        if (record) {
            std::ofstream(recording_path(c.device_name), std::ios::binary | std::ios::trunc) << got;
        } else {
            EXPECT_EQ(got, read_text(recording_path(c.device_name)));
        }

        const auto smart = smart_path_of(scan, c.device_name);
        EXPECT_EQ(smart.kind, c.smart);
        EXPECT_EQ(smart.device, *c.smart_device ? roots.dev + "/" + c.smart_device : "");
        EXPECT_EQ(smart.nsid, c.nsid);
    }
    // The NVMe drive behind a bridge is reached through the tunnel of the bridge's family.
    EXPECT_EQ(smart_path_of(platform::devices::scan_disks(fake::machine()), "sdc").bridge,
              platform::root::usb_bridge::Family::Realtek);
    // Every disk of the two trees has its case.
    EXPECT_EQ(scans["machine"].disks.size() + scans["buses"].disks.size(), std::size(cases));
}

}  // namespace

}  // namespace system_scan_recorded_test
