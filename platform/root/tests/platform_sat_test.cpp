// SPDX-License-Identifier: GPL-3.0-or-later
// ATA PASS-THROUGH: the command block each ATA command of the health read becomes, byte by byte as
// SAT lays it out, and what the sense data that comes back says of the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "root_tests/sat_commands.hpp"
#include "root/health_read.hpp"
#include "root/sat.hpp"

namespace platform_sat_test {

namespace ps = zelvar::platform::root;
namespace pages = ps::pages;
using ps::ScsiResult;

using zelvar::platform::test_util::sent_through_sat;
using zelvar::platform::test_util::ungrouped;

// Each ATA command of the table: ATA PASS-THROUGH (16), PIO data-in (protocol 4) counted in blocks
// of the count register, or non-data (3) with CK_COND for the registers.
TEST(SatCommandBlock, EachAtaCommandOfTheHealthRead) {
    // Bytes 0 to 15, grouped: opcode, protocol, flags, features, count, LBA low, mid and high,
    // device, command, control.
    const std::vector<std::pair<pages::Command, std::string>> cases = {
        {pages::Command::CheckPowerMode, "85 06 20 0000 0000 0000 0000 0000 00 e5 00"},
        {pages::Command::SmartReadData, "85 08 0e 00d0 0001 0000 004f 00c2 00 b0 00"},
        {pages::Command::SmartReadThresholds, "85 08 0e 00d1 0001 0000 004f 00c2 00 b0 00"},
        {pages::Command::SmartReturnStatus, "85 06 20 00da 0000 0000 004f 00c2 00 b0 00"},
        {pages::Command::IdentifyDevice, "85 08 0e 0000 0001 0000 0000 0000 00 ec 00"},
        // READ LOG EXT, 48-bit (EXTEND): the log's address in LBA low, one page, the first in LBA mid.
        {pages::Command::LogDirectory, "85 09 0e 0000 0001 0000 0000 0000 00 2f 00"},
        {pages::Command::ExtendedSelfTestLogAta, "85 09 0e 0000 0001 0007 0000 0000 00 2f 00"},
    };
    for (const auto& [command, block] : cases) {
        const pages::CommandInfo& c = pages::info(command);
        SCOPED_TRACE(std::string(c.name));
        std::vector<std::uint8_t> data(c.bytes);
        const auto sent = sent_through_sat([&](ps::Device& device) {
            std::size_t got = 0;
            ps::AtaRegs back;
            device.ata(pages::ata_regs(c), data, got, c.registers, back);
        });
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].block, ungrouped(block));
        EXPECT_EQ(sent[0].dir, c.bytes ? ps::Direction::In : ps::Direction::None);
    }
    // A page of the extended log past the first: its number in LBA bits 39:32 and 15:8.
    const auto later_page = sent_through_sat([&](ps::Device& device) {
        std::vector<std::uint8_t> data(512);
        std::size_t got = 0;
        ps::AtaRegs back;
        device.ata(pages::ata_regs(pages::info(pages::Command::ExtendedSelfTestLogAta), 0x0102), data, got, false,
                   back);
    });
    ASSERT_EQ(later_page.size(), 1u);
    EXPECT_EQ(later_page[0].block, ungrouped("85 09 0e 0000 0001 0007 0102 0000 00 2f 00"));
    // A 48-bit command's high-order bytes go before each field's low one.
    ps::AtaRegs wide;
    wide.extend = true;
    wide.command = 0x2F;
    wide.count = 0x02;
    wide.count_ext = 0x01;
    wide.lba_low = 0x07;
    wide.lba_low_ext = 0xA1;
    wide.lba_mid = 0x03;
    wide.lba_mid_ext = 0xB2;
    wide.lba_high_ext = 0xC3;
    wide.features_ext = 0xD4;
    std::vector<std::uint8_t> pages(512 * 0x102);
    const auto sent = sent_through_sat([&](ps::Device& device) {
        std::size_t got = 0;
        ps::AtaRegs back;
        device.ata(wide, pages, got, false, back);
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].block, ungrouped("85 09 0e d400 0102 a107 b203 c300 00 2f 00"));
    // It answers no NVMe command, and sends nothing for one.
    bool asked = false;
    auto device = ps::sat::device([&](auto, auto, auto) {
        asked = true;
        return ScsiResult{};
    });
    std::vector<std::uint8_t> page(512);
    EXPECT_EQ(device->nvme_admin(0x02, 0xFFFFFFFF, 0x007F0002, page), ps::ReadStatus::Unsupported);
    EXPECT_FALSE(asked);
}

// A CHECK CONDITION whose sense data is `bytes`, with its key as the SCSI layer read it.
ScsiResult check_condition(std::vector<std::uint8_t> bytes) {
    ScsiResult r;
    r.status = ps::kCheckCondition;
    std::copy(bytes.begin(), bytes.end(), r.sense.begin());
    r.sense_length = bytes.size();
    if (const auto s = ps::decode_sense(std::span(r.sense).first(r.sense_length))) r.sense_key = s->key;
    return r;
}

TEST(SatOutcome, TheSenseDataSaysWhatTheCommandCameTo) {
    // Descriptor format, recovered error, with the ATA Return descriptor (09h): error, count, LBA low,
    // mid and high, device, status.
    const std::vector<std::uint8_t> ata_return = {0x09, 0x0c, 0x00, 0x00, 0x00, 0xff, 0x00,
                                                  0x01, 0x00, 0x4f, 0x00, 0xc2, 0x40, 0x50};
    auto descriptor = [&](std::uint8_t key, std::vector<std::uint8_t> descriptors) {
        std::vector<std::uint8_t> s = {0x72, key, 0x00, 0x1d, 0, 0, 0, static_cast<std::uint8_t>(descriptors.size())};
        s.insert(s.end(), descriptors.begin(), descriptors.end());
        return check_condition(s);
    };
    auto with_status = [&](std::uint8_t status) {
        auto d = ata_return;
        d[13] = status;
        return d;
    };
    // Another descriptor (00h, information) before the ATA Return descriptor.
    std::vector<std::uint8_t> two = {0x00, 0x0a, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    two.insert(two.end(), ata_return.begin(), ata_return.end());
    ScsiResult lost;
    lost.rc = ps::ReadStatus::Timeout;
    ScsiResult busy;
    busy.status = 0x08;

    struct Case {
        std::string name;
        ScsiResult answer;
        bool want_regs;
        ps::ReadStatus rc;
        std::uint8_t count = 0, lba_mid = 0, status = 0;  // the registers that came back
    };
    const std::vector<Case> cases = {
        {"good, no registers asked", ScsiResult{}, false, ps::ReadStatus::Success},
        {"registers asked, none came", ScsiResult{}, true, ps::ReadStatus::Unsupported},
        {"descriptor format, recovered error", descriptor(0x01, ata_return), true, ps::ReadStatus::Success, 0xff, 0x4f,
         0x50},
        {"after another descriptor", descriptor(0x01, two), true, ps::ReadStatus::Success, 0xff, 0x4f, 0x50},
        {"no sense key with registers", descriptor(0x00, ata_return), true, ps::ReadStatus::Success, 0xff, 0x4f, 0x50},
        {"the device's error bit", descriptor(0x01, with_status(0x51)), true, ps::ReadStatus::IoError, 0xff, 0x4f,
         0x51},
        {"aborted command with registers", descriptor(0x0b, ata_return), true, ps::ReadStatus::IoError, 0xff, 0x4f,
         0x50},
        {"illegal request, no registers", descriptor(0x05, {}), false, ps::ReadStatus::IoError},
        {"a descriptor cut short", descriptor(0x01, {0x09, 0x0c, 0x00, 0x00}), true, ps::ReadStatus::Unsupported},
        // Fixed format: error, status, device, count in the information field; LBA in the
        // command-specific one.
        {"fixed format", check_condition({0x70, 0x00, 0x01, 0x00, 0x50, 0x40, 0xff, 0x0a, 0, 0x00, 0x4f, 0xc2}), true,
         ps::ReadStatus::Success, 0xff, 0x4f, 0x50},
        {"sense in no format", check_condition({0x12, 0x34}), false, ps::ReadStatus::IoError},
        {"another status", busy, false, ps::ReadStatus::IoError},
        {"lost on its way", lost, false, ps::ReadStatus::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps::AtaRegs out;
        EXPECT_EQ(ps::sat::outcome(c.answer, c.want_regs, out), c.rc);
        EXPECT_EQ(out.count, c.count);
        EXPECT_EQ(out.lba_mid, c.lba_mid);
        EXPECT_EQ(out.status, c.status);
    }
}

}  // namespace platform_sat_test
