// SPDX-License-Identifier: GPL-3.0-or-later
#include "read_health/node.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "root/sat.hpp"
#include "root/usb_bridge.hpp"

namespace halvora_helper {

namespace {

namespace root = zelvar::platform::root;
namespace usb_bridge = zelvar::platform::root::usb_bridge;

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

// Why the file is not the kind of device asked for, or empty when it is.
std::string not_the_device(pages::Kind kind, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a link";
    switch (pages::info(kind).node) {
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

}  // namespace

void limit_lifetime() {
    ::signal(SIGALRM, SIG_DFL);
    sigset_t alarm_only;
    ::sigemptyset(&alarm_only);
    ::sigaddset(&alarm_only, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    ::alarm(kLifetimeSeconds);
}

Node open_node(pages::Kind kind, const std::string& path,
               const std::function<std::string(usb_bridge::Family)>& bridge_refusal) {
    Node node;
    const auto end = [&](pages::Ending ending, std::string why) {
        node.ending = ending;
        node.why = std::move(why);
        return std::move(node);
    };
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (missing(errno)) return end(pages::Ending::Gone, "isn't there");
        return end(pages::Ending::Refused, std::string("can't be looked at: ") + std::strerror(errno));
    }
    if (std::string why = not_the_device(kind, before); !why.empty()) return end(pages::Ending::Refused, why);
    const bool bridged = pages::info(kind).bridged;
    std::optional<usb_bridge::Family> family;
    bool prove_nvme = false;
    if (bridged) {
        const auto bridge = usb_bridge::bridge_of_disk(::major(before.st_rdev), ::minor(before.st_rdev));
        if (!bridge.family) return end(pages::Ending::Refused, bridge.why);
        if (bridge_refusal)
            if (std::string why = bridge_refusal(*bridge.family); !why.empty())
                return end(pages::Ending::Refused, std::move(why));
        family = bridge.family;
        prove_nvme = bridge.prove_nvme;
    } else if (pages::info(kind).node == pages::Node::ScsiDisk) {
        // ATA PASS-THROUGH reaches a disk on USB only where the scan would send it.
        if (std::string why = usb_bridge::sat_refusal_of_disk(::major(before.st_rdev), ::minor(before.st_rdev));
            !why.empty())
            return end(pages::Ending::Refused, std::move(why));
    }

    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return end(pages::Ending::Refused, "is a link");
        if (missing(errno)) return end(pages::Ending::Gone, "isn't there");
        return end(pages::Ending::OpenFailed, std::string("can't be opened: ") + std::strerror(errno));
    }
    // The same node that was checked, not one put in its place since.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !not_the_device(kind, after).empty() || after.st_rdev != before.st_rdev ||
        (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
        ::close(fd);
        return end(pages::Ending::Refused, "changed while it was opened");
    }
    // The disk open holds its device number: the bridge found for it again is the one of this disk.
    if (bridged && usb_bridge::bridge_of_disk(::major(after.st_rdev), ::minor(after.st_rdev)).family != family) {
        ::close(fd);
        return end(pages::Ending::Refused, "changed while it was opened");
    }
    if (bridged)
        node.device = usb_bridge::tunnel(*family, root::sg_io(fd, usb_bridge::kCommandLimit), prove_nvme);
    else if (pages::info(kind).node == pages::Node::NvmeController)
        node.device = root::nvme_controller(fd);
    else
        node.device = root::sat::device(root::sg_io(fd, root::sat::kCommandLimit));
    node.family = family;
    return node;
}

}  // namespace halvora_helper
