// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's command table: each command byte by byte as it leaves for the drive (the NVMe
// admin command's fields; the ATA PASS-THROUGH block SAT lays out), and the self-test verb's
// arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "root_tests/sat_commands.hpp"
#include "test_main/root_only.hpp"
#include "root/helper_text.hpp"
#include "posix/process.hpp"
#include "root/sat.hpp"
#include "root/self_test.hpp"
#include "test_helpers/staged_for_user.hpp"
#include "test_helpers/paths.hpp"

namespace platform_self_test_table_test {

namespace ps = zelvar::platform::root;
namespace st = ps::self_test;
namespace pages = ps::pages;

using zelvar::platform::test_util::sent_through_sat;
using zelvar::platform::test_util::ungrouped;

TEST(SelfTestTable, EachAtaCommandThroughAtaPassThrough) {
    // Bytes 0 to 15, grouped: opcode, protocol, flags, features, count, LBA low, mid and high,
    // device, command, control. The tests' commands carry no data (non-data, protocol 3); the log
    // is PIO data-in of one block.
    const std::vector<std::pair<st::Command, std::string>> cases = {
        {st::Command::AtaShort, "85 06 00 00d4 0000 0001 004f 00c2 00 b0 00"},
        {st::Command::AtaExtended, "85 06 00 00d4 0000 0002 004f 00c2 00 b0 00"},
        {st::Command::AtaConveyance, "85 06 00 00d4 0000 0003 004f 00c2 00 b0 00"},
        {st::Command::AtaAbort, "85 06 00 00d4 0000 007f 004f 00c2 00 b0 00"},
        {st::Command::AtaLog, "85 08 0e 00d5 0001 0006 004f 00c2 00 b0 00"},
    };
    for (const auto& [command, block] : cases) {
        SCOPED_TRACE(std::string(st::info(command).name));
        st::Outcome o;
        const auto sent = sent_through_sat([&](ps::Device& device) { o = st::send(device, command); });
        EXPECT_EQ(o.result, ps::ReadStatus::Success);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].block, ungrouped(block));
        const bool log = command == st::Command::AtaLog;
        EXPECT_EQ(sent[0].dir, log ? ps::Direction::In : ps::Direction::None);
        EXPECT_EQ(sent[0].bytes, log ? 512u : 0u);
        EXPECT_EQ(o.data.size(), log ? 512u : 0u);
    }
}

// A controller that notes each admin command it is sent, and answers with `answer`.
class NvmeRecorder final : public ps::Device {
public:
    struct Sent {
        std::uint8_t opcode;
        std::uint32_t nsid, cdw10;
        std::size_t bytes;
    };
    std::vector<Sent> sent;
    ps::ReadStatus answer = ps::ReadStatus::Success;

    ps::ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                              std::span<std::uint8_t> data) override {
        sent.push_back({opcode, nsid, cdw10, data.size()});
        return answer;
    }
    ps::ReadStatus ata(const ps::AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool,
                       ps::AtaRegs&) override {
        transferred = 0;
        return ps::ReadStatus::Unsupported;
    }
};

TEST(SelfTestTable, EachNvmeCommandNamesTheWholeController) {
    struct Case {
        st::Command command;
        std::uint8_t opcode;
        std::uint32_t cdw10;
        std::size_t bytes;
    };
    // The log's dword count is zero-based: 564 bytes are 141 dwords, 8Ch.
    const std::vector<Case> cases = {
        {st::Command::NvmeShort, 0x14, 0x00000001, 0},
        {st::Command::NvmeExtended, 0x14, 0x00000002, 0},
        {st::Command::NvmeAbort, 0x14, 0x0000000F, 0},
        {st::Command::NvmeLog, 0x02, 0x008C0006, 564},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(st::info(c.command).name));
        NvmeRecorder device;
        const st::Outcome o = st::send(device, c.command);
        EXPECT_EQ(o.result, ps::ReadStatus::Success);
        ASSERT_EQ(device.sent.size(), 1u);
        EXPECT_EQ(device.sent[0].opcode, c.opcode);
        EXPECT_EQ(device.sent[0].nsid, 0xFFFFFFFFu);
        EXPECT_EQ(device.sent[0].cdw10, c.cdw10);
        EXPECT_EQ(device.sent[0].bytes, c.bytes);
        EXPECT_EQ(o.data.size(), c.bytes);
    }
    // A command the controller failed brings no page.
    NvmeRecorder failing;
    failing.answer = ps::ReadStatus::IoError;
    const st::Outcome o = st::send(failing, st::Command::NvmeLog);
    EXPECT_EQ(o.result, ps::ReadStatus::IoError);
    EXPECT_TRUE(o.data.empty());
}

TEST(SelfTestTable, AShortLogIsAnUnderrun) {
    auto device = ps::sat::device([](auto, auto, std::span<std::uint8_t> data) {
        ps::ScsiResult r;
        r.transferred = data.size() / 2;
        return r;
    });
    const st::Outcome o = st::send(*device, st::Command::AtaLog);
    EXPECT_EQ(o.result, ps::ReadStatus::Underrun);
    EXPECT_EQ(o.data.size(), 256u);
}

TEST(SelfTestArguments, OnlyOneDriveAndAnActionItsProtocolHas) {
    using A = st::Action;
    const std::vector<std::pair<std::vector<std::string>, std::optional<st::Request>>> cases = {
        {{"ata", "/dev/sda", "short"}, st::Request{pages::Kind::Ata, "/dev/sda", A::Short}},
        {{"ata", "/dev/sdab", "conveyance"}, st::Request{pages::Kind::Ata, "/dev/sdab", A::Conveyance}},
        {{"ata", "/dev/sda", "abort"}, st::Request{pages::Kind::Ata, "/dev/sda", A::Abort}},
        {{"nvme", "/dev/nvme0", "extended"}, st::Request{pages::Kind::Nvme, "/dev/nvme0", A::Extended}},
        {{"usb-nvme", "/dev/sdb", "short"}, st::Request{pages::Kind::UsbNvme, "/dev/sdb", A::Short}},
        // NVMe has no conveyance test.
        {{"nvme", "/dev/nvme0", "conveyance"}, std::nullopt},
        {{"usb-nvme", "/dev/sdb", "conveyance"}, std::nullopt},
        // The whole controller is tested: no namespace.
        {{"nvme", "/dev/nvme0", "1", "short"}, std::nullopt},
        {{"nvme", "/dev/nvme0n1", "short"}, std::nullopt},
        {{"ata", "/dev/sda1", "short"}, std::nullopt},
        {{"ata", "/dev/../dev/sda", "short"}, std::nullopt},
        {{"ata", "/dev/sda"}, std::nullopt},
        {{"ata", "/dev/sda", "Short"}, std::nullopt},
        {{"ata", "/dev/sda", "offline"}, std::nullopt},
        {{"ata", "/dev/sda", "short", "ata", "/dev/sdb", "short"}, std::nullopt},
        {{"ata", "/dev/sda", "if-awake"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [args, want] : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const auto got = st::parse_arguments(args);
        EXPECT_EQ(got, want);
        if (got) {
            EXPECT_EQ(st::arguments(*got), args);
        }
    }
}

TEST(SelfTestArguments, OnlyJmicronsTunnelPassesASelfTest) {
    using ps::usb_bridge::Family;
    EXPECT_EQ(st::bridge_refusal(Family::Jmicron), "");
    EXPECT_EQ(st::bridge_refusal(Family::Asmedia), "can't be sent a self-test: its ASMedia bridge can't pass one");
    EXPECT_EQ(st::bridge_refusal(Family::Realtek), "can't be sent a self-test: its Realtek bridge can't pass one");
}

// ---------------------------------------------------------------- the real program

struct HelperRun {
    int status = -2;
    std::string said;
};

HelperRun run_self_test(const std::vector<std::string>& args, bool as_nobody = false) {
    std::vector<std::string> a = args;
    std::string program = zelvar::testing::run_self_test_tool();
    // As "nobody", a copy that user may read, wherever the build lies.
    std::optional<zelvar::testing::StagedForUser> staged;
    if (as_nobody) {
        staged.emplace("nobody", std::vector<std::string>{program});
        if (staged->path().empty()) return {};
        a.insert(a.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                             *staged / std::filesystem::path(program).filename()});
        program = "/usr/bin/setpriv";
    }
    zelvar::platform::RunOptions opt;
    opt.errors = zelvar::platform::ErrorStream::separate;
    opt.timeout = std::chrono::milliseconds(40000);
    const auto r = zelvar::platform::run_process(program, a, opt);
    return {r.started && !r.timed_out ? r.exit_status : -2, r.err};
}

// What the helper refuses before it touches a drive: arguments outside its shapes (before it even
// looks at who runs it), anyone but root, a node that isn't there (a bridge that can't carry a
// self-test is refused unopened too, in the machine test, which has such bridges). It prints
// nothing but the one line that says why.
TEST(SelfTestProgram, Refusals) {
    const std::vector<std::vector<std::string>> shapes = {
        {},
        {"ata", "/dev/sda"},
        {"ata", "/dev/sda1", "short"},
        {"ata", "/dev/sda", "short", "short"},
        {"nvme", "/dev/nvme0", "1", "short"},
        {"nvme", "/dev/nvme0", "conveyance"},
        {"ata", "/dev/sda", "if-awake"},
        {"ata", "/dev/sda", "offline"},
        {"scsi", "/dev/sda", "short"},
    };
    for (const auto& args : shapes) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        const HelperRun r = run_self_test(args);
        EXPECT_EQ(r.status, pages::kExitRefused) << shown;
        EXPECT_NE(r.said.find("takes one drive"), std::string::npos) << shown << r.said;
    }
    if (::geteuid() != 0) {
        EXPECT_EQ(run_self_test({"ata", "/dev/sdzzq", "short"}).status, pages::kExitNotRoot);
        ZV_SKIP_ROOT_ONLY("not root: the refusals of a drive asked for as root");
    }
    EXPECT_EQ(run_self_test({"ata", "/dev/sdzzq", "short"}, true).status, pages::kExitNotRoot);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"ata", "/dev/sdzzq", "short"}, "halvora-run-self-test: /dev/sdzzq isn't there\n"},
        {{"nvme", "/dev/nvme9990", "abort"}, "halvora-run-self-test: /dev/nvme9990 isn't there\n"},
        {{"usb-nvme", "/dev/sdzzq", "short"}, "halvora-run-self-test: /dev/sdzzq isn't there\n"},
    };
    for (const auto& [args, said] : refused) {
        const HelperRun r = run_self_test(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.said, said);
    }
}

}  // namespace platform_self_test_table_test
