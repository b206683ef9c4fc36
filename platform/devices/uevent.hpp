// SPDX-License-Identifier: GPL-3.0-or-later
// Wake-ups when block devices appear, change or go: the kernel's device
// events, read from its netlink socket.
#pragma once

#include <memory>

namespace zelvar::platform {

class DeviceNotifier {
public:
    virtual ~DeviceNotifier() = default;
    // Waits at most `timeout_ms` for device messages and takes all that are
    // ready. Gives how many concerned block devices, 0 when none came in
    // time, -1 when the source has closed.
    virtual int wait(int timeout_ms) = 0;
};

// Why opening failed.
enum class NotifierFailure { None, NoPort, NoSubscription };

// Subscribes to the kernel's device events. On failure gives nullptr and says
// whether the socket could not be made or not be subscribed.
std::unique_ptr<DeviceNotifier> open_kernel_notifier(NotifierFailure& failure);

// Whether one kernel event message concerns a block device.
bool is_block_event(const char* msg, std::size_t len);

}  // namespace zelvar::platform
