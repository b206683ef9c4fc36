// SPDX-License-Identifier: GPL-3.0-or-later
// The health read and its helper: the pages read back into the engine's reads, the transport's
// route to the helper when the kernel refuses this user, and the real program's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "ata.hpp"
#include "devices/helper_pages.hpp"
#include "fake_smart.hpp"
#include "linux_fake_tree.hpp"
#include "log_capture.hpp"
#include "os/polkit.hpp"
#include "platform_test_util.hpp"
#include "root_only.hpp"
#include "root_stand_in.hpp"
#include "posix/process.hpp"
#include "system/drive_scan.hpp"
#include "system/smart.hpp"

namespace platform_smart_helper_test {

using namespace zelvar;
namespace ps = platform::root;
namespace pages = platform::root::pages;
namespace ub = platform::root::usb_bridge;
using Kind = pages::Kind;
using Clock = std::chrono::steady_clock;
using platform::test_util::OpenWatch;

namespace {

// The ATA wording of a refusal. The tests append polkit's reason to it in brackets and compare the
// whole sentence, so it has to match the engine's text letter for letter. The NVMe wording differs
// only in the name of the data and is spelled out in the test that goes through the failures.
constexpr const char* kRefused =
    "Linux refused access to the ATA SMART data: this needs Halvora installed for every user, or an "
    "administrator's permission";
// Expected only where the SMART read fails and the IDENTIFY page says SMART is supported but off.
// A failed SMART read with an ordinary IDENTIFY page gives the general sentence about a drive
// error instead, so it is the second page that decides the wording.
constexpr const char* kSmartOff =
    "SMART is switched off on this drive, and Linux lets only an administrator switch it on";

// Looks the entry id up by scanning the fake machine anew on each call. A disk that isn't found,
// or has no entry id, gives 0 and no test failure here, so a mistyped name shows up later as a
// read that fails.
std::uint64_t entry_of(std::string_view id) {
    for (const auto& d : system::scan(fake::machine()))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    return 0;
}

// IDENTIFY data of a drive that has SMART but has it switched off.
std::vector<std::uint8_t> smart_off_identify() {
    // Both flags matter: supported but not enabled is what tells a drive with SMART switched off
    // from one that never had it.
    ata::Identify id;
    id.model = "Quiet Disk";
    id.smart_supported = true;
    id.smart_enabled = false;
    return id.to_bytes();
}

// The fake device, answering CHECK POWER MODE with a count register when given one.
class PoweredDevice : public fake::FakeDevice {
public:
    // With a mode the device reports that count; with nullopt it answers Unsupported, as a drive
    // that can't say whether it sleeps. Both cases have to let the caller carry on or stop by
    // itself, as the device takes no decision.
    PoweredDevice(fake::Script& s, std::optional<std::uint8_t> mode) : FakeDevice(s), mode_(mode) {}
    ps::ReadStatus ata(const ps::AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want,
                       ps::AtaRegs& out) override {
        // Every other command goes on to the fake device and so follows the script. The power mode
        // question is answered here without touching the script, so it uses up none of the results
        // queued there.
        if (in.command != ps::kCheckPowerMode) return FakeDevice::ata(in, data, transferred, want, out);
        if (!mode_) return ps::ReadStatus::Unsupported;
        out.count = *mode_;
        return ps::ReadStatus::Success;
    }

private:
    std::optional<std::uint8_t> mode_;
};

// A transport that opens one ready-made device.
class OneDevice : public zelvar::platform::Transport {
public:
    explicit OneDevice(std::unique_ptr<ps::Device> d) : d_(std::move(d)) {}
    // The device is moved out, so only the first open succeeds and a second one finds NoDevice. A
    // test that reads twice needs a new transport for each read. The path and the context are
    // ignored, which lets pages recorded under one device name be replayed for another.
    ps::ReadStatus open(const platform::SmartPath&, const zelvar::platform::ReadContext&, std::unique_ptr<ps::Device>& out) override {
        if (!d_) return ps::ReadStatus::NoDevice;
        out = std::move(d_);
        return ps::ReadStatus::Success;
    }

private:
    std::unique_ptr<ps::Device> d_;
};

// A fake machine's drive at a device path in the shape the helper reads, which this machine
// lacks, each its own: nvme<N> becomes /dev/nvme999<N>, sd<x> /dev/sdzz<x>.
platform::SmartPath shaped(platform::SmartPath p) {
    // Takes what follows the last slash, or the whole text when there is none, as npos + 1 is 0.
    // Then nvme0 keeps its "0" and becomes /dev/nvme9990, and sda keeps its "a" and becomes
    // /dev/sdzza. A name that doesn't start with nvme loses its first two characters whatever they
    // are.
    const std::string name = p.device.substr(p.device.rfind('/') + 1);
    p.device = name.starts_with("nvme") ? "/dev/nvme999" + name.substr(4) : "/dev/sdzz" + name.substr(2);
    return p;
}

// Gives the drives of the fake machine, and of the round, those paths.
class DevShaped : public zelvar::platform::Transport {
public:
    explicit DevShaped(std::shared_ptr<zelvar::platform::Transport> inner) : inner_(std::move(inner)) {}
    ps::ReadStatus open(const platform::SmartPath& p, const zelvar::platform::ReadContext& context,
                        std::unique_ptr<ps::Device>& out) override {
        // The context comes in as const, so its round is changed in a copy. The asked path and the
        // round have to be renamed alike: if only one were, the route would see the asked drive
        // and the same drive in the round as two different devices.
        zelvar::platform::ReadContext c = context;
        for (auto& r : c.round) r = shaped(r);
        return inner_->open(shaped(p), c, out);
    }

private:
    std::shared_ptr<zelvar::platform::Transport> inner_;
};

// The last argument says whether a person started the read. It decides how the route may behave: a
// read with false is checked with pkcheck first and never prompts, one with true goes to pkexec,
// which may ask.
system::smart::Access access(std::shared_ptr<zelvar::platform::Transport> t, bool person = false) {
    return {fake::machine(), std::move(t), person};
}

// Gives the first difference in words, or an empty text when all four parts agree. Comparing that
// text with "" makes a failed test name the part that differs rather than print whole pages.
std::string same_ata(const health::RawHealth::Ata& a, const health::RawHealth::Ata& b) {
    if (a.smart_data != b.smart_data) return "smart data differs";
    if (a.thresholds != b.thresholds) return "thresholds differ";
    if (a.identify != b.identify) return "identify differs";
    if (a.threshold_exceeded != b.threshold_exceeded) return "return status differs";
    return {};
}

// Turns a recording into the command names in the order they were sent, so a test can check what
// was sent and in which order with a single comparison.
std::vector<std::string> names(const pages::Recording& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.emplace_back(pages::info(e.command).name);
    return out;
}

pages::Request ata_request(const std::string& device, bool if_awake = false) {
    pages::Request r;
    r.kind = Kind::Ata;
    r.device = device;
    r.if_awake = if_awake;
    return r;
}

// The namespace is part of the request and of the pages' heading. Namespace 1 is the default,
// which is also what the engine asks for when sysfs gives none.
pages::Request nvme_request(const std::string& device, std::uint32_t nsid = 1) {
    pages::Request r;
    r.kind = Kind::Nvme;
    r.device = device;
    r.nsid = nsid;
    return r;
}

// ---------------------------------------------------------------- the read and its pages

TEST(HelperPages, AtaReadsComeBackThroughThePrintedPages) {
    // Each case is run twice, once read directly and once recorded, printed, parsed and replayed,
    // and the two results are compared. Where error is set the two are meant to differ: the direct
    // read succeeds while the replayed one fails with that sentence.
    struct Case {
        const char* name;
        std::function<void(fake::Script&)> set;
        std::vector<std::string> commands;  // what the helper sends
        const char* error;                  // how the read through its pages fails; none: as the direct read
    };
    // The full sequence goes on even when thresholds, return status or IDENTIFY fail, as the cases
    // that use this list show. Only a failed SMART data read shortens it.
    const std::vector<std::string> normal{"smart-read-data", "smart-read-thresholds", "smart-return-status",
                                          "identify-device"};
    // After a failed SMART data read only IDENTIFY still follows. It is needed to tell a drive
    // with SMART switched off from one that reports an error; thresholds and status would have no
    // data to go with.
    const std::vector<std::string> failed{"smart-read-data", "identify-device"};
    const Case cases[] = {
        {"every page", [](fake::Script&) {}, normal, nullptr},
        {"short identify, no thresholds, threshold exceeded",
         [](fake::Script& s) {
             s.identify_bytes = 100;
             s.thresholds = ps::ReadStatus::IoError;
             s.exceeded = true;
         },
         normal, nullptr},
        {"status and identify fail",
         [](fake::Script& s) {
             s.status = ps::ReadStatus::Timeout;
             s.identify = ps::ReadStatus::IoError;
             s.identify_bytes = 0;
         },
         normal, nullptr},
        // The direct route switches SMART on and reads again; the helper never changes a drive.
        {"the SMART read fails",
         [](fake::Script& s) {
             // The queue holds one result per SMART read. The direct route takes the failure, then
             // the success on its second try; the helper reads once and so sees only the failure.
             s.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::Success};
         },
         failed, "Reading ATA SMART data failed: the drive reported an error"},
        {"SMART switched off",
         [](fake::Script& s) {
             // The same queue as in the case before, so the two differ in the IDENTIFY page alone
             // and the change of sentence can come from nothing else.
             s.smart_read_results = {ps::ReadStatus::IoError, ps::ReadStatus::Success};
             s.identify_page = smart_off_identify();
         },
         failed, kSmartOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each path gets a script of its own, since the device works on the script it is given:
        // with a shared one, the direct read would leave its queued results and its count of
        // enables behind for the helper's read.
        fake::Script direct_script, helper_script;
        c.set(direct_script);
        c.set(helper_script);
        auto direct = system::smart::read_ata(
            access(std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(direct_script))), entry_of("sda"));
        ASSERT_TRUE(direct) << direct.error().message();

        // No power mode is given, as the request doesn't say if-awake and the question is
        // therefore never sent. If it were sent it would turn up in the list of names checked
        // below.
        PoweredDevice device(helper_script, std::nullopt);
        const std::string text = pages::print(pages::record(device, ata_request("/dev/sdzzq")));
        // The direct read may switch SMART on, the recording may not: whatever the drive answers,
        // this count has to stay at zero.
        EXPECT_EQ(helper_script.enables, 0);
        std::string why;
        auto rec = zelvar::platform::helper_pages::parse(text, why);
        ASSERT_TRUE(rec && rec->size() == 1) << why << "\n" << text;
        EXPECT_EQ(names(rec->front()), c.commands);
        // Printing what was parsed has to give the same text to the byte. This catches a field
        // that the parser reads but drops, which the comparison of names above can't see.
        EXPECT_EQ(pages::print(rec->front()), text);
        // The replayed device stands in for the drive, so the engine's own read runs over the
        // recorded pages. It asks its commands again and gets the recorded answers, failures
        // included.
        auto replayed =
            system::smart::read_ata(access(std::make_shared<OneDevice>(zelvar::platform::helper_pages::replay(rec->front()))), entry_of("sda"));
        if (c.error) {
            ASSERT_FALSE(replayed);
            EXPECT_EQ(replayed.error().message(), c.error);
        } else {
            ASSERT_TRUE(replayed) << replayed.error().message();
            EXPECT_EQ(same_ata(*direct, *replayed), "");
        }
    }
}

// Checks the NVMe commands as they go over the wire, with namespace, CDW10 and length, and then
// that each recorded answer comes back from the replay. The order is the health log, the
// controller, then the namespace.
TEST(HelperPages, NvmeReadsComeBackThroughThePrintedPages) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, ps::ReadStatus> fail;  // by CDW10
        std::vector<std::string> sent;
    };
    // A failed health log ends the read after one command, while a failed identify page doesn't
    // stop the next one. So the log is the page the read can't do without, and the other two are
    // extras.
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
        // Compared in full, so a command too many fails as surely as a missing one. The
        // ns=00000003 in the last command shows that the request's namespace reaches the drive.
        EXPECT_EQ(s.log, c.sent);
        std::string why;
        auto rec = zelvar::platform::helper_pages::parse(pages::print(rec0), why);
        ASSERT_TRUE(rec) << why;
        EXPECT_EQ(rec->front().request.nsid, 3u);
        // Replayed for a disk of namespace 3, every page comes back as it was read.
        auto replay = zelvar::platform::helper_pages::replay(rec->front());
        // Goes by the entries that were recorded before printing, so the replay is measured
        // against the original answers and not against what the parser made of them.
        for (const auto& e : rec0.entries) {
            const auto& ci = pages::info(e.command);
            // Filled with 0xEE so that a replay that reports success without writing the page
            // can't pass: the buffer would still hold the filler and differ from the recorded
            // data.
            std::vector<std::uint8_t> page(ci.bytes, 0xEE);
            // The replay answers a command only under the namespace it was sent with: the disk's
            // own for the namespace page, all namespaces for the health log, and 0 for the
            // controller page, as in the commands listed above.
            const std::uint32_t nsid = e.command == pages::Command::IdentifyNamespace ? 3
                                       : e.command == pages::Command::SmartLog        ? ps::kNvmeAllNamespaces
                                                                                      : 0;
            // Failed commands are replayed too and have to give their recorded result. Their
            // buffer isn't compared, as there is no page to compare it with.
            EXPECT_EQ(replay->nvme_admin(ci.opcode, nsid, ci.cdw10, page), e.result);
            if (e.result == ps::ReadStatus::Success) {
                EXPECT_EQ(page, e.data);
            }
        }
    }
}

// Covers both ends of the power mode question: how the count decides whether the read goes on, and
// how the recorded answer is given back when the engine asks the same question of the replay. An
// awake drive gives five entries, the question and the four ATA commands.
TEST(HelperPages, IfAwakeAsksThePowerModeFirstAndStopsInStandby) {
    struct Case {
        std::optional<std::uint8_t> count;
        std::size_t commands;
    };
    // Standby counts end the read; active, idle and a drive that can't say go on.
    const Case cases[] = {{0x00, 1}, {0x01, 1}, {0x40, 1}, {0x41, 1}, {0xFF, 5}, {0x80, 5}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        // A drive that can't say is shown as -1, which no count of one byte can be.
        SCOPED_TRACE(c.count ? int(*c.count) : -1);
        fake::Script s;
        PoweredDevice device(s, c.count);
        auto rec = pages::record(device, ata_request("/dev/sdzzq", true));
        ASSERT_EQ(rec.entries.size(), c.commands);
        EXPECT_EQ(rec.entries[0].command, pages::Command::CheckPowerMode);
        // left_asleep has to hold exactly where the question was the only command. A drive that
        // answered Unsupported isn't taken for asleep, or it would never be read in the
        // background.
        EXPECT_EQ(rec.left_asleep(), c.commands == 1);
        std::string why;
        auto back = zelvar::platform::helper_pages::parse(pages::print(rec), why);
        ASSERT_TRUE(back) << why;
        EXPECT_TRUE(back->front().request.if_awake);
        // The engine's own CHECK POWER MODE is answered with the registers the helper saw.
        auto dev = zelvar::platform::helper_pages::replay(back->front());
        ps::AtaRegs in, out;
        in.command = ps::kCheckPowerMode;
        // Starts at 7 so that the check for 0 at the end proves the replay sets the length itself.
        // The question brings registers and no data, so nothing may be left of an earlier
        // transfer.
        std::size_t got = 7;
        const ps::ReadStatus rc = dev->ata(in, {}, got, true, out);
        EXPECT_EQ(rc, c.count ? ps::ReadStatus::Success : ps::ReadStatus::Unsupported);
        if (c.count) {
            EXPECT_EQ(out.count, *c.count);
        }
        EXPECT_EQ(got, 0u);
    }
}

// One run prints its drives one after another, so this puts four blocks with different endings
// into one text and checks that each keeps its own request and ending. The same text, cut short,
// then shows what is left of a run that was stopped.
TEST(HelperPages, OneTextHoldsABlockForEachDriveAndACutTextItsWholeBlocks) {
    fake::Script s;
    fake::FakeDevice nvme(s);
    PoweredDevice asleep(s, 0x00);
    // Made by hand, as neither ending comes from a read of the fake device here: gone is a drive
    // that wasn't there, late one the helper had begun with when its time was up.
    pages::Recording gone, late;
    gone.request = ata_request("/dev/sdzzb");
    gone.ending = pages::Ending::Gone;
    late.request = ata_request("/dev/sdzzc", true);
    late.ending = pages::Ending::OutOfTime;
    late.entries.push_back(pages::send(asleep, pages::Command::CheckPowerMode, 0));
    // The device used for this entry answers with a count of standby. It is changed to an awake
    // one, as a sleeping drive would have ended the read there and nothing would have been left to
    // run out of time.
    late.entries.back().registers->count = 0xFF;
    const std::string text = pages::print(pages::record(nvme, nvme_request("/dev/nvme7", 2))) +
                             pages::print(pages::record(asleep, ata_request("/dev/sdzza", true))) + pages::print(gone) +
                             pages::print(late);
    std::string why;
    const auto all = zelvar::platform::helper_pages::parse(text, why);
    ASSERT_TRUE(all) << why;
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].request, nvme_request("/dev/nvme7", 2));
    EXPECT_TRUE((*all)[1].left_asleep());
    // A drive that wasn't there fails at the open and has no entries to replay. That is different
    // from the second block, which opened and was left asleep after one answer.
    EXPECT_EQ((*all)[2].opened(), ps::ReadStatus::NoDevice);
    EXPECT_EQ((*all)[3].ending, pages::Ending::OutOfTime);
    // What the helper didn't get to before its time was up answers as timed out.
    auto dev = zelvar::platform::helper_pages::replay((*all)[3]);
    std::vector<std::uint8_t> page(512);
    std::size_t got = 0;
    ps::AtaRegs back;
    // This command has no entry in the block, and the block's ending decides the answer: out of
    // time gives Timeout, so the engine reports a time-out and no drive error.
    EXPECT_EQ(dev->ata(pages::ata_regs(pages::info(pages::Command::SmartReadData)), page, got, false, back),
              ps::ReadStatus::Timeout);
    // A command outside the table, as SMART ENABLE, is never answered from the pages.
    EXPECT_EQ(dev->ata(ps::smart_regs(ps::kSmartEnable), {}, got, false, back), ps::ReadStatus::NotPermitted);

    // Cut inside the third block, the text still gives the first two.
    const std::string cut = text.substr(0, text.find("gone\n") - 3);
    // The cut falls three characters before "gone", inside the heading of the third block, so the
    // text ends in "/dev/sdz". whole_blocks drops that remainder and the fourth block is lost with
    // it, which leaves the NVMe drive and the sleeping disk.
    const auto whole = zelvar::platform::helper_pages::parse(zelvar::platform::helper_pages::whole_blocks(cut), why);
    ASSERT_TRUE(whole) << why;
    EXPECT_EQ(whole->size(), 2u);
    // The parser by itself takes no incomplete text. A caller with the output of a stopped run has
    // to go through whole_blocks first or it loses the finished drives too.
    EXPECT_FALSE(zelvar::platform::helper_pages::parse(cut, why));
}

// Two limits of a read: a deadline that has already come stops it before the first command, and an
// ATA page that came only in part isn't passed on as a success.
TEST(HelperPages, TimeUpStopsTheReadAndAShortAtaPageIsNoSuccess) {
    fake::Script s;
    fake::FakeDevice device(s);
    pages::ReadOptions options;
    // The deadline is now, so it has passed by the time the first command is due. No entry is made
    // and the script sees no command, which shows the time is checked before sending and not
    // after.
    options.deadline = Clock::now();
    const auto rec = pages::record(device, ata_request("/dev/sdzza"), options);
    EXPECT_TRUE(rec.entries.empty());
    EXPECT_EQ(rec.ending, pages::Ending::OutOfTime);
    EXPECT_TRUE(s.ata_commands.empty());

    // With 100 bytes for a page of 512 the result becomes Underrun, but the bytes that came are
    // kept in the entry. The direct read and the replay can therefore treat a short IDENTIFY page
    // alike, as the case "short identify" above checks.
    s.identify_bytes = 100;
    const auto e = pages::send(device, pages::Command::IdentifyDevice, 0);
    EXPECT_EQ(e.result, ps::ReadStatus::Underrun);
    EXPECT_EQ(e.data.size(), 100u);
}

// The parser has to take only what the printer can produce, as its text comes from another
// process. Each case breaks one rule of the format: the heading, the number of fields, the hex
// digits, the length of a page, registers that belong to the command, or the ending.
TEST(HelperPages, TextThatIsNotTheHelpersIsRefused) {
    // Pages are printed as two hex digits a byte, so 512 bytes take 1024 characters and 4096 bytes
    // take 8192. That is why adding "00" makes a page one byte too long and substr(2) makes it one
    // byte too short.
    const std::string zero512(1024, '0'), zero4096(8192, '0');
    // These headings are valid, so a case built on one of them is refused for what comes after it.
    // A change of the format number has to be made in them too, or the cases would all fail at the
    // heading and test nothing else.
    const std::string head = "halvora-read-health 4 ata /dev/sda\n";
    const std::string nvme = "halvora-read-health 4 nvme /dev/nvme0 1\n";
    const std::string bridged = "halvora-read-health 4 usb-nvme /dev/sdb Realtek\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no ending", head + "smart-read-data 00000000 " + zero512 + " -\n"},
        {"last line cut", head + "end"},
        {"an ending alone", "end\n"},
        {"another format", "halvora-read-health 1 ata /dev/sda\nend\n"},
        {"a device it never reads", "halvora-read-health 4 ata /dev/sda1\nend\n"},
        {"two drives in one heading", "halvora-read-health 4 ata /dev/sda ata /dev/sdb\nend\n"},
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
        {"a bridge it doesn't know", "halvora-read-health 4 usb-nvme /dev/sdb Acme\nend\n"},
        {"a bridge named for an NVMe controller", "halvora-read-health 4 nvme /dev/nvme0 1 ASMedia\nend\n"},
        {"a bridged command without what failed", bridged + "smart-log e00002e7 - -\nend\n"},
        {"a bridged read without its bridge",
         "halvora-read-health 4 usb-nvme /dev/sdb\nsmart-log e00002e7 - - short\nend\n"},
        {"a failure the tunnel can't have", bridged + "smart-log e00002e7 - - broken\nend\n"},
        {"a page that came and failed", bridged + "smart-log 00000000 " + zero512 + " - short\nend\n"},
        {"too many commands", head +
                                  [] {
                                      std::string s;
                                      // The loop includes its upper end, so it writes one line
                                      // more than 8 plus the extended self-test pages. With <=
                                      // turned into < the text would no longer go past that
                                      // number.
                                      for (std::size_t i = 0; i <= 8 + ps::kMaxExtendedSelfTestPages; ++i)
                                          s += "smart-read-data e00002ca - -\n";
                                      return s;
                                  }() +
                                  "end\n"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(zelvar::platform::helper_pages::parse(c.text, why)) << c.name;
        // A refusal without a reason counts as a failure too, since the reason ends up in the
        // sentence the route gives for pages it can't read.
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // A failed ATA read keeps what came before it failed; a disk behind no known bridge is refused
    // before any command.
    std::string why;
    EXPECT_TRUE(zelvar::platform::helper_pages::parse("halvora-read-health 4 usb-nvme /dev/sdb\nrefused\n", why)) << why;
    // Two blocks that look odd but are allowed: a failed ATA read with the two bytes that came
    // before it failed, and an NVMe block that ends in out-of-time after two whole pages. A failed
    // NVMe command with data is refused in the cases above.
    EXPECT_TRUE(zelvar::platform::helper_pages::parse(head + "smart-read-data e00002ca 0000 -\nend\n" + nvme + "smart-log 00000000 " + zero512 +
                                 " -\nidentify-controller 00000000 " + zero4096 + " -\nout-of-time\n",
                             why))
        << why;
}

// ---------------------------------------------------------------- the route through pkexec

// What pkexec and pkcheck say when there is no system bus, and pkcheck when the bus has no polkit.
constexpr const char* kNoBus =
    "Error getting authority: Error initializing authority: Could not connect: No such file or directory";
constexpr const char* kNoPolkit =
    "Error checking for authorization com.kestrune.halvora.read-health: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 was not provided by "
    "any .service files";

// Stand-ins for pkexec and pkcheck that note each call and answer as the test tells them, next to
// a helper file and the polkit actions that name it. The pkexec prints, for each drive asked for,
// the pages given for exactly that request, or a block saying the drive isn't there.
class Route {
public:
    // Sets up a folder with a helper, a policy that names it, and the two scripts. The tests steer
    // the scripts through small files in that folder, which are read on every call, so an answer
    // can be changed between two reads of the same transport.
    Route() {
        helper_ = dir_ / "halvora-read-health";
        std::ofstream(helper_) << "#!/bin/sh\nexit 0\n";
        ::chmod(helper_.c_str(), 0755);
        // The policy has to name the very path the route is given, as the route runs no helper
        // that polkit's actions don't name. Tests that want that refusal write the policy again
        // with another program.
        write_policy(helper_);
        const std::string d = dir_.path();
        // The script never runs the helper. It logs its arguments, drops the option and the
        // helper's path with shift 2, then takes the drives one by one: kind, device, and a third
        // word if that is if-awake or a number. Slashes and blanks become underscores, so "ata
        // /dev/sdzza if-awake" is served from pages-ata__dev_sdzza_if-awake. A drive without such
        // a file gets a block that ends in gone.
        pkexec_ = script("pkexec",
                         "printf '%s\\n' \"$*\" >> '" + d + "/calls'\nmode=$(cat '" + d +
                             "/mode')\n"
                             "[ \"$mode\" = refuse ] && { echo 'Not authorized' >&2; exit 126; }\n"
                             "[ \"$mode\" = usage ] && exit 64\n"
                             "[ \"$mode\" = unreachable ] && { echo '" +
                             std::string(kNoBus) +
                             "' >&2; exit 127; }\n"
                             "[ -f '" +
                             d + "/err' ] && cat '" + d +
                             "/err' >&2\n"
                             "shift 2\nn=0\n"
                             "while [ $# -gt 0 ]; do\n"
                             "  words=\"$1 $2\"; dev=$2; shift 2\n"
                             "  case \"$1\" in if-awake|[1-9]*) words=\"$words $1\"; shift;; esac\n"
                             "  [ \"$mode\" = hang ] && [ $n -ge $(cat '" +
                             d +
                             "/hang-after') ] && exec sleep 30\n"
                             "  f='" +
                             d +
                             "/pages-'$(echo \"$words\" | tr ' /' '__')\n"
                             "  if [ -f \"$f\" ]; then cat \"$f\"; else printf 'halvora-read-health 4 %s\\ngone\\n' "
                             "\"$words\"; echo \"halvora-read-health: $dev isn't there\" >&2; fi\n"
                             "  n=$((n+1))\n"
                             "done\n");
        // Logs the call before it answers, so that even a refused question is counted. What it
        // says goes to standard error and its status comes from a file, which lets a test combine
        // any words with any status.
        pkcheck_ = script("pkcheck", "printf '%s\\n' \"$*\" >> '" + d + "/pkcheck-calls'\ncat '" + d +
                                         "/pkcheck-says' >&2\nexit $(cat '" + d + "/pkcheck-answer')\n");
        // Without further words a route works: pkexec prints pages and polkit allows the
        // background read. A test has to change only the part it is about.
        answer("pages");
        allow(true);
    }
    // The script is written out and closed before it is made executable and before anyone runs it.
    // The same name written twice replaces the earlier script.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void write_policy(const std::string& program) const {
        std::ofstream(dir_ / "actions.policy")
            << "<policyconfig>\n  <action id=\"" + std::string(zelvar::platform::polkit::kReadHealth) + "\">\n"
            << "    <annotate key=\"org.freedesktop.policykit.exec.path\">" << program << "</annotate>\n"
            << "  </action>\n</policyconfig>\n";
    }
    // "pages", "refuse" (polkit's no), "unreachable" (no system bus), "usage" (a helper that reads
    // no such arguments) or "hang" (after printing the pages of `after` drives).
    void answer(const std::string& mode, int after = 0) const {
        // The second file is read in the mode "hang" only. With after = 1 the script prints one
        // drive's block and then sleeps for 30 seconds; with 0 it sleeps before it has printed
        // anything.
        std::ofstream(dir_ / "mode") << mode;
        std::ofstream(dir_ / "hang-after") << after;
    }
    // What the helper writes to its standard error besides, before its pages.
    void say(const std::string& text) const { std::ofstream(dir_ / "err") << text; }
    // Whether polkit allows the read as things stand.
    void allow(bool yes) const { polkit_answers(yes ? 0 : 2); }
    // What pkcheck answers: its status and what it says on its standard error.
    void polkit_answers(int status, const std::string& says = {}) const {
        // Both files are replaced each time, so words from an earlier answer don't stay behind
        // when a later one has none.
        std::ofstream(dir_ / "pkcheck-answer") << status;
        std::ofstream(dir_ / "pkcheck-says") << says;
    }
    // The pages the helper prints for exactly `r`: as read from `s` (a drive awake unless said).
    void give(const pages::Request& r, fake::Script& s, std::optional<std::uint8_t> power = 0xFF) const {
        // The pages are made by the real recording and printing code, so they follow the format
        // when that changes. The power count plays a part only for a request with if_awake, since
        // no other asks for it.
        PoweredDevice d(s, power);
        give_text(r, pages::print(pages::record(d, r)));
    }
    void give_text(const pages::Request& r, const std::string& text) const {
        // Builds the same name as the pkexec script does from its arguments: the words joined with
        // underscores, then every slash turned into one. Both have to change together, or each
        // drive would be reported as gone.
        std::string words;
        for (const auto& a : pages::arguments(r)) words += (words.empty() ? "" : "_") + a;
        std::replace(words.begin(), words.end(), '/', '_');
        std::ofstream(dir_ / ("pages-" + words)) << text;
    }
    // A log that was never written reads as an empty list, which is what the tests rely on when
    // they check that nothing was run.
    std::vector<std::string> calls(const std::string& which = "calls") const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / which);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::size_t pkchecks() const { return calls("pkcheck-calls").size(); }
    // Moves the route's clock on.
    void later(Clock::duration d) const { *shift_ += d; }
    // Taken over when a transport is made, so it has to be called before transport(); a transport
    // that exists already keeps its limit.
    void limit(std::chrono::milliseconds l) { limit_ = l; }
    // The system transport on this route, with the direct open answering `direct_open`.
    std::shared_ptr<zelvar::platform::Transport> transport(ps::ReadStatus direct_open, fake::Script* device = nullptr) const {
        // Each call makes a transport that remembers nothing of an earlier one, neither pages nor
        // refusals. Tests about what is remembered keep one transport, while the log of calls
        // belongs to the route and counts over all of them.
        zelvar::platform::HelperRoute r;
        r.helper = helper_;
        r.root = {pkexec_, dir_ / "actions.policy", false};
        r.pkcheck = pkcheck_;
        r.limit = limit_;
        // Captures the shared pointer and not its value, so a later shift still reaches this
        // clock. The pointer also keeps the shift alive for as long as the transport holds the
        // clock.
        r.clock = [shift = shift_] { return Clock::now() + *shift; };
        auto direct = [direct_open, device](const platform::SmartPath&, std::unique_ptr<ps::Device>& out) {
            // A device is handed out only where the open is to succeed and a script was given.
            // With any other status the route sees a failed open, as if the kernel had refused
            // this user, and goes on to the helper if the status is such a refusal.
            if (direct_open == ps::ReadStatus::Success && device) out = std::make_unique<fake::FakeDevice>(*device);
            return direct_open;
        };
        // The renaming sits outside the system transport, so the direct open and the helper both
        // see the shaped paths and never the real names of the fake machine's disks.
        return std::make_shared<DevShaped>(zelvar::platform::linux_transport(r, direct));
    }
    const std::string& helper() const { return helper_; }

private:
    fake::TempDir dir_;
    std::string helper_, pkexec_, pkcheck_;
    // Zero at the start, as a duration made this way is value-initialised; the route's clock then
    // runs with the real one.
    std::shared_ptr<Clock::duration> shift_ = std::make_shared<Clock::duration>();
    std::chrono::milliseconds limit_{20000};
};

// The fake machine's drives with SMART, as the helper is asked for them.
const pages::Request kNvme = nvme_request("/dev/nvme9990");
// Not if-awake, so this is what a plain read_ata asks for. A background read of the round asks for
// the same disk under another request.
const pages::Request kSda = ata_request("/dev/sdzza");

// Follows the pages of one run through the transport: the asked drive comes first, the others of
// the round are kept for their own read, each is handed out once, and they expire after a minute.
// The number of pkexec calls shows which read was served from memory.
TEST(HelperRoute, OneRunServesTheWholeRoundEachPageOnceAndOnlyWhileFresh) {
    Route route;
    fake::Script sda, nvme, round;
    // Makes this script's answer differ from the default, so the check of threshold_exceeded below
    // proves that the value came through the helper's pages.
    sda.exceeded = true;
    route.give(kSda, sda);
    route.give(kNvme, nvme);
    // The other drives of the round are asked for as they are read in the background.
    route.give(ata_request("/dev/sdzza", true), round);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);

    auto a = system::smart::read_ata(access(t), entry_of("sda"));
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->smart_data, health::Bytes(512, 0x22));
    EXPECT_EQ(a->threshold_exceeded, true);
    ASSERT_EQ(route.calls().size(), 1u);
    // Only the start is compared, since the round holds another drive after these two. The asked
    // disk comes first and without if-awake.
    const std::string first = route.calls()[0];
    EXPECT_TRUE(
        first.starts_with("--disable-internal-agent " + route.helper() + " ata /dev/sdzza nvme /dev/nvme9990 1"))
        << first;
    // The NVMe drive's read is answered from the same run.
    auto n = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->log[1], 3);
    EXPECT_EQ(route.calls().size(), 1u);
    // One question to polkit for one run: the second read was served from the pages already there
    // and needed no permission.
    EXPECT_EQ(route.pkchecks(), 1u);

    // Read again, the drive's pages are gone: a new run, which brings the round again.
    ASSERT_TRUE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    // The pages of a drive are used up by the read that gets them, so reading it twice can't give
    // the same old values again. The first NVMe read took them, and the second has to run the
    // helper.
    ASSERT_EQ(route.calls().size(), 2u);
    EXPECT_TRUE(route.calls()[1].find(" ata /dev/sdzza if-awake") != std::string::npos) << route.calls()[1];
    // A minute later those pages are too old to be served.
    route.later(std::chrono::seconds(61));
    ASSERT_TRUE(system::smart::read_ata_unless_asleep(access(t), entry_of("sda")));
    // The second run brought the disk's if-awake pages, which are just what this read asks for.
    // That it still runs the helper a third time can only be due to their age of 61 seconds.
    EXPECT_EQ(route.calls().size(), 3u);
    // In the background polkit is asked before each run, as the permission may have changed since.
    // Three runs therefore make three questions.
    EXPECT_EQ(route.pkchecks(), 3u);
}

// An open that works is no proof that the kernel lets commands through. Here the device opens and
// the first SMART read is refused, and that has to lead to the helper as a refused open does.
TEST(HelperRoute, TheKernelRefusingTheFirstCommandTakesTheRouteToo) {
    Route route;
    fake::Script recorded, direct;
    route.give(kSda, recorded);
    // Only the first answer is queued as NotPermitted. The route has to switch to the helper at
    // once, without trying the drive again or switching SMART on directly.
    direct.smart_read_results = {ps::ReadStatus::NotPermitted};
    auto r = system::smart::read_ata(access(route.transport(ps::ReadStatus::Success, &direct)), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->smart_data, health::Bytes(512, 0x22));
    // The other drives open directly here: the run reads this one alone.
    EXPECT_EQ(route.calls(),
              (std::vector<std::string>{"--disable-internal-agent " + route.helper() + " ata /dev/sdzza"}));
    EXPECT_EQ(direct.enables, 0);  // nothing more was sent directly

    // A device that answers directly never needs the helper.
    Route unused;
    // No pages are given to this route, so if it went to the helper the read would find the drive
    // gone and fail. The success and the two empty counts say the same from both sides.
    fake::Script fine;
    ASSERT_TRUE(system::smart::read_ata(access(unused.transport(ps::ReadStatus::Success, &fine)), entry_of("sda")));
    EXPECT_TRUE(unused.calls().empty());
    EXPECT_EQ(unused.pkchecks(), 0u);
}

// A background read must not spin up a disk. This checks that the question is passed to the helper
// as if-awake, that a sleeping disk comes back as Standby and no error, and that only a read
// started by a person wakes it.
TEST(HelperRoute, APowerModeQuestionFirstLeavesASleepingDiskAlone) {
    Route route;
    fake::Script asleep, awake, nvme;
    // The two requests for the same disk get different pages: with if-awake it is asleep and the
    // block stops after one answer, without it the pages are whole. Which one is served shows how
    // the route asked.
    route.give(ata_request("/dev/sdzza", true), asleep, 0x00);
    route.give(kSda, awake);
    route.give(kNvme, nvme);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    auto r = system::smart::read_ata_unless_asleep(access(t), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(std::holds_alternative<health::RawHealth::Standby>(r->pages));
    EXPECT_TRUE(route.calls()[0].starts_with("--disable-internal-agent " + route.helper() +
                                             " ata /dev/sdzza if-awake nvme /dev/nvme9990 1"))
        << route.calls()[0];
    // The person's Check Now wakes it.
    auto woken = system::smart::read_ata(access(t, true), entry_of("sda"));
    ASSERT_TRUE(woken) << woken.error().message();
    EXPECT_EQ(woken->smart_data, health::Bytes(512, 0x22));
    // The pages of the first run stopped at the sleeping disk and can't serve this read, so there
    // is a second run.
    EXPECT_EQ(route.calls().size(), 2u);

    // The round's other drives are read without waking them, and pages that stopped at a sleeping
    // disk don't answer a read that wakes it: that one runs the helper again.
    route.later(std::chrono::seconds(61));
    ASSERT_TRUE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    EXPECT_TRUE(route.calls()[2].find(" ata /dev/sdzza if-awake") != std::string::npos) << route.calls()[2];
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    // The third run was for the NVMe drive and brought the disk only as if-awake. Those pages are
    // fresh, yet they hold nothing but the power mode, so reading the disk for the person takes a
    // fourth run.
    EXPECT_EQ(route.calls().size(), 4u);
}

// The log says what the route did: which helper ran, under which action, why, and what came of it;
// and why it ran nothing.
TEST(HelperRoute, TheLogSaysWhatTheRouteDidAndWhy) {
    Route route;
    fake::Script recorded;
    // Only this disk has pages. The other drives of the round come back as gone, and the line
    // about 3 of 3 drives shows that such a block counts as an answer too.
    route.give(kSda, recorded);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    const log_capture::LogCapture log;
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    const std::string action(zelvar::platform::polkit::kReadHealth);
    EXPECT_TRUE(log.has("0 root helper " + route.helper() + " ata /dev/sdzza ")) << log.text();
    EXPECT_TRUE(log.has(" (action " + action +
                        ", the kernel refused this user these drives, a check the person started): exit status 0"))
        << log.text();
    EXPECT_TRUE(log.has("): exit status 0; it said: halvora-read-health: /dev/nvme9990 isn't there")) << log.text();
    EXPECT_TRUE(log.has("0 health helper: read, pages of 3 of 3 drives\n")) << log.text();

    route.allow(false);
    // Two minutes make what the first run brought too old, so this read needs a new run and meets
    // the refusal.
    route.later(std::chrono::minutes(2));
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_TRUE(log.has("0 polkit doesn't allow " + action + " without asking\n")) << log.text();
    EXPECT_TRUE(
        log.has("0 health helper: not run for ata /dev/sdzza 0 in the background: polkit didn't allow it "
                "without asking"))
        << log.text();
    // The second read is refused from memory. Its line in the log has to give the old reason and
    // say that it is remembered, or it would look as if polkit had been asked again.
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_TRUE(
        log.has("as it was refused (polkit didn't allow it without asking, and only a check you start may "
                "ask) less than ten minutes ago"))
        << log.text();

    // A helper polkit's actions don't name is never run, and the log says so.
    route.write_policy("/usr/bin/true");
    // Polkit would allow it now and a person asks, so the policy naming another program is the
    // only thing left that can stop the run.
    route.allow(true);
    EXPECT_FALSE(system::smart::read_ata(access(t, true), entry_of("sda")));
    EXPECT_TRUE(log.has("0 root helper " + route.helper() + " ata /dev/sdzza")) << log.text();
    EXPECT_TRUE(log.has("not run, as polkit's actions in ")) << log.text();
}

// Follows one transport through a refusal in the background, its end after ten minutes, a prompt
// that is dismissed, and a new check. The counts tell the two tools apart: pkcheck is asked for
// background reads only, and pkexec runs only once permission is given or a person asks.
TEST(HelperRoute, BackgroundReadsNeverPromptAndARefusalLastsTenMinutesOrUntilThePersonAsks) {
    Route route;
    fake::Script recorded;
    route.give(kSda, recorded);
    route.allow(false);  // polkit would have to ask
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    auto r = system::smart::read_ata(access(t), entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string(kRefused) + " (polkit didn't allow it without asking, and only a check you start may ask)");
    // Asked once and refused, with pkexec not run at all. The next line checks that the question
    // names the action and the process it is for.
    EXPECT_EQ(route.pkchecks(), 1u);
    ASSERT_EQ(route.calls("pkcheck-calls")[0].rfind("--action-id " + std::string(zelvar::platform::polkit::kReadHealth) + " --process ", 0), 0u);
    // Remembered: no drive asks again for ten minutes, and none ever runs pkexec in the background.
    EXPECT_FALSE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    route.later(std::chrono::minutes(9));
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    // Nine minutes on the refusal still holds for every drive, so the count stays at one although
    // two more reads were tried.
    EXPECT_EQ(route.pkchecks(), 1u);
    // Makes eleven minutes in all, just past the ten for which a refusal is kept. Polkit is asked
    // again and now allows the read.
    route.later(std::chrono::minutes(2));
    route.allow(true);
    ASSERT_TRUE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_EQ(route.pkchecks(), 2u);
    EXPECT_EQ(route.calls().size(), 1u);

    // The person's check may prompt: a dismissed prompt is a refusal for the whole round, asked once.
    route.answer("refuse");
    auto dismissed = system::smart::read_ata(access(t, true), entry_of("sda"));
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error().message(), std::string(kRefused) + " (Not authorized)");
    EXPECT_FALSE(system::smart::read_nvme(access(t, true), entry_of("nvme0n1")));
    // One run for the read that was allowed and one for the dismissed prompt. The NVMe read shares
    // that refusal, so the person isn't asked once for each drive.
    EXPECT_EQ(route.calls().size(), 2u);
    // In the background it stays refused without asking polkit; the person's next check forgets it.
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_EQ(route.pkchecks(), 2u);
    route.answer("pages");
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    EXPECT_EQ(route.calls().size(), 3u);
    // Still two, although the person's reads ran pkexec twice since: pkexec asks polkit itself, so
    // no question goes ahead of it.
    EXPECT_EQ(route.pkchecks(), 2u);
}

// A run that is stopped at its limit still has to give what it printed before. The drive it hung
// on is left out of later rounds, so that one bad drive doesn't hold up the others on each read.
TEST(HelperRoute, ARunPastItsLimitFailsAsTimedOutAndLeavesTheHungDriveOut) {
    Route route;
    // One second is far below the 30 the script sleeps, so a run that hangs can end in time only
    // by being stopped.
    route.limit(std::chrono::milliseconds(1000));
    fake::Script recorded;
    route.give(kSda, recorded);
    // The asked drive comes, the next one of the round hangs the helper.
    route.answer("hang", 1);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    // Succeeds although the run was cut off: the asked disk is always first in the arguments, and
    // its block was complete when the next drive hung.
    ASSERT_TRUE(system::smart::read_ata(access(t), entry_of("sda")));
    // That drive's own read hangs again before anything is printed: a time-out, no refusal.
    route.answer("hang", 0);
    const auto start = Clock::now();
    auto n = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // stopped at its limit, not after the hang's 30 s
    ASSERT_FALSE(n);
    // The cause has to be Timeout and not a refusal. A refusal would be remembered for ten minutes
    // and would keep the read below from running the helper.
    EXPECT_EQ(n.error().status_code(), ps::code_of(ps::ReadStatus::Timeout));
    EXPECT_EQ(n.error().message(), "Reading the NVMe health log failed: the health helper ran out of time");
    // The next drive still goes through the route, without the one that hung.
    route.answer("pages");
    ASSERT_TRUE(system::smart::read_ata(access(t), entry_of("sda")));
    ASSERT_EQ(route.calls().size(), 3u);
    // The third run leaves the hung drive out even though the script would answer for it now. What
    // counts is what happened to it earlier, not how it would do today.
    EXPECT_EQ(route.calls()[2].find(" nvme "), std::string::npos) << route.calls()[2];
}

// Two ways in which the route stays out of it: the policy names a program other than the helper,
// or the device has a name the helper doesn't take. In both cases no process is started.
TEST(HelperRoute, NoHelperPolkitKnowsIsNeverRun) {
    Route route;
    fake::Script recorded;
    route.give(kSda, recorded);
    route.write_policy("/usr/lib/elsewhere/halvora-read-health");
    auto r = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged), true), entry_of("sda"));
    // A person asks here, so the refusal can't come from the rule about background reads. The
    // status stays that of the kernel's refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status_code(), ps::code_of(ps::ReadStatus::NotPrivileged));
    EXPECT_TRUE(route.calls().empty());

    // A drive whose device isn't in a shape the helper reads keeps the kernel's answer.
    zelvar::platform::HelperRoute cfg;
    cfg.helper = route.helper();
    // Made without DevShaped, so the path arrives as written: /dev/vda stays /dev/vda, a name the
    // helper refuses. The kernel's NotPermitted then has to come back unchanged.
    auto plain = zelvar::platform::linux_transport(
        cfg, [](const platform::SmartPath&, std::unique_ptr<ps::Device>&) { return ps::ReadStatus::NotPermitted; });
    std::unique_ptr<ps::Device> dev;
    EXPECT_EQ(plain->open({platform::SmartPath::Kind::Ata, "/dev/vda", 0}, {}, dev), ps::ReadStatus::NotPermitted);
    EXPECT_TRUE(route.calls().empty());
}

// Asking for the wrong namespace raises no error, it gives a page of zeros. The direct read and
// the route therefore both have to take the number from sysfs, and the results are compared with
// each other.
TEST(HelperRoute, BothRoutesAskForTheDisksOwnNamespace) {
    // The disk's namespace as sysfs gives it (none: namespace 1), on a controller where only that
    // namespace is active and every other one answers Identify Namespace with an empty page.
    struct Case {
        std::optional<std::string> sysfs_nsid;
        std::uint32_t nsid;
    };
    const Case cases[] = {{std::nullopt, 1}, {"1", 1}, {"2", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sysfs_nsid.value_or("no nsid"));
        // A copy is needed as the nsid file is written into the tree. In the first case nothing is
        // written and the tree stays without a number, which has to lead to namespace 1.
        fake::MachineCopy machine;
        if (c.sysfs_nsid)
            machine.write("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nsid",
                          *c.sysfs_nsid + "\n");
        // entry_of scans the common fake machine, so the id is looked up here in the copy that the
        // reads will use.
        std::uint64_t entry = 0;
        for (const auto& d : system::scan(machine.roots()))
            if (d.id == "nvme0n1") entry = d.health_support.entry_id.value_or(0);
        fake::Script controller;
        // Only this namespace gives a filled page. With c.nsid = 2, a read that still asked for 1
        // would get zeros and fail the check below.
        controller.active_namespace = c.nsid;

        auto direct = system::smart::read_nvme(
            {machine.roots(), std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(controller))}, entry);
        ASSERT_TRUE(direct) << direct.error().message();
        ASSERT_TRUE(direct->namespace_);
        EXPECT_NE(*direct->namespace_, health::Bytes(4096, 0)) << "an inactive namespace was read";

        Route route;
        // Pages are given for this number alone. If the route asked for another one, the script
        // would find no file and say the drive is gone.
        route.give(nvme_request("/dev/nvme9990", c.nsid), controller);
        auto routed =
            system::smart::read_nvme({machine.roots(), route.transport(ps::ReadStatus::NotPrivileged)}, entry);
        ASSERT_TRUE(routed) << routed.error().message();
        ASSERT_EQ(route.calls().size(), 1u);
        EXPECT_NE(route.calls()[0].find(" nvme /dev/nvme9990 " + std::to_string(c.nsid)), std::string::npos)
            << route.calls()[0];
        EXPECT_EQ(routed->namespace_, direct->namespace_);
    }
}

// A failure of the drive or of the helper mustn't be kept like a refusal by polkit, or it would
// block reads for ten minutes. Each of the three failures has its own status.
TEST(HelperRoute, AMissingDriveOrPagesOfAnotherHelperAreNoRefusal) {
    Route route;
    // No pages given: the helper says the drive isn't there.
    auto r = system::smart::read_nvme(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("nvme0n1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status_code(), ps::code_of(ps::ReadStatus::NoDevice));
    // Pages of another request than the one asked for are not served.
    fake::Script recorded;
    // The text given under the plain request has a heading with if-awake. The block is valid in
    // itself, so only the comparison with what was asked can turn it down.
    PoweredDevice d(recorded, 0xFF);
    route.give_text(kSda, pages::print(pages::record(d, ata_request("/dev/sdzza", true))));
    auto other = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("sda"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().status_code(), ps::code_of(ps::ReadStatus::Error));
    // A helper that doesn't read these arguments is another version.
    route.answer("usage");
    auto usage = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("sda"));
    ASSERT_FALSE(usage);
    // Status 64 is how the script says it doesn't know the arguments. It becomes Unsupported,
    // apart from both a missing drive and pages that don't match.
    EXPECT_EQ(usage.error().status_code(), ps::code_of(ps::ReadStatus::Unsupported));
    // None of these is a refusal: each read asked again.
    EXPECT_EQ(route.calls().size(), 3u);
}

// A return code as the platform writes it, which no person reads.
bool shows_a_code(const std::string& text) {
    if (text.find("0x") != std::string::npos) return true;
    std::size_t run = 0;
    for (char c : text) {
        // The cast is needed, as isxdigit isn't defined for negative values and the ellipsis in a
        // reason has bytes above 127.
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 8) return true;
    }
    return false;
}

// What one run of the helper brought, from what the process did: its pages, each refused drive's
// reason and the run's own.
TEST(HelperRun, PagesAndReasonsComeFromTheHelpersOutputAndItsStatus) {
    using End = zelvar::platform::HelperRun::End;
    // The order counts: the pages have to come in the order asked for. The case "other drives'
    // pages" prints the same two blocks the other way round and is turned down.
    const std::vector<pages::Request> asked = {nvme_request("/dev/nvme0"), ata_request("/dev/sda")};
    const std::string gone_nvme = "halvora-read-health 4 nvme /dev/nvme0 1\ngone\n";
    const std::string busy_sda = "halvora-read-health 4 ata /dev/sda\nopen-failed\n";
    // Makes the result of a process that started and ended by itself; the variants below change
    // the copy for a time-out, a signal or a failed start. The optional is there as no result at
    // all means that nothing was run.
    const auto ran = [](int status, std::string out = {}, std::string err = {}) {
        platform::RunResult r;
        r.started = true;
        r.exit_status = status;
        r.out = std::move(out);
        r.err = std::move(err);
        return std::optional(r);
    };
    // The first drive's block is whole and the second stops in the middle of a page, so the run
    // counts as Cut and keeps one drive.
    auto cut = ran(-1, gone_nvme + "halvora-read-health 4 ata /dev/sda\nsmart-read-data 00000000 ");
    cut->timed_out = true;
    auto killed = ran(-1);
    killed->signal = 9;
    auto unstarted = ran(-1);
    unstarted->started = false;
    unstarted->spawn_error = ENOENT;
    struct Case {
        std::string name;
        std::optional<platform::RunResult> res;
        End end;
        std::size_t pages;
        std::string reason;
    };
    // How a reason is made: the helper's name in front is taken off, as in "can't write its
    // output", and of pkexec's text only the first line is kept, so the note about a reported
    // incident falls away. Where polkit can't be reached, a sentence of Halvora's own takes the
    // place of the tool's words. Status 64 and pages of another format number both mean another
    // version.
    const std::vector<Case> cases = {
        {"both read",
         ran(0, gone_nvme + busy_sda,
             "halvora-read-health: /dev/nvme0 isn't there\n"
             "halvora-read-health: /dev/sda can't be opened: Device or resource busy\n"),
         End::Read, 2, ""},
        {"polkit said no", ran(126, "", "Error executing command as another user: Not authorized\n\n"), End::NotAllowed,
         0, "Error executing command as another user: Not authorized"},
        {"polkit said no, and that it was reported",
         ran(127, "", "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n"),
         End::NotAllowed, 0, "Error executing command as another user: Not authorized"},
        {"no system bus", ran(127, "", std::string(kNoBus) + "\n"), End::NotAllowed, 0,
         "polkit, which asks for that permission, can't be reached"},
        {"no polkit on the bus",
         ran(127, "",
             "Error checking for authorization com.kestrune.halvora.read-health: "
             "GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Could not activate remote peer.\n"),
         End::NotAllowed, 0, "polkit, which asks for that permission, can't be reached"},
        {"not started as root", ran(77, "", "halvora-read-health: needs to be started through pkexec\n"),
         End::NotAllowed, 0, "needs to be started through pkexec"},
        {"arguments it doesn't take", ran(64), End::OtherVersion, 0, std::string(zelvar::platform::kHelperOfAnotherVersion)},
        {"another format", ran(0, "halvora-read-health 2 nvme /dev/nvme0 1\ngone\n"), End::OtherVersion, 0,
         std::string(zelvar::platform::kHelperOfAnotherVersion)},
        {"cut short", cut, End::Cut, 1, "the health helper ran out of time"},
        {"pages that aren't", ran(0, "hello\nend\n"), End::Failed, 0,
         "the health helper's pages can't be read: line 1 of the helper's pages isn't a drive's heading"},
        {"other drives' pages", ran(0, busy_sda + gone_nvme), End::Failed, 0,
         "the health helper printed pages of other drives than it was asked for"},
        {"fewer drives", ran(0, gone_nvme), End::Failed, 0,
         "the health helper printed pages of other drives than it was asked for"},
        {"nothing", ran(0), End::Failed, 0, "the health helper printed nothing"},
        {"failed with a word", ran(1, "", "halvora-read-health: can't write its output\n"), End::Failed, 0,
         "can't write its output"},
        // Its words are data: nothing in them reaches a reason or a terminal as a control, and a
        // line is cut where it would be too long to read.
        {"failed with terminal controls",
         ran(1, "",
             "halvora-read-health: \x1b]0;x\x07"
             "can't\xff write\r\n"),
         End::Failed, 0, "\uFFFD]0;x\uFFFDcan't\uFFFD write"},
        {"failed with a 200 KB line", ran(1, "", "halvora-read-health: " + std::string(200 << 10, 'x') + "\n"),
         End::Failed, 0, std::string(509, 'x') + "\u2026"},
        {"failed without one", ran(3), End::Failed, 0, "the health helper ended with status 3"},
        {"killed", killed, End::Failed, 0, "the health helper was ended by signal 9"},
        {"pkexec missing", unstarted, End::Failed, 0, "pkexec couldn't be started: No such file or directory"},
        {"polkit doesn't name it", std::nullopt, End::Failed, 0, "polkit's actions don't name the health helper"},
    };
    // Goes through HelperRun::of only, so no process is needed and an odd end such as a signal can
    // be written down directly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zelvar::platform::HelperRun run = zelvar::platform::HelperRun::of(c.res, asked);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.pages.size(), c.pages);
        EXPECT_EQ(run.reason, c.reason);
    }
    // pkexec's own words, when the reason is ours in their place, are kept for the log.
    EXPECT_EQ(zelvar::platform::HelperRun::of(cases[3].res, asked).pkexec_said, "pkexec: " + std::string(kNoBus));
    // Empty here, as the reason already carries pkexec's words and the log would say them twice.
    // The two checks reach cases by their index, 3 for no system bus and 1 for polkit's no, so a
    // case put in before them shifts what they test.
    EXPECT_EQ(zelvar::platform::HelperRun::of(cases[1].res, asked).pkexec_said, "");
    const zelvar::platform::HelperRun read = zelvar::platform::HelperRun::of(cases[0].res, asked);
    EXPECT_EQ(read.drive_reasons,
              (std::map<std::string, std::string>{{"/dev/nvme0", "/dev/nvme0 isn't there"},
                                                  {"/dev/sda", "/dev/sda can't be opened: Device or resource busy"}}));
    // Pages stay in the order of the requests, so index 1 is /dev/sda. A drive that couldn't be
    // opened still has its block, and its reason is kept beside it under the device's name.
    EXPECT_EQ(read.pages[1].ending, pages::Ending::OpenFailed);
    // A drive's reason as well.
    const zelvar::platform::HelperRun raw = zelvar::platform::HelperRun::of(ran(0, gone_nvme + busy_sda,
                                                    "halvora-read-health: /dev/nvme0 \x1b[2Jisn't\x08 there\n"
                                                    "halvora-read-health: /dev/sda " +
                                                        std::string(200 << 10, 'y') + "\n"),
                                                asked);
    // Control characters and bytes that aren't valid text become the replacement character, one
    // for each. The long line ends at 512 bytes: 9 for "/dev/sda ", 500 letters and 3 for the
    // ellipsis. The 509 letters of the run's own reason above add up to the same.
    EXPECT_EQ(raw.drive_reasons,
              (std::map<std::string, std::string>{{"/dev/nvme0", "/dev/nvme0 \uFFFD[2Jisn't\uFFFD there"},
                                                  {"/dev/sda", "/dev/sda " + std::string(500, 'y') + "\u2026"}}));
}

// polkit's answer from pkcheck's status and words: allowed, not allowed, or none; and among none,
// polkit that can't be reached at all told apart from polkit failing otherwise.
TEST(HelperPermission, PkchecksStatusesAndWordsGivePolkitsAnswer) {
    using Answer = platform::polkit::Check::Answer;
    struct Case {
        std::string name;
        std::optional<std::string> pkcheck;  // its script; none: it isn't there
        Answer answer;
        std::string why;
        bool unreachable;
    };
    // Polkit was there and dropped the connection. It is no answer either, but it mustn't be taken
    // for a polkit that can't be reached, so the words are looked at and not just status 127.
    const std::string no_reply =
        "Error checking for authorization com.kestrune.halvora.read-health: "
        "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient disconnected from message bus";
    // Status 0 is a yes, and 1, 2 and 3 are a no without a reason. Any other end gives no answer,
    // with a reason made from the tool's words: its lines are joined by blanks and "pkcheck: " is
    // put in front, which is why the name stands twice for a text that begins with it already.
    // Without words, the status or the signal is named.
    const std::vector<Case> cases = {
        {"allowed", "exit 0\n", Answer::Allowed, "", false},
        {"not allowed", "echo 'Not authorized.' >&2; exit 1\n", Answer::NotAllowed, "", false},
        {"it would have to ask", "echo 'Authorization requires authentication' >&2; exit 2\n", Answer::NotAllowed, "",
         false},
        {"a prompt dismissed", "exit 3\n", Answer::NotAllowed, "", false},
        {"no system bus", "echo '" + std::string(kNoBus) + "' >&2; exit 126\n", Answer::NoAnswer,
         "pkcheck: " + std::string(kNoBus), true},
        {"no polkit on the bus", "echo '" + std::string(kNoPolkit) + "' >&2; exit 127\n", Answer::NoAnswer,
         "pkcheck: " + std::string(kNoPolkit), true},
        {"polkit failing to answer", "printf '%s\\n\\n' '" + no_reply + "' >&2; exit 127\n", Answer::NoAnswer,
         "pkcheck: " + no_reply, false},
        {"options it doesn't take", "printf 'pkcheck: Unexpected argument\\nUsage: pkcheck\\n' >&2; exit 126\n",
         Answer::NoAnswer, "pkcheck: pkcheck: Unexpected argument Usage: pkcheck", false},
        {"a failure without words", "exit 127\n", Answer::NoAnswer, "pkcheck ended with status 127", false},
        {"killed", "kill -9 $$\n", Answer::NoAnswer, "pkcheck was ended by signal 9", false},
        {"not there", std::nullopt, Answer::NoAnswer, "pkcheck couldn't be started: No such file or directory", false},
    };
    Route route;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Numbered by its place in the list, as the names of the cases have blanks in them and
        // each case needs a script of its own.
        const std::string name = "pkcheck-" + std::to_string(i);
        // A path built from the helper's name with an ending nobody wrote, so starting it fails
        // because the file isn't there.
        const std::string pkcheck = c.pkcheck ? route.script(name, *c.pkcheck) : route.helper() + "-not-there";
        const auto check = platform::polkit::allowed_without_asking(platform::polkit::kReadHealth, pkcheck);
        EXPECT_EQ(check.answer, c.answer);
        EXPECT_EQ(check.why, c.why);
        EXPECT_EQ(platform::polkit::unreachable(check.why), c.unreachable);
    }
}

// When polkit gives no answer, what pkcheck or pkexec said goes to the log as a warning, never into
// the sentence.
TEST(HelperRoute, WhatPolkitsToolsSaidWhenItCouldntAnswerGoesToTheLog) {
    Route route;
    // Sets up both tools to fail: the background read meets pkcheck's words and the person's read
    // meets pkexec's. One log then has to hold both warnings, each with the name of the tool that
    // said it.
    route.polkit_answers(127, kNoPolkit);
    route.answer("unreachable");
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    const log_capture::LogCapture captured(zelvar::log::Level::warning);
    const auto background = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    const auto person = system::smart::read_nvme(access(t, true), entry_of("nvme0n1"));
    // Taken before the checks, so that a later step can't add to the text that is searched.
    const std::string log = captured.text();
    ASSERT_FALSE(background);
    ASSERT_FALSE(person);
    EXPECT_NE(log.find("2 Halvora couldn't ask polkit whether its health helper may run (pkcheck: " +
                       std::string(kNoPolkit) + ")\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("2 Halvora couldn't ask polkit whether its health helper may run (pkexec: " +
                       std::string(kNoBus) + ")\n"),
              std::string::npos)
        << log;
    // Both tools' texts begin with "Error", so its absence shows that none of their words got into
    // the sentences.
    EXPECT_EQ(background.error().message().find("Error"), std::string::npos);
    EXPECT_EQ(person.error().message().find("Error"), std::string::npos);
}

// Every way the helper's route fails, and every code a read fails with: the person's sentence
// carries the helper's own reason where there is one, the cause is the right one, and no return
// code is ever shown.
TEST(HelperRoute, EveryFailureSaysWhyInWordsAndNeverShowsACode) {
    // The heading the route expects for the NVMe drive. A case that is to fail further on has to
    // begin with it, or it would fail as pages of another drive.
    const std::string heading = "halvora-read-health 4 nvme /dev/nvme9990 1\n";
    struct Case {
        std::string name;
        std::function<void(Route&)> set_up;
        bool person;
        std::string message;
        health::Cause cause;
    };
    const std::string log = "Reading the NVMe health log";
    const std::string refused =
        "Linux refused access to the NVMe health log: this needs Halvora installed for every "
        "user, or an administrator's permission";
    // The person flag picks the tool that is tested: pkcheck's answers count only in background
    // reads, so cases that set them use false, and those about pkexec or the pages use true.
    // Reasons from polkit or the helper stand in brackets after a refusal or a missing drive, and
    // after a colon in a failed read.
    const std::vector<Case> cases = {
        {"not there", [](Route&) {}, true, log + " isn't available (/dev/nvme9990 isn't there)", health::Cause::Gone},
        {"busy",
         [&](Route& r) {
             r.give_text(kNvme, heading + "open-failed\n");
             r.say("halvora-read-health: /dev/nvme9990 can't be opened: Device or resource busy\n");
         },
         true, log + " failed: /dev/nvme9990 can't be opened: Device or resource busy", health::Cause::Io},
        {"not a device it reads",
         [&](Route& r) {
             r.give_text(kNvme, heading + "refused\n");
             r.say("halvora-read-health: /dev/nvme9990 isn't an NVMe controller\n");
         },
         true, log + " failed: /dev/nvme9990 isn't an NVMe controller", health::Cause::Io},
        {"a command that failed", [&](Route& r) { r.give_text(kNvme, heading + "smart-log e00002ca - -\nend\n"); },
         true, log + " failed: the drive reported an error", health::Cause::Io},
        {"a helper that doesn't take the arguments", [](Route& r) { r.answer("usage"); }, true,
         std::string(zelvar::platform::kHelperOfAnotherVersion), health::Cause::HelperOtherVersion},
        {"a helper of the format before",
         [&](Route& r) { r.give_text(kNvme, "halvora-read-health 2 nvme /dev/nvme9990 1\ngone\n"); }, true,
         std::string(zelvar::platform::kHelperOfAnotherVersion), health::Cause::HelperOtherVersion},
        {"polkit said no", [](Route& r) { r.answer("refuse"); }, true, refused + " (Not authorized)",
         health::Cause::Permission},
        {"polkit would ask", [](Route& r) { r.allow(false); }, false,
         refused + " (polkit didn't allow it without asking, and only a check you start may ask)", health::Cause::Permission},
        {"no system bus in the background", [](Route& r) { r.polkit_answers(126, std::string(kNoBus) + "\n"); }, false,
         refused + " (polkit, which asks for that permission, can't be reached)", health::Cause::Permission},
        {"no polkit on the bus in the background", [](Route& r) { r.polkit_answers(127, kNoPolkit); }, false,
         refused + " (polkit, which asks for that permission, can't be reached)", health::Cause::Permission},
        {"no system bus on the person's check", [](Route& r) { r.answer("unreachable"); }, true,
         refused + " (polkit, which asks for that permission, can't be reached)", health::Cause::Permission},
        {"polkit failing to answer",
         [](Route& r) {
             r.polkit_answers(127,
                              "Error checking for authorization com.kestrune.halvora.read-health: "
                              "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient disconnected");
         },
         false, refused + " (polkit didn't answer whether Halvora may read the drive)", health::Cause::Permission},
        {"out of time",
         [](Route& r) {
             r.limit(std::chrono::milliseconds(500));
             r.answer("hang", 0);
         },
         true, log + " failed: the health helper ran out of time", health::Cause::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new route for each case, since refusals and hung drives are remembered and would
        // change the outcome of the next one.
        Route route;
        c.set_up(route);
        auto r = system::smart::read_nvme(access(route.transport(ps::ReadStatus::NotPrivileged), c.person),
                                          entry_of("nvme0n1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        // The cause is checked apart from the words, as two cases can share a sentence's form and
        // still need a different cause, such as an error of the drive and a time-out.
        EXPECT_EQ(system::smart::cause_of(r.error()), c.cause);
    }
    // Every code a read may fail with, read directly or with a reason of the helper's.
    for (const ps::ReadStatus code :
         {ps::ReadStatus::Error, ps::ReadStatus::NoMemory, ps::ReadStatus::NoDevice, ps::ReadStatus::NotPrivileged,
          ps::ReadStatus::BadArgument, ps::ReadStatus::ExclusiveAccess, ps::ReadStatus::Unsupported,
          ps::ReadStatus::IoError, ps::ReadStatus::Timeout, ps::ReadStatus::NotReady, ps::ReadStatus::NotPermitted,
          ps::ReadStatus::Underrun, ps::ReadStatus{0xE00002F0u}, ps::ReadStatus::Success}) {
        // The empty reason stands for a direct read, the other for one through the helper. When
        // there is one it has to be in the sentence whatever the code is.
        for (const char* reason : {"", "/dev/sda can't be opened: Input/output error"}) {
            const std::string message = system::smart::read_error(code, log, reason).message();
            SCOPED_TRACE(message);
            EXPECT_FALSE(shows_a_code(message));
            // Each sentence begins in one of three ways, so a code that nobody thought of still
            // gives a sentence that names what was read, or says who refused.
            EXPECT_TRUE(message.starts_with(log) || message.starts_with("Linux refused") ||
                        message.starts_with("Another app"));
            if (*reason) {
                EXPECT_NE(message.find(reason), std::string::npos);
            }
        }
    }
}

// A helper that runs as root can't be killed by the user's process, so the route has to stop
// waiting for it at the limit. The second drive shows that the first helper, which may still be
// asleep, doesn't block the next run.
TEST(HelperRoute, ARootChildPastTheLimitIsLeftToEndAndTheNextDriveStillGoesThrough) {
    zelvar::testing::RootStandIn root;
    if (!root.ready()) ZV_SKIP_ROOT_ONLY(root.why_not());
    // The helper, run as root by the stand-in, notes that and sleeps far past the limit. A read
    // that waited for it would take its 10 s; one that stops at the limit is back well before,
    // with room for a loaded machine.
    const std::string helper = root.script("halvora-read-health", "id -u >> '" + root / "calls" + "'\nsleep 10\n");
    const std::string policy = root.file("actions.policy",
                                         "<action id=\"" + std::string(zelvar::platform::polkit::kReadHealth) + "\">\n<annotate "
                                         "key=\"org.freedesktop.policykit.exec.path\">" +
                                             helper + "</annotate>\n</action>\n");
    // Allows each request, as both reads are made in the background and would otherwise be refused
    // before the helper is started.
    const std::string pkcheck = root.script("pkcheck", "exit 0\n");
    // Runs in a child process, so it puts what it saw into a text and the parent does the
    // comparing. Both drives use one transport, as the test is about what the first time-out
    // leaves behind.
    const auto part = [&] {
        zelvar::platform::HelperRoute r;
        r.helper = helper;
        r.root = platform::polkit::Elevation{root.pkexec(), policy, false};
        r.pkcheck = pkcheck;
        // Three times are kept well apart: the limit of 1.5 s, the 5 s up to which a read counts
        // as in time, and the 10 s the helper sleeps. Waiting for the helper would go past the
        // second.
        r.limit = std::chrono::milliseconds(1500);
        auto t = std::make_shared<DevShaped>(zelvar::platform::linux_transport(
            r, [](const platform::SmartPath&, std::unique_ptr<ps::Device>&) { return ps::ReadStatus::NotPrivileged; }));
        std::ostringstream out;
        for (const char* id : {"sda", "nvme0n1"}) {
            const auto start = Clock::now();
            const auto got = std::string(id) == "sda" ? system::smart::read_ata(access(t), entry_of(id)).error()
                                                      : system::smart::read_nvme(access(t), entry_of(id)).error();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // Prints "in time" and not the milliseconds, so that the text is the same on each run.
            // The number appears only when it is too large and helps to explain the failure.
            out << id << " " << (ms < 5000 ? "in time" : std::to_string(ms) + " ms") << ": " << got.message() << "\n";
        }
        return out.str();
    };
    const std::string seen = zelvar::testing::in_child(part, true, false).value_or("the child didn't run");
    EXPECT_EQ(seen,
              "sda in time: Reading ATA SMART data failed: the health helper ran out of time\n"
              "nvme0n1 in time: Reading the NVMe health log failed: the health helper ran out of time\n");
    std::ifstream calls(root / "calls");
    std::string all((std::istreambuf_iterator<char>(calls)), {});
    EXPECT_EQ(all, "0\n0\n");  // both reads ran the helper as root
}

// A bridge that answers every command, or fails in one way.
zelvar::platform::root::ScsiExecutor bridge_answering(const std::string& fault) {
    // The fault is captured as a copy, since the function is called long after the argument has
    // gone. One executor serves all three bridge families, and what it does depends on the fault
    // and on the command's first two bytes.
    return [fault](std::span<const std::uint8_t> cdb, ps::Direction, std::span<std::uint8_t> data) {
        ps::ScsiResult r;
        // A refusal is a check condition with the sense key for an illegal request. The sentence
        // names that key, so status and key both have to be set; the command itself did get
        // through, so rc stays as it is.
        if (fault == "refused") {
            r.status = ps::kCheckCondition;
            r.sense_key = ps::kIllegalRequest;
            return r;
        }
        // Here the command never came back, so the failure is in rc and there is no status to look
        // at.
        if (fault == "timed out") {
            r.rc = ps::ReadStatus::Timeout;
            return r;
        }
        // Pages are filled with 0x5A, the value the test looks for in the log when nothing failed.
        // With "empty" they are zeros, which the transfer reports as complete, so only the content
        // can give the failure away.
        std::fill(data.begin(), data.end(), fault == "empty" ? 0x00 : 0x5A);
        // A JMicron reply: the bridge's signature, and a status of success.
        const bool reply = cdb[0] == 0xA1 && cdb[1] == 0x8F;
        // The reply is cleared first, so its status reads as success, and then gets its signature.
        // The fault "signature" leaves the signature out and changes nothing else.
        if (reply) std::fill(data.begin(), data.end(), 0);
        if (reply && fault != "signature") std::copy_n("NVME", 4, data.begin());
        // Half the length is reported for "short" although the whole buffer was filled, so the
        // number and not the data has to be what is checked.
        r.transferred = fault == "short" ? data.size() / 2 : data.size();
        return r;
    };
}

// The drive behind a USB bridge, read through the helper's pages, fails as it does read directly:
// what failed in the tunnel crosses the helper, and the engine's sentence names it.
TEST(HelperRoute, ADriveBehindAUsbBridgeFailsThroughTheHelperAsItDoesDirectly) {
    // Ties the three places a failure shows up in to each other: what the bridge does, the word on
    // the line of the pages, and the part of the sentence the person reads.
    struct Case {
        ub::Family family;
        std::string fault;
        const char* word;    // on the smart-log line of the pages
        const char* failed;  // what the sentence says the bridge did; none: the pages came
        // With true, the tunnel has to see that the drive behind the bridge is NVMe before it
        // sends an NVMe command. It tells by ATA IDENTIFY: an answer means a SATA drive, a
        // time-out proves nothing, and in both cases nothing more is sent.
        bool prove_nvme = false;
    };
    const Case cases[] = {
        {ub::Family::Realtek, "", "-", nullptr},
        {ub::Family::Jmicron, "", "-", nullptr},
        {ub::Family::Realtek, "refused", "refused", "refused the request for the NVMe health log (ILLEGAL REQUEST)"},
        {ub::Family::Asmedia, "short", "short", "returned less of the NVMe health log than was asked for"},
        {ub::Family::Asmedia, "empty", "empty", "returned an NVMe health log of nothing but zeros"},
        {ub::Family::Jmicron, "signature", "signature",
         "answered the request for the NVMe health log with a reply that isn't its own (a wrong signature)"},
        {ub::Family::Realtek, "timed out", "timed-out", "didn't answer the request for the NVMe health log in time"},
        // A JMS581 whose drive answers ATA IDENTIFY, or whose bridge says nothing of it.
        {ub::Family::Jmicron, "", "sata",
         "carries a SATA drive, which answered ATA IDENTIFY: no NVMe command is sent to it", true},
        {ub::Family::Jmicron, "timed out", "unproven",
         "carries SATA or NVMe drives and didn't show which (it didn't refuse ATA IDENTIFY): no NVMe command is sent "
         "to "
         "it",
         true},
    };
    pages::Request request;
    request.kind = Kind::UsbNvme;
    request.device = "/dev/sdzzc";
    request.nsid = pages::kBridgedNamespace;
    for (const Case& c : cases) {
        const std::string family(ub::name(c.family));
        SCOPED_TRACE(family + " " + c.fault);
        auto direct = system::smart::read_nvme_through_bridge(
            access(std::make_shared<OneDevice>(ub::tunnel(c.family, bridge_answering(c.fault), c.prove_nvme))),
            entry_of("sdc"), family);
        // The read itself succeeds even where the bridge failed. The failure is carried in the
        // pages as Unavailable, which the loop at the end looks into.
        ASSERT_TRUE(direct) << direct.error().message();

        // A second tunnel with the same fault, as the first one was moved into the transport of
        // the direct read.
        auto tunnel = ub::tunnel(c.family, bridge_answering(c.fault), c.prove_nvme);
        pages::Recording rec = pages::record(*tunnel, request);
        // The recording is made from a device and a request, and neither of them names the family.
        // It is filled in here so that the heading carries it and the reader knows whose failure
        // it is.
        rec.bridge = c.family;
        const std::string text = pages::print(rec);
        EXPECT_TRUE(text.starts_with("halvora-read-health 4 usb-nvme /dev/sdzzc " + family + "\nsmart-log ")) << text;
        // Cuts out the second line with its newline: it starts after the first newline and runs up
        // to and including the next. The word for the failure has to be the last on it, and "-"
        // stands for none.
        const std::size_t second = text.find('\n') + 1;
        const std::string log_line = text.substr(second, text.find('\n', second) + 1 - second);
        EXPECT_TRUE(log_line.ends_with(std::string(" ") + c.word + "\n")) << log_line;
        std::string why;
        auto back = zelvar::platform::helper_pages::parse(text, why);
        ASSERT_TRUE(back && back->size() == 1) << why << "\n" << text;
        EXPECT_EQ(back->front().bridge, c.family);
        EXPECT_EQ(pages::print(back->front()), text);

        // Through the route, as the engine reads a drive the kernel refuses this user.
        Route route;
        // The pages are filed under a request without a family, while their heading has one. The
        // route has to take that as a match, since the family is found by the helper and never
        // asked for.
        route.give_text(request, text);
        auto routed = system::smart::read_nvme_through_bridge(access(route.transport(ps::ReadStatus::NotPrivileged)),
                                                              entry_of("sdc"), family);
        ASSERT_TRUE(routed) << routed.error().message();
        ASSERT_FALSE(route.calls().empty());
        EXPECT_NE(route.calls()[0].find(" usb-nvme /dev/sdzzc"), std::string::npos) << route.calls()[0];
        // The direct and the routed result go through the same checks, so a sentence that changes
        // on its way through the helper can't go unnoticed.
        for (const auto* raw : {&*direct, &*routed}) {
            if (!c.failed) {
                ASSERT_TRUE(std::holds_alternative<health::RawHealth::Nvme>(raw->pages));
                EXPECT_EQ(std::get<health::RawHealth::Nvme>(raw->pages).log, health::Bytes(512, 0x5A));
                continue;
            }
            const auto* none = std::get_if<health::Unavailable>(&raw->pages);
            ASSERT_TRUE(none);
            // The whole sentence is compared: it names the family and the failure, and says that
            // the bridge is left alone until the drive is plugged in again.
            EXPECT_EQ(none->reason, "Linux can't read health data from this drive over USB: its " + family +
                                        " bridge " + c.failed +
                                        ". It isn't asked again until the drive is plugged in again.");
            EXPECT_FALSE(none->detail);
            EXPECT_EQ(none->cause, health::Cause::Bridge);
        }
    }
}

// ---------------------------------------------------------------- the real program

int run_helper(const std::vector<std::string>& args, bool as_nobody = false, std::string* out = nullptr) {
    // Runs the real program with the arguments as they are, no shell between. It gives back the
    // exit status and, if asked, what was printed; errors on standard error aren't kept.
    std::vector<std::string> a = args;
    std::string program = ZV_READ_HEALTH_TOOL;
    if (as_nobody) {
        // setpriv changes the user and drops the groups before it starts the helper, which only
        // root can do, so as_nobody is for tests that run as root. The "--" keeps the helper's own
        // arguments from being read as options.
        a.insert(a.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", ZV_READ_HEALTH_TOOL});
        program = "/usr/bin/setpriv";
    }
    platform::RunOptions opt;
    opt.timeout = std::chrono::milliseconds(40000);
    const auto r = platform::run_process(program, a, opt);
    if (out) *out = r.out;
    // A run that didn't start or was stopped gives -2, which no exit status can be, so it never
    // passes for one of the helper's refusals.
    return r.started && !r.timed_out ? r.exit_status : -2;
}

TEST(HelperProgram, ArgumentsOutsideTheShapesAreRefused) {
    // Each line is close to a request that would be taken, so one rule at a time is tested:
    // partitions, other device names, namespaces of 0 or with a leading zero, words in the wrong
    // place and lists cut off. One bad drive is enough to refuse the whole list, as "ata /dev/sda
    // nvme /dev/nvme0" shows.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ata"},
        {"ata", "/dev/sda1"},
        {"ata", "/dev/../dev/sda"},
        {"ata", "/dev/sdzzzzz"},
        {"ata", "/dev/sdA"},
        {"ata", "sda"},
        {"ata", "/dev/vda"},
        {"ata", "/dev/sda", "now"},
        {"ata", "/dev/sda", "if-awake", "if-awake"},
        {"ata", "/dev/sda", "ata"},
        {"ata", "/dev/sda", "nvme", "/dev/nvme0"},
        {"nvme", "/dev/nvme0"},
        {"nvme", "/dev/nvme0", "if-awake"},
        {"nvme", "/dev/nvme0n1", "1"},
        {"nvme", "/dev/nvme0", "0"},
        {"nvme", "/dev/nvme0", "4294967295"},
        {"nvme", "/dev/nvme0", "01"},
        {"nvme", "/dev/nvme0", "-1"},
        {"nvme", "/dev/nvme12345", "1"},
        {"scsi", "/dev/sda"},
        {"usb-nvme"},
        {"usb-nvme", "/dev/sda1"},
        {"usb-nvme", "/dev/nvme0"},
        {"usb-nvme", "/dev/sda", "1"},
        {"usb-nvme", "/dev/sda", "if-awake"},
        // The family is the helper's own finding, never its caller's.
        {"usb-nvme", "/dev/sda", "ASMedia"},
        {"ata", "/dev/sd" + std::string(5000, 'a')},
        [] {
            std::vector<std::string> many;
            // 33 requests that would each be fine alone, so it is the list as a whole that is
            // refused.
            for (int i = 0; i < 33; ++i) many.insert(many.end(), {"ata", "/dev/sda"});
            return many;
        }(),
    };
    for (const auto& c : cases) {
        std::string shown;
        // Arguments are shown up to 40 characters, as one of the cases has a name of more than
        // 5000.
        for (const auto& a : c) shown += a.substr(0, 40) + " ";
        // The same status is expected for root and for any other user, so the arguments are judged
        // before it matters who runs the helper. With good arguments a user who isn't root gets
        // another status, as the next test shows.
        EXPECT_EQ(run_helper(c), pages::kExitRefused) << shown;
    }
}

TEST(HelperProgram, OnlyRootReadsAndAMissingDriveIsNotThere) {
    // Without root only the refusal can be tested, and the rest is skipped with a reason. With
    // root the same refusal is reached by running the helper as another user.
    if (::geteuid() != 0) {
        EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}), pages::kExitNotRoot);
        ZV_SKIP_ROOT_ONLY("not root: a drive that isn't there can't be asked for as root");
    }
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}, true), pages::kExitNotRoot);
    EXPECT_EQ(run_helper({"nvme", "/dev/nvme9990", "1"}, true), pages::kExitNotRoot);
    std::string out;
    // Drives that aren't there don't make the run fail: the status is that of a finished read, and
    // each drive says so in its own block, in the order asked for.
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq", "if-awake", "nvme", "/dev/nvme9990", "1"}, false, &out),
              pages::kExitRead);
    EXPECT_EQ(out,
              "halvora-read-health 4 ata /dev/sdzzq if-awake\ngone\n"
              "halvora-read-health 4 nvme /dev/nvme9990 1\ngone\n");
}

// Runs `part` in a child process with a /dev of its own (an empty tmpfs in a private mount
// namespace, with only the null device), so that nodes planted there never meet the machine's.
std::string in_private_dev(const std::function<std::string()>& part) {
    // The mount covers /dev, and the null device is made again because programs started from here
    // may need it. The mount leaves out MS_NODEV, as device nodes planted there couldn't be opened
    // with it. If either step fails, the reason is returned as text and shows up in the
    // comparison.
    const auto with_own_dev = [&] {
        if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0 ||
            ::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            return std::string("no private /dev: ") + std::strerror(errno);
        return part();
    };
    return zelvar::testing::in_child(with_own_dev, false, true).value_or("the child didn't run");
}

TEST(HelperProgram, ThingsNamedLikeADriveAreRefusedUntouchedAndEachDriveGetsItsBlock) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: the helper refuses every device before looking at it");
    // The link's target lies outside /dev, as it has to be still there once the empty /dev is
    // mounted over the real one.
    fake::TempDir tmp;
    const std::string target = tmp / "target";
    std::ofstream(target) << "not a disk";
    struct Planted {
        const char* kind;
        std::string device;
        const char* ending;          // the block's last line
        const char* word = nullptr;  // the request; "nvme" or "ata" by the device's name
    };
    // Whole disks of numbers this machine hasn't got pass every check and aren't there when opened.
    const std::vector<Planted> planted = {
        {"link", "/dev/sdza", "refused"},
        {"file", "/dev/sdzb", "refused"},
        {"fifo", "/dev/sdzc", "refused"},
        {"folder", "/dev/sdzd", "refused"},
        {"partition", "/dev/sdze", "refused"},
        {"other block device", "/dev/sdzf", "refused"},
        {"character device as a disk", "/dev/sdzg", "refused"},
        {"block device as an NVMe controller", "/dev/nvme9100", "refused"},
        {"whole disk", "/dev/sdzh", "gone"},
        {"another major's whole disk", "/dev/sdzi", "gone"},
        // Through a USB bridge: a partition, and a whole disk on no USB device (none the kernel
        // lists, here), are refused before they are opened.
        {"partition", "/dev/sdzj", "refused", "usb-nvme"},
        {"whole disk", "/dev/sdzk", "refused", "usb-nvme"},
    };
    // Everything from planting to reading the answers happens in the child, where the private /dev
    // exists. Only text comes back, one line for each device, so a single comparison covers them
    // all.
    const std::string seen = in_private_dev([&] {
        std::ostringstream out;
        std::vector<std::string> args;
        for (const auto& p : planted) {
            const std::string k = p.kind;
            int rc = 0;
            if (k == "link") rc = ::symlink(target.c_str(), p.device.c_str());
            if (k == "file") std::ofstream(p.device) << "x";
            if (k == "fifo") rc = ::mkfifo(p.device.c_str(), 0600);
            if (k == "folder") rc = ::mkdir(p.device.c_str(), 0700);
            // Major 8 gives each disk 16 minors, the first of them being the whole disk. So 240
            // and 224 are multiples of 16 and whole disks, while 241 and 225 are their first
            // partitions. The USB requests use the second pair, so the two kinds of request never
            // share a node's number.
            if (k == "partition") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(8, p.word ? 225 : 241));
            if (k == "other block device") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(7, 200));
            if (k == "character device as a disk") rc = ::mknod(p.device.c_str(), S_IFCHR | 0600, ::makedev(1, 3));
            if (k == "block device as an NVMe controller")
                rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(7, 201));
            if (k == "whole disk") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(8, p.word ? 224 : 240));
            // Disks have several majors, and 135 is one of them. Minor 240 is a multiple of 16
            // here as well, so a check that knew only major 8 would refuse a whole disk.
            if (k == "another major's whole disk") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(135, 240));
            // Planting goes on after an error, but the extra line makes the final comparison fail
            // and names the device, so a node that is missing isn't taken for one that was
            // refused.
            if (rc != 0) out << p.kind << ": not planted: " << std::strerror(errno) << "\n";
            for (const auto& a : {std::string(p.word ? p.word : p.device.starts_with("/dev/nvme") ? "nvme" : "ata"),
                                  p.device})
                args.push_back(a);
            // An NVMe request has a namespace as its third word, and without it the helper would
            // refuse the whole list and print no block at all.
            if (p.device.starts_with("/dev/nvme")) args.emplace_back("1");
        }
        // Set up after the planting, so that making the files isn't counted, and before the helper
        // runs. For the link it is the target that is watched, since following the link would open
        // that file.
        std::vector<std::unique_ptr<OpenWatch>> watches;
        for (const auto& p : planted)
            watches.push_back(std::make_unique<OpenWatch>(std::string(p.kind) == "link" ? target : p.device));
        std::string text;
        out << "exit " << run_helper(args, false, &text) << "\n";
        std::string why;
        const auto blocks = zelvar::platform::helper_pages::parse(text, why);
        // Stops here when the text can't be read or has fewer blocks, as the loop below pairs
        // blocks and devices by index. The raw output is returned with the reason.
        if (!blocks || blocks->size() != planted.size()) return out.str() + "pages: " + why + "\n" + text;
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const std::string block = pages::print((*blocks)[i]);
            // A block ends in a newline, so the search starts one character before it and finds
            // the end of the line above. From "...sdzb" and "refused" on two lines, this takes
            // "refused" with its newline.
            out << planted[i].kind << ": " << block.substr(block.rfind('\n', block.size() - 2) + 1);
            if (watches[i]->opened()) out << "  and it was opened\n";
        }
        // The watch does see an open where one can happen.
        const int fd = ::open("/dev/sdzb", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        // Index 1 is the plain file /dev/sdzb, which was just opened on purpose. If its watch saw
        // nothing, the silence of all the others would prove nothing either, so the list has to
        // keep the file in second place.
        if (!watches[1]->opened()) out << "the watch sees no open\n";
        return out.str();
    });
    // Built from the same list as the devices, so a new entry needs no second change. Anything
    // extra, such as a node that wasn't planted or one that was opened, makes the texts differ.
    std::string expected = "exit 0\n";
    for (const auto& p : planted) expected += std::string(p.kind) + ": " + p.ending + "\n";
    EXPECT_EQ(seen, expected);
}

}  // namespace

}  // namespace platform_smart_helper_test
