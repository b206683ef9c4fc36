// The measurement's inside, shared with the clean: besides the categories it
// hands back the folders that some category claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "storage.hpp"

namespace zelvar::storage {

// Every folder a category claims or the catalog protects.
struct Claims {
    std::vector<std::filesystem::path> paths;
};

// Whether this user may remove the item at `path` whole: it is theirs (or the
// user is the administrator), its folder lets them remove it, and nothing
// inside refused to be read.
bool may_remove(const std::filesystem::path& path, bool refused_inside);

std::vector<Measured> measure_categories(const catalog::Context& ctx, std::uint64_t threads,
                                         const std::optional<std::string>& only, const ProgressFn& progress,
                                         Claims* claims_out);

}  // namespace zelvar::storage
