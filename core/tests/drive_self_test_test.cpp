// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test in a health reading: the health read's two read-only log pages, sent
// only where the drive has self-tests and never through a USB bridge's tunnel, read back through
// the helper's pages, and the reading's offered kinds, estimates, running test, log and why not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "drives/backend.hpp"
#include "devices/helper_pages.hpp"
#include "devices/self_test_route.hpp"
#include "test_helpers/fake_smart.hpp"
#include "drives/fixture.hpp"
#include "health/health.hpp"
#include "health/history.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "core_tests/log_capture.hpp"
#include "os/polkit.hpp"
#include "core_tests/page_testing.hpp"
#include "root/self_test.hpp"
#include "system/drive_scan.hpp"
#include "system/smart.hpp"
#include "test_helpers/paths.hpp"

namespace drive_self_test_test {

using namespace zelvar;
namespace ps = platform::root;
namespace pages = platform::root::pages;
using health::Bytes;
using health::RawHealth;
using pagetest::put;

namespace {

// Looks the drive up by its id in a scan of the fake machine and gives the entry id the smart
// readers are called with. A drive that isn't found, or has no entry id, gives 0, so a wrong name
// shows up as a failed read in the calling test rather than a crash here.
std::uint64_t entry_of(std::string_view id) {
    for (const auto& d : system::scan(fake::machine()))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    return 0;
}

// SMART data whose off-line capability byte is `capability`, with the polling times 2, 95 and 5
// minutes and the self-test execution status byte `status`.
Bytes smart_data(std::uint8_t capability, std::uint8_t status = 0x00) {
    // Byte 363 holds two values: the high four bits say how the last self-test stands, 15 meaning
    // one is running, and the low four bits the tenths left. So 0xF7 is a running test with 70% to
    // go. In byte 367, bit 0 is EXECUTE OFF-LINE IMMEDIATE, bit 4 the short and extended tests and
    // bit 5 the conveyance test: 0x7B has all three, 0x1B lacks the conveyance test, and 0x00 has
    // none.
    Bytes p(512, 0);
    p[363] = status;
    p[367] = capability;
    p[372] = 2;
    p[373] = 95;
    p[374] = 5;
    return p;
}

// A SMART self-test log whose newest descriptor (1) is a short test that failed reading block
// 12345 at 1234 hours, after an extended test that passed at 1200 hours (2).
Bytes ata_log() {
    Bytes p(512, 0);
    p[0] = 1;
    // Writes one 24-byte result. Slots count from 1 after the two revision bytes, so slot 1 starts
    // at byte 2 and slot 2 at byte 26. The status byte 0x70 is result code 7, a read failure, in
    // the high four bits and 0% remaining in the low ones.
    const auto descriptor = [&](std::size_t n, std::uint8_t sub, std::uint8_t status, std::uint16_t hours,
                                std::uint32_t lba) {
        const std::size_t at = 2 + 24 * (n - 1);
        p[at] = sub;
        p[at + 1] = status;
        put(p, at + 2, hours, 2);
        put(p, at + 5, lba, 4);
    };
    // The passed test has all ones for its block, which the reading takes as no failing block: the
    // JSON expected of this entry has no failing_lba.
    descriptor(1, 0x02, 0x00, 1200, 0xFFFFFFFF);
    descriptor(2, 0x01, 0x70, 1234, 12345);
    // The index names the slot written last. With 2 here the failed test in the second slot is the
    // newest, which is why every reading of this log starts with block 12345.
    p[508] = 2;
    // The last byte makes all 512 add up to 0 modulo 256. It has to be worked out after every
    // other byte is set, and again by a test that changes a copy of the page.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum += p[i];
    p[511] = static_cast<std::uint8_t>(-sum);
    return p;
}

// Identify Controller data with or without the Device Self-test command, EDSTT 30 minutes.
Bytes nvme_identify(bool self_test) {
    // The reading's extended_minutes of 30 comes from this page. Nothing here sets a time for the
    // short test, though the reading still gives one of 2 minutes.
    nvme::IdentifyController id;
    id.model = "QEMU NVMe Ctrl";
    id.self_test_supported = self_test;
    id.extended_self_test_minutes = 30;
    return to_bytes(id);
}

// A Device Self-test log with a short test running (40% done) and one extended test that passed.
Bytes nvme_log() {
    // The page is a 4-byte header and twenty 28-byte results: 4 + 20 * 28 = 564.
    Bytes p(564, 0);
    // A low half of 0Fh marks a result slot as unused. Left at zero, the slots would read as
    // results with code 0, which is a pass, so each is marked first and the one real result is
    // then written over the first slot.
    for (std::size_t i = 0; i < 20; ++i) p[4 + 28 * i] = 0x0F;
    // The header's first byte is the running test's kind, 1 for short, and the second the
    // percentage done. The reading gives what is left instead, so 40 here becomes
    // percent_remaining 60.
    p[0] = 0x01;
    p[1] = 40;
    // The kind is in the high four bits and the result in the low ones, so 0x20 is an extended
    // test that passed. Its power-on hours start four bytes into the result, at byte 8.
    p[4] = 0x20;
    put(p, 8, 812, 8);
    return p;
}

// The fake keeps its NVMe pages by the command's CDW10, so these two values serve as keys for
// setting the answer to the log read and to the identify read.
constexpr std::uint32_t kNvmeLogCdw10 = ps::nvme_log_cdw10(ps::kNvmeLogSelfTest, ps::kNvmeSelfTestLogBytes);
constexpr std::uint32_t kIdentifyCdw10 = ps::kNvmeCnsController;

// The order of the recorded commands is kept, so comparing this list checks both what was sent and
// when.
std::vector<std::string> names(const pages::Recording& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.emplace_back(pages::info(e.command).name);
    return out;
}

// The tests lean on these fixed values: the model is the name quoted in the sentences, "disk2" the
// id a self-test is asked for by, and "key-2" the key the history is kept under. The last two
// arguments describe a USB bridge and whether it passes a self-test on.
model::Drive drive(model::HealthSupport::Kind kind, std::optional<model::BridgeFamily> bridge = std::nullopt,
                   bool bridge_self_test = false) {
    model::Drive d;
    d.id = "disk2";
    d.key = "key-2";
    d.model = "WDC WD40EFRX";
    d.health_support.kind = kind;
    d.health_support.bridge = bridge;
    d.health_support.bridge_self_test = bridge_self_test;
    return d;
}

std::string self_test_json(const health::HealthReport& r) {
    if (!r.drive_self_test) return "<none>";
    json::Writer w;
    health::write_json(w, *r.drive_self_test);
    return w.take();
}

// ---------------------------------------------------------------- the health read's pages

TEST(DriveSelfTestRead, TheLogIsReadLastOnlyWhereTheDriveHasSelfTests) {
    // Each case changes the fake drive through `set` and lists the commands the read must then
    // send, in order.
    struct Case {
        const char* name;
        pages::Kind kind;
        std::function<void(fake::Script&)> set;
        std::vector<std::string> commands;
    };
    // These are the health reads without a self-test log. The log comes after them because whether
    // to ask for it depends on earlier answers: the SMART data for ATA, the identify data for
    // NVMe.
    const std::vector<std::string> ata{"smart-read-data", "smart-read-thresholds", "smart-return-status",
                                       "identify-device"};
    const std::vector<std::string> nvme{"smart-log", "identify-controller", "identify-namespace"};
    // Takes the list by value, so the base list stays as it is for the other cases.
    const auto with = [](std::vector<std::string> v, const char* last) {
        v.emplace_back(last);
        return v;
    };
    // The capability bytes cover both conditions. 0x7B and 0x21 have bit 0 and at least one kind
    // of test, so the log is read. 0x30 names tests but lacks bit 0, and 0x0B has bit 0 but
    // neither test bit 4 nor 5, so neither reads it.
    const Case cases[] = {
        {"ATA with self-tests", pages::Kind::Ata, [](fake::Script& s) { s.smart_data = smart_data(0x7B); },
         with(ata, "smart-self-test-log")},
        {"ATA with the conveyance test alone", pages::Kind::Ata,
         [](fake::Script& s) { s.smart_data = smart_data(0x21); }, with(ata, "smart-self-test-log")},
        // Self-tests need EXECUTE OFF-LINE IMMEDIATE (bit 0).
        {"ATA without off-line commands", pages::Kind::Ata, [](fake::Script& s) { s.smart_data = smart_data(0x30); },
         ata},
        {"ATA without self-tests", pages::Kind::Ata, [](fake::Script& s) { s.smart_data = smart_data(0x0B); }, ata},
        {"ATA whose SMART data failed",
         pages::Kind::Ata,
         [](fake::Script& s) {
             // The page would say the drive has self-tests, but the read of it fails. The
             // thresholds, the status and the log are then all left out, and identify is still
             // asked.
             s.smart_data = smart_data(0x7B);
             s.smart_read_results = {ps::ReadStatus::IoError};
         },
         {"smart-read-data", "identify-device"}},
        {"NVMe with the Device Self-test command", pages::Kind::Nvme,
         [](fake::Script& s) { s.nvme_pages[kIdentifyCdw10] = nvme_identify(true); },
         with(nvme, "device-self-test-log")},
        {"NVMe without it", pages::Kind::Nvme,
         [](fake::Script& s) { s.nvme_pages[kIdentifyCdw10] = nvme_identify(false); }, nvme},
        {"NVMe whose identify failed", pages::Kind::Nvme,
         [](fake::Script& s) { s.nvme_fail[kIdentifyCdw10] = ps::ReadStatus::IoError; }, nvme},
        // JMicron's tunnel carries the log; ASMedia's and Realtek's carry the health read alone.
        {"NVMe behind a USB bridge that carries it", pages::Kind::UsbNvme,
         [](fake::Script& s) { s.nvme_pages[kIdentifyCdw10] = nvme_identify(true); },
         with(nvme, "device-self-test-log")},
        {"NVMe behind a USB bridge that doesn't", pages::Kind::UsbNvme,
         [](fake::Script& s) {
             // The drive itself has the command here. Only the bridge stands in the way, so a read
             // that looked at identify alone would wrongly ask for the log.
             s.nvme_pages[kIdentifyCdw10] = nvme_identify(true);
             s.carries_self_test = false;
         },
         nvme},
    };
    // Both logs are put on the fake in every case. A log left out of the commands is therefore the
    // read's own decision and not the effect of a drive with nothing to give.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script s;
        c.set(s);
        s.self_test_log = ata_log();
        s.nvme_pages[kNvmeLogCdw10] = nvme_log();
        fake::FakeDevice device(s);
        pages::Request r;
        r.kind = c.kind;
        r.device = c.kind == pages::Kind::Nvme ? "/dev/nvme0" : "/dev/sdzzq";
        r.nsid = 1;
        auto rec = pages::record(device, r);
        // The family is set after the recording and only for kinds that go through a bridge. It
        // has to agree with what the fake carries, since it is printed and parsed with the pages
        // below.
        if (pages::info(r.kind).bridged)
            rec.bridge = s.carries_self_test ? ps::usb_bridge::Family::Jmicron : ps::usb_bridge::Family::Asmedia;
        EXPECT_EQ(names(rec), c.commands);
        // The helper's pages read back with the log, whole.
        std::string why;
        // Printing and parsing is the path the helper's output takes to the engine. The second
        // comparison of names shows that no command is lost or reordered on the way.
        const auto back = zelvar::platform::devices::helper_pages::parse(pages::print(rec), why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(names(back->front()), c.commands);
        // Both protocols' log names end this way. Where the log was read it is the last entry, and
        // its bytes must be the same after the round trip as the fake gave them.
        if (c.commands.back().ends_with("self-test-log")) {
            EXPECT_EQ(back->front().entries.back().data, c.kind == pages::Kind::Ata ? ata_log() : nvme_log());
        }
    }
}

// Looks every self-test command up in the health read's table. The lookup must find the two log
// reads and give null for the rest. A command that starts or stops a test, if it were added to
// that table, would make this fail.
TEST(DriveSelfTestRead, TheHealthTableHoldsNoCommandThatStartsATest) {
    namespace st = ps::self_test;
    for (const auto& c : st::kCommands) {
        SCOPED_TRACE(c.name);
        const bool log = c.command == st::Command::NvmeLog || c.command == st::Command::AtaLog;
        if (c.protocol == pages::Protocol::Nvme) {
            // The lookup goes by the command's own values, not its name, so the same command under
            // another name in the health table would be found as well.
            const auto* in_health = pages::nvme_command(c.opcode, st::kNsid, c.cdw10, c.bytes, 1);
            EXPECT_EQ(in_health != nullptr, log);
        } else {
            const auto* in_health = pages::ata_command(st::ata_regs(c), c.bytes);
            EXPECT_EQ(in_health != nullptr, log);
        }
    }
}

// Reads the fake through the engine's own entry points, once as ATA and once as NVMe, and checks
// that the log's bytes reach the raw reading unchanged.
TEST(DriveSelfTestRead, TheEngineKeepsTheLogDirectlyAndThroughTheHelpersPages) {
    fake::Script s;
    s.smart_data = smart_data(0x7B);
    s.self_test_log = ata_log();
    const auto direct =
        system::smart::read_ata({fake::machine(), std::make_shared<fake::FakeTransport>(s)}, entry_of("sda"));
    ASSERT_TRUE(direct) << direct.error().message();
    EXPECT_EQ(direct->self_test_log, ata_log());

    // The same script is reused, and the transport writes to its list of commands, so the last
    // line in `s.log` afterwards belongs to the NVMe read.
    s.nvme_pages[kIdentifyCdw10] = nvme_identify(true);
    s.nvme_pages[kNvmeLogCdw10] = nvme_log();
    const auto nvme =
        system::smart::read_nvme({fake::machine(), std::make_shared<fake::FakeTransport>(s)}, entry_of("nvme0n1"));
    ASSERT_TRUE(nvme) << nvme.error().message();
    EXPECT_EQ(nvme->self_test_log, nvme_log());
    // Spells out the log read. 564 bytes are 141 four-byte words, and the count is sent less one:
    // 140 is 8Ch in the upper half of CDW10, with log page 06h in the low byte. The namespace is
    // all ones, which stands for the whole controller.
    EXPECT_EQ(s.log.back(), "nvme 02 ns=ffffffff cdw10=008c0006 len=564");
}

// IDENTIFY data whose word `word` (84 or 87) says the drive has the General Purpose Log feature set
// (bit 5, with bits 15:14 at 01b); none does for 0.
Bytes identify_with_gpl(std::size_t word) {
    // IDENTIFY data is made of 16-bit words, so word 84 is at byte 168 and word 87 at byte 174.
    // 0x4020 is bit 14, which with bit 15 clear makes the word valid, and bit 5 for the feature
    // set.
    Bytes p(512, 0);
    if (word) put(p, 2 * word, 0x4020, 2);
    return p;
}

// The General Purpose Log directory naming `pages` pages of the extended self-test log (07h).
Bytes log_directory(std::uint16_t pages) {
    // Word n of the directory is the number of pages log n has, and word 0 the directory's
    // version. Log 07h is therefore at byte 14. Log 06h at byte 12 gets one page, so that a read
    // of the wrong word would find a different count.
    Bytes p(512, 0);
    p[0] = 1;
    put(p, 2 * 0x07, pages, 2);
    put(p, 2 * 0x06, 1, 2);
    return p;
}

// Cut to 32 bits this would be 0x3456789A, so a decoder that drops the upper bytes gives a
// different block and fails the comparison.
constexpr std::uint64_t kWideLba = 0x12'3456'789Aull;  // past what the SMART log's 32 bits hold

// `pages` pages of the extended self-test log whose one result is a short test that failed reading
// block kWideLba at 1300 hours.
Bytes extended_log(std::size_t pages) {
    // The first page has the index at bytes 2 and 3 and the first 26-byte result at byte 4. Inside
    // the result the hours are at offset 2 and the block at offset 5, six bytes wide. The index is
    // 1, so the newest result is on the first page whatever the page count.
    Bytes p(512 * pages, 0);
    p[0] = 1;
    put(p, 2, 1, 2);
    p[4] = 0x01;
    p[5] = 0x70;
    put(p, 6, 1300, 2);
    put(p, 9, kWideLba, 6);
    // Each 512-byte page carries its own checksum, also the ones with no result on them. A page
    // without a valid one would make the whole log unusable.
    for (std::size_t page = 0; page < pages; ++page) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < 511; ++i) sum += p[512 * page + i];
        p[512 * page + 511] = static_cast<std::uint8_t>(-sum);
    }
    return p;
}

// The extended self-test log of tests/fixtures/self-test: six pages, its index (100) on the sixth,
// the circle wrapped once (the file says what each result is).
Bytes six_page_log() {
    // Lines that start with # are notes and are skipped; the rest are joined into one run of hex
    // digits, two to a byte. A file that can't be opened gives an empty log, which the size check
    // at the start of the test catches.
    std::ifstream in(std::string(zelvar::testing::fixtures_dir()) + "/self-test/extended-log-6-pages.hex");
    std::string line, hex;
    while (std::getline(in, line))
        if (!line.starts_with("#")) hex += line;
    Bytes p(hex.size() / 2);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return p;
}

// Follows the choice between the two logs from the commands sent, through the helper's pages and a
// replay of them, to the decoded results. One drive setup runs through every step, so a difference
// between the helper's read and the engine's would show.
TEST(DriveSelfTestRead, TheExtendedLogWhereTheDriveHasItTheSmartLogOtherwise) {
    const Bytes six = six_page_log();
    ASSERT_EQ(six.size(), 6u * 512);
    Bytes torn = six;
    // Page 4 counting from 0, byte 100 in it. All six pages still come, and only the check of the
    // contents fails.
    torn[4 * 512 + 100] ^= 0xFF;  // the fifth page's checksum no longer holds
    struct Case {
        const char* name;
        std::size_t gpl_word;  // IDENTIFY's word that says the drive has GPL; 0: none
        Bytes directory;       // empty: READ LOG EXT of the directory fails
        Bytes log;             // the extended log's pages the drive has; a page past them fails
        std::vector<std::size_t> asked;  // the pages of 07h asked for, one at a time, in order
        bool smart_log;                  // the SMART log read after them
        std::uint64_t newest;            // the newest result's failing LBA
        std::size_t results;
    };
    // Of a log longer than a read asks for, the first page and the newest ones: its one result is
    // on the first page, so from the last page back.
    std::vector<std::size_t> newest_of_300{0};
    // The first page is asked for first because it has the index. The newest result is on it too,
    // so the next older pages are 299, 298 and so on downward. The list stops at the most pages a
    // read may take, long before page 0 comes round again.
    for (std::size_t page = 299; newest_of_300.size() < ps::kMaxExtendedSelfTestPages; --page)
        newest_of_300.push_back(page);
    // Page 0 comes first and gives the index. With 19 results a page, index 100 is on page (100 -
    // 1) / 19 = 5, and the read goes down from there to page 1. A page that fails to come ends the
    // asking at once, as in {0, 5}, while a bad checksum shows after all pages are in. Four pages
    // hold 76 results, so index 100 can't be right there, and nothing after page 0 is asked for.
    const Case cases[] = {
        {"GPL, two pages of 07h", 84, log_directory(2), extended_log(2), {0, 1}, false, kWideLba, 1},
        {"GPL in word 87 alone", 87, log_directory(1), extended_log(1), {0}, false, kWideLba, 1},
        // The newest result past the first four pages, and the older ones round the circle.
        {"six pages, the index on the sixth", 84, log_directory(6), six, {0, 5, 4, 3, 2, 1}, false,
         0x12'3456'789Aull, 114},
        {"a longer log than a read asks for", 84, log_directory(300), extended_log(300), newest_of_300, false,
         kWideLba, 1},
        // A log the decoder can't use leaves the SMART log, which the read then takes.
        {"a page that doesn't come", 84, log_directory(6), Bytes(six.begin(), six.begin() + 3 * 512), {0, 5}, true,
         12345, 2},
        {"a page whose checksum fails", 84, log_directory(6), torn, {0, 5, 4, 3, 2, 1}, true, 12345, 2},
        {"an index past the pages the directory names", 84, log_directory(4), six, {0}, true, 12345, 2},
        {"no GPL", 0, log_directory(2), extended_log(2), {}, true, 12345, 2},
        {"the directory names no page of 07h", 84, log_directory(0), extended_log(2), {}, true, 12345, 2},
        {"the directory's read fails", 84, {}, extended_log(2), {}, true, 12345, 2},
    };
    // The SMART log is on the fake in every case, so where it isn't expected, its absence shows
    // that the extended log was enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script s;
        s.smart_data = smart_data(0x7B);
        // FFh says the drive is awake. With `if_awake` set below, a read of a sleeping drive would
        // stop after asking for the power mode.
        s.power_mode = 0xFF;
        s.identify_page = identify_with_gpl(c.gpl_word);
        s.log_directory = c.directory;
        s.extended_self_test_log = c.log;
        s.self_test_log = ata_log();
        // Asked for its power mode first, the helper's longest read of a drive.
        std::vector<std::string> commands{"check-power-mode", "smart-read-data", "smart-read-thresholds",
                                          "smart-return-status", "identify-device"};
        // The directory is expected whenever IDENTIFY has the feature, also in the case where
        // reading it fails. Without the feature no 48-bit log read may be sent.
        if (c.gpl_word) commands.emplace_back("log-directory");
        // One recorded entry for each page asked for, since pages are read one at a time. A page
        // that fails to come counts as well: it was sent.
        commands.insert(commands.end(), c.asked.size(), "extended-self-test-log");
        if (c.smart_log) commands.emplace_back("smart-self-test-log");

        fake::FakeDevice device(s);
        pages::Request r;
        r.device = "/dev/sdzzq";
        r.if_awake = true;
        // This is the helper's side of the read: the commands go to the fake device and the
        // answers are recorded with them.
        const auto rec = pages::record(device, r);
        EXPECT_EQ(names(rec), commands);
        // The 48-bit READ LOG EXT: the directory, then the log a page at a time.
        std::vector<std::string> sent;
        // Picks out opcode 2Fh, READ LOG EXT. The names compared above don't tell one page from
        // another, and these lines do, so the order of the pages is checked here.
        for (const auto& l : s.log)
            if (l.starts_with("ata 2f")) sent.push_back(l);
        std::vector<std::string> want;
        if (c.gpl_word) want.emplace_back("ata 2f log=00 page=0 pages=1 ext=1");
        for (const std::size_t page : c.asked)
            want.push_back("ata 2f log=07 page=" + std::to_string(page) + " pages=1 ext=1");
        EXPECT_EQ(sent, want);

        // The helper's pages read back whole, and the engine's read of them sends the same commands.
        std::string why;
        const auto back = zelvar::platform::devices::helper_pages::parse(pages::print(rec), why);
        ASSERT_TRUE(back) << why;
        // The recorded answers now play the drive, and the same request is made of them. The read
        // decides from answers what to ask next, so the list comes out the same only if the pages
        // hold everything those decisions need, failed reads included.
        const auto replayed = pages::record(*zelvar::platform::devices::helper_pages::replay(back->front()), r);
        EXPECT_EQ(names(replayed), commands);

        // The reading holds the one log the read ended with: the extended one's 48-bit LBA, or the
        // SMART log's results.
        fake::Script direct = s;
        const auto raw =
            system::smart::read_ata({fake::machine(), std::make_shared<fake::FakeTransport>(direct)}, entry_of("sda"));
        ASSERT_TRUE(raw) << raw.error().message();
        // Exactly one of the two logs is held. The other one being empty is what lets a later
        // reader know which log the results came from.
        EXPECT_EQ(raw->self_test_log.has_value(), c.smart_log);
        EXPECT_EQ(raw->extended_self_test_log.has_value(), !c.smart_log);
        // The extended log's bytes go in together with the two values the read keeps about its
        // pages. They are needed when the pages aren't simply the first ones in order, as with
        // page 0 followed by the last pages of a long log.
        const auto t = health::ata_self_test({"WDC WD40EFRX", std::nullopt}, raw->smart_data, raw->self_test_log,
                                             raw->extended_self_test_log, raw->extended_self_test_log_numbers,
                                             raw->extended_self_test_log_pages);
        // The entries are looked at directly below, so a missing or empty log has to stop the test
        // here.
        ASSERT_TRUE(t.log && !t.log->empty());
        EXPECT_EQ(t.log->front().failing_lba, c.newest);
        EXPECT_EQ(t.log->size(), c.results);
        // This count belongs to the six-page log alone: 6 pages of 19 results. Index 100 makes the
        // slots 100 down to 1 the current lap, and slots 114 down to 101 the one before, hence the
        // step from 1001 to 914 between entries 99 and 100.
        if (c.results == 114) {
            // Newest first: the sixth page's result, back to the first slot, then round the circle
            // to the lap before.
            EXPECT_EQ(t.log->front().power_on_hours, 1100u);
            EXPECT_EQ((*t.log)[99].power_on_hours, 1001u);
            EXPECT_EQ((*t.log)[100].power_on_hours, 914u);
            EXPECT_EQ(t.log->back().power_on_hours, 901u);
        }
    }
}

// Of a log longer than a read asks for, wrapped round, the read takes the first page and the
// newest after it, and no result older than the oldest page it read: an extended test that failed
// long ago never stands before a newer one that passed on a page past the first 32.
TEST(DriveSelfTestRead, OfALongerLogNoResultOlderThanThePagesReadIsTaken) {
    // Forty pages hold 760 results, more than one read takes. Index 60 is on page (60 - 1) / 19 =
    // 3, counting from 0.
    constexpr std::size_t kPages = 40, kPerPage = 19, kIndex = 60;  // the newest on the fourth page
    Bytes log(512 * kPages, 0);
    // In the order they ran: slot 61 first, round to slot 60, each a short test that passed, but
    // for an extended test that failed reading at slot 200 and one that passed at slot 700.
    for (std::size_t slot = 1; slot <= kPages * kPerPage; ++slot) {
        // The page comes first, then the 4-byte header, then the place on the page. Slot 60 is on
        // page 3 as its third result: 512 * 3 + 4 + 26 * 2 = 1592.
        const std::size_t at = 512 * ((slot - 1) / kPerPage) + 4 + 26 * ((slot - 1) % kPerPage);
        // The two extended tests stand on either side of what is read. Slot 200 is on page 10,
        // which isn't read, and slot 700 on page 36, which is.
        log[at] = slot == 200 || slot == 700 ? 0x02 : 0x01;
        log[at + 1] = slot == 200 ? 0x70 : 0x00;
        // The hours rise in the order the tests ran: slots 61 to 760 have 61 to 760, and slots 1
        // to 60, written on the next lap, have 1001 to 1060. An entry's hours thus tell which slot
        // it came from.
        put(log, at + 2, slot <= kIndex ? 1000 + slot : slot, 2);
    }
    put(log, 2, kIndex, 2);
    // The checksums come after the index and all the results, because any byte changed later would
    // break them.
    for (std::size_t page = 0; page < kPages; ++page) {
        log[512 * page] = 1;
        unsigned sum = 0;
        for (std::size_t i = 0; i < 511; ++i) sum += log[512 * page + i];
        log[512 * page + 511] = static_cast<std::uint8_t>(-sum);
    }
    fake::Script s;
    s.smart_data = smart_data(0x7B);
    s.identify_page = identify_with_gpl(84);
    s.log_directory = log_directory(kPages);
    s.extended_self_test_log = log;
    s.self_test_log = ata_log();
    const auto raw =
        system::smart::read_ata({fake::machine(), std::make_shared<fake::FakeTransport>(s)}, entry_of("sda"));
    ASSERT_TRUE(raw) << raw.error().message();
    // The first page, then the newest result's page back round the circle.
    std::vector<std::string> asked;
    // The text up to the page number is 19 characters long, and the number ends at the next space.
    for (const auto& l : s.log)
        if (l.starts_with("ata 2f log=07 page=")) asked.push_back(l.substr(19, l.find(' ', 19) - 19));
    std::vector<std::string> want{"0", "3", "2", "1"};
    // After pages 0, 3, 2 and 1 there is room for 28 more of the 32, so the read goes on from page
    // 39 down to page 12. Pages 4 to 11 are left unread.
    for (std::size_t page = kPages - 1; want.size() < ps::kMaxExtendedSelfTestPages; --page)
        want.push_back(std::to_string(page));
    EXPECT_EQ(asked, want);

    // The log is decoded from the raw reading alone, so what is checked below rests on the pages
    // that were read and the values kept about them.
    const auto t = health::ata_self_test({"WDC WD40EFRX", std::nullopt}, raw->smart_data, raw->self_test_log,
                                         raw->extended_self_test_log, raw->extended_self_test_log_numbers,
                                         raw->extended_self_test_log_pages);
    ASSERT_TRUE(t.log);
    // Page 12 starts with slot 12 * 19 + 1 = 229. Page 3 was read too, and its slots 61 to 76 are
    // from the lap before, older than slot 229. They must be dropped, since the results between
    // them and slot 229 weren't read.
    const std::size_t oldest_read = 12 * kPerPage + 1;  // the first slot of the oldest page read
    // Slots 1 to 60 and 229 to 760: 60 + 760 - 229 + 1 = 592 results.
    EXPECT_EQ(t.log->size(), kIndex + kPages * kPerPage - oldest_read + 1);
    EXPECT_EQ(t.log->front().power_on_hours, 1000 + kIndex);
    EXPECT_EQ(t.log->back().power_on_hours, oldest_read);
    // The list is newest first, so the first extended test found is the newest one. It must be the
    // pass at 700 hours, and the count below makes sure that the failure at slot 200 isn't in the
    // list at all.
    const auto extended = std::find_if(t.log->begin(), t.log->end(),
                                       [](const auto& e) { return e.kind == selftest::Kind::Extended; });
    ASSERT_NE(extended, t.log->end());
    EXPECT_EQ(extended->power_on_hours, 700u);
    EXPECT_EQ(extended->result, selftest::Outcome::Passed);
    EXPECT_EQ(std::count_if(t.log->begin(), t.log->end(), [](const auto& e) { return e.kind == selftest::Kind::Extended; }),
              1);
}

// Calls the decoder directly with both logs at hand. A sound extended log wins over the SMART log,
// and a damaged one is dropped as a whole.
TEST(DriveSelfTestReading, AnExtendedLogThatIsntWholeLeavesTheSmartLog) {
    Bytes torn = extended_log(2);
    // Byte 600 is on the second page, and the one result is on the first. The first page is still
    // sound by itself, yet nothing is taken from it.
    torn[600] ^= 0xFF;  // the second page's checksum no longer holds
    const auto t = health::ata_self_test({"WDC WD40EFRX", std::nullopt}, smart_data(0x7B), ata_log(), torn);
    ASSERT_TRUE(t.log);
    EXPECT_EQ(t.log->front().failing_lba, 12345u);
    const auto whole =
        health::ata_self_test({"WDC WD40EFRX", std::nullopt}, smart_data(0x7B), ata_log(), extended_log(2));
    ASSERT_TRUE(whole.log);
    EXPECT_EQ(whole.log->front().failing_lba, kWideLba);
    EXPECT_EQ(whole.log->front().power_on_hours, 1300u);
}

// ---------------------------------------------------------------- the reading

TEST(DriveSelfTestReading, OfferedKindsRunningTestLogAndWhyNot) {
    // The expected text is the reading's whole self-test part, so a field too many fails just as a
    // missing one does. The drive and the raw pages are given apart because the bridge is known
    // from the drive and not from its pages.
    struct Case {
        const char* name;
        model::Drive drive;
        RawHealth raw;
        std::string json;
    };
    // A zeroed SMART page is enough here, since these cases look at the self-test part and not at
    // the verdict.
    const Bytes nvme_smart(512, 0);
    // Of note in the cases: a running test known from the SMART status byte alone has the kind
    // "unknown", as that byte doesn't name it. A bridge that can't pass a test on leaves nothing
    // offered even when the drive has the command. Unreadable pages and a sleeping drive have no
    // self-test part at all, which is different from an empty offer with its reason.
    const Case cases[] = {
        {"ATA with its log", drive(model::HealthSupport::Kind::Ata),
         RawHealth{RawHealth::Ata{smart_data(0x7B), Bytes(512), {}, {}, ata_log()}},
         R"({"offered":["short","extended","conveyance"],"short_minutes":2,"extended_minutes":95,)"
         R"("conveyance_minutes":5,"log":[{"kind":"short","result":"failed_read","code":7,"power_on_hours":1234,)"
         R"("percent_remaining":0,"failing_lba":12345},{"kind":"extended","result":"passed","code":0,)"
         R"("power_on_hours":1200,"percent_remaining":0}]})"},
        // Old pages, read before the log was: no log, and the running test from the status byte.
        {"ATA running, no log", drive(model::HealthSupport::Kind::Ata),
         RawHealth{RawHealth::Ata{smart_data(0x1B, 0xF7), Bytes(512), {}, {}, {}}},
         R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":95,)"
         R"("running":{"kind":"unknown","percent_remaining":70}})"},
        {"ATA without self-tests", drive(model::HealthSupport::Kind::Ata),
         RawHealth{RawHealth::Ata{smart_data(0x00), Bytes(512), {}, {}, {}}},
         R"({"offered":[],"why_not":"\u201cWDC WD40EFRX\u201d doesn't offer a self-test."})"},
        {"NVMe running", drive(model::HealthSupport::Kind::Nvme),
         RawHealth{RawHealth::Nvme{nvme_smart, nvme_identify(true), std::nullopt, nvme_log()}},
         R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":30,)"
         R"("running":{"kind":"short","percent_remaining":60},)"
         R"("log":[{"kind":"extended","result":"passed","code":0,"power_on_hours":812}]})"},
        {"NVMe without the command", drive(model::HealthSupport::Kind::Nvme),
         RawHealth{RawHealth::Nvme{nvme_smart, nvme_identify(false), std::nullopt, std::nullopt}},
         R"({"offered":[],"why_not":"\u201cWDC WD40EFRX\u201d doesn't offer a self-test."})"},
        {"NVMe behind a bridge", drive(model::HealthSupport::Kind::Nvme, model::BridgeFamily::Asmedia),
         RawHealth{RawHealth::Nvme{nvme_smart, nvme_identify(true), std::nullopt, std::nullopt}},
         R"({"offered":[],"why_not":"The ASMedia bridge can't pass a self-test to its drive."})"},
        {"NVMe behind a bridge that passes it", drive(model::HealthSupport::Kind::Nvme, model::BridgeFamily::Jmicron, true),
         RawHealth{RawHealth::Nvme{nvme_smart, nvme_identify(true), std::nullopt, nvme_log()}},
         R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":30,)"
         R"("running":{"kind":"short","percent_remaining":60},)"
         R"("log":[{"kind":"extended","result":"passed","code":0,"power_on_hours":812}]})"},
        {"no pages", drive(model::HealthSupport::Kind::Ata),
         RawHealth{health::Unavailable{"gone", std::nullopt, std::nullopt}}, "<none>"},
        {"asleep", drive(model::HealthSupport::Kind::Ata), RawHealth{RawHealth::Standby{}}, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = health::build_report(c.drive, c.raw, std::nullopt, 100);
        const bool none = c.json == "<none>";
        // The expected text is parsed and written out again, so that its escaped quotation marks
        // take the form the writer gives them. Only the contents are then compared, not the
        // spelling.
        EXPECT_EQ(self_test_json(report), none ? c.json : json::dump(json::parse(c.json).value()));
        // The reading carries it under its own name.
        const std::string whole = health::to_json(report);
        EXPECT_EQ(whole.find("\"drive_self_test\":") != std::string::npos, !none);
    }
}

}  // namespace
}  // namespace drive_self_test_test

// ---------------------------------------------------------------- starting and stopping

namespace drive_self_test_test {
namespace {

using Route = zelvar::platform::devices::SelfTestRoute;

// Stand-ins for pkexec and pkcheck beside a self-test helper and the polkit action that names it:
// pkexec notes its arguments and ends as told, with what it is told to say on its standard error.
class Pkexec {
public:
    // Builds a folder the route can use in place of the system's. The policy file names the
    // helper's own path in its exec.path annotation, as a polkit action does to say which program
    // it covers. The scripts read their answers from files in that folder when they run, so a test
    // can set the answers after they are written.
    Pkexec() {
        helper_ = dir_ / "halvora-run-self-test";
        write(helper_, "#!/bin/sh\nexit 0\n");
        write(dir_ / "actions.policy", "<policyconfig>\n  <action id=\"" +
                                           std::string(zelvar::platform::os::polkit::kRunSelfTest) +
                                           "\">\n"
                                           "    <annotate key=\"org.freedesktop.policykit.exec.path\">" +
                                           helper_ + "</annotate>\n  </action>\n</policyconfig>\n");
        const std::string d = dir_.path();
        pkexec_ = dir_ / "pkexec";
        // "$*" puts all arguments on one line, so each run adds one line to `calls`. The `err`
        // file is optional, and the exit status is whatever stands in `status`.
        write(pkexec_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + d + "/calls'\n[ -f '" + d + "/err' ] && cat '" + d +
                           "/err' >&2\nexit $(cat '" + d + "/status')\n");
        pkcheck_ = dir_ / "pkcheck";
        write(pkcheck_, "#!/bin/sh\nexit $(cat '" + d + "/pkcheck')\n");
        // Both scripts read their exit status from a file, so the files have to exist before the
        // first run. The starting answers are a helper that succeeds and a polkit that allows.
        answer(0);
        allow(true);
    }
    // An empty `err` writes nothing and leaves text from an earlier call in place. The table's
    // test makes a new object for each case, so no words carry over.
    void answer(int status, const std::string& err = {}) const {
        write(dir_ / "status", std::to_string(status));
        if (!err.empty()) write(dir_ / "err", err);
    }
    // The status pkcheck ends with: 0 for allowed, and 2 where polkit would first have to ask
    // somebody.
    void allow(bool yes) const { write(dir_ / "pkcheck", yes ? "0" : "2"); }
    // The file is made by the first run of pkexec, so no file means an empty list: pkexec was
    // never started.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "calls");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The route with the direct open answering `open_rc`, with a device on `s` when it succeeds.
    Route route(ps::ReadStatus open_rc, fake::Script& s, bool helper = true) const {
        // An empty helper path stands for a helper that isn't installed.
        Route r;
        r.helper = helper ? helper_ : "";
        r.root = {pkexec_, dir_ / "actions.policy", false};
        r.pkcheck = pkcheck_;
        r.limit = std::chrono::seconds(20);
        // The script is held by reference, because the test reads afterwards what the drive was
        // sent. It has to outlive the route. The device is handed out on success alone; any other
        // answer leaves `out` empty.
        r.direct = [open_rc, &s](const platform::devices::SmartPath&, std::unique_ptr<ps::Device>& out) {
            if (open_rc == ps::ReadStatus::Success) out = std::make_unique<fake::FakeDevice>(s);
            return open_rc;
        };
        return r;
    }
    const std::string& helper() const { return helper_; }

private:
    static void write(const std::string& path, const std::string& text) {
        // The stream is a temporary and closes at the end of this statement, so the text is
        // complete before the mode is set. The scripts need the execute bit to be run.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
    }
    fake::TempDir dir_;
    std::string helper_, pkexec_, pkcheck_;
};

platform::devices::SmartPath ata_path() {
    return {platform::devices::SmartPath::Kind::Ata, "/dev/sdzzq", 0, std::nullopt};
}

// The table below takes its paths and answers from these, not braced in place: GCC 12 at -O3 takes
// the strings of braced members of the table's temporaries for maybe uninitialised where they are
// destroyed.
zelvar::platform::devices::SelfTestSent sent(bool done, std::string refused) { return {done, std::move(refused)}; }

platform::devices::SmartPath nvme_path(std::string device,
                                       std::optional<ps::usb_bridge::Family> bridge = std::nullopt) {
    return {platform::devices::SmartPath::Kind::Nvme, std::move(device), 1, bridge};
}

// Each case runs one action against a direct open, a drive and a pkexec with set answers. It then
// compares four things: the answer, what the drive was sent directly, what pkexec was asked, and
// what was logged.
TEST(DriveSelfTestRoute, DirectlyAsRootElseThroughTheHelperEveryRefusalASentence) {
    using St = ps::self_test::Action;
    // `person` says whether somebody asked for the test or it runs on a schedule, `allowed` what
    // pkcheck answers, and `helper` whether the helper is installed. These matter once the direct
    // way is refused for lack of rights.
    struct Case {
        const char* name;
        ps::ReadStatus open_rc;   // the direct open
        ps::ReadStatus drive_rc;  // what the drive answers the command sent directly
        int pkexec_status;
        std::string pkexec_err;
        bool person, allowed, helper;
        St action;
        platform::devices::SmartPath path;
        zelvar::platform::devices::SelfTestSent want;
        std::vector<std::string> sent;    // what the drive was sent directly
        std::vector<std::string> pkexec;  // what pkexec was asked
    };
    // Stands in front of the helper's path on each pkexec line. It is cut off with the path, so
    // that the cases list the helper's own arguments alone.
    const std::string via = "--disable-internal-agent ";
    // A refusal by the kernel, when opening or when sending, leads on to the helper. A drive error
    // or a missing drive doesn't, as more rights wouldn't help. In the ATA command d4h, lba_low is
    // the test: 1 short, 2 extended, 3 conveyance, 127 abort. NVMe's command 14h has 1 for short
    // and Fh for abort in CDW10. A wrong bridge or a test the protocol lacks is refused before
    // anything is sent, even for root.
    const Case cases[] = {
        {"root, short",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(true, ""),
         {"ata d4 lba_low=1"},
         {}},
        {"root, abort",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         false,
         false,
         true,
         St::Abort,
         ata_path(),
         sent(true, ""),
         {"ata d4 lba_low=127"},
         {}},
        {"root, the drive refuses",
         ps::ReadStatus::Success,
         ps::ReadStatus::IoError,
         0,
         "",
         true,
         true,
         true,
         St::Extended,
         ata_path(),
         sent(false,
              "\u201cWDC WD40EFRX\u201d didn't take the extended self-test command: the drive reported an error."),
         {"ata d4 lba_low=2"},
         {}},
        {"NVMe, root",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Short,
         nvme_path("/dev/nvme9990"),
         sent(true, ""),
         {"nvme 14 ns=ffffffff cdw10=00000001 len=0"},
         {}},
        {"the kernel refuses: the helper",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(true, ""),
         {},
         {"ata /dev/sdzzq short"}},
        {"the kernel refuses the command: the helper",
         ps::ReadStatus::Success,
         ps::ReadStatus::NotPermitted,
         0,
         "",
         true,
         true,
         true,
         St::Conveyance,
         ata_path(),
         sent(true, ""),
         {"ata d4 lba_low=3"},
         {"ata /dev/sdzzq conveyance"}},
        {"the prompt is dismissed",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         126,
         "Error executing command as another user: Request dismissed\n",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(false, "The request to start a self-test on \u201cWDC WD40EFRX\u201d was dismissed."),
         {},
         {"ata /dev/sdzzq short"}},
        {"polkit says no",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         127,
         "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(false, "polkit refused to start a self-test on \u201cWDC WD40EFRX\u201d: not authorised."),
         {},
         {"ata /dev/sdzzq short"}},
        {"no agent",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         127,
         "Error executing command as another user: No authentication agent found.\n",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(false,
              "No authentication agent is running to ask for an administrator to start a self-test on \u201cWDC "
              "WD40EFRX\u201d."),
         {},
         {"ata /dev/sdzzq short"}},
        {"pkexec fails otherwise",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         127,
         "Cannot run program /x/halvora-run-self-test: No such file or directory\n",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(false,
              "pkexec failed to start a self-test on \u201cWDC WD40EFRX\u201d: Cannot run program "
              "/x/halvora-run-self-test: No such file or directory."),
         {},
         {"ata /dev/sdzzq short"}},
        {"the helper's drive refuses",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         1,
         "halvora-run-self-test: /dev/sdzzq didn't take the extended self-test command: the drive reported an error\n",
         true,
         true,
         true,
         St::Extended,
         ata_path(),
         sent(false,
              "\u201cWDC WD40EFRX\u201d didn't take the extended self-test command: the drive reported an error."),
         {},
         {"ata /dev/sdzzq extended"}},
        {"the helper's words with terminal controls",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         1,
         "halvora-run-self-test: /dev/sdzzq \x1b[31mdidn't\r take\x07 it\xe9.\n",
         true,
         true,
         true,
         St::Extended,
         ata_path(),
         sent(false, "\u201cWDC WD40EFRX\u201d \uFFFD[31mdidn't\uFFFD take\uFFFD it\uFFFD."),
         {},
         {"ata /dev/sdzzq extended"}},
        {"in the background polkit would ask",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         0,
         "",
         false,
         false,
         true,
         St::Short,
         ata_path(),
         sent(false,
              "polkit didn't allow a self-test on \u201cWDC WD40EFRX\u201d without asking, and only a self-test you "
              "start may ask."),
         {},
         {}},
        {"no helper",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         false,
         St::Short,
         ata_path(),
         sent(false,
              "Starting a self-test on \u201cWDC WD40EFRX\u201d needs Halvora's self-test helper, which isn't "
              "installed: install Halvora for every user."),
         {},
         {}},
        {"a bridge's tunnel that can't carry it",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Short,
         nvme_path("/dev/sdzzq", ps::usb_bridge::Family::Realtek),
         sent(false, "The Realtek bridge can't pass a self-test to \u201cWDC WD40EFRX\u201d."),
         {},
         {}},
        {"JMicron's tunnel, root",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Abort,
         nvme_path("/dev/sdzzq", ps::usb_bridge::Family::Jmicron),
         sent(true, ""),
         {"nvme 14 ns=ffffffff cdw10=0000000f len=0"},
         {}},
        {"JMicron's tunnel, the helper",
         ps::ReadStatus::NotPrivileged,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Extended,
         nvme_path("/dev/sdzzq", ps::usb_bridge::Family::Jmicron),
         sent(true, ""),
         {},
         {"usb-nvme /dev/sdzzq extended"}},
        {"NVMe has no conveyance test",
         ps::ReadStatus::Success,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Conveyance,
         nvme_path("/dev/nvme9990"),
         sent(false, "\u201cWDC WD40EFRX\u201d has no conveyance self-test."),
         {},
         {}},
        {"gone",
         ps::ReadStatus::NoDevice,
         ps::ReadStatus::Success,
         0,
         "",
         true,
         true,
         true,
         St::Short,
         ata_path(),
         sent(false, "\u201cWDC WD40EFRX\u201d isn't there any more."),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pkexec pk;
        // The answers are set before the route is used, since the scripts read them at the moment
        // they run.
        pk.answer(c.pkexec_status, c.pkexec_err);
        pk.allow(c.allowed);
        fake::Script s;
        // This is the drive's answer to the command itself, apart from the answer to opening it.
        // That makes a device that opens but refuses the command possible.
        s.execute_offline = c.drive_rc;
        // Capturing has to start before the call, as the lines looked for below are written during
        // it.
        const log_capture::LogCapture log;
        const auto got = zelvar::platform::devices::send_self_test(pk.route(c.open_rc, s, c.helper), c.path, c.action,
                                                                   c.person, "WDC WD40EFRX");
        EXPECT_EQ(got.done, c.want.done);
        EXPECT_EQ(got.refused, c.want.refused);
        // An empty list matters as much as a full one: it shows that a refused case sent the drive
        // nothing.
        EXPECT_EQ(s.log, c.sent);
        std::vector<std::string> asked;
        // Cuts the option, the helper's path and the space after it. What is left is, for example,
        // "ata /dev/sdzzq short": the kind of path, the device and the test.
        for (const auto& call : pk.calls()) asked.push_back(call.substr(via.size() + pk.helper().size() + 1));
        EXPECT_EQ(asked, c.pkexec);
        // The log says which helper ran under which action, why, and what came of it.
        if (!c.pkexec.empty()) {
            const std::string word(ps::self_test::word(c.action));
            EXPECT_TRUE(log.has("0 root helper " + pk.helper() + " " + c.pkexec.front() + " (action " +
                                std::string(zelvar::platform::os::polkit::kRunSelfTest) +
                                ", the kernel refused this user the drive's " + word + " self-test command, " +
                                (c.person ? "asked for by the person" : "a scheduled self-test") + "): exit status " +
                                std::to_string(c.pkexec_status)))
                << log.text();
            // The second line gives the outcome in the same words as the answer, so the log and
            // the person are told the same.
            EXPECT_TRUE(log.has("0 self-test helper: " + word + " on " + c.path.device + ": " +
                                (got.done ? std::string("the drive took it") : got.refused) + "\n"))
                << log.text();
        }
    }
}

// A backend whose one drive reads as given and notes what it is sent.
class OneDrive : public backend::Backend {
public:
    // The raw pages are kept and the report is built anew at each reading, so `asleep` and
    // `read_only` can be set after the drive is made.
    explicit OneDrive(RawHealth raw) : raw_(std::move(raw)) {}
    // The one drive listed has the id "disk2". Asking for another id must end in an error.
    Result<std::vector<model::Drive>> drives() override {
        return std::vector<model::Drive>{drive_self_test_test::drive(model::HealthSupport::Kind::Ata)};
    }
    Result<health::HealthReport> health(std::string_view, backend::Wake wake, backend::Origin) override {
        RawHealth raw = raw_;
        // A sleeping drive gives no pages to a reading that may not wake it. With Wake::Yes the
        // pages are given although `asleep` is set, as if the drive had been woken.
        if (wake == backend::Wake::No && asleep) raw.pages = RawHealth::Standby{};
        auto report = health::build_report(drive_self_test_test::drive(model::HealthSupport::Kind::Ata), raw, std::nullopt, 1);
        // A reading with no self-test part has nothing to hold back, so that is checked first.
        if (read_only && report.drive_self_test)
            health::hold_for_read_only(*report.drive_self_test, report.model, *read_only);
        return report;
    }
    Result<backend::Watch> watch(backend::EventSink) override { return backend::Watch(); }
    Result<json::Value> snapshot() override { return json::Value(); }
    bool asleep = false;
    std::optional<std::string> read_only;  // a file system the system made read-only after an error
    std::vector<backend::SelfTestAction> sent;

protected:
    // The checks sit in the base class's self_test, which calls this when nothing stands in the
    // way. Noting the action here is how the test knows that a refused one didn't get through.
    Result<backend::SelfTestAnswer> send_self_test(const model::Drive&, const health::HealthReport&,
                                                   backend::SelfTestAction action, backend::Origin) override {
        sent.push_back(action);
        return backend::SelfTestAnswer{true, ""};
    }

private:
    RawHealth raw_;
};

// Runs the backend's checks on a drive whose readings are set by the case. A refusal is an
// ordinary answer with a sentence, not an error, and nothing may be sent along with it.
TEST(DriveSelfTestChecks, NothingIsSentToADriveThatCantTakeIt) {
    using A = backend::SelfTestAction;
    // There is no log in these pages, so a running test is known from the status byte: 0xF5 is one
    // with 50% left, and 0x00 none.
    const auto ata = [](std::uint8_t capability, std::uint8_t status) {
        return RawHealth{RawHealth::Ata{smart_data(capability, status), Bytes(512), {}, {}, {}}};
    };
    struct Case {
        const char* name;
        RawHealth raw;
        bool asleep;
        backend::Wake wake;
        A action;
        std::string refused;  // empty: sent
        std::optional<std::string> read_only{};
    };
    const std::string m = "\u201cWDC WD40EFRX\u201d";
    // The cases also fix which reason comes first. A drive without self-tests says so even when
    // its file system was made read-only. Stopping a running test goes through while read-only,
    // since it takes work off the drive, but with no test running the answer is still that there
    // is none.
    const Case cases[] = {
        {"short", ata(0x1B, 0x00), false, backend::Wake::No, A::Short, ""},
        {"asleep", ata(0x1B, 0x00), true, backend::Wake::No, A::Short, m + " is asleep: wake it to start a self-test."},
        {"asleep, woken", ata(0x1B, 0x00), true, backend::Wake::Yes, A::Short, ""},
        {"running already", ata(0x1B, 0xF5), false, backend::Wake::Yes, A::Extended,
         m + " is already running a self-test: stop it, or wait until it ends."},
        {"abort the running test", ata(0x1B, 0xF5), false, backend::Wake::Yes, A::Abort, ""},
        {"abort with none running", ata(0x1B, 0x00), false, backend::Wake::Yes, A::Abort,
         m + " isn't running a self-test."},
        {"no conveyance", ata(0x1B, 0x00), false, backend::Wake::Yes, A::Conveyance,
         m + " doesn't offer the conveyance self-test."},
        {"no self-tests", ata(0x00, 0x00), false, backend::Wake::Yes, A::Short, m + " doesn't offer a self-test."},
        {"no pages", RawHealth{health::Unavailable{"The drive is gone.", std::nullopt, std::nullopt}}, false,
         backend::Wake::Yes, A::Short,
         m + "'s health couldn't be read, so Halvora can't ask it for a self-test: The drive is gone."},
        {"read-only after an error", ata(0x1B, 0x00), false, backend::Wake::Yes, A::Short,
         "The system mounted /media/data on " + m +
             " read-only after an error; check the drive's file system before running a self-test.",
         "/media/data"},
        {"stopped while read-only", ata(0x1B, 0xF5), false, backend::Wake::Yes, A::Abort, "", "/media/data"},
        {"read-only, none to stop", ata(0x1B, 0x00), false, backend::Wake::Yes, A::Abort,
         m + " isn't running a self-test.", "/media/data"},
        {"read-only, and no self-tests", ata(0x00, 0x00), false, backend::Wake::Yes, A::Short,
         m + " doesn't offer a self-test.", "/media/data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive b(c.raw);
        b.asleep = c.asleep;
        b.read_only = c.read_only;
        // Asked by the id and as a person. The wake choice decides whether the reading made for
        // the checks finds a sleeping drive.
        const auto got = b.self_test("disk2", c.action, c.wake, backend::Origin::Person);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->done, c.refused.empty());
        EXPECT_EQ(got->refused, c.refused);
        // Exactly one command for an accepted action and none for a refused one, whatever the
        // answer says.
        EXPECT_EQ(b.sent.size(), c.refused.empty() ? 1u : 0u);
    }
    // An id that no listed drive has gives an error rather than an answer with a refusal, because
    // there is no drive to name in a sentence.
    OneDrive b(ata(0x1B, 0));
    EXPECT_FALSE(b.self_test("disk9", A::Short, backend::Wake::Yes, backend::Origin::Person));
}

}  // namespace
}  // namespace drive_self_test_test

// ---------------------------------------------------------------- the fixtures

namespace drive_self_test_test {
namespace {

// A failed reading gives its error message, which then shows in the comparison in place of the
// JSON.
std::string test_json(backend::Backend& b, std::string_view drive) {
    const auto r = b.health(drive, backend::Wake::Yes, backend::Origin::Person);
    return r ? self_test_json(*r) : r.error().message();
}

// Takes the demo machine through a test's whole life by commands: started, moved on, refused a
// second one, failed, and on another drive stopped. The self-test JSON is compared after the steps
// that change it.
TEST(DriveSelfTestFixture, AStartedTestRunsAndEndsInTheLogNewestFirst) {
    auto made = fixture::FixtureBackend::from_json("desktop");
    ASSERT_TRUE(made);
    auto& b = **made;
    EXPECT_EQ(test_json(b, "nvme0n1"), R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":85})");
    // Left open after its last comma, so that a running test and a log can be added behind it in
    // the checks below.
    const std::string offered =
        R"({"offered":["short","extended","conveyance"],"short_minutes":2,"extended_minutes":262,"conveyance_minutes":5,)";
    const std::string older = R"({"kind":"short","result":"passed","code":0,"power_on_hours":16954})";
    EXPECT_EQ(test_json(b, "sda"), offered + R"("log":[)" + older + "]}");
    // The USB drive's bridge can't pass one.
    EXPECT_EQ(test_json(b, "sdb"),
              R"({"offered":[],"why_not":"The ASMedia bridge can't pass a self-test to its drive."})");

    // Progress belongs to a running test, so without one the command fails and doesn't start any.
    EXPECT_FALSE(b.command("self-test-progress sda 40"));  // none runs yet
    auto started = b.self_test("sda", backend::SelfTestAction::Extended, backend::Wake::Yes, backend::Origin::Person);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->done) << started->refused;
    EXPECT_EQ(test_json(b, "sda"),
              offered + R"("running":{"kind":"extended","percent_remaining":100},"log":[)" + older + "]}");
    // The second start gives an answer, not an error, with `done` false. The running extended test
    // goes on, as the progress command below still finds it.
    auto again = b.self_test("sda", backend::SelfTestAction::Short, backend::Wake::Yes, backend::Origin::Person);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->done);

    ASSERT_TRUE(b.command("self-test-progress sda 40"));
    EXPECT_EQ(test_json(b, "sda"),
              offered + R"("running":{"kind":"extended","percent_remaining":40},"log":[)" + older + "]}");
    // In turn: a percentage over 100, an unknown result, no result, an unknown drive and a block
    // that isn't a number. All have to fail without touching the running test, which the next
    // command then ends properly.
    for (const char* bad : {"self-test-progress sda 101", "self-test-finish sda exploded", "self-test-finish sda",
                            "self-test-finish sdz passed", "self-test-finish sda failed_read x"})
        EXPECT_FALSE(b.command(bad)) << bad;
    // Ending the test removes the running part and puts the result in front of the older one, with
    // the block given.
    ASSERT_TRUE(b.command("self-test-finish sda failed_read 12345"));
    EXPECT_EQ(test_json(b, "sda"),
              offered +
                  R"("log":[{"kind":"extended","result":"failed_read","code":7,"power_on_hours":17122,)"
                  R"("failing_lba":12345},)" +
                  older + "]}");

    // Stopped by the person: aborted by the host.
    ASSERT_TRUE(b.self_test("nvme0n1", backend::SelfTestAction::Short, backend::Wake::Yes, backend::Origin::Person));
    // The stop leaves a result in the log, with code 1, instead of just removing the running test.
    auto stopped = b.self_test("nvme0n1", backend::SelfTestAction::Abort, backend::Wake::Yes, backend::Origin::Person);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->done) << stopped->refused;
    EXPECT_EQ(test_json(b, "nvme0n1"),
              R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":85,)"
              R"("log":[{"kind":"short","result":"aborted_by_host","code":1,"power_on_hours":4213}]})");
}

TEST(DriveSelfTestFixture, KeptTestsGoOnInTheNextRun) {
    // mkdtemp writes the name it made over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char folder[] = "/tmp/zv-kept-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    // The Demo folder doesn't exist yet. The backend has to make it when it first has something to
    // keep.
    const std::string file = std::string(folder) + "/Demo/self-tests.json";
    const std::string keep = "keep-self-tests " + file;
    const std::string offered =
        R"({"offered":["short","extended","conveyance"],"short_minutes":2,"extended_minutes":262,"conveyance_minutes":5,)";
    const std::string older = R"({"kind":"short","result":"passed","code":0,"power_on_hours":16954})";
    {
        // The inner block ends this backend's life before the next one is made, so what the next
        // one knows can have come from the file alone.
        auto made = fixture::FixtureBackend::from_json("desktop");
        ASSERT_TRUE(made);
        auto& b = **made;
        EXPECT_FALSE(b.command("keep-self-tests relative/file.json"));
        ASSERT_TRUE(b.command(keep));
        EXPECT_FALSE(std::filesystem::exists(file));  // nothing to keep yet: no folder made
        // One test is left running and another is started and stopped. The file thus has to keep
        // both a running test and a finished result, on two drives.
        ASSERT_TRUE(b.self_test("sda", backend::SelfTestAction::Extended, backend::Wake::Yes, backend::Origin::Person));
        ASSERT_TRUE(b.self_test("nvme0n1", backend::SelfTestAction::Short, backend::Wake::Yes, backend::Origin::Person));
        ASSERT_TRUE(b.self_test("nvme0n1", backend::SelfTestAction::Abort, backend::Wake::Yes, backend::Origin::Person));
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    // The next run: the extended test still runs, the stopped one stays in the log.
    auto made = fixture::FixtureBackend::from_json("desktop");
    ASSERT_TRUE(made);
    auto& b = **made;
    // Naming the file also loads it: without this command the backend would show the demo's
    // starting state, as the one made further down does.
    ASSERT_TRUE(b.command(keep));
    EXPECT_EQ(test_json(b, "sda"),
              offered + R"("running":{"kind":"extended","percent_remaining":100},"log":[)" + older + "]}");
    EXPECT_EQ(test_json(b, "nvme0n1"),
              R"({"offered":["short","extended"],"short_minutes":2,"extended_minutes":85,)"
              R"("log":[{"kind":"short","result":"aborted_by_host","code":1,"power_on_hours":4213}]})");
    // A run without the file starts afresh, and a damaged file keeps nothing.
    auto fresh = fixture::FixtureBackend::from_json("desktop");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(test_json(**fresh, "sda"), offered + R"("log":[)" + older + "]}");
    // A file that can't be parsed doesn't make the command fail. The drive keeps the state it had,
    // with no test running.
    std::ofstream(file) << "{ not json";
    ASSERT_TRUE((*fresh)->command(keep));
    EXPECT_EQ(test_json(**fresh, "sda"), offered + R"("log":[)" + older + "]}");
    // A link put at the file is never written through.
    const std::string other = std::string(folder) + "/other.json";
    std::ofstream(other) << "theirs";
    // The link can't be made while something stands at its path, so the damaged file goes first.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(other, file);
    // Starting a test makes the backend want to save. The link must neither be followed, which
    // would change the other file, nor be replaced by a new file, which the check that it is still
    // a link would show.
    ASSERT_TRUE((*fresh)->self_test("sda", backend::SelfTestAction::Short, backend::Wake::Yes, backend::Origin::Person));
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    std::filesystem::remove_all(folder);
}

// The order matters: a test is started first, then the file system is made read-only, so that one
// reading has both a running test and a hold on new ones.
TEST(DriveSelfTestFixture, AFileSystemMadeReadOnlyHoldsTheTestBackButLetsARunningOneStop) {
    auto made = fixture::FixtureBackend::from_json("desktop");
    ASSERT_TRUE(made);
    auto& b = **made;
    // The model name is needed for the expected sentence, so it is taken from the fixture and not
    // written out here.
    const auto sda = b.drive("sda");
    ASSERT_TRUE(sda);
    const std::string why =
        "The system mounted /media/data on \u201c" + sda->model +
        "\u201d read-only after an error; check the drive's file system before running a self-test.";
    // Turns the three possible ends into one text: "done", the refusal's sentence, or the error's
    // message. One comparison can then tell them apart.
    const auto ask = [&](backend::SelfTestAction a) {
        auto r = b.self_test("sda", a, backend::Wake::Yes, backend::Origin::Person);
        return r ? (r->done ? "done" : r->refused) : r.error().message();
    };
    ASSERT_EQ(ask(backend::SelfTestAction::Extended), "done");
    ASSERT_TRUE(b.command("self-test-read-only sda /media/data"));
    auto read = b.health("sda", backend::Wake::Yes, backend::Origin::Person);
    ASSERT_TRUE(read && read->drive_self_test);
    // The hold empties the offered kinds and gives the reason, and leaves the running test in the
    // reading. Without that a person couldn't see that there is something to stop.
    EXPECT_TRUE(read->drive_self_test->offered.kinds.empty());
    EXPECT_EQ(read->drive_self_test->why_not, why);
    EXPECT_TRUE(read->drive_self_test->running);
    EXPECT_EQ(ask(backend::SelfTestAction::Abort), "done");
    // With the running test stopped, the read-only file system is the one reason left, so this
    // sentence can't come from a test still running.
    EXPECT_EQ(ask(backend::SelfTestAction::Short), why);

    // The command without a path lifts the hold, and a test can start again.
    ASSERT_TRUE(b.command("self-test-read-only sda"));
    EXPECT_EQ(ask(backend::SelfTestAction::Short), "done");
    // In turn: no drive, an unknown drive, two paths, and a command that doesn't exist.
    for (const char* bad : {"self-test-read-only", "self-test-read-only sdz /x", "self-test-read-only sda /x /y",
                            "self-test-whatever sda"})
        EXPECT_FALSE(b.command(bad)) << bad;
}

}  // namespace
}  // namespace drive_self_test_test

// ---------------------------------------------------------------- history

namespace drive_self_test_test {
namespace {

// ---------------------------------------------------------------- the verdict of a failed self-test

// One result of a log, newest first in a case, as either protocol would log it.
struct Logged {
    // The block and the hours are optional, as a log may have neither to give. The functions below
    // turn a list of these into either protocol's page.
    selftest::Kind kind;
    selftest::Outcome result;
    std::optional<std::uint64_t> lba = std::nullopt;
    std::optional<std::uint16_t> hours = std::nullopt;  // ATA's stamp; else one a test
};

// The protocol's code for a kind and a result; none where the protocol has no such result.
std::optional<unsigned> nvme_code(selftest::Outcome o) {
    using enum selftest::Outcome;
    // NVMe tells fewer failures apart than ATA. A read, electrical, servo or handling failure
    // isn't in this list and gives none, so such a case is run for ATA alone.
    static const std::vector<std::pair<selftest::Outcome, unsigned>> codes = {
        {Passed, 0}, {AbortedByHost, 1}, {InterruptedByReset, 2}, {FatalError, 5}, {Failed, 6}, {FailedSegment, 7}};
    for (auto [outcome, code] : codes)
        if (outcome == o) return code;
    return std::nullopt;
}
std::optional<unsigned> ata_code(selftest::Outcome o) {
    using enum selftest::Outcome;
    // A running test is 15 in ATA's log, away from the other codes, so it is taken out before the
    // order of the enum is used.
    if (o == InProgress) return 15;
    // Relies on the enum's order: its values up to FailedHandlingDamage have to be the same as
    // ATA's result codes. Moving or inserting a value there would write wrong codes here. Results
    // past that one don't exist in ATA and give none.
    const auto i = static_cast<unsigned>(o);
    return i <= static_cast<unsigned>(FailedHandlingDamage) ? std::optional<unsigned>(i) : std::nullopt;
}
// Both protocols use 1 for short and 2 for extended. Any other kind would come out as extended, so
// the cases use these two.
unsigned kind_code(selftest::Kind k) { return k == selftest::Kind::Short ? 1 : 2; }

// A Device Self-test log of `entries`; a test in progress is the page's running test, as NVMe keeps
// it. None where NVMe can't say one of them.
std::optional<Bytes> nvme_log_of(const std::vector<Logged>& entries) {
    // As in nvme_log, all twenty slots are marked unused first, and the entries are then written
    // from the front, newest first.
    Bytes p(564, 0);
    for (std::size_t i = 0; i < 20; ++i) p[4 + 28 * i] = 0x0F;
    std::size_t n = 0;
    for (const Logged& e : entries) {
        // A running test goes into the header and takes no result slot, so the next entry still
        // gets the first one. The reading counts it apart from the log, which the size check in
        // the test allows for.
        if (e.result == selftest::Outcome::InProgress) {
            p[0] = static_cast<std::uint8_t>(kind_code(e.kind));
            p[1] = 50;
            continue;
        }
        const auto code = nvme_code(e.result);
        if (!code) return std::nullopt;
        // `n` is raised here, after its old value gave the slot. The hours below therefore fall
        // from 499 for the newest result, through 498 for the next.
        const std::size_t at = 4 + 28 * n++;
        // The shift binds tighter than the or: an extended test with a failed segment is 2 << 4 |
        // 7 = 0x27.
        p[at] = static_cast<std::uint8_t>(kind_code(e.kind) << 4 | *code);
        p[at + 1] = 2;
        put(p, at + 4, 500 - n, 8);
        if (e.lba) {
            // The bit says that the block field is valid. Without it the block isn't part of the
            // result, and the headline must then name none.
            p[at + 2] = 0x2;
            put(p, at + 16, *e.lba, 8);
        }
    }
    return p;
}

// Closes one 512-byte page: its last byte brings the page's sum to 0 modulo 256. Every other byte
// of the page has to be in place first.
void seal(Bytes& p, std::size_t page) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum += p[512 * page + i];
    p[512 * page + 511] = static_cast<std::uint8_t>(-sum);
}

// The SMART self-test log (or with `extended` the extended log's one page) of `entries`, newest
// in the slot the index names. None where ATA can't say one of them.
std::optional<Bytes> ata_log_of(const std::vector<Logged>& entries, bool extended) {
    Bytes p(512, 0);
    p[0] = 1;
    // Both of ATA's logs have the same fields at the start of a result. They differ in its size,
    // in where the first one begins and in the width of the block number, so one loop can write
    // either.
    const std::size_t size = extended ? 26 : 24, first = extended ? 4 : 2, lba_width = extended ? 6 : 4;
    const std::size_t count = entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A drive adds each result in the next slot, so the oldest goes first. The last slot then
        // has the newest, and the count of entries is also the index that names it.
        const Logged& e = entries[count - 1 - i];  // oldest in the first slot
        const auto code = ata_code(e.result);
        if (!code) return std::nullopt;
        const std::size_t at = first + size * i;
        p[at] = static_cast<std::uint8_t>(kind_code(e.kind));
        // The result code goes in the high four bits. The low ones stay 0, so each result says 0%
        // was left.
        p[at + 1] = static_cast<std::uint8_t>(*code << 4);
        // Without hours of its own a result gets 400 plus its slot, counting from 0, so the hours
        // rise from the oldest to the newest.
        put(p, at + 2, e.hours.value_or(static_cast<std::uint16_t>(400 + i)), 2);
        // No block is written as all ones in the log's own width, four or six bytes.
        put(p, at + 5, e.lba.value_or(~0ull), lba_width);
    }
    // The extended log has its index in two bytes near the start of the page, the SMART log in one
    // byte near its end.
    if (extended)
        put(p, 2, count, 2);
    else
        p[508] = static_cast<std::uint8_t>(count);
    seal(p, 0);
    return p;
}

// Builds the same history in up to three logs, NVMe's, ATA's SMART log and its extended log, and
// expects the same verdict from each. A failure counts until a newer pass of the same kind, and
// results that aren't an outcome of the drive's surface or parts change nothing.
TEST(DriveSelfTestVerdict, TheNewestFailureNoLaterPassOfItsKindClearedIsWatchInEveryLog) {
    constexpr auto Short = selftest::Kind::Short, Extended = selftest::Kind::Extended;
    using enum selftest::Outcome;
    // The null pointer stands for a good verdict. It is compared as a pointer below, before the
    // headline is ever compared as text.
    constexpr const char* kGood = nullptr;
    struct Case {
        const char* name;
        std::vector<Logged> log;  // newest first
        const char* headline;     // the Watch reason's message; kGood for none
    } cases[] = {
        {"a failed segment", {{Extended, FailedSegment, 98765}}, "The drive's own self-test failed at block 98,765."},
        {"failed, no block", {{Short, Failed}}, "The drive's own self-test failed."},
        {"a read failure", {{Short, FailedRead, 1234567}}, "The drive's own self-test failed at block 1,234,567."},
        {"electrical", {{Extended, FailedElectrical}}, "The drive's own self-test failed."},
        {"servo", {{Extended, FailedServo, 7}}, "The drive's own self-test failed at block 7."},
        {"handling damage", {{Short, FailedHandlingDamage}}, "The drive's own self-test failed."},
        {"passed", {{Short, Passed}, {Extended, Passed}}, kGood},
        {"a later pass of the same kind clears it", {{Short, Passed}, {Short, Failed, 42}}, kGood},
        {"a pass of another kind doesn't",
         {{Short, Passed}, {Extended, Failed, 500}},
         "The drive's own self-test failed at block 500."},
        {"a failure after a pass",
         {{Short, Failed, 9}, {Short, Passed}},
         "The drive's own self-test failed at block 9."},
        {"stopped and interrupted later change nothing",
         {{Extended, AbortedByHost}, {Extended, InterruptedByReset}, {Extended, Failed, 700}},
         "The drive's own self-test failed at block 700."},
        {"a running test changes nothing",
         {{Extended, InProgress}, {Extended, Failed, 701}},
         "The drive's own self-test failed at block 701."},
        {"stopped alone", {{Short, AbortedByHost}}, kGood},
        {"a fatal error isn't a failure found", {{Short, FatalError}}, kGood},
        {"the newest standing failure is named",
         {{Extended, Failed, 11}, {Short, Failed, 10}},
         "The drive's own self-test failed at block 11."},
    };
    const char* const kGoodHeadline = "No warning signs. The drive reports normal health.";
    // The reports are collected first and checked together. A protocol that can't log one of the
    // case's results gives no page and is left out.
    for (const Case& c : cases) {
        std::vector<std::pair<const char*, health::HealthReport>> reports;
        // Healthy values apart from the self-test log, so that a verdict of Watch can have no
        // other cause.
        nvme::SmartLog clean;
        clean.temperature_celsius = 35;
        if (auto log = nvme_log_of(c.log))
            reports.emplace_back(
                "nvme", health::build_report(drive(model::HealthSupport::Kind::Nvme),
                                             RawHealth{RawHealth::Nvme{to_bytes(clean), nvme_identify(true), {}, *log}},
                                             std::nullopt, 1000));
        if (auto log = ata_log_of(c.log, false))
            reports.emplace_back(
                "ata", health::build_report(drive(model::HealthSupport::Kind::Ata),
                                            RawHealth{RawHealth::Ata{smart_data(0x1B), Bytes(512), {}, {}, *log}},
                                            std::nullopt, 1000));
        // The SMART log is left empty here, so the results can come from the extended log alone.
        if (auto log = ata_log_of(c.log, true))
            reports.emplace_back(
                "ata extended", health::build_report(
                                    drive(model::HealthSupport::Kind::Ata),
                                    RawHealth{RawHealth::Ata{smart_data(0x1B), Bytes(512), {}, {}, std::nullopt, *log}},
                                    std::nullopt, 1000));
        // Without this a case that no protocol can express would pass without checking anything.
        ASSERT_FALSE(reports.empty()) << c.name;
        for (const auto& [protocol, r] : reports) {
            SCOPED_TRACE(std::string(c.name) + ", " + protocol);
            ASSERT_TRUE(r.drive_self_test && r.drive_self_test->log);
            // Makes sure the built page was decoded whole before the verdict is judged: each entry
            // must be in the log or be the running test.
            ASSERT_EQ(r.drive_self_test->log->size() + (r.drive_self_test->running ? 1 : 0), c.log.size());
            if (c.headline == kGood) {
                EXPECT_EQ(r.assessment.verdict, verdict::Verdict::Good);
                EXPECT_EQ(r.assessment.headline, kGoodHeadline);
            } else {
                EXPECT_EQ(r.assessment.verdict, verdict::Verdict::Watch);
                EXPECT_EQ(r.assessment.headline, c.headline);
                ASSERT_FALSE(r.assessment.reasons.empty());
                // The headline could be right by chance of wording, so the first reason's code is
                // checked as well.
                EXPECT_EQ(r.assessment.reasons.front().code, verdict::Code::SelfTestFailed);
            }
        }
    }
}

TEST(DriveSelfTestHistory, AnAtaLogsSixteenBitStampsAreReadAgainstTheDrivesWholeCount) {
    using enum selftest::Outcome;
    constexpr auto Short = selftest::Kind::Short;
    // SMART data whose Power-On Hours attribute (9) counts `hours`.
    const auto at_hours = [](std::uint64_t hours) {
        // The attribute table starts at byte 2. The first attribute has its id there, its current
        // and worst values at bytes 5 and 6, and its raw count in the six bytes from 7 on.
        Bytes p = smart_data(0x1B);
        p[2] = 9;
        p[5] = p[6] = 100;
        put(p, 7, hours, 6);
        return p;
    };
    // Newest first, 4464, 4400 and 65535: the stamps wrapped between the oldest result and the
    // next, so the older one has the larger number.
    const auto log = *ata_log_of(
        {{Short, Passed, std::nullopt, 4464}, {Short, Failed, 3, 4400}, {Short, Passed, std::nullopt, 65535}}, false);
    // Gives the log's hours as the reading tells them for a drive that has run `drive_hours` in
    // all.
    const auto hours_of = [&](std::uint64_t drive_hours) {
        const auto r = health::build_report(drive(model::HealthSupport::Kind::Ata),
                                            RawHealth{RawHealth::Ata{at_hours(drive_hours), Bytes(512), {}, {}, log}},
                                            std::nullopt, 1000);
        std::vector<std::uint64_t> out;
        for (const auto& e : r.drive_self_test->log.value_or(std::vector<selftest::Entry>{}))
            out.push_back(e.power_on_hours);
        return out;
    };
    // A stamp is the count modulo 65536, and the reading takes the largest whole count that fits
    // it and isn't past the drive's. At 70,000 hours, 4464 becomes 65,536 + 4464 = 70,000. 65535
    // stays, as one lap more would be 131,071.
    EXPECT_EQ(hours_of(70'000), (std::vector<std::uint64_t>{70'000, 69'936, 65'535}));
    // The drive's count has not passed 16 bits here, so the stamps are already whole, even though
    // their order looks odd.
    EXPECT_EQ(hours_of(65'535), (std::vector<std::uint64_t>{4464, 4400, 65'535}));
    // Three laps are 196,608 hours. 196,608 + 4464 would be past 200,000, so that stamp gets two
    // laps and becomes 135,536. 65535 also fits with two laps: 131,072 + 65,535 = 196,607.
    EXPECT_EQ(hours_of(200'000), (std::vector<std::uint64_t>{135'536, 135'472, 196'607}));

    // A result kept with its stamp before is the same result read whole.
    history::History h;
    selftest::Entry stamped;
    stamped.kind = Short;
    stamped.result = Failed;
    stamped.power_on_hours = 4400;
    stamped.failing_lba = 3;
    // The call gives the number of results that were new to the history.
    ASSERT_EQ(h.record_self_tests("k", "M", std::vector{stamped}, 10), 1u);
    selftest::Entry whole = stamped;
    // 69,936 is 65,536 + 4400, so its low 16 bits are the stamp already kept. It must not be added
    // a second time.
    whole.power_on_hours = 69'936;
    EXPECT_EQ(h.record_self_tests("k", "M", std::vector{whole}, 20), 0u);
    // The low 16 bits are now 4464 and not 4400, so although the rest is the same this is another
    // test, and it is kept.
    whole.power_on_hours = 70'000;
    EXPECT_EQ(h.record_self_tests("k", "M", std::vector{whole}, 20), 1u);
}

// Runs whole checks against a history file and reads the file back after each one. The times are
// small made-up numbers that show which check first saw a result.
TEST(DriveSelfTestHistory, EachResultIsKeptOnceFromTheFirstRecordedCheckThatSawIt) {
    fake::TempDir dir;
    const std::string path = dir / "history.json";
    // Builds a report at the given time and passes it through the history. `record` says whether
    // the check is one that is written down.
    const auto check = [&](std::int64_t time, Bytes log, bool record) {
        auto report = health::build_report(
            drive(model::HealthSupport::Kind::Ata),
            RawHealth{RawHealth::Ata{smart_data(0x1B), Bytes(512), {}, {}, std::move(log)}}, std::nullopt, time);
        ASSERT_TRUE(health::with_history(std::move(report), path, record));
    };
    // Loads the file anew each time, so what is compared was really saved. The key is the one
    // drive() gives its drive, and an error's text is returned so that it shows in the comparison.
    const auto kept = [&] {
        const auto h = history::History::load(path);
        return h ? history::self_tests_json(h->self_tests("key-2")) : h.error().message();
    };
    // No file, and a file from before results were kept: none.
    EXPECT_EQ(kept(), "[]");
    std::ofstream(path) << R"({"version":1,"drives":{"key-2":{"model":"M","samples":[{"time":5}]}}})";
    EXPECT_EQ(kept(), "[]");

    check(1000, ata_log(), false);  // a check that isn't recorded keeps nothing
    EXPECT_EQ(kept(), "[]");
    // Kept oldest first, the other way round from the reading's log. Both have the time 2000 and
    // not 1000, because the check at 1000 wasn't recorded.
    const std::string both =
        R"({"time":2000,"kind":"extended","result":"passed","power_on_hours":1200},)"
        R"({"time":2000,"kind":"short","result":"failed_read","power_on_hours":1234,"failing_lba":12345})";
    check(2000, ata_log(), true);
    EXPECT_EQ(kept(), "[" + both + "]");
    // The same log seen at a later check adds nothing and doesn't move the time of the results
    // already kept.
    check(3000, ata_log(), true);
    EXPECT_EQ(kept(), "[" + both + "]");

    // A newer result: only it is added, at the time it was first seen.
    Bytes newer = ata_log();
    // The third slot starts at byte 2 + 2 * 24 = 50. It gets a short test that passed at 1300
    // hours with no failing block, and the index moves on to 3 to make it the newest.
    newer[2 + 48] = 0x01;
    newer[2 + 48 + 1] = 0x00;
    put(newer, 2 + 48 + 2, 1300, 2);
    put(newer, 2 + 48 + 5, 0xFFFFFFFF, 4);
    newer[508] = 3;
    // The copied page still has the old checksum. The sum leaves out the last byte, so the old
    // value doesn't enter into the new one.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum += newer[i];
    newer[511] = static_cast<std::uint8_t>(-sum);
    check(4000, newer, true);
    EXPECT_EQ(kept(), "[" + both + R"(,{"time":4000,"kind":"short","result":"passed","power_on_hours":1300}])");

    // Pruning drops the results seen before the cutoff; forgetting the drive drops them all.
    ASSERT_TRUE(history::update(path, [](history::History& h) -> Result<bool> {
        // The cutoff goes by the time a result was first seen, not by its power-on hours: the two
        // from 2000 go, and the one from 4000 stays.
        h.prune(3000);
        return true;
    }));
    EXPECT_EQ(kept(), R"([{"time":4000,"kind":"short","result":"passed","power_on_hours":1300}])");
    ASSERT_TRUE(history::update(path, [](history::History& h) -> Result<bool> { return h.forget("key-2"); }));
    EXPECT_EQ(kept(), "[]");
}

}  // namespace
}  // namespace drive_self_test_test
