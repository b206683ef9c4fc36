// SPDX-License-Identifier: GPL-3.0-or-later
// What one run of the health helper brought, read from what the process did: its pages, each
// refused drive's reason and the run's own.
#include <gtest/gtest.h>

#include "devices/smart_transport.hpp"
#include "test_helpers/helper_requests.hpp"

namespace helper_run_test {

using namespace zelvar;
using namespace zelvar::testing;
namespace ps = platform::root;
namespace pages = platform::root::pages;
using Kind = pages::Kind;

namespace {

// What one run of the helper brought, from what the process did: its pages, each refused drive's
// reason and the run's own.
TEST(HelperRun, PagesAndReasonsComeFromTheHelpersOutputAndItsStatus) {
    using End = zelvar::platform::devices::HelperRun::End;
    // The order of this list is part of the check: HelperRun::of is handed it with the output, and
    // pages for the same two drives in reverse order are expected to end as Failed, not as Read.
    const std::vector<pages::Request> asked = {nvme_request("/dev/nvme0"), ata_request("/dev/sda")};
    // A page is a heading line and then its content. The 5 in the heading must match the format
    // the reader takes: with 2 in its place, as in "another format", the run ends as OtherVersion.
    const std::string gone_nvme = "halvora-read-health 5 nvme /dev/nvme0 1\ngone\n";
    const std::string busy_sda = "halvora-read-health 5 ata /dev/sda\nopen-failed\n";
    // Returns an optional because HelperRun::of also takes "no run at all" as nullopt. The special
    // results below start from this one and change single fields, so the helper sets started for
    // them.
    const auto ran = [](int status, std::string out = {}, std::string err = {}) {
        platform::RunResult r;
        r.started = true;
        r.exit_status = status;
        r.out = std::move(out);
        r.err = std::move(err);
        return std::optional(r);
    };
    // The nvme page is whole, while sda's breaks off in the middle of a line with no newline. One
    // page is therefore expected: a page that was cut isn't handed on as if it were complete.
    auto cut = ran(-1, gone_nvme + "halvora-read-health 5 ata /dev/sda\nsmart-read-data 00000000 ");
    cut->timed_out = true;
    // The signal has to win over the status of -1, so that the reason names signal 9 and not a
    // status the process didn't return.
    auto killed = ran(-1);
    killed->signal = 9;
    // spawn_error supplies the system's text in the reason: ENOENT becomes "No such file or
    // directory".
    auto unstarted = ran(-1);
    unstarted->started = false;
    unstarted->spawn_error = ENOENT;
    // An empty reason goes with a run that was read, even when its drives were refused; those
    // refusals are kept per drive in drive_reasons.
    struct Case {
        std::string name;
        std::optional<platform::RunResult> res;
        End end;
        std::size_t pages;
        std::string reason;
    };
    // The checks after the loop pick cases 0, 1 and 3 by position, so a new case belongs behind
    // those four or the indexes must move with it. Statuses 126 and 127 both end as NotAllowed
    // here, and the text on stderr decides the reason. The helper's name is taken off the front of
    // its message. The long line shows the limit: 509 x's and the three bytes of the ellipsis make
    // 512 bytes.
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
        {"arguments it doesn't take", ran(64), End::OtherVersion, 0,
         std::string(zelvar::platform::devices::kHelperOfAnotherVersion)},
        {"another format", ran(0, "halvora-read-health 2 nvme /dev/nvme0 1\ngone\n"), End::OtherVersion, 0,
         std::string(zelvar::platform::devices::kHelperOfAnotherVersion)},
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
    // The trace names the failing row, since the expectations below are the same lines for each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zelvar::platform::devices::HelperRun run = zelvar::platform::devices::HelperRun::of(c.res, asked);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.pages.size(), c.pages);
        EXPECT_EQ(run.reason, c.reason);
    }
    // pkexec's own words, when the reason is ours in their place, are kept for the log.
    EXPECT_EQ(zelvar::platform::devices::HelperRun::of(cases[3].res, asked).pkexec_said,
              "pkexec: " + std::string(kNoBus));
    // Here pkexec's own words already are the reason, so they aren't kept a second time.
    EXPECT_EQ(zelvar::platform::devices::HelperRun::of(cases[1].res, asked).pkexec_said, "");
    // Both drives were refused in this run, yet it counts as read: a refusal is the drive's
    // result, not a failure of the run.
    const zelvar::platform::devices::HelperRun read = zelvar::platform::devices::HelperRun::of(cases[0].res, asked);
    EXPECT_EQ(read.drive_reasons,
              (std::map<std::string, std::string>{{"/dev/nvme0", "/dev/nvme0 isn't there"},
                                                  {"/dev/sda", "/dev/sda can't be opened: Device or resource busy"}}));
    // Pages keep the order asked, so index 1 is /dev/sda, whose page holds "open-failed".
    EXPECT_EQ(read.pages[1].ending, pages::Ending::OpenFailed);
    // A drive's reason as well.
    const zelvar::platform::devices::HelperRun raw =
        zelvar::platform::devices::HelperRun::of(ran(0, gone_nvme + busy_sda,
                                                     "halvora-read-health: /dev/nvme0 \x1b[2Jisn't\x08 there\n"
                                                     "halvora-read-health: /dev/sda " +
                                                         std::string(200 << 10, 'y') + "\n"),
                                                 asked);
    // The reasons are still filed under the right drive although their text had to be altered.
    // Escape and backspace each become U+FFFD, while the printable "[2J" after the escape stays.
    // The limit covers the path too: "/dev/sda " is 9 bytes, 500 y's follow and the ellipsis takes
    // 3, again 512.
    EXPECT_EQ(raw.drive_reasons,
              (std::map<std::string, std::string>{{"/dev/nvme0", "/dev/nvme0 \uFFFD[2Jisn't\uFFFD there"},
                                                  {"/dev/sda", "/dev/sda " + std::string(500, 'y') + "\u2026"}}));
}

}  // namespace

}  // namespace helper_run_test
