// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>

#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/drive_scan.hpp"
#include "system/smart.hpp"

namespace system_smart_test {

using namespace zelvar;
namespace ps = platform::root;

using fake::FakeTransport;
using fake::Script;

namespace {

// Drives the SMART reads against a fake machine and checks both what they return and what they
// send to the drive. A test gets a drive's entry id from a scan, passes it to read_nvme or
// read_ata with an access built on a fake transport, and compares the outcome. The Script carries
// data both ways: it sets how commands fare beforehand and holds the opened paths and sent
// commands afterwards. It must therefore outlive the access that was built on it.
std::uint64_t entry_of(std::string_view id) {
    for (const auto& d : system::scan(fake::machine()))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    // An unknown id and a drive without an entry id both give 0, so a mistyped name shows up as a
    // failed read, not here.
    return 0;
}

// Makes a new transport over the caller's Script on each call, so two reads on the same Script
// share its settings and records. The defaults are those of an open that works.
system::smart::Access access(Script& s, ps::ReadStatus open_rc = ps::ReadStatus::Success, bool give = true) {
    return {fake::machine(), std::make_shared<FakeTransport>(s, open_rc, give)};
}

TEST(SystemSmart, NvmeReadsTheLogAndBothIdentifyPagesFromOurOwnDevicePath) {
    Script s;
    auto r = system::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_TRUE(r) << r.error().message();
    // One open serves all three commands, and it is the controller's node nvme0, not the
    // namespace's nvme0n1.
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/nvme0"}));
    // The order is fixed: health log, controller identify, namespace identify. In 007f0002 the low
    // byte is log page 02 and the upper half is the count of 4-byte words less one: 0x7f + 1 = 128
    // words, 128 * 4 = 512 bytes, the len shown.
    EXPECT_EQ(s.log, (std::vector<std::string>{"nvme 02 ns=ffffffff cdw10=007f0002 len=512",
                                               "nvme 06 ns=00000000 cdw10=00000001 len=4096",
                                               "nvme 06 ns=00000001 cdw10=00000000 len=4096"}));
    EXPECT_EQ(r->log.size(), 512u);
    EXPECT_EQ(r->log[1], 3);
    ASSERT_TRUE(r->identify && r->namespace_);
    EXPECT_EQ(r->identify->size(), 4096u);
}

TEST(SystemSmart, NvmeIdentifyFailuresLeaveTheLogAlone) {
    Script s;
    // Failures are keyed by cdw10, so 0x01 fails the controller identify and 0x00 the namespace
    // one, while the log read (0x007f0002) still works.
    s.nvme_fail = {{0x01, ps::ReadStatus::IoError}, {0x00, ps::ReadStatus::Unsupported}};
    auto r = system::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->identify);
    EXPECT_FALSE(r->namespace_);
    // Clears the two identify failures, so that the log is the one command that fails in the
    // second half.
    s = {};
    s.nvme_fail = {{0x007f0002, ps::ReadStatus::IoError}};
    auto bad = system::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Reading the NVMe health log failed: the drive reported an error");
    // The error keeps the platform's status code beside the worded message, so a caller can tell
    // causes apart without parsing text.
    EXPECT_EQ(bad.error().status_code(), ps::code_of(ps::ReadStatus::IoError));
}

// EACCES and EPERM share one text, since both mean a refusal. The last case reports success yet
// still has to end in an error, with no reason to add.
TEST(SystemSmart, OpeningFailuresAreWordedByReturnCode) {
    constexpr const char* kRefused =
        "Linux refused access to the NVMe health log: this needs Halvora installed for every user, or an "
        "administrator's permission";
    struct Case {
        ps::ReadStatus rc;
        bool give;
        const char* message;
    };
    const Case cases[] = {
        {ps::from_errno(ENODEV), true, "the NVMe health log isn't available (the drive may be asleep or gone)"},
        {ps::from_errno(EACCES), true, kRefused},
        {ps::from_errno(EPERM), true, kRefused},
        {ps::from_errno(EBUSY), true, "Another app has the NVMe health log open exclusively"},
        {ps::ReadStatus::Success, false, "the NVMe health log failed"},
    };
    for (const auto& c : cases) {
        Script s;
        auto r = system::smart::read_nvme(access(s, c.rc, c.give), entry_of("nvme0n1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::Kind::Read);
        EXPECT_EQ(r.error().message(), c.message);
    }
    Script s;
    // No drive in the scan has this entry id, so the answer is NotFound and not the Read kind that
    // the failed opens above give.
    auto gone = system::smart::read_nvme(access(s), 12345);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::Kind::NotFound);
    EXPECT_EQ(gone.error().message(), "The drive is gone (the NVMe health log)");
    // The ATA interface of an NVMe node does not exist; nothing is opened.
    auto wrong = system::smart::read_ata(access(s), entry_of("nvme0n1"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "the ATA SMART data failed: the drive doesn't take the request");
    // The same Script served the unknown entry too, so this covers both refusals.
    EXPECT_TRUE(s.opened.empty());
}

TEST(SystemSmart, AtaSwitchesSmartOnOnceAndRetries) {
    Script s;
    // Used up in order: the first SMART read fails, SMART is switched on, and the second read
    // succeeds.
    s.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::Success};
    auto r = system::smart::read_ata(access(s), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(s.enables, 1);
    // The retry goes through the device already open; a second open would add another path here.
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/sda"}));
    EXPECT_EQ(r->smart_data, health::Bytes(512, 0x22));
    EXPECT_EQ(r->thresholds, health::Bytes(512, 0x33));
    EXPECT_EQ(r->threshold_exceeded, false);
    ASSERT_TRUE(r->identify);

    Script twice;
    // The error is worded from the retry's status. NotReady gives the "asleep or gone" text, where
    // the first IoError would have given "the drive reported an error".
    twice.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::NotReady};
    auto bad = system::smart::read_ata(access(twice), entry_of("sda"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(twice.enables, 1);
    EXPECT_EQ(bad.error().message(), "Reading ATA SMART data isn't available (the drive may be asleep or gone)");

    Script fine;
    auto ok = system::smart::read_ata(access(fine), entry_of("sda"));
    ASSERT_TRUE(ok);
    // A first read that works must send no enable, so the drive's setting isn't touched without
    // need.
    EXPECT_EQ(fine.enables, 0);
}

TEST(SystemSmart, AtaPiecesThatFailAreLeftOut) {
    Script s;
    // Only the SMART data itself is required. Thresholds, status and IDENTIFY all go wrong here,
    // and the read still succeeds.
    s.thresholds = ps::ReadStatus::IoError;
    s.status = ps::ReadStatus::IoError;
    s.identify_bytes = 256;  // a short IDENTIFY
    auto r = system::smart::read_ata(access(s), entry_of("sda"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->thresholds.empty());
    // A status command that failed must not pass for a drive over its threshold.
    EXPECT_FALSE(r->threshold_exceeded);
    EXPECT_FALSE(r->identify);

    Script ex;
    ex.exceeded = true;
    auto e = system::smart::read_ata(access(ex), entry_of("sda"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->threshold_exceeded, true);
}

TEST(SystemSmart, ShortSmartDataIsAnUnderrun) {
    struct Short : ps::Device {
        ps::ReadStatus nvme_admin(std::uint8_t, std::uint32_t, std::uint32_t, std::span<std::uint8_t>) override {
            return ps::ReadStatus::Success;
        }
        ps::ReadStatus ata(const ps::AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool,
                           ps::AtaRegs&) override {
            // Success with 100 bytes of the 512 wanted: the status alone doesn't show the gap, so
            // the count has to be checked as well.
            transferred = 100;
            return ps::ReadStatus::Success;
        }
    };
    struct OneShort : zelvar::platform::devices::Transport {
        ps::ReadStatus open(const platform::devices::SmartPath&, const zelvar::platform::devices::ReadContext&,
                            std::unique_ptr<ps::Device>& out) override {
            out = std::make_unique<Short>();
            return ps::ReadStatus::Success;
        }
    };
    auto r = system::smart::read_ata({fake::machine(), std::make_shared<OneShort>()}, entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Reading ATA SMART data failed: the drive returned less than was asked for");
}

TEST(SystemSmart, TheTransportHearsWhoAskedAndTheRestOfTheRound) {
    for (bool person : {false, true}) {
        Script s;
        auto a = access(s);
        a.person_started = person;
        ASSERT_TRUE(system::smart::read_nvme(a, entry_of("nvme0n1")));
        EXPECT_EQ(s.context.person_started, person);
        // The machine's other drives with SMART access, each once; never the drive read.
        const auto round = [&] {
            std::vector<std::string> names;
            // Keeps what follows the last slash, so a path ending in /dev/sda becomes "sda". The
            // context is looked up at call time, so after the second read this gives that read's
            // round.
            for (const auto& p : s.context.round) names.push_back(p.device.substr(p.device.rfind('/') + 1));
            return names;
        };
        EXPECT_EQ(round(), (std::vector<std::string>{"sda", "sdc"}));
        // Nor one not to be asked: a bridge whose tunnel failed.
        a.not_asked = {entry_of("sdc")};
        ASSERT_TRUE(system::smart::read_nvme(a, entry_of("nvme0n1")));
        EXPECT_EQ(round(), (std::vector<std::string>{"sda"}));
    }
}

TEST(SystemSmart, NvmeAsksIdentifyNamespaceOfTheDisksOwnNamespace) {
    // A copy, because the nsid written below would otherwise change the machine the other tests
    // share.
    fake::MachineCopy machine;
    // The node is called nvme0n1 but its namespace id is 2, so a number taken from the name would
    // give 1 and fail the check below.
    machine.write("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nsid", "2\n");
    Script s;
    std::uint64_t entry = 0;
    // The lookup is repeated here because entry_of scans the shared machine, not this copy.
    for (const auto& d : system::scan(machine.roots()))
        if (d.id == "nvme0n1") entry = d.health_support.entry_id.value_or(0);
    auto r = system::smart::read_nvme({machine.roots(), std::make_shared<FakeTransport>(s)}, entry);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(s.log.size(), 3u);
    EXPECT_EQ(s.log[2], "nvme 06 ns=00000002 cdw10=00000000 len=4096");
}

}  // namespace

}  // namespace system_smart_test
