// The backend on this machine's own drives: every operation starts from a
// fresh registry scan; health checks read the drive's pages through the SMART
// interfaces. What it keeps between calls: the drives behind a USB bridge whose
// tunnel failed, which it doesn't ask again while they stay plugged in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "backend.hpp"
#include "health.hpp"
#include "linux/self_test_route.hpp"
#include "linux/smart_transport.hpp"
#include "linux/sysfs.hpp"
#include "linux/uevent.hpp"

namespace zelvar::macos {

// Where the backend looks: the machine itself unless a test points elsewhere.
struct Config {
    platform::Roots roots = platform::Roots::system();
    std::shared_ptr<platform::smart::Transport> transport = platform::smart::system_transport();
    // How the watch is woken; its scans always use `roots`.
    std::function<std::unique_ptr<platform::DeviceNotifier>(platform::NotifierFailure&)> notifier =
        platform::open_kernel_notifier;
    // How a drive's self-test is started or stopped.
    platform::smart::SelfTestRoute self_test_route = platform::smart::installed_self_test_route();
};

class SystemBackend final : public backend::Backend {
public:
    explicit SystemBackend(Config config = {}) : config_(std::move(config)) {}

    Result<std::vector<model::Drive>> drives() override;
    Result<health::HealthReport> health(std::string_view query, backend::Wake wake = backend::Wake::Yes,
                                        backend::Origin origin = backend::Origin::Background) override;
    Result<backend::Watch> watch(backend::EventSink on_event) override;
    Result<json::Value> snapshot() override;

protected:
    Result<backend::SelfTestAnswer> send_self_test(const model::Drive& drive, const health::HealthReport& reading,
                                                   backend::SelfTestAction action, backend::Origin origin) override;

private:
    Config config_;
    // Why each drive behind a USB bridge whose tunnel failed has no health data, by the registry
    // entry of its device, which a drive plugged in again doesn't keep.
    std::mutex tunnels_mu_;
    std::map<std::uint64_t, health::Unavailable> failed_tunnels_;
};

}  // namespace zelvar::macos

namespace zelvar::backend {

// The backend on this machine's own drives. Never fails.
Result<std::shared_ptr<Backend>> system();

}  // namespace zelvar::backend
