// SPDX-License-Identifier: GPL-3.0-or-later
// What the two root programs here share: their time limits, and the one way they open a drive's
// node, checked before it is opened (never through a link) and again on the open descriptor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "root/health_read.hpp"

namespace halvora_helper {

namespace pages = zelvar::platform::root::pages;

// No command is sent later than kBudget after the program started; the alarm ends it, when a
// command the kernel is still in returns, kLifetimeSeconds after it started.
constexpr auto kBudget = std::chrono::seconds(60);
constexpr unsigned kLifetimeSeconds = 90;

// Sets the alarm that ends the program kLifetimeSeconds from now, whatever its caller left SIGALRM
// at: ignored or blocked, which pkexec passes on to the program it starts.
void limit_lifetime();

struct Node {
    // The device on the checked node; none when it wasn't opened, and then `ending` and `why`
    // (a sentence's end after the device's path) say why.
    std::unique_ptr<zelvar::platform::root::Device> device;
    std::optional<zelvar::platform::root::usb_bridge::Family> family;  // the bridge of a bridged kind
    pages::Ending ending = pages::Ending::Read;
    std::string why;
};

// Opens `path` as a node of `kind`: an NVMe controller's character device or a whole SCSI disk's
// block device, and for a bridged kind the bridge the table knows above it, found here from sysfs
// and never from the caller; an NVMe controller is spoken to through its admin commands, a disk
// through ATA PASS-THROUGH or its bridge's tunnel. `bridge_refusal` says why a bridge found above
// the disk is refused before the disk is opened (the end of a sentence after its path); empty
// when it isn't.
Node open_node(pages::Kind kind, const std::string& path,
               const std::function<std::string(zelvar::platform::root::usb_bridge::Family)>& bridge_refusal = {});

}  // namespace halvora_helper
