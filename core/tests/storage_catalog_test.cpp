// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/catalog.hpp"
#include "storage/recorded_reports.hpp"
#include "storage/rules.hpp"
#include "core_tests/storage_test_util.hpp"

namespace storage_catalog_test {

using namespace zelvar;
using namespace zelvar::storage;
namespace fs = std::filesystem;

namespace {

using zelvar::storage::testing::TempDir;

// Checks the storage catalogue and the rules that rest on it. def_of finds a definition by its
// row's id and returns a pointer into the vector it was given, or null when there is none, so that
// vector must outlive the pointer. The catalogue tests look at the fixed rows, at the definitions
// a Context makes of them and at the search for folders by name. The rule tests then go from one
// item (cleanable), to places (is_system_place, own_folder), to a category's selection (choose)
// and to a path held against its roots (guard). Tests that need real folders build them in a
// TempDir.
const catalog::Def* def_of(const std::vector<catalog::Def>& defs, std::string_view id) {
    for (const auto& d : defs)
        if (d.row->id == CategoryId::from_word(id)) return &d;
    return nullptr;
}

}  // namespace

TEST(StorageCatalog, RowsAreCompleteAndInOrder) {
    const auto& rows = catalog::rows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows.front().id, CategoryKind::Containers);
    EXPECT_EQ(rows.back().id, CategoryKind::Other);
    int without_clean = 0;
    for (const auto& r : rows) {
        EXPECT_FALSE(r.title.empty() || r.explanation.empty() || r.safety_reason.empty()) << std::string(r.id.word());
        // A row has a method exactly when it has a title for its clean; one without the other
        // fails here.
        EXPECT_EQ(r.method.has_value(), r.clean_title != nullptr) << std::string(r.id.word());
        // Adds 1 for a row without a method, so 5 of the 13 can't be cleaned.
        without_clean += !r.method;
    }
    EXPECT_EQ(without_clean, 5);
    EXPECT_EQ(catalog::find_row(CategoryId::from_word(std::string("nope"))), nullptr);
    EXPECT_EQ(catalog::find_row(CategoryId::from_word(std::string("time_machine_snapshots"))), nullptr);  // the recorded Mac's alone
    EXPECT_NE(storage::recorded::mac_row(CategoryId::from_word(std::string("time_machine_snapshots"))), nullptr);
    // find_row answers an unknown id with null, while row turns it into an Internal error, for
    // callers that expect the row to exist.
    auto missing = catalog::row(CategoryId::from_word(std::string("nope")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::Internal);
}

TEST(StorageCatalog, SystemSwitchShapesTheDefinitions) {
    TempDir t;
    fs::create_directories(t.path / "Downloads");
    fs::create_directories(t.path / ".local/share/pnpm/store");
    catalog::Context ctx{t.path, {}, false, false};
    // The test's home lies in the temporary folder, which the usual places count as the system's.
    ctx.places = zelvar::storage::testing::places_beside_temporary();
    ctx.sandbox = t.path;
    auto defs = catalog::defs(ctx);
    // The definitions of the three ids in the next line are left out while system is off, which
    // leaves 10 of the 13 rows.
    EXPECT_EQ(defs.size(), 10u);
    for (const char* id : {"developer_tools", "swap_sleep", "temporary"}) EXPECT_EQ(def_of(defs, id), nullptr) << id;
    // Only the places that are there.
    EXPECT_EQ(def_of(defs, "installers")->specs.size(), 1u);
    // A missing folder takes away its spec but not the definition: containers is still there, with
    // nothing to measure.
    EXPECT_TRUE(def_of(defs, "containers")->specs.empty());
    const auto& caches = def_of(defs, "package_caches")->specs;
    ASSERT_EQ(caches.size(), 1u);
    const auto& pnpm = std::get<catalog::Folder>(caches.front());
    EXPECT_EQ(pnpm.title, "pnpm store");
    // The command may or may not be filled in, so both outcomes are accepted. Without one, the
    // note has to tell the person what to run.
    if (pnpm.command.empty()) {
        EXPECT_EQ(*pnpm.note, "Projects share these files. Run \u201cpnpm store prune\u201d in Terminal.");
    }

    ctx.system = true;
    // Assigning to defs destroys the old definitions, so caches and pnpm above must not be used
    // after this line.
    defs = catalog::defs(ctx);
    EXPECT_EQ(defs.size(), 13u);
    EXPECT_NE(def_of(defs, "developer_tools"), nullptr);
}

TEST(StorageCatalog, TheSwapIsAReadyItem) {
    catalog::Context ctx{"/h", {}, false, true};
    ctx.facts.swap = 0;
    // With no swap the definition stays, but its specs are empty. The temporary vector lives until
    // the end of the statement, which is long enough for def_of's pointer.
    EXPECT_TRUE(def_of(catalog::defs(ctx), "swap_sleep")->specs.empty());
    ctx.facts.swap = 4096;
    // Kept in a variable because swap and ready refer into it.
    const auto defs = catalog::defs(ctx);
    const auto& swap = def_of(defs, "swap_sleep")->specs;
    ASSERT_EQ(swap.size(), 1u);
    // std::get throws if the spec holds another alternative, so this also checks that the swap is
    // a ready item with a size and not a folder to walk.
    const auto& ready = std::get<catalog::Ready>(swap.front());
    EXPECT_EQ(ready.id, "swap");
    EXPECT_EQ(ready.size, 4096u);
}

TEST(StorageCatalog, FindDirsNamedIsBoundedAndSorted) {
    TempDir t;
    fs::path deep = t.path;
    // Makes d0 to d6, seven levels, so that the Attachments put inside lies on the eighth, one
    // beyond the limit of 7 passed below.
    for (int i = 0; i < 7; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep / "Attachments");                          // 8 levels down: not found
    fs::create_directories(t.path / "b" / "Attachments" / "Attachments");  // inner one not found
    fs::create_directories(t.path / "a" / "x" / "Attachments");
    fs::create_directories(t.path / "c");
    // A link with the right name, which the search must not report: its target is already found
    // under its own path.
    fs::create_symlink(t.path / "a" / "x" / "Attachments", t.path / "c" / "Attachments");
    auto found = catalog::find_dirs_named(t.path, "Attachments", 7);
    // Of the five places named Attachments, two count. The too deep one, the one nested in a match
    // and the link fall away.
    ASSERT_EQ(found.size(), 2u);
    // The a folder comes first although b was made before it, so the result is sorted by path and
    // doesn't follow the order of creation.
    EXPECT_EQ(found[0], t.path / "a" / "x" / "Attachments");
    EXPECT_EQ(found[1], t.path / "b" / "Attachments");
}

TEST(StorageRules, Cleanable) {
    // Builds an item with a path and a plain title; without a second argument it has no command,
    // which matters for the kinds that can be cleaned only through one.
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
    // The pnpm store shows the part a command plays: refused without one, allowed with one, on the
    // same path. The desktop's names are matched exactly, so "keyrings" is held back and
    // "Keyrings" isn't.
    const Case cases[] = {
        {"user_caches", item("/h/Library/Caches/com.example.app"), true},
        // A name another system's own apps use is nobody's special folder here.
        {"user_caches", item("/h/.cache/Mail"), true},
        {"app_data", item("/h/.local/share/Photos"), true},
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
    for (const auto& c : cases) {
        // The recorded Mac's kinds follow the same rules in the demo.
        const CategoryId id = CategoryId::from_word(c.category);
        const catalog::Row* row = catalog::find_row(id);
        // A new case needs an id that one of the two lists holds, since row is dereferenced next.
        if (!row) row = storage::recorded::mac_row(id);
        EXPECT_EQ(cleanable(*row, c.item), c.expected) << c.category;
    }
    // The rule is the row's, whatever its id says.
    catalog::Row renamed = *catalog::find_row(CategoryKind::UserCaches);
    renamed.id = CategoryId::from_word(std::string("elsewhere"));
    EXPECT_FALSE(cleanable(renamed, item("/h/.cache/com.kestrune.halvora")));
    // The path is the same as in the check before, so the change from refused to allowed comes
    // from the guard alone.
    renamed.traits.guard = catalog::Guard::None;
    EXPECT_TRUE(cleanable(renamed, item("/h/.cache/com.kestrune.halvora")));
    Item opened = item("/h/x");
    // In mail the title decides: the same path with the title "t" would be refused, as the mail
    // case in the table is.
    opened.title = "Attachments you opened";
    EXPECT_TRUE(cleanable(*catalog::find_row(CategoryKind::Mail), opened));
    // Being unreadable overrides a title that would otherwise allow the clean.
    opened.unreadable = true;
    EXPECT_FALSE(cleanable(*catalog::find_row(CategoryKind::Mail), opened));
    // The root has no last part, so its whole path serves as the name rather than an empty string.
    EXPECT_EQ(name_of("/"), "/");
    EXPECT_EQ(name_of("/a/b"), "b");
}

// Places the system's tools manage are the system's whoever runs Halvora, whatever folder of the
// person's they are reached through.
TEST(StorageRules, SystemPlaces) {
    const SystemPlaces places;
    // Paths are compared by whole parts after ".." is worked out. "/variable/x" isn't under
    // "/var", and "/var/log/../../home/u/x" comes down to "/home/u/x".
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
    // The home given as third argument exempts what lies inside it; its neighbour in the same
    // temporary folder stays the system's.
    EXPECT_TRUE(is_system_place("/tmp/t/other", places, "/tmp/t/home"));

    // A folder of the person's own is neither "/" nor the system's, inside or above it, nor the
    // home or above it, and holds none of the folders it must keep apart.
    const std::vector<fs::path> keep = {"/home/u/Documents", "/home/u/.ssh", "/home/u/stuff/Pictures"};
    // A folder fails if it is a kept one or holds one: "/home/u/stuff" is refused because Pictures
    // lies in it, while "/home/u/.cache" holds none of them. Relative and empty paths are refused
    // too.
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
    // Giving "/tmp" itself as the home doesn't help: the exemption reaches a folder inside a
    // system place, not the place.
    EXPECT_FALSE(own_folder("/tmp", places, {}, {}, "/tmp"));

    EXPECT_EQ(desktop_note("keyrings"), "Used by the desktop; left alone.");
    EXPECT_TRUE(desktop_note("flatpak").find("\u201cflatpak uninstall --unused\u201d") != std::string::npos);
    EXPECT_EQ(catalog::system_command(catalog::kApt, false), "sudo apt-get clean");
    // The flag drops the "sudo" that the line before has; the command is otherwise the same.
    EXPECT_EQ(catalog::system_command(catalog::kApt, true), "apt-get clean");
    // Rotated logs have no command to suggest, and that is told by an unset optional rather than
    // by an empty string.
    EXPECT_EQ(catalog::system_command(catalog::kRotatedLogs, false), std::nullopt);
    EXPECT_EQ(catalog::system_reason(catalog::kJournal, true),
              "The system\u2019s journal is cleared by journalctl: \u201cjournalctl --vacuum-time=2weeks\u201d removes "
              "what is older than two weeks.");
    // "%2b" becomes "+", and in the next line "%3a" becomes ":".
    EXPECT_EQ(catalog::percent_decoded("libc6_2.36-9%2bdeb12u4_amd64.deb"), "libc6_2.36-9+deb12u4_amd64.deb");
    EXPECT_EQ(catalog::percent_decoded("tzdata_1%3a2024a_all.deb"), "tzdata_1:2024a_all.deb");
    // Broken escapes stay as they are: "zz" isn't hexadecimal and "%4" lacks its second digit.
    EXPECT_EQ(catalog::percent_decoded("odd%zz%4"), "odd%zz%4");
    EXPECT_EQ(catalog::home_path("/home/u/.config/Code", "/home/u"), "~/.config/Code");
    EXPECT_EQ(catalog::home_path("/srv/x", "/home/u"), "/srv/x");
}

TEST(StorageRules, Choose) {
    Category c;
    c.title = "App caches";
    c.safety = Safety::Rebuilds;
    c.clean = clean_info(*catalog::find_row(CategoryKind::UserCaches));
    Item a, b;
    a.id = "a";
    a.title = "A";
    // Only a is marked as cleanable; b keeps the default, and the refusals below count on that.
    a.cleanable = true;
    b.id = "b";
    b.title = "B";
    c.items = {a, b};
    // No ids means everything that can be cleaned, so b is passed over silently and one item comes
    // back.
    auto all = choose(c, {});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    // Ids aren't made unique: naming a twice gives two entries, which a caller has to allow for.
    auto twice = choose(c, {"a", "a"});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
    struct Case {
        std::vector<std::string> ids;
        error::Kind kind;
        const char* message;
    };
    // A selection is refused as a whole: a alone would pass, but with b beside it nothing is
    // chosen. Naming b is an error, whereas the empty list merely leaves it out.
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
    // From here each step changes c further and keeps the earlier changes, so the order of these
    // checks matters. Review needs a choice made by hand, where Rebuilds above took an empty list.
    c.safety = Safety::Review;
    EXPECT_EQ(choose(c, {}).error().message(), "Choose the items to remove first.");
    c.safety = Safety::Safe;
    c.items = {b};
    EXPECT_EQ(choose(c, {}).error().message(), "Nothing here can be cleaned.");
    // The items still hold only b, but the missing clean is now what gets reported, ahead of there
    // being nothing to clean.
    c.clean.reset();
    EXPECT_EQ(choose(c, {}).error().message(), "This category can\u2019t be cleaned from here.");
    // The clean is still unset here, so this message shows that the System level is looked at
    // first.
    c.safety = Safety::System;
    EXPECT_EQ(choose(c, {}).error().message(), "Halvora never deletes this: the system manages it.");
}

TEST(StorageRules, Guard) {
    TempDir t;
    const fs::path root = t.path / "Library" / "Caches";
    fs::create_directories(root / "app");
    fs::create_directories(t.path / "outside");
    fs::create_directory_symlink(root, t.path / "via");
    // This link sits inside the root but points out of it, while via is the reverse: it lies
    // outside and leads in.
    fs::create_directory_symlink(t.path / "outside", root / "link");
    // The true keeps the root itself from being accepted, only what is inside it; the check with
    // false near the end accepts the root.
    const std::vector<RootPath> roots = {{root.string(), true}};

    // The expected paths start from the canonical root, since guard resolves the parent and the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(*guard(root / "app", roots), fs::canonical(root) / "app");
    EXPECT_EQ(*guard(t.path / "via" / "app", roots), fs::canonical(root) / "app");  // parent resolved
    // The last part isn't resolved, so the answer names the link and not the outside folder it
    // points to. Resolving it would put the path outside the root.
    EXPECT_EQ(*guard(root / "link", roots), fs::canonical(root) / "link");          // the link itself
    // In the first path ".." leads to Library/outside, past the root though it starts with it. The
    // third is the root itself, refused because of its flag.
    for (const fs::path& bad :
         {root / ".." / "outside", fs::path("relative/x"), root, t.path / "outside", fs::path("/")}) {
        auto r = guard(bad, roots);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), error::Kind::PermissionDenied);
        EXPECT_NE(r.error().message().find("is outside the folders this category covers"), std::string::npos);
    }
    EXPECT_TRUE(guard(root, {{root.string(), false}}));
    // The parent doesn't exist and can't be resolved, so the error is NotFound, although the path
    // would also lie outside the roots.
    EXPECT_EQ(guard(t.path / "missing" / "x", roots).error().kind(), error::Kind::NotFound);
}

}  // namespace storage_catalog_test
