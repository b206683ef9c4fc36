// SPDX-License-Identifier: GPL-3.0-or-later
#include "uevent.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zelvar::platform {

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

class KernelNotifier final : public DeviceNotifier {
public:
    explicit KernelNotifier(int fd) : fd_(fd) {}
    ~KernelNotifier() override { ::close(fd_); }

    int wait(int timeout_ms) override {
        pollfd p{fd_, POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, timeout_ms);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (!(p.revents & POLLIN)) return -1;
        }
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

private:
    int fd_;
};

}  // namespace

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

}  // namespace zelvar::platform
