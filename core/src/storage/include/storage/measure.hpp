// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement's inside, shared with the clean: besides the categories it
// hands back the folders that some category claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/catalog.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage {

// Every folder a category claims or the catalog protects.
struct Claims {
    std::vector<std::filesystem::path> paths;
};

// Whether this user may remove the item at `path` whole: it is theirs (or the
// user is the administrator), its folder lets them remove it, and nothing
// inside refused to be read.
bool may_remove(const std::filesystem::path& path, bool refused_inside);

// What keeps an item from any clean, whatever its category says.
enum class Keeper {
    None,
    Halvora,       // Halvora's own data, settings, cache or state: it is or lies in one
    Open,          // it holds a file this process has open
    System,        // it is, or lies in, one of the system's places
    Account,       // it is, holds or lies in another account's home
    Volume,        // it leaves the home's mount: it lies on another, or is a mount point
    Holds,         // it holds another mount (a disk, a stick or a bind mount inside it)
    HoldsHalvora,  // it holds one of Halvora's own folders that is there
    Person,        // it is the home or one of the person's folders, or holds one
};
// The folders those are judged by, gathered once for a measurement.
struct Guards {
    catalog::Places at;
    std::vector<std::filesystem::path> open;
    // Their forms, as written and resolved, made once for all the items.
    std::vector<std::filesystem::path> halvora, halvora_there, open_files, personal, sandbox;
};
// The files this process has open (pipes, sockets and the kernel's files left out).
std::vector<std::filesystem::path> open_files();
Guards guards_of(const catalog::Context& ctx);
// Judged by the item's path as written and with its folders resolved, as the clean removes it.
Keeper kept_by(const std::filesystem::path& path, const catalog::Context& ctx, const Guards& guards);
// What an item kept for that reason says of itself.
const char* keeper_note(Keeper keeper);
// The catalog's context for one measurement or clean of an analyser.
catalog::Context context(const Storage& storage, const probe::Facts& facts, bool reads_every_folder);

std::vector<Measured> measure_categories(const catalog::Context& ctx, std::uint64_t threads,
                                         const std::optional<CategoryId>& only, const ProgressFn& progress,
                                         Claims* claims_out);

}  // namespace zelvar::storage
