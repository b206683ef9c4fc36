// The health helper: its pages read back into the engine's reads, the transport's route to it
// when the kernel refuses this user, and the real program's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fake_smart.hpp"
#include "linux/process.hpp"
#include "linux/smart_pages.hpp"
#include "linux_fake_tree.hpp"
#include "macos/registry.hpp"
#include "macos/smart.hpp"
#include "platform_test_util.hpp"

namespace platform_smart_helper_test {

using namespace zelvar;
namespace ps = platform::smart;
namespace pages = platform::smart::pages;
using Kind = pages::Request::Kind;
using platform::test_util::OpenWatch;

namespace {

constexpr const char* kRefused =
    "Linux refused access to Reading ATA SMART data: this needs Halvora installed for every user, or an "
    "administrator's permission";

std::uint64_t entry_of(std::string_view id) {
    for (const auto& d : macos::scan(fake::machine()))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    return 0;
}

// The fake device, answering CHECK POWER MODE with a count register when given one.
class PoweredDevice : public fake::FakeDevice {
public:
    PoweredDevice(fake::Script& s, std::optional<std::uint8_t> mode) : FakeDevice(s), mode_(mode) {}
    ps::IOReturn ata(const ps::AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want,
                     ps::AtaRegs& out) override {
        if (in.command != 0xE5) return FakeDevice::ata(in, data, transferred, want, out);
        if (!mode_) return ps::kIOReturnUnsupported;
        out.count = *mode_;
        return 0;
    }

private:
    std::optional<std::uint8_t> mode_;
};

// A transport that opens one ready-made device.
class OneDevice : public ps::Transport {
public:
    explicit OneDevice(std::unique_ptr<ps::Device> d) : d_(std::move(d)) {}
    ps::IOReturn open(const platform::SmartPath&, std::unique_ptr<ps::Device>& out) override {
        if (!d_) return ps::kIOReturnNoDevice;
        out = std::move(d_);
        return 0;
    }

private:
    std::unique_ptr<ps::Device> d_;
};

// Gives the fake machine's drives device paths in the shapes the helper reads (that this
// machine lacks), so the route is taken for them.
class DevShaped : public ps::Transport {
public:
    explicit DevShaped(std::shared_ptr<ps::Transport> inner) : inner_(std::move(inner)) {}
    ps::IOReturn open(const platform::SmartPath& p, std::unique_ptr<ps::Device>& out) override {
        platform::SmartPath q = p;
        q.device = p.kind == platform::SmartPath::Kind::Nvme ? "/dev/nvme9990" : "/dev/sdzzq";
        return inner_->open(q, out);
    }

private:
    std::shared_ptr<ps::Transport> inner_;
};

macos::smart::Access access(std::shared_ptr<ps::Transport> t) { return {fake::machine(), std::move(t)}; }

std::string same_ata(const health::RawHealth::Ata& a, const health::RawHealth::Ata& b) {
    if (a.smart_data != b.smart_data) return "smart data differs";
    if (a.thresholds != b.thresholds) return "thresholds differ";
    if (a.identify != b.identify) return "identify differs";
    if (a.threshold_exceeded != b.threshold_exceeded) return "return status differs";
    return {};
}

std::vector<std::string> names(const pages::Recording& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.emplace_back(pages::info(e.command).name);
    return out;
}

TEST(HelperPages, AtaReadsComeBackThroughThePrintedPages) {
    struct Case {
        const char* name;
        std::function<void(fake::Script&)> set;
        std::optional<std::uint8_t> power;  // CHECK POWER MODE's count, asked with if-awake
        std::vector<std::string> commands;
    };
    const std::vector<std::string> normal{"smart-read-data", "smart-read-thresholds", "smart-return-status",
                                          "identify-device"};
    const Case cases[] = {
        {"every page", [](fake::Script&) {}, std::nullopt, normal},
        {"SMART switched on after a failed read",
         [](fake::Script& s) {
             s.smart_read_results = {ps::kIOReturnIOError, 0};
         },
         std::nullopt,
         {"smart-read-data", "smart-enable", "smart-read-data", "smart-read-thresholds", "smart-return-status",
          "identify-device"}},
        {"both reads fail",
         [](fake::Script& s) {
             s.smart_read_results = {ps::kIOReturnIOError, ps::kIOReturnNotReady};
         },
         std::nullopt,
         {"smart-read-data", "smart-enable", "smart-read-data", "smart-read-thresholds", "smart-return-status",
          "identify-device"}},
        {"short identify, no thresholds, threshold exceeded",
         [](fake::Script& s) {
             s.identify_bytes = 100;
             s.thresholds = ps::kIOReturnIOError;
             s.exceeded = true;
         },
         std::nullopt, normal},
        {"status and identify fail",
         [](fake::Script& s) {
             s.status = ps::kIOReturnTimeout;
             s.identify = ps::kIOReturnIOError;
             s.identify_bytes = 0;
         },
         std::nullopt, normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script direct_script, helper_script;
        c.set(direct_script);
        c.set(helper_script);
        auto direct = macos::smart::read_ata(
            access(std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(direct_script))), entry_of("sda"));

        PoweredDevice device(helper_script, c.power);
        const pages::Request req{Kind::Ata, "/dev/sdzzq", 0, false};
        const std::string text = pages::print(pages::record(device, req));
        std::string why;
        auto rec = pages::parse(text, why);
        ASSERT_TRUE(rec) << why << "\n" << text;
        EXPECT_EQ(names(*rec), c.commands);
        EXPECT_EQ(pages::print(*rec), text);
        auto replayed =
            macos::smart::read_ata(access(std::make_shared<OneDevice>(pages::replay(*rec))), entry_of("sda"));
        ASSERT_EQ(bool(direct), bool(replayed));
        if (direct)
            EXPECT_EQ(same_ata(*direct, *replayed), "");
        else
            EXPECT_EQ(direct.error().message(), replayed.error().message());
    }
}

TEST(HelperPages, NvmeReadsComeBackThroughThePrintedPages) {
    for (bool identify_fails : {false, true}) {
        fake::Script s;
        if (identify_fails) s.nvme_fail = {{0x01, ps::kIOReturnIOError}, {0x00, ps::kIOReturnUnsupported}};
        auto direct = macos::smart::read_nvme(
            access(std::make_shared<OneDevice>(std::make_unique<fake::FakeDevice>(s))), entry_of("nvme0n1"));
        ASSERT_TRUE(direct);
        fake::FakeDevice device(s);
        s.log.clear();
        const auto rec0 = pages::record(device, {Kind::Nvme, "/dev/nvme0", 1, false});
        // Exactly the engine's three commands.
        EXPECT_EQ(s.log, (std::vector<std::string>{"nvme 02 ns=ffffffff cdw10=007f0002 len=512",
                                                   "nvme 06 ns=00000000 cdw10=00000001 len=4096",
                                                   "nvme 06 ns=00000001 cdw10=00000000 len=4096"}));
        std::string why;
        auto rec = pages::parse(pages::print(rec0), why);
        ASSERT_TRUE(rec) << why;
        auto replayed =
            macos::smart::read_nvme(access(std::make_shared<OneDevice>(pages::replay(*rec))), entry_of("nvme0n1"));
        ASSERT_TRUE(replayed);
        EXPECT_EQ(replayed->log, direct->log);
        EXPECT_EQ(replayed->identify, direct->identify);
        EXPECT_EQ(replayed->namespace_, direct->namespace_);
    }
}

TEST(HelperPages, IfAwakeAsksThePowerModeFirstAndStopsInStandby) {
    struct Case {
        std::optional<std::uint8_t> count;
        std::size_t commands;
    };
    // Standby counts end the read; active, idle and a drive that can't say go on.
    const Case cases[] = {{0x00, 1}, {0x01, 1}, {0x40, 1}, {0x41, 1}, {0xFF, 5}, {0x80, 5}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? int(*c.count) : -1);
        fake::Script s;
        PoweredDevice device(s, c.count);
        auto rec = pages::record(device, {Kind::Ata, "/dev/sdzzq", 0, true});
        ASSERT_EQ(rec.entries.size(), c.commands);
        EXPECT_EQ(rec.entries[0].command, pages::Command::CheckPowerMode);
        std::string why;
        auto back = pages::parse(pages::print(rec), why);
        ASSERT_TRUE(back) << why;
        EXPECT_TRUE(back->request.if_awake);
        // The engine's own CHECK POWER MODE is answered with the registers the helper saw.
        auto dev = pages::replay(*back);
        ps::AtaRegs in, out;
        in.command = 0xE5;
        std::size_t got = 7;
        const ps::IOReturn rc = dev->ata(in, {}, got, true, out);
        EXPECT_EQ(rc, c.count ? 0 : ps::kIOReturnUnsupported);
        if (c.count) {
            EXPECT_EQ(out.count, *c.count);
        }
        EXPECT_EQ(got, 0u);
    }
}

TEST(HelperPages, TextThatIsNotTheHelpersIsRefused) {
    const std::string zero512(1024, '0');
    const std::string head = "halvora-read-health 1 ata /dev/sda\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no end", head + "smart-read-data 00000000 " + zero512 + " -\n"},
        {"last line cut", head + "end"},
        {"another format", "halvora-read-health 2 ata /dev/sda\nend\n"},
        {"a device it never reads", "halvora-read-health 1 ata /dev/sda1\nend\n"},
        {"an NVMe command in ATA pages", head + "smart-log 00000000 " + zero512 + " -\nend\n"},
        {"an unknown command", head + "security-erase 00000000 - -\nend\n"},
        {"a page too long", head + "smart-read-data 00000000 " + zero512 + "00 -\nend\n"},
        {"odd hex", head + "smart-read-data 00000000 0 -\nend\n"},
        {"upper-case hex", head + "smart-read-data 0000000A - -\nend\n"},
        {"registers missing", head + "smart-return-status 00000000 - -\nend\n"},
        {"registers where none come", head + "smart-enable 00000000 - 00000000000000\nend\n"},
        {"a short register set", head + "smart-return-status 00000000 - 004fc2\nend\n"},
        {"three fields", head + "smart-enable 00000000 -\nend\n"},
        {"something after the end", head + "end\nsmart-enable 00000000 - -\n"},
        {"too many commands", head +
                                  [] {
                                      std::string s;
                                      for (int i = 0; i < 9; ++i) s += "smart-enable 00000000 - -\n";
                                      return s;
                                  }() +
                                  "end\n"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(pages::parse(c.text, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    std::string why;
    EXPECT_TRUE(pages::parse(head + "smart-enable e00002c7 - -\nend\n", why)) << why;
}

// ---------------------------------------------------------------- the route through pkexec

// A stand-in for pkexec that notes each call and answers as the test tells it, next to a helper
// file and the polkit actions that name it.
class Route {
public:
    Route() {
        helper_ = dir_ / "halvora-read-health";
        std::ofstream(helper_) << "#!/bin/sh\nexit 0\n";
        write_policy(helper_);
        pkexec_ = dir_ / "pkexec";
        std::ofstream(pkexec_)
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << dir_.path() << "/calls'\n"
            << "case \"$(cat '" << dir_.path() << "/mode')\" in\n"
            << "  pages) cat '" << dir_.path() << "/pages'; exit 0;;\n"
            << "  gone) exit 69;;\n"
            << "  *) echo 'Error executing command as another user: Not authorized' >&2; exit 126;;\n"
            << "esac\n";
        ::chmod(pkexec_.c_str(), 0755);
        ::chmod(helper_.c_str(), 0755);
        answer("refuse");
    }
    void write_policy(const std::string& program) const {
        std::ofstream(dir_ / "actions.policy")
            << "<policyconfig>\n  <action id=\"com.kestrune.halvora.read-health\">\n"
            << "    <annotate key=\"org.freedesktop.policykit.exec.path\">" << program << "</annotate>\n"
            << "  </action>\n</policyconfig>\n";
    }
    void answer(const std::string& mode, const std::string& pages_text = {}) const {
        std::ofstream(dir_ / "mode") << mode;
        std::ofstream(dir_ / "pages") << pages_text;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "calls");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The system transport on this route, with the direct open answering `direct`.
    std::shared_ptr<ps::Transport> transport(ps::IOReturn direct_open, fake::Script* device = nullptr) const {
        ps::HelperRoute r;
        r.helper = helper_;
        r.policy = dir_ / "actions.policy";
        r.pkexec = pkexec_;
        r.limit = std::chrono::milliseconds(20000);
        r.helper_owned_by_root = false;
        auto direct = [direct_open, device](const platform::SmartPath&, std::unique_ptr<ps::Device>& out) {
            if (direct_open == 0 && device) out = std::make_unique<fake::FakeDevice>(*device);
            return direct_open;
        };
        return std::make_shared<DevShaped>(ps::linux_transport(r, direct));
    }
    const std::string& helper() const { return helper_; }

private:
    fake::TempDir dir_;
    std::string helper_, pkexec_;
};

std::string ata_pages(fake::Script& s, bool if_awake = false) {
    PoweredDevice d(s, 0xFF);
    return pages::print(pages::record(d, {Kind::Ata, "/dev/sdzzq", 0, if_awake}));
}

TEST(HelperRoute, ARefusedDriveIsReadThroughTheHelperOnce) {
    Route route;
    fake::Script recorded;
    recorded.exceeded = true;
    route.answer("pages", ata_pages(recorded));
    auto r = macos::smart::read_ata(access(route.transport(ps::kIOReturnNotPrivileged)), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->smart_data, health::Bytes(512, 0x22));
    EXPECT_EQ(r->thresholds, health::Bytes(512, 0x33));
    EXPECT_EQ(r->threshold_exceeded, true);
    EXPECT_EQ(route.calls(),
              (std::vector<std::string>{"--disable-internal-agent " + route.helper() + " ata /dev/sdzzq"}));
}

TEST(HelperRoute, TheKernelRefusingTheFirstCommandTakesTheRouteToo) {
    Route route;
    fake::Script recorded, direct;
    route.answer("pages", ata_pages(recorded));
    direct.smart_read_results = {ps::kIOReturnNotPermitted};
    auto r = macos::smart::read_ata(access(route.transport(0, &direct)), entry_of("sda"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->smart_data, health::Bytes(512, 0x22));
    EXPECT_EQ(route.calls().size(), 1u);
    EXPECT_EQ(direct.enables, 0);  // nothing more was sent directly

    // A device that answers directly never needs the helper.
    Route unused;
    fake::Script fine;
    ASSERT_TRUE(macos::smart::read_ata(access(unused.transport(0, &fine)), entry_of("sda")));
    EXPECT_TRUE(unused.calls().empty());
}

TEST(HelperRoute, AFirstPowerModeQuestionAsksTheHelperToLeaveASleepingDriveAlone) {
    Route route;
    fake::Script recorded;
    PoweredDevice asleep(recorded, 0x00);
    route.answer("pages", pages::print(pages::record(asleep, {Kind::Ata, "/dev/sdzzq", 0, true})));
    auto t = route.transport(ps::kIOReturnNotPrivileged);
    std::unique_ptr<ps::Device> dev;
    ASSERT_EQ(t->open({platform::SmartPath::Kind::Ata, "/dev/sda", 0}, dev), 0u);
    ps::AtaRegs in, out;
    in.command = 0xE5;
    std::size_t got = 0;
    EXPECT_EQ(dev->ata(in, {}, got, true, out), 0u);
    EXPECT_EQ(out.count, 0x00);
    EXPECT_EQ(route.calls(),
              (std::vector<std::string>{"--disable-internal-agent " + route.helper() + " ata /dev/sdzzq if-awake"}));
}

TEST(HelperRoute, ARefusalIsRememberedAndWordedTheLinuxWay) {
    Route route;
    auto t = route.transport(ps::kIOReturnNotPrivileged);
    // The ATA read tries SMART twice; the helper is asked once, and never again for any drive.
    auto r = macos::smart::read_ata(access(t), entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kRefused);
    EXPECT_EQ(route.calls().size(), 1u);
    fake::Script recorded;
    route.answer("pages", ata_pages(recorded));
    EXPECT_FALSE(macos::smart::read_ata(access(t), entry_of("sda")));
    EXPECT_FALSE(macos::smart::read_nvme(access(t), entry_of("nvme0n1")));
    EXPECT_EQ(route.calls().size(), 1u);
}

TEST(HelperRoute, NoHelperPolkitKnowsIsNeverRun) {
    Route route;
    fake::Script recorded;
    route.answer("pages", ata_pages(recorded));
    route.write_policy("/usr/lib/elsewhere/halvora-read-health");
    auto r = macos::smart::read_ata(access(route.transport(ps::kIOReturnNotPrivileged)), entry_of("sda"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().iokit_code(), ps::kIOReturnNotPrivileged);
    EXPECT_TRUE(route.calls().empty());

    // A drive whose device isn't in a shape the helper reads keeps the kernel's answer.
    Route shaped;
    ps::HelperRoute cfg;
    cfg.helper = shaped.helper();
    auto plain = ps::linux_transport(
        cfg, [](const platform::SmartPath&, std::unique_ptr<ps::Device>&) { return ps::kIOReturnNotPermitted; });
    std::unique_ptr<ps::Device> dev;
    EXPECT_EQ(plain->open({platform::SmartPath::Kind::Ata, "/dev/vda", 0}, dev), ps::kIOReturnNotPermitted);
    EXPECT_TRUE(shaped.calls().empty());
}

TEST(HelperRoute, AMissingDriveOrBadPagesAreNoRefusal) {
    Route route;
    route.answer("gone");
    auto t = route.transport(ps::kIOReturnNotPrivileged);
    auto r = macos::smart::read_nvme(access(t), entry_of("nvme0n1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Reading the NVMe health log isn't available (the drive may be asleep or gone)");
    // Pages of another drive than the one asked for are not served.
    fake::Script recorded;
    route.answer("pages", ata_pages(recorded, true));
    auto other = macos::smart::read_ata(access(t), entry_of("sda"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().iokit_code(), ps::kIOReturnError);
    EXPECT_EQ(route.calls().size(), 2u);
}

// ---------------------------------------------------------------- the real program

int run_helper(const std::vector<std::string>& args, bool as_nobody = false) {
    std::vector<std::string> a = args;
    std::string program = ZV_READ_HEALTH_TOOL;
    if (as_nobody) {
        a.insert(a.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", ZV_READ_HEALTH_TOOL});
        program = "/usr/bin/setpriv";
    }
    platform::RunOptions opt;
    opt.timeout = std::chrono::milliseconds(40000);
    const auto r = platform::run_process(program, a, opt);
    return r.started && !r.timed_out ? r.exit_status : -2;
}

TEST(HelperProgram, ArgumentsOutsideTheTwoShapesAreRefused) {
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
        {"ata", "/dev/sda", "if-awake", "x"},
        {"nvme", "/dev/nvme0"},
        {"nvme", "/dev/nvme0n1", "1"},
        {"nvme", "/dev/nvme0", "0"},
        {"nvme", "/dev/nvme0", "4294967295"},
        {"nvme", "/dev/nvme0", "01"},
        {"nvme", "/dev/nvme0", "-1"},
        {"nvme", "/dev/nvme12345", "1"},
        {"scsi", "/dev/sda"},
        {"ata", "/dev/sd" + std::string(5000, 'a')},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c) shown += a.substr(0, 40) + " ";
        EXPECT_EQ(run_helper(c), pages::kExitRefused) << shown;
    }
}

TEST(HelperProgram, OnlyRootReadsAndAMissingDriveIsNotThere) {
    if (::geteuid() != 0) {
        EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}), pages::kExitNotRoot);
        GTEST_SKIP() << "not root: a drive that isn't there can't be asked for as root";
    }
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}, true), pages::kExitNotRoot);
    EXPECT_EQ(run_helper({"nvme", "/dev/nvme9990", "1"}, true), pages::kExitNotRoot);
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}), pages::kExitNoDevice);
    EXPECT_EQ(run_helper({"nvme", "/dev/nvme9990", "1"}), pages::kExitNoDevice);
}

TEST(HelperProgram, ThingsNamedLikeADriveAreRefusedUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the helper refuses every device before looking at it";
    // Names no machine's drives have, made in /dev for the test and removed after it.
    fake::TempDir tmp;
    const std::string target = tmp / "target";
    std::ofstream(target) << "not a disk";
    struct Planted {
        const char* kind;
        std::string path;
        std::vector<std::string> args;
    };
    const std::string base = "/dev/sdzz" + std::string(1, char('a' + ::getpid() % 26));
    const std::string nvme = "/dev/nvme9" + std::to_string(100 + ::getpid() % 900);
    const std::vector<Planted> planted = {
        {"link", base + "a", {"ata", base + "a"}},
        {"file", base + "b", {"ata", base + "b"}},
        {"fifo", base + "c", {"ata", base + "c"}},
        {"folder", base + "d", {"ata", base + "d"}},
        {"partition", base + "e", {"ata", base + "e"}},
        {"other block device", base + "f", {"ata", base + "f"}},
        {"character device as a disk", base + "g", {"ata", base + "g"}},
        {"block device as an NVMe controller", nvme, {"nvme", nvme, "1"}},
    };
    struct Cleanup {
        const std::vector<Planted>& p;
        ~Cleanup() {
            std::error_code ec;
            for (const auto& x : p) std::filesystem::remove_all(x.path, ec);
        }
    } cleanup{planted};
    for (const auto& p : planted) {
        SCOPED_TRACE(p.kind);
        std::error_code ec;
        std::filesystem::remove_all(p.path, ec);
        const std::string k = p.kind;
        int rc = 0;
        if (k == "link") rc = ::symlink(target.c_str(), p.path.c_str());
        if (k == "file") std::ofstream(p.path) << "x";
        if (k == "fifo") rc = ::mkfifo(p.path.c_str(), 0600);
        if (k == "folder") rc = ::mkdir(p.path.c_str(), 0700);
        if (k == "partition") rc = ::mknod(p.path.c_str(), S_IFBLK | 0600, ::makedev(8, 1));
        if (k == "other block device") rc = ::mknod(p.path.c_str(), S_IFBLK | 0600, ::makedev(7, 200));
        if (k == "character device as a disk") rc = ::mknod(p.path.c_str(), S_IFCHR | 0600, ::makedev(1, 3));
        if (k == "block device as an NVMe controller") rc = ::mknod(p.path.c_str(), S_IFBLK | 0600, ::makedev(7, 201));
        ASSERT_EQ(rc, 0) << std::strerror(errno);
        OpenWatch watch(k == "link" ? target : p.path);
        EXPECT_EQ(run_helper(p.args), pages::kExitRefused);
        EXPECT_FALSE(watch.opened());
        // The watch does see an open where one can happen.
        if (k == "link" || k == "file" || k == "fifo" || k == "folder") {
            const int fd = ::open(p.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            EXPECT_TRUE(watch.opened());
        }
    }
}

}  // namespace

}  // namespace platform_smart_helper_test
