// SPDX-License-Identifier: GPL-3.0-or-later
// The catalog's constant rows and the builder that pairs them with the places
// of this machine.
#include "catalog.hpp"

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

#include "fsutil.hpp"
#include "rules.hpp"
#include "text.hpp"
#include "walk.hpp"

namespace zelvar::storage::catalog {

namespace {

using CM = CleanMethod;
using S = Safety;

const std::vector<Row> kRows = {
    {"time_machine_snapshots", "Local Time Machine snapshots",
     "Time Machine saves hourly snapshots on this computer while the backup disk isn\u2019t connected, so you can "
     "restore recent files.",
     "snapshots", S::Safe, "The system deletes them on its own when space runs low. You lose those restore points.",
     "The system doesn\u2019t tell apps how much each snapshot holds; their space is part of Purgeable space.",
     CM::Tool, false, "Delete Snapshots", "Your backups on the Time Machine disk aren\u2019t touched.", nullptr,
     nullptr, nullptr},
    {"apfs_snapshots", "Other snapshots of the startup disk",
     "Snapshots made by a backup app or a system update. They keep deleted files on the disk until they go.",
     "snapshots", S::Review, "The app that made them may still need them. Delete them in that app.",
     "The system doesn\u2019t tell apps how much each snapshot holds.", std::nullopt, false, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"ios_backups", "iPhone and iPad backups", "Backups of your iPhone, iPad or iPod made on this computer.", "backups",
     S::Review, "It may be a device\u2019s only backup. Keep the newest backup of each device you still use.", nullptr,
     CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr},
    {"xcode_derived_data", "Xcode build files", "Build products and indexes Xcode keeps in DerivedData.", "developer",
     S::Rebuilds, "Xcode builds them again the next time you build; that first build takes longer.", nullptr,
     CM::DeleteItems, false, "Delete Build Files", "Quit Xcode first.", nullptr, nullptr, nullptr},
    {"xcode_archives", "Xcode archives",
     "Builds you archived for the App Store or testers, with the symbols that make their crash reports readable.",
     "developer", S::Review, "Keep the archives of versions people still use: you need them to read crash reports.",
     nullptr, CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr},
    {"xcode_device_support", "Device support files",
     "Debug symbols Xcode copied from each iPhone, iPad or Apple Watch version you connected.", "developer",
     S::Rebuilds, "Xcode copies them again when you connect a device with that version.", nullptr, CM::DeleteItems,
     false, "Delete Device Support Files", nullptr, nullptr, nullptr, nullptr},
    {"simulator_caches", "Simulator caches", "Caches the iOS Simulator makes to start simulated devices faster.",
     "developer", S::Rebuilds, "The Simulator makes them again when it needs them.", nullptr, CM::DeleteContents, false,
     "Delete Simulator Caches", "Quit the Simulator first.", nullptr, nullptr, nullptr},
    {"simulators_unavailable", "Unavailable simulators",
     "Simulators for iOS versions that aren\u2019t installed any more, so they can\u2019t run.", "developer", S::Safe,
     "They can\u2019t start without their iOS version. Xcode\u2019s own tool removes them.", nullptr, CM::Tool, false,
     "Delete Unavailable Simulators", "Runs \u201cxcrun simctl delete unavailable\u201d.", nullptr, nullptr, nullptr},
    {"simulator_devices", "Simulators",
     "Simulated iPhones and iPads Xcode made, with the apps and data installed in them.", "developer", S::Review,
     "Apps and data inside a simulator are lost; Xcode can make a new one.",
     "Simulators share files with each other (APFS clones), so deleting one frees less.", CM::Tool, true,
     "Delete Simulators", "Runs \u201cxcrun simctl delete\u201d for each one you choose.", nullptr, nullptr, nullptr},
    {"containers", "Docker and other container tools",
     "Disk images of the Linux virtual machines that run your containers, with their images and volumes.", "developer",
     S::Review, "Deleting a disk image loses every container, image and volume in it. Clean up with the tool instead.",
     nullptr, std::nullopt, false, nullptr, nullptr, "Copy Clean-up Command", "docker system prune", nullptr},
    {"package_caches", "Developer package caches",
     "Packages Homebrew, npm, pip, Cargo and other tools downloaded, kept so installs are faster.", "developer",
     S::Rebuilds, "They download again when a project needs them.", nullptr, CM::DeleteContents, false,
     "Delete Package Caches", "Don\u2019t run installs or builds while they\u2019re deleted.", nullptr, nullptr,
     nullptr},
    {"android", "Android SDK and emulators",
     "The Android SDK, its system images and the virtual devices Android Studio made.", "developer", S::Review,
     "Projects may still need them. Android Studio\u2019s SDK Manager downloads them again.", nullptr, CM::TrashItems,
     true, "Move to Trash", nullptr, nullptr, nullptr, nullptr},
    {"user_caches", "App caches", "Files apps keep in Library \u203a Caches so they start and load faster.", "caches",
     S::Rebuilds, "Apps download or make them again when needed.", nullptr, CM::DeleteContents, false, "Delete Caches",
     "Quit apps first: open apps may rebuild their caches at once. Caches the system uses are left alone.", nullptr,
     nullptr, nullptr},
    {"logs", "Logs and crash reports",
     "Records of what apps did, and reports of their crashes, in Library \u203a Logs.", "caches", S::Safe,
     "Only useful for troubleshooting; apps start new ones.", nullptr, CM::DeleteContents, false, "Delete Logs",
     nullptr, nullptr, nullptr, nullptr},
    {"trash", "Trash", "Files you deleted. They take space until the Trash is emptied.", "files", S::Safe,
     "You deleted them already. Emptying the Trash removes them for good.", nullptr, CM::DeleteItems, false,
     "Empty Trash", "This can\u2019t be undone.", nullptr, nullptr, nullptr},
    {"installers", "Installers and device updates",
     "macOS installers and iPhone or iPad software updates you downloaded.", "files", S::Review,
     "A macOS installer can make a bootable USB drive; keep it only if you need that. Updates download again when "
     "needed.",
     nullptr, CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr},
    {"mail", "Mail attachments", "Attachments Mail keeps with your messages, and copies of attachments you opened.",
     "files", S::Review,
     "Mail needs the ones kept with messages. Remove those in Mail: Message \u203a Remove Attachments.", nullptr,
     CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr},
    {"messages", "Messages attachments", "Photos, videos and files from your conversations.", "files", S::Review,
     "Deleting files here leaves broken messages. Remove them in Settings \u203a General \u203a Storage \u203a "
     "Messages.",
     nullptr, std::nullopt, false, nullptr, nullptr, "Open Storage Settings", nullptr,
     "x-apple.systempreferences:com.apple.settings.Storage"},
    {"app_data", "App data",
     "Data apps keep in Library \u203a Application Support: game files, offline libraries, databases and settings.",
     "apps", S::Review, "Apps need it. Remove it from inside the app, or after uninstalling the app.", nullptr,
     CM::TrashItems, true, "Move to Trash", "Quit the app first.", nullptr, nullptr, nullptr},
    {"developer_tools", "Developer tools",
     "Apple\u2019s Command Line Tools and simulator runtimes, installed for every user of this computer.", "system",
     S::System, "Homebrew and Xcode need them. Remove simulator runtimes in Xcode \u203a Settings \u203a Components.",
     nullptr, std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"swap_sleep", "Swap and sleep image",
     "Memory the system moved to the disk while apps needed more, and the copy of memory it keeps for deep sleep.",
     "system", S::System, "Managed by the system. Swap shrinks after a restart.", nullptr, std::nullopt, false, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {"macos_volumes", "macOS support volumes",
     "Startup, recovery and update files the system keeps on their own volumes of the disk.", "system", S::System,
     "Managed by the system.", nullptr, std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"temporary", "Temporary files", "Files apps and the system use while they run, in folders kept for them.",
     "system", S::System, "Managed by the system. Most are cleared when you restart.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {"purgeable", "Purgeable space",
     "Space the system can free on its own when an app needs it: local snapshots, copies of iCloud files, some caches. "
     "It overlaps the categories above, so it isn\u2019t added to the total.",
     "system", S::System, "Managed by the system; it frees this space when needed.",
     "The system estimates it, and it changes as it frees space.", std::nullopt, false, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"other", "Other files in Library folders",
     "Not explained: files in Library folders that don\u2019t belong to a category above.", "other", S::Review,
     "Halvora doesn\u2019t know what these are. Look before you delete anything here.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Every kind a Linux computer can hold, and how it reads there where the
// row's words would be untrue.
const std::vector<LinuxWords> kLinuxWords = {
    {"containers", "Containers and virtual machines",
     "Images, containers and volumes of Docker and Podman, and the disk images of your virtual machines.", std::nullopt,
     "Deleting these files by hand loses every container, image, volume or machine in them. Clean up with the tool "
     "instead.",
     nullptr},
    {"package_caches", "",
     "Packages npm, pip, Cargo, Go and other developer tools downloaded, kept so installs are faster.", std::nullopt,
     "", nullptr},
    {"android", "", "", std::nullopt, "", nullptr},
    {"user_caches", "", "Files apps keep in your cache folder (~/.cache) so they start and load faster.", std::nullopt,
     "", "Quit apps first: open apps may rebuild their caches at once. Halvora\u2019s own cache is left alone."},
    {"logs", "System and app logs",
     "Records of what the system and your apps did: the system\u2019s logs and journal in /var/log, and your own in "
     "your home folder.",
     std::nullopt, "Only useful for troubleshooting; programs start new ones.", nullptr},
    {"trash", "", "", std::nullopt, "", nullptr},
    {"installers", "Downloaded packages and installers",
     "Packages and installers you downloaded (.deb, .rpm, AppImage and the like), and the packages APT, DNF or "
     "pacman downloaded to install software.",
     std::nullopt,
     "An installer you downloaded may be your only copy; keep it if you need it again. The package manager "
     "downloads its packages again when needed.",
     nullptr},
    {"mail", "Mail kept on this computer",
     "Messages and attachments your mail program (Thunderbird, Evolution) keeps on this computer.", std::nullopt,
     "Your mail program needs them. Remove messages and attachments in the mail program.", nullptr},
    {"app_data", "",
     "Data apps keep in ~/.local/share, and Flatpak apps in ~/.var/app: game files, offline libraries, databases and "
     "settings.",
     std::nullopt, "", nullptr},
    {"developer_tools", "",
     "Toolchains and language versions you installed in your home folder: Rust, Node.js, Python and SDKMAN! "
     "candidates.",
     S::Review,
     "Projects may still need them. Remove versions you don\u2019t use with their own manager (rustup, nvm, pyenv, "
     "sdk).",
     nullptr},
    {"swap_sleep", "Swap",
     "Disk space the system keeps for memory it moves out while apps need more than the computer has.", std::nullopt,
     "Managed by the system. A swap file or partition keeps its size; an administrator can make it smaller.", nullptr},
    {"temporary", "", "Files apps and the system use while they run, in /tmp and /var/tmp; only your own are listed.",
     std::nullopt, "", nullptr},
    {"other", "Other files in app folders",
     "Not explained: files in ~/.local and ~/.config that don\u2019t belong to a category above.", std::nullopt, "",
     nullptr},
};

}  // namespace

// The system's own cleans of the places of its that are measured.
const SystemClean kJournal{
    "The system\u2019s journal is cleared by journalctl: {} removes what is older than two weeks.",
    "journalctl --vacuum-time=2weeks"};
const SystemClean kRotatedLogs{
    "The system\u2019s logs in /var/log are kept by logrotate, which removes old ones on its own; no command "
    "clears them.",
    nullptr};
const SystemClean kApt{"APT\u2019s downloaded packages are cleared by APT itself: {}.", "apt-get clean"};
const SystemClean kPacman{"pacman\u2019s downloaded packages are cleared by pacman itself: {}.", "pacman -Sc"};
const SystemClean kDnf{"DNF\u2019s downloaded packages are cleared by DNF itself: {}.", "dnf clean packages"};

std::optional<std::string> system_command(const SystemClean& clean, bool root) {
    if (!clean.command) return std::nullopt;
    return (root ? std::string() : std::string("sudo ")) + clean.command;
}

std::string system_reason(const SystemClean& clean, bool root) {
    std::string text = clean.reason;
    const auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, "\u201c" + system_command(clean, root).value_or("") + "\u201d");
    return text;
}

namespace {

bool exists_follow(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

constexpr const char* kPodmanNote =
    "Run \u201cpodman system prune\u201d to remove unused images and stopped containers.";
constexpr const char* kDockerNote =
    "Run \u201cdocker system prune\u201d to remove unused images and stopped containers.";

Folder folder(fs::path path, std::string title, std::optional<std::string> note = std::nullopt,
              const SystemClean* system_clean = nullptr) {
    return Folder{std::move(path), std::move(title), {}, std::nullopt, std::move(note), system_clean};
}

// A pnpm store, pruned by pnpm itself when it is installed.
Folder pnpm_store(const fs::path& store, const fs::path& home) {
    Folder f = folder(store, "pnpm store");
    if (auto pnpm = probe::find_tool("pnpm", home)) {
        f.command = {pnpm->string(), "store", "prune"};
        f.note = "Runs \u201cpnpm store prune\u201d: removes only packages no project uses.";
    } else {
        f.note = "Projects share these files. Run \u201cpnpm store prune\u201d in Terminal.";
    }
    return f;
}

void time_machine(const Context& ctx, std::vector<Spec>& out) {
    if (!ctx.facts.local_snapshots) return;
    for (const auto& s : *ctx.facts.local_snapshots) {
        Ready r;
        r.id = "snapshot:" + s;
        r.title = snapshot_title(s);
        r.detail = "com.apple.TimeMachine." + s + ".local";
        r.date = probe::snapshot_time(s);
        r.command = {"/usr/bin/tmutil", "deletelocalsnapshots", s};
        out.push_back(std::move(r));
    }
}

void apfs_snapshots(const Context& ctx, std::vector<Spec>& out) {
    for (const auto& s : ctx.facts.snapshots) {
        Ready r;
        r.id = "apfs-snapshot:" + s.name;
        r.title = s.name;
        r.detail =
            s.purgeable ? "The system may delete it when space runs low" : "Kept until the app that made it deletes it";
        out.push_back(std::move(r));
    }
}

void simulators(const Context& ctx, bool unavailable, std::vector<Spec>& out) {
    const fs::path devices = ctx.home / "Library/Developer/CoreSimulator/Devices";
    if (!ctx.facts.simulators) {
        if (!unavailable) out.push_back(Children{devices, true});
        return;
    }
    bool first = true;
    for (const auto& sim : *ctx.facts.simulators) {
        if (sim.available == unavailable) continue;
        Folder f{devices / sim.udid,
                 sim.name,
                 {},
                 sim.available ? sim.runtime : sim.runtime + " (not installed)",
                 std::nullopt};
        if (!unavailable)
            f.command = {"/usr/bin/xcrun", "simctl", "delete", sim.udid};
        else if (first)
            f.command = {"/usr/bin/xcrun", "simctl", "delete", "unavailable"};
        first = false;
        out.push_back(std::move(f));
    }
}

void containers(const Context& ctx, std::vector<Spec>& out) {
    const fs::path vms = ctx.home / "Library/Containers/com.docker.docker/Data/vms";
    const fs::path orb = ctx.home / "Library/Group Containers/HUN4B6LN3P.dev.orbstack/data";
    if (ctx.full_disk_access) {
        out.push_back(folder(vms, "Docker Desktop",
                             "Run \u201cdocker system prune\u201d to remove unused images and stopped containers; "
                             "Docker Desktop gives the space back to the computer."));
        out.push_back(folder(orb, "OrbStack"));
    } else if (ctx.system) {
        if (exists_follow("/Applications/Docker.app")) out.push_back(Locked{"docker", "Docker Desktop", vms});
        if (exists_follow("/Applications/OrbStack.app")) out.push_back(Locked{"orbstack", "OrbStack", orb});
    }
    out.push_back(folder(ctx.home / ".colima/_lima", "Colima",
                         "Run \u201cdocker system prune\u201d with Colima running. \u201ccolima delete\u201d removes "
                         "the whole virtual machine."));
    out.push_back(folder(ctx.home / ".lima", "Lima"));
    out.push_back(folder(ctx.home / ".local/share/containers/podman/machine", "Podman", kPodmanNote));
    out.push_back(folder(ctx.home / "Library/Application Support/rancher-desktop/lima", "Rancher Desktop"));
}

void package_caches(const Context& ctx, std::vector<Spec>& out) {
    static const std::pair<const char*, const char*> kPlaces[] = {
        {"Library/Caches/Homebrew", "Homebrew downloads"},
        {".npm/_cacache", "npm"},
        {"Library/Caches/Yarn", "Yarn"},
        {"Library/Caches/pnpm", "pnpm metadata"},
        {".bun/install/cache", "Bun"},
        {"Library/Caches/pip", "pip"},
        {".cache/uv", "uv"},
        {".cargo/registry/cache", "Cargo downloads"},
        {".cargo/registry/src", "Cargo sources"},
        {".cargo/git/checkouts", "Cargo Git checkouts"},
        {".gradle/caches", "Gradle"},
        {".m2/repository", "Maven"},
        {"go/pkg/mod", "Go modules"},
        {"Library/Caches/go-build", "Go build cache"},
        {"Library/Caches/CocoaPods", "CocoaPods"},
        {"Library/Caches/org.swift.swiftpm", "Swift Package Manager"},
        {"Library/Caches/composer", "Composer"},
        {"Library/Caches/deno", "Deno"},
        {"Library/Caches/node-gyp", "node-gyp"},
        {"Library/Caches/ms-playwright", "Playwright browsers"},
    };
    for (const auto& [path, title] : kPlaces) out.push_back(folder(ctx.home / path, title));
    out.push_back(pnpm_store(ctx.home / "Library/pnpm/store", ctx.home));
}

void installers(const Context& ctx, std::vector<Spec>& out) {
    if (ctx.system) {
        std::vector<fs::path> apps;
        std::error_code ec;
        fs::directory_iterator it("/Applications", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!json::is_valid_utf8(name)) continue;
            if (name.starts_with("Install macOS") && name.size() >= 4 && name.ends_with(".app"))
                apps.push_back(it->path());
        }
        sort_paths(apps);
        for (const auto& app : apps) {
            const std::string name = app.filename().string();
            out.push_back(folder(app, name.substr(0, name.size() - 4)));
        }
    }
    for (const char* device : {"iPhone", "iPad", "iPod"})
        out.push_back(Children{ctx.home / (std::string("Library/iTunes/") + device + " Software Updates"), false});
}

void mail(const Context& ctx, std::vector<Spec>& out) {
    const fs::path m = ctx.home / "Library/Mail";
    if (!ctx.full_disk_access) {
        out.push_back(Locked{"mail", "Attachments kept with messages", m});
        return;
    }
    out.push_back(
        folder(ctx.home / "Library/Containers/com.apple.mail/Data/Library/Mail Downloads", "Attachments you opened"));
    auto found = find_dirs_named(m, "Attachments", 7);
    if (!found.empty()) out.push_back(Group{"mail-attachments", "Attachments kept with messages", m, std::move(found)});
}

void support_volumes(const Context& ctx, std::vector<Spec>& out) {
    for (const auto& v : ctx.facts.volumes) {
        const char* title = v.role == "Preboot"    ? "Startup files (Preboot)"
                            : v.role == "Recovery" ? "macOS Recovery"
                            : v.role == "Update"   ? "Software update files"
                                                   : nullptr;
        if (!title || v.used == 0) continue;
        Ready r;
        r.size = v.used;
        r.id = "volume:" + v.role;
        r.title = title;
        r.detail = "Volume \u201c" + v.name + "\u201d";
        out.push_back(std::move(r));
    }
}

// ---------------------------------------------------------------- Linux places
//
// Where a Linux desktop keeps what each category stands for. A place joins
// its category only when it is there and no spec of the category names it
// already, so a home laid out the other way is measured as before.

class Present {
public:
    explicit Present(std::vector<Spec>& out) : out_(out) {
        for (const auto& s : out_)
            for (const auto& p : claims(s)) named_.insert(walk::PathSet::normal(p.native()));
    }
    void operator()(Spec spec) {
        const std::vector<fs::path> mine = claims(spec);
        struct stat st {};
        if (mine.empty() || !mine.front().is_absolute() || ::lstat(mine.front().c_str(), &st) != 0) return;
        if (!named_.insert(walk::PathSet::normal(mine.front().native())).second) return;
        out_.push_back(std::move(spec));
    }

private:
    std::vector<Spec>& out_;
    std::unordered_set<std::string> named_;
};

// A mail program's folders as one item; the program's own folder as locked
// when this user can't read it.
void mail_place(std::vector<Spec>& out, std::string id, std::string title, const fs::path& root,
                std::vector<fs::path> folders) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (DIR* d = ::opendir(root.c_str())) {
        ::closedir(d);
    } else {
        if (errno == EACCES || errno == EPERM) out.push_back(Locked{std::move(id), std::move(title), root});
        return;
    }
    if (!folders.empty()) out.push_back(Group{std::move(id), std::move(title), root, std::move(folders)});
}

void linux_mail(const Places& at, const fs::path& h, std::vector<Spec>& out) {
    const std::pair<const char*, fs::path> profiles[] = {
        {"thunderbird", h / ".thunderbird"},
        {"thunderbird-snap", h / "snap/thunderbird/common/.thunderbird"},
        {"thunderbird-flatpak", h / ".var/app/org.mozilla.Thunderbird/.thunderbird"},
    };
    for (const auto& [id, root] : profiles) {
        // Each profile keeps local folders in "Mail" and server accounts in "ImapMail".
        std::vector<fs::path> found = find_dirs_named(root, "Mail", 2);
        for (auto& p : find_dirs_named(root, "ImapMail", 2)) found.push_back(std::move(p));
        sort_paths(found);
        mail_place(out, id, "Thunderbird mail", root, std::move(found));
    }
    // Evolution's copies of server mail in the cache folder are a cache: only
    // the mail kept on this computer is mail.
    std::vector<fs::path> evolution;
    struct stat st {};
    const fs::path local = at.data / "evolution/mail";
    if (::lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) evolution.push_back(local);
    mail_place(out, "evolution", "Evolution mail", at.data / "evolution", std::move(evolution));
}

// Package files a user downloads, and the folders where package managers
// keep the packages they downloaded, with their packages' endings.
const std::vector<std::string_view> kDownloadedPackages = {".deb", ".rpm", ".appimage", ".flatpakref", ".run"};
const std::vector<std::string_view> kPacmanPackages = {".pkg.tar.zst", ".pkg.tar.xz", ".pkg.tar.gz", ".pkg.tar"};
const std::vector<std::string_view> kRpmPackages = {".rpm"};

void linux_places(std::string_view id, const Context& ctx, const Places& at, std::vector<Spec>& out) {
    const fs::path& h = ctx.home;
    Present place(out);
    if (id == "user_caches") {
        place(Children{at.cache, false});
    } else if (id == "package_caches") {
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
        for (const auto& [name, title] : kCaches) place(folder(at.cache / name, title));
        place(folder(h / ".ccache", "ccache"));
        place(folder(h / ".conda/pkgs", "Conda packages"));
        place(pnpm_store(at.data / "pnpm/store", h));
    } else if (id == "trash") {
        place(Children{at.data / "Trash/files", false, at.data / "Trash", {}, false, nullptr, false, true});
    } else if (id == "logs") {
        place(folder(h / ".xsession-errors", ".xsession-errors"));
        place(folder(at.data / "xorg", "Xorg logs"));
        // Apps keep their logs among their state; only the log folders are logs.
        for (const char* name : {"log", "logs"})
            for (const auto& p : find_dirs_named(at.state, name, 3)) place(folder(p, home_path(p, h)));
        if (ctx.system) {
            // The journal has a command of its own; logrotate keeps the rest.
            place(folder("/var/log/journal", "System journal", std::nullopt, &kJournal));
            place(Children{"/var/log", false, {}, {}, false, &kRotatedLogs});
        }
    } else if (id == "containers") {
        place(folder(at.data / "containers", "Podman containers and images", kPodmanNote));
        place(folder(at.data / "docker", "Docker (rootless)", kDockerNote));
        place(folder(at.data / "gnome-boxes/images", "GNOME Boxes"));
        place(folder(at.data / "libvirt/images", "libvirt disk images"));
        if (ctx.system) {
            place(folder("/var/lib/docker", "Docker", kDockerNote));
            place(folder("/var/lib/containers", "Podman containers and images (all users)", kPodmanNote));
            place(folder("/var/lib/libvirt/images", "libvirt disk images (all users)"));
        }
    } else if (id == "android") {
        place(Children{h / "Android/Sdk/system-images", true});
        place(folder(h / "Android/Sdk", "Android SDK tools and platforms"));
    } else if (id == "app_data") {
        place(Children{at.data, false});
        place(Children{h / ".var/app", false, {}, {}, false, nullptr, true});
    } else if (id == "developer_tools") {
        place(folder(h / ".rustup/toolchains", "Rust toolchains"));
        place(folder(h / ".nvm/versions", "Node.js versions (nvm)"));
        place(folder(h / ".pyenv/versions", "Python versions (pyenv)"));
        place(folder(h / ".sdkman/candidates", "SDKMAN! candidates"));
    } else if (id == "installers") {
        place(Children{at.downloads, false, {}, kDownloadedPackages});
        if (ctx.system) {
            place(Children{"/var/cache/apt/archives", false, {}, {".deb"}, false, &kApt});
            place(Children{"/var/cache/pacman/pkg", false, {}, kPacmanPackages, false, &kPacman});
            // DNF and YUM keep each repository's downloads in a "packages" folder.
            for (const char* cache : {"/var/cache/dnf", "/var/cache/libdnf5", "/var/cache/yum"})
                for (const auto& p : find_dirs_named(cache, "packages", 4))
                    place(Children{p, false, {}, kRpmPackages, false, &kDnf});
        }
    } else if (id == "mail") {
        linux_mail(at, h, out);
    } else if (id == "temporary") {
        for (const char* dir : {"/tmp", "/var/tmp"}) place(Children{dir, false, {}, {}, true});
    } else if (id == "other") {
        place(Children{h / ".local", false});
        place(Children{at.config, false});
    }
}

std::vector<Spec> specs_for(std::string_view id, const Context& ctx, const Places& at) {
    const fs::path& h = ctx.home;
    std::vector<Spec> out;
    if (id == "time_machine_snapshots") {
        time_machine(ctx, out);
    } else if (id == "apfs_snapshots") {
        apfs_snapshots(ctx, out);
    } else if (id == "ios_backups") {
        out.push_back(Children{h / "Library/Application Support/MobileSync/Backup", true});
    } else if (id == "xcode_derived_data") {
        out.push_back(Children{h / "Library/Developer/Xcode/DerivedData", true});
    } else if (id == "xcode_archives") {
        out.push_back(Archives{h / "Library/Developer/Xcode/Archives"});
    } else if (id == "xcode_device_support") {
        for (const char* os : {"iOS", "watchOS", "tvOS", "visionOS", "macOS"})
            out.push_back(Children{h / (std::string("Library/Developer/Xcode/") + os + " DeviceSupport"), true});
    } else if (id == "simulator_caches") {
        out.push_back(folder(h / "Library/Developer/CoreSimulator/Caches", "Simulator caches"));
    } else if (id == "simulators_unavailable") {
        simulators(ctx, true, out);
    } else if (id == "simulator_devices") {
        simulators(ctx, false, out);
    } else if (id == "containers") {
        containers(ctx, out);
    } else if (id == "package_caches") {
        package_caches(ctx, out);
    } else if (id == "android") {
        out.push_back(Children{h / "Library/Android/sdk/system-images", true});
        out.push_back(Children{h / ".android/avd", false});
        out.push_back(folder(h / "Library/Android/sdk", "Android SDK tools and platforms"));
    } else if (id == "user_caches") {
        out.push_back(Children{h / "Library/Caches", false});
    } else if (id == "logs") {
        out.push_back(Children{h / "Library/Logs", false});
    } else if (id == "trash") {
        out.push_back(Children{h / ".Trash", false, {}, {}, false, nullptr, false, true});
    } else if (id == "installers") {
        installers(ctx, out);
    } else if (id == "mail") {
        mail(ctx, out);
    } else if (id == "messages") {
        out.push_back(folder(h / "Library/Messages/Attachments", "Attachments"));
    } else if (id == "app_data") {
        out.push_back(Children{h / "Library/Application Support", false});
        if (ctx.full_disk_access) {
            out.push_back(Children{h / "Library/Containers", true});
            out.push_back(Children{h / "Library/Group Containers", true});
        }
    } else if (id == "developer_tools") {
        out.push_back(folder("/Library/Developer/CommandLineTools", "Command Line Tools"));
        out.push_back(folder("/Library/Developer/CoreSimulator", "Simulator runtimes"));
    } else if (id == "swap_sleep") {
        if (ctx.facts.swap && *ctx.facts.swap > 0) {
            Ready r;
            // The swap areas the kernel lists: space kept for memory, whether used or not.
            r.mac_fact = false;
            r.size = ctx.facts.swap;
            r.id = "swap";
            r.title = "Swap";
            r.detail = "Space kept for memory";
            out.push_back(std::move(r));
        }
        out.push_back(folder("/private/var/vm/sleepimage", "Sleep image"));
    } else if (id == "macos_volumes") {
        support_volumes(ctx, out);
    } else if (id == "temporary") {
        if (auto dir = user_private_dir())
            if (auto parent = private_parent(*dir)) out.push_back(Children{*parent, false});
    } else if (id == "purgeable") {
        if (ctx.facts.purgeable && *ctx.facts.purgeable > 0) {
            Ready r;
            r.size = ctx.facts.purgeable;
            r.id = "purgeable";
            r.title = "Purgeable";
            out.push_back(std::move(r));
        }
    } else if (id == "other") {
        out.push_back(Children{h / "Library", false});
        if (ctx.system) out.push_back(Children{"/Library", false});
    }
    linux_places(id, ctx, at, out);
    return out;
}

}  // namespace

const std::vector<Row>& rows() { return kRows; }

const Row* find_row(std::string_view id) {
    for (const auto& r : kRows)
        if (r.id == id) return &r;
    return nullptr;
}

Result<const Row*> row(std::string_view id) {
    if (const Row* r = find_row(id)) return r;
    return fail(error::Error::internal("catalog id \u201c" + std::string(id) + "\u201d isn't in the catalog"));
}

std::vector<fs::path> claims(const Spec& spec) {
    return std::visit(
        [](const auto& s) -> std::vector<fs::path> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Children>) {
                if (s.enclosing.empty()) return {s.folder};
                return {s.folder, s.enclosing};
            }
            if constexpr (std::is_same_v<T, Archives>) return {s.folder};
            if constexpr (std::is_same_v<T, Folder> || std::is_same_v<T, Locked>) return {s.path};
            if constexpr (std::is_same_v<T, Group>) return s.folders;
            return {};
        },
        spec);
}

bool mac_place(const Spec& spec, const fs::path& home) {
    if (const auto* r = std::get_if<Ready>(&spec)) return r->mac_fact;
    const fs::path place = std::visit(
        [](const auto& s) -> fs::path {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Children> || std::is_same_v<T, Archives>) return s.folder;
            if constexpr (std::is_same_v<T, Folder> || std::is_same_v<T, Locked>) return s.path;
            if constexpr (std::is_same_v<T, Group>) return s.root;
            return {};
        },
        spec);
    for (const fs::path& mac : {home / "Library", home / ".Trash", fs::path("/Library"), fs::path("/Applications"),
                                fs::path("/System"), fs::path("/private")})
        if (path_within(place, mac)) return true;
    return false;
}

std::optional<Row> linux_row(const Row& row) {
    for (const auto& w : kLinuxWords) {
        if (w.id != row.id) continue;
        Row out = row;
        if (!w.title.empty()) out.title = w.title;
        if (!w.explanation.empty()) out.explanation = w.explanation;
        if (w.safety) out.safety = *w.safety;
        if (!w.safety_reason.empty()) out.safety_reason = w.safety_reason;
        if (w.clean_note) out.clean_note = w.clean_note;
        return out;
    }
    return std::nullopt;
}

std::vector<Def> defs(const Context& ctx) {
    const Places at = places(ctx);
    std::vector<Def> out;
    for (const auto& r : kRows) {
        if (!ctx.system && r.group == "system") continue;
        std::vector<Spec> specs = specs_for(r.id, ctx, at);
        // Without a home, or a base folder, the places below them aren't anywhere.
        std::erase_if(specs, [](const Spec& spec) {
            const auto* group = std::get_if<Group>(&spec);
            if (group && !group->root.is_absolute()) return true;
            const std::vector<fs::path> paths = claims(spec);
            return std::any_of(paths.begin(), paths.end(), [](const fs::path& p) { return !p.is_absolute(); });
        });
        out.push_back(Def{std::move(specs), &r});
    }
    return out;
}

Xdg Xdg::from_env(const fs::path& home) {
    Xdg x;
    const char* own = std::getenv("HOME");
    if (!own || walk::PathSet::normal(own) != walk::PathSet::normal(home.native())) return x;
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
    std::optional<fs::path> found;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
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
        if (!closed) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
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
constexpr const char* kUserDirKeys[] = {"XDG_DESKTOP_DIR",     "XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR",
                                        "XDG_PICTURES_DIR",    "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR",
                                        "XDG_VIDEOS_DIR"};

fs::path env_folder(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? fs::path(v) : fs::path();
}

}  // namespace

std::vector<fs::path> Places::personal() const {
    std::vector<fs::path> out = user;
    for (const fs::path* f : {&cache, &data, &config, &state, &downloads})
        if (!f->empty()) out.push_back(*f);
    return out;
}

Places places(const Context& ctx) {
    Places p;
    const fs::path& h = ctx.home;
    if (h.empty()) return p;
    for (const char* name : kUserFolders) p.user.push_back(h / name);
    const fs::path fallback[] = {h / ".cache", h / ".local/share", h / ".config", h / ".local/state"};
    const fs::path given[] = {ctx.xdg.cache_home, ctx.xdg.data_home, ctx.xdg.config_home, ctx.xdg.state_home};
    const char* names[] = {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
    fs::path wanted[4];
    for (int i = 0; i < 4; ++i) wanted[i] = given[i].empty() ? fallback[i] : given[i];
    auto shown = [&](const fs::path& f) { return home_path(f, h); };
    // The folder given when it is the person's own, else the default when that is; the notes say
    // what was set aside.
    auto settle = [&](const char* name, const fs::path& given_one, const fs::path& default_one,
                      const std::vector<fs::path>& keep) -> fs::path {
        if (!given_one.empty() && own_folder(given_one, ctx.places, h, keep, ctx.sandbox)) return given_one;
        const bool fallback_ok = own_folder(default_one, ctx.places, h, keep, ctx.sandbox);
        if (!given_one.empty())
            p.notes.push_back(std::string(name) + " points at " + json::sanitize_utf8(given_one.native()) +
                              (fallback_ok ? "; Halvora uses " + shown(default_one) + "." : "; Halvora leaves it alone."));
        if (fallback_ok) return default_one;
        if (given_one.empty() || given_one != default_one) {
            std::error_code ec;
            const fs::path leads = fs::weakly_canonical(default_one, ec);
            if (!ec && leads != default_one.lexically_normal())
                p.notes.push_back(shown(default_one) + " leads to " + json::sanitize_utf8(leads.native()) +
                                  "; Halvora leaves it alone.");
        }
        return {};
    };
    auto others = [&](int i, std::vector<fs::path> keep) {
        for (int j = 0; j < 4; ++j)
            if (j != i) keep.push_back(wanted[j]);
        return keep;
    };
    // The configuration first: user-dirs.dirs, in it, names the user folders.
    p.config = settle(names[2], given[2], fallback[2], others(2, p.user));
    std::string text;
    if (!p.config.empty())
        if (std::ifstream in{p.config / "user-dirs.dirs", std::ios::binary}) {
            constexpr std::size_t kMax = 64 * 1024;  // a few lines; anything longer isn't this file
            text.resize(kMax);
            in.read(text.data(), kMax);
            text.resize(static_cast<std::size_t>(in.gcount()));
        }
    for (const char* key : kUserDirKeys)
        if (auto dir = user_dir(text, key, h); dir && !holds_any(*dir, {h})) p.user.push_back(*dir);
    wanted[2] = p.config;
    std::vector<fs::path> bases(std::begin(wanted), std::end(wanted));
    // A downloads folder holds what the person downloaded, wherever they keep it: only no base folder.
    p.downloads = settle("XDG_DOWNLOAD_DIR", user_dir(text, "XDG_DOWNLOAD_DIR", h).value_or(fs::path()),
                         h / "Downloads", bases);
    std::vector<fs::path> keep = p.user;
    keep.push_back(p.downloads);
    p.cache = settle(names[0], given[0], fallback[0], others(0, keep));
    p.data = settle(names[1], given[1], fallback[1], others(1, keep));
    p.state = settle(names[3], given[3], fallback[3], others(3, keep));

    // Halvora's own folders, where it keeps them now and wherever the variables it follows put them.
    for (const char* redirect : {"HALVORA_DATA_DIR", "HALVORA_CACHE_DIR"})
        if (auto f = env_folder(redirect); !f.empty()) p.halvora.push_back(f);
    const std::pair<int, const char*> own[] = {{0, "com.kestrune.halvora"}, {1, "Halvora"}, {2, "Halvora"}, {3, "Halvora"}};
    const fs::path* settled[] = {&p.cache, &p.data, &p.config, &p.state};
    for (const auto& [i, name] : own)
        for (const fs::path& base : {*settled[i], given[i], fallback[i]})
            if (!base.empty()) p.halvora.push_back(base / name);
    return p;
}

std::optional<fs::path> download_dir(std::string_view text, const fs::path& home) {
    return user_dir(text, "XDG_DOWNLOAD_DIR", home);
}

bool ends_with_any(std::string_view name, const std::vector<std::string_view>& endings) {
    for (auto e : endings) {
        if (name.size() <= e.size()) continue;
        const std::string_view tail = name.substr(name.size() - e.size());
        if (std::equal(tail.begin(), tail.end(), e.begin(), e.end(), [](char a, char b) {
                return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
            }))
            return true;
    }
    return false;
}

std::vector<fs::path> protected_dirs(const Context& ctx) {
    std::vector<fs::path> out = {ctx.home / "Library/Mobile Documents", ctx.home / "Library/CloudStorage"};
    if (!ctx.full_disk_access)
        for (const char* p : {"Library/Containers", "Library/Group Containers", "Library/Daemon Containers",
                              "Library/Application Support/AddressBook", "Library/Calendars", "Library/Reminders"})
            out.push_back(ctx.home / p);
    return out;
}

std::vector<fs::path> find_dirs_named(const fs::path& root, std::string_view name, std::size_t max_depth) {
    std::vector<fs::path> found;
    if (!root.is_absolute()) return found;  // a folder the measurement doesn't have
    std::vector<std::pair<fs::path, std::size_t>> stack = {{root, 0}};
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code tec;
            const bool is_dir = it->is_directory(tec) && !it->is_symlink(tec);
            if (tec || !is_dir) continue;
            if (it->path().filename().native() == name)
                found.push_back(it->path());
            else if (depth + 1 < max_depth)
                stack.emplace_back(it->path(), depth + 1);
        }
    }
    sort_paths(found);
    return found;
}

std::string snapshot_title(std::string_view s) {
    const auto dash = s.rfind('-');
    if (dash == std::string_view::npos || s.size() - dash - 1 != 6) return std::string(s);
    const std::string_view t = s.substr(dash + 1);
    return std::string(s.substr(0, dash)) + " " + std::string(t.substr(0, 2)) + ":" + std::string(t.substr(2, 2));
}

std::optional<fs::path> private_parent(std::string_view user_dir) {
    std::string text = json::sanitize_utf8(user_dir);
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return std::nullopt;
    std::error_code ec;
    fs::path p = fs::canonical(text, ec);
    if (ec) p = text;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    return parent;
}

std::optional<std::string> user_private_dir() {
    // This system keeps no per-user private folder the way the catalog means it.
    return std::nullopt;
}

std::vector<fs::path> flatpak_exports(const Context& ctx) {
    const fs::path data = places(ctx).data;
    std::vector<fs::path> out;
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
        while (read < kMax && std::getline(in, line)) {
            read += line.size() + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with('[')) {
                entry = line == "[Desktop Entry]";
                continue;
            }
            if (!entry || !line.starts_with("Name=")) continue;
            std::string name = json::sanitize_utf8(trim(std::string_view(line).substr(5)));
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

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
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
            out += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return json::sanitize_utf8(out);
}

void sort_paths(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
}

}  // namespace zelvar::storage::catalog
