// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/mounts.hpp"
#include "devices/smart_transport.hpp"
#include "devices/uevent.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "os/power.hpp"
#include "os/sysfs.hpp"

namespace platform_linux_test {

using namespace zelvar;

namespace {

// A mountinfo line has a varying number of optional fields, here "shared:1 master:2", so what
// follows them can be found by the lone "-" and not by a fixed position. Both a line with two such
// fields and lines with none must parse.
TEST(PlatformMounts, ParsesEscapesAndRejectsMalformedLines) {
    platform::posix::MountLine m;
    ASSERT_TRUE(platform::posix::parse_mountinfo_line(
        "36 28 8:1 / /media/a\\040b\\134c rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw,errors=remount-ro", m));
    // The escapes are three octal digits: \040 is 32, a space, and \134 is 92, a backslash.
    EXPECT_EQ(m.mount_point, "/media/a b\\c");
    EXPECT_EQ(m.dev_numbers, "8:1");
    EXPECT_EQ(m.fstype, "ext4");
    EXPECT_EQ(m.source, "/dev/sda1");
    // In order: an empty line, too few fields, no "-" separator, device numbers without a colon, a
    // mount point that isn't absolute, and nothing after the file system's type.
    for (const char* bad : {"", "1 2 3", "36 28 8:1 / /x rw ext4 /dev/sda1 rw", "36 28 81 / /x rw - ext4 /dev/sda1 rw",
                            "36 28 8:1 / relative rw - ext4 /dev/sda1 rw", "36 28 8:1 / /x rw - ext4"})
        EXPECT_FALSE(platform::posix::parse_mountinfo_line(bad, m)) << bad;
    // A trailing backslash without its digits stays as it is.
    ASSERT_TRUE(platform::posix::parse_mountinfo_line("1 1 8:1 / /a\\04 rw - ext4 /dev/sda1 rw", m));
    EXPECT_EQ(m.mount_point, "/a\\04");
}

TEST(PlatformMounts, NamesDevicesByNumberAndPutsWholeMountsLast) {
    const auto all = platform::devices::mounted_file_systems(fake::machine());
    ASSERT_FALSE(all.empty());
    // The bind mount of a folder comes first, so the real mount of the same device wins later.
    EXPECT_EQ(all.front().mount_point, "/srv/shared");
    // Without this flag the loop would pass on a list that has no entry for "/", its inner check
    // having never run.
    bool root_seen = false;
    for (const auto& e : all)
        if (e.mount_point == "/") {
            root_seen = true;
            EXPECT_EQ(e.source, "/dev/nvme0n1p2");  // "/dev/root" named by its device numbers
        }
    EXPECT_TRUE(root_seen);
    // A missing table gives an empty list, not an exception.
    EXPECT_TRUE(platform::devices::mounted_file_systems(fake::roots_at("/nonexistent")).empty());
}

// A copy of the fake machine whose ext4 file systems on `devices` counted an error at `when`.
struct ErrorsOn : fake::MachineCopy {
    // The folder is made before the two files inside it. `when` is in seconds since the epoch, the
    // unit std::time gives, and has to be later than the boot for the error to count.
    ErrorsOn(std::initializer_list<const char*> devices, const std::string& when, const std::string& count = "1") {
        for (const char* dev : devices) {
            std::filesystem::create_directories(path() + "/sys/fs/ext4/" + dev);
            write(std::string("sys/fs/ext4/") + dev + "/errors_count", count + "\n");
            write(std::string("sys/fs/ext4/") + dev + "/last_error_time", when + "\n");
        }
    }
};

// mountinfo carries two sets of options: the mount's own before the "-" and the file system's
// after it. An error turns the file system read-only and leaves the mount's own "rw" in place,
// while a mount made read-only on purpose says "ro" in front as well. The cases vary that pair,
// the error count, the time of the last error and the driver.
TEST(PlatformMounts, ReadOnlyAfterAnErrorIsTheKernelsDoingOnAnErrorSinceTheBoot) {
    const std::string now = std::to_string(std::time(nullptr));
    struct Case {
        const char* name;
        std::string line;
        std::string errors_count;  // sda1's; empty: no ext4 folder
        std::string own_options;   // /proc/fs/ext4/sda1/options; empty: none
        bool found;
        // Last and with a default, so that the rows which don't care about the time can leave it
        // out.
        std::string last_error = "";  // when sda1's last error was; empty: now
    };
    // Stands for the options file under /proc, one option to a line. The case where
    // errors=remount-ro is the default has nothing about it in its mountinfo line, so this text
    // alone can tell it from errors=continue.
    const std::string ours = "rw\nbsddf\nerrors=remount-ro\ncommit=5\n";
    // In "an error before the boot" the last error is at second 1 of the epoch, so a count of 4
    // doesn't help. In "no block device" the line names /dev/sda1 and its counter exists, but the
    // numbers 0:50 aren't sda1's 8:1.
    const Case cases[] = {
        {"remounted read-only", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 ro,errors=remount-ro", "2", "", true},
        {"newer kernels' emergency state", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 rw,emergency_ro", "1", "",
         true},
        {"read-only unseen, errors=remount-ro mounted",
         "31 28 8:1 / /media/data rw - ext4 /dev/sda1 rw,errors=remount-ro", "1", "", true},
        {"read-only unseen, errors=remount-ro the default", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 rw", "1", ours,
         true},
        {"ext3 on ext4's driver", "31 28 8:1 / /media/data rw - ext3 /dev/sda1 ro", "1", "", true},
        {"errors that don't make it read-only", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 rw", "1",
         "rw\nerrors=continue\n", false},
        {"mounted read-only on purpose", "31 28 8:1 / /media/data ro - ext4 /dev/sda1 ro", "3", "", false},
        {"no error recorded", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 ro", "0", ours, false},
        {"an error before the boot", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 ro", "4", ours, false, "1"},
        {"another driver's file system", "31 28 8:1 / /media/data rw - btrfs /dev/sda1 ro", "", "", false},
        {"unreadable count", "31 28 8:1 / /media/data rw - ext4 /dev/sda1 ro", "many", "", false},
        {"no block device", "31 28 0:50 / /media/data rw - ext4 /dev/sda1 ro", "2", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's counter and options from reaching the next.
        fake::MachineCopy machine;
        machine.write("mountinfo", c.line + "\n");
        if (!c.errors_count.empty()) {
            std::filesystem::create_directories(machine.path() + "/sys/fs/ext4/sda1");
            machine.write("sys/fs/ext4/sda1/errors_count", c.errors_count + "\n");
            machine.write("sys/fs/ext4/sda1/last_error_time", (c.last_error.empty() ? now : c.last_error) + "\n");
        }
        if (!c.own_options.empty()) {
            std::filesystem::create_directories(machine.path() + "/proc/fs/ext4/sda1");
            machine.write("proc/fs/ext4/sda1/options", c.own_options);
        }
        const auto found = platform::devices::read_only_after_error(machine.roots());
        // Has to be an ASSERT: found[0] below would read past the end of an empty list.
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(found[0].device, "sda1");
            EXPECT_EQ(found[0].mount_point, "/media/data");
        }
    }

    // One file system mounted whole and as a folder (in either order) is named by its whole mount;
    // a mapped device by its own name.
    ErrorsOn machine({"sda1", "dm-0"}, now);
    // The fourth field is the folder of the file system that is mounted, and "/" there means the
    // whole. Device 8:1 has its whole mount between two folder mounts, so neither taking the first
    // line nor taking the last gives the right answer.
    machine.write("mountinfo",
                  "40 28 8:1 /srv /srv/shared rw - ext4 /dev/sda1 ro\n"
                  "41 28 8:1 / /media/my\\040data rw - ext4 /dev/sda1 ro\n"
                  "42 28 8:1 /home /home rw - ext4 /dev/sda1 ro\n"
                  "43 28 253:0 / /crypt rw - ext4 /dev/mapper/crypt ro\n");
    const auto found = platform::devices::read_only_after_error(machine.roots());
    // Three lines of 8:1 become one entry and the line of 253:0 the other.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].device, "sda1");
    EXPECT_EQ(found[0].mount_point, "/media/my data");
    // The line's source is /dev/mapper/crypt, but the entry bears the name its ext4 error folder
    // has.
    EXPECT_EQ(found[1].device, "dm-0");
    EXPECT_EQ(found[1].mount_point, "/crypt");
    EXPECT_TRUE(platform::devices::read_only_after_error(fake::roots_at("/nonexistent")).empty());
}

TEST(PlatformMounts, LiveTableHasSizes) {
    // Reads the machine the test runs on, so sizes are checked as being above zero and not against
    // fixed numbers.
    const auto all = platform::devices::mounted_file_systems(platform::os::Roots::system());
    bool sized = false;
    for (const auto& e : all)
        if (e.mount_point == "/") sized = e.blocks > 0 && e.bsize > 0;
    EXPECT_TRUE(sized);
}

// As a chroot sees it: the table holds the chroot's own mounts and no line for "/".
TEST(PlatformMounts, TableWithoutRootStillListsTheFileSystemHoldingIt) {
    // The device number of "/" is what ties it to a block device when the mount table doesn't
    // mention it.
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    // Major number 0 is given to file systems without a block device of their own, such as tmpfs
    // or overlay, and there would be no /dev name to expect.
    if (major(root.st_dev) == 0) GTEST_SKIP() << "/ is not on a block device here";
    std::error_code ec;
    // /sys/dev/block/8:1 is a link to the device's own folder. Resolving it gives a path that ends
    // in the kernel's name, such as sda1, which is compared with the source below. The error code
    // makes a missing link a skip and not an exception.
    const auto dev = std::filesystem::canonical(
        "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev)), ec);
    if (ec) GTEST_SKIP() << "no /sys/dev/block here";
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("zv-mounts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of this statement, so the table is on disk before it is
    // read. Neither line is for "/".
    std::ofstream(dir / "mountinfo") << "30 1 0:5 / /proc rw - proc proc rw\n"
                                        "31 1 0:21 / /dev/shm rw - tmpfs tmpfs rw\n";
    // Just the table is replaced; the rest stays the system's, so that the real root can be looked
    // up.
    auto roots = platform::os::Roots::system();
    roots.mountinfo = (dir / "mountinfo").string();
    const auto all = platform::devices::mounted_file_systems(roots);
    // Two lines from the table and one entry added for "/". The ASSERT also guards the calls of
    // back() below.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().mount_point, "/");
    EXPECT_EQ(all.back().source, "/dev/" + dev.filename().string());
    EXPECT_GT(all.back().blocks, 0u);
    // The fake trees' tables stay as written.
    roots.statvfs = false;
    // With statvfs off the added entry goes, and 3 falls to the 2 lines written.
    EXPECT_EQ(platform::devices::mounted_file_systems(roots).size(), 2u);
    std::filesystem::remove_all(dir);
}

TEST(PlatformSmart, ErrnoMapsOntoReturnCodes) {
    using namespace platform::root;
    EXPECT_EQ(from_errno(ENODEV), ReadStatus::NoDevice);
    EXPECT_EQ(from_errno(ENOENT), ReadStatus::NoDevice);
    EXPECT_EQ(from_errno(EAGAIN), ReadStatus::NotReady);
    // EACCES and EPERM are kept apart, though both are refusals: they lead to different statuses.
    EXPECT_EQ(from_errno(EACCES), ReadStatus::NotPrivileged);
    EXPECT_EQ(from_errno(EPERM), ReadStatus::NotPermitted);
    EXPECT_EQ(from_errno(EBUSY), ReadStatus::ExclusiveAccess);
    EXPECT_EQ(from_errno(ENOTTY), ReadStatus::Unsupported);
    EXPECT_EQ(from_errno(EIO), ReadStatus::IoError);
    // ELOOP shows where an error without a more telling status ends up.
    EXPECT_EQ(from_errno(ELOOP), ReadStatus::Error);
}

TEST(PlatformSmart, OpeningAMissingDeviceSaysNoDevice) {
    using namespace platform::root;
    std::unique_ptr<Device> d;
    // A path that can't exist keeps the outcome the same with and without root's rights, although
    // the real transport is used.
    platform::devices::SmartPath p{platform::devices::SmartPath::Kind::Nvme, "/nonexistent/nvme9", 1};
    EXPECT_EQ(platform::devices::system_transport()->open(p, {}, d), ReadStatus::NoDevice);
    // A default path describes no drive to open, and is answered with Unsupported rather than
    // NoDevice.
    EXPECT_EQ(platform::devices::system_transport()->open(platform::devices::SmartPath{}, {}, d),
              ReadStatus::Unsupported);
    // Neither failed open may leave a device behind for the caller.
    EXPECT_FALSE(d);
}

TEST(PlatformEvents, OnlyKernelBlockMessagesCount) {
    // The length is given because the fields are separated by NULs: built from the literal alone,
    // the string would end after "loop0". The 66 bytes are 35 of heading, 13 of ACTION and 15 of
    // SUBSYSTEM, with a NUL after each.
    const std::string block("change@/devices/virtual/block/loop0\0ACTION=change\0SUBSYSTEM=block\0", 66);
    const std::string net("add@/devices/virtual/net/x\0ACTION=add\0SUBSYSTEM=net\0", 52);
    // Contains the text "SUBSYSTEM=block" but no "@", which is what marks a message as the
    // kernel's, so it is turned away before its fields are looked at.
    const std::string udevd("libudev\0\xfe\xed\xca\xfe SUBSYSTEM=block", 28);
    EXPECT_TRUE(platform::devices::is_block_event(block.data(), block.size()));
    EXPECT_FALSE(platform::devices::is_block_event(net.data(), net.size()));
    EXPECT_FALSE(platform::devices::is_block_event(udevd.data(), udevd.size()));
}

// udev's monitor on a pipe: each message written makes the descriptor readable once.
class PipeMonitor final : public platform::devices::UdevMonitor {
public:
    // If the pipe can't be made both ends are -1, and close_sender then has nothing to close.
    PipeMonitor() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~PipeMonitor() override {
        ::close(ends_[0]);
        close_sender();
    }
    // One byte goes into the pipe for each message queued, so the descriptor stays readable for
    // exactly as long as messages wait.
    void send(Message m) {
        messages_.push_back(std::move(m));
        EXPECT_EQ(::write(ends_[1], "m", 1), 1);
    }
    // Closing the write end is how a test makes the monitor break: once the pipe is empty, poll
    // reports a hang-up. The -1 keeps the destructor from closing the same descriptor again.
    void close_sender() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }
    int fd() const override { return ends_[0]; }
    // The queue is checked before the read, because reading an empty pipe whose write end is open
    // would block, and the notifier calls this until it gets nullopt.
    std::optional<Message> receive() override {
        char c;
        if (messages_.empty() || ::read(ends_[0], &c, 1) != 1) return std::nullopt;
        Message m = std::move(messages_.front());
        messages_.pop_front();
        return m;
    }

private:
    // As pipe() fills it: 0 is the end to read, 1 the end to write.
    int ends_[2];
    std::deque<Message> messages_;
};

TEST(PlatformEvents, UdevEventsOfBlockDevicesAndLostOnesWakeTheWatch) {
    auto owned = std::make_unique<PipeMonitor>();
    // The notifier takes ownership below; this reference is for sending and is good while the
    // notifier lives.
    PipeMonitor& monitor = *owned;
    const auto notifier = platform::devices::udev_notifier(std::move(owned));
    EXPECT_EQ(notifier->wait(0), 0);  // nothing waits
    monitor.send({false, "block"});
    monitor.send({false, "usb"});
    monitor.send({false, "block"});
    // The 10000 ms are a limit and not a delay, since bytes already wait. Of three messages two
    // are of "block", and the 0 that follows shows that the usb one was taken too.
    EXPECT_EQ(notifier->wait(10000), 2);  // every waiting message taken at once
    EXPECT_EQ(notifier->wait(0), 0);
    monitor.send({false, "scsi"});
    // The same 0 as for a timeout, so a caller can't tell the two apart and needn't: there is
    // nothing to rescan either way.
    EXPECT_EQ(notifier->wait(10000), 0);  // a wake-up that concerned no block device
    monitor.send({true, ""});
    // Counts despite its empty subsystem, because what was lost can't be known.
    EXPECT_EQ(notifier->wait(10000), 1);  // lost messages may have been a disk's
    monitor.close_sender();
    // The pipe is drained and its writer gone, so poll gives a hang-up with nothing to read, which
    // wait turns into -1.
    EXPECT_EQ(notifier->wait(10000), -1);
}

// A notifier that says which opener made it.
class Named final : public platform::devices::DeviceNotifier {
public:
    explicit Named(int name) : name_(name) {}
    // Returns at once whatever the timeout, so the test can ask who was chosen without any event.
    int wait(int) override { return name_; }

private:
    int name_;
};

TEST(PlatformEvents, UdevIsHeardWhereItRunsAndTheKernelElsewhere) {
    enum { Udev = 1, Kernel = 2 };
    struct Case {
        bool udev_running;
        bool udev_monitor_opens;
        int heard;
    };
    // The second case has a monitor that would open, and still the kernel must be heard: without a
    // running udev nothing would be sent on it.
    for (const Case c : {Case{true, true, Udev}, Case{false, true, Kernel}, Case{true, false, Kernel}}) {
        fake::TempDir run;
        // The file "control" in udev's run folder is the sign that udev runs; its content doesn't
        // matter.
        if (c.udev_running) std::ofstream(run.path() + "/control") << "";
        int udev_asked = 0;
        platform::devices::NotifierChoice choice{
            run.path(),
            [&](platform::devices::NotifierFailure& f) -> std::unique_ptr<platform::devices::DeviceNotifier> {
                ++udev_asked;
                // Set before giving up, as the real opener does. In the third case the kernel's
                // opener must then replace it, or the caller would see a failure beside a working
                // notifier.
                f = platform::devices::NotifierFailure::NoSubscription;
                if (!c.udev_monitor_opens) return nullptr;
                f = platform::devices::NotifierFailure::None;
                return std::make_unique<Named>(Udev);
            },
            [](platform::devices::NotifierFailure& f) -> std::unique_ptr<platform::devices::DeviceNotifier> {
                f = platform::devices::NotifierFailure::None;
                return std::make_unique<Named>(Kernel);
            }};
        // Starts as a failure, so that the None expected below must have been written by an
        // opener.
        platform::devices::NotifierFailure failure = platform::devices::NotifierFailure::NoPort;
        const auto n = platform::devices::choose_notifier(failure, choice);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->wait(0), c.heard) << c.udev_running << c.udev_monitor_opens;
        EXPECT_EQ(failure, platform::devices::NotifierFailure::None);
        // With udev not running its opener isn't even tried.
        EXPECT_EQ(udev_asked, c.udev_running ? 1 : 0);
        EXPECT_EQ(platform::os::udev_runs(run.path()), c.udev_running);
    }
}

TEST(PlatformEvents, UdevsLibraryAnswersOnlyForTheSystemsOwnFolders) {
    using S = platform::os::UdevSource;
    // Either folder moved away from the system's own is enough to rule the library out, as it
    // would answer for the real machine and not for the tree. Each of the two is changed
    // separately to show that.
    platform::os::Roots fake_udev;
    fake_udev.udev = "/tmp/tree/run/udev/data";
    platform::os::Roots fake_sys;
    fake_sys.sys = "/tmp/tree/sys";
    struct Case {
        platform::os::Roots roots;
        bool udev_running;
        S source;
    };
    for (const auto& c :
         {Case{platform::os::Roots::system(), true, S::Library}, Case{platform::os::Roots::system(), false, S::Files},
          Case{fake_udev, true, S::Files}, Case{fake_sys, true, S::Files}})
        EXPECT_EQ(platform::os::udev_source(c.roots, c.udev_running), c.source) << c.roots.sys << " " << c.roots.udev;
}

// One power supply as the kernel lists it: its folder's name and attribute files.
struct Supply {
    std::string name;
    // An attribute that isn't listed gets no file, which is how a supply without "scope" or "type"
    // is made.
    std::vector<std::pair<std::string, std::string>> attrs;
};

// A charger that is online settles the matter: not on battery. Otherwise a system battery that is
// discharging means yes. One that is merely not charging means yes just when a charger is listed
// and offline; with no charger listed it may simply be full.
TEST(PlatformPower, TellsALaptopOnItsBatteryFromEverythingElse) {
    const Supply mainsOn{"AC", {{"type", "Mains"}, {"online", "1"}}};
    const Supply mainsOff{"AC", {{"type", "Mains"}, {"online", "0"}}};
    const Supply usbOn{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}, {"scope", "System"}}};
    const Supply discharging{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}}};
    const Supply charging{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}};
    const Supply notCharging{"BAT1", {{"type", "Battery"}, {"status", "Not charging"}}};
    // Differs from BAT0 in its scope: "Device" says that it powers a peripheral and not the
    // computer.
    const Supply mouse{"hid-00:11:22:33:44:55-battery",
                       {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}}};
    // Discharging and offline, yet its type isn't Battery, so it must not make a desktop look like
    // a laptop.
    const Supply ups{"ups0", {{"type", "UPS"}, {"status", "Discharging"}, {"online", "0"}}};
    const Supply noType{"odd", {{"status", "Discharging"}}};
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        bool onBattery;
    };
    const std::vector<Case> cases{
        {"no supplies at all: a desktop", {}, false},
        {"mains online, battery charging", {mainsOn, charging}, false},
        {"mains offline, battery discharging", {mainsOff, discharging}, true},
        {"battery discharging, no charger listed", {discharging}, true},
        {"charger unplugged, battery not charging", {mainsOff, notCharging}, true},
        {"battery not charging, no charger listed", {notCharging}, false},
        {"mains online while the battery says discharging", {mainsOn, discharging}, false},
        {"USB-C power online", {usbOn, discharging}, false},
        {"a UPS on battery powers a desktop", {ups}, false},
        {"a wireless mouse's battery", {mouse}, false},
        {"a mouse's battery beside a desktop's mains", {mainsOff, mouse}, false},
        {"a supply of no type", {noType}, false},
    };
    for (const Case& c : cases) {
        fake::TempDir top;
        const std::string folder = top.path() + "/class/power_supply";
        // Made even when a case has no supplies, so that an empty class is tested apart from a
        // missing one, which comes last.
        std::filesystem::create_directories(folder);
        for (const Supply& s : c.supplies) {
            std::filesystem::create_directories(folder + "/" + s.name);
            for (const auto& [attr, value] : s.attrs)
                std::ofstream(folder + "/" + s.name + "/" + attr) << value << "\n";
        }
        EXPECT_EQ(platform::os::on_battery(top.path()), c.onBattery) << c.what;
    }
    // A tree without the class at all, as in a container.
    EXPECT_FALSE(platform::os::on_battery("/nonexistent"));
}

}  // namespace

}  // namespace platform_linux_test
