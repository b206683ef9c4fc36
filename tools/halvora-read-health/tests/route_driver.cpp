// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's health check on the fixture machine, with the kernel refusing this user every
// drive, so that each read goes the helper's way: for the end-to-end test of the route.
//   route_driver HELPER POLICY PKEXEC [person]
// With "person" the checks are the person's own, which may prompt; else they are made in the
// background. Prints one line for each drive: its id and the detail of why nothing was read, or
// "read".
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "devices/smart_transport.hpp"
#include "system.hpp"

namespace {

namespace ps = zelvar::platform::root;

// The fixture's drives, and those of the round, at device paths of the shapes the helper reads,
// which this machine lacks: nvme<N> becomes /dev/nvme999<N>, sd<x> /dev/sdzz<x>.
zelvar::platform::SmartPath shaped(zelvar::platform::SmartPath p) {
    const std::string name = p.device.substr(p.device.rfind('/') + 1);
    p.device = name.starts_with("nvme") ? "/dev/nvme999" + name.substr(4) : "/dev/sdzz" + name.substr(2);
    return p;
}

class DevShaped : public zelvar::platform::Transport {
public:
    explicit DevShaped(std::shared_ptr<zelvar::platform::Transport> inner) : inner_(std::move(inner)) {}
    ps::ReadStatus open(const zelvar::platform::SmartPath& p, const zelvar::platform::ReadContext& context,
                        std::unique_ptr<ps::Device>& out) override {
        zelvar::platform::ReadContext c = context;
        for (auto& r : c.round) r = shaped(r);
        return inner_->open(shaped(p), c, out);
    }

private:
    std::shared_ptr<zelvar::platform::Transport> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string_view(argv[4]) == "person")) {
        std::fprintf(stderr, "usage: route_driver HELPER POLICY PKEXEC [person]\n");
        return 64;
    }
    zelvar::platform::HelperRoute route;
    route.helper = argv[1];
    route.root.policy = argv[2];
    route.root.pkexec = argv[3];
    const auto origin = argc == 5 ? zelvar::backend::Origin::Person : zelvar::backend::Origin::Background;
    zelvar::system::Config config;
    config.roots.sys = std::string(ZV_FIXTURES_DIR) + "/linux/machine/sys";
    config.roots.udev = std::string(ZV_FIXTURES_DIR) + "/linux/machine/udev";
    config.roots.mountinfo = std::string(ZV_FIXTURES_DIR) + "/linux/machine/mountinfo";
    config.roots.dev = std::string(ZV_FIXTURES_DIR) + "/linux/machine/dev";
    config.roots.statvfs = false;
    config.transport = std::make_shared<DevShaped>(
        zelvar::platform::linux_transport(route, [](const zelvar::platform::SmartPath&, std::unique_ptr<ps::Device>&) {
            return ps::ReadStatus::NotPrivileged;
        }));
    zelvar::system::SystemBackend backend(config);
    for (const char* id : {"nvme0n1", "sda"}) {
        auto report = backend.health(id, zelvar::backend::Wake::Yes, origin);
        if (!report) {
            std::printf("%s: %s\n", id, report.error().message().c_str());
            return 1;
        }
        const auto& why = report->unavailable;
        std::printf("%s: %s\n", id, why && why->detail ? why->detail->c_str() : "read");
    }
    return 0;
}
