// SPDX-License-Identifier: GPL-3.0-or-later
// The clean rules: what a category may clean and how, which items may go,
// which items a request names, and whether a path is safely inside the
// category just before it is removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/catalog.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage {

std::optional<CleanInfo> clean_info(const catalog::Row& row);
// Gives a category what its row says of its behaviour: its items' noun, whether it is the
// remainder, whether it counts in the totals.
void carry_traits(const catalog::Row& row, Category& category);
std::optional<Manage> manage(const catalog::Row& row);
// The last component of a path as text; the whole path when it has none.
std::string name_of(const std::filesystem::path& path);
// Whether an item name in app data or caches is the Linux desktop's own or one
// of its services' ("keyrings", "flatpak", "recently-used.xbel", …).
bool is_desktop_name(std::string_view name);
// What an item the desktop keeps says of itself.
inline constexpr const char* kDesktopNote = "Used by the desktop; left alone.";
// The note of one such item: the Flatpak installation also names the command
// that removes what no app uses.
std::string desktop_note(std::string_view name);
// Whether a path, as written or with its folders resolved, is one of the places
// the system's own tools manage (/var, /tmp, /usr, swap, snapshots, …) or lies
// inside one: never removed by a clean, whoever runs it. Only what lies inside
// `sandbox`, a home the caller gave that lies in such a place, is the caller's.
bool is_system_place(const std::filesystem::path& path, const SystemPlaces& places,
                     const std::filesystem::path& sandbox = {});
// Whether a folder, as written and resolved, may be one of the person's own:
// neither "/", nor one of the system's places, inside or above one, nor the
// home or above it (when `home` isn't empty), nor one of the folders in
// `keep` or above one of them; with `person`, also the person's own beside
// `home` by their rule (os/person.hpp).
bool own_folder(const std::filesystem::path& folder, const SystemPlaces& places, const std::filesystem::path& home,
                const std::vector<std::filesystem::path>& keep, const std::filesystem::path& sandbox = {},
                const platform::os::Person* person = nullptr);
// A path as written (made normal) and with its folders resolved, its last
// component kept, so that an item that is a link stays a link; with `folder`,
// resolved through its last link too.
std::vector<std::filesystem::path> forms_of(const std::filesystem::path& path, bool folder = false);
// The forms of each of the folders, together.
std::vector<std::filesystem::path> folder_forms(const std::vector<std::filesystem::path>& folders);
// The same questions on forms made once: whether one lies in a system place
// and outside `sandbox` (forms), holds one of `folders` (forms) or equals it,
// or lies inside one or equals it.
bool in_system_place(const std::vector<std::filesystem::path>& forms, const SystemPlaces& places,
                     const std::vector<std::filesystem::path>& sandbox);
bool any_holds(const std::vector<std::filesystem::path>& forms, const std::vector<std::filesystem::path>& folders);
bool any_within(const std::vector<std::filesystem::path>& forms, const std::vector<std::filesystem::path>& folders);
// Whether a path, as written or resolved, is one of `folders` or above one.
bool holds_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
// What an item of Halvora's own says of itself.
inline constexpr const char* kOwnDataNote = "Halvora\u2019s own data and settings: it never removes them.";
// What an item that holds a folder of Halvora's own says of itself.
inline constexpr const char* kHoldsOwnDataNote = "Holds Halvora\u2019s own data and settings: it never removes it.";
// What an item that holds a file Halvora has open says of itself.
inline constexpr const char* kOpenNote = "Halvora has a file in it open: it never removes it.";
// What an item of another account's home says of itself.
inline constexpr const char* kAccountNote = "Another account\u2019s files: Halvora never removes them.";
// What an item on another volume than the home's says of itself.
inline constexpr const char* kVolumeNote = "On another disk or volume: Halvora never removes it from here.";
// What an item on the home's volume that holds another says of itself.
inline constexpr const char* kHoldsVolumeNote = "Holds another disk or volume: Halvora never removes it from here.";
// What an item that is one of the person's folders says of itself.
inline constexpr const char* kPersonNote = "One of your own folders: Halvora never removes it from here.";
// The name of this application's own cache folder in the user's caches.
inline constexpr std::string_view kOwnCacheName = "com.kestrune.halvora";
// Whether a path is this application's own cache folder (by its name, or as
// HALVORA_CACHE_DIR redirects it), which a clean of the caches never touches.
bool is_own_cache(const std::filesystem::path& path);
bool cleanable(const catalog::Row& row, const Item& item);
// Sets a category's count and bytes of cleanable items from the items it lists.
void count_cleanable(Category& category);
// The items a request removes, in the request's order.
Result<std::vector<Item>> choose(const Category& category, const std::vector<std::string>& ids);
// The path the clean may remove (its parent resolved, the item itself not),
// when it lies inside one of the category's roots.
Result<std::filesystem::path> guard(const std::filesystem::path& path, const std::vector<RootPath>& roots);

}  // namespace zelvar::storage
