// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the health helper, its pages and its route share: the requests the engine
// asks the helper, a fake machine's drives at paths in the helper's shape, what polkit's tools say
// when polkit can't answer, and the check that no return code shows in a sentence.
#pragma once

#include <cctype>
#include <memory>
#include <string>

#include "devices/smart_transport.hpp"
#include "root/health_read.hpp"

namespace zelvar::testing {

namespace ps = platform::root;

inline ps::pages::Request ata_request(const std::string& device, bool if_awake = false) {
    ps::pages::Request r;
    r.kind = ps::pages::Kind::Ata;
    r.device = device;
    r.if_awake = if_awake;
    return r;
}

inline ps::pages::Request nvme_request(const std::string& device, std::uint32_t nsid = 1) {
    ps::pages::Request r;
    r.kind = ps::pages::Kind::Nvme;
    r.device = device;
    r.nsid = nsid;
    return r;
}

// A fake machine's drive at a device path in the shape the helper reads, which this machine
// lacks, each its own: nvme<N> becomes /dev/nvme999<N>, sd<x> /dev/sdzz<x>.
inline platform::devices::SmartPath shaped(platform::devices::SmartPath p) {
    const std::string name = p.device.substr(p.device.rfind('/') + 1);
    p.device = name.starts_with("nvme") ? "/dev/nvme999" + name.substr(4) : "/dev/sdzz" + name.substr(2);
    return p;
}

// Gives the drives of the fake machine, and of the round, those paths.
class DevShaped : public zelvar::platform::devices::Transport {
public:
    explicit DevShaped(std::shared_ptr<zelvar::platform::devices::Transport> inner) : inner_(std::move(inner)) {}
    ps::ReadStatus open(const platform::devices::SmartPath& p, const zelvar::platform::devices::ReadContext& context,
                        std::unique_ptr<ps::Device>& out) override {
        zelvar::platform::devices::ReadContext c = context;
        for (auto& r : c.round) r = shaped(r);
        return inner_->open(shaped(p), c, out);
    }

private:
    std::shared_ptr<zelvar::platform::devices::Transport> inner_;
};

// What pkexec and pkcheck say when there is no system bus, and pkcheck when the bus has no polkit.
inline constexpr const char* kNoBus =
    "Error getting authority: Error initializing authority: Could not connect: No such file or directory";
inline constexpr const char* kNoPolkit =
    "Error checking for authorization com.kestrune.halvora.read-health: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 was not provided by "
    "any .service files";


// A return code as the platform writes it, which no person reads.
inline bool shows_a_code(const std::string& text) {
    if (text.find("0x") != std::string::npos) return true;
    std::size_t run = 0;
    for (char c : text) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 8) return true;
    }
    return false;
}

}  // namespace zelvar::testing
