// SPDX-License-Identifier: GPL-3.0-or-later
// Wake-ups when block devices appear, change or go. Where udev runs they are udev's own events,
// sent once it has written what it knows of the device (model, labels, partition names); where
// it doesn't, the kernel's, read from its netlink socket.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvar::platform::devices {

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

using NotifierOpener = std::function<std::unique_ptr<DeviceNotifier>(NotifierFailure&)>;

// The notifier for this system: udev's events where udev runs, else the kernel's. On failure
// gives nullptr and says whether the socket could not be made or not be subscribed.
std::unique_ptr<DeviceNotifier> open_device_notifier(NotifierFailure& failure);

// How open_device_notifier chooses, for a test to point elsewhere.
struct NotifierChoice {
    std::string udev_run = "/run/udev";  // udev runs where its control socket is in here
    NotifierOpener udev;                 // empty: open_udev_notifier
    NotifierOpener kernel;               // empty: open_kernel_notifier
};
// udev's notifier when udev runs and its monitor opens, else the kernel's.
std::unique_ptr<DeviceNotifier> choose_notifier(NotifierFailure& failure, const NotifierChoice& choice);

// Subscribes to udev's events for block devices (its library's monitor on the "udev" group,
// which needs no privileges).
std::unique_ptr<DeviceNotifier> open_udev_notifier(NotifierFailure& failure);
// Subscribes to the kernel's device events.
std::unique_ptr<DeviceNotifier> open_kernel_notifier(NotifierFailure& failure);

// Whether one kernel event message concerns a block device.
bool is_block_event(const char* msg, std::size_t len);

// udev's monitor as its notifier reads it: a descriptor that polls readable while messages wait,
// taken one at a time.
class UdevMonitor {
public:
    struct Message {
        bool lost = false;      // messages were dropped (the socket's buffer ran over)
        std::string subsystem;  // otherwise the event's device's subsystem
    };
    virtual ~UdevMonitor() = default;
    virtual int fd() const = 0;
    // The next waiting message; none when none waits.
    virtual std::optional<Message> receive() = 0;
};
std::unique_ptr<DeviceNotifier> udev_notifier(std::unique_ptr<UdevMonitor> monitor);

// Whether udev has finished with every block device: true where udev doesn't run; false while
// its queue holds events or a block device has no record from it yet, whose facts a scan would
// miss.
bool udev_settled();

}  // namespace zelvar::platform::devices
