// SPDX-License-Identifier: GPL-3.0-or-later
// The health read through the helper's pages: what the helper prints for a read reads back into the
// engine's reads as the drive's own, and text that isn't the helper's is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoding/ata.hpp"
#include "devices/helper_pages.hpp"
#include "core_tests/helper_read_util.hpp"
#include "test_helpers/helper_requests.hpp"

namespace system_helper_pages_test {

using namespace zelvar;
using namespace zelvar::testing;
namespace ps = platform::root;
namespace pages = platform::root::pages;
using Kind = pages::Kind;
using Clock = std::chrono::steady_clock;

namespace {

// The whole message expected, not a part of it: the test compares it for equality when the SMART
// read fails and the IDENTIFY page shows SMART supported but not enabled.
constexpr const char* kSmartOff =
    "SMART is switched off on this drive, and Linux lets only an administrator switch it on";

// IDENTIFY data of a drive that has SMART but has it switched off.
std::vector<std::uint8_t> smart_off_identify() {
    ata::Identify id;
    id.model = "Quiet Disk";
    // Both flags are needed. Supported but not enabled is what turns a failed SMART read into the
    // kSmartOff message instead of the plain I/O error.
    id.smart_supported = true;
    id.smart_enabled = false;
    return to_bytes(id);
}

// Gives the first part that differs, or an empty string when all four agree, so a failing
// comparison with "" prints which page was lost on the way.
std::string same_ata(const health::RawHealth::Ata& a, const health::RawHealth::Ata& b) {
    if (a.smart_data != b.smart_data) return "smart data differs";
    if (a.thresholds != b.thresholds) return "thresholds differ";
    if (a.identify != b.identify) return "identify differs";
    if (a.threshold_exceeded != b.threshold_exceeded) return "return status differs";
    return {};
}

// Keeps the order in which the commands were recorded, so comparing the result with a list checks
// the sequence as well as the set.
std::vector<std::string> names(const pages::Recording& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.emplace_back(pages::info(e.command).name);
    return out;
}

// ---------------------------------------------------------------- the read and its pages

TEST(HelperPages, AtaReadsComeBackThroughThePrintedPages) {
    struct Case {
        const char* name;
        std::function<void(fake::Script&)> set;
        std::vector<std::string> commands;  // what the helper sends
        const char* error;                  // how the read through its pages fails; none: as the direct read
    };
    // The order counts: the test compares these names one by one with the commands recorded.
    const std::vector<std::string> normal{"smart-read-data", "smart-read-thresholds", "smart-return-status",
                                          "identify-device"};
    // Once the SMART data can't be read, thresholds and status are skipped, but IDENTIFY is still
    // sent: its page is what tells a drive with SMART switched off from one that reported an
    // error.
    const std::vector<std::string> failed{"smart-read-data", "identify-device"};
    const Case cases[] = {
        {"every page", [](fake::Script&) {}, normal, nullptr},
        {"short identify, no thresholds, threshold exceeded",
         [](fake::Script& s) {
             // Only 100 bytes of the page arrive. Such a page is recorded as an Underrun together
             // with its bytes, and those must survive printing and parsing to match the direct
             // read.
             s.identify_bytes = 100;
             s.thresholds = ps::ReadStatus::IoError;
             s.exceeded = true;
         },
         normal, nullptr},
        {"status and identify fail",
         [](fake::Script& s) {
             // Only the SMART data is essential. With both the status and IDENTIFY failing, the
             // direct read and the replayed one must still succeed, and agree on what is absent.
             s.status = ps::ReadStatus::Timeout;
             s.identify = ps::ReadStatus::IoError;
             s.identify_bytes = 0;
         },
         normal, nullptr},
        // The direct route switches SMART on and reads again; the helper never changes a drive.
        {"the SMART read fails",
         [](fake::Script& s) {
             // Results are given in turn: the first SMART read fails and the second would succeed.
             // The direct read gets that far, while the helper reads once and records the failure.
             s.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::Success};
         },
         failed, "Reading ATA SMART data failed: the drive reported an error"},
        {"SMART switched off",
         [](fake::Script& s) {
             // The same results as in the case before; only the IDENTIFY page differs, so it alone
             // accounts for the different message.
             s.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::Success};
             s.identify_page = smart_off_identify();
         },
         failed, kSmartOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each route has a script of its own, set up alike. A script hands out its results in turn
        // and counts what it was sent, so with a shared one the direct read would spend the
        // helper's results and add its own SMART ENABLE to the count checked below.
        fake::Script direct_script, helper_script;
        c.set(direct_script);
        c.set(helper_script);
        auto direct = system::smart::read_ata(
            access(std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(direct_script))), entry_of("sda"));
        // The direct read has to succeed even in the cases with an `error`: there it gets its data
        // from the second SMART read.
        ASSERT_TRUE(direct) << direct.error().message();

        // No power mode is given because this request doesn't set if_awake: CHECK POWER MODE isn't
        // sent, and none of the expected lists names it.
        PoweredDevice device(helper_script, std::nullopt);
        const std::string text = pages::print(pages::record(device, ata_request("/dev/sdzzq")));
        EXPECT_EQ(helper_script.enables, 0);
        std::string why;
        auto rec = zelvar::platform::devices::helper_pages::parse(text, why);
        ASSERT_TRUE(rec && rec->size() == 1) << why << "\n" << text;
        EXPECT_EQ(names(rec->front()), c.commands);
        // Printing what was parsed must give the same text again, so parsing drops nothing that
        // printing writes.
        EXPECT_EQ(pages::print(rec->front()), text);
        // The replay stands in for the drive, answering from the parsed pages, so the engine's own
        // read_ata runs unchanged over both routes.
        auto replayed = system::smart::read_ata(
            access(std::make_shared<OneDevice>(zelvar::platform::devices::helper_pages::replay(rec->front()))),
            entry_of("sda"));
        if (c.error) {
            ASSERT_FALSE(replayed);
            EXPECT_EQ(replayed.error().message(), c.error);
        } else {
            ASSERT_TRUE(replayed) << replayed.error().message();
            EXPECT_EQ(same_ata(*direct, *replayed), "");
        }
    }
}

TEST(HelperPages, NvmeReadsComeBackThroughThePrintedPages) {
    struct Case {
        const char* name;
        // CDW10 is enough to tell the three commands apart: 0x007f0002 is the health log, 0x01
        // Identify Controller and 0x00 Identify Namespace. In the log's value the low byte is the
        // page and 0x7f the count of dwords less one: (127 + 1) * 4 = 512 bytes.
        std::map<std::uint32_t, ps::ReadStatus> fail;  // by CDW10
        std::vector<std::string> sent;
    };
    // The log decides whether the read goes on: when it fails, nothing more is sent. A failed
    // identify doesn't stop the one after it.
    const Case cases[] = {
        {"every page",
         {},
         {"nvme 02 ns=ffffffff cdw10=007f0002 len=512", "nvme 06 ns=00000000 cdw10=00000001 len=4096",
          "nvme 06 ns=00000003 cdw10=00000000 len=4096"}},
        {"identify fails",
         {{0x01, ps::ReadStatus::IoError}, {0x00, ps::ReadStatus::Unsupported}},
         {"nvme 02 ns=ffffffff cdw10=007f0002 len=512", "nvme 06 ns=00000000 cdw10=00000001 len=4096",
          "nvme 06 ns=00000003 cdw10=00000000 len=4096"}},
        {"the log fails", {{0x007f0002, ps::ReadStatus::IoError}}, {"nvme 02 ns=ffffffff cdw10=007f0002 len=512"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script s;
        s.nvme_fail = c.fail;
        fake::FakeDevice device(s);
        // The disk's own namespace, as the request names it.
        const auto rec0 = pages::record(device, nvme_request("/dev/nvme0", 3));
        // Checked before the replay, so the log holds just what recording sent to the device.
        EXPECT_EQ(s.log, c.sent);
        std::string why;
        auto rec = zelvar::platform::devices::helper_pages::parse(pages::print(rec0), why);
        ASSERT_TRUE(rec) << why;
        // The namespace travels in the block's heading, after the device path, and must come back
        // from there.
        EXPECT_EQ(rec->front().request.nsid, 3u);
        // Replayed for a disk of namespace 3, every page comes back as it was read.
        auto replay = zelvar::platform::devices::helper_pages::replay(rec->front());
        // Walks the entries as first recorded, not the parsed ones, so anything lost in printing
        // or parsing shows up here.
        for (const auto& e : rec0.entries) {
            const auto& ci = pages::info(e.command);
            // Filled with a marker first, so a page that the replay reports as read but never
            // writes doesn't match the recorded data.
            std::vector<std::uint8_t> page(ci.bytes, 0xEE);
            // The replay is asked with the namespace each command was sent with: 3 for Identify
            // Namespace, ffffffff for the health log and 0 for Identify Controller, as in the
            // `sent` lists above.
            const std::uint32_t nsid = e.command == pages::Command::IdentifyNamespace ? 3
                                       : e.command == pages::Command::SmartLog        ? ps::kNvmeAllNamespaces
                                                                                      : 0;
            EXPECT_EQ(replay->nvme_admin(ci.opcode, nsid, ci.cdw10, page), e.result);
            // Only successful commands have a page to compare; the parser refuses a failed NVMe
            // command that carries data.
            if (e.result == ps::ReadStatus::Success) {
                EXPECT_EQ(page, e.data);
            }
        }
    }
}

TEST(HelperPages, IfAwakeAsksThePowerModeFirstAndStopsInStandby) {
    struct Case {
        // The count register the drive answers with; without one, the drive doesn't support CHECK
        // POWER MODE.
        std::optional<std::uint8_t> count;
        // Either 1, when the read stops after CHECK POWER MODE, or 5, when the four commands of an
        // ordinary ATA read follow it.
        std::size_t commands;
    };
    // Standby counts end the read; active, idle and a drive that can't say go on.
    const Case cases[] = {{0x00, 1}, {0x01, 1}, {0x40, 1}, {0x41, 1}, {0xFF, 5}, {0x80, 5}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? int(*c.count) : -1);
        fake::Script s;
        PoweredDevice device(s, c.count);
        auto rec = pages::record(device, ata_request("/dev/sdzzq", true));
        ASSERT_EQ(rec.entries.size(), c.commands);
        EXPECT_EQ(rec.entries[0].command, pages::Command::CheckPowerMode);
        EXPECT_EQ(rec.left_asleep(), c.commands == 1);
        std::string why;
        auto back = zelvar::platform::devices::helper_pages::parse(pages::print(rec), why);
        ASSERT_TRUE(back) << why;
        // The heading must carry the condition too, or a parsed block couldn't be matched to the
        // request that was made.
        EXPECT_TRUE(back->front().request.if_awake);
        // The engine's own CHECK POWER MODE is answered with the registers the helper saw.
        auto dev = zelvar::platform::devices::helper_pages::replay(back->front());
        ps::AtaRegs in, out;
        in.command = ps::kCheckPowerMode;
        // Starts at something other than 0, so the last check proves that the replay sets it: this
        // command transfers no data.
        std::size_t got = 7;
        const ps::ReadStatus rc = dev->ata(in, {}, got, true, out);
        EXPECT_EQ(rc, c.count ? ps::ReadStatus::Success : ps::ReadStatus::Unsupported);
        if (c.count) {
            EXPECT_EQ(out.count, *c.count);
        }
        EXPECT_EQ(got, 0u);
    }
}

TEST(HelperPages, OneTextHoldsABlockForEachDriveAndACutTextItsWholeBlocks) {
    fake::Script s;
    fake::FakeDevice nvme(s);
    // A count of 0x00 means standby, so the second block of the text ends after its power mode
    // check.
    PoweredDevice asleep(s, 0x00);
    pages::Recording gone, late;
    gone.request = ata_request("/dev/sdzzb");
    gone.ending = pages::Ending::Gone;
    late.request = ata_request("/dev/sdzzc", true);
    late.ending = pages::Ending::OutOfTime;
    late.entries.push_back(pages::send(asleep, pages::Command::CheckPowerMode, 0));
    // The device answered 0x00, standby. The count is changed to 0xFF, active, so that the block
    // is of a drive that was awake when the time ran out, not of one left asleep.
    late.entries.back().registers->count = 0xFF;
    const std::string text = pages::print(pages::record(nvme, nvme_request("/dev/nvme7", 2))) +
                             pages::print(pages::record(asleep, ata_request("/dev/sdzza", true))) + pages::print(gone) +
                             pages::print(late);
    std::string why;
    const auto all = zelvar::platform::devices::helper_pages::parse(text, why);
    ASSERT_TRUE(all) << why;
    // The blocks come back in the order they were printed; the checks below index them, so the
    // size is asserted first.
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].request, nvme_request("/dev/nvme7", 2));
    EXPECT_TRUE((*all)[1].left_asleep());
    EXPECT_EQ((*all)[2].opened(), ps::ReadStatus::NoDevice);
    EXPECT_EQ((*all)[3].ending, pages::Ending::OutOfTime);
    // What the helper didn't get to before its time was up answers as timed out.
    auto dev = zelvar::platform::devices::helper_pages::replay((*all)[3]);
    std::vector<std::uint8_t> page(512);
    std::size_t got = 0;
    ps::AtaRegs back;
    EXPECT_EQ(dev->ata(pages::ata_regs(pages::info(pages::Command::SmartReadData)), page, got, false, back),
              ps::ReadStatus::Timeout);
    // A command outside the table, as SMART ENABLE, is never answered from the pages.
    EXPECT_EQ(dev->ata(ps::smart_regs(ps::kSmartEnable), {}, got, false, back), ps::ReadStatus::NotPermitted);

    // Cut inside the third block, the text still gives the first two.
    const std::string cut = text.substr(0, text.find("gone\n") - 3);
    // The cut falls three characters before "gone", within the third block's heading. whole_blocks
    // drops that block and the one after it, leaving text that parses.
    const auto whole =
        zelvar::platform::devices::helper_pages::parse(zelvar::platform::devices::helper_pages::whole_blocks(cut), why);
    ASSERT_TRUE(whole) << why;
    EXPECT_EQ(whole->size(), 2u);
    // Without whole_blocks the same text is refused outright: parse doesn't return the good blocks
    // ahead of a broken one.
    EXPECT_FALSE(zelvar::platform::devices::helper_pages::parse(cut, why));
}

TEST(HelperPages, TimeUpStopsTheReadAndAShortAtaPageIsNoSuccess) {
    fake::Script s;
    fake::FakeDevice device(s);
    pages::ReadOptions options;
    // The deadline has passed by the time recording starts, so not even the first command may
    // reach the drive.
    options.deadline = Clock::now();
    const auto rec = pages::record(device, ata_request("/dev/sdzza"), options);
    EXPECT_TRUE(rec.entries.empty());
    EXPECT_EQ(rec.ending, pages::Ending::OutOfTime);
    EXPECT_TRUE(s.ata_commands.empty());

    s.identify_bytes = 100;
    // The bytes that came are kept, but the result must not be Success: the parser refuses a
    // successful ATA page that is too short, so the helper's own text would be rejected.
    const auto e = pages::send(device, pages::Command::IdentifyDevice, 0);
    EXPECT_EQ(e.result, ps::ReadStatus::Underrun);
    EXPECT_EQ(e.data.size(), 100u);
}

TEST(HelperPages, TextThatIsNotTheHelpersIsRefused) {
    // Two hex digits for each byte: 1024 digits make a 512-byte page and 8192 a 4096-byte one.
    const std::string zero512(1024, '0'), zero4096(8192, '0');
    // A heading holds the format number, the kind of read and the device path. Each command line
    // then has four fields: name, result as eight lower-case hex digits, data, and registers as
    // fourteen digits, with "-" where there is nothing.
    const std::string head = "halvora-read-health 5 ata /dev/sda\n";
    // An NVMe heading adds the namespace after the path.
    const std::string nvme = "halvora-read-health 5 nvme /dev/nvme0 1\n";
    // A bridged heading adds the bridge's name instead, and a failed command of such a read takes
    // a fifth field, the word for what went wrong in the tunnel.
    const std::string bridged = "halvora-read-health 5 usb-nvme /dev/sdb Realtek\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no ending", head + "smart-read-data 00000000 " + zero512 + " -\n"},
        {"last line cut", head + "end"},
        {"an ending alone", "end\n"},
        {"another format", "halvora-read-health 1 ata /dev/sda\nend\n"},
        {"a device it never reads", "halvora-read-health 5 ata /dev/sda1\nend\n"},
        {"two drives in one heading", "halvora-read-health 5 ata /dev/sda ata /dev/sdb\nend\n"},
        {"an NVMe command in ATA pages", head + "smart-log 00000000 " + zero512 + " -\nend\n"},
        {"an unknown command", head + "security-erase 00000000 - -\nend\n"},
        {"a command the helper doesn't send", head + "smart-enable 00000000 - -\nend\n"},
        {"a page too long", head + "smart-read-data 00000000 " + zero512 + "00 -\nend\n"},
        {"a successful ATA page too short", head + "smart-read-data 00000000 " + zero512.substr(2) + " -\nend\n"},
        {"a successful NVMe page without data", nvme + "smart-log 00000000 - -\nend\n"},
        {"a successful NVMe page too short", nvme + "identify-controller 00000000 " + zero512 + " -\nend\n"},
        {"a failed NVMe command with data", nvme + "smart-log e00002ca " + zero512 + " -\nend\n"},
        {"odd hex", head + "smart-read-data e00002ca 0 -\nend\n"},
        {"upper-case hex", head + "smart-read-data E00002CA - -\nend\n"},
        {"registers missing", head + "smart-return-status 00000000 - -\nend\n"},
        {"registers where none come", head + "smart-read-data e00002ca - 00000000000000\nend\n"},
        {"a short register set", head + "smart-return-status 00000000 - 004fc2\nend\n"},
        {"three fields", head + "smart-read-data e00002ca -\nend\n"},
        {"a block without its heading", head + "end\nsmart-read-data e00002ca - -\nend\n"},
        {"commands for a drive that isn't there", head + "smart-read-data e00002ca - -\ngone\n"},
        {"a bridge it doesn't know", "halvora-read-health 5 usb-nvme /dev/sdb Acme\nend\n"},
        {"a bridge named for an NVMe controller", "halvora-read-health 5 nvme /dev/nvme0 1 ASMedia\nend\n"},
        {"a bridged command without what failed", bridged + "smart-log e00002e7 - -\nend\n"},
        {"a bridged read without its bridge",
         "halvora-read-health 5 usb-nvme /dev/sdb\nsmart-log e00002e7 - - short\nend\n"},
        {"a failure the tunnel can't have", bridged + "smart-log e00002e7 - - broken\nend\n"},
        {"a page that came and failed", bridged + "smart-log 00000000 " + zero512 + " - short\nend\n"},
        {"too many commands", head +
                                  [] {
                                      std::string s;
                                      // The loop includes its bound, so it writes 9 +
                                      // kMaxExtendedSelfTestPages lines, one more than 8 +
                                      // kMaxExtendedSelfTestPages.
                                      for (std::size_t i = 0; i <= 8 + ps::kMaxExtendedSelfTestPages; ++i)
                                          s += "smart-read-data e00002ca - -\n";
                                      return s;
                                  }() +
                                  "end\n"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left by the case before can't pass for this
        // one's.
        std::string why;
        EXPECT_FALSE(zelvar::platform::devices::helper_pages::parse(c.text, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // A failed ATA read keeps what came before it failed; a disk behind no known bridge is refused
    // before any command.
    std::string why;
    // A bridged heading may lack the bridge's name only because no command follows; the case above
    // with a command line under such a heading is refused.
    EXPECT_TRUE(
        zelvar::platform::devices::helper_pages::parse("halvora-read-health 5 usb-nvme /dev/sdb\nrefused\n", why))
        << why;
    // Two blocks that are incomplete yet valid: a failed ATA read that kept two bytes, and an NVMe
    // read whose time ran out before Identify Namespace. A page may be missing after out-of-time,
    // but those present must have their full length.
    EXPECT_TRUE(zelvar::platform::devices::helper_pages::parse(
        head + "smart-read-data e00002ca 0000 -\nend\n" + nvme + "smart-log 00000000 " + zero512 +
            " -\nidentify-controller 00000000 " + zero4096 + " -\nout-of-time\n",
        why))
        << why;
}

}  // namespace

}  // namespace system_helper_pages_test
