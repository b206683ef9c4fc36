// SPDX-License-Identifier: GPL-3.0-or-later
// The families of USB bridge whose vendor tunnel carries an NVMe drive's commands (usb_bridge.hpp
// says which bridge is which). One value for all that speaks of a bridge: the scan that finds it,
// the tunnel and the helper that read through it, classification and the drive records. It is
// written out as its name only where it leaves the process: the helper's text, JSON, a sentence.
// The first file of the root helper's stack, before device.hpp.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zelvar::platform::root::usb_bridge {

enum class Family { Jmicron, Asmedia, Realtek };

// Each family's name, the chip maker's as people know it ("JMicron", "ASMedia", "Realtek"), in the
// enumerators' order: the drive records' JSON table names a family by it.
extern const std::vector<std::string_view> kFamilyNames;

std::string_view name(Family f);
// The family whose name is `text`, exactly.
std::optional<Family> family_named(std::string_view text);

}  // namespace zelvar::platform::root::usb_bridge
