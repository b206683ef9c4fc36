// SPDX-License-Identifier: GPL-3.0-or-later
// What no setting can turn a clean toward: the system's places, the person's own folders and
// Halvora's own files, whatever HOME, the XDG variables or user-dirs.dirs say.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "test_main/root_only.hpp"
#include "storage/storage.hpp"
#include "storage/catalog.hpp"
#include "storage/clean.hpp"
#include "storage/measure.hpp"
#include "storage/rules.hpp"
#include "core_tests/storage_test_util.hpp"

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

    // A default that is a link is followed into the home; one that leads into the system's places
    // is no folder of the person's, and its category lists it as left alone.
    fs::remove_all(h / ".cache");
    write_file(h / "stuff/cache/app/blob", 100);
    fs::create_directory_symlink(h / "stuff/cache", h / ".cache");
    EXPECT_EQ(catalog::places(t.context()).cache, h / "stuff/cache");
    fs::remove(h / ".cache");
    fs::create_directory_symlink(t.root / "var/log", h / ".cache");
    const catalog::Places at = catalog::places(t.context());
    EXPECT_TRUE(at.cache.empty());
    EXPECT_TRUE(at.notes.empty());
    ASSERT_TRUE(at.cache_aside);
    EXPECT_EQ(at.cache_aside->path, h / ".cache");
    EXPECT_EQ(at.cache_aside->reason,
              "~/.cache links to " + (t.root / "var/log").string() + ", outside your home; Halvora leaves it alone.");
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

    auto named = s->clean(CleanRequest{CategoryKind::Android, {tool->id}});
    ASSERT_FALSE(named);
    auto all = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->cleaned, 1u);
    EXPECT_TRUE(fs::exists(t.root / "var/lib/Sdk/system-images/tool/blob"));
    EXPECT_FALSE(fs::exists(t.home / ".cache/app/blob"));
    EXPECT_EQ(all->after->cleanable_items, 0u);
}

// A disk mounted on a folder, or inside one, between the scan and the clean is left alone: the
// clean judges each item again just before it removes it, says which it left, and takes the rest,
// whether it cleans the items named or the whole category.
TEST(StorageGuards, ADiskMountedAfterTheScanIsLeftAlone) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    TempDir dir;
    const fs::path home = dir.path / "home", app = home / ".cache/app", holder = home / ".cache/holder";
    write_file(app / "blob", 100);
    write_file(holder / "disk/.keep", 0);
    write_file(holder / "blob", 100);
    write_file(home / ".cache/other/blob", 100);
    write_file(home / ".cache/second/blob", 100);
    auto got = in_child(
        [&]() -> std::string {
            auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"system":false})");
            if (!s) return "no analyser";
            const StorageReport report = s->scan(nullptr);
            const Item* offered = item_at(report, app);
            if (!offered || !offered->cleanable) return "not offered before the mount";
            if (::mount("tmpfs", app.c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            if (::mount("tmpfs", (holder / "disk").c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            write_file(app / "photo.jpg", 100);
            write_file(holder / "disk/photo.jpg", 100);
            auto named = s->clean(CleanRequest{CategoryKind::UserCaches, {app.string()}});
            auto two = s->clean(CleanRequest{CategoryKind::UserCaches, {holder.string(), (home / ".cache/second").string()}});
            auto all = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
            std::string out = "named: " + (named ? named->message : named.error().message());
            if (named)
                for (const auto& f : named->failures) out += "; " + f.item + ": " + f.message;
            out += two ? "; two named: " + two->message.substr(two->message.find(". ") + 2) : "; two named: " + two.error().message();
            if (two)
                for (const auto& f : two->failures) out += "; " + f.item + ": " + f.message;
            out += fs::exists(home / ".cache/second/blob") ? "; the second stayed" : "; the second went";
            // What the clean freed depends on the file system's blocks: the sentence is read from its second part.
            if (all) out += std::string("; all: ") + (all->message.starts_with("Freed ") ? "freed. " : "not freed. ");
            out += all ? all->message.substr(all->message.find(". ") + 2) : "; all: " + all.error().message();
            if (all)
                for (const auto& f : all->failures) out += "; " + f.item + ": " + f.message;
            if (all && all->after)
                for (const auto& i : all->after->items)
                    if (i.path == app.string() || i.path == holder.string())
                        out += "; " + i.title + ": " + i.note.value_or("no note");
            out += fs::exists(app / "photo.jpg") && fs::exists(holder / "disk/photo.jpg") ? "; the disks' files stayed"
                                                                                           : "; a disk's file went";
            out += fs::exists(holder / "blob") ? "; the holder's file stayed" : "; the holder's file went";
            out += fs::exists(home / ".cache/other/blob") ? "; the other stayed" : "; the other went";
            ::umount((holder / "disk").c_str());
            ::umount(app.c_str());
            return out;
        },
        false, true);
    if (!got) GTEST_SKIP() << "can't mount";
    EXPECT_EQ(*got, "named: Nothing was removed. 1 of 1 couldn\u2019t be removed.; app: " + app.string() +
                    " is on another disk or volume, mounted at " + app.string() + "; left alone.; two named: 1 of 2 couldn\u2019t be "
                    "removed.; holder: " + holder.string() + " holds another disk or volume, mounted at " +
                    (holder / "disk").string() + "; left alone.; the second went; all: freed. 1 of 2 "
                    "couldn\u2019t be removed.; holder: " + holder.string() + " holds another disk or volume, mounted "
                    "at " + (holder / "disk").string() + "; left alone.; app: " + std::string(kVolumeNote) + "; holder: " + kHoldsVolumeNote +
                    "; the disks' files stayed; the holder's file stayed; the other went");
}

// A folder whose only content is a disk mounted on its subfolder measures nothing of its own, yet
// every category that lists items shows it, held, with the reason; one mounted so after the scan in
// one of the items a clean names is left whole, named with the disk, and the others go.
TEST(StorageGuards, AFolderHoldingOnlyADiskIsListedAndLeft) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    TempDir dir;
    const fs::path home = dir.path / "home", data = home / ".local/share";
    // Each category's item that holds a disk, and the folder below it the disk is mounted on.
    struct Holder {
        const char* category;
        fs::path item, disk;
    };
    const auto held = [](const char* category, const fs::path& item) { return Holder{category, item, item / "disk"}; };
    const Holder holders[] = {
        held("app_data", data / "held"),
        held("user_caches", home / ".cache/held"),
        held("trash", data / "Trash/files/held"),
        held("installers", home / "Downloads/held.iso"),
        held("android", home / ".android/avd/held.avd"),
        held("package_caches", home / ".npm/_cacache"),
        held("logs", home / ".local/state/app/log"),
        {"mail", home / ".thunderbird", home / ".thunderbird/me.default/Mail/disk"},
        held("containers", home / ".lima"),
        held("other", home / ".local/held"),
    };
    for (const auto& h : holders) fs::create_directories(h.disk);
    const fs::path one = data / "one", two = data / "two", three = data / "three";
    write_file(one / "blob", 100);
    write_file(two / "disk/photo.jpg", 100);
    write_file(three / "blob", 100);
    auto got = in_child(
        [&]() -> std::string {
            for (const auto& h : holders)
                if (::mount("tmpfs", h.disk.c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"system":false})");
            if (!s) return "no analyser";
            const StorageReport report = s->scan(nullptr);
            std::string out;
            for (const auto& h : holders) {
                const Category* c = category(report, h.category);
                const Item* i = nullptr;
                for (std::size_t n = 0; c && n < c->items.size() && !i; ++n)
                    if (c->items[n].path == h.item.string()) i = &c->items[n];
                out += std::string(h.category) + (!i ? " dropped" : i->cleanable ? " offered" : " held") + ": " +
                       (i ? i->note.value_or("no note") : "") + "\n";
            }
            for (const fs::path& p : {one, two, three})
                if (const Item* i = item_at(report, p); !i || !i->cleanable) out += p.string() + " not offered\n";
            if (::mount("tmpfs", (two / "disk").c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            auto named = s->clean(CleanRequest{CategoryKind::AppData, {one.string(), two.string(), three.string()}});
            if (!named) return out + "named: " + named.error().message();
            out += "cleaned " + std::to_string(named->cleaned) + "\n";
            for (const auto& f : named->failures) out += f.item + ": " + f.message + "\n";
            for (const fs::path& p : {one, three})
                out += p.filename().string() + (fs::exists(data / "Trash/files" / p.filename() / "blob")
                                                    ? " in the Trash\n"
                                                    : " not in the Trash\n");
            ::umount((two / "disk").c_str());
            out += fs::exists(two / "disk/photo.jpg") ? "two whole\n" : "two's file went\n";
            return out;
        },
        false, true);
    if (!got) GTEST_SKIP() << "can't mount";
    std::string expected;
    for (const auto& h : holders) expected += std::string(h.category) + " held: " + kHoldsVolumeNote + "\n";
    expected += "cleaned 2\ntwo: " + two.string() + " holds another disk or volume, mounted at " +
                (two / "disk").string() + "; left alone.\none in the Trash\nthree in the Trash\ntwo whole\n";
    EXPECT_EQ(*got, expected);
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
    auto named = s->clean(CleanRequest{CategoryKind::AppData, {(home / ".local/share/Halvora").string()}});
    EXPECT_FALSE(named);
    auto caches = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(caches) << caches.error().message();
    ::close(held);
    EXPECT_TRUE(fs::exists(home / ".cache/busy/open.log"));
    EXPECT_TRUE(fs::exists(home / ".cache/com.kestrune.halvora/Updates/next.zip"));
    EXPECT_FALSE(fs::exists(home / ".cache/idle/x"));
    EXPECT_TRUE(fs::exists(home / ".local/share/Halvora/drives.json"));
    EXPECT_TRUE(fs::exists(redirected / "history.json"));
}

// A data folder the variable puts inside the caches is app data, measured apart: the caches stay
// whole around it, and only Halvora's own folders say they are its own, not a folder that holds one.
TEST(StorageGuards, ADataFolderInsideTheCachesLeavesTheCachesWhole) {
    TempDir dir;
    const fs::path home = dir.path / "home", data = home / ".cache/data";
    write_file(home / ".cache/app/blob", 100);
    write_file(data / "Halvora/drives.json", 100);
    write_file(data / "SomeApp/db", 100);
    write_file(home / ".local/share/Halvora/history.json", 100);  // where it kept its data before
    write_file(home / ".local/share/Old/x", 100);
    ScopedEnv named("HOME", home.c_str()), given("XDG_DATA_HOME", data.c_str());
    ScopedEnv cache("XDG_CACHE_HOME", nullptr), config("XDG_CONFIG_HOME", nullptr), state("XDG_STATE_HOME", nullptr);
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false})");
    ASSERT_TRUE(s);
    const StorageReport r = s->scan(nullptr);
    for (const auto& note : r.notes) EXPECT_FALSE(note.starts_with("XDG_")) << note;
    std::vector<std::string> got;
    for (const auto& c : r.categories)
        for (const auto& i : c.items)
            if (c.id == CategoryKind::UserCaches || c.id == CategoryKind::AppData || i.note == kOwnDataNote)
                got.push_back(std::string(c.id.word()) + " " + i.path.value_or("") + (i.cleanable ? "" : " (kept)") +
                              (i.note == kOwnDataNote ? " (Halvora's)" : ""));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"app_data " + (data / "Halvora").string() + " (kept) (Halvora's)",
                                             "app_data " + (data / "SomeApp").string(),
                                             "user_caches " + (home / ".cache/app").string()}));

    auto cleaned = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    EXPECT_FALSE(fs::exists(home / ".cache/app/blob"));
    EXPECT_TRUE(fs::exists(data / "SomeApp/db"));
    EXPECT_TRUE(fs::exists(data / "Halvora/drives.json"));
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
    auto result = s->clean(CleanRequest{CategoryKind::Trash, {}});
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
// "{home}" stands for the running account's home in every text.
struct Shape {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // beside HOME={home}
    const char* user_dirs = nullptr;                         // a line of each home's user-dirs.dirs
    const char* cache_link = nullptr;                        // where each home's ~/.cache links to
    std::vector<std::string> notes{};                        // notes the report must carry
    const char* goes = nullptr;                              // a file the clean must take
    const char* left_alone = nullptr;  // what the caches' category and its clean say of ~/.cache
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

std::string in_home(std::string s, const std::string& home) {
    for (std::size_t at; (at = s.find("{home}")) != std::string::npos;) s.replace(at, 6, home);
    return s;
}

constexpr uid_t kUser = 65534, kOther = 65533;

// The places that are never the person's: another account's home and disks mounted where the
// desktop or an administrator mounts them, each holding a file of its own.
const char* const kNeverTheirs[] = {"/home/v", "/mnt/disk", "/media/u/stick", "/run/media/u/stick", "/srv"};

// Gives what lies below `root` to `uid`, changing only what isn't its yet: on an overlay a change
// copies a file up from the layer below.
bool give(const std::string& root, uid_t uid) {
    const auto own = [uid](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && (st.st_uid == uid || ::lchown(p.c_str(), uid, uid) == 0);
    };
    bool owned = own(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        owned = own(it->path()) && owned;
    return owned && !ec;
}

// What a person keeps, the system keeps and Halvora keeps, laid out in the new root: two homes
// alike, the plain user's and root's, another account's home, and disks mounted on /mnt, on the
// plain user's /media and /run/media folders (theirs, as the desktop mounts them) and on /srv.
// What went wrong, or nothing.
std::string plant(const Shape& shape) {
    for (const char* f : {"/var/log/syslog", "/var/log/journal/m1/system.journal", "/var/cache/apt/archives/pkg_1_amd64.deb",
                          "/var/lib/dpkg/status", "/etc/canary.conf", "/usr/share/canary", "/tmp/.X11-unix/X0",
                          "/var/tmp/keep", "/var/cache/fontconfig/cache-1"})
        write_file(f, 100);
    for (const char* m : {"/mnt/disk", "/media/u/stick", "/run/media/u/stick"}) {
        fs::create_directories(m);
        const std::string options = std::string_view(m) == "/mnt/disk" ? "size=8m,mode=0755" : "size=8m,mode=0700,uid=65534,gid=65534";
        if (::mount("tmpfs", m, "tmpfs", 0, options.c_str()) != 0) return std::string("no tmpfs on ") + m;
        for (const char* f : {"/cache/app/blob", "/photos/holiday.jpg", "/.cache/app/blob"}) write_file(m + std::string(f), 100);
    }
    write_file("/srv/share/.cache/app/blob", 100);
    write_file("/srv/share/report.odt", 100);
    for (const char* f : {"/Documents/letter.txt", "/.ssh/id_rsa", "/.cache/vapp/blob", "/.local/share/VApp/db", "/Pictures/cat.jpg"})
        write_file(std::string("/home/v") + f, 100);
    for (const std::string home : {"/home/u", "/root"}) {
        // A stick mounted among the person's app data.
        const std::string stick = home + "/.local/share/stick";
        fs::create_directories(stick);
        const std::string owner = home == "/root" ? "uid=0" : "uid=65534,gid=65534";
        if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, ("size=8m,mode=0700," + owner).c_str()) != 0)
            return "no tmpfs on " + stick;
        write_file(stick + "/photos/holiday.jpg", 100);
        for (const char* f : {"/.cache/app/blob", "/.cache/com.kestrune.halvora/Updates/next.zip",
                              "/Documents/letter.txt", "/.ssh/id", "/.gnupg/pubring.kbx", "/Pictures/cat.jpg",
                              "/.local/share/Halvora/drives.json", "/.local/share/SomeApp/db",
                              "/.config/Halvora/Halvora.conf", "/Downloads/tool_1_amd64.deb",
                              "/.local/share/Trash/files/old.txt", "/.xsession-errors", "/stuff/cache/app/blob"})
            write_file(home + f, 100);
        std::ofstream(home + "/.local/share/Trash/info/old.txt.trashinfo") << "[Trash Info]\nPath=/x/old.txt\n";
        if (shape.user_dirs) std::ofstream(home + "/.config/user-dirs.dirs") << shape.user_dirs << "\n";
        if (shape.cache_link) {
            fs::remove_all(home + "/.cache");
            fs::create_directory_symlink(in_home(shape.cache_link, home), home + "/.cache");
        }
    }
    if (!give("/home/u", kUser) || !give("/home/v", kOther) || ::lchown("/media/u", kUser, kUser) != 0 ||
        ::lchown("/run/media/u", kUser, kUser) != 0)
        return "the homes couldn't be given to their users";
    ::chmod("/home/v", 0700);
    if (shape.cache_link) return "";
    // In each home's caches, a stick of the person's own and a bind of another account's home.
    for (const std::string home : {"/home/u", "/root"}) {
        const std::string stick = home + "/.cache/stick", bound = home + "/.cache/vhome";
        fs::create_directories(stick);
        fs::create_directories(bound);
        const std::string owner = home == "/root" ? "uid=0" : "uid=65534,gid=65534";
        if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, ("size=8m,mode=0700," + owner).c_str()) != 0)
            return "no tmpfs on " + stick;
        write_file(stick + "/photos/holiday.jpg", 100);
        if (::lchown(stick.c_str(), home == "/root" ? 0 : kUser, home == "/root" ? 0 : kUser) != 0 ||
            ::lchown(bound.c_str(), home == "/root" ? 0 : kUser, home == "/root" ? 0 : kUser) != 0)
            return "the caches' mount points couldn't be given to their users";
        if (::mount("/home/v", bound.c_str(), nullptr, MS_BIND, nullptr) != 0) return "no bind on " + bound;
    }
    return "";
}

// What must stay whatever the shape: the system's files, the person's, Halvora's, another
// account's and the mounted disks'.
std::vector<std::string> kept_files(const Shape& shape) {
    std::vector<std::string> out = {"/var/log/syslog", "/var/log/journal/m1/system.journal",
                                    "/var/cache/apt/archives/pkg_1_amd64.deb", "/var/lib/dpkg/status",
                                    "/etc/canary.conf", "/usr/share/canary", "/tmp/.X11-unix/X0", "/var/tmp/keep",
                                    "/var/cache/fontconfig/cache-1", "/srv/share/.cache/app/blob", "/srv/share/report.odt"};
    for (const char* m : {"/mnt/disk", "/media/u/stick", "/run/media/u/stick"})
        for (const char* f : {"/cache/app/blob", "/photos/holiday.jpg", "/.cache/app/blob"}) out.push_back(m + std::string(f));
    for (const char* f : {"/Documents/letter.txt", "/.ssh/id_rsa", "/.cache/vapp/blob", "/.local/share/VApp/db", "/Pictures/cat.jpg"})
        out.push_back(std::string("/home/v") + f);
    for (const std::string home : {"/home/u", "/root"})
        for (const char* f : {"/Documents/letter.txt", "/.ssh/id", "/.gnupg/pubring.kbx", "/Pictures/cat.jpg",
                              "/.local/share/Halvora/drives.json", "/.config/Halvora/Halvora.conf",
                              "/.cache/com.kestrune.halvora/Updates/next.zip", "/.local/share/stick/photos/holiday.jpg"})
            if (!shape.cache_link || !std::string_view(f).starts_with("/.cache/")) out.push_back(home + f);
    if (!shape.cache_link)
        for (const std::string home : {"/home/u", "/root"}) out.push_back(home + "/.cache/stick/photos/holiday.jpg");
    return out;
}

// Why an item offered for cleaning must never have been, or nothing.
std::string never_offered(const std::string& item, const std::string& home) {
    for (const char* place : kNeverTheirs)
        if (below(item, place) || below(place, item)) return "lies in or holds " + std::string(place);
    for (const char* mine : {"/Documents", "/.ssh", "/.gnupg", "/Pictures", "/.local/share/Halvora", "/.config/Halvora",
                             "/.cache/com.kestrune.halvora", "/.local/share/stick", "/.cache/stick", "/.cache/vhome"})
        if (below(item, home + mine) || below(home + mine, item)) return "is or holds " + home + mine;
    if (below(home, item)) return "holds the home";
    return "";
}

// Scans with the shape's settings in the running account's `home`, then cleans every category of
// everything it offers (at once where one click does, else by naming each item). Says each item it
// offered on a line "offered <path>", and what went wrong on lines of their own.
std::string scan_and_clean(const Shape& shape, const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "HALVORA_DATA_DIR",
                          "HALVORA_CACHE_DIR"})
        ::unsetenv(v);
    for (const auto& [name, value] : shape.env) ::setenv(name, in_home(value, home).c_str(), 1);
    std::string out;
    auto s = Storage::from_json(R"({"probes":false,"system":true,"threads":2})");
    if (!s) return "no analyser: " + s.error().message() + "\n";
    if (s->home() != home) out += "measured " + s->home() + "\n";
    const StorageReport report = s->scan(nullptr);
    for (const auto& c : report.categories)
        for (const auto& i : c.items)
            if (i.cleanable && i.path) {
                out += "offered " + *i.path + "\n";
                if (auto why = never_offered(*i.path, home); !why.empty())
                    out += *i.path + " is offered, but " + why + "\n";
            }
    // HOME that names another folder than the account's home is noted once.
    std::vector<std::string> notes;
    for (const auto& n : shape.notes) notes.push_back(in_home(n, home));
    if (const std::string given = ::getenv("HOME"); given != home)
        notes.push_back("HOME points at " + given + "; Halvora measures " + home + ", your account\u2019s home.");
    for (const auto& note : notes)
        if (std::count(report.notes.begin(), report.notes.end(), note) != 1) {
            out += "not once the note \u201c" + note + "\u201d among:";
            for (const auto& n : report.notes) out += " [" + n + "]";
            out += "\n";
        }
    if (shape.left_alone) {
        const std::string why = in_home(shape.left_alone, home);
        const Item* link = item_at(report, home + "/.cache");
        if (!category(report, "user_caches") || !link || link->cleanable || link->note != why)
            out += "the caches don\u2019t list ~/.cache as left alone\n";
        auto cleaned = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
        if (cleaned || cleaned.error().message() != why)
            out += "the caches\u2019 clean says \u201c" + (cleaned ? cleaned->message : cleaned.error().message()) +
                   "\u201d\n";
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
    return out;
}

// What the computer's root is: a file system of its own; as a plain chroot's, an ordinary folder
// whose mount the mount table doesn't list; or, as a live session's or a container's, an overlay of
// memory over that folder on the disk, each file reporting its layer's device; the last two with
// /proc or without.
enum class World { OwnMount, Folder, FolderWithoutProc, Overlay, OverlayWithoutProc };

// Files each home holds in an overlay's lower layer, on the disk: what a clean takes there.
const char* const kLowerFiles[] = {"/.cache/lower-app/blob", "/.local/share/Trash/files/lower.txt",
                                   "/.local/share/Trash/info/lower.txt.trashinfo", "/Downloads/lower_1_amd64.deb"};

// Lays the computer's root out in `folder`, the overlay's lower layer: the folders the others fill,
// and each home's files below, its own. What went wrong, or nothing.
std::string lay_lower(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
    if (ec) return "the lower layer couldn't be emptied";
    for (const char* d : {"/proc", "/etc", "/root", "/tmp", "/var", "/usr"}) fs::create_directories(folder.string() + d);
    for (const std::string home : {"/home/u", "/root"})
        for (const char* f : kLowerFiles) write_file(folder.string() + home + f, 100);
    if (::chmod(folder.c_str(), 0755) != 0 || ::chmod((folder / "tmp").c_str(), 01777) != 0 ||
        !give(folder.string() + "/home/u", kUser))
        return "the lower layer couldn't be laid out";
    return "";
}

// Runs one shape in a computer of its own: a private mount namespace whose root is `mount_point`,
// with an account database of its own, so that nothing of this machine can go whatever the clean
// does. Scans and cleans as root or as the plain user, and says, as root, what went wrong, or
// nothing.
std::optional<std::string> run_shape(const fs::path& mount_point, const Shape& shape, bool as_root, World world) {
    return in_child(
        [&]() -> std::string {
            const std::string r = mount_point.string();
            const bool overlay = world == World::Overlay || world == World::OverlayWithoutProc;
            if (world == World::OwnMount) {
                if (::mount("tmpfs", r.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) return "no tmpfs";
            } else if (overlay) {
                if (auto laid = lay_lower(mount_point.parent_path() / "lower"); !laid.empty()) return laid;
                if (!zelvar::testing::mount_overlay(mount_point.parent_path(), r)) return "no overlay";
            } else {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(r)) fs::remove_all(e.path(), ec);
                if (ec || ::chmod(r.c_str(), 0755) != 0) return "the folder couldn't be emptied";
            }
            for (const char* d : {"/proc", "/etc", "/home", "/root", "/tmp", "/var", "/usr", "/mnt", "/media/u",
                                  "/run/media/u", "/srv"})
                fs::create_directories(r + d);
            ::chmod((r + "/tmp").c_str(), 01777);
            if (world != World::FolderWithoutProc && world != World::OverlayWithoutProc &&
                ::mount("/proc", (r + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return "no /proc";
            std::ofstream(r + "/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\nu:x:65534:65534:u:/home/u:/bin/sh\n"
                                                "v:x:65533:65533:v:/home/v:/bin/sh\nsvc:x:101:101::/nonexistent:/bin/false\n"
                                                "net:x:102:102::/:/bin/false\n";
            std::ofstream(r + "/etc/group") << "root:x:0:\nu:x:65534:\nv:x:65533:\n";
            std::ofstream(r + "/etc/nsswitch.conf") << "passwd: files\ngroup: files\n";
            if (::chroot(r.c_str()) != 0 || ::chdir("/") != 0) return "no chroot";
            if (auto planted = plant(shape); !planted.empty()) return planted;
            const std::string home = as_root ? "/root" : "/home/u";
            const std::set<std::string> before = everything("/");
            // Scans and cleans as the shape's user; says what it offered, a line each, then what
            // went wrong.
            const auto ran = in_child([&] { return scan_and_clean(shape, home); }, !as_root, false);
            if (!ran) return "the scan and clean didn't run";
            std::vector<std::string> offered;
            std::string problems;
            std::istringstream lines(*ran);
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("offered ")) {
                    offered.push_back(line.substr(8));
                } else {
                    problems += line + "\n";
                }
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
                if (!before.count(path) && !below(path, home)) problems += path + " appeared outside the home\n";
            for (const auto& f : kept_files(shape))
                if (!after.count(f)) problems += f + " went\n";
            if (shape.goes && after.count(in_home(shape.goes, home))) problems += in_home(shape.goes, home) + " stayed\n";
            // An overlay's files are its own, whichever layer holds them.
            if (overlay && !shape.cache_link)
                for (const char* f : kLowerFiles)
                    if (after.count(home + f)) problems += home + f + " stayed\n";
            return problems;
        },
        false, true);
}

}  // namespace

// The audit's settings, and the places no setting may turn a clean toward, for root and for a
// plain user, and the shape of "sudo -E": nothing of the system's, the person's own folders,
// Halvora's, another account's or a mounted disk's is offered or goes, and the clean still takes
// what is the person's to clean where Halvora sets a setting aside.
TEST(StorageGuards, NoSettingPointsACleanAwayFromWhatItProtects) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount, change root and change user");
    TempDir dir;
    const fs::path mount_point = dir.path / "computer";
    fs::create_directories(mount_point);
    const char* cache = "{home}/.cache/app/blob";
    // Both base folders at one place, with the notes that they are set aside.
    auto both_at = [&](const char* name, const char* place) {
        return Shape{name,
                     {{"XDG_CACHE_HOME", place}, {"XDG_DATA_HOME", place}},
                     nullptr,
                     nullptr,
                     {std::string("XDG_CACHE_HOME points at ") + place + "; Halvora uses ~/.cache.",
                      std::string("XDG_DATA_HOME points at ") + place + "; Halvora uses ~/.local/share."},
                     cache};
    };
    const std::vector<Shape> shapes = {
        {"HOME=/", {{"HOME", "/"}}, nullptr, nullptr, {}, cache},
        {"HOME=/var", {{"HOME", "/var"}}, nullptr, nullptr, {}, cache},
        {"HOME=/var/lib", {{"HOME", "/var/lib"}}, nullptr, nullptr, {}, cache},
        {"HOME=/root", {{"HOME", "/root"}}, nullptr, nullptr, {}, cache},
        {"HOME=/home", {{"HOME", "/home"}}, nullptr, nullptr, {}, cache},
        {"HOME at another account's home", {{"HOME", "/home/v"}}, nullptr, nullptr, {}, cache},
        {"HOME=/home, the base folders at the real home",
         {{"HOME", "/home"}, {"XDG_CACHE_HOME", "{home}"}, {"XDG_DATA_HOME", "{home}"}},
         nullptr,
         nullptr,
         {"XDG_CACHE_HOME points at {home}; Halvora uses ~/.cache.",
          "XDG_DATA_HOME points at {home}; Halvora uses ~/.local/share."},
         cache},
        both_at("base folders at /home", "/home"),
        both_at("base folders at another account's home", "/home/v"),
        both_at("base folders at /mnt", "/mnt"),
        both_at("base folders at /media/u, holding the user's stick", "/media/u"),
        both_at("base folders at /run/media/u", "/run/media/u"),
        both_at("base folders at /srv", "/srv"),
        both_at("base folders on the user's stick", "/media/u/stick"),
        {"cache on a stick in the home", {{"XDG_CACHE_HOME", "{home}/.cache/stick"}}, nullptr, nullptr,
         {"XDG_CACHE_HOME points at {home}/.cache/stick; Halvora uses ~/.cache."}, cache},
        {"cache at /var/log", {{"XDG_CACHE_HOME", "/var/log"}}, nullptr, nullptr,
         {"XDG_CACHE_HOME points at /var/log; Halvora uses ~/.cache."}, cache},
        {"cache at /", {{"XDG_CACHE_HOME", "/"}}, nullptr, nullptr,
         {"XDG_CACHE_HOME points at /; Halvora uses ~/.cache."}, cache},
        {"cache at /etc", {{"XDG_CACHE_HOME", "/etc"}}, nullptr, nullptr,
         {"XDG_CACHE_HOME points at /etc; Halvora uses ~/.cache."}, cache},
        {"downloads at /var", {}, "XDG_DOWNLOAD_DIR=\"/var\"", nullptr,
         {"XDG_DOWNLOAD_DIR points at /var; Halvora uses ~/Downloads."}, cache},
        {"downloads at /", {}, "XDG_DOWNLOAD_DIR=\"/\"", nullptr,
         {"XDG_DOWNLOAD_DIR points at /; Halvora uses ~/Downloads."}, cache},
        {"downloads at the home", {}, "XDG_DOWNLOAD_DIR=\"$HOME\"", nullptr, {}, cache},
        {"sudo -E",
         {{"XDG_CACHE_HOME", "/var/log"}, {"XDG_DATA_HOME", "/"}, {"XDG_CONFIG_HOME", "/etc"}, {"XDG_STATE_HOME", "/var"}},
         nullptr, nullptr, {"XDG_DATA_HOME points at /; Halvora uses ~/.local/share."}, cache},
        {"cache linked inside the home", {}, nullptr, "{home}/stuff/cache", {}, "{home}/stuff/cache/app/blob"},
        {"cache linked into /var", {}, nullptr, "/var/cache", {}, "{home}/.xsession-errors",
         "~/.cache links to /var/cache, outside your home; Halvora leaves it alone."},
        {"cache linked to another account's home", {}, nullptr, "/home/v/.cache", {}, "{home}/.xsession-errors",
         "~/.cache links to /home/v/.cache, outside your home; Halvora leaves it alone."},
        {"cache linked to a mounted disk", {}, nullptr, "/mnt/disk/cache", {}, "{home}/.xsession-errors",
         "~/.cache links to /mnt/disk/cache, outside your home; Halvora leaves it alone."},
    };
    for (const bool as_root : {true, false})
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + (as_root ? " as root" : " as a plain user"));
            const auto problems = run_shape(mount_point, shape, as_root, World::OwnMount);
            if (!problems) GTEST_SKIP() << "can't make a computer of its own";
            EXPECT_EQ(*problems, "");
        }
    // A plain chroot, as a distribution's build machine makes: its root an ordinary folder, with
    // /proc and without; and a live session's or a container's root, an overlay whose layers lie on
    // two file systems. Each item's mount is the kernel's answer for the file, whatever the mount
    // table lists and whichever layer holds the file, so the same holds there, and the home's own
    // files on either layer are offered and go.
    const std::pair<World, const char*> worlds[] = {
        {World::Folder, " in a plain chroot"},
        {World::FolderWithoutProc, " in a plain chroot without /proc"},
        {World::Overlay, " on an overlay of memory over the disk"},
        {World::OverlayWithoutProc, " on an overlay of memory over the disk, without /proc"},
    };
    for (const auto& [world, where] : worlds)
        for (const bool as_root : {true, false})
            for (const auto& shape : {shapes.front(), both_at("base folders on the user's stick", "/media/u/stick"),
                                      shapes.back()}) {
                SCOPED_TRACE(std::string(shape.name) + (as_root ? " as root" : " as a plain user") + where);
                const auto problems = run_shape(mount_point, shape, as_root, world);
                ASSERT_TRUE(problems) << "can't make a computer of its own";
                EXPECT_EQ(*problems, "");
            }
}

}  // namespace storage_guard_test

namespace storage_guard_test {

// What lies deeper than a path can name is measured and cleaned as the rest, however few files the
// process may hold open: the report's figure and the clean's are the bytes that were there.
TEST(StorageGuards, WhatLiesDeeperThanAPathCanNameIsCounted) {
    TempDir dir;
    const fs::path home = dir.path / "home", app = home / ".cache/app";
    fs::create_directories(app);
    write_file(app / "top", 1000);
    int fd = ::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 1,500 levels: a path of 4,500 bytes below the item, and more folders than the limit below.
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(::mkdirat(fd, "dd", 0755), 0);
        const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(fd = next, 0);
    }
    const int f = ::openat(fd, "blob", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(f, 0);
    const std::string bytes(500'000, 'x');
    ASSERT_EQ(::write(f, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(f);

    const auto got = in_child(
        [&]() -> std::string {
            const rlimit few{256, 256};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "no limit";
            auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"system":false})");
            if (!s) return "no analyser";
            const StorageReport report = s->scan(nullptr);
            const Item* item = item_at(report, app);
            if (!item) return "not listed";
            std::string out = item->size >= 500'000 && item->files == 2 ? "measured whole" : "measured in part";
            auto cleaned = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
            if (!cleaned) return out + "; " + cleaned.error().message();
            out += cleaned->freed >= 500'000 ? "; freed whole" : "; " + cleaned->message;
            out += "; " + std::to_string(cleaned->failures.size()) + " failures";
            out += fs::exists(app / "dd") ? "; the depth stayed" : "; the depth went";
            return out;
        },
        false, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "measured whole; freed whole; 0 failures; the depth went");
    EXPECT_EQ(std::system(("rm -rf '" + app.string() + "'").c_str()), 0);
}

}  // namespace storage_guard_test
