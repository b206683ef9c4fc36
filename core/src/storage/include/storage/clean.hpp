// SPDX-License-Identifier: GPL-3.0-or-later
// The clean's removal, tool and wording helpers.
//
// Removal never re-resolves a path once it has been checked: the folder that
// holds an item is opened one component at a time without following links,
// and everything below it is reached through directory handles, so a folder
// swapped for a link while the clean runs leads nowhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "os/trash.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage {

// Folders the removal leaves in place, in the normal form of walk::PathSet.
using KeepSet = std::unordered_set<std::string>;

error::Error io(int err, const std::filesystem::path& path);
zelvar::Status remove_tree_checked(const std::filesystem::path& path, const KeepSet& keep = {});
// Empties a folder and keeps it; a file is removed, a link refused.
zelvar::Status delete_contents(const std::filesystem::path& path, const KeepSet& keep = {});
// Moves an item to the Trash unless it holds a folder in `keep`.
zelvar::Status trash_checked(const std::filesystem::path& path, const KeepSet& keep = {},
                             const platform::os::TrashPlace& trash = platform::os::TrashPlace::current_user());
// Gives the owner read, write and search on this one folder (a link is left alone).
zelvar::Status make_writable(const std::filesystem::path& path);
zelvar::Status summarize(const std::vector<std::string>& problems);

inline constexpr std::chrono::seconds kToolTimeLimit{15 * 60};
// Runs a program (no shell) with standard input from the null device; its
// output is drained, and it is stopped once the time limit has passed.
zelvar::Status run_tool(const std::vector<std::string>& command, std::chrono::milliseconds limit = kToolTimeLimit);

std::uint64_t free_space(const std::string& home);
std::string clean_message(const CleanResult& result, bool size_known, std::size_t chosen);

}  // namespace zelvar::storage
