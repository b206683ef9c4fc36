#include <gtest/gtest.h>

#include <map>

#include "fake_smart.hpp"
#include "linux_fake_tree.hpp"
#include "system/registry.hpp"
#include "system/smart.hpp"

namespace macos_smart_test {

using namespace zelvar;
namespace ps = platform::smart;

using fake::FakeTransport;
using fake::Script;

namespace {

std::uint64_t entry_of(std::string_view id) {
    for (const auto& d : macos::scan(fake::machine()))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    return 0;
}

macos::smart::Access access(Script& s, ps::IOReturn open_rc = 0, bool give = true) {
    return {fake::machine(), std::make_shared<FakeTransport>(s, open_rc, give)};
}

TEST(MacosSmart, NvmeReadsTheLogAndBothIdentifyPagesFromOurOwnDevicePath) {
    Script s;
    auto r = macos::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/nvme0"}));
    EXPECT_EQ(s.log, (std::vector<std::string>{"nvme 02 ns=ffffffff cdw10=007f0002 len=512",
                                               "nvme 06 ns=00000000 cdw10=00000001 len=4096",
                                               "nvme 06 ns=00000001 cdw10=00000000 len=4096"}));
    EXPECT_EQ(r->log.size(), 512u);
    EXPECT_EQ(r->log[1], 3);
    ASSERT_TRUE(r->identify && r->namespace_);
    EXPECT_EQ(r->identify->size(), 4096u);
}

TEST(MacosSmart, NvmeIdentifyFailuresLeaveTheLogAlone) {
    Script s;
    s.nvme_fail = {{0x01, ps::kIOReturnIOError}, {0x00, ps::kIOReturnUnsupported}};
    auto r = macos::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->identify);
    EXPECT_FALSE(r->namespace_);
    s = {};
    s.nvme_fail = {{0x007f0002, ps::kIOReturnIOError}};
    auto bad = macos::smart::read_nvme(access(s), entry_of("nvme0n1"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Reading the NVMe health log failed: the drive reported an error");
    EXPECT_EQ(bad.error().iokit_code(), ps::kIOReturnIOError);
}

TEST(MacosSmart, OpeningFailuresAreWordedByReturnCode) {
    constexpr const char* kRefused =
        "Linux refused access to the NVMe health log: this needs Halvora installed for every user, or an "
        "administrator's permission";
    struct Case {
        ps::IOReturn rc;
        bool give;
        const char* message;
    };
    const Case cases[] = {
        {ps::from_errno(ENODEV), true, "the NVMe health log isn't available (the drive may be asleep or gone)"},
        {ps::from_errno(EACCES), true, kRefused},
        {ps::from_errno(EPERM), true, kRefused},
        {ps::from_errno(EBUSY), true, "Another app has the NVMe health log open exclusively"},
        {0, false, "the NVMe health log failed"},
    };
    for (const auto& c : cases) {
        Script s;
        auto r = macos::smart::read_nvme(access(s, c.rc, c.give), entry_of("nvme0n1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::Kind::Iokit);
        EXPECT_EQ(r.error().message(), c.message);
    }
    Script s;
    auto gone = macos::smart::read_nvme(access(s), 12345);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::Kind::NotFound);
    EXPECT_EQ(gone.error().message(), "The drive is gone (the NVMe health log)");
    // The ATA interface of an NVMe node does not exist; nothing is opened.
    auto wrong = macos::smart::read_ata(access(s), entry_of("nvme0n1"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "the ATA SMART data failed: the drive doesn't take the request");
    EXPECT_TRUE(s.opened.empty());
}

TEST(MacosSmart, AtaSwitchesSmartOnOnceAndRetries) {
    Script s;
    s.smart_read_results = {ps::kIOReturnIOError, 0};
    auto r = macos::smart::read_ata(access(s), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(s.enables, 1);
    EXPECT_EQ(s.opened, (std::vector<std::string>{fake::machine().dev + "/sda"}));
    EXPECT_EQ(r->smart_data, health::Bytes(512, 0x22));
    EXPECT_EQ(r->thresholds, health::Bytes(512, 0x33));
    EXPECT_EQ(r->threshold_exceeded, false);
    ASSERT_TRUE(r->identify);

    Script twice;
    twice.smart_read_results = {ps::kIOReturnIOError, ps::kIOReturnNotReady};
    auto bad = macos::smart::read_ata(access(twice), entry_of("sda"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(twice.enables, 1);
    EXPECT_EQ(bad.error().message(), "Reading ATA SMART data isn't available (the drive may be asleep or gone)");

    Script fine;
    auto ok = macos::smart::read_ata(access(fine), entry_of("sda"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(fine.enables, 0);
}

TEST(MacosSmart, AtaPiecesThatFailAreLeftOut) {
    Script s;
    s.thresholds = ps::kIOReturnIOError;
    s.status = ps::kIOReturnIOError;
    s.identify_bytes = 256;  // a short IDENTIFY
    auto r = macos::smart::read_ata(access(s), entry_of("sda"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->thresholds.empty());
    EXPECT_FALSE(r->threshold_exceeded);
    EXPECT_FALSE(r->identify);

    Script ex;
    ex.exceeded = true;
    auto e = macos::smart::read_ata(access(ex), entry_of("sda"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->threshold_exceeded, true);
}

TEST(MacosSmart, ShortSmartDataIsAnUnderrun) {
    struct Short : ps::Device {
        ps::IOReturn nvme_admin(std::uint8_t, std::uint32_t, std::uint32_t, std::span<std::uint8_t>) override {
            return 0;
        }
        ps::IOReturn ata(const ps::AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool,
                         ps::AtaRegs&) override {
            transferred = 100;
            return 0;
        }
    };
    struct OneShort : ps::Transport {
        ps::IOReturn open(const platform::SmartPath&, const ps::ReadContext&,
                          std::unique_ptr<ps::Device>& out) override {
            out = std::make_unique<Short>();
            return 0;
        }
    };
    auto r = macos::smart::read_ata({fake::machine(), std::make_shared<OneShort>()}, entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Reading ATA SMART data failed: the drive returned less than was asked for");
}

TEST(MacosSmart, TheTransportHearsWhoAskedAndTheRestOfTheRound) {
    for (bool person : {false, true}) {
        Script s;
        auto a = access(s);
        a.person_started = person;
        ASSERT_TRUE(macos::smart::read_nvme(a, entry_of("nvme0n1")));
        EXPECT_EQ(s.context.person_started, person);
        // The machine's other drives with SMART access, each once; never the drive read.
        const auto round = [&] {
            std::vector<std::string> names;
            for (const auto& p : s.context.round) names.push_back(p.device.substr(p.device.rfind('/') + 1));
            return names;
        };
        EXPECT_EQ(round(), (std::vector<std::string>{"sda", "sdc"}));
        // Nor one not to be asked: a bridge whose tunnel failed.
        a.not_asked = {entry_of("sdc")};
        ASSERT_TRUE(macos::smart::read_nvme(a, entry_of("nvme0n1")));
        EXPECT_EQ(round(), (std::vector<std::string>{"sda"}));
    }
}

TEST(MacosSmart, NvmeAsksIdentifyNamespaceOfTheDisksOwnNamespace) {
    fake::MachineCopy machine;
    machine.write("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nsid", "2\n");
    Script s;
    std::uint64_t entry = 0;
    for (const auto& d : macos::scan(machine.roots()))
        if (d.id == "nvme0n1") entry = d.health_support.entry_id.value_or(0);
    auto r = macos::smart::read_nvme({machine.roots(), std::make_shared<FakeTransport>(s)}, entry);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(s.log.size(), 3u);
    EXPECT_EQ(s.log[2], "nvme 06 ns=00000002 cdw10=00000000 len=4096");
}

}  // namespace

}  // namespace macos_smart_test
