// halvora-read-health: reads one drive's health pages as root, for a user whom polkit allows
// it, and prints them (the format is described in platform/linux/smart_pages.hpp). It is started
// only through pkexec, does one read and ends.
//
//     halvora-read-health nvme /dev/nvme<N> <namespace>
//     halvora-read-health ata /dev/sd<letters> [if-awake]
//
// It sends only the commands of the engine's health read, to a device of exactly these shapes:
// an NVMe controller's character device or a whole SCSI disk's block device, checked before it
// is opened (never through a link) and again on the open descriptor. It reads no environment
// variable and writes no file.
//
// Exit status: 0 when it read the device, whatever the device answered; 64 when the arguments or
// the device are not what it reads (one line says which); 69 when the device is not there; 77 when
// not started as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "linux/smart_pages.hpp"

namespace {

namespace pages = zelvar::platform::smart::pages;
using Kind = pages::Request::Kind;

// However the device behaves, the helper ends within this many seconds.
constexpr unsigned kLifetimeSeconds = 30;

[[noreturn]] void leave(int status, const std::string& line) {
    std::fprintf(stderr, "halvora-read-health: %s\n", line.c_str());
    std::exit(status);
}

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
    if (r.kind == Kind::Nvme) {
        if (!S_ISCHR(st.st_mode)) return "isn't an NVMe controller's character device";
        const auto major = nvme_major();
        if (!major || ::major(st.st_rdev) != *major) return "isn't an NVMe controller";
        return {};
    }
    if (!S_ISBLK(st.st_mode)) return "isn't a disk's block device";
    if (!whole_scsi_disk(st.st_rdev)) return "isn't a whole SCSI disk";
    return {};
}

bool missing(int err) { return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV; }

}  // namespace

int main(int argc, char** argv) {
    ::alarm(kLifetimeSeconds);
    const auto request = pages::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request)
        leave(pages::kExitRefused,
              "reads only \"nvme /dev/nvme<N> <namespace>\" or \"ata /dev/sd<letters> [if-awake]\"");
    const std::string& device = request->device;
    if (::getuid() != 0 || ::geteuid() != 0)
        leave(pages::kExitNotRoot, "needs to be started through pkexec, which runs it as root");

    struct stat before {};
    if (::lstat(device.c_str(), &before) != 0) {
        if (missing(errno)) leave(pages::kExitNoDevice, device + " isn't there");
        leave(pages::kExitRefused, device + " can't be looked at: " + std::strerror(errno));
    }
    if (const std::string why = not_the_device(*request, before); !why.empty())
        leave(pages::kExitRefused, device + " " + why);

    const int fd = ::open(device.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missing(errno)) leave(pages::kExitNoDevice, device + " isn't there");
        if (errno == ELOOP) leave(pages::kExitRefused, device + " is a link");
        leave(pages::kExitNoDevice, device + " can't be opened: " + std::strerror(errno));
    }
    // The same node that was checked, not one put in its place since.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !not_the_device(*request, after).empty() || after.st_rdev != before.st_rdev ||
        (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
        ::close(fd);
        leave(pages::kExitRefused, device + " changed while it was opened");
    }

    auto dev = zelvar::platform::smart::device_on(fd);
    const std::string text = pages::print(pages::record(*dev, *request));
    dev.reset();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
    return pages::kExitRead;
}
