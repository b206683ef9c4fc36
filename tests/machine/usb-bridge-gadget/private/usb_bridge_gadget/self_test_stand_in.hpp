// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test, answered by the gadget itself in front of the NVMe controller it
// passes commands to: QEMU's controller has no Device Self-test, and there is no real NVMe drive
// behind the gadget, so the tunnel's self-test path is proven against this stand-in.
//
// In front of the controller it answers, from the NVMe standard's layouts:
// - Identify Controller: the controller's own page, with Optional Admin Command Support bit 4 (the
//   Device Self-test command) set and the extended test's time (EDSTT, bytes 317:316) given.
// - Device Self-test (admin 14h, no data): Self-test Code 1h short or 2h extended starts a test,
//   unless one runs (status Device Self-test in Progress); Fh aborts the running one. Any other
//   code, or a namespace other than FFFFFFFFh, is Invalid Field in Command.
// - Get Log Page 06h: the Device Self-test log, 564 bytes: the current operation and its percent
//   complete, then 20 result entries of 28 bytes, newest first, unused ones marked Fh.
// Everything else goes to the controller.
//
// The tests it runs, in the order they are started (kPlan): the first passes after 8 seconds; the
// second would pass after a minute, time enough to stop it; the third fails after 4 seconds
// (result 7h, segment 2, at kFailingLba of namespace 1, an unrecovered read error); any later one
// passes after 8 seconds. A test runs for at least its time, with its percent complete rising,
// and until its log was read once while it ran, so that whoever follows it sees it run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "usb_bridge_gadget/bridge.hpp"

namespace gadget {

constexpr std::uint64_t kFailingLba = 98765;
struct Plan {
    int seconds = 8;
    bool fails = false;
};
constexpr Plan kPlan[] = {{8, false}, {60, false}, {4, true}};
constexpr std::uint16_t kExtendedMinutes = 5;

// `controller` answered in front by the self-test, each command it answers itself told to `log`.
NvmeAdmin answering_self_test(NvmeAdmin controller, std::function<void(const std::string&)> log);

}  // namespace gadget
