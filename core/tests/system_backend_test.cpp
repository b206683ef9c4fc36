// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>

#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "health/history.hpp"
#include "root/usb_bridge.hpp"
#include "system/system.hpp"
#include "system/drive_scan.hpp"

namespace system_backend_test {

using namespace zelvar;
namespace ps = platform::root;

namespace {

std::shared_ptr<system::SystemBackend> backend_on(fake::Script& s, ps::ReadStatus open_rc = ps::ReadStatus::Success) {
    system::Config c;
    c.roots = fake::machine();
    c.transport = std::make_shared<fake::FakeTransport>(s, open_rc);
    return std::make_shared<system::SystemBackend>(c);
}

TEST(SystemBackend, HealthReadsThePagesOfEachKindOfDrive) {
    fake::Script s;
    auto b = backend_on(s);
    auto nvme = b->health("/dev/nvme0n1p2");
    ASSERT_TRUE(nvme) << nvme.error().message();
    EXPECT_EQ(nvme->drive_id, "nvme0n1");
    EXPECT_EQ(nvme->source, health::Source::Nvme);
    ASSERT_TRUE(nvme->io_since_boot);
    EXPECT_EQ(nvme->io_since_boot->bytes_read, 96000u * 512);

    auto ata = b->health("sda");
    ASSERT_TRUE(ata);
    EXPECT_EQ(ata->source, health::Source::Ata);
    // The kernel keeps no error count of a disk: none is claimed, on the SCSI disk whose ioerr_cnt
    // (which counts every pass-through answer with registers, the health read's own) is 3 as on
    // any other.
    for (const auto* r : {&*nvme, &*ata}) {
        ASSERT_TRUE(r->io_since_boot) << r->drive_id;
        EXPECT_FALSE(r->io_since_boot->errors()) << r->drive_id;
        EXPECT_FALSE(r->io_since_boot->read_retries || r->io_since_boot->write_retries) << r->drive_id;
    }

    const struct {
        std::string query, reason;
        health::Cause cause;
    } none[] = {{"sdb",
                 "Linux can't read health data from this drive over USB: the enclosure translates "
                 "commands, and its bridge doesn't pass ATA health requests through (no SAT pass-through) to "
                 "the drive.",
                 health::Cause::Bridge},
                {"loop0", "A disk image is a file, not a drive. Check the drive that holds the file.",
                 health::Cause::NoInterface},
                {"vda", "This connection (Virtio) doesn't share health data with Linux.", health::Cause::NoInterface}};
    for (const auto& c : none) {
        auto r = b->health(c.query);
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->source, health::Source::None);
        ASSERT_TRUE(r->unavailable);
        EXPECT_EQ(r->unavailable->reason, c.reason);
        EXPECT_FALSE(r->unavailable->detail);
        EXPECT_EQ(r->unavailable->cause, c.cause) << c.query;
    }
    // Only the two drives with SMART access were opened, each by our own device path.
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/nvme0", fake::machine().dev + "/sda"}));

    auto missing = b->health("/dev/sdz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::NotFound);
}

TEST(SystemBackend, RefusedAccessBecomesAReportWithItsReason) {
    fake::Script s;
    auto r = backend_on(s, ps::from_errno(EACCES))->health("nvme0n1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, health::Source::None);
    ASSERT_TRUE(r->unavailable);
    EXPECT_EQ(r->unavailable->reason, "Linux didn't let the app read this drive's health data.");
    EXPECT_EQ(r->unavailable->detail,
              "Linux refused access to the NVMe health log: this needs Halvora installed for every user, or an "
              "administrator's permission");
    fake::Script gone;
    gone.smart_read_results = {ps::ReadStatus::NoDevice, ps::ReadStatus::NoDevice};
    auto a = backend_on(gone)->health("sda");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->unavailable->detail, "Reading ATA SMART data isn't available (the drive may be asleep or gone)");
}

// A failed read carries its cause, taken from the platform's return code and not from the words
// of its detail, into the report and its JSON.
TEST(SystemBackend, AFailedReadCarriesTheCauseOfItsReturnCode) {
    const struct Case {
        const char* name;
        ps::ReadStatus open;  // the open's result, or 0 for a device whose SMART read fails with `read`
        ps::ReadStatus read;
        health::Cause cause;
    } cases[] = {
        {"refused by the kernel", ps::from_errno(EACCES), ps::ReadStatus::Success, health::Cause::Permission},
        {"not privileged", ps::ReadStatus::NotPrivileged, ps::ReadStatus::Success, health::Cause::Permission},
        {"not permitted", ps::ReadStatus::NotPermitted, ps::ReadStatus::Success, health::Cause::Permission},
        {"timed out opening", ps::ReadStatus::Timeout, ps::ReadStatus::Success, health::Cause::Timeout},
        {"timed out reading", ps::ReadStatus::Success, ps::ReadStatus::Timeout, health::Cause::Timeout},
        {"an I/O error", ps::ReadStatus::Success, ps::ReadStatus::IoError, health::Cause::Io},
        {"gone", ps::ReadStatus::Success, ps::ReadStatus::NoDevice, health::Cause::Gone},
        {"refused reading", ps::ReadStatus::Success, ps::ReadStatus::NotPrivileged, health::Cause::Permission},
    };
    for (const Case& c : cases) {
        fake::Script s;
        s.smart_read_results = {c.read, c.read};
        auto r = backend_on(s, c.open)->health("sda");
        ASSERT_TRUE(r) << c.name;
        ASSERT_TRUE(r->unavailable) << c.name;
        EXPECT_EQ(r->unavailable->cause, c.cause) << c.name;
        const std::string cause = R"(","cause":")" + std::string(health::to_string(c.cause)) + R"("})";
        EXPECT_NE(health::to_json(*r).find(cause), std::string::npos) << c.name << ": " << health::to_json(*r);
    }
}

// A check made in the background asks a spinning disk for its power mode first and, when it has
// spun down, sends nothing else; a check the person asks for, or an SSD, is read as always.
TEST(SystemBackend, BackgroundChecksLeaveASpunDownDiskAsleep) {
    fake::MachineCopy disk;  // its SATA drive made a 7200 rpm disk
    disk.write("udev/b8:0",
               "E:ID_MODEL=Disk\nE:ID_SERIAL_SHORT=D1\nE:ID_ATA_FEATURE_SET_SMART=1\n"
               "E:ID_ATA_ROTATION_RATE_RPM=7200\nE:ID_PART_TABLE_TYPE=gpt\n");
    const std::vector<std::uint8_t> read{0xB0, 0xB0, 0xB0, 0xEC};  // SMART data, thresholds, status; IDENTIFY
    std::vector<std::uint8_t> asked_then_read{0xE5};
    asked_then_read.insert(asked_then_read.end(), read.begin(), read.end());
    const struct Case {
        const char* name;
        bool rotational;
        std::optional<std::uint8_t> mode;
        backend::Wake wake;
        std::vector<std::uint8_t> commands;
    } cases[] = {
        {"standby", true, 0x00, backend::Wake::No, {0xE5}},
        {"standby_y", true, 0x01, backend::Wake::No, {0xE5}},
        {"spun down, cache on", true, 0x40, backend::Wake::No, {0xE5}},
        {"spun down, cache on (2)", true, 0x41, backend::Wake::No, {0xE5}},
        {"idle", true, 0x80, backend::Wake::No, asked_then_read},
        {"active", true, 0xFF, backend::Wake::No, asked_then_read},
        {"no power mode", true, std::nullopt, backend::Wake::No, asked_then_read},
        {"asked for by the person", true, 0x00, backend::Wake::Yes, read},
        {"an SSD", false, 0x00, backend::Wake::No, read},
    };
    for (const Case& c : cases) {
        fake::Script s;
        s.power_mode = c.mode;
        system::Config config;
        config.roots = c.rotational ? disk.roots() : fake::machine();
        config.transport = std::make_shared<fake::FakeTransport>(s);
        auto r = system::SystemBackend(config).health("sda", c.wake);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(s.ata_commands, c.commands) << c.name;
        const bool asleep = c.commands.size() == 1;
        EXPECT_EQ(r->standby, asleep) << c.name;
        EXPECT_EQ(r->source, asleep ? health::Source::None : health::Source::Ata) << c.name;
        if (asleep) {
            EXPECT_EQ(r->unavailable->reason, health::kStandbyReason) << c.name;
            EXPECT_EQ(r->unavailable->cause, health::Cause::Asleep) << c.name;
            EXPECT_NE(health::to_json(*r).find(R"("standby":true)"), std::string::npos) << c.name;
        }
    }
}

TEST(MacosBackend, AFileSystemTheKernelMadeReadOnlyHoldsBackItsDrivesSelfTest) {
    fake::MachineCopy machine;
    for (const char* dev : {"sda1", "dm-0"}) {
        std::filesystem::create_directories(machine.path() + "/sys/fs/ext4/" + dev);
        machine.write(std::string("sys/fs/ext4/") + dev + "/errors_count", "1\n");
        machine.write(std::string("sys/fs/ext4/") + dev + "/last_error_time", std::to_string(std::time(nullptr)));
    }
    // Drives that offer self-tests: the ATA disk's SMART data says so, as the controller's OACS does.
    fake::Script s;
    s.smart_data.assign(512, 0);
    s.smart_data[367] = 0x1B;
    s.nvme_pages[1].assign(4096, 0);
    s.nvme_pages[1][256] = 0x10;
    system::Config c;
    c.roots = machine.roots();
    c.transport = std::make_shared<fake::FakeTransport>(s);
    system::SystemBackend b(c);
    const auto why_not = [&](const char* drive) -> std::string {
        auto r = b.health(drive);
        if (!r) return r.error().message();
        if (!r->drive_self_test) return "no self-test";
        return r->drive_self_test->why_not.value_or("offered");
    };
    ASSERT_EQ(why_not("sda"), "offered");
    ASSERT_EQ(why_not("nvme0n1"), "offered");

    // On a partition of the disk, and on a device mapped onto one.
    machine.write("mountinfo",
                  "31 28 8:1 / /mnt/data rw - ext4 /dev/sda1 ro,errors=remount-ro\n"
                  "43 28 253:0 / /home rw - ext4 /dev/mapper/crypt ro\n");
    const auto sda = b.drive("sda");
    const auto nvme = b.drive("nvme0n1");
    ASSERT_TRUE(sda && nvme);
    const std::string sentence = " read-only after an error; check the drive's file system before running a self-test.";
    EXPECT_EQ(why_not("sda"), "The system mounted /mnt/data on \u201c" + sda->model + "\u201d" + sentence);
    EXPECT_EQ(why_not("nvme0n1"), "The system mounted /home on \u201c" + nvme->model + "\u201d" + sentence);
    const auto refused =
        b.self_test("sda", backend::SelfTestAction::Short, backend::Wake::Yes, backend::Origin::Person);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->done);
    EXPECT_EQ(refused->refused, "The system mounted /mnt/data on \u201c" + sda->model + "\u201d" + sentence);

    // Unmounted, or mounted read-only on purpose: offered again.
    machine.write("mountinfo", "43 28 253:0 / /home ro - ext4 /dev/mapper/crypt ro\n");
    EXPECT_EQ(why_not("sda"), "offered");
    EXPECT_EQ(why_not("nvme0n1"), "offered");
}

// The fake machine's NVMe drive behind a Realtek bridge, read through the tunnel the transport
// opens on the path the scan found; the bridge returns pages of 0x5A, or, when told, short ones.
struct Bridged : zelvar::platform::devices::Transport {
    int sent = 0;
    bool short_pages = false;
    std::vector<std::string> round;  // the other drives the last open was told of
    ps::ReadStatus open(const platform::devices::SmartPath& p, const zelvar::platform::devices::ReadContext& context,
                        std::unique_ptr<ps::Device>& out) override {
        round.clear();
        for (const auto& r : context.round) round.push_back(r.device.substr(r.device.rfind('/') + 1));
        if (!p.bridge) return ps::ReadStatus::NoDevice;
        out = ps::usb_bridge::tunnel(*p.bridge, [this](std::span<const std::uint8_t>, ps::Direction,
                                                       std::span<std::uint8_t> data) {
            ++sent;
            std::fill(data.begin(), data.end(), 0x5A);
            ps::ScsiResult r;
            r.transferred = short_pages ? data.size() / 2 : data.size();
            return r;
        });
        return ps::ReadStatus::Success;
    }
};

TEST(SystemBackend, ABridgeWhoseTunnelFailedIsLeftAloneUntilTheDriveIsPluggedInAgain) {
    fake::MachineCopy machine;
    auto bridged = std::make_shared<Bridged>();
    system::Config c;
    c.roots = machine.roots();
    c.transport = bridged;
    system::SystemBackend b(c);

    auto read = b.health("sdc");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->source, health::Source::Nvme);
    std::string log_hex;
    for (int i = 0; i < 512; ++i) log_hex += "5a";
    EXPECT_EQ(read->raw_hex, log_hex);

    bridged->short_pages = true;
    const std::string reason =
        "Linux can't read health data from this drive over USB: its Realtek bridge returned less of the NVMe health "
        "log than was asked for. It isn't asked again until the drive is plugged in again.";
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        const int before = bridged->sent;
        auto failed = b.health("sdc");
        ASSERT_TRUE(failed) << failed.error().message();
        EXPECT_EQ(failed->source, health::Source::None);
        ASSERT_TRUE(failed->unavailable);
        EXPECT_EQ(failed->unavailable->reason, reason);
        EXPECT_FALSE(failed->unavailable->detail);
        EXPECT_EQ(failed->unavailable->cause, health::Cause::Bridge);
        EXPECT_EQ(failed->assessment.verdict, verdict::Verdict::Unknown);
        // Asked once, at the first check; never again.
        EXPECT_EQ(bridged->sent - before, check == 0 ? 1 : 0);
    }
    // Nor in another drive's round.
    ASSERT_TRUE(b.health("nvme0n1"));
    EXPECT_EQ(bridged->round, (std::vector<std::string>{"sda"}));

    // Plugged in again, the disk is the kernel's next one: it is read again.
    machine.write("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sdc/diskseq",
                  "30\n");
    bridged->short_pages = false;
    const int before = bridged->sent;
    auto again = b.health("sdc");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->source, health::Source::Nvme);
    EXPECT_EQ(bridged->sent - before, 3);
}

// A backend on a copy of the fake machine that counts its registry scans.
struct Counted {
    fake::MachineCopy machine;
    fake::Script script;
    int scans = 0;
    std::function<void(platform::devices::DiskScan&)> change_scan{};  // what a test alters in each scan
    std::shared_ptr<zelvar::platform::devices::Transport> transport = std::make_shared<fake::FakeTransport>(script);

    system::SystemBackend backend() {
        system::Config c;
        c.roots = machine.roots();
        c.transport = transport;
        c.scan_disks = [this](const platform::os::Roots& roots) -> std::shared_ptr<const platform::devices::DiskScan> {
            ++scans;
            auto scan = std::make_shared<platform::devices::DiskScan>(platform::devices::scan_disks(roots));
            if (change_scan) change_scan(*scan);
            return scan;
        };
        return system::SystemBackend(c);
    }
};

TEST(SystemBackend, ReadsTakeTheKeptScanUntilTheDriveListChanges) {
    Counted m;
    auto b = m.backend();
    ASSERT_TRUE(b.drives());
    ASSERT_EQ(m.scans, 1);
    for (const char* query : {"nvme0n1", "sda", "sdb", "/dev/nvme0n1p2", "loop0"}) {
        auto r = b.health(query);
        ASSERT_TRUE(r) << query << ": " << r.error().message();
    }
    EXPECT_EQ(m.scans, 1);
    EXPECT_EQ(m.script.opened,
              (std::vector<std::string>{m.machine.roots().dev + "/nvme0", m.machine.roots().dev + "/sda",
                                        m.machine.roots().dev + "/nvme0"}));

    // The disk's counters are read as they are now, not as the scan found them.
    m.machine.write("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/stat",
                    "1300 0 97000 300 800 0 64000 200 0 500 500\n");
    auto now = b.health("nvme0n1");
    ASSERT_TRUE(now && now->io_since_boot);
    EXPECT_EQ(now->io_since_boot->bytes_read, 97000u * 512);
    EXPECT_EQ(m.scans, 1);

    // Listing the drives scans again; so does a read of a drive the kept scan doesn't know, or of a
    // disk the kernel has given to another drive since.
    ASSERT_TRUE(b.drives());
    EXPECT_EQ(m.scans, 2);
    EXPECT_FALSE(b.health("/dev/sdz"));
    EXPECT_EQ(m.scans, 3);
    m.machine.write("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sdc/diskseq",
                    "30\n");
    ASSERT_TRUE(b.health("sda"));
    EXPECT_EQ(m.scans, 3);
    ASSERT_TRUE(b.health("sdc"));
    EXPECT_EQ(m.scans, 4);
}

// A read with a history file is placed among the drives by the scan the read itself took, so it
// scans no more than a read without; a drive that arrived since the last scan is found, and
// placed, by a new one.
TEST(SystemBackend, AReadWithAHistoryFileScansNoMoreThanOneWithout) {
    Counted m;
    bool sata_plugged = false;
    m.change_scan = [&](platform::devices::DiskScan& scan) {
        if (!sata_plugged) std::erase_if(scan.disks, [](const auto& disk) { return disk.name == "sda"; });
    };
    auto b = m.backend();
    ASSERT_TRUE(b.drives());
    const fake::TempDir dir;
    const std::string file = dir.path() + "/history.json";
    // The drive's line in the history once its reading is recorded there.
    const auto recorded = [&](const char* query) -> std::optional<history::DriveLine> {
        auto read = b.health(query);
        if (!read) return std::nullopt;
        const std::string key = read->drive_key;
        if (!backend::with_history(b, std::move(*read), file, true)) return std::nullopt;
        const auto h = history::History::load(file);
        for (const history::DriveLine& line : h ? h->lines() : std::vector<history::DriveLine>{})
            if (line.key == key) return line;
        return std::nullopt;
    };
    const auto laptop = recorded("nvme0n1");
    ASSERT_TRUE(laptop);
    EXPECT_EQ(laptop->internal, true);
    EXPECT_EQ(m.scans, 1);

    sata_plugged = true;
    const auto sata = recorded("sda");
    ASSERT_TRUE(sata);
    EXPECT_EQ(sata->place, "pci-0000:00:17.0-ata-1");
    EXPECT_EQ(m.scans, 2);

    // Placed once the kept scan no longer holds it (another's drive list, taken meanwhile, didn't
    // see it), the drive is looked for in a new scan.
    sata_plugged = false;
    ASSERT_TRUE(b.drives());
    sata_plugged = true;
    const auto listed = b.listed_with("sda", sata->key);
    ASSERT_TRUE(listed);
    EXPECT_EQ(m.scans, 4);
    EXPECT_TRUE(
        std::any_of((*listed)->begin(), (*listed)->end(), [&](const model::Drive& d) { return d.id == "sda"; }));
}

TEST(SystemBackend, ABridgedDrivesFamilyComesFromTheScanNotTheDriveList) {
    Counted m;
    auto bridged = std::make_shared<Bridged>();
    bridged->short_pages = true;
    m.transport = bridged;
    // The drive list calls the bridge something else than the route the scan found to its drive.
    m.change_scan = [](platform::devices::DiskScan& scan) {
        for (auto& disk : scan.disks)
            if (disk.smart.path.bridge) disk.smart.bridge = ps::usb_bridge::Family::Asmedia;
    };
    auto b = m.backend();
    auto list = b.drives();
    ASSERT_TRUE(list);
    const auto sdc = std::find_if(list->begin(), list->end(), [](const auto& d) { return d.id == "sdc"; });
    ASSERT_NE(sdc, list->end());
    EXPECT_EQ(sdc->health_support.bridge, model::BridgeFamily::Asmedia);

    auto read = b.health("sdc");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(read->unavailable);
    EXPECT_EQ(read->unavailable->cause, health::Cause::Bridge);
    EXPECT_NE(read->unavailable->reason.find("its Realtek bridge"), std::string::npos) << read->unavailable->reason;
    EXPECT_EQ(bridged->sent, 1);
    EXPECT_EQ(m.scans, 1);
}

TEST(SystemBackend, DriveAndSnapshotAgreeWithTheList) {
    fake::Script s;
    auto b = backend_on(s);
    auto list = b->drives();
    ASSERT_TRUE(list);
    auto one = b->drive("/media/ana/Backup");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, list->at(5));
    auto snap = b->snapshot();
    ASSERT_TRUE(snap);
    // The facts of every disk the list came from, in the list's order.
    const auto scan = platform::devices::scan_disks(fake::machine());
    ASSERT_EQ(snap->as_array().size(), list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto* facts = scan.disk(list->at(i).id);
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(snap->as_array().at(i), system::drive_scan::to_value(*facts));
    }
}

TEST(SystemBackendLive, ChecksEveryDriveOfThisMachine) {
    auto b = backend::system();
    ASSERT_TRUE(b);
    auto list = (*b)->drives();
    ASSERT_TRUE(list);
    for (const auto& d : *list) {
        auto r = (*b)->health(d.id);
        ASSERT_TRUE(r) << d.id << ": " << r.error().message();
        std::cout << d.id << ": " << health::to_json(*r) << "\n";
    }
}

}  // namespace

}  // namespace system_backend_test
