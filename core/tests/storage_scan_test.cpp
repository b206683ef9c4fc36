// SPDX-License-Identifier: GPL-3.0-or-later
// Real scans and cleans of a home folder the tests build.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "storage/storage.hpp"
#include "storage/clean.hpp"
#include "core_tests/storage_test_util.hpp"
#include "jobs/volume.hpp"

namespace storage_scan_test {

using namespace zelvar;
using namespace zelvar::storage;
namespace fs = std::filesystem;

namespace {

using zelvar::storage::testing::TempDir;
using zelvar::storage::testing::trash_record;

// Creates missing parent folders and replaces a file already there. The stream is a temporary, so
// the file is closed before the next statement runs.
void write(const fs::path& p, std::size_t bytes, char fill = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, fill);
}

// Space taken on disk, not length: st_blocks counts units of 512 bytes whatever the file system's
// block size. With 4096-byte blocks a file of 10000 bytes usually takes three, so 24 units or
// 12288 bytes. A link is measured itself and not its target, and a missing path gives 0.
std::uint64_t alloc(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Everything below a folder: type, size, content and link target, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Two snapshots are equal only if the same paths hold the same things. Modes, times and
    // hard-link counts aren't recorded, so tests that care about those check them separately.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Links have to be sorted out first, because is_directory follows them: a link to a folder
        // would be noted as "dir", and a changed target would go unseen.
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            const std::string data(std::istreambuf_iterator<char>(in), {});
            // The hash catches a change of content that leaves the length the same.
            out[rel] = "file:" + std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>{}(data));
        }
    }
    return out;
}

// Drops the entries at or below `prefix` (relative).
std::map<std::string, std::string> without(std::map<std::string, std::string> m, const std::string& prefix) {
    // The slash keeps siblings with a longer name: dropping "a/b" takes "a/b" and "a/b/c" but
    // leaves "a/bc".
    std::erase_if(m, [&](const auto& kv) { return kv.first == prefix || kv.first.starts_with(prefix + "/"); });
    return m;
}

// The pointer leads into the report, so the report has to outlive it; nullptr means the scan gave
// no such category.
const Category* find(const StorageReport& r, std::string_view id) {
    for (const auto& c : r.categories)
        if (c.id == CategoryId::from_word(id)) return &c;
    return nullptr;
}

// Finds the first item with that title and points into the category, so it is valid only as long
// as the category is.
const Item* item(const Category& c, std::string_view title) {
    for (const auto& i : c.items)
        if (i.title == title) return &i;
    return nullptr;
}

// A home folder with caches, logs, a Trash with hard links in it, links to the
// outside and folders other categories or the desktop claim.
struct Home {
    TempDir dir;
    // The outside folder sits beside the home in one temporary folder, so a snapshot of dir.path
    // shows damage to either.
    fs::path home, outside, share, trash, log;
    // Builds a tree in which a wrong step shows: each link leads to the outside folder, whose
    // content must neither be counted nor removed, and several folders hold something that belongs
    // to another category.
    Home() {
        home = dir.path / "home";
        outside = dir.path / "outside";
        share = home / ".local/share";
        trash = share / "Trash";
        log = home / ".local/state/app/log";
        write(outside / "keep.txt", 5000, 'o');
        const fs::path cache = home / ".cache";
        write(cache / "com.example.app/a.bin", 10000);
        write(cache / "com.example.app/sub/b.bin", 3000);
        fs::create_directory_symlink(outside, cache / "com.example.app/out");
        write(cache / "tracker3/c.db", 2000);
        write(cache / "pip/d.whl", 7000);
        // The stray file, the empty folder and the link are there to be passed over: the scan test
        // expects none of them among the cache items.
        write(cache / ".DS_Store", 10);
        fs::create_directories(cache / "empty");
        fs::create_directory_symlink(outside, cache / "link");
        write(log / "app.log", 1500);
        fs::create_symlink(outside / "keep.txt", log / "outside.log");
        write(trash / "files/Proj-abc/x.o", 20000);
        // A second name for the same 20000 bytes; counting by name would double the size and the
        // number of files.
        fs::create_hard_link(trash / "files/Proj-abc/x.o", trash / "files/Proj-abc/y.o");
        trash_record(trash, "Proj-abc");
        write(trash / "files/old.txt", 800);
        trash_record(trash, "old.txt");
        // The store belongs to the package caches and the log beside it to the app data, so one
        // folder is split between two categories.
        write(share / "pnpm/store/v3/pkg", 9000);
        write(share / "pnpm/log.txt", 100);
        write(share / "MyApp/data.db", 4000);
        write(share / "keyrings/login.keyring", 300);
        write(home / ".config/editor/settings.json", 300);
    }
    // The path goes into the JSON unescaped, so it must hold no quote or backslash, and extra has
    // to begin with its own comma. Probes are turned off, which leaves the scan to the folders
    // built above.
    Storage analyser(const std::string& extra = "") const {
        auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"threads":3)" + extra + "}");
        EXPECT_TRUE(s);
        return std::move(*s);
    }
};

}  // namespace

TEST(StorageScan, RealHomeGivesTheCategories) {
    Home h;
    Storage s = h.analyser();
    std::vector<std::string> phases;
    StorageReport r = s.scan([&](const ScanProgress& p) { phases.push_back(p.phase); });
    // Makes sure that the index size() - 2 below exists. The number of reports in between is left
    // open; only the first and the last two phases are fixed.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), "probing");
    EXPECT_EQ(phases[phases.size() - 2], "measuring");
    EXPECT_EQ(phases.back(), "done");
    EXPECT_FALSE(r.fixture);
    const fs::path cache = h.home / ".cache";

    const Category* caches = find(r, "user_caches");
    ASSERT_NE(caches, nullptr);
    ASSERT_EQ(caches->items.size(), 2u);
    EXPECT_EQ(caches->items[0].title, "com.example.app");
    // Just the two regular files count. The link named out adds neither its own size nor the 5000
    // bytes behind it.
    EXPECT_EQ(caches->items[0].size,
              alloc(cache / "com.example.app/a.bin") + alloc(cache / "com.example.app/sub/b.bin"));
    EXPECT_TRUE(caches->items[0].cleanable);
    EXPECT_EQ(caches->items[1].title, "tracker3");
    EXPECT_EQ(*caches->items[1].note, "Used by the desktop; left alone.");
    EXPECT_FALSE(caches->items[1].cleanable);
    EXPECT_EQ(caches->paths, std::vector<std::string>{cache.string()});
    ASSERT_TRUE(caches->clean);

    ASSERT_NE(find(r, "package_caches"), nullptr);
    EXPECT_NE(item(*find(r, "package_caches"), "pip"), nullptr);
    const Category* trash = find(r, "trash");
    ASSERT_NE(trash, nullptr);
    const Item* proj = item(*trash, "Proj-abc");
    ASSERT_NE(proj, nullptr);
    EXPECT_EQ(proj->files, 1u);  // a hard-linked file counts once
    // Both names lead to one file, so the item's size is that file's allocation taken once.
    EXPECT_EQ(proj->size, alloc(h.trash / "files/Proj-abc/x.o"));

    const Category* logs = find(r, "logs");
    ASSERT_NE(logs, nullptr);
    ASSERT_EQ(logs->items.size(), 1u);
    EXPECT_EQ(logs->items[0].size, alloc(h.log / "app.log"));  // the link to the outside counts for nothing
    const Category* apps = find(r, "app_data");
    ASSERT_NE(apps, nullptr);
    const Item* pnpm = item(*apps, "pnpm");
    ASSERT_NE(pnpm, nullptr);
    EXPECT_EQ(pnpm->size, alloc(h.share / "pnpm/log.txt"));  // the store is counted apart
    EXPECT_FALSE(item(*apps, "keyrings")->cleanable);

    const Category* other = find(r, "other");
    ASSERT_NE(other, nullptr);
    // Claimed folders are no items: ~/.local/share is the apps' data, and the state holds only logs.
    ASSERT_EQ(other->items.size(), 1u);
    EXPECT_EQ(other->items[0].title, "~/.config/editor");
    EXPECT_EQ(r.categories.back().id, CategoryKind::Other);
    // Collects over the whole list, since the place of an entry in not_found isn't fixed.
    bool android_missing = false;
    for (const auto& n : r.not_found) android_missing |= n.id == CategoryKind::Android;
    EXPECT_TRUE(android_missing);
    EXPECT_EQ(r.notes, std::vector<std::string>{"Disk usage tools count these folders their own way, so their totals "
                                                "can differ."});
    // A category with neither files nor items has no place in the report.
    for (const auto& c : r.categories) EXPECT_EQ(c.files > 0 || c.items.size() > 0, true) << std::string(c.id.word());

    // The same home reached through a link gives the same sizes.
    fs::create_directory_symlink(h.home, h.dir.path / "via");
    // The home is itself a link this time. It has to be followed as the starting point, although
    // links found inside it are not.
    auto through = Storage::from_json(R"({"home":")" + (h.dir.path / "via").string() + R"(","probes":false})");
    ASSERT_TRUE(through);
    StorageReport r2 = through->scan(nullptr);
    EXPECT_EQ(r2.found_total, r.found_total);
}

// An absurd thread count must neither fail nor change the result; the total is compared with that
// of a scan on three threads.
TEST(StorageScan, HugeThreadCountStillScans) {
    Home h;
    Storage s = h.analyser();
    auto big = Storage::from_json(R"({"home":")" + h.home.string() + R"(","probes":false,"threads":1000000000})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->scan(nullptr).found_total, s.scan(nullptr).found_total);
}

TEST(StorageClean, DeleteContentsLeavesEverythingElse) {
    Home h;
    Storage s = h.analyser();
    // Taken of the whole temporary folder, so a change in the outside folder would show as well.
    const auto before = snapshot(h.dir.path);
    // An empty list of items asks for the whole category.
    auto result = s.clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(result) << result.error().message();
    // The desktop's tracker3 isn't cleanable, so it is neither counted as cleaned nor reported as
    // a failure.
    EXPECT_EQ(result->cleaned, 1u);
    EXPECT_TRUE(result->failures.empty());
    EXPECT_GT(result->freed, 0u);
    EXPECT_EQ(result->message.rfind("Freed ", 0), 0u) << result->message;
    ASSERT_TRUE(result->after);
    EXPECT_EQ(result->after->items.size(), 1u);  // only the cache the desktop keeps

    const std::string item = "home/.cache/com.example.app";
    auto after = snapshot(h.dir.path);
    EXPECT_EQ(after[item], "dir");  // emptied, kept
    // With the cleaned folder cut from both snapshots, the rest has to match exactly.
    EXPECT_EQ(without(after, item), without(before, item));
}

TEST(StorageClean, DeleteItemsCountsHardLinksOnceAndKeepsOutsideIntact) {
    Home h;
    Storage s = h.analyser();
    const auto before = snapshot(h.dir.path);
    // Measured beforehand, because the file is gone once the clean has run.
    const std::uint64_t size = alloc(h.trash / "files/Proj-abc/x.o");
    auto result = s.clean(CleanRequest{CategoryKind::Trash, {(h.trash / "files/Proj-abc").string()}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->cleaned, 1u);
    EXPECT_EQ(result->freed, size);
    const std::string item = "home/.local/share/Trash/files/Proj-abc";
    const std::string record = "home/.local/share/Trash/info/Proj-abc.trashinfo";
    auto after = snapshot(h.dir.path);
    EXPECT_EQ(after.count(item), 0u);
    // The item's .trashinfo record goes with it; left behind, it would describe something the
    // Trash no longer holds.
    EXPECT_EQ(after, without(without(before, item), record));
}

TEST(StorageClean, LinksAreRemovedNeverFollowed) {
    Home h;
    const auto outside = snapshot(h.outside);
    ASSERT_TRUE(remove_tree_checked(h.log / "outside.log"));
    // Asks about the link itself. A plain fs::exists follows links, so a link left dangling would
    // look as if it had been removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.log / "outside.log")));
    EXPECT_EQ(snapshot(h.outside), outside);
    // Emptying a link would mean emptying its target, so the call refuses the path instead of
    // following it.
    auto refused = delete_contents(h.home / ".cache/link");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("is a link; left alone."), std::string::npos);
    EXPECT_EQ(snapshot(h.outside), outside);
}

TEST(StorageClean, FolderSwappedForALinkLeadsNowhere) {
    Home h;
    const fs::path caches = h.home / ".cache";
    const fs::path item = caches / "com.example.app";
    // The item's path was checked; then its folder is swapped for a link to a
    // look-alike outside the home folder.
    write(h.outside / "Caches/com.example.app/a.bin", 10, 'v');
    // Taken after the look-alike is written, so a.bin is part of what must survive.
    const auto outside = snapshot(h.outside);
    fs::rename(caches, h.dir.path / "moved-caches");
    fs::create_directory_symlink(h.outside / "Caches", caches);
    // The plus turns each lambda into a plain function pointer; the braced list needs one common
    // type, and two lambdas never share one.
    for (auto* remove : {+[](const fs::path& p) { return remove_tree_checked(p); },
                         +[](const fs::path& p) { return delete_contents(p); }}) {
        auto r = remove(item);
        // The link isn't the item but a folder on the way to it, so checking only the last part of
        // the path would let the call delete the look-alike.
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(snapshot(h.outside), outside);

    // A folder inside an item swapped for a link: the link goes, its target stays.
    fs::remove(caches);
    // Removing caches took only the link, which frees the name for the real folder to come back.
    fs::rename(h.dir.path / "moved-caches", caches);
    fs::remove_all(item / "sub");
    fs::create_directory_symlink(h.outside, item / "sub");
    ASSERT_TRUE(delete_contents(item));
    // Here the call succeeds: a link found inside an item is simply one more entry to remove.
    EXPECT_TRUE(fs::is_empty(item));
    EXPECT_EQ(snapshot(h.outside), outside);
}

TEST(StorageClean, NestedClaimedFolderStaysAndIsReported) {
    Home h;
    const fs::path pnpm = h.share / "pnpm";
    const fs::path store = pnpm / "store";
    const auto kept = snapshot(store);
    KeepSet keep = {store.string()};
    // The store lies inside the folder to be removed, so the folder itself can't go either.
    auto r = remove_tree_checked(pnpm, keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), store.string() + " is measured as a separate item or category; left alone.");
    EXPECT_EQ(snapshot(store), kept);
    // An error doesn't mean that nothing changed: what isn't claimed is removed, and the message
    // names what stayed.
    EXPECT_FALSE(fs::exists(pnpm / "log.txt"));
}

TEST(StorageClean, AnotherVolumeIsLeftAlone) {
    Home h;
    const fs::path item = h.home / ".cache/com.example.app";
    const fs::path mnt = item / "mnt";
    fs::create_directories(mnt);
    // Mounting needs privileges an ordinary user lacks, so the test skips itself there.
    if (::mount("zv-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no mount permission";
    write(mnt / "inside.txt", 10);
    auto r = delete_contents(item);
    // Has to be read before the unmount, since the file lives in the tmpfs and vanishes with it.
    // The assertions wait until after the unmount, so a failing one can't leave the mount behind.
    const bool survived = fs::exists(mnt / "inside.txt");
    ::umount(mnt.c_str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), mnt.string() + " is another volume; left alone.");
    EXPECT_TRUE(survived);
    // The item's ordinary content is removed even though the mount makes the call fail.
    EXPECT_FALSE(fs::exists(item / "a.bin"));

    // A bind mount of the same file system is another volume too, inside an
    // item or as the item itself.
    const auto outside = snapshot(h.outside);
    fs::create_directories(item / "bound");
    // A bind mount has the same device number as its source, so comparing device numbers alone
    // wouldn't reveal the border.
    ASSERT_EQ(::mount(h.outside.c_str(), (item / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    auto inner = delete_contents(item);
    const fs::path logs_item = h.log / "bound";
    fs::create_directories(logs_item);
    ::mount(h.outside.c_str(), logs_item.c_str(), nullptr, MS_BIND, nullptr);
    // The mounted folder is now the item itself, so the check has to cover the starting point and
    // not just what is found below it.
    auto whole = remove_tree_checked(logs_item);
    ::umount((item / "bound").c_str());
    ::umount(logs_item.c_str());
    EXPECT_FALSE(inner);
    EXPECT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), logs_item.string() + " is another volume; left alone.");
    EXPECT_EQ(snapshot(h.outside), outside);
}

TEST(StorageClean, ReadOnlyFoldersAreOpenedOneAtATime) {
    Home h;
    const fs::path item = h.trash / "files/Proj-abc";
    // An ordinary user can't delete z.o as the modes stand: inner can't even be entered, and ro
    // allows no change to its entries. Both have to be opened on the way down.
    write(item / "ro/inner/z.o", 10);
    fs::permissions(item / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(item / "ro/inner", fs::perms::none);
    // The item's parent is already writable; its mode is kept to show that removing the item
    // doesn't loosen anything above it.
    const auto outside_mode = fs::status(item.parent_path()).permissions();
    ASSERT_TRUE(remove_tree_checked(item));
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(fs::status(item.parent_path()).permissions(), outside_mode);
    // One folder only: a writable tree's modes are never changed.
    write(item / "w/f", 1);
    fs::permissions(item / "w", fs::perms::owner_all | fs::perms::group_read);
    // The owner can already write, so the call succeeds and leaves the group's read bit as it was.
    ASSERT_TRUE(make_writable(item / "w"));
    EXPECT_EQ(fs::status(item / "w").permissions(), fs::perms::owner_all | fs::perms::group_read);
}

TEST(StorageClean, ImmutableFileFailsOnlyItsItem) {
    Home h;
    const fs::path file = h.log / "app.log";
    // A second log folder that can be emptied, to show that the clean carries on after the first
    // one fails.
    const fs::path second = h.home / ".local/state/second/logs";
    write(second / "b.log", 10);
    // Setting the flag takes privileges and a file system that supports it; where either is
    // lacking the test is skipped.
    if (std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr";
    Storage s = h.analyser();
    auto result = s.clean(CleanRequest{CategoryKind::Logs, {}});
    // Cleared before any assertion can end the test, because an immutable file would also resist
    // the removal of the temporary folder.
    EXPECT_EQ(std::system(("chattr -i '" + file.string() + "'").c_str()), 0);
    // A failing item doesn't fail the request: the call returns a result, and the failure is
    // listed inside it.
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].item, "~/.local/state/app/log");
    EXPECT_EQ(result->cleaned, 1u);
    EXPECT_NE(result->message.find(" 1 of 2 couldn\u2019t be removed."), std::string::npos) << result->message;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(second));  // delete_contents keeps the folder
    EXPECT_FALSE(fs::exists(second / "b.log"));
}

TEST(StorageClean, RefusalsOfARealClean) {
    Home h;
    Storage s = h.analyser();
    // The unknown word is quoted in the message as it was given.
    EXPECT_EQ(s.clean(CleanRequest{CategoryId::from_word(std::string("nope")), {}}).error().message(),
              "No category \u201cnope\u201d");
    // The category exists but offers no way to clean it, which is a different kind of error from
    // naming an item that isn't there.
    EXPECT_EQ(s.clean(CleanRequest{CategoryKind::Other, {}}).error().kind(), error::Kind::Unsupported);
    auto gone = s.clean(CleanRequest{CategoryKind::Logs, {(h.log / "missing.log").string()}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::Kind::InvalidArgument);
    const auto before = snapshot(h.dir.path);
    // The item exists and was listed by the scan, but it belongs to the desktop, so asking for it
    // by name is refused and nothing is touched.
    auto desktops = s.clean(CleanRequest{CategoryKind::UserCaches, {(h.home / ".cache/tracker3").string()}});
    ASSERT_FALSE(desktops);
    EXPECT_EQ(desktops.error().kind(), error::Kind::PermissionDenied);
    EXPECT_EQ(snapshot(h.dir.path), before);
}

TEST(StorageClean, Tools) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(run_tool({"/bin/true"}));
    EXPECT_TRUE(run_tool({"/bin/cat"}, 5s));  // standard input is empty, so it ends at once
    struct Case {
        std::vector<std::string> command;
        const char* message;
    };
    // A failing tool is described by its error output if there is any, otherwise by its standard
    // output, otherwise by its exit status. The text is trimmed, so ' err ' becomes "err". A
    // command that can't be started gives the system's own error.
    const Case cases[] = {
        {{"/bin/false"}, "/bin/false failed (exit status: 1)"},
        {{"/bin/sh", "-c", "echo ' out '; exit 3"}, "out"},
        {{"/bin/sh", "-c", "echo out; echo ' err ' >&2; exit 3"}, "err"},
        {{"/nonexistent/tool"}, "/nonexistent/tool couldn\u2019t run: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = run_tool(c.command);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind(), error::Kind::Tool);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A tool that never ends is stopped, with its children, at the limit; a
    // flood of output doesn't stall it.
    const auto start = std::chrono::steady_clock::now();
    // Ten million bytes are far more than a pipe holds, so the shell reaches its sleeps only if
    // the output is drained. The background sleep inherits the pipe, so stopping the shell alone
    // could leave a reader waiting for 30 seconds; the limit of 10 seconds below would catch that.
    auto hung = run_tool({"/bin/sh", "-c", "yes | head -c 10000000; sleep 30 & sleep 30"}, 700ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.error().message().find("didn\u2019t finish"), std::string::npos);
}

TEST(StorageClean, Messages) {
    struct Case {
        CleanResult r;
        bool size_known;
        std::size_t chosen;
        const char* expected;
    };
    // The failures only need to be present in the right number, so they are left as blank entries.
    auto res = [](std::uint64_t cleaned, std::uint64_t freed, std::int64_t change, bool trash, std::uint64_t in_trash,
                  std::size_t failures) {
        CleanResult r;
        r.cleaned = cleaned;
        r.freed = freed;
        r.free_space_change = change;
        r.moved_to_trash = trash;
        r.in_trash = in_trash;
        r.failures.resize(failures);
        return r;
    };
    // Sizes are decimal: 3000000 gives 3.0 MB, 1234567 gives 1.2 MB, and 123456789 gives 123 MB
    // without a decimal. With size_known false the freed bytes aren't quoted: a gain in free space
    // is named instead, and without one just the number of items. In the last row two cleaned and
    // one failed make up the three chosen.
    const Case cases[] = {
        {res(2, 0, 0, true, 3000000, 0), true, 2,
         "Moved 2 items (3.0 MB) to the Trash. Empty the Trash to free the space."},
        {res(0, 0, 0, false, 0, 1), true, 1, "Nothing was removed. 1 of 1 couldn\u2019t be removed."},
        {res(1, 1234567, 0, false, 0, 0), true, 1, "Freed 1.2 MB."},
        {res(1, 1234567, 0, false, 0, 0), false, 1, "Removed 1 item."},
        {res(2, 0, 123456789, false, 0, 1), false, 3,
         "Done. The disk has 123 MB more free space. 1 of 3 couldn\u2019t be removed."},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_message(c.r, c.size_known, c.chosen), c.expected);
}

TEST(StorageClean, TrashKeepsClaimedFoldersAndEverythingOutside) {
    Home h;
    // The Trash of the home's own data folder takes it, whatever XDG_DATA_HOME says of another.
    zelvar::storage::testing::ScopedEnv elsewhere("XDG_DATA_HOME", (h.dir.path / "data").c_str());
    Storage s = h.analyser();
    const fs::path support = h.share;
    const auto before = snapshot(h.dir.path);
    // The keyrings are the desktop's, so the request is refused whole.
    auto refused =
        s.clean(CleanRequest{CategoryKind::AppData, {(support / "MyApp").string(), (support / "keyrings").string()}});
    // Worked out at once, because the next clean changes the tree that before describes.
    const bool nothing_moved = snapshot(h.dir.path) == before;
    const std::uint64_t size = alloc(support / "MyApp/data.db");
    auto moved = s.clean(CleanRequest{CategoryKind::AppData, {(support / "MyApp").string()}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(nothing_moved);

    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_TRUE(moved->failures.empty());
    EXPECT_TRUE(moved->moved_to_trash);
    // The bytes are reported as lying in the Trash, since moving them there frees nothing yet.
    EXPECT_EQ(moved->in_trash, size);
    EXPECT_EQ(moved->message,
              "Moved 1 item (" + volume::fmt_bytes(size) + ") to the Trash. Empty the Trash to free the space.");
    EXPECT_EQ(moved->after->items.size(), 2u);  // pnpm and the keyrings stay
    const auto after = snapshot(h.dir.path);
    // Leaving out the two new Trash entries on one side and the old place on the other, the trees
    // must be equal, so nothing else moved or changed.
    EXPECT_EQ(without(without(after, "home/.local/share/Trash/files/MyApp"), "home/.local/share/Trash/info/MyApp.trashinfo"),
              without(before, "home/.local/share/MyApp"));
    // Same length and hash under the new path: the content arrived whole.
    EXPECT_EQ(after.at("home/.local/share/Trash/files/MyApp/data.db"), before.at("home/.local/share/MyApp/data.db"));
    const auto trashed = snapshot(h.dir.path);

    // The nested store keeps its item in place.
    KeepSet keep = {(support / "pnpm/store").string()};
    // A move takes a folder whole, so a claimed folder inside it stops the move before it begins
    // and log.txt stays too. remove_tree_checked, given the same case, removes what it may.
    auto nested = trash_checked(support / "pnpm", keep);
    ASSERT_FALSE(nested);
    EXPECT_NE(nested.error().message().find("pnpm/store is measured as a separate item"), std::string::npos);
    EXPECT_EQ(snapshot(h.dir.path), trashed);

    // A folder on the way swapped for a link: nothing moves.
    fs::rename(support, h.dir.path / "moved");
    fs::create_directory_symlink(h.outside, support);
    // The share folder is now a link, so keep.txt is reached through it; following the link would
    // move a file from outside the home.
    EXPECT_FALSE(trash_checked(support / "keep.txt"));
    EXPECT_TRUE(fs::exists(h.outside / "keep.txt"));
}

// Run as an ordinary user, since folders the system refuses to show are what
// turns a category partial or locked.
TEST(StorageScan, RefusedFoldersGiveTheirStatuses) {
    Home h;
    write(h.home / ".cache/locked/x.bin", 100);
    // Root reads every folder whatever its mode, so root runs the scan as nobody; anyone else (a
    // package's build user) is refused by the modes alone, and gets its folders back to remove.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The owner changes before the modes do, so that the modes set below refuse the user the
        // scan will run as.
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + h.dir.path.string() + "'").c_str()), 0);
    }
    ::chmod(h.dir.path.c_str(), 0755);
    // One locked cache among readable ones, the only log folder and the Trash's list of files:
    // these give a partial category, a locked item and a category that can't be listed.
    const std::vector<fs::path> locked = {h.home / ".cache/locked", h.log, h.trash / "files"};
    for (const fs::path& p : locked) ::chmod(p.c_str(), 0);
    // Restores the modes however the test ends, be it a skip or a failed assertion. Declared after
    // h, it is destroyed before it, so the folders are open again by the time the temporary folder
    // goes.
    struct Unlock {
        const std::vector<fs::path>& paths;
        ~Unlock() {
            for (const fs::path& p : paths) ::chmod(p.c_str(), 0700);
        }
    } unlock{locked};

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Giving up root can't be undone, so it happens in a child process, which sends its report
    // back through the pipe as JSON.
    const pid_t pid = ::fork();
    // The child leaves by _exit on each path, so the destructor of its copy of unlock doesn't run
    // and reopen the folders.
    if (pid == 0) {
        ::close(fds[0]);
        // The group has to change first, because a process that has given up root may no longer
        // change it. Exit status 2 tells the parent to skip the test.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto s = Storage::from_json(R"({"home":")" + h.home.string() + R"(","probes":false,"full_disk_access":false})");
        const std::string json = s ? to_json(s->scan(nullptr)) : "";
        const char* p = json.data();
        std::size_t left = json.size();
        // A write to a pipe may take fewer bytes than offered, so the rest is offered again until
        // none is left.
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string json;
    char buf[4096];
    // Reads to the end before waiting for the child: a report larger than the pipe would block the
    // child's write while the parent waited for it to exit. The end is seen only because the
    // parent has closed its own writing end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) json.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "can't change user";
    auto r = read_report(json);
    ASSERT_TRUE(r) << json;

    const Category* caches = find(*r, "user_caches");
    ASSERT_NE(caches, nullptr);
    // Partial, because the other caches could still be measured. The logs below have a single
    // folder, and with that one locked the whole category is unreadable.
    EXPECT_EQ(caches->status, storage::Status::Partial);
    EXPECT_EQ(*caches->status_note, "Some folders need read permission to measure.");
    const Category* logs = find(*r, "logs");
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->status, storage::Status::Unreadable);
    ASSERT_EQ(logs->items.size(), 1u);
    EXPECT_TRUE(logs->items[0].unreadable);
    EXPECT_FALSE(logs->items[0].cleanable);
    EXPECT_EQ(*logs->status_note, "Needs read permission to measure.");
    // A folder whose entries can't be listed stands as the category's one locked item.
    const Category* trash = find(*r, "trash");
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->status, storage::Status::Unreadable);
    ASSERT_EQ(trash->items.size(), 1u);
    EXPECT_EQ(trash->items[0].id, "trash:locked");
    EXPECT_FALSE(trash->items[0].cleanable);
}

TEST(StorageScan, OddNamesAndLoops) {
    Home h;
    const fs::path caches = h.home / ".cache";
    write(caches / "two\nlines/a", 100);
    // The byte 0xff never occurs in UTF-8, so JSON can't carry this name as it is; the report
    // shows U+FFFD in its place.
    write(caches / std::string("bad\xff") / "b", 100);
    fs::create_directories(caches / "loop");
    // The link leads back to its own folder, so a scan that followed it would go round in circles.
    // The count of one file below shows that it isn't followed.
    fs::create_directory_symlink(caches / "loop", caches / "loop/again");
    write(caches / "loop/c", 100);
    Storage s = h.analyser();
    // Writing and reading the report back checks that the newline and the replaced byte survive
    // the JSON, not just the scan.
    const std::string json = to_json(s.scan(nullptr));
    auto r = read_report(json);
    ASSERT_TRUE(r);
    const Category* c = find(*r, "user_caches");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(item(*c, "two\nlines"), nullptr);
    EXPECT_NE(item(*c, "bad\uFFFD"), nullptr);
    EXPECT_EQ(item(*c, "loop")->files, 1u);

    // The name that isn't UTF-8 can't be named back; it stays, the others go.
    auto result = s.clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(result);
    // Only the misnamed folder fails, since U+FFFD doesn't lead back to the original byte. The
    // desktop's cache is left alone without being counted as a failure.
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].item, "bad\uFFFD");
    EXPECT_TRUE(fs::exists(caches / std::string("bad\xff") / "b"));
    EXPECT_TRUE(fs::is_empty(caches / "two\nlines"));
    EXPECT_TRUE(fs::is_empty(caches / "loop"));
}

TEST(StorageClean, ToolItemsRunTheirCommandOnce) {
    Home h;
    // Stands in for the real tool in one of the home's own program folders and notes the arguments
    // of each run as one line.
    const fs::path tool = h.home / ".local/bin/pnpm";
    const fs::path runs = h.dir.path / "runs";
    fs::create_directories(tool.parent_path());
    {
        // The enclosing block closes the script before it is used; Linux can refuse to run a
        // program that is still open for writing.
        std::ofstream script(tool);
        script << "#!/bin/sh\necho \"$@\" >> '" << runs.string() << "'\n";
    }
    fs::permissions(tool, fs::perms::owner_all);
    Storage s = h.analyser();
    const std::string id = (h.share / "pnpm/store").string();
    // The same item is asked for twice, to show that one command serves both.
    auto result = s.clean(CleanRequest{CategoryKind::PackageCaches, {id, id}});
    ASSERT_TRUE(result) << result.error().message();
    // Both requests count as cleaned, although the single line in the notes shows that the command
    // ran once.
    EXPECT_EQ(result->cleaned, 2u);
    std::ifstream in(runs);
    const std::string ran(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(ran, "store prune\n");
    EXPECT_TRUE(fs::exists(h.share / "pnpm/store/v3/pkg"));  // the tool, not the clean, decides
}

}  // namespace storage_scan_test
