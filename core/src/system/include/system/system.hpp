// SPDX-License-Identifier: GPL-3.0-or-later
// The backend on this machine's own drives: the drive list and the watch scan
// the machine afresh; health checks read the drive's pages through the SMART
// interfaces. What it keeps between calls: the last scan, whose routes to the
// drives the reads after it take until the drive list changes (or the drive
// read is no longer the disk the scan found), and among whose drives a read
// joined to the history is placed; and the drives behind a USB bridge whose
// tunnel failed, which it doesn't ask again while they stay plugged in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "drives/backend.hpp"
#include "devices/disks.hpp"
#include "devices/self_test_route.hpp"
#include "devices/smart_transport.hpp"
#include "devices/uevent.hpp"
#include "health/health.hpp"
#include "os/sysfs.hpp"

namespace zelvar::system {

// Where the backend looks: the machine itself unless a test points elsewhere.
struct Config {
    platform::os::Roots roots = platform::os::Roots::system();
    std::shared_ptr<zelvar::platform::devices::Transport> transport = zelvar::platform::devices::system_transport();
    // How the watch is woken; its scans always use `roots`.
    platform::devices::NotifierOpener notifier = platform::devices::open_device_notifier;
    // How the disks are read (a test counts the scans); empty: platform::devices::scan_disks.
    std::function<std::shared_ptr<const platform::devices::DiskScan>(const platform::os::Roots&)> scan_disks{};
    // How a drive's self-test is started or stopped.
    zelvar::platform::devices::SelfTestRoute self_test_route = zelvar::platform::devices::installed_self_test_route();
};

namespace drive_scan {
struct Scan;
}

class SystemBackend final : public backend::Backend {
public:
    explicit SystemBackend(Config config = {}) : config_(std::move(config)) {}

    Result<std::vector<model::Drive>> drives() override;
    Result<health::HealthReport> health(std::string_view query, backend::Wake wake = backend::Wake::Yes,
                                        backend::Origin origin = backend::Origin::Background) override;
    Result<backend::Watch> watch(backend::EventSink on_event) override;
    Result<json::Value> snapshot() override;
    // The kept scan's list where it holds the drive, which a read of it took or made; else a new
    // scan's.
    Result<Listed> listed_with(std::string_view id, std::string_view key) override;

protected:
    Result<backend::SelfTestAnswer> send_self_test(const model::Drive& drive, const health::HealthReport& reading,
                                                   backend::SelfTestAction action, backend::Origin origin) override;

private:
    // The last scan, which the watch's rescans replace too.
    struct Kept {
        std::mutex mu;
        std::shared_ptr<const drive_scan::Scan> scan;
    };
    // A new scan, kept for the reads after it.
    static std::shared_ptr<const drive_scan::Scan> rescan(Kept& kept, const Config& config);
    // The last scan; none before the first.
    std::shared_ptr<const drive_scan::Scan> kept() const;

    Config config_;
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
    // Why each drive behind a USB bridge whose tunnel failed has no health data, by the id of its
    // device, which a drive plugged in again doesn't keep.
    std::mutex tunnels_mu_;
    std::map<std::uint64_t, health::Unavailable> failed_tunnels_;
};

}  // namespace zelvar::system

namespace zelvar::backend {

// The backend on this machine's own drives. Never fails.
Result<std::shared_ptr<Backend>> system();

}  // namespace zelvar::backend
