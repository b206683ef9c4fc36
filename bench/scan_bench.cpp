// SPDX-License-Identifier: GPL-3.0-or-later
// One full scan of a fake machine with 8 disks of 6 partitions each and 8 attached loop devices:
// the device scan's facts of every whole disk read from the fake sysfs tree, device database and
// mount table, each classified into a drive. Every drive list, health check and watch rescan
// starts with one, so it has to stay in the low milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "system/drive_scan.hpp"

using namespace zelvar;
namespace fs = std::filesystem;

namespace {

// Builds a throwaway copy of the sysfs, udev and mount-table files that describe a machine, then
// times the device scan over it. The constructor writes the entire tree under a fresh temporary
// folder and points the scan's roots there, and the destructor deletes it. Small helpers write
// files, links, device nodes and block devices, with paths relative to that folder. The benchmark
// passes the roots to the scan and checks the number of drives that comes back.
class FakeMachine {
public:
    FakeMachine() {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/zv-scan-bench-XXXXXX";
        top_ = ::mkdtemp(tmpl);
        // Mount lines are gathered here while the disks are made and written out once at the end.
        std::string mountinfo = "22 1 0:21 / /proc rw - proc proc rw\n";
        const std::string pci = "sys/devices/pci0000:00";
        dev(pci + "/0000:00:17.0", "pci", "ahci");
        for (int d = 0; d < 8; ++d) {
            const std::string n = std::to_string(d);
            const std::string name = std::string("sd") + static_cast<char>('a' + d);
            const std::string port = pci + "/0000:00:17.0/ata" + std::to_string(d + 1);
            dev(port, "ata_port", "");
            dev(port + "/host" + n, "scsi", "", "DEVTYPE=scsi_host\n");
            dev(port + "/host" + n + "/target" + n + ":0:0", "scsi", "", "DEVTYPE=scsi_target\n");
            const std::string sdev = port + "/host" + n + "/target" + n + ":0:0/" + n + ":0:0:0";
            dev(sdev, "scsi", "sd", "DEVTYPE=scsi_device\n");
            file(sdev + "/vendor", "ATA     \n");
            file(sdev + "/model", "Disk " + n + "\n");
            file(sdev + "/rev", "1.0\n");
            const std::string blk = sdev + "/block/" + name;
            // Each disk takes 16 minor numbers, the first for the disk itself and the next for its
            // partitions: the second disk, sdb, is 8:16 and its third partition is 8:19.
            const std::string nums = "8:" + std::to_string(d * 16);
            block(blk, nums, 1953525168);
            // Three steps up from the disk's folder lead past block and the SCSI device to the
            // target folder, from where the link comes back down to the SCSI device.
            link(blk + "/device", "../../../" + n + ":0:0:0");
            // Dropping the leading "sys/" and going up once from sys/block gives a relative link
            // that stays inside the fake tree.
            link("sys/block/" + name, "../" + blk.substr(4));
            file("udev/b" + nums,
                 "E:ID_SERIAL_SHORT=SER" + n + "\nE:ID_ATA_FEATURE_SET_SMART=1\nE:ID_PART_TABLE_TYPE=gpt\n");
            for (int p = 1; p <= 6; ++p) {
                const std::string part = name + std::to_string(p);
                const std::string pn = "8:" + std::to_string(d * 16 + p);
                // Six partitions of 300,000,000 sectors add up to 1.8 billion, which fits in the
                // disk's 1,953,525,168.
                block(blk + "/" + part, pn, 300000000);
                file(blk + "/" + part + "/partition", std::to_string(p) + "\n");
                file("udev/b" + pn, "E:ID_PART_ENTRY_TYPE=0fc63daf-8483-4772-8e79-3d69d8477de4\nE:ID_FS_TYPE=ext4\n");
                // The mount id has to be unique in the table. A stride of 8 leaves room for the
                // six partitions: disk 1, partition 3 gets 100 + 8 + 3 = 111.
                mountinfo += std::to_string(100 + d * 8 + p) + " 1 " + pn + " / /mnt/" + part + " rw - ext4 /dev/" +
                             part + " rw\n";
            }
        }
        for (int l = 0; l < 8; ++l) {
            const std::string name = "loop" + std::to_string(l);
            const std::string blk = "sys/devices/virtual/block/" + name;
            block(blk, "7:" + std::to_string(l), 4194304);
            // The backing file is what makes the loop device an attached one. Only its path is
            // written; no image is created.
            file(blk + "/loop/backing_file", "/images/" + name + ".img\n");
            link("sys/block/" + name, "../devices/virtual/block/" + name);
        }
        file("mountinfo", mountinfo);
        roots_.sys = top_ + "/sys";
        roots_.udev = top_ + "/udev";
        roots_.mountinfo = top_ + "/mountinfo";
        // The /mnt folders named in the mount table are never created, so there is no real file
        // system behind them to ask about space.
        roots_.statvfs = false;
    }
    ~FakeMachine() {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    const platform::os::Roots& roots() const { return roots_; }

private:
    // Missing parent folders are created first, so callers can write entries in any order.
    void file(const std::string& rel, const std::string& text) {
        const fs::path p = top_ + "/" + rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // The target is stored as given and need not exist, so links may be made before what they
    // point to. A second link at the same path would throw.
    void link(const std::string& rel, const std::string& target) {
        const fs::path p = top_ + "/" + rel;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }
    // The subsystem and driver are told by the last part of each link's target. An empty driver
    // leaves out both the link and the DRIVER line. Text passed for uevent must end with a
    // newline, as that line is appended directly.
    void dev(const std::string& rel, const std::string& subsystem, const std::string& driver,
             const std::string& uevent = "") {
        link(rel + "/subsystem", "/sys/bus/" + subsystem);
        if (!driver.empty()) link(rel + "/driver", "/sys/bus/x/drivers/" + driver);
        file(rel + "/uevent", uevent + (driver.empty() ? "" : "DRIVER=" + driver + "\n"));
    }
    // Used for whole disks, partitions and loop devices alike. The path must begin with "sys/",
    // because the link by device number cuts those four characters off. Sizes are in 512-byte
    // sectors, so 4194304 is 2 GiB.
    void block(const std::string& rel, const std::string& nums, std::uint64_t sectors) {
        file(rel + "/dev", nums + "\n");
        file(rel + "/size", std::to_string(sectors) + "\n");
        file(rel + "/ro", "0\n");
        file(rel + "/removable", "0\n");
        file(rel + "/stat", "1 0 2 3 4 0 5 6 0 7 8\n");
        file(rel + "/queue/logical_block_size", "512\n");
        // Left empty, so no other device is shown as stacked on this one.
        fs::create_directories(top_ + "/" + rel + "/holders");
        link("sys/dev/block/" + nums, "../../" + rel.substr(4));
    }

    std::string top_;
    platform::os::Roots roots_;
};

void BM_FullScan(benchmark::State& state) {
    // Static, so the tree is built once even though the library may call this function repeatedly
    // to settle the iteration count. It is removed at program exit.
    static FakeMachine machine;
    std::size_t drives = 0;
    for (auto _ : state) {
        auto list = system::scan(machine.roots());
        drives = list.size();
        benchmark::DoNotOptimize(list);
    }
    // Eight disks and eight loop devices make 16; partitions don't count as drives. A different
    // number means the scan did other work than intended, so its time is rejected.
    if (drives != 16) state.SkipWithError("the fake machine did not give 16 drives");
    state.counters["drives"] = static_cast<double>(drives);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
