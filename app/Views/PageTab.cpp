// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/PageTab.hpp"

#include <cstddef>

namespace halvora {
namespace {

constexpr std::array<std::string_view, 3> tabNames{"overview", "history", "details"};

}  // namespace

std::string_view rawValue(PageTab tab) { return tabNames[static_cast<std::size_t>(tab)]; }

std::optional<PageTab> pageTab(std::string_view raw) {
    for (std::size_t i = 0; i < tabNames.size(); ++i)
        if (tabNames[i] == raw) return allPageTabs[i];
    return std::nullopt;
}

}  // namespace halvora
