// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "drives/backend.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/drive_scan.hpp"

namespace system_scan_test {

using namespace zelvar;
using fake::machine;

namespace {

const model::Drive* by_id(const std::vector<model::Drive>& drives, std::string_view id) {
    for (const auto& d : drives)
        if (d.id == id) return &d;
    return nullptr;
}

TEST(SystemScan, ClassifiesTheFakeMachine) {
    const auto drives = system::scan(machine());
    std::vector<std::string> ids;
    for (const auto& d : drives) ids.push_back(d.id);
    // RAM disks, the idle loop device and mapped devices are no drives.
    EXPECT_EQ(ids, (std::vector<std::string>{"loop0", "mmcblk0", "nvme0n1", "sda", "sdb", "sdc", "vda"}));

    struct Case {
        const char* id;
        model::Interface interface;
        model::Protocol protocol;
        const char* health;
        bool is_virtual;
        bool internal;
        const char* label;  // named as the reason names the connection
    };
    const Case cases[] = {
        {"nvme0n1", model::Interface::PcieInternal, model::Protocol::Nvme, "nvme", false, true, "Built-in PCIe"},
        {"sda", model::Interface::Sata, model::Protocol::Ata, "ata", false, true, "SATA"},
        {"sdb", model::Interface::Usb, model::Protocol::Scsi, "none", false, false, "USB"},
        // An NVMe drive behind a Realtek bridge, read through the bridge's tunnel.
        {"sdc", model::Interface::Usb, model::Protocol::Nvme, "nvme", false, false, "USB"},
        {"mmcblk0", model::Interface::SdCard, model::Protocol::Unknown, "none", false, false, "SD card"},
        {"loop0", model::Interface::DiskImage, model::Protocol::Unknown, "none", true, false, "Disk image"},
        {"vda", model::Interface::Other, model::Protocol::Unknown, "none", false, true, "Virtio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* d = by_id(drives, c.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->interface, c.interface);
        EXPECT_EQ(d->protocol, c.protocol);
        EXPECT_EQ(model::to_string(d->health_support.kind), c.health);
        EXPECT_EQ(d->is_virtual, c.is_virtual);
        EXPECT_EQ(d->internal, c.internal);
        EXPECT_EQ(d->interface_label, c.label);
        EXPECT_EQ(d->health_support.entry_id.has_value(), std::string(c.health) != "none");
    }

    EXPECT_EQ(by_id(drives, "sdc")->health_support.bridge, model::BridgeFamily::Realtek);
    EXPECT_FALSE(by_id(drives, "sdc")->health_support.bridge_self_test);
    EXPECT_EQ(by_id(drives, "sdc")->medium, model::Medium::Ssd);
    EXPECT_EQ(by_id(drives, "sdb")->health_support.bridge, std::nullopt);

    const auto* nvme = by_id(drives, "nvme0n1");
    EXPECT_EQ(nvme->model, "SAMSUNG MZVL2512HCJQ-00B00");
    EXPECT_EQ(nvme->serial, "S675NX0R812345");
    EXPECT_EQ(nvme->medium, model::Medium::Ssd);
    EXPECT_EQ(nvme->capacity, 1000215216ull * 512);
    ASSERT_EQ(nvme->volumes.size(), 4u);
    EXPECT_EQ(nvme->volumes[0].content, "EFI");
    EXPECT_EQ(nvme->volumes[1].mount_point, "/");  // mounted as /dev/root; the bind mount does not win
    EXPECT_EQ(nvme->volumes[1].name, "486 GB Volume");  // mounted without a label
    EXPECT_EQ(nvme->volumes[0].name, "ESP");             // the label where there is one
    EXPECT_EQ(nvme->volumes[3].device_name, "dm-0");
    EXPECT_EQ(nvme->volumes[3].parent, "nvme0n1p3");

    const auto* sata = by_id(drives, "sda");
    EXPECT_EQ(sata->model, "Samsung SSD 870 EVO 1TB");
    EXPECT_EQ(sata->volumes.at(0).mount_point, "/mnt/data disk");
    EXPECT_EQ(sata->volumes.at(0).name, "Data Disk");

    const auto* stick = by_id(drives, "sdb");
    ASSERT_TRUE(stick->usb);
    EXPECT_EQ(stick->usb->vendor_id, 0x0781);
    EXPECT_EQ(stick->usb->product_id, 0x5583);
    EXPECT_FALSE(stick->usb->uas);
    EXPECT_TRUE(stick->removable);

    const auto* uas = by_id(drives, "sdc");
    ASSERT_TRUE(uas->usb);
    EXPECT_TRUE(uas->usb->uas);
    EXPECT_EQ(uas->volumes.at(0).writable, false);

    EXPECT_EQ(by_id(drives, "mmcblk0")->health_support.reason,
              "Memory cards don't report health data through card readers.");
    EXPECT_EQ(by_id(drives, "loop0")->volumes.at(0).mount_point, "/media/ana/Debian 12");
    EXPECT_EQ(by_id(drives, "vda")->health_support.reason, "This connection (Virtio) doesn't share health data with Linux.");
}

// Without the device database (a minimal system, a sandbox that can't read /run/udev) a SATA
// disk is named from the IDENTIFY data the kernel keeps, not the SCSI layer's 16-character
// product field, so its name and key, and with them its history, stay the same.
TEST(SystemScan, ASataDiskKeepsItsWholeNameAndKeyWithoutUdev) {
    fake::MachineCopy bare;
    std::filesystem::remove_all(bare.path() + "/udev");
    const std::string port = bare.path() + "/sys/devices/pci0000:00/0000:00:17.0/ata1";
    const auto with = system::scan(machine());
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* model;
        const char* firmware;
    } cases[] = {
        {"IDENTIFY data", [] {}, "Samsung SSD 870 EVO 1TB", "SVT02B6Q"},
        // Words that don't read as IDENTIFY data are no name: the SCSI layer's stands in.
        {"a short page",
         [&] {
             bare.write("sys/devices/pci0000:00/0000:00:17.0/ata1/link1/dev1.0/ata_device/dev1.0/id", "5361 6d73\n");
         },
         "Samsung SSD 870", "2B6Q"},
        {"none kept", [&] { std::filesystem::remove_all(port + "/link1"); }, "Samsung SSD 870", "2B6Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto without = system::scan(bare.roots());
        const auto* a = by_id(with, "sda");
        const auto* b = by_id(without, "sda");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->model, c.model);
        EXPECT_EQ(b->firmware, c.firmware);
        EXPECT_EQ(b->serial, "S6PNNJ0R123456X");
        if (std::string(c.name) == "IDENTIFY data") {
            EXPECT_EQ(a->key, b->key);
            EXPECT_EQ(a->model, b->model);
            EXPECT_EQ(a->firmware, b->firmware);
        } else {
            EXPECT_NE(a->key, b->key);  // the fault the IDENTIFY data mends
        }
    }
}

TEST(SystemScan, FactsAreTypedAndStable) {
    const auto a = platform::devices::scan_disks(machine());
    const auto b = platform::devices::scan_disks(machine());
    ASSERT_EQ(a.disks.size(), 7u);
    EXPECT_EQ(a.disks, b.disks);  // device ids stay while the disks stay
    const platform::devices::DiskFacts* sda = a.disk("sda");
    ASSERT_NE(sda, nullptr);
    ASSERT_TRUE(sda->statistics);
    EXPECT_EQ(sda->statistics->bytes_read, 96000ull * 512);
    EXPECT_EQ(sda->bus, platform::devices::Bus::Ata);
    EXPECT_TRUE(sda->internal);
    EXPECT_TRUE(sda->way.ata && sda->way.scsi && !sda->way.usb);
    // The partition's type is the GPT type GUID as udev gives it, in capitals.
    EXPECT_EQ(sda->children.at(0).part_type, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(a.with_device(sda->smart.device_id), sda);
    EXPECT_EQ(a.with_device(sda->smart.device_id + 1), nullptr);
}

TEST(SystemScan, QueriesResolveKernelNames) {
    const auto drives = system::scan(machine());
    for (const auto& [query, id] : std::map<std::string, std::string>{
             {"/dev/sda1", "sda"}, {"nvme0n1", "nvme0n1"}, {"dm-0", "nvme0n1"}, {"/media/ana/STICK/", "sdb"}}) {
        auto d = backend::resolve(drives, query);
        ASSERT_TRUE(d) << query;
        EXPECT_EQ((*d)->id, id) << query;
    }
}

// ---------------------------------------------------------------- broken trees

TEST(SystemScan, BrokenTreesNarrowTheScanButNeverFailIt) {
    fake::MachineCopy m;
    const std::string nvme = "sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    m.write(nvme + "/nvme0n1/stat", "garbage\n");
    m.write(nvme + "/model", "");
    m.write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/size", "lots\n");
    m.write("udev/b8:16", "E:ID_PART_TABLE_TYPE\nE:=x\n\xff\xfe garbage");
    // A disk that went between listing and reading: its link now dangles.
    std::filesystem::remove_all(m.path() + "/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    // A device with an odd name.
    std::filesystem::create_directory_symlink("../devices/virtual/block/odd name", m.path() + "/sys/block/odd name");
    m.write("mountinfo", "1 2 3\n\n\\\\\\ \n");

    const auto drives = system::scan(m.roots());
    std::vector<std::string> ids;
    for (const auto& d : drives) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"loop0", "mmcblk0", "nvme0n1", "sdb", "sdc"}));
    const auto* nvme0 = by_id(drives, "nvme0n1");
    EXPECT_EQ(nvme0->model, "nvme0n1");  // no model anywhere: the media name without " Media"
    for (const auto& v : nvme0->volumes) EXPECT_FALSE(v.mount_point) << v.device_name;
    const auto scan = platform::devices::scan_disks(m.roots());
    EXPECT_FALSE(scan.disk("nvme0n1")->statistics);
    EXPECT_TRUE(scan.disk("sdb")->statistics);
    EXPECT_FALSE(scan.still_there(std::string("sd\0b", 4), m.roots()));
}

TEST(SystemScan, NvmeBehindAnExternalPortIsThunderbolt) {
    fake::MachineCopy m;
    m.write("sys/devices/pci0000:00/0000:00:1d.0/removable", "removable\n");
    const auto drives = system::scan(m.roots());
    EXPECT_EQ(by_id(drives, "nvme0n1")->interface, model::Interface::Thunderbolt);
    EXPECT_EQ(by_id(drives, "sda")->interface, model::Interface::Sata);
}

TEST(SystemScan, EmptyRootsGiveNoDrives) {
    fake::TempDir empty;
    EXPECT_TRUE(system::scan(fake::roots_at(empty.path())).empty());
}

TEST(SystemLive, ListsThisMachine) {
    // Other tests attach and detach loop devices meanwhile: the drive list is compared with a scan
    // that held still around it, the same before and after.
    auto disks = platform::devices::scan_disks(platform::os::Roots::system()).disks;
    auto drives = system::scan();
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto after = platform::devices::scan_disks(platform::os::Roots::system()).disks;
        if (after.size() == disks.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        disks = platform::devices::scan_disks(platform::os::Roots::system()).disks;
        drives = system::scan();
    }
    std::cout << "disks: " << json::dump(system::drive_scan::to_value(disks)) << "\n";
    json::Writer w;
    w.begin_array();
    for (const auto& d : drives) model::write(w, d);
    w.end_array();
    std::cout << "drives: " << w.str() << "\n";
    EXPECT_EQ(disks.size(), drives.size());
}

// The drive that holds / lists it as a named volume, whether / lives on a partition or, as on
// many virtual machines, on the whole disk.
TEST(SystemLive, TheDriveHoldingRootListsIt) {
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    if (major(root.st_dev) == 0) GTEST_SKIP() << "/ is not on a block device here";
    std::vector<std::string> holders;
    for (const auto& d : system::scan())
        for (const auto& v : d.volumes)
            if (v.mount_point == "/") {
                holders.push_back(d.id + " " + v.device_name);
                EXPECT_TRUE(v.name && !v.name->empty()) << v.device_name << " has no name";
            }
    EXPECT_FALSE(holders.empty()) << "no drive lists the volume mounted at /";
}

}  // namespace

}  // namespace system_scan_test
