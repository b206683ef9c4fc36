#include <gtest/gtest.h>

#include <iostream>

#include "fake_smart.hpp"
#include "linux_fake_tree.hpp"
#include "macos.hpp"
#include "macos/registry.hpp"

namespace macos_backend_test {

using namespace zelvar;
namespace ps = platform::smart;

namespace {

std::shared_ptr<macos::SystemBackend> backend_on(fake::Script& s, ps::IOReturn open_rc = 0) {
    macos::Config c;
    c.roots = fake::machine();
    c.transport = std::make_shared<fake::FakeTransport>(s, open_rc);
    return std::make_shared<macos::SystemBackend>(c);
}

TEST(MacosBackend, HealthReadsThePagesOfEachKindOfDrive) {
    fake::Script s;
    auto b = backend_on(s);
    auto nvme = b->health("/dev/nvme0n1p2");
    ASSERT_TRUE(nvme) << nvme.error().message();
    EXPECT_EQ(nvme->drive_id, "nvme0n1");
    EXPECT_EQ(nvme->source, "nvme");
    ASSERT_TRUE(nvme->io_since_boot);
    EXPECT_EQ(nvme->io_since_boot->bytes_read, 96000u * 512);
    EXPECT_EQ(nvme->io_since_boot->read_errors, 0u);

    auto ata = b->health("sda");
    ASSERT_TRUE(ata);
    EXPECT_EQ(ata->source, "ata");

    for (const auto& [query, reason] : std::vector<std::pair<std::string, std::string>>{
             {"sdb",
              "Linux can't read health data from this drive over USB: the enclosure translates "
              "commands, and its bridge doesn't pass ATA health requests through (no SAT pass-through) to "
              "the drive."},
             {"loop0", "A disk image is a file, not a drive. Check the drive that holds the file."},
             {"vda", "This connection (Virtio) doesn't share health data with Linux."}}) {
        auto r = b->health(query);
        ASSERT_TRUE(r) << query;
        EXPECT_EQ(r->source, "none");
        ASSERT_TRUE(r->unavailable);
        EXPECT_EQ(r->unavailable->reason, reason);
        EXPECT_FALSE(r->unavailable->detail);
    }
    // Only the two drives with SMART access were opened, each by our own device path.
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/nvme0", fake::machine().dev + "/sda"}));

    auto missing = b->health("/dev/sdz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::NotFound);
}

TEST(MacosBackend, RefusedAccessBecomesAReportWithItsReason) {
    fake::Script s;
    auto r = backend_on(s, ps::from_errno(EACCES))->health("nvme0n1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, "none");
    ASSERT_TRUE(r->unavailable);
    EXPECT_EQ(r->unavailable->reason, "Linux didn't let the app read this drive's health data.");
    EXPECT_EQ(r->unavailable->detail, "macOS refused access to the NVMe health log (needs privileges)");
    fake::Script gone;
    gone.smart_read_results = {ps::kIOReturnNoDevice, ps::kIOReturnNoDevice};
    auto a = backend_on(gone)->health("sda");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->unavailable->detail, "Reading ATA SMART data isn't available (the drive may be asleep or gone)");
}

TEST(MacosBackend, DriveAndSnapshotAgreeWithTheList) {
    fake::Script s;
    auto b = backend_on(s);
    auto list = b->drives();
    ASSERT_TRUE(list);
    auto one = b->drive("/media/ana/Backup");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, list->at(5));
    auto snap = b->snapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(*snap, classify::to_value(macos::registry::snapshots(fake::machine())));
}

TEST(MacosBackendLive, ChecksEveryDriveOfThisMachine) {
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

}  // namespace macos_backend_test
