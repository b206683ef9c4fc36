// SPDX-License-Identifier: GPL-3.0-or-later
// The catalog of System Data categories: the fixed texts and rules of each
// category, and, for one measurement, the places and ready-made items to
// measure on this machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/person.hpp"
#include "storage/probe.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage::catalog {

namespace fs = std::filesystem;

// Why a measured size may be more than a clean frees, when the row gives no reason of its own.
inline constexpr const char* kSharedReason =
    "Some files share space with others (hard links), so deleting them frees less.";

// One row's places as one measurement gathers them (catalog.cpp).
struct Gathering;

// Which rule, beside a row's method and safety, decides whether one of its items may be cleaned.
enum class Guard {
    None,
    // Only the copies of attachments the person opened: the mail program needs the rest.
    Mail,
    // Never what the desktop or its services keep (is_desktop_name).
    DesktopNames,
    // The same, and never Halvora's own cache.
    Caches,
    // A shared package store only through its own tool's prune.
    PackageStore,
    // The category's tool clears it whole: an item needs no command of its own.
    WholeTool,
};

// What a category does beyond its texts. A row names only what differs from these.
struct Traits {
    // Gathers the places to measure; only the catalog's own rows have them.
    void (*places)(Gathering&) = nullptr;
    Guard guard = Guard::None;
    // What one of its items is called, in the singular ("file", "snapshot").
    const char* noun = "item";
    // What a clean takes, in words, where the category also holds what the clean leaves.
    const char* yours = nullptr;
    // The clean's confirmation title and button, where the category words them its own way.
    const char* confirm_title = nullptr;
    const char* confirm_button = nullptr;
    // The files no other category explains: listed last, summed apart, each titled by its place.
    bool remainder = false;
    // Whether its size enters the report's totals (not where it overlaps the other categories).
    bool counted = true;
    // The desktop's Trash: an item goes with the record the Trash keeps of it, and what a
    // recorded clean moves to the Trash is listed here.
    bool trash = false;
    // Its package files are named as APT writes them, with percent escapes.
    bool package_names = false;
};

// One constant row of the catalog. Absent texts are nullptr.
struct Row {
    CategoryId id;
    std::string_view title;
    std::string_view explanation;
    CategoryGroup group;
    Safety safety;
    std::string_view safety_reason;
    const char* approximate_reason;
    std::optional<CleanMethod> method;  // absent: never cleaned
    bool per_item;
    const char* clean_title;
    const char* clean_note;
    const char* manage_title;
    const char* manage_command;
    const char* manage_url;
    Traits traits{};
};

// All 13 rows in catalog order.
const std::vector<Row>& rows();

// How the system clears one of its places: a sentence naming who does, with
// "{}" where the quoted command goes, and the command (without "sudo"), or
// none where no command clears exactly that place.
struct SystemClean {
    const char* reason;
    const char* command;
};
// The command as the person who runs Halvora types it: through sudo unless root.
std::optional<std::string> system_command(const SystemClean& clean, bool root);
// The sentence with that command in it.
std::string system_reason(const SystemClean& clean, bool root);
// The places the system clears with a tool of its own.
extern const SystemClean kJournal, kRotatedLogs, kApt, kPacman, kDnf;
// What a category says first of items that are the system's.
inline constexpr const char* kSystemLead = "Halvora leaves the system\u2019s files alone.";
// What it says of the system's items no tool of the system names.
inline constexpr const char* kSystemReason = "The system\u2019s own tools manage the rest.";
// What such an item says of itself.
inline constexpr const char* kSystemNote = "The system manages this; Halvora leaves it alone.";
// What a category says of items that are root's or another user's, outside
// the system's places.
inline constexpr const char* kOthersReason =
    "Some of these files belong to root or another user: only they or an administrator can remove them.";
// The title of the action that copies a command.
inline constexpr const char* kCopyCommandTitle = "Copy Clean-up Command";
// The row with this id, or nullptr.
const Row* find_row(const CategoryId& id);
// The desktop's Trash's row (Traits::trash).
const Row& trash_row();
// The same, as an engine error for an id the catalog doesn't know.
Result<const Row*> row(const CategoryId& id);

// The user's base folders of a Linux desktop. An empty one stands for its
// default below the home folder.
struct Xdg {
    fs::path cache_home;   // $XDG_CACHE_HOME, else ~/.cache
    fs::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
    fs::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
    fs::path state_home;   // $XDG_STATE_HOME, else ~/.local/state

    // The variables that are set to absolute paths.
    static Xdg from_env();
};

struct Context {
    fs::path home;  // empty: no home is measured
    probe::Facts facts;
    // The caller says every folder may be read: one that refuses is kept by the system.
    bool reads_every_folder = false;
    bool system = false;
    Xdg xdg{};
    SystemPlaces places{};
    // The home, when the caller gave one inside a system place: its files are the caller's.
    fs::path sandbox{};
    // Who runs the measurement, and so what is never theirs.
    platform::os::Person person{};
};

// One item per entry of `folder` (only subfolders with `dirs_only`).
struct Children {
    fs::path folder;
    bool dirs_only = false;
    // A folder around `folder` that is claimed with it, because what else it
    // holds belongs with these items (a desktop Trash keeps a record of each
    // item beside them); empty for none.
    fs::path enclosing{};
    // Only the entries whose name ends with one of these (lower case; the
    // name's case is ignored); every entry when empty.
    std::vector<std::string_view> endings{};
    // Only the entries this user owns (a folder every user shares).
    bool own_only = false;
    // How the system clears this folder's entries, when it is the system's.
    const SystemClean* system_clean = nullptr;
    // Flatpak apps' folders (~/.var/app/<id>), titled by their apps' names.
    bool flatpak_apps = false;
    // Links are items too, each measured as the link itself (a Trash keeps the links it was given).
    bool links = false;
};
// One item made of a whole folder or file.
struct Folder {
    fs::path path;
    std::string title;
    std::vector<std::string> command;
    std::optional<std::string> detail;
    std::optional<std::string> note;
    // How the system clears it, when it is the system's.
    const SystemClean* system_clean = nullptr;
};
// One item made of several folders; `root` is listed among the category's paths.
struct Group {
    std::string id;
    std::string title;
    fs::path root;
    std::vector<fs::path> folders;
};
// One item whose facts are known already; nothing is walked.
struct Ready {
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> date;
    std::string id;
    std::string title;
    std::vector<std::string> command;
    std::optional<std::string> detail;
    std::optional<std::string> note;
};
// A place whose permissions keep this user from reading it.
struct Locked {
    std::string id;
    std::string title;
    fs::path path;
};

// A base folder that is a link Halvora doesn't follow: listed with the reason, never measured
// nor cleaned.
struct Aside {
    fs::path path;
    std::string title;
    std::string reason;
};

using Spec = std::variant<Children, Folder, Group, Ready, Locked, Aside>;

// The paths a spec claims: no other category counts them again.
std::vector<fs::path> claims(const Spec& spec);

struct Def {
    std::vector<Spec> specs;
    const Row* row;
};

// The definitions of one measurement, in catalog order (10 without `system`).
std::vector<Def> defs(const Context& ctx);
// Folders named `name` below `root`, at most `max_depth` levels down, sorted;
// a match is not searched further, links are neither entered nor matched.
std::vector<fs::path> find_dirs_named(const fs::path& root, std::string_view name, std::size_t max_depth);

// The user's folders as the catalog measures them. A base folder that the
// variables or user-dirs.dirs name is taken only when it is the person's own
// (own_folder): not "/", not the system's, not the home or above it, holding
// no other base folder and none of the person's user folders, and the person's
// by their rule (os/person.hpp); else its default stands, and the notes say so.
// A base folder that is a link stands for its target. Empty: none (no home, or
// the default isn't the person's own either).
struct Places {
    fs::path cache, data, config, state, downloads;
    // The person's user folders (Documents, Pictures, …) and secrets (~/.ssh, …).
    std::vector<fs::path> user;
    // Halvora's own folders: its data, settings, cache and state.
    std::vector<fs::path> halvora;
    std::vector<std::string> notes;
    // The cache and data folders' defaults where they are links to a folder that isn't the
    // person's own, with the reason: their categories list them.
    std::optional<Aside> cache_aside, data_aside;
    // The folders no item may be or hold: the base folders, the downloads and the user folders.
    std::vector<fs::path> personal() const;
};
Places places(const Context& ctx);
// The download folder a desktop's user-dirs.dirs text names ("$HOME/..." or an
// absolute path), or none.
std::optional<fs::path> download_dir(std::string_view user_dirs, const fs::path& home);
// The folders a Flatpak app's exported launcher may be found in, the
// person's installation first.
std::vector<fs::path> flatpak_exports(const Context& ctx);
// The name a Flatpak app's launcher gives it ("Name=" of its desktop entry),
// or none.
std::optional<std::string> flatpak_app_name(std::string_view app_id, const std::vector<fs::path>& exports);
// A place as a path of the home ("~/.config/Code"), else whole.
std::string home_path(const fs::path& path, const fs::path& home);
// A file name with its percent escapes ("%3a") decoded, as APT writes
// package versions; invalid escapes stay.
std::string percent_decoded(std::string_view name);
// Whether a name ends with one of `endings` (lower case), its case ignored.
bool ends_with_any(std::string_view name, const std::vector<std::string_view>& endings);

// Sorts paths component by component, byte order.
void sort_paths(std::vector<fs::path>& paths);

}  // namespace zelvar::storage::catalog
