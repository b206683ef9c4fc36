// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine's tests of the health read through the helper share: the fake machine's drives,
// a device that answers whether the disk sleeps, and a transport that opens one device.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/drive_scan.hpp"
#include "system/smart.hpp"

namespace zelvar::testing {

namespace ps = platform::root;

// The health entry of the drive `id` of the fake machine (or of a copy of it at `machine`).
inline std::uint64_t entry_of(std::string_view id, const platform::os::Roots& machine = fake::machine()) {
    for (const auto& d : system::scan(machine))
        if (d.id == id) return d.health_support.entry_id.value_or(0);
    return 0;
}

// The fake device, answering CHECK POWER MODE with a count register when given one.
class PoweredDevice : public fake::FakeDevice {
public:
    PoweredDevice(fake::Script& s, std::optional<std::uint8_t> mode) : FakeDevice(s), mode_(mode) {}
    ps::ReadStatus ata(const ps::AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want,
                       ps::AtaRegs& out) override {
        if (in.command != ps::kCheckPowerMode) return FakeDevice::ata(in, data, transferred, want, out);
        if (!mode_) return ps::ReadStatus::Unsupported;
        out.count = *mode_;
        return ps::ReadStatus::Success;
    }

private:
    std::optional<std::uint8_t> mode_;
};

// A transport that opens one ready-made device.
class OneDevice : public zelvar::platform::devices::Transport {
public:
    explicit OneDevice(std::unique_ptr<ps::Device> d) : d_(std::move(d)) {}
    ps::ReadStatus open(const platform::devices::SmartPath&, const zelvar::platform::devices::ReadContext&,
                        std::unique_ptr<ps::Device>& out) override {
        if (!d_) return ps::ReadStatus::NoDevice;
        out = std::move(d_);
        return ps::ReadStatus::Success;
    }

private:
    std::unique_ptr<ps::Device> d_;
};

inline system::smart::Access access(std::shared_ptr<zelvar::platform::devices::Transport> t, bool person = false,
                                    const platform::os::Roots& machine = fake::machine()) {
    return {machine, std::move(t), person};
}

}  // namespace zelvar::testing
