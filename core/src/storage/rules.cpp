// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/rules.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "storage/fsutil.hpp"
#include "storage/walk.hpp"

namespace zelvar::storage {

namespace fs = std::filesystem;

namespace {

// The desktop's own data and its services' in ~/.local/share and ~/.cache:
// the person's stored passwords, the Flatpak installation, the desktop's
// records of files and its search indexes. Mail has its own category.
constexpr std::array<std::string_view, 30> kDesktopNames = {"flatpak",
                                                            "keyrings",
                                                            "gvfs-metadata",
                                                            "recently-used.xbel",
                                                            "applications",
                                                            "icons",
                                                            "mime",
                                                            "fonts",
                                                            "sounds",
                                                            "gnome-shell",
                                                            "gnome-settings-daemon",
                                                            "nautilus",
                                                            "tracker",
                                                            "tracker3",
                                                            "evolution",
                                                            "kwalletd",
                                                            "akonadi",
                                                            "baloo",
                                                            "kactivitymanagerd",
                                                            "Trash",
                                                            "xorg",
                                                            "sddm",
                                                            "dbus-1",
                                                            "systemd",
                                                            "desktop-directories",
                                                            "gnome-online-accounts",
                                                            "pipewire",
                                                            "wireplumber",
                                                            "plasmashell",
                                                            "kscreen"};

// Every refusal in guard() for a path that breaks its containment rules uses this message. The
// path goes through sanitize_utf8() because a file name on Linux may hold bytes that are not valid
// UTF-8, while the message is text.
error::Error outside(const fs::path& path) {
    return error::Error::permission_denied(json::sanitize_utf8(path.native()) +
                                           " is outside the folders this category covers, so it was left alone.");
}

// Whether `inner` lies inside `outer` (or equals it), component by component.
bool within(const fs::path& inner, const fs::path& outer, bool& equal) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        // Comparing whole components keeps look-alike names apart: "/u/.cache-old" is not inside
        // "/u/.cache", although one string starts with the other. Running out of `inner` first
        // means it is an ancestor of `outer`, not inside it.
        if (i == inner.end() || *i != *o) return false;
    }
    while (i != inner.end() && i->empty()) ++i;
    // Written only when the answer is true, so the caller must set `equal` beforehand.
    equal = i == inner.end();
    return true;
}

}  // namespace

std::optional<CleanInfo> clean_info(const catalog::Row& row) {
    // The method decides whether a category can be cleaned at all; choose() turns away a category
    // that has no CleanInfo.
    if (!row.method) return std::nullopt;
    CleanInfo c;
    c.method = *row.method;
    c.title = row.clean_title ? row.clean_title : "";
    c.per_item = row.per_item;
    c.moves_to_trash = c.method == CleanMethod::TrashItems;
    // Permanent is the exact opposite of going to the trash, so a method added later counts as
    // permanent unless it is TrashItems.
    c.permanent = !c.moves_to_trash;
    // This and the traits below are optional texts: an absent one leaves the field at its default.
    if (row.clean_note) c.note = row.clean_note;
    const catalog::Traits& t = row.traits;
    if (t.yours) c.yours = t.yours;
    if (t.confirm_title) c.confirm_title = t.confirm_title;
    if (t.confirm_button) c.confirm_button = t.confirm_button;
    return c;
}

// Copies the traits that describe the category itself. The confirmation texts go into CleanInfo
// through clean_info(), and the guard is read by cleanable().
void carry_traits(const catalog::Row& row, Category& category) {
    category.noun = row.traits.noun;
    category.remainder = row.traits.remainder;
    category.counted = row.traits.counted;
}

std::optional<Manage> manage(const catalog::Row& row) {
    // The title alone decides: a row with a command or a URL but no title yields nothing.
    if (!row.manage_title) return std::nullopt;
    Manage m;
    m.title = row.manage_title;
    if (row.manage_command) m.command = row.manage_command;
    if (row.manage_url) m.url = row.manage_url;
    return m;
}

std::string name_of(const fs::path& path) {
    const fs::path name = path.filename();
    // filename() is empty for "/" and also for a path that ends in a slash, such as "/a/b/"; the
    // whole text is returned then.
    if (name.empty() || name == "." || name == "..") return json::sanitize_utf8(path.native());
    return json::sanitize_utf8(name.native());
}

bool is_desktop_name(std::string_view name) {
    // The match is exact and case-sensitive: "Trash" is found, "trash" and "icons-old" are not.
    return std::find(kDesktopNames.begin(), kDesktopNames.end(), name) != kDesktopNames.end();
}

std::string desktop_note(std::string_view name) {
    if (name == "flatpak")
        return std::string(kDesktopNote) +
               " \u201cflatpak uninstall --unused\u201d removes the runtimes no installed app needs.";
    return kDesktopNote;
}

// Gives a path as written and, when it differs, with links resolved, so the checks below can test
// both. With `folder` set, a link in the last component is followed too: "/home/u/games" linking
// to "/usr/games" gives both paths.
std::vector<fs::path> forms_of(const fs::path& path, bool folder) {
    const fs::path written = path.lexically_normal();
    fs::path resolved = resolved_path(path);
    if (folder) {
        std::error_code ec;
        // weakly_canonical() resolves the part that exists and normalises the rest, so a folder
        // not created yet still gets a form. On an error the result of resolved_path() stands.
        const fs::path whole = fs::weakly_canonical(path, ec);
        if (!ec) resolved = whole;
    }
    if (resolved == written) return {written};
    return {written, resolved};
}

// Flattens the forms of several folders into one list, so a match on either spelling counts. Empty
// entries add nothing.
std::vector<fs::path> folder_forms(const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    for (const auto& f : folders)
        if (!f.empty())
            for (auto& form : forms_of(f, true)) out.push_back(std::move(form));
    return out;
}

bool in_system_place(const std::vector<fs::path>& forms, const SystemPlaces& places,
                     const std::vector<fs::path>& sandbox) {
    for (const fs::path& form : forms) {
        // The sandbox excuses only the form that lies in it. With a sandbox "/tmp/box" and the
        // forms "/tmp/box/a" and "/usr/a", the first is skipped but the second is still tested
        // against the system roots.
        if (std::any_of(sandbox.begin(), sandbox.end(), [&](const fs::path& s) { return path_within(form, s); }))
            continue;
        for (const auto& root : places.roots)
            if (path_within(form, root)) return true;
    }
    return false;
}

// Asks whether the path contains one of the folders; any_within() asks the reverse. For the form
// "/home" and the folder "/home/u" this is true and any_within() is false.
bool any_holds(const std::vector<fs::path>& forms, const std::vector<fs::path>& folders) {
    for (const fs::path& form : forms)
        for (const auto& f : folders)
            if (path_within(f, form)) return true;
    return false;
}

bool any_within(const std::vector<fs::path>& forms, const std::vector<fs::path>& folders) {
    for (const fs::path& form : forms)
        for (const auto& f : folders)
            if (path_within(form, f)) return true;
    return false;
}

bool is_system_place(const fs::path& path, const SystemPlaces& places, const fs::path& sandbox) {
    // An empty sandbox becomes an empty list, which excuses nothing.
    return in_system_place(forms_of(path), places, sandbox.empty() ? std::vector<fs::path>{} : forms_of(sandbox, true));
}

bool holds_any(const fs::path& path, const std::vector<fs::path>& folders) {
    return any_holds(forms_of(path), folder_forms(folders));
}

// True only when the folder passes every test in turn. Each test looks at all forms of the folder,
// so a harmless-looking link to a protected place is refused as well.
bool own_folder(const fs::path& folder, const SystemPlaces& places, const fs::path& home,
                const std::vector<fs::path>& keep, const fs::path& sandbox, const platform::os::Person* person) {
    if (folder.empty() || !folder.is_absolute()) return false;
    const std::vector<fs::path> forms = forms_of(folder, true);
    // Catches "/" itself and, through the resolved form, a link that leads to it.
    for (const fs::path& form : forms)
        if (!form.has_relative_path()) return false;  // "/"
    std::vector<fs::path> system(places.roots.begin(), places.roots.end());
    // Both directions matter: with "/usr/lib" as a root, any_holds() refuses "/usr", which
    // contains it, and in_system_place() refuses "/usr/lib/x", which lies in it. The sandbox
    // relaxes only the second test.
    if (any_holds(forms, folder_forms(system)) ||
        in_system_place(forms, places, sandbox.empty() ? std::vector<fs::path>{} : forms_of(sandbox, true)))
        return false;
    // Only a folder that contains the home is refused here; one further down inside it goes on to
    // the next tests.
    if (!home.empty() && any_holds(forms, folder_forms({home}))) return false;
    if (any_holds(forms, folder_forms(keep))) return false;
    // Without a person there is no ownership test and the earlier checks decide alone.
    return !person || person->owns(folder, home);
}

bool is_own_cache(const fs::path& path) {
    if (name_of(path) == kOwnCacheName) return true;
    const char* redirected = std::getenv("HALVORA_CACHE_DIR");
    // An empty variable counts as unset. normal() merges repeated slashes and drops a trailing
    // one, so "/x//cache/" equals "/x/cache".
    return redirected && *redirected &&
           walk::PathSet::normal(redirected) == walk::PathSet::normal(path.native());
}

bool cleanable(const catalog::Row& row, const Item& item) {
    if (!row.method || item.unreadable || row.safety == Safety::System) return false;
    // An item without a path gets an empty name, which matches none of the names tested below.
    const std::string name = item.path ? name_of(*item.path) : std::string();
    switch (row.traits.guard) {
        case catalog::Guard::Mail:
            if (item.title != "Attachments you opened") return false;
            break;
        case catalog::Guard::Caches:
            if (item.path && is_own_cache(*item.path)) return false;
            // Caches also keep the desktop's names, so the next case must run too.
            [[fallthrough]];
        case catalog::Guard::DesktopNames:
            if (is_desktop_name(name)) return false;
            break;
        case catalog::Guard::PackageStore:
            // A folder named "store" is refused as a plain path, but allowed when the item brings
            // its own command.
            if (name == "store" && item.command.empty()) return false;
            break;
        case catalog::Guard::None:
        case catalog::Guard::WholeTool:
            break;
    }
    // Cleaning with a tool needs a command on the item, unless the guard is WholeTool. So a Tool
    // row with guard None and no command gives false, while the same item under WholeTool gives
    // true.
    if (*row.method != CleanMethod::Tool || !item.command.empty()) return true;
    return row.traits.guard == catalog::Guard::WholeTool;
}

// Needs each item's `cleanable` flag to be set already. It sums reclaimable bytes, not full sizes.
void count_cleanable(Category& c) {
    std::uint64_t n = 0, bytes = 0;
    for (const auto& item : c.items)
        if (item.cleanable) {
            ++n;
            bytes += item.reclaimable;
        }
    c.cleanable_items = n;
    c.cleanable_size = bytes;
}

Result<std::vector<Item>> choose(const Category& category, const std::vector<std::string>& ids) {
    if (category.safety == Safety::System)
        return fail(error::Error::permission_denied("Halvora never deletes this: the system manages it."));
    if (!category.clean) return fail(error::Error::unsupported("This category can\u2019t be cleaned from here."));
    std::vector<Item> out;
    // Named items are all or nothing: one unknown or uncleanable id fails the whole request, and
    // no partial list is returned.
    if (!ids.empty()) {
        for (const auto& id : ids) {
            auto it = std::find_if(category.items.begin(), category.items.end(),
                                   [&](const Item& item) { return item.id == id; });
            if (it == category.items.end())
                return fail(error::Error::invalid_argument("\u201c" + id + "\u201d isn\u2019t in " + category.title +
                                                           " any more. Scan again."));
            if (!it->cleanable)
                return fail(
                    error::Error::permission_denied("\u201c" + it->title + "\u201d can\u2019t be cleaned from here."));
            out.push_back(*it);
        }
        return out;
    }
    // An empty id list means the whole category, which is not accepted where each item needs a
    // decision of its own.
    if (category.safety == Safety::Review || category.clean->per_item)
        return fail(error::Error::invalid_argument("Choose the items to remove first."));
    // Unlike a named item, one that can't be cleaned is passed over here without an error.
    for (const auto& item : category.items)
        if (item.cleanable) out.push_back(item);
    if (out.empty()) return fail(error::Error::invalid_argument("Nothing here can be cleaned."));
    return out;
}

Result<fs::path> guard(const fs::path& path, const std::vector<RootPath>& roots) {
    if (!path.is_absolute()) return fail(outside(path));
    // Must come before lexically_normal(), which would fold ".." away as text: "/a/link/../b"
    // becomes "/a/b", though the system would go through the link's target.
    for (const auto& c : path)
        if (c == "..") return fail(outside(path));
    // A trailing slash survives normalising and leaves no filename, so "/a/b/" is cut back to
    // "/a/b".
    fs::path trimmed = path.lexically_normal();
    while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    const fs::path last = trimmed.filename();
    if (last.empty() || last == "." || !trimmed.has_parent_path() || trimmed.parent_path() == trimmed)
        return fail(outside(path));
    std::error_code ec;
    // Resolving the parent exposes a link that leads out of the roots. The last component stays as
    // it is, so a link is judged as itself and not as its target.
    const fs::path parent = fs::canonical(trimmed.parent_path(), ec);
    if (ec) return fail(error::Error::from_io(ec, json::sanitize_utf8(trimmed.parent_path().native())));
    const fs::path resolved = parent / last;
    for (const auto& root : roots) {
        std::error_code rec;
        const fs::path canon = fs::canonical(root.path, rec);
        // A root that can't be resolved, for example because it doesn't exist, can't vouch for any
        // path.
        if (rec) continue;
        bool equal = false;
        if (!within(resolved, canon, equal)) continue;
        // A contents_only root allows what is in it but not itself. The loop goes on, since
        // another root may still cover the same path.
        if (!equal || !root.contents_only) return resolved;
    }
    return fail(outside(path));
}

}  // namespace zelvar::storage
