// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/bridge_family.hpp"

namespace zelvar::platform::root::usb_bridge {

// Maps a bridge family to its name and back through one table indexed by the enumerator's value,
// so the table must keep the enum's order; a value or text without a match gives an empty result.
const std::vector<std::string_view> kFamilyNames = {"JMicron", "ASMedia", "Realtek"};

std::string_view name(Family f) {
    const auto i = static_cast<std::size_t>(f);
    return i < kFamilyNames.size() ? kFamilyNames[i] : std::string_view();
}

std::optional<Family> family_named(std::string_view text) {
    for (std::size_t i = 0; i < kFamilyNames.size(); ++i)
        if (kFamilyNames[i] == text) return static_cast<Family>(i);
    return std::nullopt;
}

}  // namespace zelvar::platform::root::usb_bridge
