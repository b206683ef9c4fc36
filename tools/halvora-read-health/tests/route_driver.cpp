// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's health check on the fixture machine (the copy of tests/fixtures/linux/machine at
// MACHINE), with the kernel refusing this user every drive, so that each read goes the helper's
// way, the drives at device paths of the shapes the helper reads, which this machine lacks: for the
// end-to-end test of the route.
//   route_driver MACHINE HELPER POLICY PKEXEC [person]
// With "person" the checks are the person's own, which may prompt; else they are made in the
// background. Prints one line for each drive: its id and the detail of why nothing was read, or
// "read".
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "devices/smart_transport.hpp"
#include "test_helpers/helper_requests.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/system.hpp"

namespace ps = zelvar::platform::root;

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "person")) {
        std::fprintf(stderr, "usage: route_driver MACHINE HELPER POLICY PKEXEC [person]\n");
        return 64;
    }
    zelvar::platform::devices::HelperRoute route;
    route.helper = argv[2];
    route.root.policy = argv[3];
    route.root.pkexec = argv[4];
    const auto origin = argc == 6 ? zelvar::backend::Origin::Person : zelvar::backend::Origin::Background;
    zelvar::system::Config config;
    config.roots = zelvar::fake::roots_at(argv[1]);
    config.transport = std::make_shared<zelvar::testing::DevShaped>(zelvar::platform::devices::linux_transport(
        route, [](const zelvar::platform::devices::SmartPath&, std::unique_ptr<ps::Device>&) {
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
