// SPDX-License-Identifier: GPL-3.0-or-later
// The transport's route to the health helper through pkexec when the kernel refuses this user: one
// run for a round, polkit's answers, refusals remembered, time limits, the log, and every failure
// in words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "devices/helper_pages.hpp"
#include "core_tests/helper_read_util.hpp"
#include "test_helpers/helper_requests.hpp"
#include "core_tests/log_capture.hpp"
#include "os/polkit.hpp"
#include "root/helper_text.hpp"
#include "test_main/root_only.hpp"
#include "test_helpers/root_stand_in.hpp"
#include "test_helpers/staged_for_user.hpp"

namespace system_helper_route_test {

using namespace zelvar;
using namespace zelvar::testing;
namespace ps = platform::root;
namespace pages = platform::root::pages;
using Kind = pages::Kind;
namespace ub = platform::root::usb_bridge;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRefused =
    "Linux refused access to the ATA SMART data: this needs Halvora installed for every user, or an "
    "administrator's permission";

// Stand-ins for pkexec and pkcheck that note each call and answer as the test tells them, next to
// a helper file and the polkit actions that name it. The pkexec prints, for each drive asked for,
// the pages given for exactly that request, or a block saying the drive isn't there.
class Route {
public:
    Route() {
        helper_ = dir_ / "halvora-read-health";
        std::ofstream(helper_) << "#!/bin/sh\nexit 0\n";
        ::chmod(helper_.c_str(), 0755);
        write_policy(helper_);
        const std::string d = dir_.path();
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
                             "  if [ -f \"$f\" ]; then cat \"$f\"; else printf 'halvora-read-health 5 %s\\ngone\\n' "
                             "\"$words\"; echo \"halvora-read-health: $dev isn't there\" >&2; fi\n"
                             "  n=$((n+1))\n"
                             "done\n");
        pkcheck_ = script("pkcheck", "printf '%s\\n' \"$*\" >> '" + d + "/pkcheck-calls'\ncat '" + d +
                                         "/pkcheck-says' >&2\nexit $(cat '" + d + "/pkcheck-answer')\n");
        answer("pages");
        allow(true);
    }
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void write_policy(const std::string& program) const {
        std::ofstream(dir_ / "actions.policy")
            << "<policyconfig>\n  <action id=\"" + std::string(zelvar::platform::os::polkit::kReadHealth) + "\">\n"
            << "    <annotate key=\"org.freedesktop.policykit.exec.path\">" << program << "</annotate>\n"
            << "  </action>\n</policyconfig>\n";
    }
    // "pages", "refuse" (polkit's no), "unreachable" (no system bus), "usage" (a helper that reads
    // no such arguments) or "hang" (after printing the pages of `after` drives).
    void answer(const std::string& mode, int after = 0) const {
        std::ofstream(dir_ / "mode") << mode;
        std::ofstream(dir_ / "hang-after") << after;
    }
    // What the helper writes to its standard error besides, before its pages.
    void say(const std::string& text) const { std::ofstream(dir_ / "err") << text; }
    // Whether polkit allows the read as things stand.
    void allow(bool yes) const { polkit_answers(yes ? 0 : 2); }
    // What pkcheck answers: its status and what it says on its standard error.
    void polkit_answers(int status, const std::string& says = {}) const {
        std::ofstream(dir_ / "pkcheck-answer") << status;
        std::ofstream(dir_ / "pkcheck-says") << says;
    }
    // The pages the helper prints for exactly `r`: as read from `s` (a drive awake unless said).
    void give(const pages::Request& r, fake::Script& s, std::optional<std::uint8_t> power = 0xFF) const {
        PoweredDevice d(s, power);
        give_text(r, pages::print(pages::record(d, r)));
    }
    void give_text(const pages::Request& r, const std::string& text) const {
        std::string words;
        for (const auto& a : pages::arguments(r)) words += (words.empty() ? "" : "_") + a;
        std::replace(words.begin(), words.end(), '/', '_');
        std::ofstream(dir_ / ("pages-" + words)) << text;
    }
    std::vector<std::string> calls(const std::string& which = "calls") const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / which);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::size_t pkchecks() const { return calls("pkcheck-calls").size(); }
    // Moves the route's clock on.
    void later(Clock::duration d) const { *shift_ += d; }
    void limit(std::chrono::milliseconds l) { limit_ = l; }
    // The system transport on this route, with the direct open answering `direct_open`.
    std::shared_ptr<zelvar::platform::devices::Transport> transport(ps::ReadStatus direct_open,
                                                                    fake::Script* device = nullptr) const {
        zelvar::platform::devices::HelperRoute r;
        r.helper = helper_;
        r.root = {pkexec_, dir_ / "actions.policy", false};
        r.pkcheck = pkcheck_;
        r.limit = limit_;
        r.clock = [shift = shift_] { return Clock::now() + *shift; };
        auto direct = [direct_open, device](const platform::devices::SmartPath&, std::unique_ptr<ps::Device>& out) {
            if (direct_open == ps::ReadStatus::Success && device) out = std::make_unique<fake::FakeDevice>(*device);
            return direct_open;
        };
        return std::make_shared<DevShaped>(zelvar::platform::devices::linux_transport(r, direct));
    }
    const std::string& helper() const { return helper_; }

private:
    fake::TempDir dir_;
    std::string helper_, pkexec_, pkcheck_;
    std::shared_ptr<Clock::duration> shift_ = std::make_shared<Clock::duration>();
    std::chrono::milliseconds limit_{20000};
};

// The fake machine's drives with SMART, as the helper is asked for them.
const pages::Request kNvme = nvme_request("/dev/nvme9990");
const pages::Request kSda = ata_request("/dev/sdzza");

TEST(HelperRoute, OneRunServesTheWholeRoundEachPageOnceAndOnlyWhileFresh) {
    Route route;
    fake::Script sda, nvme, round;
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
    const std::string first = route.calls()[0];
    EXPECT_TRUE(
        first.starts_with("--disable-internal-agent " + route.helper() + " ata /dev/sdzza nvme /dev/nvme9990 1"))
        << first;
    // The NVMe drive's read is answered from the same run.
    auto n = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->log[1], 3);
    EXPECT_EQ(route.calls().size(), 1u);
    EXPECT_EQ(route.pkchecks(), 1u);

    // Read again, the drive's pages are gone: a new run, which brings the round again.
    ASSERT_TRUE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    ASSERT_EQ(route.calls().size(), 2u);
    EXPECT_TRUE(route.calls()[1].find(" ata /dev/sdzza if-awake") != std::string::npos) << route.calls()[1];
    // A minute later those pages are too old to be served.
    route.later(std::chrono::seconds(61));
    ASSERT_TRUE(system::smart::read_ata_unless_asleep(access(t), entry_of("sda")));
    EXPECT_EQ(route.calls().size(), 3u);
    EXPECT_EQ(route.pkchecks(), 3u);
}

TEST(HelperRoute, TheKernelRefusingTheFirstCommandTakesTheRouteToo) {
    Route route;
    fake::Script recorded, direct;
    route.give(kSda, recorded);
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
    fake::Script fine;
    ASSERT_TRUE(system::smart::read_ata(access(unused.transport(ps::ReadStatus::Success, &fine)), entry_of("sda")));
    EXPECT_TRUE(unused.calls().empty());
    EXPECT_EQ(unused.pkchecks(), 0u);
}

TEST(HelperRoute, APowerModeQuestionFirstLeavesASleepingDiskAlone) {
    Route route;
    fake::Script asleep, awake, nvme;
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
    EXPECT_EQ(route.calls().size(), 2u);

    // The round's other drives are read without waking them, and pages that stopped at a sleeping
    // disk don't answer a read that wakes it: that one runs the helper again.
    route.later(std::chrono::seconds(61));
    ASSERT_TRUE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    EXPECT_TRUE(route.calls()[2].find(" ata /dev/sdzza if-awake") != std::string::npos) << route.calls()[2];
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    EXPECT_EQ(route.calls().size(), 4u);
}

// The log says what the route did: which helper ran, under which action, why, and what came of it;
// and why it ran nothing.
TEST(HelperRoute, TheLogSaysWhatTheRouteDidAndWhy) {
    Route route;
    fake::Script recorded;
    route.give(kSda, recorded);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    const log_capture::LogCapture log;
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    const std::string action(zelvar::platform::os::polkit::kReadHealth);
    EXPECT_TRUE(log.has("0 root helper " + route.helper() + " ata /dev/sdzza ")) << log.text();
    EXPECT_TRUE(log.has(" (action " + action +
                        ", the kernel refused this user these drives, a check the person started): exit status 0"))
        << log.text();
    EXPECT_TRUE(log.has("): exit status 0; it said: halvora-read-health: /dev/nvme9990 isn't there")) << log.text();
    EXPECT_TRUE(log.has("0 health helper: read, pages of 3 of 3 drives\n")) << log.text();

    route.allow(false);
    route.later(std::chrono::minutes(2));
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_TRUE(log.has("0 polkit doesn't allow " + action + " without asking\n")) << log.text();
    EXPECT_TRUE(
        log.has("0 health helper: not run for ata /dev/sdzza 0 in the background: polkit didn't allow it "
                "without asking"))
        << log.text();
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_TRUE(
        log.has("as it was refused (polkit didn't allow it without asking, and only a check you start may "
                "ask) less than ten minutes ago"))
        << log.text();

    // A helper polkit's actions don't name is never run, and the log says so.
    route.write_policy("/usr/bin/true");
    route.allow(true);
    EXPECT_FALSE(system::smart::read_ata(access(t, true), entry_of("sda")));
    EXPECT_TRUE(log.has("0 root helper " + route.helper() + " ata /dev/sdzza")) << log.text();
    EXPECT_TRUE(log.has("not run, as polkit's actions in ")) << log.text();
}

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
    EXPECT_EQ(route.pkchecks(), 1u);
    ASSERT_EQ(route.calls("pkcheck-calls")[0].rfind(
                  "--action-id " + std::string(zelvar::platform::os::polkit::kReadHealth) + " --process ", 0),
              0u);
    // Remembered: no drive asks again for ten minutes, and none ever runs pkexec in the background.
    EXPECT_FALSE(system::smart::read_nvme(access(t), entry_of("nvme0n1")));
    route.later(std::chrono::minutes(9));
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_EQ(route.pkchecks(), 1u);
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
    EXPECT_EQ(route.calls().size(), 2u);
    // In the background it stays refused without asking polkit; the person's next check forgets it.
    EXPECT_FALSE(system::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_EQ(route.pkchecks(), 2u);
    route.answer("pages");
    ASSERT_TRUE(system::smart::read_ata(access(t, true), entry_of("sda")));
    EXPECT_EQ(route.calls().size(), 3u);
    EXPECT_EQ(route.pkchecks(), 2u);
}

TEST(HelperRoute, ARunPastItsLimitFailsAsTimedOutAndLeavesTheHungDriveOut) {
    Route route;
    route.limit(std::chrono::seconds(6));
    fake::Script recorded;
    route.give(kSda, recorded);
    // The asked drive comes, the next one of the round hangs the helper.
    route.answer("hang", 1);
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    ASSERT_TRUE(system::smart::read_ata(access(t), entry_of("sda")));
    // That drive's own read hangs again before anything is printed: a time-out, no refusal.
    route.answer("hang", 0);
    const auto start = Clock::now();
    auto n = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // stopped at its limit, not after the hang's 30 s
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().status_code(), ps::code_of(ps::ReadStatus::Timeout));
    EXPECT_EQ(n.error().message(), "Reading the NVMe health log failed: the health helper ran out of time");
    // The next drive still goes through the route, without the one that hung.
    route.answer("pages");
    ASSERT_TRUE(system::smart::read_ata(access(t), entry_of("sda")));
    ASSERT_EQ(route.calls().size(), 3u);
    EXPECT_EQ(route.calls()[2].find(" nvme "), std::string::npos) << route.calls()[2];
}

TEST(HelperRoute, NoHelperPolkitKnowsIsNeverRun) {
    Route route;
    fake::Script recorded;
    route.give(kSda, recorded);
    route.write_policy("/usr/lib/elsewhere/halvora-read-health");
    auto r = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged), true), entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status_code(), ps::code_of(ps::ReadStatus::NotPrivileged));
    EXPECT_TRUE(route.calls().empty());

    // A drive whose device isn't in a shape the helper reads keeps the kernel's answer.
    zelvar::platform::devices::HelperRoute cfg;
    cfg.helper = route.helper();
    auto plain = zelvar::platform::devices::linux_transport(
        cfg,
        [](const platform::devices::SmartPath&, std::unique_ptr<ps::Device>&) { return ps::ReadStatus::NotPermitted; });
    std::unique_ptr<ps::Device> dev;
    EXPECT_EQ(plain->open({platform::devices::SmartPath::Kind::Ata, "/dev/vda", 0}, {}, dev),
              ps::ReadStatus::NotPermitted);
    EXPECT_TRUE(route.calls().empty());
}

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
        fake::MachineCopy machine;
        if (c.sysfs_nsid)
            machine.write("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nsid",
                          *c.sysfs_nsid + "\n");
        std::uint64_t entry = 0;
        for (const auto& d : system::scan(machine.roots()))
            if (d.id == "nvme0n1") entry = d.health_support.entry_id.value_or(0);
        fake::Script controller;
        controller.active_namespace = c.nsid;

        auto direct = system::smart::read_nvme(
            {machine.roots(), std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(controller))}, entry);
        ASSERT_TRUE(direct) << direct.error().message();
        ASSERT_TRUE(direct->namespace_);
        EXPECT_NE(*direct->namespace_, health::Bytes(4096, 0)) << "an inactive namespace was read";

        Route route;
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

TEST(HelperRoute, AMissingDriveOrPagesOfAnotherHelperAreNoRefusal) {
    Route route;
    // No pages given: the helper says the drive isn't there.
    auto r = system::smart::read_nvme(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("nvme0n1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status_code(), ps::code_of(ps::ReadStatus::NoDevice));
    // Pages of another request than the one asked for are not served.
    fake::Script recorded;
    PoweredDevice d(recorded, 0xFF);
    route.give_text(kSda, pages::print(pages::record(d, ata_request("/dev/sdzza", true))));
    auto other = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("sda"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().status_code(), ps::code_of(ps::ReadStatus::Error));
    // A helper that doesn't read these arguments is another version.
    route.answer("usage");
    auto usage = system::smart::read_ata(access(route.transport(ps::ReadStatus::NotPrivileged)), entry_of("sda"));
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().status_code(), ps::code_of(ps::ReadStatus::Unsupported));
    // None of these is a refusal: each read asked again.
    EXPECT_EQ(route.calls().size(), 3u);
}

// polkit's answer from pkcheck's status and words: allowed, not allowed, or none; and among none,
// polkit that can't be reached at all told apart from polkit failing otherwise.
TEST(HelperPermission, PkchecksStatusesAndWordsGivePolkitsAnswer) {
    using Answer = platform::os::polkit::Check::Answer;
    struct Case {
        std::string name;
        std::optional<std::string> pkcheck;  // its script; none: it isn't there
        Answer answer;
        std::string why;
        bool unreachable;
    };
    const std::string no_reply =
        "Error checking for authorization com.kestrune.halvora.read-health: "
        "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient disconnected from message bus";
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
        const std::string name = "pkcheck-" + std::to_string(i);
        const std::string pkcheck = c.pkcheck ? route.script(name, *c.pkcheck) : route.helper() + "-not-there";
        const auto check = platform::os::polkit::allowed_without_asking(platform::os::polkit::kReadHealth, pkcheck);
        EXPECT_EQ(check.answer, c.answer);
        EXPECT_EQ(check.why, c.why);
        EXPECT_EQ(platform::os::polkit::unreachable(check.why), c.unreachable);
    }
}

// When polkit gives no answer, what pkcheck or pkexec said goes to the log as a warning, never into
// the sentence.
TEST(HelperRoute, WhatPolkitsToolsSaidWhenItCouldntAnswerGoesToTheLog) {
    Route route;
    route.polkit_answers(127, kNoPolkit);
    route.answer("unreachable");
    auto t = route.transport(ps::ReadStatus::NotPrivileged);
    const log_capture::LogCapture captured(zelvar::log::Level::warning);
    const auto background = system::smart::read_nvme(access(t), entry_of("nvme0n1"));
    const auto person = system::smart::read_nvme(access(t, true), entry_of("nvme0n1"));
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
    EXPECT_EQ(background.error().message().find("Error"), std::string::npos);
    EXPECT_EQ(person.error().message().find("Error"), std::string::npos);
}

// Every way the helper's route fails, and every code a read fails with: the person's sentence
// carries the helper's own reason where there is one, the cause is the right one, and no return
// code is ever shown.
TEST(HelperRoute, EveryFailureSaysWhyInWordsAndNeverShowsACode) {
    const std::string heading = "halvora-read-health 5 nvme /dev/nvme9990 1\n";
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
         std::string(zelvar::platform::devices::kHelperOfAnotherVersion), health::Cause::HelperOtherVersion},
        {"a helper of the format before",
         [&](Route& r) { r.give_text(kNvme, "halvora-read-health 2 nvme /dev/nvme9990 1\ngone\n"); }, true,
         std::string(zelvar::platform::devices::kHelperOfAnotherVersion), health::Cause::HelperOtherVersion},
        {"polkit said no", [](Route& r) { r.answer("refuse"); }, true, refused + " (Not authorized)",
         health::Cause::Permission},
        {"polkit would ask", [](Route& r) { r.allow(false); }, false,
         refused + " (polkit didn't allow it without asking, and only a check you start may ask)",
         health::Cause::Permission},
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
        Route route;
        c.set_up(route);
        auto r = system::smart::read_nvme(access(route.transport(ps::ReadStatus::NotPrivileged), c.person),
                                          entry_of("nvme0n1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(system::smart::cause_of(r.error()), c.cause);
    }
    // Every code a read may fail with, read directly or with a reason of the helper's.
    for (const ps::ReadStatus code :
         {ps::ReadStatus::Error, ps::ReadStatus::NoMemory, ps::ReadStatus::NoDevice, ps::ReadStatus::NotPrivileged,
          ps::ReadStatus::BadArgument, ps::ReadStatus::ExclusiveAccess, ps::ReadStatus::Unsupported,
          ps::ReadStatus::IoError, ps::ReadStatus::Timeout, ps::ReadStatus::NotReady, ps::ReadStatus::NotPermitted,
          ps::ReadStatus::Underrun, ps::ReadStatus{0xE00002F0u}, ps::ReadStatus::Success}) {
        for (const char* reason : {"", "/dev/sda can't be opened: Input/output error"}) {
            const std::string message = system::smart::read_error(code, log, reason).message();
            SCOPED_TRACE(message);
            EXPECT_FALSE(shows_a_code(message));
            EXPECT_TRUE(message.starts_with(log) || message.starts_with("Linux refused") ||
                        message.starts_with("Another app"));
            if (*reason) {
                EXPECT_NE(message.find(reason), std::string::npos);
            }
        }
    }
}

TEST(HelperRoute, ARootChildPastTheLimitIsLeftToEndAndTheNextDriveStillGoesThrough) {
    zelvar::testing::RootStandIn root;
    if (!root.ready()) ZV_SKIP_ROOT_ONLY(root.why_not());
    // The reads run as a user who isn't root, on a copy of the fake machine that user may read.
    const zelvar::testing::StagedForUser staged("nobody", {fake::machine_dir()});
    ASSERT_FALSE(staged.path().empty()) << "the fake machine couldn't be staged";
    const auto machine = fake::roots_at(staged / "machine");
    // The helper, run as root by the stand-in, notes that and sleeps far past the limit. A read
    // that waited for it would take its 30 s; one that stops at the limit is back well before,
    // with room for a loaded machine (and the limit leaves the stand-in time to become root).
    const std::string helper = root.script("halvora-read-health", "id -u >> '" + root / "calls" + "'\nsleep 30\n");
    const std::string policy =
        root.file("actions.policy", "<action id=\"" + std::string(zelvar::platform::os::polkit::kReadHealth) +
                                        "\">\n<annotate "
                                        "key=\"org.freedesktop.policykit.exec.path\">" +
                                        helper + "</annotate>\n</action>\n");
    const std::string pkcheck = root.script("pkcheck", "exit 0\n");
    const auto part = [&] {
        zelvar::platform::devices::HelperRoute r;
        r.helper = helper;
        r.root = platform::os::polkit::Elevation{root.pkexec(), policy, false};
        r.pkcheck = pkcheck;
        r.limit = std::chrono::milliseconds(3000);
        auto t = std::make_shared<DevShaped>(zelvar::platform::devices::linux_transport(
            r, [](const platform::devices::SmartPath&, std::unique_ptr<ps::Device>&) {
                return ps::ReadStatus::NotPrivileged;
            }));
        std::ostringstream out;
        for (const char* id : {"sda", "nvme0n1"}) {
            const auto start = Clock::now();
            const auto got = std::string(id) == "sda"
                                 ? system::smart::read_ata(access(t, false, machine), entry_of(id, machine)).error()
                                 : system::smart::read_nvme(access(t, false, machine), entry_of(id, machine)).error();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            out << id << " " << (ms < 20000 ? "in time" : std::to_string(ms) + " ms") << ": " << got.message() << "\n";
        }
        return out.str();
    };
    const std::string seen = zelvar::testing::in_child(part, true, false).value_or("the child didn't run");
    EXPECT_EQ(seen,
              "sda in time: Reading ATA SMART data failed: the health helper ran out of time\n"
              "nvme0n1 in time: Reading the NVMe health log failed: the health helper ran out of time\n");
    // Both reads ran the helper as root; the second, left running, may note it after the read.
    std::string all;
    for (int i = 0; i < 600; ++i) {
        std::ifstream calls(root / "calls");
        all.assign(std::istreambuf_iterator<char>(calls), {});
        if (all.size() >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(all, "0\n0\n");
}

// A bridge that answers every command, or fails in one way.
zelvar::platform::root::ScsiExecutor bridge_answering(const std::string& fault) {
    return [fault](std::span<const std::uint8_t> cdb, ps::Direction, std::span<std::uint8_t> data) {
        ps::ScsiResult r;
        if (fault == "refused") {
            r.status = ps::kCheckCondition;
            r.sense_key = ps::kIllegalRequest;
            return r;
        }
        if (fault == "timed out") {
            r.rc = ps::ReadStatus::Timeout;
            return r;
        }
        std::fill(data.begin(), data.end(), fault == "empty" ? 0x00 : 0x5A);
        // A JMicron reply: the bridge's signature, and a status of success.
        const bool reply = cdb[0] == 0xA1 && cdb[1] == 0x8F;
        if (reply) std::fill(data.begin(), data.end(), 0);
        if (reply && fault != "signature") std::copy_n("NVME", 4, data.begin());
        r.transferred = fault == "short" ? data.size() / 2 : data.size();
        return r;
    };
}

// The drive behind a USB bridge, read through the helper's pages, fails as it does read directly:
// what failed in the tunnel crosses the helper, and the engine's sentence names it.
TEST(HelperRoute, ADriveBehindAUsbBridgeFailsThroughTheHelperAsItDoesDirectly) {
    struct Case {
        ub::Family family;
        std::string fault;
        const char* word;    // on the smart-log line of the pages
        const char* failed;  // what the sentence says the bridge did; none: the pages came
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
            entry_of("sdc"), c.family);
        ASSERT_TRUE(direct) << direct.error().message();

        auto tunnel = ub::tunnel(c.family, bridge_answering(c.fault), c.prove_nvme);
        pages::Recording rec = pages::record(*tunnel, request);
        rec.bridge = c.family;
        const std::string text = pages::print(rec);
        EXPECT_TRUE(text.starts_with("halvora-read-health 5 usb-nvme /dev/sdzzc " + family + "\nsmart-log ")) << text;
        const std::size_t second = text.find('\n') + 1;
        const std::string log_line = text.substr(second, text.find('\n', second) + 1 - second);
        EXPECT_TRUE(log_line.ends_with(std::string(" ") + c.word + "\n")) << log_line;
        std::string why;
        auto back = zelvar::platform::devices::helper_pages::parse(text, why);
        ASSERT_TRUE(back && back->size() == 1) << why << "\n" << text;
        EXPECT_EQ(back->front().bridge, c.family);
        EXPECT_EQ(pages::print(back->front()), text);

        // Through the route, as the engine reads a drive the kernel refuses this user.
        Route route;
        route.give_text(request, text);
        auto routed = system::smart::read_nvme_through_bridge(access(route.transport(ps::ReadStatus::NotPrivileged)),
                                                              entry_of("sdc"), c.family);
        ASSERT_TRUE(routed) << routed.error().message();
        ASSERT_FALSE(route.calls().empty());
        EXPECT_NE(route.calls()[0].find(" usb-nvme /dev/sdzzc"), std::string::npos) << route.calls()[0];
        for (const auto* raw : {&*direct, &*routed}) {
            if (!c.failed) {
                ASSERT_TRUE(std::holds_alternative<health::RawHealth::Nvme>(raw->pages));
                EXPECT_EQ(std::get<health::RawHealth::Nvme>(raw->pages).log, health::Bytes(512, 0x5A));
                continue;
            }
            const auto* none = std::get_if<health::Unavailable>(&raw->pages);
            ASSERT_TRUE(none);
            EXPECT_EQ(none->reason, "Linux can't read health data from this drive over USB: its " + family +
                                        " bridge " + c.failed +
                                        ". It isn't asked again until the drive is plugged in again.");
            EXPECT_FALSE(none->detail);
            EXPECT_EQ(none->cause, health::Cause::Bridge);
        }
    }
}

}  // namespace

}  // namespace system_helper_route_test
