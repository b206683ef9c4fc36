// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/catalog.hpp"
#include "storage/rules.hpp"
#include "storage_test_util.hpp"

namespace storage_catalog_test {

using namespace zelvar;
using namespace zelvar::storage;
namespace fs = std::filesystem;

namespace {

using zelvar::storage::testing::TempDir;

const catalog::Def* def_of(const std::vector<catalog::Def>& defs, std::string_view id) {
    for (const auto& d : defs)
        if (d.row->id == id) return &d;
    return nullptr;
}

template <class T>
std::size_t count_kind(const catalog::Def& d) {
    std::size_t n = 0;
    for (const auto& s : d.specs) n += std::holds_alternative<T>(s);
    return n;
}

}  // namespace

TEST(StorageCatalog, RowsAreCompleteAndInOrder) {
    const auto& rows = catalog::rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows.front().id, "time_machine_snapshots");
    EXPECT_EQ(rows.back().id, "other");
    int without_clean = 0;
    for (const auto& r : rows) {
        EXPECT_FALSE(r.title.empty() || r.explanation.empty() || r.safety_reason.empty()) << r.id;
        EXPECT_EQ(r.method.has_value(), r.clean_title != nullptr) << r.id;
        without_clean += !r.method;
    }
    EXPECT_EQ(without_clean, 9);
    EXPECT_EQ(catalog::find_row("nope"), nullptr);
    auto missing = catalog::row("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::Internal);
}

TEST(StorageCatalog, SystemSwitchAndAccessShapeTheDefinitions) {
    catalog::Context ctx{"/h", {}, false, false};
    auto defs = catalog::defs(ctx);
    EXPECT_EQ(defs.size(), 20u);
    for (const char* id : {"developer_tools", "swap_sleep", "macos_volumes", "temporary", "purgeable"})
        EXPECT_EQ(def_of(defs, id), nullptr) << id;
    EXPECT_EQ(def_of(defs, "installers")->specs.size(), 3u);
    EXPECT_EQ(def_of(defs, "other")->specs.size(), 1u);
    EXPECT_EQ(def_of(defs, "containers")->specs.size(), 4u);
    EXPECT_EQ(count_kind<catalog::Locked>(*def_of(defs, "mail")), 1u);
    EXPECT_EQ(catalog::protected_dirs(ctx).size(), 8u);
    const auto& pnpm = std::get<catalog::Folder>(def_of(defs, "package_caches")->specs.back());
    EXPECT_EQ(pnpm.title, "pnpm store");
    EXPECT_TRUE(pnpm.command.empty());
    EXPECT_EQ(*pnpm.note, "Projects share these files. Run \u201cpnpm store prune\u201d in Terminal.");

    ctx.full_disk_access = true;
    ctx.system = true;
    defs = catalog::defs(ctx);
    EXPECT_EQ(defs.size(), 25u);
    const auto& docker = std::get<catalog::Folder>(def_of(defs, "containers")->specs.front());
    EXPECT_EQ(docker.title, "Docker Desktop");
    EXPECT_EQ(catalog::protected_dirs(ctx).size(), 2u);
    // No Attachments folder below a missing Mail folder: only the opened attachments.
    EXPECT_EQ(def_of(defs, "mail")->specs.size(), 1u);
    EXPECT_EQ(def_of(defs, "app_data")->specs.size(), 3u);
}

TEST(StorageCatalog, FactsBecomeReadyItemsAndFolders) {
    catalog::Context ctx{"/h", {}, false, true};
    ctx.facts.local_snapshots = std::vector<std::string>{"2026-11-15-091204", "odd"};
    ctx.facts.swap = 0;
    ctx.facts.purgeable = 5;
    ctx.facts.volumes = {{"Preboot", "Preboot", 7}, {"Data", "Data", 9}, {"Recovery", "Recovery", 0}};
    ctx.facts.simulators = std::vector<probe::Simulator>{
        {"u1", "Old", "iOS 16.4", false}, {"u2", "New", "iOS 26.1", true}, {"u3", "Older", "iOS 15.0", false}};
    auto defs = catalog::defs(ctx);
    const auto& tm = def_of(defs, "time_machine_snapshots")->specs;
    ASSERT_EQ(tm.size(), 2u);
    const auto& snap = std::get<catalog::Ready>(tm[0]);
    EXPECT_EQ(snap.id, "snapshot:2026-11-15-091204");
    EXPECT_EQ(snap.title, "2026-11-15 09:12");
    EXPECT_EQ(*snap.detail, "com.apple.TimeMachine.2026-11-15-091204.local");
    EXPECT_EQ(snap.command, (std::vector<std::string>{"/usr/bin/tmutil", "deletelocalsnapshots", "2026-11-15-091204"}));
    EXPECT_EQ(std::get<catalog::Ready>(tm[1]).title, "odd");

    const auto& gone = def_of(defs, "simulators_unavailable")->specs;
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(*std::get<catalog::Folder>(gone[0]).detail, "iOS 16.4 (not installed)");
    EXPECT_FALSE(std::get<catalog::Folder>(gone[0]).command.empty());
    EXPECT_TRUE(std::get<catalog::Folder>(gone[1]).command.empty());
    const auto& sims = def_of(defs, "simulator_devices")->specs;
    ASSERT_EQ(sims.size(), 1u);
    EXPECT_EQ(std::get<catalog::Folder>(sims[0]).command.back(), "u2");

    const auto& vols = def_of(defs, "macos_volumes")->specs;
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(std::get<catalog::Ready>(vols[0]).id, "volume:Preboot");
    EXPECT_EQ(*std::get<catalog::Ready>(vols[0]).detail, "Volume \u201cPreboot\u201d");
    EXPECT_EQ(def_of(defs, "swap_sleep")->specs.size(), 1u);  // only the sleep image
    EXPECT_EQ(def_of(defs, "purgeable")->specs.size(), 1u);

    ctx.facts.simulators = std::vector<probe::Simulator>{};
    defs = catalog::defs(ctx);
    EXPECT_TRUE(def_of(defs, "simulators_unavailable")->specs.empty());
    EXPECT_TRUE(def_of(defs, "simulator_devices")->specs.empty());
    ctx.facts.simulators.reset();
    defs = catalog::defs(ctx);
    EXPECT_EQ(count_kind<catalog::Children>(*def_of(defs, "simulator_devices")), 1u);
}

TEST(StorageCatalog, FindDirsNamedIsBoundedAndSorted) {
    TempDir t;
    fs::path deep = t.path;
    for (int i = 0; i < 7; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep / "Attachments");                          // 8 levels down: not found
    fs::create_directories(t.path / "b" / "Attachments" / "Attachments");  // inner one not found
    fs::create_directories(t.path / "a" / "x" / "Attachments");
    fs::create_directories(t.path / "c");
    fs::create_symlink(t.path / "a" / "x" / "Attachments", t.path / "c" / "Attachments");
    auto found = catalog::find_dirs_named(t.path, "Attachments", 7);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], t.path / "a" / "x" / "Attachments");
    EXPECT_EQ(found[1], t.path / "b" / "Attachments");
}

TEST(StorageCatalog, PrivateFolderParent) {
    EXPECT_FALSE(catalog::private_parent(""));
    EXPECT_FALSE(catalog::private_parent("///"));
    EXPECT_EQ(*catalog::private_parent("/nonexistent/x1/abcd/0/"), fs::path("/nonexistent/x1/abcd"));
}

TEST(StorageRules, Cleanable) {
    auto item = [](const char* path, std::vector<std::string> command = {}) {
        Item i;
        i.path = path;
        i.title = "t";
        i.command = std::move(command);
        return i;
    };
    struct Case {
        const char* category;
        Item item;
        bool expected;
    };
    const Case cases[] = {
        {"user_caches", item("/h/Library/Caches/com.apple.Safari"), false},
        {"user_caches", item("/h/Library/Caches/Dock"), false},
        {"user_caches", item("/h/Library/Caches/com.example.app"), true},
        {"app_data", item("/h/Library/Application Support/group.com.apple.notes"), false},
        {"package_caches", item("/h/Library/pnpm/store"), false},
        {"package_caches", item("/h/Library/pnpm/store", {"/usr/bin/pnpm", "store", "prune"}), true},
        {"simulator_devices", item("/h/x"), false},
        {"simulator_devices", item("/h/x", {"/usr/bin/xcrun"}), true},
        {"simulators_unavailable", item("/h/x"), true},
        {"developer_tools", item("/Library/Developer/CommandLineTools"), false},
        {"containers", item("/h/.lima"), false},
        {"mail", item("/h/Library/Mail"), false},
        // The desktop's own data and its services', in app data and caches alike.
        {"app_data", item("/h/.local/share/keyrings"), false},
        {"app_data", item("/h/.local/share/flatpak"), false},
        {"app_data", item("/h/.local/share/recently-used.xbel"), false},
        {"app_data", item("/h/.local/share/gvfs-metadata"), false},
        {"app_data", item("/h/.local/share/Steam"), true},
        {"user_caches", item("/h/.cache/tracker3"), false},
        {"user_caches", item("/h/.cache/mozilla"), true},
        {"user_caches", item("/h/.cache/Keyrings"), true},  // names are compared exactly
    };
    for (const auto& c : cases) EXPECT_EQ(cleanable(*catalog::find_row(c.category), c.item), c.expected) << c.category;
    Item opened = item("/h/x");
    opened.title = "Attachments you opened";
    EXPECT_TRUE(cleanable(*catalog::find_row("mail"), opened));
    opened.needs_full_disk_access = true;
    EXPECT_FALSE(cleanable(*catalog::find_row("mail"), opened));
    EXPECT_EQ(name_of("/"), "/");
    EXPECT_EQ(name_of("/a/b"), "b");
}

// Places the system's tools manage are the system's whoever runs Halvora, whatever folder of the
// person's they are reached through.
TEST(StorageRules, SystemPlaces) {
    const SystemPlaces places;
    const std::pair<const char*, bool> cases[] = {
        {"/var/log/syslog", true},
        {"/var/log/journal", true},
        {"/var/cache/apt/archives/tool_1.0_amd64.deb", true},
        {"/var/lib/docker", true},
        {"/tmp/.X11-unix", true},
        {"/var/tmp/systemd-private-x", true},
        {"/var/tmp/u-cache/app", true},  // a cache folder set there is no way around it
        {"/swapfile", true},
        {"/.snapshots/1", true},
        {"/root/.cache", true},
        {"/home/u/.cache/app", false},
        {"/home/u/var/log", false},
        {"/variable/x", false},
        {"/media/u/stick/file", false},
        {"/var/log/../../home/u/x", false},
        {"/home/u/../../var/log/x", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_system_place(path, places), expected) << path;
    // Inside a home a caller gave in a system place, only that home's files are the caller's.
    EXPECT_FALSE(is_system_place("/tmp/t/home/.cache/x", places, "/tmp/t/home"));
    EXPECT_TRUE(is_system_place("/tmp/t/other", places, "/tmp/t/home"));

    // A folder of the person's own is neither "/" nor the system's, inside or above it, nor the
    // home or above it, and holds none of the folders it must keep apart.
    const std::vector<fs::path> keep = {"/home/u/Documents", "/home/u/.ssh", "/home/u/stuff/Pictures"};
    const std::pair<const char*, bool> folders[] = {
        {"/", false},
        {"//", false},
        {"/var", false},
        {"/var/log", false},
        {"/var/tmp/u-cache", false},
        {"/usr/local", false},
        {"/etc", false},
        {"/home", false},    // above the home
        {"/home/u", false},  // the home itself
        {"/home/u/", false},
        {"/home/u/.cache", true},
        {"/home/u/Documents", false},
        {"/home/u/stuff", false},  // holds a user folder
        {"/home/u/.local", true},
        {"/media/u/cache", true},
        {"/home/u/.cache/../../../var/log", false},
        {"relative/cache", false},
        {"", false},
    };
    for (const auto& [folder, expected] : folders)
        EXPECT_EQ(own_folder(folder, places, "/home/u", keep), expected) << folder;
    // A home in a temporary folder is the caller's own only when the caller gave it so.
    EXPECT_FALSE(own_folder("/tmp/t/home", places, {}, {}));
    EXPECT_TRUE(own_folder("/tmp/t/home", places, {}, {}, "/tmp/t/home"));
    EXPECT_FALSE(own_folder("/tmp", places, {}, {}, "/tmp"));

    EXPECT_EQ(desktop_note("keyrings"), "Used by the desktop; left alone.");
    EXPECT_TRUE(desktop_note("flatpak").find("\u201cflatpak uninstall --unused\u201d") != std::string::npos);
    EXPECT_EQ(catalog::system_command(catalog::kApt, false), "sudo apt-get clean");
    EXPECT_EQ(catalog::system_command(catalog::kApt, true), "apt-get clean");
    EXPECT_EQ(catalog::system_command(catalog::kRotatedLogs, false), std::nullopt);
    EXPECT_EQ(catalog::system_reason(catalog::kJournal, true),
              "The system\u2019s journal is cleared by journalctl: \u201cjournalctl --vacuum-time=2weeks\u201d removes "
              "what is older than two weeks.");
    EXPECT_EQ(catalog::percent_decoded("libc6_2.36-9%2bdeb12u4_amd64.deb"), "libc6_2.36-9+deb12u4_amd64.deb");
    EXPECT_EQ(catalog::percent_decoded("tzdata_1%3a2024a_all.deb"), "tzdata_1:2024a_all.deb");
    EXPECT_EQ(catalog::percent_decoded("odd%zz%4"), "odd%zz%4");
    EXPECT_EQ(catalog::home_path("/home/u/.config/Code", "/home/u"), "~/.config/Code");
    EXPECT_EQ(catalog::home_path("/srv/x", "/home/u"), "/srv/x");
}

TEST(StorageRules, Choose) {
    Category c;
    c.title = "App caches";
    c.safety = Safety::Rebuilds;
    c.clean = clean_info(*catalog::find_row("user_caches"));
    Item a, b;
    a.id = "a";
    a.title = "A";
    a.cleanable = true;
    b.id = "b";
    b.title = "B";
    c.items = {a, b};
    auto all = choose(c, {});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    auto twice = choose(c, {"a", "a"});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
    struct Case {
        std::vector<std::string> ids;
        error::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {{"zz"}, error::Kind::InvalidArgument, "\u201czz\u201d isn\u2019t in App caches any more. Scan again."},
        {{"a", "b"}, error::Kind::PermissionDenied, "\u201cB\u201d can\u2019t be cleaned from here."},
    };
    for (const auto& k : cases) {
        auto r = choose(c, k.ids);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), k.kind);
        EXPECT_EQ(r.error().message(), k.message);
    }
    c.safety = Safety::Review;
    EXPECT_EQ(choose(c, {}).error().message(), "Choose the items to remove first.");
    c.safety = Safety::Safe;
    c.items = {b};
    EXPECT_EQ(choose(c, {}).error().message(), "Nothing here can be cleaned.");
    c.clean.reset();
    EXPECT_EQ(choose(c, {}).error().message(), "This category can\u2019t be cleaned from here.");
    c.safety = Safety::System;
    EXPECT_EQ(choose(c, {}).error().message(), "Halvora never deletes this: the system manages it.");
}

TEST(StorageRules, Guard) {
    TempDir t;
    const fs::path root = t.path / "Library" / "Caches";
    fs::create_directories(root / "app");
    fs::create_directories(t.path / "outside");
    fs::create_directory_symlink(root, t.path / "via");
    fs::create_directory_symlink(t.path / "outside", root / "link");
    const std::vector<RootPath> roots = {{root.string(), true}};

    EXPECT_EQ(*guard(root / "app", roots), fs::canonical(root) / "app");
    EXPECT_EQ(*guard(t.path / "via" / "app", roots), fs::canonical(root) / "app");  // parent resolved
    EXPECT_EQ(*guard(root / "link", roots), fs::canonical(root) / "link");          // the link itself
    for (const fs::path& bad :
         {root / ".." / "outside", fs::path("relative/x"), root, t.path / "outside", fs::path("/")}) {
        auto r = guard(bad, roots);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), error::Kind::PermissionDenied);
        EXPECT_NE(r.error().message().find("is outside the folders this category covers"), std::string::npos);
    }
    EXPECT_TRUE(guard(root, {{root.string(), false}}));
    EXPECT_EQ(guard(t.path / "missing" / "x", roots).error().kind(), error::Kind::NotFound);
}

}  // namespace storage_catalog_test
