// halvora-read-health: reads the health pages of drives as root, for a user whom polkit allows
// it, and prints them (the format is described in platform/smart/helper_text.hpp). It is started
// only through pkexec, reads the drives it is given one after another, and ends.
//
//     halvora-read-health <drive>...    each <drive> one of
//         nvme /dev/nvme<N> <namespace>
//         ata /dev/sd<letters> [if-awake]
//         usb-nvme /dev/sd<letters>
//
// It sends only the commands of the health read (the table in health_read.hpp), to devices of
// exactly these shapes: an NVMe controller's character device or a whole SCSI disk's block
// device, each checked before it is opened (never through a link) and again on the open
// descriptor. A "usb-nvme" disk is read through the tunnel of the USB bridge above it, whose
// family the helper finds itself, from the USB IDs sysfs gives for the disk's device number and
// from whether udev saw the bridge answer ATA PASS-THROUGH (usb_bridge.hpp), never from its
// caller: a disk not on USB, or behind a bridge the table doesn't know, is refused unopened, so an
// unknown bridge is never sent a vendor command. It reads no environment variable, writes no file
// and changes no drive's settings: SMART switched off stays off (only Halvora run as root switches
// it on). One thing it does to a drive: a disk that has spun down spins up when its pages are
// read, as the person's Check Now means it to (background checks ask "if-awake" and leave it
// asleep). Any active local user can thus wake a disk, which costs wear, never data or settings,
// and which reading a file on it does as well.
//
// Time: it sends no command later than kBudget after it started, and prints each drive's block as
// soon as that drive is read, so that whoever runs it has what was read even when it gives up
// waiting. What it can't bound is a command the kernel is still in (a failing disk holds one for
// as long as the driver's error handling lasts): the alarm ends it when such a command returns,
// kLifetime after it started.
//
// Exit status: 0 when it printed a block for every drive; 64 when the arguments are not what it
// reads (one line says so); 77 when not started as root; 1 when its output can't be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smart/helper_text.hpp"
#include "smart/sat.hpp"

namespace {

namespace smart = zelvar::platform::smart;
namespace pages = zelvar::platform::smart::pages;
namespace usb_bridge = zelvar::platform::smart::usb_bridge;
using Clock = std::chrono::steady_clock;

constexpr auto kBudget = std::chrono::seconds(60);
constexpr unsigned kLifetimeSeconds = 90;

void say(const std::string& line) { std::fprintf(stderr, "halvora-read-health: %s\n", line.c_str()); }

// The NVMe controllers' character major, as the kernel assigned it; none when no NVMe driver
// is loaded.
std::optional<unsigned> nvme_major() {
    std::ifstream in("/proc/devices");
    std::string line;
    bool chars = false;
    while (std::getline(in, line)) {
        if (line == "Character devices:") chars = true;
        if (line == "Block devices:") chars = false;
        unsigned major = 0;
        char name[32] = {};
        if (chars && std::sscanf(line.c_str(), "%u %31s", &major, name) == 2 && std::strcmp(name, "nvme") == 0)
            return major;
    }
    return std::nullopt;
}

// The SCSI disks' block majors are fixed: 8, 65 to 71 and 128 to 135, 16 minors to a disk, the
// first the whole disk.
bool whole_scsi_disk(dev_t rdev) {
    const unsigned major = ::major(rdev);
    const bool sd = major == 8 || (major >= 65 && major <= 71) || (major >= 128 && major <= 135);
    return sd && ::minor(rdev) % 16 == 0;
}

// Why the file is not the kind of device the request reads, or empty when it is.
std::string not_the_device(const pages::Request& r, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a link";
    switch (pages::info(r.kind).node) {
        case pages::Node::NvmeController: {
            if (!S_ISCHR(st.st_mode)) return "isn't an NVMe controller's character device";
            const auto major = nvme_major();
            if (!major || ::major(st.st_rdev) != *major) return "isn't an NVMe controller";
            return {};
        }
        case pages::Node::ScsiDisk:
            if (!S_ISBLK(st.st_mode)) return "isn't a disk's block device";
            if (!whole_scsi_disk(st.st_rdev)) return "isn't a whole SCSI disk";
            return {};
    }
    return "isn't a device this reads";
}

bool missing(int err) { return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV; }

// One drive's read, its ending saying when it didn't come to one.
pages::Recording read_drive(const pages::Request& r, Clock::time_point deadline) {
    pages::Recording rec;
    rec.request = r;
    const auto end = [&](pages::Ending ending, const std::string& why) {
        say(r.device + " " + why);
        rec.ending = ending;
        return rec;
    };
    if (Clock::now() >= deadline) return end(pages::Ending::OutOfTime, "wasn't read: the time was up");
    struct stat before {};
    if (::lstat(r.device.c_str(), &before) != 0) {
        if (missing(errno)) return end(pages::Ending::Gone, "isn't there");
        return end(pages::Ending::Refused, std::string("can't be looked at: ") + std::strerror(errno));
    }
    if (const std::string why = not_the_device(r, before); !why.empty()) return end(pages::Ending::Refused, why);
    const bool bridged = pages::info(r.kind).bridged;
    std::optional<usb_bridge::Family> family;
    if (bridged) {
        const auto bridge = usb_bridge::bridge_of_disk(::major(before.st_rdev), ::minor(before.st_rdev));
        if (!bridge.family) return end(pages::Ending::Refused, bridge.why);
        family = bridge.family;
    }

    const int fd = ::open(r.device.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return end(pages::Ending::Refused, "is a link");
        if (missing(errno)) return end(pages::Ending::Gone, "isn't there");
        return end(pages::Ending::OpenFailed, std::string("can't be opened: ") + std::strerror(errno));
    }
    // The same node that was checked, not one put in its place since.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !not_the_device(r, after).empty() || after.st_rdev != before.st_rdev ||
        (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
        ::close(fd);
        return end(pages::Ending::Refused, "changed while it was opened");
    }
    // The disk open holds its device number: the bridge found for it again is the one of this disk.
    if (bridged &&
        usb_bridge::bridge_of_disk(::major(after.st_rdev), ::minor(after.st_rdev)).family != family) {
        ::close(fd);
        return end(pages::Ending::Refused, "changed while it was opened");
    }
    std::unique_ptr<smart::Device> device;
    if (bridged)
        device = usb_bridge::tunnel(*family, smart::sg_io(fd, usb_bridge::kCommandLimit));
    else if (pages::info(r.kind).node == pages::Node::NvmeController)
        device = smart::nvme_controller(fd);
    else
        device = smart::sat::device(smart::sg_io(fd, smart::sat::kCommandLimit));
    pages::ReadOptions options;
    options.deadline = deadline;
    rec = pages::record(*device, r, options);
    rec.bridge = family;
    return rec;
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(kLifetimeSeconds);
    const auto deadline = Clock::now() + kBudget;
    const auto requests = pages::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!requests) {
        say("reads only drives given as \"nvme /dev/nvme<N> <namespace>\", \"ata /dev/sd<letters> [if-awake]\" or "
            "\"usb-nvme /dev/sd<letters>\"");
        return pages::kExitRefused;
    }
    if (::getuid() != 0 || ::geteuid() != 0) {
        say("needs to be started through pkexec, which runs it as root");
        return pages::kExitNotRoot;
    }
    for (const auto& r : *requests) {
        const std::string text = pages::print(read_drive(r, deadline));
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
    }
    return pages::kExitRead;
}
