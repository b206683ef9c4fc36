// SPDX-License-Identifier: GPL-3.0-or-later
// Per-category measurement: plan the catalog's specs into items and walk roots,
// measure every root in one parallel walk, then build the categories.
#include "storage/measure.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "storage/catalog.hpp"
#include "storage/fsutil.hpp"
#include "storage/probe.hpp"
#include "storage/rules.hpp"
#include "storage/storage.hpp"
#include "storage/walk.hpp"

namespace zelvar::storage {

namespace fs = std::filesystem;

namespace {

// Caps only the list handed out: build cuts to this length as its last change to the items, after
// the totals and item_count are taken. With 350 items a category reports item_count 350 and lists
// 200.
constexpr std::size_t kMaxItems = 200;

// An item on its way from planning to build. With a bucket, its size, reclaimable and files stay
// unset until the walk has ended and build copies them in; without one, the item already carries
// its final figures or is marked unreadable.
struct Planned {
    Item item;
    std::shared_ptr<walk::Bucket> bucket;
    // How the system clears the item's place, when it is the system's.
    const catalog::SystemClean* system_clean = nullptr;
    bool flatpak_app = false;  // a Flatpak app's own folder
    bool aside = false;        // a base folder left alone: listed with its reason, never cleaned
};

// What one category gathers before the walk. `def` points into the definitions held by
// measure_categories, so that vector must outlive the plan and stay unresized. `roots` keeps
// native paths with their contents-only flag, `paths` the display texts, and `refused` counts the
// places that permissions closed during planning.
struct Plan {
    const catalog::Def* def;
    std::vector<Planned> items;
    std::vector<RootPath> roots;
    std::vector<std::string> paths;
    std::uint64_t refused = 0;
};

// Only a permission error counts as refused. Others, such as a folder that vanished between two
// calls, pass silently and don't make the category look locked.
bool refused_err(int err) { return err == EPERM || err == EACCES; }

// Turns catalog specs into items and walk roots without measuring any tree itself. It keeps
// references to the claimed set and the root list, so both must outlive it, and the root list may
// be handed to the walk only when planning is over.
class Planner {
public:
    Planner(const walk::PathSet& claimed, std::vector<walk::Root>& walk_roots)
        : claimed_(claimed), walk_roots_(walk_roots) {}

    void spec(Plan& plan, const catalog::Spec& s) {
        // One spec may add no item, one or many, so the flags below go to everything from this
        // index on.
        const std::size_t first = plan.items.size();
        std::visit([&](const auto& v) { add(plan, v); }, s);
        const auto* children = std::get_if<catalog::Children>(&s);
        const auto* folder = std::get_if<catalog::Folder>(&s);
        for (std::size_t i = first; i < plan.items.size(); ++i) {
            // Only Children and Folder specs name a system clean; items of the other kinds get
            // null, which build reads as "no tool named".
            plan.items[i].system_clean = children ? children->system_clean : folder ? folder->system_clean : nullptr;
            plan.items[i].flatpak_app = children && children->flatpak_apps;
        }
    }

private:
    void walked(Plan& plan, const fs::path& path, std::string title) {
        // The walk root and the planned item share this bucket: the workers add to it through the
        // root, and build reads it through the item.
        auto bucket = std::make_shared<walk::Bucket>();
        walk_roots_.push_back(walk::Root{path, bucket});
        Planned p;
        p.item.id = path_text(path);
        p.item.title = std::move(title);
        p.item.path = p.item.id;
        // If the path vanishes before this call, the item simply goes without this date, and the
        // walk deals with the missing root.
        if (auto st = lstat_of(path)) p.item.date = static_cast<std::int64_t>(st->st_mtim.tv_sec);
        p.item.size_known = true;
        p.bucket = std::move(bucket);
        plan.items.push_back(std::move(p));
    }

    // A link as an item of its own: what it takes, never what it points at.
    void link(Plan& plan, const fs::path& path, const struct stat& st) {
        Planned p;
        p.item.id = path_text(path);
        p.item.title = name_of(path);
        p.item.path = p.item.id;
        p.item.date = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks
        // make 4096 bytes. A short link may take 0 blocks.
        p.item.size = p.item.reclaimable = static_cast<std::uint64_t>(st.st_blocks) * 512;
        // Counting the link as one file keeps it listed even at 0 bytes, since build drops items
        // with neither size nor files.
        p.item.files = 1;
        p.item.size_known = true;
        plan.items.push_back(std::move(p));
    }

    // Steps shared by listed folders: the folder's entries that become items,
    // narrowed by the listing's filters.
    void entries(Plan& plan, const std::vector<fs::path>& list, const catalog::Children& filter) {
        for (const auto& entry : list) {
            // A path claimed by some spec is left to that spec; listing it here too would count
            // its bytes twice.
            if (claimed_.contains(entry)) continue;
            auto st = lstat_of(entry);
            if (!st) continue;
            if (S_ISLNK(st->st_mode)) {
                if (filter.links) link(plan, entry, *st);
                continue;
            }
            const bool dir = S_ISDIR(st->st_mode);
            // With dirs_only only folders pass; otherwise folders and regular files do, while
            // sockets, pipes and device nodes are left out.
            if (filter.dirs_only ? !dir : !(dir || S_ISREG(st->st_mode))) continue;
            const std::string name = entry.filename().native();
            if (name == ".DS_Store" || name == ".localized") continue;
            if (!filter.endings.empty() && !catalog::ends_with_any(name, filter.endings)) continue;
            if (filter.own_only && st->st_uid != ::getuid()) continue;
            walked(plan, entry, name_of(entry));
        }
    }

    // Steps 1 to 4 of a listed folder; the listing, or none.
    std::optional<std::vector<fs::path>> open_listed(Plan& plan, const fs::path& folder) {
        // lstat doesn't follow a link, so a link standing where the folder is expected isn't
        // listed, and what it points at isn't attributed to this category.
        auto st = lstat_of(folder);
        if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
        // Recorded before the listing is tried, so a folder that refuses to open still appears
        // among the category's paths. The true flag says the folder itself isn't part of the
        // category, only what lies in it.
        plan.roots.push_back({folder.native(), true});
        plan.paths.push_back(path_text(folder));
        auto list = sorted_entries(folder);
        if (!list) {
            if (refused_err(list.error())) ++plan.refused;
            return std::nullopt;
        }
        return std::move(*list);
    }

    void add(Plan& plan, const catalog::Children& c) {
        if (auto list = open_listed(plan, c.folder)) entries(plan, *list, c);
    }

    void add(Plan& plan, const catalog::Folder& f) {
        auto st = lstat_of(f.path);
        // A missing path or a link adds nothing at all, not even a path. A regular file is
        // accepted and is walked as a root of its own.
        if (!st || S_ISLNK(st->st_mode)) return;
        plan.roots.push_back({f.path.native(), false});
        plan.paths.push_back(path_text(f.path));
        if (S_ISDIR(st->st_mode)) {
            // Opened only to learn whether it can be read, as lstat succeeds on a folder whose
            // contents are closed to the user. O_NOFOLLOW makes the open fail if a link took the
            // folder's place since the lstat.
            const int fd = ::open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                const int err = errno;
                // A refused folder becomes an unreadable item with no bucket, so it isn't walked
                // and the refusal is counted once, here. After any other error no item is added.
                if (refused_err(err)) {
                    Planned p;
                    p.item.id = path_text(f.path);
                    p.item.path = p.item.id;
                    p.item.title = f.title;
                    p.item.unreadable = true;
                    plan.items.push_back(std::move(p));
                    ++plan.refused;
                }
                return;
            }
            ::close(fd);
        }
        walked(plan, f.path, f.title);
        // walked has just appended this item, so back() is the one to complete; the reference
        // holds only until the next push_back.
        Item& item = plan.items.back().item;
        item.detail = f.detail;
        item.command = f.command;
        item.note = f.note;
    }

    void add(Plan& plan, const catalog::Group& g) {
        plan.paths.push_back(path_text(g.root));
        // One bucket serves every folder of the group, so their counters add up to a single item:
        // folders of 3 MB and 5 MB show as one of 8 MB. If none of the folders exists the bucket
        // stays at zero and build drops the item.
        auto bucket = std::make_shared<walk::Bucket>();
        for (const auto& folder : g.folders) {
            auto st = lstat_of(folder);
            if (st && S_ISDIR(st->st_mode)) walk_roots_.push_back(walk::Root{folder, bucket});
        }
        Planned p;
        p.item.id = g.id;
        p.item.title = g.title;
        p.item.path = path_text(g.root);
        p.item.size_known = true;
        p.bucket = std::move(bucket);
        plan.items.push_back(std::move(p));
    }

    void add(Plan& plan, const catalog::Ready& r) {
        Planned p;
        p.item.id = r.id;
        p.item.title = r.title;
        p.item.detail = r.detail;
        p.item.note = r.note;
        p.item.date = r.date;
        // A missing size is stored as 0 but with size_known false. That keeps build from dropping
        // the item as empty, and it marks the category as approximate.
        p.item.size = r.size.value_or(0);
        p.item.reclaimable = p.item.size;
        p.item.size_known = r.size.has_value();
        p.item.command = r.command;
        plan.items.push_back(std::move(p));
    }

    void add(Plan& plan, const catalog::Aside& a) {
        plan.paths.push_back(path_text(a.path));
        Planned p;
        p.item.id = path_text(a.path);
        p.item.title = a.title;
        p.item.path = p.item.id;
        p.item.note = a.reason;
        // The zero size counts as known, so an item set aside doesn't make the category
        // approximate; the `aside` flag is what keeps build from dropping it as empty.
        p.item.size_known = true;
        p.aside = true;
        plan.items.push_back(std::move(p));
    }

    void add(Plan& plan, const catalog::Locked& l) {
        const fs::path parent = l.path.parent_path();
        struct stat st {};
        // The place is listed as locked only when its parent can be reached, so a system without
        // that parent shows no locked item. The place itself isn't opened: it is reported as
        // unreadable and counted as refused straight away.
        const bool parent_ok = !parent.empty() && ::stat(parent.c_str(), &st) == 0;
        if (!parent_ok) return;
        plan.paths.push_back(path_text(l.path));
        Planned p;
        p.item.id = l.id;
        p.item.title = l.title;
        p.item.path = path_text(l.path);
        p.item.unreadable = true;
        plan.items.push_back(std::move(p));
        ++plan.refused;
    }

    const walk::PathSet& claimed_;
    std::vector<walk::Root>& walk_roots_;
};

// Needs item.path to be set, which build checks before the call. The branches exclude each other,
// so a remainder category gets its path as title and skips both the desktop notes and the package
// names.
void adjust(const catalog::Traits& traits, Item& item, const fs::path& home) {
    const fs::path path(*item.path);
    const std::string name = name_of(path);
    if (traits.remainder) {
        item.title = catalog::home_path(path, home);
    } else if (traits.guard == catalog::Guard::DesktopNames || traits.guard == catalog::Guard::Caches) {
        if (is_desktop_name(name)) item.note = desktop_note(name);
    } else if (traits.package_names) {
        // APT writes a version's epoch colon as "%3a".
        if (catalog::ends_with_any(name, {".deb"})) item.title = catalog::percent_decoded(item.title);
    }
}

// A Flatpak app's folder, titled by its app where its launcher names it.
void flatpak_app(Item& item, const std::vector<fs::path>& exports) {
    // The title, taken from the folder's name during planning, serves as the app's id. It moves to
    // the detail only if a readable name is found; otherwise it stays the title.
    const std::string id = item.title;
    if (auto name = catalog::flatpak_app_name(id, exports)) {
        item.title = *name;
        item.detail = id;
    }
    item.note = "Its settings and saved data go with it.";
}

}  // namespace

// Removing an entry needs write and search permission on its parent, not on the entry. Ownership
// is asked for as well, because the access check doesn't tell of a sticky folder, where others'
// entries can't be removed even though the folder is writable. A path that can't be looked up, or
// one with refused content, gives false.
bool may_remove(const fs::path& path, bool refused_inside) {
    if (refused_inside) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // The effective user is compared here and AT_EACCESS asks for the same one below, so both
    // tests speak of the identity the kernel would use for the removal.
    const uid_t me = ::geteuid();
    if (me != 0 && st.st_uid != me) return false;
    const fs::path parent = path.parent_path();
    return !parent.empty() && ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Finds the files this process holds open by reading the links in /proc/self/fd. If that folder
// can't be listed the result is empty. The listing's own descriptor may be gone by the time its
// link is read; the error code then skips it.
std::vector<fs::path> open_files() {
    std::vector<fs::path> out;
    auto fds = sorted_entries("/proc/self/fd");
    if (!fds) return out;
    for (const auto& fd : *fds) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd, ec);
        // Pipes, sockets and the kernel's own files aren't files of a folder a category lists.
        if (ec || !target.is_absolute() || target.native().ends_with(" (deleted)")) continue;
        if (path_within(target, "/dev") || path_within(target, "/proc") || path_within(target, "/sys")) continue;
        out.push_back(target);
    }
    return out;
}

Guards guards_of(const catalog::Context& ctx) {
    // The braces fill the members by position: the places first, the open files second and the
    // rest empty until the lines below, so reordering the fields of Guards would break this.
    Guards g{catalog::places(ctx), open_files(), {}, {}, {}, {}, {}};
    g.halvora = folder_forms(g.at.halvora);
    for (const auto& form : g.halvora)
        if (lstat_of(form)) g.halvora_there.push_back(form);
    g.open_files = folder_forms(g.open);
    std::vector<fs::path> personal = g.at.personal();
    personal.push_back(ctx.home);
    g.personal = folder_forms(personal);
    g.sandbox = folder_forms({ctx.sandbox});
    return g;
}

// The first test that matches wins, so the order decides both the note shown and how build treats
// the item: a system place is answered before account and volume are asked about, and only System
// items get a system clean. Keeper::Holds is not returned here, as it takes the walk's mount
// count; build adds it when this gives None.
Keeper kept_by(const fs::path& path, const catalog::Context& ctx, const Guards& guards) {
    const std::vector<fs::path> forms = forms_of(path);
    if (any_within(forms, guards.halvora)) return Keeper::Halvora;
    if (any_holds(forms, guards.open_files)) return Keeper::Open;
    if (in_system_place(forms, ctx.places, guards.sandbox)) return Keeper::System;
    switch (ctx.person.beyond(path, ctx.home)) {
        case platform::os::Beyond::Account: return Keeper::Account;
        case platform::os::Beyond::Volume: return Keeper::Volume;
        case platform::os::Beyond::None: break;
    }
    if (any_holds(forms, guards.halvora_there)) return Keeper::HoldsHalvora;
    if (any_holds(forms, guards.personal)) return Keeper::Person;
    return Keeper::None;
}

const char* keeper_note(Keeper keeper) {
    switch (keeper) {
        case Keeper::Halvora: return kOwnDataNote;
        case Keeper::HoldsHalvora: return kHoldsOwnDataNote;
        case Keeper::Open: return kOpenNote;
        case Keeper::System: return catalog::kSystemNote;
        case Keeper::Account: return kAccountNote;
        case Keeper::Volume: return kVolumeNote;
        case Keeper::Holds: return kHoldsVolumeNote;
        case Keeper::Person: return kPersonNote;
        case Keeper::None: break;
    }
    return "";
}

// The XDG variables are read only when a home is known and they describe it; otherwise the
// defaults apply, so a home given by the caller isn't measured through another home's folders. The
// sandbox path is that home when it lies inside a system place, and empty otherwise.
catalog::Context context(const Storage& storage, const probe::Facts& facts, bool reads_every_folder) {
    const fs::path home = storage.home();
    return catalog::Context{home,
                            facts,
                            reads_every_folder,
                            storage.system(),
                            home.empty() || !storage.follows_xdg() ? catalog::Xdg{} : catalog::Xdg::from_env(),
                            storage.places(),
                            storage.sandbox() ? home : fs::path(),
                            platform::os::Person::current(storage.accounts())};
}

namespace {

// The items of a category that a clean leaves: the system's, with how the
// system clears them, and those of root or another user.
struct Held {
    // Compared by address and kept in the order first met, so ten items sharing one system clean
    // give one sentence.
    std::vector<const catalog::SystemClean*> cleans;
    bool system = false;  // the system's, with no tool of its named
    bool others = false;

    void add_system(const catalog::SystemClean* clean) {
        if (!clean)
            system = true;
        else if (std::find(cleans.begin(), cleans.end(), clean) == cleans.end())
            cleans.push_back(clean);
    }
    bool any() const { return system || others || !cleans.empty(); }
};

// Held items stay in the category, which says who can clear them and how;
// with nothing in it Halvora may remove, it is no longer safe to delete.
void held_by_others(Category& c, const Held& held, bool root) {
    // Must run after build has set c.clean and c.manage, since both steer it: with something
    // cleanable the sentences are appended to the catalog's reason, without it they replace the
    // reason and the category turns to Safety::System.
    std::string reason;
    auto add = [&](const std::string& sentence) { reason += (reason.empty() ? "" : " ") + sentence; };
    if (held.system || !held.cleans.empty()) add(catalog::kSystemLead);
    for (const auto* s : held.cleans) add(catalog::system_reason(*s, root));
    if (held.system) add(catalog::kSystemReason);
    if (held.others) add(catalog::kOthersReason);
    if (c.clean) {
        c.safety_reason += " " + reason;
    } else {
        c.safety = Safety::System;
        c.safety_title = safety_title(Safety::System);
        c.safety_reason = std::move(reason);
    }
    // A manage action from the catalog takes precedence. Otherwise the first held clean that has a
    // command supplies one to copy.
    if (c.manage) return;
    for (const auto* s : held.cleans)
        if (auto command = catalog::system_command(*s, root)) {
            c.manage = Manage{catalog::kCopyCommandTitle, std::move(command), std::nullopt};
            break;
        }
}

// Runs once the walk has returned, when the buckets no longer change. It moves items, paths and
// roots out of the plan, so a plan can be built only once. Figures are gathered first, then each
// item's cleanability is settled, then order, status and totals.
Measured build(Plan& plan, const catalog::Context& ctx, const Guards& guards,
               const std::vector<fs::path>& flatpak_exports) {
    const fs::path& home = ctx.home;
    const bool root = ::geteuid() == 0;
    std::uint64_t size = 0, reclaimable = 0, files = 0, refused = plan.refused;
    std::vector<Planned*> kept;
    for (auto& p : plan.items) {
        Item& item = p.item;
        if (p.bucket) {
            item.size = p.bucket->size.load();
            item.reclaimable = p.bucket->reclaimable.load();
            item.files = p.bucket->files.load();
            files += item.files;
            // Added before the test for empty items, so a folder that showed nothing because its
            // inside was refused still leaves its mark on the category's status.
            refused += p.bucket->denied.load();
        }
        size += item.size;
        reclaimable += item.reclaimable;
        // An empty folder is no item; one whose content is another mount is, held by it.
        const bool holds_mount = p.bucket && p.bucket->mounts.load() != 0;
        // An item of unknown size fails the first condition and is therefore kept, although its
        // size reads 0.
        if (item.size_known && item.size == 0 && item.files == 0 && !item.unreadable && !p.aside && !holds_mount)
            continue;
        // The pointers stay valid because plan.items isn't resized from here on.
        kept.push_back(&p);
    }
    const catalog::Row& row = *plan.def->row;

    Category c;
    c.id = row.id;
    c.title = row.title;
    c.explanation = row.explanation;
    c.group = row.group;
    c.safety = row.safety;
    c.safety_title = safety_title(row.safety);
    c.safety_reason = row.safety_reason;
    carry_traits(row, c);

    bool some_unknown = false;
    std::vector<HeldByMount> holding;
    Held held;
    std::uint64_t cleanable_items = 0, cleanable_size = 0, kept_size = 0;
    for (Planned* p : kept) {
        Item& item = p->item;
        // Items set aside go in before any rule on cleaning is applied, so they keep the note
        // given in planning.
        if (p->aside) {
            c.items.push_back(std::move(item));
            continue;
        }
        if (item.path) adjust(row.traits, item, home);
        if (p->flatpak_app) flatpak_app(item, flatpak_exports);
        // The catalog's rule gives the starting answer, and the steps below only ever turn true
        // into false.
        item.cleanable = cleanable(row, item);
        // An item without a path, such as a ready-made or grouped one with only an id, has no
        // place to test, so the guards can't hold it.
        Keeper keeper = item.path ? kept_by(*item.path, ctx, guards) : Keeper::None;
        // Only the walk sees what an item holds: a mount met anywhere below it.
        if (keeper == Keeper::None && p->bucket && p->bucket->mounts.load() != 0) {
            keeper = Keeper::Holds;
            if (item.cleanable)
                holding.push_back({item.id, path_text(p->bucket->first_mount()), p->bucket->mounts.load()});
        }
        if (keeper == Keeper::System) {
            // The system's places are shown, never cleaned, whoever runs Halvora.
            if (item.cleanable || p->system_clean) {
                held.add_system(p->system_clean);
                if (!item.note)
                    item.note = p->system_clean ? catalog::system_reason(*p->system_clean, root) : catalog::kSystemNote;
            }
            item.cleanable = false;
            // The item's full size is counted here, not its reclaimable part, and also when the
            // catalog's rule wouldn't have offered it.
            kept_size += item.size;
        } else if (keeper != Keeper::None) {
            // Halvora's own files say so wherever they are listed, and so does a folder holding another
            // mount, whose size leaves that out, unless it says something of its own; a folder of the
            // person's, another account's or another volume's only where it would otherwise have been
            // offered.
            if (keeper == Keeper::Halvora || keeper == Keeper::Open || item.cleanable ||
                (keeper == Keeper::Holds && !item.note))
                item.note = keeper_note(keeper);
            item.cleanable = false;
        } else if (item.cleanable && item.path && (home.empty() || !path_within(*item.path, home))) {
            // Elsewhere, only what the user may remove whole.
            item.cleanable = may_remove(*item.path, p->bucket && p->bucket->denied.load() != 0);
            if (!item.cleanable) {
                held.others = true;
                kept_size += item.size;
            }
        }
        if (item.cleanable) {
            ++cleanable_items;
            // Uses reclaimable, what a clean would free, which is less than the size when blocks
            // are shared with other files.
            cleanable_size += item.reclaimable;
        }
        if (!item.size_known) some_unknown = true;
        c.items.push_back(std::move(item));
    }
    c.cleanable_items = cleanable_items;
    c.cleanable_size = cleanable_size;
    // A category the system keeps as a whole (swap, temporary files) is the system's already.
    if (kept_size > 0 && row.safety != Safety::System) c.kept_size = kept_size;
    // Sorted through an index: a folder may hold hundreds of thousands of items.
    std::vector<std::size_t> order(c.items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto larger = [](const Item& a, const Item& b) {
        // Largest first, with equal sizes ordered by title; items equal in both keep their
        // planning order through the stable sort.
        if (a.size != b.size) return a.size > b.size;
        return a.title < b.title;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return larger(c.items[x], c.items[y]); });
    std::vector<Item> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(c.items[i]));
    c.items = std::move(sorted);
    c.size_known =
        std::any_of(c.items.begin(), c.items.end(), [](const Item& i) { return i.size_known && !i.unreadable; });
    // A category whose folders are there but hold nothing measures 0 bytes.
    if (c.items.empty() && refused == 0 && !plan.paths.empty()) c.size_known = true;
    // Nothing could be listed but something was refused, so one unreadable item stands for the
    // category. It must be added before the count below: with it, one locked item out of one gives
    // Unreadable, where an empty list would give Partial.
    if (c.items.empty() && refused != 0) {
        Item locked;
        locked.id = std::string(row.id.word()) + ":locked";
        locked.title = row.title;
        locked.unreadable = true;
        c.items.push_back(std::move(locked));
    }
    const auto locked_items = static_cast<std::size_t>(
        std::count_if(c.items.begin(), c.items.end(), [](const Item& i) { return i.unreadable; }));
    if (!c.items.empty() && locked_items == c.items.size()) {
        c.status = Status::Unreadable;
        // Reached only when every item is unreadable. One unreadable item out of three gives
        // Partial, and so does a refusal met inside items that were otherwise measured.
        c.status_note = "Needs read permission to measure.";
    } else if (locked_items > 0 || refused != 0) {
        c.status = Status::Partial;
        c.status_note = ctx.reads_every_folder ? "The system protects some folders here; they weren\u2019t measured."
                                               : "Some folders need read permission to measure.";
    }
    auto reason = [&]() -> std::optional<std::string> {
        if (row.approximate_reason) return std::string(row.approximate_reason);
        return std::nullopt;
    };
    if (some_unknown) {
        c.approximate = true;
        c.approximate_reason = reason();
    }
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // number if reclaimable were ever the larger.
    const std::uint64_t shared = size > reclaimable ? size - reclaimable : 0;
    // More than about one percent of shared blocks makes the size approximate. For 1000 bytes the
    // limit is 10: 5 shared bytes leave it exact, 20 don't. Below 100 bytes the division gives 0,
    // so one shared byte is enough.
    if (size != 0 && size / 100 < shared) {
        c.approximate = true;
        c.approximate_reason = reason().value_or(catalog::kSharedReason);
    }
    if (std::any_of(c.items.begin(), c.items.end(), [](const Item& i) { return i.cleanable; }))
        c.clean = clean_info(row);
    c.manage = manage(row);
    // Comes after clean and manage are filled in, because it reads both to decide whether to add
    // to them or stand in for them.
    if (held.any()) held_by_others(c, held, root);
    std::unordered_set<std::string> seen;
    for (auto& p : plan.paths)
        if (seen.insert(p).second) c.paths.push_back(std::move(p));
    // Taken before the cut below, so it tells how many items there are and not how many are
    // listed.
    c.item_count = c.items.size();
    // What a clean may remove is listed ahead of what it leaves, each part largest first, so a
    // person's small downloads stay in sight, and choosable, beside root's hundreds of packages.
    std::stable_partition(c.items.begin(), c.items.end(), [](const Item& i) { return i.cleanable; });
    // The cut follows the partition, so items a clean leaves go first. With more than 200
    // cleanable items it is the smallest of those that drop off the list, though cleanable_items
    // still counts them.
    if (c.items.size() > kMaxItems) c.items.resize(kMaxItems);
    c.size = size;
    c.reclaimable = reclaimable;
    c.files = files;
    return Measured{std::move(c), std::move(plan.roots), std::move(holding)};
}

}  // namespace

std::vector<Measured> measure_categories(const catalog::Context& ctx, std::uint64_t threads,
                                         const std::optional<CategoryId>& only, const ProgressFn& progress,
                                         Claims* claims_out) {
    // Before the walk opens anything: what this process holds open is Halvora's own.
    const Guards guards = guards_of(ctx);
    // The plans point into this vector, so it has to stay unchanged until the last build is done.
    const std::vector<catalog::Def> definitions = catalog::defs(ctx);
    walk::PathSet claimed;
    std::vector<fs::path> all;
    for (const auto& d : definitions)
        for (const auto& s : d.specs)
            for (auto& p : catalog::claims(s)) {
                // Claims are gathered from every definition, even when only one category is asked
                // for, so a category measured alone has the same borders as in a full scan. The
                // insert must precede the move below, which empties the path.
                claimed.insert(p);
                all.push_back(std::move(p));
            }
    // The caller may pass null when it has no use for the claimed paths.
    if (claims_out) claims_out->paths = std::move(all);

    std::vector<walk::Root> roots;
    std::vector<Plan> plans;
    Planner planner(claimed, roots);
    for (const auto& d : definitions) {
        if (only && d.row->id != *only) continue;
        Plan plan{&d, {}, {}, {}, 0};
        for (const auto& s : d.specs) planner.spec(plan, s);
        plans.push_back(std::move(plan));
    }
    // The claimed paths are left out of every tree unless they are roots themselves, so a claimed
    // folder deep inside another item counts only towards its own. The call blocks until its
    // threads have ended, which is what lets build read the buckets.
    walk::measure(std::move(roots), claimed, static_cast<std::size_t>(std::min<std::uint64_t>(threads, SIZE_MAX)),
                  [&](std::uint64_t files) {
                      // May run on the walk's progress thread, so the callback mustn't assume the
                      // caller's thread. An empty callback is skipped.
                      if (progress) progress(ScanProgress{"measuring", files, std::nullopt});
                  });
    const std::vector<fs::path> exports = catalog::flatpak_exports(ctx);
    std::vector<Measured> out;
    out.reserve(plans.size());
    for (auto& plan : plans) out.push_back(build(plan, ctx, guards, exports));
    return out;
}

std::vector<Measured> Storage::measure(const probe::Facts& facts, bool reads_every_folder,
                                       const std::optional<CategoryId>& only, const ProgressFn& progress) const {
    return measure_categories(context(*this, facts, reads_every_folder), threads_, only, progress, nullptr);
}

}  // namespace zelvar::storage
