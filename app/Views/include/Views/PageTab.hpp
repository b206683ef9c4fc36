// SPDX-License-Identifier: GPL-3.0-or-later
// The tabs of the drive page, which the main window's state holds, with their raw names.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace halvora {

enum class PageTab { overview, history, details };

inline constexpr std::array<PageTab, 3> allPageTabs{PageTab::overview, PageTab::history, PageTab::details};

std::string_view rawValue(PageTab tab);
// The tab of one of the raw values (exact, case-sensitive), none for any other text.
std::optional<PageTab> pageTab(std::string_view raw);

}  // namespace halvora
