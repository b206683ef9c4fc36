// SPDX-License-Identifier: GPL-3.0-or-later
// halvora-read-health: reads the health pages of drives as root, for a user whom polkit allows
// it, and prints them (the format is described in platform/root/include/root/helper_text.hpp). It is started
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
// kLifetimeSeconds after it started.
//
// Exit status: 0 when it printed a block for every drive; 64 when the arguments are not what it
// reads (one line says so); 77 when not started as root; 1 when its output can't be written.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "read_health/node.hpp"
#include "root/helper_text.hpp"

namespace {

namespace pages = zelvar::platform::root::pages;
using Clock = std::chrono::steady_clock;
using halvora_helper::kBudget;

void say(const std::string& line) { std::fprintf(stderr, "halvora-read-health: %s\n", line.c_str()); }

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
    halvora_helper::Node node = halvora_helper::open_node(r.kind, r.device);
    if (!node.device) return end(node.ending, node.why);
    pages::ReadOptions options;
    options.deadline = deadline;
    rec = pages::record(*node.device, r, options);
    rec.bridge = node.family;
    return rec;
}

}  // namespace

int main(int argc, char** argv) {
    halvora_helper::limit_lifetime();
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
