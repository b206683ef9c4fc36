// SPDX-License-Identifier: GPL-3.0-or-later
// The registry snapshot of one disk on each bus, held against a recording.
// Snapshots are the fixture format, so building the registry differently must
// leave every byte of them as it was. Entry IDs hash the fake tree's folders,
// which lie elsewhere in every checkout, so the recordings number them in the
// order they first appear. With ZV_RECORD_SNAPSHOTS=1 the test writes the
// recordings instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "linux_fake_tree.hpp"
#include "system/registry.hpp"

namespace system_registry_recorded_test {

using namespace zelvar;
using Kind = platform::SmartPath::Kind;

namespace {

void number_entry_ids(json::Value& v, std::map<std::uint64_t, std::uint64_t>& seen) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) number_entry_ids(e, seen);
    } else if (v.is_object()) {
        for (auto& [key, member] : v.as_object()) {
            if (key == "entry_id" && member.type() == json::Value::Type::UInt)
                member = seen.emplace(member.as_uint(), seen.size() + 1).first->second;
            else
                number_entry_ids(member, seen);
        }
    }
}

std::string recording_of(const recorded::DiskSnapshot& s) {
    json::Value v = recorded::to_value(s);
    std::map<std::uint64_t, std::uint64_t> seen;
    number_entry_ids(v, seen);
    return json::dump_pretty(v) + "\n";
}

std::string recording_path(const std::string& device_name) {
    return std::string(ZV_FIXTURES_DIR) + "/linux/snapshots/" + device_name + ".json";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How the disk's device answers self-monitoring requests: the registry holds it
// beside the snapshot, and the health check reads it.
platform::SmartPath smart_path_of(const platform::Registry& reg, const std::string& device_name) {
    const auto* media = reg.get(reg.find_device_name(device_name));
    const auto* driver = media ? reg.get(media->parent) : nullptr;
    const auto* device = driver ? reg.get(driver->parent) : nullptr;
    return device ? device->smart : platform::SmartPath{};
}

TEST(SystemRegistryRecorded, EverySnapshotMatchesItsRecording) {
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
    std::map<std::string, std::vector<recorded::DiskSnapshot>> snapshots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_name);
        const auto roots = fake::roots_at(std::string(ZV_FIXTURES_DIR) + "/linux/" + c.tree);
        auto& list = snapshots[c.tree];
        if (list.empty()) list = system::registry::snapshots(roots);
        const recorded::DiskSnapshot* found = nullptr;
        for (const auto& s : list)
            if (recorded::str_of(s.media.props, "BSD Name") == c.device_name) found = &s;
        ASSERT_NE(found, nullptr);

        const std::string got = recording_of(*found);
        if (record) {
            std::ofstream(recording_path(c.device_name), std::ios::binary | std::ios::trunc) << got;
        } else {
            EXPECT_EQ(got, read_text(recording_path(c.device_name)));
        }

        const auto smart = smart_path_of(*platform::Registry::build(roots), c.device_name);
        EXPECT_EQ(smart.kind, c.smart);
        EXPECT_EQ(smart.device, *c.smart_device ? roots.dev + "/" + c.smart_device : "");
        EXPECT_EQ(smart.nsid, c.nsid);
    }
    // The NVMe drive behind a bridge is reached through the tunnel of the bridge's family.
    EXPECT_EQ(smart_path_of(*platform::Registry::build(fake::machine()), "sdc").bridge,
              platform::smart::usb_bridge::Family::Realtek);
    // Every disk of the two trees has its case.
    EXPECT_EQ(snapshots["machine"].size() + snapshots["buses"].size(), std::size(cases));
}

}  // namespace

}  // namespace system_registry_recorded_test
