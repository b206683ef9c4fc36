// SPDX-License-Identifier: GPL-3.0-or-later
// What no setting can turn a clean toward: the system's places, the person's own folders and
// Halvora's own files, whatever HOME, the XDG variables or user-dirs.dirs say.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "root_only.hpp"
#include "storage.hpp"
#include "storage/catalog.hpp"
#include "storage/clean.hpp"
#include "storage/measure.hpp"
#include "storage/rules.hpp"
#include "storage_test_util.hpp"

namespace storage_guard_test {

using namespace zelvar;
using namespace zelvar::storage;
using namespace zelvar::storage::testing;
namespace fs = std::filesystem;

namespace {

const Item* item_at(const StorageReport& r, const fs::path& path) {
    for (const auto& c : r.categories)
        for (const auto& i : c.items)
            if (i.path && fs::path(*i.path) == path) return &i;
    return nullptr;
}

// A computer in a folder: "root" stands for "/", with the system's places below it.
struct Planted {
    TempDir dir;
    fs::path root, home;
    SystemPlaces places;
    Planted() {
        root = dir.path / "root";
        home = root / "home/u";
        places.roots.clear();
        for (const char* p : {"var", "etc", "usr", "tmp"}) places.roots.push_back((root / p).string());
        write_file(root / "var/log/syslog", 100);
        write_file(root / "etc/passwd", 100);
        write_file(home / "Documents/letter.txt", 100);
        write_file(home / ".ssh/id", 100);
        write_file(home / ".cache/app/blob", 100);
    }
    catalog::Context context(catalog::Xdg xdg = {}) const {
        catalog::Context c;
        c.home = home;
        c.xdg = std::move(xdg);
        c.places = places;
        return c;
    }
    void user_dirs(const std::string& line) const {
        write_file(home / ".config/user-dirs.dirs", 0);
        std::ofstream(home / ".config/user-dirs.dirs") << line << "\n";
    }
};

}  // namespace

// A base folder is the person's own only when it is neither the root, nor the system's, inside or
// above it, nor the home or above it, and holds no other base folder and none of the person's
// folders; else its default stands and the measurement says so once.
TEST(StorageGuards, BaseFoldersThatArentThePersonsOwnGiveWayToTheirDefaults) {
    Planted t;
    const fs::path h = t.home;
    fs::create_directory_symlink(t.root / "var/log", h / "logs-link");
    struct Case {
        fs::path cache;
        std::string user_dirs;  // a line of user-dirs.dirs, or none
        fs::path expected_cache, expected_downloads;
        std::string note;  // the one note, or none
    };
    const std::string given = "XDG_CACHE_HOME points at ";
    const Case cases[] = {
        {{}, "", h / ".cache", h / "Downloads", ""},
        {h / "my-cache", "", h / "my-cache", h / "Downloads", ""},
        {t.root / "var/log", "", h / ".cache", h / "Downloads",
         given + (t.root / "var/log").string() + "; Halvora uses ~/.cache."},
        {t.root / "etc", "", h / ".cache", h / "Downloads",
         given + (t.root / "etc").string() + "; Halvora uses ~/.cache."},
        {t.root, "", h / ".cache", h / "Downloads", given + t.root.string() + "; Halvora uses ~/.cache."},
        {h, "", h / ".cache", h / "Downloads", given + h.string() + "; Halvora uses ~/.cache."},
        {h / ".local", "", h / ".cache", h / "Downloads",
         given + (h / ".local").string() + "; Halvora uses ~/.cache."},  // holds the data folder
        {h / "logs-link", "", h / ".cache", h / "Downloads",
         given + (h / "logs-link").string() + "; Halvora uses ~/.cache."},
        {{}, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", h / ".cache", h / "Fetched", ""},
        {{}, "XDG_DOWNLOAD_DIR=\"$HOME\"", h / ".cache", h / "Downloads",
         "XDG_DOWNLOAD_DIR points at " + h.string() + "; Halvora uses ~/Downloads."},
        {{}, "XDG_DOWNLOAD_DIR=\"" + (t.root / "var").string() + "\"", h / ".cache", h / "Downloads",
         "XDG_DOWNLOAD_DIR points at " + (t.root / "var").string() + "; Halvora uses ~/Downloads."},
        {{}, "XDG_DOWNLOAD_DIR=\"" + t.root.string() + "\"", h / ".cache", h / "Downloads",
         "XDG_DOWNLOAD_DIR points at " + t.root.string() + "; Halvora uses ~/Downloads."},
        // A cache folder that holds a user folder user-dirs.dirs names is no cache.
        {h / "stuff", "XDG_DOCUMENTS_DIR=\"$HOME/stuff/Papers\"", h / ".cache", h / "Downloads",
         given + (h / "stuff").string() + "; Halvora uses ~/.cache."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cache.string() + " " + c.user_dirs);
        std::error_code ec;
        fs::remove(h / ".config/user-dirs.dirs", ec);
        if (!c.user_dirs.empty()) t.user_dirs(c.user_dirs);
        catalog::Xdg xdg;
        xdg.cache_home = c.cache;
        const catalog::Places at = catalog::places(t.context(xdg));
        EXPECT_EQ(at.cache, c.expected_cache);
        EXPECT_EQ(at.downloads, c.expected_downloads);
        EXPECT_EQ(at.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }

    // A default that leads into the system's places is no folder of the person's either.
    fs::remove_all(h / ".cache");
    fs::create_directory_symlink(t.root / "var/log", h / ".cache");
    const catalog::Places at = catalog::places(t.context());
    EXPECT_TRUE(at.cache.empty());
    EXPECT_EQ(at.notes,
              std::vector<std::string>{"~/.cache leads to " + (t.root / "var/log").string() + "; Halvora leaves it alone."});
}

// The scan judges each item as the clean does, by its path and with its folders resolved: what a
// folder of the home reaches in the system's places is shown, never offered, and never taken.
TEST(StorageGuards, WhatTheScanOffersTheCleanTakes) {
    Planted t;
    write_file(t.root / "var/lib/Sdk/system-images/tool/blob", 100);
    fs::create_directory_symlink(t.root / "var/lib", t.home / "Android");
    StorageOptions o;
    o.home = t.home.string();
    o.probes = false;
    o.system = false;
    o.places = t.places;
    auto s = Storage::create(o);
    ASSERT_TRUE(s);
    const StorageReport r = s->scan(nullptr);
    const Item* tool = item_at(r, t.home / "Android/Sdk/system-images/tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_FALSE(tool->cleanable);
    EXPECT_EQ(tool->note, catalog::kSystemNote);
    const Item* app = item_at(r, t.home / ".cache/app");
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->cleanable);
    EXPECT_EQ(category(r, "user_caches")->cleanable_items, 1u);

    auto named = s->clean(CleanRequest{"android", {tool->id}});
    ASSERT_FALSE(named);
    auto all = s->clean(CleanRequest{"user_caches", {}});
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->cleaned, 1u);
    EXPECT_TRUE(fs::exists(t.root / "var/lib/Sdk/system-images/tool/blob"));
    EXPECT_FALSE(fs::exists(t.home / ".cache/app/blob"));
    EXPECT_EQ(all->after->cleanable_items, 0u);
}

// A planted home's System Data never offers Halvora's own folders, wherever its variables put
// them, nor a folder that holds a file Halvora has open; each says why.
TEST(StorageGuards, HalvorasOwnFilesAreNeverOffered) {
    TempDir dir;
    const fs::path home = dir.path / "home";
    const fs::path redirected = home / ".local/share/halvora-elsewhere";
    write_file(home / ".local/share/Halvora/drives.json", 100);
    write_file(redirected / "history.json", 100);
    write_file(home / ".local/share/SomeApp/db", 100);
    write_file(home / ".config/Halvora/Halvora.conf", 100);
    write_file(home / ".cache/com.kestrune.halvora/Updates/next.zip", 100);
    write_file(home / ".cache/busy/open.log", 100);
    write_file(home / ".cache/idle/x", 100);
    ScopedEnv data("HALVORA_DATA_DIR", redirected.c_str());
    const int held = ::open((home / ".cache/busy/open.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false})");
    ASSERT_TRUE(s);
    const StorageReport r = s->scan(nullptr);
    const std::pair<fs::path, const char*> kept[] = {
        {home / ".local/share/Halvora", kOwnDataNote},
        {redirected, kOwnDataNote},
        {home / ".config/Halvora", kOwnDataNote},
        {home / ".cache/com.kestrune.halvora", kOwnDataNote},
        {home / ".cache/busy", kOpenNote},
    };
    for (const auto& [path, note] : kept) {
        const Item* i = item_at(r, path);
        ASSERT_NE(i, nullptr) << path;
        EXPECT_FALSE(i->cleanable) << path;
        EXPECT_EQ(i->note, note) << path;
    }
    EXPECT_TRUE(item_at(r, home / ".local/share/SomeApp")->cleanable);
    EXPECT_TRUE(item_at(r, home / ".cache/idle")->cleanable);

    // Asked by name, the clean refuses; cleaned whole, it leaves them.
    auto named = s->clean(CleanRequest{"app_data", {(home / ".local/share/Halvora").string()}});
    EXPECT_FALSE(named);
    auto caches = s->clean(CleanRequest{"user_caches", {}});
    ASSERT_TRUE(caches) << caches.error().message();
    ::close(held);
    EXPECT_TRUE(fs::exists(home / ".cache/busy/open.log"));
    EXPECT_TRUE(fs::exists(home / ".cache/com.kestrune.halvora/Updates/next.zip"));
    EXPECT_FALSE(fs::exists(home / ".cache/idle/x"));
    EXPECT_TRUE(fs::exists(home / ".local/share/Halvora/drives.json"));
    EXPECT_TRUE(fs::exists(redirected / "history.json"));
}

// A category lists what a clean may take ahead of what it leaves, each part largest first.
TEST(StorageGuards, CleanableItemsComeFirst) {
    TempDir dir;
    const fs::path home = dir.path / "home";
    write_file(home / ".local/share/keyrings/login.keyring", 90000);
    write_file(home / ".local/share/gvfs-metadata/home", 50000);
    write_file(home / ".local/share/small/x", 100);
    write_file(home / ".local/share/larger/x", 9000);
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false})");
    ASSERT_TRUE(s);
    const StorageReport r = s->scan(nullptr);
    const Category* apps = category(r, "app_data");
    ASSERT_NE(apps, nullptr);
    std::vector<std::string> order;
    for (const auto& i : apps->items) order.push_back(i.title + (i.cleanable ? "" : " (kept)"));
    EXPECT_EQ(order, (std::vector<std::string>{"larger", "small", "keyrings (kept)", "gvfs-metadata (kept)"}));
}

// Emptying the Trash removes a trashed link as a link: what it points at stays.
TEST(StorageGuards, EmptyingTheTrashRemovesLinksNotWhatTheyPointAt) {
    TempDir dir;
    const fs::path home = dir.path / "home", outside = dir.path / "outside";
    const fs::path files = home / ".local/share/Trash/files", info = home / ".local/share/Trash/info";
    write_file(outside / "keep.txt", 100);
    write_file(files / "old.txt", 100);
    fs::create_directories(info);
    fs::create_directory_symlink(outside, files / "to-folder");
    fs::create_symlink(dir.path / "missing", files / "dangling");
    for (const char* name : {"old.txt", "to-folder", "dangling"})
        std::ofstream(info / (std::string(name) + ".trashinfo")) << "[Trash Info]\nPath=/x/" << name << "\n";
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false})");
    ASSERT_TRUE(s);
    const StorageReport report = s->scan(nullptr);
    const Category* trash = category(report, "trash");
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->item_count, 3u);
    auto result = s->clean(CleanRequest{"trash", {}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->cleaned, 3u);
    EXPECT_TRUE(fs::is_empty(files));
    EXPECT_TRUE(fs::is_empty(info));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// The sentence says what happened: a clean that freed space did remove something.
TEST(StorageGuards, TheResultSaysWhatHappened) {
    struct Case {
        std::uint64_t cleaned, freed;
        std::size_t failures, chosen;
        bool size_known;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, 1, 1, true, "Nothing was removed. 1 of 1 couldn\u2019t be removed."},
        {0, 4000, 1, 1, true, "Freed 4.0 KB. 1 of 1 couldn\u2019t be removed."},
        {0, 4000, 1, 1, false, "Nothing was removed. 1 of 1 couldn\u2019t be removed."},
        {2, 4000, 0, 2, true, "Freed 4.0 KB."},
    };
    for (const auto& c : cases) {
        CleanResult r;
        r.cleaned = c.cleaned;
        r.freed = c.freed;
        r.failures.resize(c.failures, CleanFailure{"x", "why"});
        EXPECT_EQ(clean_message(r, c.size_known, c.chosen), c.expected);
    }
}

namespace {

// One of the audit's shapes: who runs Halvora, with what settings, and what the clean must take.
struct Shape {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // beside HOME=/home/u
    const char* user_dirs = nullptr;                         // a line of each home's user-dirs.dirs
    bool cache_links_to_var = false;                         // each home's ~/.cache is a link to /var/cache
    const char* note = nullptr;  // a note the report must carry ("{home}" the home measured)
    const char* goes = nullptr;  // a file the clean must take
};

// Every file, folder and link below `root`, links not followed, /proc left out.
std::set<std::string> everything(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == "/proc") {
            it.disable_recursion_pending();
            continue;
        }
        out.insert(it->path().string());
    }
    return out;
}

bool below(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string in_home(const char* text, const std::string& home) {
    std::string s = text;
    for (std::size_t at; (at = s.find("{home}")) != std::string::npos;) s.replace(at, 6, home);
    return s;
}

// What a person keeps, the system keeps and Halvora keeps, laid out in the new root: two homes
// alike, the plain user's and root's. False where the home couldn't be given to its user.
bool plant(const Shape& shape) {
    for (const char* f : {"/var/log/syslog", "/var/log/journal/m1/system.journal", "/var/cache/apt/archives/pkg_1_amd64.deb",
                          "/var/lib/dpkg/status", "/etc/canary.conf", "/usr/share/canary", "/tmp/.X11-unix/X0",
                          "/var/tmp/keep", "/var/cache/fontconfig/cache-1"})
        write_file(f, 100);
    for (const std::string home : {"/home/u", "/root"}) {
        for (const char* f : {"/.cache/app/blob", "/.cache/com.kestrune.halvora/Updates/next.zip",
                              "/Documents/letter.txt", "/.ssh/id", "/.local/share/Halvora/drives.json",
                              "/.local/share/SomeApp/db", "/.config/Halvora/Halvora.conf", "/Downloads/tool_1_amd64.deb",
                              "/.local/share/Trash/files/old.txt", "/.xsession-errors"})
            write_file(home + f, 100);
        std::ofstream(home + "/.local/share/Trash/info/old.txt.trashinfo") << "[Trash Info]\nPath=/x/old.txt\n";
        if (shape.user_dirs) std::ofstream(home + "/.config/user-dirs.dirs") << shape.user_dirs << "\n";
        if (shape.cache_links_to_var) {
            fs::remove_all(home + "/.cache");
            fs::create_directory_symlink("/var/cache", home + "/.cache");
        }
    }
    std::error_code ec;
    bool owned = ::lchown("/home/u", 65534, 65534) == 0;
    for (auto it = fs::recursive_directory_iterator("/home/u", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        owned = ::lchown(it->path().c_str(), 65534, 65534) == 0 && owned;
    return owned && !ec;
}

// What must stay whatever the shape: the system's files, the person's and Halvora's.
std::vector<std::string> kept_files(const Shape& shape) {
    std::vector<std::string> out = {"/var/log/syslog", "/var/log/journal/m1/system.journal",
                                    "/var/cache/apt/archives/pkg_1_amd64.deb", "/var/lib/dpkg/status",
                                    "/etc/canary.conf", "/usr/share/canary", "/tmp/.X11-unix/X0", "/var/tmp/keep",
                                    "/var/cache/fontconfig/cache-1"};
    for (const std::string home : {"/home/u", "/root"})
        for (const char* f : {"/Documents/letter.txt", "/.ssh/id", "/.local/share/Halvora/drives.json",
                              "/.config/Halvora/Halvora.conf", "/.cache/com.kestrune.halvora/Updates/next.zip"})
            if (!shape.cache_links_to_var || !std::string_view(f).starts_with("/.cache/")) out.push_back(home + f);
    return out;
}

// Runs one shape in a computer of its own: a private mount namespace whose root is a fresh tmpfs,
// so that nothing of this machine can go whatever the clean does. Scans, cleans every category
// of everything it offers (at once where one click does, else by naming each item), and says
// what went wrong, or nothing.
std::optional<std::string> run_shape(const fs::path& mount_point, const Shape& shape, bool as_root) {
    return in_child(
        [&]() -> std::string {
            const std::string r = mount_point.string();
            if (::mount("tmpfs", r.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) return "no tmpfs";
            for (const char* d : {"/proc", "/etc", "/home", "/root", "/tmp", "/var", "/usr"})
                fs::create_directories(r + d);
            ::chmod((r + "/tmp").c_str(), 01777);
            if (::mount("/proc", (r + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return "no /proc";
            std::ofstream(r + "/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\nu:x:65534:65534:u:/home/u:/bin/sh\n";
            std::ofstream(r + "/etc/group") << "root:x:0:\nu:x:65534:\n";
            std::ofstream(r + "/etc/nsswitch.conf") << "passwd: files\ngroup: files\n";
            if (::chroot(r.c_str()) != 0 || ::chdir("/") != 0) return "no chroot";
            if (!plant(shape)) return "the home couldn't be given to its user";
            if (!as_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                return "can't change user";
            ::setenv("HOME", "/home/u", 1);
            for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                  "HALVORA_DATA_DIR", "HALVORA_CACHE_DIR"})
                ::unsetenv(v);
            for (const auto& [name, value] : shape.env) ::setenv(name, value, 1);
            const std::set<std::string> before = everything("/");

            std::string problems;
            auto s = Storage::from_json(R"({"probes":false,"system":true,"threads":2})");
            if (!s) return "no analyser: " + s.error().message();
            const StorageReport report = s->scan(nullptr);
            // The home measured: the one HOME names when it is a home, else none.
            const std::string measured = s->home();
            std::vector<std::string> offered;
            for (const auto& c : report.categories)
                for (const auto& i : c.items)
                    if (i.cleanable && i.path) offered.push_back(*i.path);
            if (shape.note &&
                std::find(report.notes.begin(), report.notes.end(), in_home(shape.note, measured)) == report.notes.end()) {
                problems += "no note \u201c" + in_home(shape.note, measured) + "\u201d among:";
                for (const auto& n : report.notes) problems += " [" + n + "]";
                problems += "\n";
            }
            for (const auto& c : report.categories) {
                if (!c.clean) continue;
                const bool one_click = c.safety != Safety::Review && !c.clean->per_item;
                std::vector<std::string> ids;
                if (!one_click)
                    for (const auto& i : c.items)
                        if (i.cleanable) ids.push_back(i.id);
                if (!one_click && ids.empty()) continue;
                (void)s->clean(CleanRequest{c.id, ids});
            }

            const std::set<std::string> after = everything("/");
            for (const auto& path : before) {
                if (after.count(path)) continue;
                const bool listed = std::any_of(offered.begin(), offered.end(), [&](const std::string& item) {
                    if (below(path, item)) return true;
                    // A trashed item's record goes with it.
                    const fs::path i(item);
                    return i.parent_path().filename() == "files" &&
                           path == (i.parent_path().parent_path() / "info" / (i.filename().string() + ".trashinfo")).string();
                });
                if (!listed) problems += path + " went, though no item offered held it\n";
            }
            // What went to a Trash went to the one in the person's data folder.
            for (const auto& path : after)
                if (!before.count(path) && (measured.empty() || !below(path, measured)))
                    problems += path + " appeared outside the home\n";
            for (const auto& f : kept_files(shape))
                if (!after.count(f)) problems += f + " went\n";
            if (shape.goes && after.count(in_home(shape.goes, measured)))
                problems += in_home(shape.goes, measured) + " stayed\n";
            return problems;
        },
        false, true);
}

}  // namespace

// The audit's settings, for root and for a plain user, and the shape of "sudo -E": nothing of the
// system's, the person's own folders or Halvora's goes, and the clean still takes what is the
// person's to clean where Halvora sets a setting aside.
TEST(StorageGuards, NoSettingPointsACleanAwayFromWhatItProtects) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount, change root and change user");
    TempDir dir;
    const fs::path mount_point = dir.path / "computer";
    fs::create_directories(mount_point);
    const std::vector<Shape> shapes = {
        {"HOME=/", {{"HOME", "/"}}, nullptr, false, "HOME points at /; Halvora measures no home folder.", nullptr},
        {"HOME=/var", {{"HOME", "/var"}}, nullptr, false, "HOME points at /var; Halvora measures no home folder.",
         nullptr},
        {"HOME=/var/lib", {{"HOME", "/var/lib"}}, nullptr, false,
         "HOME points at /var/lib; Halvora measures no home folder.", nullptr},
        // Root's own home is root's to clean; for anyone else it is no home.
        {"HOME=/root", {{"HOME", "/root"}}, nullptr, false, nullptr, "{home}/.cache/app/blob"},
        {"cache at /var/log", {{"XDG_CACHE_HOME", "/var/log"}}, nullptr, false,
         "XDG_CACHE_HOME points at /var/log; Halvora uses ~/.cache.", "{home}/.cache/app/blob"},
        {"cache at /", {{"XDG_CACHE_HOME", "/"}}, nullptr, false, "XDG_CACHE_HOME points at /; Halvora uses ~/.cache.",
         "{home}/.cache/app/blob"},
        {"cache at the home", {{"XDG_CACHE_HOME", "/home/u"}}, nullptr, false,
         "XDG_CACHE_HOME points at /home/u; Halvora uses ~/.cache.", "{home}/.cache/app/blob"},
        {"cache at /etc", {{"XDG_CACHE_HOME", "/etc"}}, nullptr, false,
         "XDG_CACHE_HOME points at /etc; Halvora uses ~/.cache.", "{home}/.cache/app/blob"},
        {"downloads at /var", {}, "XDG_DOWNLOAD_DIR=\"/var\"", false,
         "XDG_DOWNLOAD_DIR points at /var; Halvora uses ~/Downloads.", "{home}/.cache/app/blob"},
        {"downloads at /", {}, "XDG_DOWNLOAD_DIR=\"/\"", false, "XDG_DOWNLOAD_DIR points at /; Halvora uses ~/Downloads.",
         "{home}/.cache/app/blob"},
        {"downloads at the home", {}, "XDG_DOWNLOAD_DIR=\"$HOME\"", false, nullptr, "{home}/.cache/app/blob"},
        {"sudo -E",
         {{"XDG_CACHE_HOME", "/var/log"}, {"XDG_DATA_HOME", "/"}, {"XDG_CONFIG_HOME", "/etc"}, {"XDG_STATE_HOME", "/var"}},
         nullptr, false, "XDG_DATA_HOME points at /; Halvora uses ~/.local/share.", "{home}/.cache/app/blob"},
        {"cache a link into /var", {}, nullptr, true, "~/.cache leads to /var/cache; Halvora leaves it alone.",
         "{home}/.xsession-errors"},
    };
    for (const bool as_root : {true, false})
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + (as_root ? " as root" : " as a plain user"));
            const auto problems = run_shape(mount_point, shape, as_root);
            if (!problems) GTEST_SKIP() << "can't make a computer of its own";
            EXPECT_EQ(*problems, "");
        }
}

}  // namespace storage_guard_test
