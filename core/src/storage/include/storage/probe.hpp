// SPDX-License-Identifier: GPL-3.0-or-later
// Facts about this computer that walking folders cannot give: the swap the
// kernel keeps, the name of the volume it runs from, and where a developer
// tool is installed. Every probe is optional: a file that is missing or reads
// as something unexpected leaves its fact empty, and nothing here reports an
// error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/storage.hpp"

namespace zelvar::storage::probe {

// What the probes found for one scan or clean; everything starts empty.
struct Facts {
    std::optional<std::uint64_t> swap;
};

Facts gather();

// The total of the swap areas the kernel lists (/proc/swaps), in bytes.
std::optional<std::uint64_t> parse_swaps(std::string_view text);

// The first of the usual install folders that holds a regular file `name`.
std::optional<std::filesystem::path> find_tool(std::string_view name, const std::filesystem::path& home);

// The name the system gives the volume it runs from: the label of its root
// file system, else the system's own name (os-release's PRETTY_NAME), else
// the host name.
std::string system_name(const SystemNames& names);
// The system's name in an os-release text: PRETTY_NAME, else NAME, unquoted
// as a shell would; none when it has neither.
std::optional<std::string> os_release_name(std::string_view text);

}  // namespace zelvar::storage::probe
