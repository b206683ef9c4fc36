// The clean rules: what a category may clean and how, which items may go,
// which items a request names, and whether a path is safely inside the
// category just before it is removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "storage.hpp"

namespace zelvar::storage {

std::optional<CleanInfo> clean_info(const catalog::Row& row);
std::optional<Manage> manage(const catalog::Row& row);
// The last component of a path as text; the whole path when it has none.
std::string name_of(const std::filesystem::path& path);
// Whether an item name is one macOS keeps for itself in app data and caches.
bool is_system_name(std::string_view name);
// The name of this application's own cache folder in the user's caches.
inline constexpr std::string_view kOwnCacheName = "com.kestrune.halvora";
// Whether a path is this application's own cache folder (by its name, or as
// HALVORA_CACHE_DIR redirects it), which a clean of the caches never touches.
bool is_own_cache(const std::filesystem::path& path);
bool cleanable(const catalog::Row& row, const Item& item);
// The items a request removes, in the request's order.
Result<std::vector<Item>> choose(const Category& category, const std::vector<std::string>& ids);
// The path the clean may remove (its parent resolved, the item itself not),
// when it lies inside one of the category's roots.
Result<std::filesystem::path> guard(const std::filesystem::path& path, const std::vector<RootPath>& roots);

}  // namespace zelvar::storage
