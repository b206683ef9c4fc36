// SPDX-License-Identifier: GPL-3.0-or-later
// The catalog's constant rows and the builder that pairs them with the places
// of this machine.
#include "storage/catalog.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "storage/fsutil.hpp"
#include "storage/rules.hpp"
#include "support/text.hpp"
#include "storage/walk.hpp"

namespace zelvar::storage::catalog {

namespace {

using CM = CleanMethod;
using S = Safety;
using K = CategoryKind;
using G = GroupKind;

// Where each row's files lie on this machine (below the rows).
void containers_places(Gathering&);
// Declared ahead because kRows stores their addresses, while their bodies use Gathering, which is
// defined further down.
void package_caches_places(Gathering&);
void android_places(Gathering&);
void user_caches_places(Gathering&);
void logs_places(Gathering&);
void trash_places(Gathering&);
void installers_places(Gathering&);
void mail_places(Gathering&);
void app_data_places(Gathering&);
void developer_tools_places(Gathering&);
void swap_places(Gathering&);
void temporary_places(Gathering&);
void other_places(Gathering&);

// The kinds of files System Data explains, in the order it lists them.
const std::vector<Row> kRows = {
    {K::Containers, "Containers and virtual machines",
     "Images, containers and volumes of Docker and Podman, and the disk images of your virtual machines.", G::Developer,
     S::Review,
     "Deleting these files by hand loses every container, image, volume or machine in them. Clean up with the tool "
     "instead.",
     nullptr, std::nullopt, false, nullptr, nullptr, "Copy Clean-up Command", "docker system prune", nullptr,
     {.places = containers_places}},
    {K::PackageCaches, "Developer package caches",
     "Packages npm, pip, Cargo, Go and other developer tools downloaded, kept so installs are faster.", G::Developer,
     S::Rebuilds, "They download again when a project needs them.", nullptr, CM::DeleteContents, false,
     "Delete Package Caches", "Don\u2019t run installs or builds while they\u2019re deleted.", nullptr, nullptr,
     nullptr, {.places = package_caches_places, .guard = Guard::PackageStore, .yours = "your package caches"}},
    {K::Android, "Android SDK and emulators",
     "The Android SDK, its system images and the virtual devices Android Studio made.", G::Developer, S::Review,
     "Projects may still need them. Android Studio\u2019s SDK Manager downloads them again.", nullptr, CM::TrashItems,
     true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.places = android_places}},
    {K::UserCaches, "App caches", "Files apps keep in your cache folder (~/.cache) so they start and load faster.",
     G::Caches, S::Rebuilds, "Apps download or make them again when needed.", nullptr, CM::DeleteContents, false,
     "Delete Caches",
     "Quit apps first: open apps may rebuild their caches at once. Halvora\u2019s own cache is left alone.", nullptr,
     nullptr, nullptr, {.places = user_caches_places, .guard = Guard::Caches, .yours = "your app caches"}},
    {K::Logs, "System and app logs",
     "Records of what the system and your apps did: the system\u2019s logs and journal in /var/log, and your own in "
     "your home folder.",
     G::Caches, S::Safe, "Only useful for troubleshooting; programs start new ones.", nullptr, CM::DeleteContents,
     false, "Delete Logs", nullptr, nullptr, nullptr, nullptr, {.places = logs_places, .yours = "your app logs"}},
    {K::Trash, "Trash", "Files you deleted. They take space until the Trash is emptied.", G::Files, S::Safe,
     "You deleted them already. Emptying the Trash removes them for good.", nullptr, CM::DeleteItems, false,
     "Empty Trash", "This can\u2019t be undone.", nullptr, nullptr, nullptr,
     {.places = trash_places, .confirm_title = "Empty the Trash?", .confirm_button = "Empty Trash", .trash = true}},
    {K::Installers, "Downloaded packages and installers",
     "Packages, installers and disk images you downloaded (.deb, .rpm, AppImage, .iso and the like), and the "
     "packages APT, DNF or pacman downloaded to install software.",
     G::Files, S::Review,
     "An installer you downloaded may be your only copy; keep it if you need it again. The package manager "
     "downloads its packages again when needed.",
     nullptr, CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr,
     {.places = installers_places, .noun = "file", .package_names = true}},
    {K::Mail, "Mail kept on this computer",
     "Messages and attachments your mail program (Thunderbird, Evolution) keeps on this computer.", G::Files, S::Review,
     "Your mail program needs them. Remove messages and attachments in the mail program.", nullptr, CM::TrashItems,
     true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.places = mail_places, .guard = Guard::Mail}},
    {K::AppData, "App data",
     "Data apps keep in ~/.local/share, and Flatpak apps in ~/.var/app: game files, offline libraries, databases and "
     "settings.",
     G::Apps, S::Review, "Apps need it. Remove it from inside the app, or after uninstalling the app.", nullptr,
     CM::TrashItems, true, "Move to Trash", "Quit the app first.", nullptr, nullptr, nullptr,
     {.places = app_data_places, .guard = Guard::DesktopNames}},
    {K::DeveloperTools, "Developer tools",
     "Toolchains and language versions you installed in your home folder: Rust, Node.js, Python and SDKMAN! "
     "candidates.",
     G::System, S::Review,
     "Projects may still need them. Remove versions you don\u2019t use with their own manager (rustup, nvm, pyenv, "
     "sdk).",
     nullptr, std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr, {.places = developer_tools_places}},
    {K::SwapSleep, "Swap",
     "Disk space the system keeps for memory it moves out while apps need more than the computer has.", G::System,
     S::System,
     "Managed by the system. A swap file or partition keeps its size; an administrator can make it smaller.", nullptr,
     std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr, {.places = swap_places}},
    {K::Temporary, "Temporary files",
     "Files apps and the system use while they run, in /tmp and /var/tmp; only your own are listed.", G::System,
     S::System, "Managed by the system. Most are cleared when you restart.", nullptr, std::nullopt, false, nullptr,
     nullptr, nullptr, nullptr, nullptr, {.places = temporary_places}},
    {K::Other, "Other files in app folders",
     "Not explained: files in ~/.local and ~/.config that don\u2019t belong to a category above.", G::Other, S::Review,
     "Halvora doesn\u2019t know what these are. Look before you delete anything here.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr, {.places = other_places, .remainder = true}},
};

}  // namespace

// The system's own cleans of the places of its that are measured.
const SystemClean kJournal{
    "The system\u2019s journal is cleared by journalctl: {} removes what is older than two weeks.",
    "journalctl --vacuum-time=2weeks"};
// With no command, system_command returns nothing. The text has no "{}" either, so system_reason
// returns it as written.
const SystemClean kRotatedLogs{
    "The system\u2019s logs in /var/log are kept by logrotate, which removes old ones on its own; no command "
    "clears them.",
    nullptr};
// The "{}" stands where system_reason puts the command, with "sudo " in front unless the account
// is root.
const SystemClean kApt{"APT\u2019s downloaded packages are cleared by APT itself: {}.", "apt-get clean"};
const SystemClean kPacman{"pacman\u2019s downloaded packages are cleared by pacman itself: {}.", "pacman -Sc"};
const SystemClean kDnf{"DNF\u2019s downloaded packages are cleared by DNF itself: {}.", "dnf clean packages"};

// For kApt this gives "apt-get clean" to root and "sudo apt-get clean" to anyone else.
std::optional<std::string> system_command(const SystemClean& clean, bool root) {
    if (!clean.command) return std::nullopt;
    return (root ? std::string() : std::string("sudo ")) + clean.command;
}

std::string system_reason(const SystemClean& clean, bool root) {
    std::string text = clean.reason;
    // Only the first "{}" is replaced. A reason that has one needs a command, or the quotes around
    // it would be empty. For kPacman and an ordinary account the sentence ends in “sudo pacman
    // -Sc”.
    const auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, "\u201c" + system_command(clean, root).value_or("") + "\u201d");
    return text;
}

namespace {

constexpr const char* kPodmanNote =
    "Run \u201cpodman system prune\u201d to remove unused images and stopped containers.";
constexpr const char* kDockerNote =
    "Run \u201cdocker system prune\u201d to remove unused images and stopped containers.";

// The spec keeps the system_clean pointer without owning it, so it must point at something that
// outlives the spec, as the constants above do.
Folder folder(fs::path path, std::string title, std::optional<std::string> note = std::nullopt,
              const SystemClean* system_clean = nullptr) {
    return Folder{std::move(path), std::move(title), {}, std::nullopt, std::move(note), system_clean};
}

// A pnpm store, pruned by pnpm itself when it is installed.
Folder pnpm_store(const fs::path& store, const fs::path& home) {
    Folder f = folder(store, "pnpm store");
    // With the tool found, the command is a list of arguments that starts with its full path.
    // Without it the command stays unset, and the note tells the person what to run.
    if (auto pnpm = probe::find_tool("pnpm", home)) {
        f.command = {pnpm->string(), "store", "prune"};
        f.note = "Runs \u201cpnpm store prune\u201d: removes only packages no project uses.";
    } else {
        f.note = "Projects share these files. Run \u201cpnpm store prune\u201d in Terminal.";
    }
    return f;
}

// ---------------------------------------------------------------- places
//
// Where a Linux desktop keeps what each category stands for. A place joins
// its category only when it is there and no spec of the category names it
// already (a base folder moved by its variable may be its default too).

// A mail program's folders as one item; the program's own folder as locked
// when this user can't read it.
void mail_place(std::vector<Spec>& out, std::string id, std::string title, const fs::path& root,
                std::vector<fs::path> folders) {
    // lstat doesn't follow links, so a mail folder that is itself a link is passed over, as is a
    // missing one.
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Opening the folder is the test for reading it: lstat succeeds even on a folder whose
    // contents are closed to this user.
    if (DIR* d = ::opendir(root.c_str())) {
        ::closedir(d);
    } else {
        // errno is read straight after the failed opendir, before another call can change it. Only
        // a refusal of permission makes a locked item; any other failure leaves the program out.
        if (errno == EACCES || errno == EPERM) out.push_back(Locked{std::move(id), std::move(title), root});
        return;
    }
    if (!folders.empty()) out.push_back(Group{std::move(id), std::move(title), root, std::move(folders)});
}

// These specs go straight to out and not through Gathering::place, so mail_place checks for itself
// that the folder is there.
void linux_mail(const Places& at, const fs::path& h, std::vector<Spec>& out) {
    const std::pair<const char*, fs::path> profiles[] = {
        {"thunderbird", h / ".thunderbird"},
        {"thunderbird-snap", h / "snap/thunderbird/common/.thunderbird"},
        {"thunderbird-flatpak", h / ".var/app/org.mozilla.Thunderbird/.thunderbird"},
    };
    for (const auto& [id, root] : profiles) {
        // Each profile keeps local folders in "Mail" and server accounts in "ImapMail".
        std::vector<fs::path> found = find_dirs_named(root, "Mail", 2);
        // A depth of 2 reaches a folder inside a profile, such as
        // ".thunderbird/abc.default/ImapMail", and looks no deeper.
        for (auto& p : find_dirs_named(root, "ImapMail", 2)) found.push_back(std::move(p));
        // Each search returns its own sorted list, so the joined list has to be sorted again for a
        // steady order.
        sort_paths(found);
        mail_place(out, id, "Thunderbird mail", root, std::move(found));
    }
    // Evolution's copies of server mail in the cache folder are a cache: only
    // the mail kept on this computer is mail.
    std::vector<fs::path> evolution;
    // Without a data folder these paths are relative; defs drops such a spec afterwards by its
    // root.
    struct stat st {};
    const fs::path local = at.data / "evolution/mail";
    if (::lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) evolution.push_back(local);
    mail_place(out, "evolution", "Evolution mail", at.data / "evolution", std::move(evolution));
}

// Package files and disk images (a system's installer, to write to a stick) a user downloads,
// and the folders where package managers keep the packages they downloaded, with their endings.
const std::vector<std::string_view> kDownloadedPackages = {".deb", ".rpm", ".appimage", ".flatpakref",
                                                           ".run", ".iso", ".img"};
// Endings are written in lower case because ends_with_any lowers only the file name's letters
// before comparing.
const std::vector<std::string_view> kPacmanPackages = {".pkg.tar.zst", ".pkg.tar.xz", ".pkg.tar.gz", ".pkg.tar"};
const std::vector<std::string_view> kRpmPackages = {".rpm"};

}  // namespace

// One row's specs as one measurement gathers them.
struct Gathering {
    // A new Gathering is made for each row, so named spots repeats within one category only; two
    // categories may name the same folder.
    const Context& ctx;
    const Places& at;
    std::vector<Spec>& out;
    std::unordered_set<std::string> named{};

    const fs::path& home() const { return ctx.home; }
    // Adds a spec whose place is there and not named already.
    void place(Spec spec) {
        // The first claim is the spec's own place, and it alone is tested and remembered. A spec
        // that claims nothing is dropped here, which is why swap_places writes to out itself.
        const std::vector<fs::path> mine = claims(spec);
        struct stat st {};
        // The path must be absolute before lstat sees it, or a relative one would be looked up in
        // the current folder. A link counts as there even when its target is gone.
        if (mine.empty() || !mine.front().is_absolute() || ::lstat(mine.front().c_str(), &st) != 0) return;
        // The first spec to name a folder wins. With the default cache folder, "uv" comes up in
        // both lists of package_caches_places and is kept once.
        if (!named.insert(walk::PathSet::normal(mine.front().native())).second) return;
        out.push_back(std::move(spec));
    }
};

namespace {

void user_caches_places(Gathering& g) {
    // When places sets a linked cache folder aside, it leaves at.cache empty. place then refuses
    // this spec, and the Aside below is what the category shows.
    g.place(Children{g.at.cache, false});
    if (g.at.cache_aside) g.place(*g.at.cache_aside);
}

void package_caches_places(Gathering& g) {
    const fs::path& h = g.home();
    // Tools that keep their downloads in a folder of their own in the home, then those that
    // keep them in the cache folder.
    static const std::pair<const char*, const char*> kHomeCaches[] = {
        {".npm/_cacache", "npm"},
        {".bun/install/cache", "Bun"},
        {".cache/uv", "uv"},
        {".cargo/registry/cache", "Cargo downloads"},
        {".cargo/registry/src", "Cargo sources"},
        {".cargo/git/checkouts", "Cargo Git checkouts"},
        {".gradle/caches", "Gradle"},
        {".m2/repository", "Maven"},
        {"go/pkg/mod", "Go modules"},
    };
    // These paths hang from the home whatever the XDG variables say, so ".cache/uv" is still found
    // when the cache folder has been moved.
    for (const auto& [path, title] : kHomeCaches) g.place(folder(h / path, title));
    static const std::pair<const char*, const char*> kCaches[] = {
        {"pip", "pip"},
        {"yarn", "Yarn"},
        {"pnpm", "pnpm metadata"},
        {"go-build", "Go build cache"},
        {"composer", "Composer"},
        {"deno", "Deno"},
        {"node-gyp", "node-gyp"},
        {"ms-playwright", "Playwright browsers"},
        {"uv", "uv"},
        {"ccache", "ccache"},
    };
    // With no cache folder, the names alone make relative paths, which place refuses.
    for (const auto& [name, title] : kCaches) g.place(folder(g.at.cache / name, title));
    g.place(folder(h / ".ccache", "ccache"));
    g.place(folder(h / ".conda/pkgs", "Conda packages"));
    // The store is under the data folder, but the home is passed too, because the search for the
    // pnpm tool uses it.
    g.place(pnpm_store(g.at.data / "pnpm/store", h));
}

void trash_places(Gathering& g) {
    // The items come from "Trash/files", while the Trash around it is named as the enclosing
    // folder, so claims returns both. By the freedesktop layout, that takes in the "info" records
    // kept beside the files.
    g.place(Children{g.at.data / "Trash/files", false, g.at.data / "Trash", {}, false, nullptr, false, true});
}

// The state folder is searched three levels deep for "log" and for "logs", so
// "~/.local/state/app/logs" is found. Its title is that same short path, since the folder's name
// alone wouldn't tell one app from another.
void logs_places(Gathering& g) {
    const fs::path& h = g.home();
    g.place(folder(h / ".xsession-errors", ".xsession-errors"));
    g.place(folder(g.at.data / "xorg", "Xorg logs"));
    // Apps keep their logs among their state; only the log folders are logs.
    for (const char* name : {"log", "logs"})
        for (const auto& p : find_dirs_named(g.at.state, name, 3)) g.place(folder(p, home_path(p, h)));
    if (g.ctx.system) {
        // The journal has a command of its own; logrotate keeps the rest.
        g.place(folder("/var/log/journal", "System journal", std::nullopt, &kJournal));
        // The journal lies inside /var/log, yet both specs are kept, because place drops only a
        // folder already named, not one that encloses it.
        g.place(Children{"/var/log", false, {}, {}, false, &kRotatedLogs});
    }
}

void containers_places(Gathering& g) {
    const fs::path& h = g.home();
    g.place(folder(h / ".colima/_lima", "Colima",
                   "Run \u201cdocker system prune\u201d with Colima running. \u201ccolima delete\u201d removes "
                   "the whole virtual machine."));
    g.place(folder(h / ".lima", "Lima"));
    // This path is fixed below the home, while the next one follows the data folder. With the
    // default data folder this one lies inside the next, and both are kept because the paths
    // differ.
    g.place(folder(h / ".local/share/containers/podman/machine", "Podman", kPodmanNote));
    g.place(folder(g.at.data / "containers", "Podman containers and images", kPodmanNote));
    g.place(folder(g.at.data / "docker", "Docker (rootless)", kDockerNote));
    g.place(folder(g.at.data / "gnome-boxes/images", "GNOME Boxes"));
    g.place(folder(g.at.data / "libvirt/images", "libvirt disk images"));
    // These folders belong to the whole machine, so they are left out when the system's places are
    // off, as they are for a sandboxed home.
    if (g.ctx.system) {
        g.place(folder("/var/lib/docker", "Docker", kDockerNote));
        g.place(folder("/var/lib/containers", "Podman containers and images (all users)", kPodmanNote));
        g.place(folder("/var/lib/libvirt/images", "libvirt disk images (all users)"));
    }
}

void android_places(Gathering& g) {
    const fs::path& h = g.home();
    g.place(Children{h / ".android/avd", false});
    // The system images lie inside the SDK folder named next, but they get a spec of their own,
    // apart from the tools and platforms.
    g.place(Children{h / "Android/Sdk/system-images", true});
    g.place(folder(h / "Android/Sdk", "Android SDK tools and platforms"));
}

void app_data_places(Gathering& g) {
    // As with the caches, a data folder set aside leaves at.data empty, so just one of these two
    // specs is kept.
    g.place(Children{g.at.data, false});
    if (g.at.data_aside) g.place(*g.at.data_aside);
    // Flatpak keeps its apps' data in ~/.var/app whatever XDG_DATA_HOME says, so the path starts
    // from the home.
    g.place(Children{g.home() / ".var/app", false, {}, {}, false, nullptr, true});
}

void developer_tools_places(Gathering& g) {
    const fs::path& h = g.home();
    // Without a home these paths are relative and place refuses them, which leaves the category
    // empty.
    g.place(folder(h / ".rustup/toolchains", "Rust toolchains"));
    g.place(folder(h / ".nvm/versions", "Node.js versions (nvm)"));
    g.place(folder(h / ".pyenv/versions", "Python versions (pyenv)"));
    g.place(folder(h / ".sdkman/candidates", "SDKMAN! candidates"));
}

void swap_places(Gathering& g) {
    // Swap that is unknown and swap of zero are treated alike: no item is made.
    if (!g.ctx.facts.swap || *g.ctx.facts.swap == 0) return;
    Ready r;
    // The swap areas the kernel lists: space kept for memory, whether used or not.
    r.size = g.ctx.facts.swap;
    r.id = "swap";
    r.title = "Swap";
    r.detail = "Space kept for memory";
    // The item goes to out directly: it stands for no folder, so claims is empty for it and place
    // would drop it.
    g.out.push_back(std::move(r));
}

void installers_places(Gathering& g) {
    // Only names with one of the package endings are asked for, so the person's other downloads
    // don't join this category.
    g.place(Children{g.at.downloads, false, {}, kDownloadedPackages});
    if (!g.ctx.system) return;
    // Each package manager's folder carries that manager's own clean, so the advice for it names
    // the right command.
    g.place(Children{"/var/cache/apt/archives", false, {}, {".deb"}, false, &kApt});
    g.place(Children{"/var/cache/pacman/pkg", false, {}, kPacmanPackages, false, &kPacman});
    // DNF and YUM keep each repository's downloads in a "packages" folder.
    for (const char* cache : {"/var/cache/dnf", "/var/cache/libdnf5", "/var/cache/yum"})
        for (const auto& p : find_dirs_named(cache, "packages", 4))
            g.place(Children{p, false, {}, kRpmPackages, false, &kDnf});
}

// Mail bypasses place, so the check in defs for absolute paths is the one that covers it.
void mail_places(Gathering& g) { linux_mail(g.at, g.home(), g.out); }

void temporary_places(Gathering& g) {
    // These folders don't depend on the home. defs skips the whole row when the system's places
    // are off.
    for (const char* dir : {"/tmp", "/var/tmp"}) g.place(Children{dir, false, {}, {}, true});
}

void other_places(Gathering& g) {
    // These folders enclose places other rows name: by default the data and state folders are both
    // in ~/.local. The row is marked as the remainder, which finish puts last and adds to other.
    g.place(Children{g.home() / ".local", false});
    g.place(Children{g.at.config, false});
}

}  // namespace

const std::vector<Row>& rows() { return kRows; }

// The pointer leads into kRows, so it stays valid while the program runs. An id with no row gives
// null; the function row turns that into an error.
const Row* find_row(const CategoryId& id) {
    for (const auto& r : kRows)
        if (r.id == id) return &r;
    return nullptr;
}

const Row& trash_row() {
    // The search runs once, on the first call. kRows must keep a row with the trash trait, because
    // the result is dereferenced without a test.
    static const Row& trash = *std::find_if(kRows.begin(), kRows.end(), [](const Row& r) { return r.traits.trash; });
    return trash;
}

Result<const Row*> row(const CategoryId& id) {
    if (const Row* r = find_row(id)) return r;
    return fail(error::Error::internal("catalog id \u201c" + std::string(id.word()) + "\u201d isn't in the catalog"));
}

// The order matters: Gathering::place takes the first path as the spec's own place, so a Children
// gives its folder before the one enclosing it. A Group gives its folders but not its root, and a
// Ready item gives nothing.
std::vector<fs::path> claims(const Spec& spec) {
    return std::visit(
        [](const auto& s) -> std::vector<fs::path> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Children>) {
                if (s.enclosing.empty()) return {s.folder};
                return {s.folder, s.enclosing};
            }
            if constexpr (std::is_same_v<T, Folder> || std::is_same_v<T, Locked> || std::is_same_v<T, Aside>)
                return {s.path};
            if constexpr (std::is_same_v<T, Group>) return s.folders;
            return {};
        },
        spec);
}

// Each row that isn't skipped yields a Def even when nothing was found for it, so the caller can
// still tell which kinds were looked for.
std::vector<Def> defs(const Context& ctx) {
    const Places at = places(ctx);
    std::vector<Def> out;
    for (const auto& r : kRows) {
        // This leaves out developer tools too, not just swap and temporary files: all three rows
        // are in the System group.
        if (!ctx.system && r.group == GroupKind::System) continue;
        std::vector<Spec> specs;
        if (r.traits.places) {
            Gathering gathering{ctx, at, specs};
            r.traits.places(gathering);
        }
        // Without a home, or a base folder, the places below them aren't anywhere.
        std::erase_if(specs, [](const Spec& spec) {
            // The root of a Group is tested apart because claims doesn't return it.
            const auto* group = std::get_if<Group>(&spec);
            if (group && !group->root.is_absolute()) return true;
            const std::vector<fs::path> paths = claims(spec);
            // One relative path is enough to drop the spec. A Ready item has no paths, so it
            // always stays.
            return std::any_of(paths.begin(), paths.end(), [](const fs::path& p) { return !p.is_absolute(); });
        });
        out.push_back(Def{std::move(specs), &r});
    }
    return out;
}

Xdg Xdg::from_env() {
    Xdg x;
    // A relative value counts as unset, as the XDG base directory specification asks, and so does
    // an empty one. The folder stays empty, and places falls back to the default.
    auto var = [](const char* name) {
        const char* v = std::getenv(name);
        return v && v[0] == '/' ? fs::path(v) : fs::path();
    };
    x.cache_home = var("XDG_CACHE_HOME");
    x.data_home = var("XDG_DATA_HOME");
    x.config_home = var("XDG_CONFIG_HOME");
    x.state_home = var("XDG_STATE_HOME");
    return x;
}

namespace {

// The value user-dirs.dirs gives `key` ("XDG_MUSIC_DIR"): "$HOME/..." or an absolute path; the
// last line that names it wins.
std::optional<fs::path> user_dir(std::string_view text, std::string_view key, const fs::path& home) {
    // A later line replaces the folder only if its value can be used; a malformed one leaves the
    // earlier find in place.
    std::optional<fs::path> found;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline. It is then taken whole, and the empty rest ends the
        // loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The key must be followed directly by an equals sign and a quote. Comments, unquoted
        // values and longer names that merely start with the key are skipped.
        if (!line.starts_with(key) || !line.substr(key.size()).starts_with("=\"")) continue;
        line.remove_prefix(key.size() + 2);
        // The value is quoted as a shell would read it: a backslash keeps the next character.
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A value whose closing quote is missing was cut short, so it isn't used.
        if (!closed) continue;
        // The slash is part of the test so that a longer name such as "$HOMEWORK/x" isn't taken
        // for the home.
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // Five characters are "$HOME". The slashes after it have to go, because joining a path
            // with an absolute one keeps only the latter. "$HOME//Music" leaves "Music", which
            // becomes the home's Music folder, and "$HOME/" leaves nothing, which means the home
            // itself.
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? home : home / rest;
        } else if (value.starts_with("/")) {
            found = fs::path(value);
        }
    }
    return found;
}

// The person's folders no category stands for, below the home: the desktop's user folders
// (their defaults; user-dirs.dirs may name others) and the keys and passwords kept in dot folders.
constexpr const char* kUserFolders[] = {"Desktop", "Documents", "Music",  "Pictures",        "Public",
                                        "Templates", "Videos",  ".ssh",  ".gnupg", ".pki", ".password-store"};
// The download folder's key isn't here: places settles that folder separately, with a default and
// notes of its own.
constexpr const char* kUserDirKeys[] = {"XDG_DESKTOP_DIR",     "XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR",
                                        "XDG_PICTURES_DIR",    "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR",
                                        "XDG_VIDEOS_DIR"};

fs::path env_folder(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? fs::path(v) : fs::path();
}

}  // namespace

// A base folder that was left alone is empty and is skipped, so the list holds only folders that
// were settled.
std::vector<fs::path> Places::personal() const {
    std::vector<fs::path> out = user;
    for (const fs::path* f : {&cache, &data, &config, &state, &downloads})
        if (!f->empty()) out.push_back(*f);
    return out;
}

// The order of the steps carries the rules. The configuration is settled first, because its
// user-dirs.dirs names the user folders and the downloads. Those then join what the cache, data
// and state folders are checked against, and the program's own folders are named once all four
// bases are known.
Places places(const Context& ctx) {
    Places p;
    const fs::path& h = ctx.home;
    if (h.empty()) return p;
    for (const char* name : kUserFolders) p.user.push_back(h / name);
    // The arrays here share one order, which the numbers below rely on: 0 is the cache, 1 the
    // data, 2 the configuration and 3 the state.
    const fs::path fallback[] = {h / ".cache", h / ".local/share", h / ".config", h / ".local/state"};
    const fs::path given[] = {ctx.xdg.cache_home, ctx.xdg.data_home, ctx.xdg.config_home, ctx.xdg.state_home};
    const char* names[] = {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
    fs::path wanted[4];
    // What each base folder would be before any check. The bases are judged against one another by
    // these, since not all are settled yet.
    for (int i = 0; i < 4; ++i) wanted[i] = given[i].empty() ? fallback[i] : given[i];
    auto shown = [&](const fs::path& f) { return home_path(f, h); };
    auto is_own = [&](const fs::path& f, const std::vector<fs::path>& keep) {
        return own_folder(f, ctx.places, h, keep, ctx.sandbox, &ctx.person);
    };
    // A folder that is itself a link is measured as its target.
    auto followed = [](const fs::path& f) {
        std::error_code ec;
        // Only the last part of the path is tested; a link higher up is left as written. If the
        // target can't be resolved, the link itself is returned.
        if (!fs::is_symlink(f, ec)) return f;
        const fs::path target = fs::canonical(f, ec);
        return ec ? f : target;
    };
    // The folder given when it is the person's own, else the default when that is; the notes say
    // what was set aside, and `aside` receives a default that is a link left alone.
    auto settle = [&](const char* name, const fs::path& given_one, const fs::path& default_one,
                      const std::vector<fs::path>& keep, std::optional<Aside>* aside = nullptr) -> fs::path {
        // A given folder that passes ends the matter: the default isn't looked at and no note is
        // made.
        if (!given_one.empty() && is_own(given_one, keep)) return followed(given_one);
        // A base folder a variable puts inside the default one is measured apart, by its own
        // category: the default's other entries are still what it holds.
        std::vector<fs::path> around = keep;
        // With XDG_DATA_HOME at ~/.cache/data, that folder is among those the cache is checked
        // against. It is taken out here, so the default ~/.cache isn't refused for holding it. A
        // given folder equal to the default stays in the list.
        std::erase_if(around, [&](const fs::path& k) {
            return std::find(std::begin(given), std::end(given), k) != std::end(given) && k != default_one &&
                   path_within(k, default_one);
        });
        const bool fallback_ok = is_own(default_one, around);
        // A given folder that was refused is mentioned either way; the note's ending tells whether
        // the default took its place.
        if (!given_one.empty())
            p.notes.push_back(std::string(name) + " points at " + json::sanitize_utf8(given_one.native()) +
                              (fallback_ok ? "; Halvora uses " + shown(default_one) + "." : "; Halvora leaves it alone."));
        if (fallback_ok) return followed(default_one);
        // When the variable named the default itself, the note above has already said it is left
        // alone.
        if (given_one.empty() || given_one != default_one) {
            std::error_code ec;
            fs::path leads = fs::weakly_canonical(default_one, ec);
            if (ec) {
                // A link into a folder this account may not search still says where it points.
                std::error_code lec;
                const fs::path target = fs::read_symlink(default_one, lec);
                if (!lec) {
                    // A link's relative target counts from the folder the link is in. For
                    // /home/me/.cache pointing to "../big/cache" this gives /home/big/cache; an
                    // absolute target replaces the parent altogether.
                    leads = (default_one.parent_path() / target).lexically_normal();
                    // The error is cleared because the link gave an answer, and the test below
                    // reads ec.
                    ec.clear();
                }
            }
            // A default that leads nowhere else was refused for some other reason, and no note
            // about a link is made.
            if (!ec && leads != default_one.lexically_normal()) {
                const std::string target = json::sanitize_utf8(leads.native());
                // An Aside is made only when the default folder itself is the link and the caller
                // takes one. A link higher up in the path, or a folder settled without aside such
                // as the configuration, gets a plain note.
                if (aside && fs::is_symlink(default_one, ec))
                    *aside = Aside{default_one, shown(default_one), shown(default_one) + " links to " + target +
                                                    (path_within(leads, h) ? "" : ", outside your home") +
                                                    "; Halvora leaves it alone."};
                else
                    p.notes.push_back(shown(default_one) + " leads to " + target + "; Halvora leaves it alone.");
            }
        }
        // Empty means the category has no such folder. Paths built on it are relative, and
        // Gathering::place and defs both refuse those.
        return {};
    };
    // Adds the three other bases to the folders a base is checked against, leaving out the base
    // itself.
    auto others = [&](int i, std::vector<fs::path> keep) {
        for (int j = 0; j < 4; ++j)
            if (j != i) keep.push_back(wanted[j]);
        return keep;
    };
    // The configuration first: user-dirs.dirs, in it, names the user folders.
    p.config = settle(names[2], given[2], fallback[2], others(2, p.user));
    // The text stays empty when there is no configuration folder or the file can't be opened, and
    // the default user folders then stand alone.
    std::string text;
    if (!p.config.empty())
        if (std::ifstream in{p.config / "user-dirs.dirs", std::ios::binary}) {
            constexpr std::size_t kMax = 64 * 1024;  // a few lines; anything longer isn't this file
            text.resize(kMax);
            in.read(text.data(), kMax);
            // A short file ends the read early, so the text is cut to what was really read;
            // otherwise zero bytes would trail it. Anything past 64 KiB isn't looked at.
            text.resize(static_cast<std::size_t>(in.gcount()));
        }
    // Folders the file names are added to the defaults and don't replace them. One that holds the
    // home is passed over, since every base folder in the home would lie within it.
    for (const char* key : kUserDirKeys)
        if (auto dir = user_dir(text, key, h); dir && !holds_any(*dir, {h})) p.user.push_back(*dir);
    // From here on the configuration is compared as it was settled: perhaps a link's target, or
    // empty when it was left alone.
    wanted[2] = p.config;
    std::vector<fs::path> bases(std::begin(wanted), std::end(wanted));
    // A downloads folder holds what the person downloaded, wherever they keep it: only no base folder.
    p.downloads = settle("XDG_DOWNLOAD_DIR", user_dir(text, "XDG_DOWNLOAD_DIR", h).value_or(fs::path()),
                         h / "Downloads", bases);
    // The user folders and downloads are complete by now, so a cache, data or state folder is
    // checked against where they really are.
    std::vector<fs::path> keep = p.user;
    keep.push_back(p.downloads);
    p.cache = settle(names[0], given[0], fallback[0], others(0, keep), &p.cache_aside);
    p.data = settle(names[1], given[1], fallback[1], others(1, keep), &p.data_aside);
    p.state = settle(names[3], given[3], fallback[3], others(3, keep));

    // Halvora's own folders, where it keeps them now and wherever the variables it follows put them.
    for (const char* redirect : {"HALVORA_DATA_DIR", "HALVORA_CACHE_DIR"})
        if (auto f = env_folder(redirect); !f.empty()) p.halvora.push_back(f);
    const std::pair<int, const char*> own[] = {{0, "com.kestrune.halvora"}, {1, "Halvora"}, {2, "Halvora"}, {3, "Halvora"}};
    // Pointers in the same order as the arrays above, so that one index picks a base's settled,
    // given and default folder together.
    const fs::path* settled[] = {&p.cache, &p.data, &p.config, &p.state};
    // A given folder counts even when it was refused. If XDG_DATA_HOME is /mnt/d and isn't
    // accepted, both /mnt/d/Halvora and the Halvora folder in ~/.local/share are listed. The same
    // path may be listed twice.
    for (const auto& [i, name] : own)
        for (const fs::path& base : {*settled[i], given[i], fallback[i]})
            if (!base.empty()) p.halvora.push_back(base / name);
    return p;
}

// Gives nothing when the text doesn't name a download folder; the default is left to the caller.
std::optional<fs::path> download_dir(std::string_view text, const fs::path& home) {
    return user_dir(text, "XDG_DOWNLOAD_DIR", home);
}

bool ends_with_any(std::string_view name, const std::vector<std::string_view>& endings) {
    for (auto e : endings) {
        // The name must be longer than the ending, so a file called just ".deb" doesn't match,
        // while "Tool.DEB" does.
        if (name.size() <= e.size()) continue;
        const std::string_view tail = name.substr(name.size() - e.size());
        if (std::equal(tail.begin(), tail.end(), e.begin(), e.end(), [](char a, char b) {
                // The cast matters: tolower is undefined for the negative values a plain char can
                // have with non-ASCII names.
                return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
            }))
            return true;
    }
    return false;
}

// Walks the tree with its own stack. max_depth counts levels below the root: with 2, root/a/Mail
// is found and root/a/b/Mail isn't.
std::vector<fs::path> find_dirs_named(const fs::path& root, std::string_view name, std::size_t max_depth) {
    std::vector<fs::path> found;
    if (!root.is_absolute()) return found;  // a folder the measurement doesn't have
    std::vector<std::pair<fs::path, std::size_t>> stack = {{root, 0}};
    while (!stack.empty()) {
        // The entry is moved out before the pop, because pushing subfolders below may reuse or
        // move its storage.
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // An error opening or reading a folder ends that folder only; the rest of the stack is
        // still searched.
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code tec;
            // Links are passed over, so the search can't leave the root through one or go round in
            // a loop.
            const bool is_dir = it->is_directory(tec) && !it->is_symlink(tec);
            if (tec || !is_dir) continue;
            // A folder that matches isn't searched further, so one of the same name inside it
            // isn't listed as well.
            if (it->path().filename().native() == name)
                found.push_back(it->path());
            else if (depth + 1 < max_depth)
                stack.emplace_back(it->path(), depth + 1);
        }
    }
    // Neither the directory's order nor the stack's is steady, so the result is sorted.
    sort_paths(found);
    return found;
}

std::vector<fs::path> flatpak_exports(const Context& ctx) {
    const fs::path data = places(ctx).data;
    std::vector<fs::path> out;
    // The person's own exports come first, so flatpak_app_name prefers their launcher to the
    // system's.
    if (!data.empty()) out.push_back(data / "flatpak/exports/share/applications");
    out.push_back("/var/lib/flatpak/exports/share/applications");
    return out;
}

std::optional<std::string> flatpak_app_name(std::string_view app_id, const std::vector<fs::path>& exports) {
    // An id is a reversed domain name; anything else names no launcher.
    if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id.front() == '.') return std::nullopt;
    for (const auto& dir : exports) {
        std::ifstream in{dir / (std::string(app_id) + ".desktop"), std::ios::binary};
        if (!in) continue;
        std::string line;
        bool entry = false;
        std::size_t read = 0;
        constexpr std::size_t kMax = 256 * 1024;  // a launcher is a few lines
        // The limit is tested before each line is read, so the line that crosses it is still used.
        while (read < kMax && std::getline(in, line)) {
            read += line.size() + 1;
            // Without this, "[Desktop Entry]" in a file with Windows line endings wouldn't compare
            // equal.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with('[')) {
                // Other groups, such as a launcher's actions, have a Name of their own, so names
                // count only inside this group.
                entry = line == "[Desktop Entry]";
                continue;
            }
            // Translated names are written "Name[de]=" and don't match, so the untranslated one is
            // used.
            if (!entry || !line.starts_with("Name=")) continue;
            std::string name = json::sanitize_utf8(trim(std::string_view(line).substr(5)));
            // An empty name doesn't end the search: the rest of the file is read, then the next
            // folder's launcher.
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

// Meant for showing, not for opening: the text is made valid UTF-8, so it may differ from the real
// name. With the home /home/me, /home/me/.cache becomes "~/.cache", the home itself "~", and a
// path outside stays whole.
std::string home_path(const fs::path& path, const fs::path& home) {
    const std::string text = json::sanitize_utf8(path.native());
    if (home.empty() || !path_within(path, home)) return text;
    const std::string rel = json::sanitize_utf8(path.lexically_relative(home).native());
    return rel.empty() || rel == "." ? "~" : "~/" + rel;
}

std::string percent_decoded(std::string_view name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A percent sign counts only with two hex digits after it: "a%20b" becomes "a b", while
        // "100%" and "%zz" stay as they are.
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
            out += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    // Cleaned after decoding, because the decoded bytes may not form valid UTF-8 even when the
    // name did.
    return json::sanitize_utf8(out);
}

// Compares part by part and not as one string, so a folder's contents stay together. As text "a-b"
// sorts before "a/b", since "-" precedes "/"; by parts "a" is less than "a-b", and "a/b" comes
// first.
void sort_paths(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
}

}  // namespace zelvar::storage::catalog
