// SPDX-License-Identifier: GPL-3.0-or-later
// halvora-run-self-test: starts or stops a drive's own self-test as root, for a user whom polkit
// allows it, and ends. It is started only through pkexec, under an action of its own: polkit
// authorises a program by its path and never by its arguments, so reading health (no password at
// the desk) and starting work on a drive (an administrator, once) are two programs, and neither
// can be made to do the other's work.
//
//     halvora-run-self-test <kind> <device> <action>
//         <kind> <device>: nvme /dev/nvme<N>, ata /dev/sd<letters> or usb-nvme /dev/sd<letters>
//         <action>: short, extended, abort, and for ATA conveyance
//
// It sends one command of the self-test table (self_test.hpp) and nothing else, to a node checked
// as the health helper checks it (node.hpp). A drive behind a USB bridge whose NVMe tunnel can't
// carry a self-test (only JMicron's does) is refused unopened. Whether the drive offers the test,
// is asleep or already runs one is its caller's to have read first (through the health helper);
// the drive refuses what it can't do, and that refusal is reported. It reads no environment variable and writes no
// file, and its time limits are the health helper's.
//
// Exit status: 0 when the drive took the command; 1 when it was not sent or the drive refused it
// (one line says why); 64 when the arguments are not what it takes; 77 when not started as root.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "read_health/node.hpp"
#include "root/helper_text.hpp"
#include "root/self_test.hpp"

namespace {

namespace root = zelvar::platform::root;
namespace pages = zelvar::platform::root::pages;
namespace st = zelvar::platform::root::self_test;

constexpr int kExitNotDone = 1;

void say(const std::string& line) { std::fprintf(stderr, "halvora-run-self-test: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    halvora_helper::limit_lifetime();
    const auto request = st::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request) {
        say("takes one drive, as \"nvme /dev/nvme<N>\", \"ata /dev/sd<letters>\" or \"usb-nvme /dev/sd<letters>\", "
            "then short, extended, conveyance (ATA only) or abort");
        return pages::kExitRefused;
    }
    if (::getuid() != 0 || ::geteuid() != 0) {
        say("needs to be started through pkexec, which runs it as root");
        return pages::kExitNotRoot;
    }
    const halvora_helper::Node node = halvora_helper::open_node(request->kind, request->device, st::bridge_refusal);
    if (!node.device) {
        say(request->device + " " + node.why);
        return kExitNotDone;
    }
    const st::Command command = *st::command_for(pages::info(request->kind).protocol, request->action);
    const st::Outcome o = st::send(*node.device, command);
    if (o.result != root::ReadStatus::Success) {
        std::string why = node.device->failure_reason();
        if (why.empty()) why = root::failure_words(o.result);
        say(request->device + " didn't take the " + std::string(st::word(request->action)) + " self-test command" +
            (why.empty() ? "" : ": " + why));
        return kExitNotDone;
    }
    return 0;
}
