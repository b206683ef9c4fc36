// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bridges' tunnels: the command blocks each family is sent for the health read, byte by
// byte as the bridges document them; the pages that come back, checked before anything decodes
// them; and the one table of bridge IDs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "test_helpers/linux_fake_tree.hpp"
#include "decoding/nvme.hpp"
#include "root/helper_text.hpp"
#include "root/usb_bridge.hpp"
#include "system/drive_scan.hpp"

namespace platform_usb_bridge_test {

using namespace zelvar;
namespace ps = platform::root;
namespace ub = platform::root::usb_bridge;
using ps::Direction;
using ps::ScsiResult;
using ub::Failure;
using ub::Family;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string hex(std::span<const std::uint8_t> b) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

std::uint32_t le32(const Bytes& p, std::size_t at) {
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}
void put_le32(Bytes& p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The NVMe drive inside: a full Identify Controller, a namespace and a health log.
struct Drive {
    nvme::IdentifyController ctrl;
    Bytes identify, ns, log, self_test_log;
    Drive() {
        ctrl.pci_vendor_id = 0x144d;
        ctrl.pci_subsystem_vendor_id = 0x144d;
        ctrl.serial = "S6B0NL0T612345";
        ctrl.model = "Portable SSD T7";
        ctrl.firmware = "3B6QCXP7";
        ctrl.ieee_oui = "00-25-38";
        ctrl.nvme_version = "1.4";
        ctrl.warning_temp_celsius = 80;
        ctrl.critical_temp_celsius = 85;
        ctrl.total_capacity = 1000204886016;
        ctrl.unallocated_capacity = 0;
        ctrl.namespaces = 1;
        ctrl.error_log_page_entries = 64;
        ctrl.smart_per_namespace = true;
        ctrl.firmware_slots = 3;
        ctrl.power_states = 5;
        identify = to_bytes(ctrl);
        for (std::size_t i = 1024; i < identify.size(); ++i) identify[i] = static_cast<std::uint8_t>(i);
        ns.assign(4096, 0);
        put_le32(ns, 0, 1953525168);
        put_le32(ns, 8, 1953525168);
        put_le32(ns, 16, 123456);
        ns[26] = 0x01;  // LBA format 1
        ns[134] = 12;   // ... of 4096-byte blocks
        nvme::SmartLog s;
        s.temperature_kelvin = 310;
        s.available_spare = 100;
        s.available_spare_threshold = 10;
        s.percentage_used = 3;
        s.data_units_written = 987654;
        s.power_on_hours = 1234;
        log = to_bytes(s);
        self_test_log.assign(ps::kNvmeSelfTestLogBytes, 0);
        self_test_log[0] = 0x1;  // a short test running, 30% done
        self_test_log[1] = 30;
    }
    const Bytes& page(std::uint8_t opcode, std::uint32_t cdw10) const {
        if (opcode == ps::kNvmeGetLogPage) return (cdw10 & 0xFF) == ps::kNvmeLogSelfTest ? self_test_log : log;
        return cdw10 == 1 ? identify : ns;
    }
};

struct Sent {
    std::string cdb;
    Direction dir;
    std::size_t length;
    Bytes out;
};

// A bridge as its family behaves, answering from `drive`, with the faults a test asks for.
struct Bridge {
    explicit Bridge(Family f) : family(f) {}
    Family family;
    Drive drive;
    std::vector<Sent> sent;
    // Faults.
    std::map<std::size_t, ScsiResult> answer_at;  // the nth command (from 0) ends like this, no data
    std::size_t short_by = 0;                     // the data phase brings this many bytes fewer
    bool zero_page = false;
    std::uint32_t signature = 0x454D564E;
    std::uint32_t status_word = 0;  // JMicron reply word 5
    // A JMicron command block sent, and the Realtek bridge's last page (its stale data).
    Bytes block;
    Bytes stale;

    zelvar::platform::root::ScsiExecutor executor() {
        return [this](std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data) {
            sent.push_back(
                {hex(cdb), dir, data.size(), dir == Direction::Out ? Bytes(data.begin(), data.end()) : Bytes{}});
            if (auto a = answer_at.find(sent.size() - 1); a != answer_at.end()) return a->second;
            return respond(cdb, data);
        };
    }

    ScsiResult respond(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data) {
        ScsiResult r;
        auto give = [&](const Bytes& page) {
            const std::size_t n = std::min(data.size(), page.size()) - std::min(short_by, data.size());
            std::copy_n(page.begin(), n, data.begin());
            if (zero_page) std::fill(data.begin(), data.end(), 0);
            r.transferred = n;
        };
        switch (family) {
            case Family::Jmicron:
                if (cdb[1] == 0x80) {
                    block = Bytes(data.begin(), data.end());
                    r.transferred = data.size();
                } else if (cdb[1] == 0x83) {
                    r.transferred = 0;
                } else if (cdb[1] == 0x82) {
                    give(drive.page(static_cast<std::uint8_t>(le32(block, 8)), le32(block, 48)));
                } else if (cdb[1] == 0x8F) {
                    Bytes reply(512, 0);
                    put_le32(reply, 0, signature);
                    put_le32(reply, 20, status_word);
                    std::copy(reply.begin(), reply.end(), data.begin());
                    r.transferred = 512;
                }
                break;
            case Family::Asmedia:
                give(drive.page(cdb[1], cdb[3] | cdb[7] << 16));
                break;
            case Family::Realtek: {
                const std::size_t asked = cdb[1] | cdb[2] << 8;
                // Above 512 bytes the bridge gives what an earlier command left behind.
                const Bytes& page = asked > 512 && !stale.empty() ? stale : drive.page(cdb[3], cdb[4]);
                give(page);
                stale = page;
                break;
            }
        }
        return r;
    }
};

ScsiResult refused() {
    ScsiResult r;
    r.status = ps::kCheckCondition;
    r.sense_key = ps::kIllegalRequest;
    return r;
}
ScsiResult transport(ps::ReadStatus rc) {
    ScsiResult r;
    r.rc = rc;
    return r;
}

enum class Read { Log, Controller, Namespace };

// One of the engine's three health reads, as its command table sends it.
ps::ReadStatus read(ps::Device& d, Read what, Bytes& out) {
    namespace pg = ps::pages;
    const pg::CommandInfo& c = pg::info(what == Read::Log          ? pg::Command::SmartLog
                                        : what == Read::Controller ? pg::Command::IdentifyController
                                                                   : pg::Command::IdentifyNamespace);
    out.assign(c.bytes, 0xEE);
    const std::uint32_t nsid = c.nsid == pg::Namespace::All ? ps::kNvmeAllNamespaces : c.nsid == pg::Namespace::Disk;
    return d.nvme_admin(c.opcode, nsid, c.cdw10, out);
}

constexpr const char* kZero12 = "00 00 00 00 00 00";

}  // namespace

// Each family's command blocks for the engine's three health reads, against the bridges' layouts.
TEST(UsbBridgeTunnel, SendsEachFamilysCommandBlocks) {
    struct Step {
        std::string cdb;
        Direction dir;
        std::size_t length;
    };
    struct Case {
        Family family;
        Read read;
        std::vector<Step> steps;
        std::string block;  // JMicron: the command block's first 52 bytes; the rest is zero
    };
    const std::string z = kZero12;
    const std::string words4to11 =
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00";
    const std::vector<Case> cases = {
        {Family::Jmicron,
         Read::Controller,
         {{"a1 80 00 00 02 00 " + z, Direction::Out, 512},
          {"a1 82 00 00 10 00 " + z, Direction::In, 4096},
          {"a1 8f 00 00 02 00 " + z, Direction::In, 512}},
         "4e 56 4d 45 00 00 00 00 06 00 00 00 00 00 00 00" + words4to11 + " 01 00 00 00"},
        {Family::Jmicron,
         Read::Namespace,
         {{"a1 80 00 00 02 00 " + z, Direction::Out, 512},
          {"a1 82 00 00 10 00 " + z, Direction::In, 4096},
          {"a1 8f 00 00 02 00 " + z, Direction::In, 512}},
         "4e 56 4d 45 00 00 00 00 06 00 00 00 01 00 00 00" + words4to11 + " 00 00 00 00"},
        {Family::Jmicron,
         Read::Log,
         {{"a1 80 00 00 02 00 " + z, Direction::Out, 512},
          {"a1 82 00 00 02 00 " + z, Direction::In, 512},
          {"a1 8f 00 00 02 00 " + z, Direction::In, 512}},
         "4e 56 4d 45 00 00 00 00 02 00 00 00 ff ff ff ff" + words4to11 + " 02 00 7f 00"},
        {Family::Asmedia,
         Read::Controller,
         {{"e6 06 00 01 00 00 00 00 00 00 00 00 00 00 00 00", Direction::In, 4096}},
         ""},
        {Family::Asmedia,
         Read::Namespace,
         {{"e6 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Direction::In, 4096}},
         ""},
        {Family::Asmedia, Read::Log, {{"e6 02 00 02 00 00 00 7f 00 00 00 00 00 00 00 00", Direction::In, 512}}, ""},
        {Family::Realtek,
         Read::Controller,
         {{"e4 00 02 06 01 00 00 00 00 00 00 00 00 00 00 00", Direction::In, 512}},
         ""},
        {Family::Realtek,
         Read::Namespace,
         {{"e4 00 02 06 00 00 00 00 00 00 00 00 00 00 00 00", Direction::In, 512}},
         ""},
        {Family::Realtek, Read::Log, {{"e4 00 02 02 02 00 00 00 00 00 00 00 00 00 00 00", Direction::In, 512}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ub::name(c.family)) + " read " + std::to_string(static_cast<int>(c.read)));
        Bridge bridge(c.family);
        auto tunnel = ub::tunnel(c.family, bridge.executor());
        Bytes page;
        ASSERT_EQ(read(*tunnel, c.read, page), ps::ReadStatus::Success);
        ASSERT_EQ(bridge.sent.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(bridge.sent[i].cdb, c.steps[i].cdb) << "command " << i;
            EXPECT_EQ(bridge.sent[i].dir, c.steps[i].dir) << "command " << i;
            EXPECT_EQ(bridge.sent[i].length, c.steps[i].length) << "command " << i;
        }
        if (!c.block.empty()) {
            const Bytes& out = bridge.sent[0].out;
            ASSERT_EQ(out.size(), 512u);
            EXPECT_EQ(hex(std::span(out).first(52)), c.block);
            EXPECT_TRUE(std::all_of(out.begin() + 52, out.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

// What each family hands the engine decodes as the drive's own pages; through Realtek, which
// gives at most 512 bytes, Identify Controller lacks only its Number of Namespaces.
TEST(UsbBridgeTunnel, PagesDecodeAsTheDrivesOwn) {
    for (Family f : {Family::Jmicron, Family::Asmedia, Family::Realtek}) {
        SCOPED_TRACE(std::string(ub::name(f)));
        Bridge bridge(f);
        auto tunnel = ub::tunnel(f, bridge.executor());
        Bytes log, ctrl, ns;
        // The namespace first, so that a Realtek bridge asked for more than 512 bytes would
        // answer Identify Controller with the namespace's stale page.
        ASSERT_EQ(read(*tunnel, Read::Namespace, ns), ps::ReadStatus::Success);
        ASSERT_EQ(read(*tunnel, Read::Controller, ctrl), ps::ReadStatus::Success);
        ASSERT_EQ(read(*tunnel, Read::Log, log), ps::ReadStatus::Success);
        EXPECT_EQ(log, bridge.drive.log);
        EXPECT_EQ(nvme::parse_identify_namespace(ns), nvme::parse_identify_namespace(bridge.drive.ns));
        auto expected = bridge.drive.ctrl;
        if (f == Family::Realtek) {
            expected.namespaces = 0;
            EXPECT_TRUE(std::all_of(ctrl.begin() + 512, ctrl.end(), [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_EQ(ctrl, bridge.drive.identify);
        }
        EXPECT_EQ(nvme::parse_identify_controller(ctrl), expected);
    }
}

// Whatever comes back is checked before it is handed on.
TEST(UsbBridgeTunnel, ChecksEveryReplyBeforeHandingItOn) {
    struct Case {
        std::string name;
        Family family;
        std::function<void(Bridge&)> fault;
        Failure failure;
        ps::ReadStatus rc;
        std::size_t commands;  // sent before the tunnel gave up
    };
    const std::vector<Case> cases = {
        {"JMicron reply without the signature", Family::Jmicron, [](Bridge& b) { b.signature = 0x454D5645; },
         Failure::Signature, ps::ReadStatus::IoError, 3},
        {"JMicron reply with an NVMe error status", Family::Jmicron, [](Bridge& b) { b.status_word = 0x0002u << 17; },
         Failure::Status, ps::ReadStatus::IoError, 3},
        {"JMicron reply's phase tag alone is no error", Family::Jmicron, [](Bridge& b) { b.status_word = 1u << 16; },
         Failure::None, ps::ReadStatus::Success, 3},
        {"JMicron data phase short", Family::Jmicron, [](Bridge& b) { b.short_by = 8; }, Failure::Short,
         ps::ReadStatus::Underrun, 2},
        {"JMicron command refused", Family::Jmicron, [](Bridge& b) { b.answer_at[0] = refused(); }, Failure::Refused,
         ps::ReadStatus::Unsupported, 1},
        {"JMicron reply timed out", Family::Jmicron,
         [](Bridge& b) { b.answer_at[2] = transport(ps::ReadStatus::Timeout); }, Failure::TimedOut,
         ps::ReadStatus::Timeout, 3},
        {"ASMedia page of zeros", Family::Asmedia, [](Bridge& b) { b.zero_page = true; }, Failure::Empty,
         ps::ReadStatus::Underrun, 1},
        {"ASMedia page one byte short", Family::Asmedia, [](Bridge& b) { b.short_by = 1; }, Failure::Short,
         ps::ReadStatus::Underrun, 1},
        {"ASMedia refused", Family::Asmedia, [](Bridge& b) { b.answer_at[0] = refused(); }, Failure::Refused,
         ps::ReadStatus::Unsupported, 1},
        {"ASMedia other sense", Family::Asmedia,
         [](Bridge& b) {
             b.answer_at[0] = refused();
             b.answer_at[0].sense_key = 0x03;
         },
         Failure::Transport, ps::ReadStatus::IoError, 1},
        {"Realtek page of zeros", Family::Realtek, [](Bridge& b) { b.zero_page = true; }, Failure::Empty,
         ps::ReadStatus::Underrun, 1},
        {"Realtek page short", Family::Realtek, [](Bridge& b) { b.short_by = 256; }, Failure::Short,
         ps::ReadStatus::Underrun, 1},
        {"Realtek timed out", Family::Realtek, [](Bridge& b) { b.answer_at[0] = transport(ps::ReadStatus::Timeout); },
         Failure::TimedOut, ps::ReadStatus::Timeout, 1},
        // The kernel's refusal keeps its own code: it is what sends the read to the helper.
        {"Realtek not permitted", Family::Realtek,
         [](Bridge& b) { b.answer_at[0] = transport(ps::ReadStatus::NotPermitted); }, Failure::Transport,
         ps::ReadStatus::NotPermitted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge bridge(c.family);
        c.fault(bridge);
        auto tunnel = ub::tunnel(c.family, bridge.executor());
        Bytes page;
        EXPECT_EQ(read(*tunnel, Read::Log, page), c.rc);
        EXPECT_EQ(tunnel->tunnel_failure(), c.failure);
        EXPECT_EQ(bridge.sent.size(), c.commands);
    }
}

TEST(UsbBridgeTunnel, AFailureIsForgottenByTheNextCommandThatSucceeds) {
    Bridge bridge(Family::Asmedia);
    bridge.answer_at[0] = refused();
    auto tunnel = ub::tunnel(Family::Asmedia, bridge.executor());
    Bytes page;
    EXPECT_EQ(read(*tunnel, Read::Log, page), ps::ReadStatus::Unsupported);
    EXPECT_EQ(tunnel->tunnel_failure(), Failure::Refused);
    EXPECT_EQ(read(*tunnel, Read::Log, page), ps::ReadStatus::Success);
    EXPECT_EQ(tunnel->tunnel_failure(), Failure::None);
}

// A tunnel sends the health read's three commands and nothing else.
TEST(UsbBridgeTunnel, SendsNothingButTheHealthRead) {
    struct Case {
        std::string name;
        std::uint8_t opcode;
        std::uint32_t cdw10;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {"error log", ps::kNvmeGetLogPage, (127u << 16) | 0x01, 512},
        {"health log of another length", ps::kNvmeGetLogPage, (255u << 16) | 0x02, 1024},
        {"health log shorter than asked for", ps::kNvmeGetLogPage, (127u << 16) | 0x02, 256},
        {"self-test log shorter than asked for", ps::kNvmeGetLogPage, (127u << 16) | 0x06, 512},
        {"active namespace list", ps::kNvmeIdentify, 0x02, 4096},
        {"format", 0x80, 0, 0},
        {"vendor-specific self-test", ps::kNvmeDeviceSelfTest, 0xE, 0},
        {"self-test with data", ps::kNvmeDeviceSelfTest, 0x1, 512},
    };
    for (Family f : {Family::Jmicron, Family::Asmedia, Family::Realtek})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ub::name(f)) + ": " + c.name);
            Bridge bridge(f);
            auto tunnel = ub::tunnel(f, bridge.executor());
            Bytes data(c.bytes, 0);
            EXPECT_EQ(tunnel->nvme_admin(c.opcode, ps::kNvmeAllNamespaces, c.cdw10, data), ps::ReadStatus::Unsupported);
            ps::AtaRegs regs;
            std::size_t got = 0;
            EXPECT_EQ(tunnel->ata(regs, {}, got, true, regs), ps::ReadStatus::Unsupported);
            EXPECT_TRUE(bridge.sent.empty());
        }
}

// The self-test's commands and log go through JMicron's tunnel, which carries any admin command;
// ASMedia's and Realtek's take a data-in command of their own namespace alone, of at most 512 bytes,
// so they are sent neither. A Device Self-test names the whole controller.
TEST(UsbBridgeTunnel, OnlyJmicronCarriesTheSelfTest) {
    struct Case {
        std::string name;
        std::uint8_t opcode;
        std::uint32_t nsid, cdw10;
        std::size_t bytes;
        std::string data_phase;  // JMicron's second command block; empty: no family sends it
        Direction dir;
        std::string block;  // its NVMe command block's first 52 bytes; the rest is zero
    };
    const std::string z = kZero12;
    const std::string words4to11 =
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00";
    const std::string self_test = "4e 56 4d 45 00 00 00 00 14 00 00 00 ff ff ff ff" + words4to11;
    const std::vector<Case> cases = {
        {"short", 0x14, ps::kNvmeAllNamespaces, 0x1, 0, "a1 83 00 00 00 00 " + z, Direction::None,
         self_test + " 01 00 00 00"},
        {"extended", 0x14, ps::kNvmeAllNamespaces, 0x2, 0, "a1 83 00 00 00 00 " + z, Direction::None,
         self_test + " 02 00 00 00"},
        {"abort", 0x14, ps::kNvmeAllNamespaces, 0xF, 0, "a1 83 00 00 00 00 " + z, Direction::None,
         self_test + " 0f 00 00 00"},
        // 564 bytes: 234h in, 141 dwords (8Ch, zero-based) in NUMD.
        {"log", 0x02, ps::kNvmeAllNamespaces, 0x008C0006, 564, "a1 82 00 00 02 34 " + z, Direction::In,
         "4e 56 4d 45 00 00 00 00 02 00 00 00 ff ff ff ff" + words4to11 + " 06 00 8c 00"},
        {"short of one namespace", 0x14, 1, 0x1, 0, "", Direction::None, ""},
    };
    for (Family f : {Family::Jmicron, Family::Asmedia, Family::Realtek})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ub::name(f)) + ": " + c.name);
            Bridge bridge(f);
            auto tunnel = ub::tunnel(f, bridge.executor());
            EXPECT_EQ(tunnel->carries_self_test(), f == Family::Jmicron);
            Bytes data(c.bytes, 0xEE);
            const bool carried = f == Family::Jmicron && !c.data_phase.empty();
            EXPECT_EQ(tunnel->nvme_admin(c.opcode, c.nsid, c.cdw10, data),
                      carried ? ps::ReadStatus::Success : ps::ReadStatus::Unsupported);
            if (!carried) {
                EXPECT_TRUE(bridge.sent.empty());
                continue;
            }
            ASSERT_EQ(bridge.sent.size(), 3u);
            EXPECT_EQ(bridge.sent[0].cdb, "a1 80 00 00 02 00 " + z);
            EXPECT_EQ(bridge.sent[1].cdb, c.data_phase);
            EXPECT_EQ(bridge.sent[1].dir, c.dir);
            EXPECT_EQ(bridge.sent[1].length, c.bytes);
            EXPECT_EQ(bridge.sent[2].cdb, "a1 8f 00 00 02 00 " + z);
            EXPECT_EQ(hex(std::span(bridge.sent[0].out).first(52)), c.block);
            EXPECT_TRUE(std::all_of(bridge.sent[0].out.begin() + 52, bridge.sent[0].out.end(),
                                    [](std::uint8_t b) { return b == 0; }));
            if (c.bytes) {
                EXPECT_EQ(data, bridge.drive.self_test_log);
            }
        }
}

// A self-test the drive refused (one already running) comes back with its NVMe status: a failure
// of the drive's, never a test started.
TEST(UsbBridgeTunnel, ARefusedSelfTestIsNoTestStarted) {
    Bridge bridge(Family::Jmicron);
    bridge.status_word = (0x1u << 25 | 0x1Du << 17);  // Device Self-test in progress
    auto tunnel = ub::tunnel(Family::Jmicron, bridge.executor());
    EXPECT_EQ(tunnel->nvme_admin(ps::kNvmeDeviceSelfTest, ps::kNvmeAllNamespaces, 0x1, {}), ps::ReadStatus::IoError);
    EXPECT_EQ(tunnel->tunnel_failure(), Failure::Status);
}

TEST(UsbBridgeTable, KnowsEachFamilyByItsIds) {
    struct Case {
        std::string name;
        ub::UsbId id;
        ub::SatProbe sat;
        std::optional<Family> tunnel;
    };
    using enum ub::SatProbe;
    const std::vector<Case> cases = {
        {"JMS583", {0x152d, 0x0583}, Silent, Family::Jmicron},
        {"JMS583 whatever it answered", {0x152d, 0x0583}, Answered, Family::Jmicron},
        {"JMS581 that answered no ATA PASS-THROUGH", {0x152d, 0x0581}, Silent, Family::Jmicron},
        {"JMS581 that answered ATA PASS-THROUGH", {0x152d, 0x0581}, Answered, std::nullopt},
        {"JMS581 that udev has no record of yet, or removable", {0x152d, 0xa581}, Unknown, std::nullopt},
        {"JMS583 that udev has no record of yet", {0x152d, 0xa583}, Unknown, Family::Jmicron},
        {"JMS581 by its other ID, with SAT", {0x152d, 0xb581}, Answered, std::nullopt},
        {"ASM2362", {0x174c, 0x2362}, Silent, Family::Asmedia},
        {"Samsung T7 Shield", {0x04e8, 0x61fb}, Silent, Family::Asmedia},
        {"RTL9210", {0x0bda, 0x9210}, Silent, Family::Realtek},
        {"Lexar on Realtek", {0x21c4, 0xb083}, Silent, Family::Realtek},
        {"Lexar on JMicron", {0x21c4, 0xb06a}, Silent, Family::Jmicron},
        {"an ASMedia SATA bridge", {0x174c, 0x55aa}, Silent, std::nullopt},
        {"a JMicron SATA bridge", {0x152d, 0x0578}, Answered, std::nullopt},
        {"an unknown enclosure", {0x1234, 0x5678}, Silent, std::nullopt},
        {"vendor and product swapped", {0x0583, 0x152d}, Silent, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ub::tunnel_for(c.id, c.sat), c.tunnel);
    }
}

// A second line for an ID already in the table would never be read.
TEST(UsbBridgeTable, EachIdHasOneLine) {
    std::set<std::uint32_t> seen;
    for (const auto& b : ub::known_bridges())
        EXPECT_TRUE(seen.insert(std::uint32_t{b.id.vendor} << 16 | b.id.product).second)
            << std::hex << b.id.vendor << ":" << b.id.product;
}

// The engine's scan and the helper each find the tunnel of the bridge above a disk for themselves,
// from the same table: a USB disk of the fake machine, behind bridges of other IDs, with what
// udev's ATA probe left in its record (none: udev has no record of the disk), fixed or removable.
// A JMS581's tunnel is a hardware reset to a SATA drive: it is never the guess.
TEST(UsbBridgeTable, TheScanAndTheHelperFindTheSameTunnelAboveADisk) {
    const std::string usb_device = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/";
    const std::string udev_record = "udev/b8:32";
    const std::string silent = "E:ID_BUS=usb\nE:ID_USB_DRIVER=uas\n";
    const std::string smart = "E:ID_BUS=ata\nE:ID_ATA=1\nE:ID_ATA_FEATURE_SET_SMART=1\n";
    struct Case {
        std::string name;
        std::string vendor, product;
        std::optional<std::string> record;
        bool removable;
        std::optional<Family> tunnel;
        std::string kind;  // the drive's health support
        std::string why;   // why the helper finds no tunnel
        std::string sat;   // why the helper sends no ATA PASS-THROUGH to the disk
    };
    const std::string sata_or_nvme =
        "is behind a bridge that carries SATA or NVMe drives, and nothing shows its drive is NVMe";
    const std::string no_sat = "is behind a USB bridge that udev hasn't seen answer ATA pass-through";
    const std::string as_ata = "answered ATA pass-through: its drive is read as ATA";
    const std::vector<Case> cases = {
        {"a Realtek bridge, as recorded", "0bda", "9210", silent, false, Family::Realtek, "nvme", "", no_sat},
        {"an ASMedia bridge", "174c", "2362", silent, false, Family::Asmedia, "nvme", "", no_sat},
        {"a fixed JMS581 on which udev's probe found no ATA drive", "152d", "0581", silent, false, Family::Jmicron,
         "nvme", "", no_sat},
        {"a JMS581 carrying a SATA drive with SMART", "152d", "0581", smart, false, std::nullopt, "ata", as_ata, ""},
        {"a JMS581 carrying a SATA drive without SMART", "152d", "a581", "E:ID_BUS=ata\nE:ID_ATA=1\n", false,
         std::nullopt, "none", as_ata, ""},
        {"a JMS581 whose drive udev's probe says is ATA", "152d", "b581", "E:ID_BUS=ata\n", false, std::nullopt, "none",
         as_ata, ""},
        // Neither ATA nor NVMe where udev's probe didn't run: never the tunnel on a guess.
        {"a JMS581 that udev has no record of", "152d", "0581", std::nullopt, false, std::nullopt, "none", sata_or_nvme,
         no_sat},
        {"a removable JMS581, which udev never probes", "152d", "0581", silent, true, std::nullopt, "none",
         sata_or_nvme, no_sat},
        {"a Realtek bridge that udev has no record of", "0bda", "9210", std::nullopt, false, Family::Realtek, "nvme",
         "", no_sat},
        {"an unknown bridge", "1209", "0001", silent, false, std::nullopt, "none",
         "is behind a USB bridge with no tunnel (1209:0001)", no_sat},
        {"an unknown bridge that answered SAT", "152D", "0578", smart, false, std::nullopt, "ata",
         "is behind a USB bridge with no tunnel (152d:0578)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::MachineCopy machine;
        machine.write(usb_device + "idVendor", c.vendor + "\n");
        machine.write(usb_device + "idProduct", c.product + "\n");
        if (!c.record)
            std::filesystem::remove(machine.path() + "/" + udev_record);
        else
            machine.write(udev_record, *c.record);
        const auto block = std::filesystem::canonical(machine.path() + "/sys/block/sdc");
        machine.write(
            std::filesystem::relative(block, std::filesystem::canonical(machine.path())).string() + "/removable",
            c.removable ? "1\n" : "0\n");
        const platform::os::Roots roots = machine.roots();
        std::optional<model::Drive> drive;
        for (const auto& d : system::scan(roots))
            if (d.id == "sdc") drive = d;
        ASSERT_TRUE(drive);
        EXPECT_EQ(model::to_string(drive->health_support.kind), c.kind);
        const auto& support = drive->health_support;
        EXPECT_EQ(support.bridge ? std::optional(std::string(model::to_string(*support.bridge))) : std::nullopt,
                  c.tunnel ? std::optional(std::string(ub::name(*c.tunnel))) : std::nullopt);
        // The scan decides what the tunnel carries: only JMicron's passes a self-test.
        EXPECT_EQ(support.bridge_self_test, c.tunnel == ub::Family::Jmicron);

        const ub::DiskBridge found = ub::bridge_of_disk(8, 32, roots.sys, roots.udev);
        EXPECT_EQ(found.family, c.tunnel);
        EXPECT_EQ(found.why, c.why);
        EXPECT_EQ(found.prove_nvme, c.vendor == "152d" && c.product.ends_with("581"));
        EXPECT_EQ(ub::sat_refusal_of_disk(8, 32, roots.sys, roots.udev), c.sat);
    }
    // A disk on no USB device, and a number no disk has.
    EXPECT_EQ(ub::bridge_of_disk(8, 0, fake::machine().sys, fake::machine().udev).why, "isn't on USB");
    EXPECT_EQ(ub::bridge_of_disk(8, 240, fake::machine().sys, fake::machine().udev).why,
              "isn't a disk the kernel lists");
    EXPECT_EQ(ub::sat_refusal_of_disk(8, 0, fake::machine().sys, fake::machine().udev), "");
}

// A bridge that carries SATA or NVMe drives is asked, before anything of its tunnel, the ATA
// IDENTIFY udev's own probe sends: only a refusal lets the tunnel through; a drive that answered is
// SATA, and any other end shows nothing. Either way no tunnel block is sent, on any later command.
TEST(UsbBridgeTunnel, ABridgeThatMayCarrySataIsAskedFirst) {
    const std::string identify = "a1 08 0e 00 01 00 00 00 00 ec 00 00";
    ScsiResult answered;
    answered.transferred = 512;
    struct Case {
        std::string name;
        ScsiResult identify;
        Failure failure;
    };
    const std::vector<Case> cases = {
        {"a SATA drive answers", answered, Failure::Sata},
        {"the bridge refuses: NVMe", refused(), Failure::None},
        {"the bridge doesn't answer in time", transport(ps::ReadStatus::Timeout), Failure::Unproven},
        {"a SATA drive that failed the command",
         [] {
             ScsiResult r;
             r.status = ps::kCheckCondition;
             r.sense_key = 0x0B;  // ABORTED COMMAND
             return r;
         }(),
         Failure::Unproven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge bridge(Family::Jmicron);
        bridge.answer_at[0] = c.identify;
        auto tunnel = ub::tunnel(Family::Jmicron, bridge.executor(), true);
        Bytes page;
        for (int round = 0; round < 2; ++round) {
            const ps::ReadStatus rc = read(*tunnel, Read::Log, page);
            EXPECT_EQ(tunnel->tunnel_failure(), c.failure);
            EXPECT_EQ(rc == ps::ReadStatus::Success, c.failure == Failure::None);
        }
        ASSERT_FALSE(bridge.sent.empty());
        EXPECT_EQ(bridge.sent[0].cdb, identify);
        EXPECT_EQ(bridge.sent[0].dir, Direction::In);
        // Asked once; the tunnel's own blocks only after a refusal, its three per read.
        EXPECT_EQ(bridge.sent.size(), c.failure == Failure::None ? 7u : 1u);
        if (c.failure == Failure::None) {
            EXPECT_EQ(page, bridge.drive.log);
        }
    }
    // A bridge whose ID says NVMe is never asked.
    Bridge jms583(Family::Jmicron);
    Bytes page;
    EXPECT_EQ(read(*ub::tunnel(Family::Jmicron, jms583.executor()), Read::Log, page), ps::ReadStatus::Success);
    EXPECT_EQ(jms583.sent.size(), 3u);
}

// The probe's keys in a udev record, and what they say.
TEST(UsbBridgeTable, ReadsWhatUdevsAtaProbeFound) {
    using enum ub::SatProbe;
    struct Case {
        std::optional<std::string> record;
        bool removable;
        ub::SatProbe sat;
    };
    const std::vector<Case> cases = {
        {"E:ID_BUS=usb\nE:ID_MODEL=X\n", false, Silent},
        {"E:ID_BUS=usb\nE:ID_MODEL=X\n", true, Unknown},
        {std::nullopt, false, Unknown},
        {"E:ID_ATA=1\n", true, Answered},
        {"S:disk/by-id/ata-X\nE:ID_BUS=ata\n", false, Answered},
        {"E:ID_ATA_FEATURE_SET_SMART=0\n", false, Answered},
        {"E:ID_ATA=0\nE:ID_BUS=atapi\nE:XID_ATA=1\n", false, Silent},
        {"ID_ATA=1\n", false, Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.value_or("(no record)"));
        const auto keys = c.record ? std::optional(ub::ata_probe_keys(*c.record)) : std::nullopt;
        EXPECT_EQ(ub::sat_probe(keys, c.removable), c.sat);
    }
}

TEST(UsbBridgeTable, FamilyNamesReadBack) {
    for (Family f : {Family::Jmicron, Family::Asmedia, Family::Realtek}) EXPECT_EQ(ub::family_named(ub::name(f)), f);
    EXPECT_EQ(ub::name(Family::Asmedia), "ASMedia");
    EXPECT_FALSE(ub::family_named("asmedia"));
    EXPECT_FALSE(ub::family_named(""));
}

}  // namespace platform_usb_bridge_test
