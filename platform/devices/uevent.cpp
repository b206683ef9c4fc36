// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/uevent.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "os/sysfs.hpp"
#include "os/udev.hpp"

namespace zelvar::platform::devices {

bool is_block_event(const char* msg, std::size_t len) {
    // "action@devpath", then NUL-separated KEY=VALUE fields.
    std::string_view all(msg, len);
    if (all.find('@') == std::string_view::npos) return false;  // not a kernel message
    std::size_t i = 0;
    while (i < all.size()) {
        const auto end = std::min(all.find('\0', i), all.size());
        if (all.substr(i, end - i) == "SUBSYSTEM=block") return true;
        i = end + 1;
    }
    return false;
}

namespace {

// A notifier on one descriptor: waits for it to turn readable, then takes what waits.
class PollingNotifier : public DeviceNotifier {
public:
    int wait(int timeout_ms) override {
        pollfd p{fd(), POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, timeout_ms);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) return -1;
        return take();
    }

protected:
    virtual int fd() const = 0;
    // How many of the waiting messages concern block devices.
    virtual int take() = 0;
};

class KernelNotifier final : public PollingNotifier {
public:
    explicit KernelNotifier(int fd) : fd_(fd) {}
    ~KernelNotifier() override { ::close(fd_); }

private:
    int fd() const override { return fd_; }
    int take() override {
        int count = 0;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                // ENOBUFS: messages were lost; a rescan finds what they said.
                if (errno == ENOBUFS) {
                    ++count;
                    continue;
                }
                break;
            }
            if (n == 0) break;
            if (is_block_event(buf, static_cast<std::size_t>(n))) ++count;
        }
        return count;
    }

    int fd_;
};

class UdevNotifier final : public PollingNotifier {
public:
    explicit UdevNotifier(std::unique_ptr<UdevMonitor> monitor) : monitor_(std::move(monitor)) {}

private:
    int fd() const override { return monitor_->fd(); }
    int take() override {
        int count = 0;
        while (const auto m = monitor_->receive())
            if (m->lost || m->subsystem == "block") ++count;  // what was lost, a rescan finds
        return count;
    }

    std::unique_ptr<UdevMonitor> monitor_;
};

using os::UdevPtr;

// udev's library's monitor, filtered to block devices.
class LibraryMonitor final : public UdevMonitor {
public:
    LibraryMonitor(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor)) {}
    ~LibraryMonitor() override { monitor_.reset(); }  // before the context it was made in

    int fd() const override { return udev_monitor_get_fd(monitor_.get()); }
    std::optional<Message> receive() override {
        for (;;) {
            errno = 0;
            const UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
            if (device) {
                const char* subsystem = udev_device_get_subsystem(device.get());
                return Message{false, subsystem ? subsystem : ""};
            }
            if (errno == ENOBUFS) return Message{true, {}};
            if (errno == EINTR) continue;
            // Nothing waits, or the message wasn't udev's (the library drops what another sender
            // or the kernel sends to the group).
            return std::nullopt;
        }
    }

private:
    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::unique_ptr<DeviceNotifier> udev_notifier(std::unique_ptr<UdevMonitor> monitor) {
    return std::make_unique<UdevNotifier>(std::move(monitor));
}

std::unique_ptr<DeviceNotifier> open_udev_notifier(NotifierFailure& failure) {
    failure = NotifierFailure::NoPort;
    UdevPtr<udev> context(udev_new());
    if (!context) return nullptr;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) return nullptr;
    failure = NotifierFailure::NoSubscription;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return nullptr;
    failure = NotifierFailure::None;
    return udev_notifier(std::make_unique<LibraryMonitor>(std::move(context), std::move(monitor)));
}

std::unique_ptr<DeviceNotifier> open_kernel_notifier(NotifierFailure& failure) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        failure = NotifierFailure::NoPort;
        return nullptr;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;  // the kernel's own messages
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        failure = NotifierFailure::NoSubscription;
        return nullptr;
    }
    failure = NotifierFailure::None;
    return std::make_unique<KernelNotifier>(fd);
}

std::unique_ptr<DeviceNotifier> choose_notifier(NotifierFailure& failure, const NotifierChoice& choice) {
    // The kernel's event comes before udev has looked at the device; it is heard only where no udev
    // will speak, or udev's monitor can't be had (then a later rescan brings udev's facts).
    if (os::udev_runs(choice.udev_run)) {
        if (auto n = choice.udev ? choice.udev(failure) : open_udev_notifier(failure)) return n;
    }
    return choice.kernel ? choice.kernel(failure) : open_kernel_notifier(failure);
}

std::unique_ptr<DeviceNotifier> open_device_notifier(NotifierFailure& failure) {
    return choose_notifier(failure, NotifierChoice{});
}

bool udev_settled() {
    if (!os::udev_runs()) return true;
    const UdevPtr<udev> context(udev_new());
    if (!context) return true;
    {
        const UdevPtr<udev_queue> queue(udev_queue_new(context.get()));
        if (queue && !udev_queue_get_queue_is_empty(queue.get())) return false;
    }
    // An event the kernel has sent and udev not yet taken leaves no queue behind: the device is
    // there without udev's record.
    const UdevPtr<udev_enumerate> all(udev_enumerate_new(context.get()));
    if (!all || udev_enumerate_add_match_subsystem(all.get(), "block") < 0 || udev_enumerate_scan_devices(all.get()) < 0)
        return true;
    for (auto* e = udev_enumerate_get_list_entry(all.get()); e; e = udev_list_entry_get_next(e)) {
        const UdevPtr<udev_device> d(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(e)));
        if (d && !udev_device_get_is_initialized(d.get())) return false;
    }
    return true;
}

}  // namespace zelvar::platform::devices
