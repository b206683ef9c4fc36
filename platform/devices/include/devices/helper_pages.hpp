// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's reading of the health helper's text (root/helper_text.hpp says what it is): the
// blocks read back, checked line by line, and a device that answers the engine's health read from
// one drive's block. None of this runs as root: the helper only prints.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "root/helper_text.hpp"

namespace zelvar::platform::devices::helper_pages {

// Reads the printed blocks back; on failure `error` says what is wrong with the text.
std::optional<std::vector<root::pages::Recording>> parse(std::string_view text, std::string& error);
// The part of `text` that holds whole blocks, for text cut short.
std::string_view whole_blocks(std::string_view text);
// Whether `text` begins with a heading of the helper in a format other than kFormat: a helper of
// another version than the engine's.
bool other_format(std::string_view text);

// A device that answers each command of the engine's health read from `recording`, each recorded
// result (and what failed in the tunnel) once and in order. A command of the table that was not
// recorded is unsupported (timed out when the read ran out of time); one outside the table is not
// permitted: the helper never sends it.
std::unique_ptr<root::Device> replay(root::pages::Recording recording);

}  // namespace zelvar::platform::devices::helper_pages
