// SPDX-License-Identifier: GPL-3.0-or-later
// Small file-system helpers the measurement and the clean share.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace zelvar::storage {

// The path as UTF-8 text, invalid bytes replaced.
std::string path_text(const std::filesystem::path& p);
// Whether `path` is `folder` or lies inside it, component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// The path with its folders resolved and its last component kept (a link stays
// a link), as the clean removes it; the path as written, made normal, where its
// folder can't be resolved.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// The path's own metadata (links not followed), or none.
std::optional<struct stat> lstat_of(const std::filesystem::path& p);
// The names in an open folder listing ("." and ".." left out) in byte order,
// or the listing's errno; the listing is closed either way.
Expected<std::vector<std::string>, int> read_names(DIR* dir);
// The folder's entries as full paths in name order, or the listing's errno.
Expected<std::vector<std::filesystem::path>, int> sorted_entries(const std::filesystem::path& folder);

}  // namespace zelvar::storage
