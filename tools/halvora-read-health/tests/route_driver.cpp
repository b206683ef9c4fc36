// The engine's health check on the fixture machine, with the kernel refusing this user every
// drive, so that each read goes the helper's way: for the end-to-end test of the route.
//   route_driver HELPER POLICY PKEXEC
// Prints one line for each drive: its id and the detail of why nothing was read, or "read".
#include <cstdio>
#include <memory>

#include "linux/smart_transport.hpp"
#include "macos.hpp"

namespace {

namespace ps = zelvar::platform::smart;

// The fixture's drives at device paths of the shapes the helper reads, which this machine lacks.
class DevShaped : public ps::Transport {
public:
    explicit DevShaped(std::shared_ptr<ps::Transport> inner) : inner_(std::move(inner)) {}
    ps::IOReturn open(const zelvar::platform::SmartPath& p, std::unique_ptr<ps::Device>& out) override {
        zelvar::platform::SmartPath q = p;
        q.device = p.kind == zelvar::platform::SmartPath::Kind::Nvme ? "/dev/nvme9990" : "/dev/sdzzq";
        return inner_->open(q, out);
    }

private:
    std::shared_ptr<ps::Transport> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: route_driver HELPER POLICY PKEXEC\n");
        return 64;
    }
    ps::HelperRoute route;
    route.helper = argv[1];
    route.policy = argv[2];
    route.pkexec = argv[3];
    zelvar::macos::Config config;
    config.roots.sys = std::string(ZV_FIXTURES_DIR) + "/linux/machine/sys";
    config.roots.udev = std::string(ZV_FIXTURES_DIR) + "/linux/machine/udev";
    config.roots.mountinfo = std::string(ZV_FIXTURES_DIR) + "/linux/machine/mountinfo";
    config.roots.dev = std::string(ZV_FIXTURES_DIR) + "/linux/machine/dev";
    config.roots.statvfs = false;
    config.transport = std::make_shared<DevShaped>(ps::linux_transport(
        route, [](const zelvar::platform::SmartPath&, std::unique_ptr<ps::Device>&) { return ps::kIOReturnNotPrivileged; }));
    zelvar::macos::SystemBackend backend(config);
    for (const char* id : {"nvme0n1", "sda"}) {
        auto report = backend.health(id);
        if (!report) {
            std::printf("%s: %s\n", id, report.error().message().c_str());
            return 1;
        }
        const auto& why = report->unavailable;
        std::printf("%s: %s\n", id, why && why->detail ? why->detail->c_str() : "read");
    }
    return 0;
}
