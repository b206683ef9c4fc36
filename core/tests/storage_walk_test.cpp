// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "storage/walk.hpp"
#include "core_tests/storage_test_util.hpp"

namespace storage_walk_test {

namespace fs = std::filesystem;
using namespace zelvar::storage::walk;
using zelvar::storage::testing::in_child;

namespace {

// Checks the storage walk by building trees in a temporary folder, measuring them and comparing
// the totals with ones obtained separately, from lstat, du or the number of entries created. Most
// tests take one path: TempDir makes the folder, write_file fills it, walk_one runs measure into a
// new bucket, and counts copies the bucket's atomics into a plain value that can be compared and
// printed. Tests that need other rights or mounts walk inside in_child and hand the totals back as
// show() text. PathSet, the tally arithmetic and file_facts are also tested directly, without a
// walk.
struct Counts {
    // The tests fill these by position, so the order matters: {b, b, 1, 3, 3, 0} means b bytes,
    // all reclaimable, one file, three folders, three refusals and nothing shared.
    std::uint64_t size, reclaimable, files, folders, denied, shared;
    bool operator==(const Counts&) const = default;
};

// Each total is loaded on its own, so the six agree with one another only once measure has
// returned; the tests call this after that point.
Counts counts(const Bucket& b) {
    return {b.size.load(), b.reclaimable.load(), b.files.load(), b.folders.load(), b.denied.load(), b.shared.load()};
}

std::string show(const Counts& c) {
    return "size " + std::to_string(c.size) + " reclaimable " + std::to_string(c.reclaimable) + " files " +
           std::to_string(c.files) + " folders " + std::to_string(c.folders) + " denied " + std::to_string(c.denied) +
           " shared " + std::to_string(c.shared);
}

class TempDir {
public:
    // mkdtemp replaces the six X's in place, which is why it gets the string's own writable
    // buffer. The folder starts with mode 0700, so a test that walks as another user has to widen
    // it first.
    TempDir() {
        std::string t = (fs::temp_directory_path() / "zv-walk-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    // Each folder gets its rights back when it is visited, before the increment tries to descend
    // into it, so even one with mode 0 can be emptied. Linked folders are passed over because
    // chmod follows links. Errors are ignored throughout, so it does no harm if a test has already
    // removed the whole tree.
    ~TempDir() {
        std::error_code ec;
        // Give back search rights taken away by a test before removing.
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        ::chmod(path_.c_str(), 0755);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes real bytes rather than leaving a hole, so the file takes up blocks to measure. The last
// chunk is cut to fit: 5000 bytes go out as 4096 and then 904. With 0 bytes the loop is skipped
// and an empty file remains.
void write_file(const fs::path& p, std::size_t bytes) {
    std::ofstream f(p, std::ios::binary);
    std::string chunk(4096, 'x');
    for (std::size_t done = 0; done < bytes; done += chunk.size())
        f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
}

std::uint64_t blocks(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // st_blocks counts units of 512 bytes whatever the file system's own block size is, so this
    // gives allocated space, not the file's length.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

struct Result {
    Counts c;
    std::uint64_t last_progress = 0;
    int progress_calls = 0;
};

// The callback changes r without a lock, so this relies on measure making its progress calls one
// at a time and none after it returns. The bucket is new for each call, so totals never carry over
// between walks.
Result walk_one(const fs::path& root, std::size_t threads = 4, const PathSet& leave_out = {}) {
    auto b = std::make_shared<Bucket>();
    Result r;
    measure({Root{root, b}}, leave_out, threads, [&](std::uint64_t n) {
        r.last_progress = n;
        ++r.progress_calls;
    });
    r.c = counts(*b);
    return r;
}

}  // namespace

// A tree with every kind of entry; the total must match what du reports for
// the same tree once the folders' own blocks are taken out, so speed is not
// bought with wrong sizes.
TEST(StorageWalk, MatchesDuWithoutFolderBlocks) {
    TempDir t;
    const fs::path r = t.path() / "tree";
    fs::create_directories(r / "a" / "deep" / "er");
    fs::create_directories(r / "empty");
    fs::create_directories(r / "b");
    write_file(r / "one", 1);
    write_file(r / "a" / "big", 300000);
    write_file(r / "a" / "deep" / "er" / "mid", 50000);
    write_file(r / "b" / "zero", 0);
    write_file(r / "b" / "linked", 70000);
    // The same file now has a name in two folders. It must add to files and size once, yet it
    // counts twice towards progress: seven files, eight entries met.
    fs::create_hard_link(r / "b" / "linked", r / "a" / "linked-again");
    write_file(r / ("new\nline"), 5000);
    write_file(r / std::string("bad-\xff\xfe-utf8"), 9000);
    // Links, loops and special files are never followed or counted.
    const fs::path outside = t.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "huge", 1 << 20);
    fs::create_directory_symlink(outside, r / "to-outside");
    fs::create_directory_symlink(r, r / "a" / "loop");
    fs::create_symlink("nowhere", r / "dangling");
    // A plain open of a pipe for reading waits for a writer, so a walk that opened every entry
    // could hang here.
    ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);

    const Result res = walk_one(r, 8);

    std::uint64_t folder_blocks = 0;
    std::uint64_t folders = 0;
    // The iterator doesn't yield r itself, so its blocks are added after the loop and its folder
    // is the extra one in folders + 1. is_directory follows links, so without the symlink test
    // "to-outside" and "loop" would be taken for folders.
    for (const auto& e : fs::recursive_directory_iterator(r))
        if (e.is_directory() && !e.is_symlink()) {
            folder_blocks += blocks(e.path());
            ++folders;
        }
    folder_blocks += blocks(r);

    // With -s du prints one line, for the root only, so the odd file names can't upset the
    // parsing; fscanf reads just the number in front. du also counts a hard-linked file once. It
    // would add any blocks used by the symlinks and the pipe, so the comparison relies on those
    // having none.
    std::string cmd = "du -s -B1 '" + r.string() + "' 2>/dev/null";
    FILE* du = ::popen(cmd.c_str(), "r");
    ASSERT_NE(du, nullptr);
    unsigned long long du_total = 0;
    ASSERT_EQ(std::fscanf(du, "%llu", &du_total), 1);
    ::pclose(du);

    const std::uint64_t linked = blocks(r / "b" / "linked");
    EXPECT_EQ(res.c.size, du_total - folder_blocks) << show(res.c);
    EXPECT_EQ(res.c.files, 7u);             // the hard-linked file once
    EXPECT_EQ(res.c.folders, folders + 1);  // the root included
    EXPECT_EQ(res.c.shared, linked);
    EXPECT_EQ(res.c.reclaimable + res.c.shared, res.c.size);
    EXPECT_EQ(res.c.denied, 0u);
    EXPECT_EQ(res.last_progress, 8u);  // both links met
}

// A file given as root is measured as one file with no folder. A link is not followed even as
// root, and a missing path gives zeros rather than a refusal. An empty folder has size 0 because
// folders' own blocks are left out.
TEST(StorageWalk, RootKinds) {
    TempDir t;
    write_file(t.path() / "file", 10000);
    fs::create_symlink(t.path() / "file", t.path() / "link");
    fs::create_directory(t.path() / "empty");

    const Counts file = walk_one(t.path() / "file").c;
    EXPECT_EQ(file, (Counts{blocks(t.path() / "file"), blocks(t.path() / "file"), 1, 0, 0, 0})) << show(file);
    EXPECT_EQ(walk_one(t.path() / "link").c, (Counts{}));
    EXPECT_EQ(walk_one(t.path() / "missing").c, (Counts{}));
    EXPECT_EQ(walk_one(t.path() / "empty").c, (Counts{0, 0, 0, 1, 0, 0}));
    // The explicit length keeps the zero byte inside the string; without it the path would be just
    // "a".
    EXPECT_EQ(walk_one(std::string("a\0b", 3)).c, (Counts{}));
}

TEST(StorageWalk, SharedBucketsAndHardLinksAcrossRoots) {
    TempDir t;
    fs::create_directories(t.path() / "x");
    fs::create_directories(t.path() / "y");
    write_file(t.path() / "x" / "f", 40000);
    fs::create_hard_link(t.path() / "x" / "f", t.path() / "y" / "g");
    auto shared = std::make_shared<Bucket>();
    auto other = std::make_shared<Bucket>();
    std::uint64_t seen = 0;
    // The file is reachable through all three roots: as x/f, as y/g and as a root of its own. With
    // two threads either bucket may receive it, so the checks below add both buckets together.
    // Progress still reports all three meetings.
    measure({{t.path() / "x", shared}, {t.path() / "y", shared}, {t.path() / "x" / "f", other}}, {}, 2,
            [&](std::uint64_t n) { seen = n; });
    const std::uint64_t b = blocks(t.path() / "x" / "f");
    // One walk counts the file once, whichever root meets it first.
    EXPECT_EQ(counts(*shared).folders, 2u);
    EXPECT_EQ(counts(*shared).files + counts(*other).files, 1u);
    EXPECT_EQ(counts(*shared).size + counts(*other).size, b);
    EXPECT_EQ(seen, 3u);
}

TEST(StorageWalk, LeaveOutSkipsSubfoldersButNotRoots) {
    TempDir t;
    const fs::path r = t.path() / "r";
    fs::create_directories(r / "keep");
    fs::create_directories(r / "claimed" / "inner");
    write_file(r / "keep" / "k", 8192);
    write_file(r / "claimed" / "inner" / "c", 8192);
    // Doubled and trailing slashes are deliberate: the entry must still match r/claimed. The first
    // walk then finds r and keep only, while the second starts at the claimed folder itself and
    // counts it along with inner.
    const PathSet leave_out{t.path().string() + "//r/claimed/"};

    const Counts c = walk_one(r, 3, leave_out).c;
    EXPECT_EQ(c.files, 1u);
    EXPECT_EQ(c.folders, 2u);
    EXPECT_EQ(c.size, blocks(r / "keep" / "k"));

    const Counts root = walk_one(r / "claimed", 3, leave_out).c;
    EXPECT_EQ(root.files, 1u);
    EXPECT_EQ(root.folders, 2u);
}

// Paths match by whole components, so "/a/b" doesn't cover "/a/bc" although the text begins the
// same. The stored "/a/b" does give "/a" a child without making "/a" a member. Trimming slashes
// must stop at the root, which stays "/".
TEST(StorageWalk, PathSetComparesComponents) {
    PathSet s{"/a/b/", "rel//x"};
    EXPECT_TRUE(s.contains("/a//b"));
    EXPECT_TRUE(s.contains("/a/b"));
    EXPECT_TRUE(s.contains("rel/x/"));
    EXPECT_FALSE(s.contains("/a"));
    EXPECT_FALSE(s.contains("/a/bc"));
    EXPECT_TRUE(s.has_children_of("/a"));
    EXPECT_EQ(PathSet::normal("/"), "/");
    EXPECT_EQ(PathSet::normal("//"), "/");
}

TEST(StorageWalk, RefusedFoldersAndEntriesAreCounted) {
    TempDir t;
    const fs::path r = t.path() / "r";
    fs::create_directories(r / "locked" / "hidden");
    fs::create_directories(r / "listonly");
    write_file(r / "locked" / "secret", 8192);
    write_file(r / "listonly" / "a", 8192);
    write_file(r / "listonly" / "b", 8192);
    write_file(r / "open", 8192);
    // Mode 0 stops the folder from being listed at all, so it adds one refusal however much it
    // holds. Mode 0444 lets the names be read but not looked up, so a and b add one each: three
    // refusals in all.
    ASSERT_EQ(::chmod((r / "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((r / "listonly").c_str(), 0444), 0);  // names readable, entries not
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);          // let "nobody" reach the tree

    auto out = in_child(
        [&] {
            const Counts c = walk_one(r, 2).c;
            const Counts locked_root = walk_one(r / "locked", 2).c;
            return show(c) + "|" + show(locked_root);
        },
        true, false);
    ASSERT_TRUE(out) << "could not run the walk unprivileged";
    const std::uint64_t b = blocks(r / "open");
    // "locked" is counted as a folder that refused; "listonly" as a folder
    // whose two entries refused.
    EXPECT_EQ(*out, show({b, b, 1, 3, 3, 0}) + "|" + show({0, 0, 0, 1, 1, 0}));
}

TEST(StorageWalk, MountsAndBindMountsAreNotEntered) {
    TempDir t;
    const fs::path r = t.path() / "r";
    fs::create_directories(r / "tmpfs");
    fs::create_directories(r / "bound");
    fs::create_directories(t.path() / "elsewhere");
    write_file(r / "own", 8192);
    write_file(t.path() / "elsewhere" / "big", 1 << 20);

    // Expected values are compared as text because the child hands back a string. The superuser
    // ignores these modes, so the walk has to run without those rights for any refusal to appear.
    auto out = in_child(
        [&] {
            if (::mount("none", (r / "tmpfs").c_str(), "tmpfs", 0, nullptr) != 0) return std::string("skip");
            write_file(r / "tmpfs" / "inside", 1 << 20);
            // The bound folder lies on the same file system as the tree, so comparing device
            // numbers alone would not reveal this mount. Were it entered, the 1 MiB file would
            // show up in the size.
            if (::mount((t.path() / "elsewhere").c_str(), (r / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("skip");
            return show(walk_one(r, 4).c);
        },
        false, true);
    if (!out || *out == "skip") GTEST_SKIP() << "mounts are not allowed here";
    const std::uint64_t b = blocks(r / "own");
    // Only the root is counted as a folder; the two mount points are left out altogether, not just
    // their contents.
    EXPECT_EQ(*out, show({b, b, 1, 1, 0, 0}));
}

// Deeper than one path can name, with more waiting folders than are kept
// open, so folders are also reached by long paths a stretch at a time.
TEST(StorageWalk, DeepTreeBeyondPathLimit) {
    TempDir t;
    // Names differ from level to level, so the listing order varies: at
    // about half the levels the side folder waits while the chain is
    // followed, keeping its level open.
    const int levels = 1400;
    int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        // Numbers from 1000 to 2399 keep each name at 60 characters. With slashes, 1400 levels
        // come to about 85,000 bytes, far beyond Linux's 4096-byte path limit, so the tree is
        // built relative to an open descriptor.
        const std::string name = std::string(56, 'd').append(std::to_string(1000 + i));
        const std::string side_name = "side" + std::to_string(i);
        ASSERT_EQ(::mkdirat(fd, side_name.c_str(), 0755), 0);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int side = ::openat(fd, side_name.c_str(), O_RDONLY | O_DIRECTORY);
        const int f = ::openat(side, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::write(f, "abc", 3), 3);
        ::close(f);
        ::close(side);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // Only the current level stays open: its parent is closed once the child has been opened,
        // so building the chain doesn't use up descriptors.
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ::close(fd);

    for (std::size_t threads : {1u, 4u}) {
        const Counts c = walk_one(t.path(), threads).c;
        EXPECT_EQ(c.files, static_cast<std::uint64_t>(levels)) << threads;
        // Each level adds a chain folder and a side folder, and the root makes one more: 2801.
        // Every side folder holds one file.
        EXPECT_EQ(c.folders, static_cast<std::uint64_t>(2 * levels + 1)) << threads;
    }
    // Removing it needs relative steps as well.
    std::string cmd = "rm -rf '" + t.path().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// One big folder is shared out between workers; the sums stay exact.
TEST(StorageWalk, LargeFlatFolderAnyThreadCount) {
    TempDir t;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const fs::path p = t.path() / std::string("f").append(std::to_string(i));
        const int f = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        if (i % 10 == 0) {
            ASSERT_EQ(::write(f, "x", 1), 1);
        }
        ::close(f);
    }
    fs::create_directories(t.path() / "sub");
    write_file(t.path() / "sub" / "s", 4096);
    const Counts one = walk_one(t.path(), 1).c;
    EXPECT_EQ(one.files, static_cast<std::uint64_t>(n + 1));
    EXPECT_EQ(one.folders, 2u);
    // SIZE_MAX can't be taken literally as a number of workers, so measure has to settle on a
    // workable number itself. All six totals must equal those of the single-threaded run.
    for (std::size_t threads : {std::size_t{0}, std::size_t{8}, std::size_t{SIZE_MAX}}) {
        EXPECT_EQ(walk_one(t.path(), threads).c, one) << threads;
    }
}

TEST(StorageWalk, FilesVanishingMidWalk) {
    TempDir t;
    for (int d = 0; d < 50; ++d) {
        fs::create_directories(t.path() / std::to_string(d));
        for (int i = 0; i < 100; ++i) write_file(t.path() / std::to_string(d) / std::to_string(i), 10);
    }
    // The remover goes from the last folder down while the walk runs, so how many files are met
    // depends on timing. Only the upper bound of 50 times 100 files and the split of size into
    // reclaimable and shared can be checked. The error_code overload keeps a failed removal from
    // throwing, which would end the process from this thread.
    std::thread remover([&] {
        std::error_code ec;
        for (int d = 49; d >= 0; --d) fs::remove_all(t.path() / std::to_string(d), ec);
    });
    const Counts c = walk_one(t.path(), 4).c;
    remover.join();
    EXPECT_LE(c.files, 5000u);
    EXPECT_EQ(c.reclaimable + c.shared, c.size);
}

TEST(StorageWalk, SharingArithmetic) {
    struct Case {
        FileFacts f;
        // Whether this is the first time the walk meets the file; a later hard link must add
        // nothing.
        bool first;
        detail::Tally want;
    };
    const std::uint64_t mib = 1 << 20;
    // In each case size equals reclaimable plus shared. With 4096 private bytes out of 1 MiB,
    // 1,044,480 are shared. The cap matters because the totals are unsigned: taking 2 MiB from 1
    // MiB would wrap to a huge shared value.
    const Case cases[] = {
        // A clone with 4 KiB of its own out of 1 MiB.
        {{4096, 1, 1, mib, 1, true}, true, {mib, 4096, 1, 0, 0, mib - 4096}},
        // A private size above the allocated size is capped.
        {{2 * mib, 1, 1, mib, 1, true}, true, {mib, mib, 1, 0, 0, 0}},
        // Sharing possible but no private size known: all of it is its own.
        {{std::nullopt, 1, 1, mib, 1, true}, true, {mib, mib, 1, 0, 0, 0}},
        {{std::nullopt, 1, 1, mib, 0, false}, true, {mib, mib, 1, 0, 0, 0}},
        // Hard links: shared the first time, nothing after.
        {{std::nullopt, 1, 1, mib, 2, false}, true, {mib, 0, 1, 0, 0, mib}},
        {{std::nullopt, 1, 1, mib, 2, false}, false, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        detail::Tally t;
        t.file(c.f, c.first);
        EXPECT_EQ(t.size, c.want.size);
        EXPECT_EQ(t.reclaimable, c.want.reclaimable);
        EXPECT_EQ(t.shared, c.want.shared);
        EXPECT_EQ(t.files, c.want.files);
    }
}

TEST(StorageWalk, FileFactsOfPaths) {
    TempDir t;
    write_file(t.path() / "f", 5000);
    fs::create_hard_link(t.path() / "f", t.path() / "g");
    fs::create_symlink(t.path() / "f", t.path() / "l");
    const auto f = file_facts(t.path() / "f");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->allocated, blocks(t.path() / "f"));
    EXPECT_EQ(f->links, 2u);
    // Two names for one file are reported through links alone; may_share_blocks stays false.
    EXPECT_FALSE(f->may_share_blocks);
    EXPECT_FALSE(file_facts(t.path() / "l"));
    EXPECT_FALSE(file_facts(t.path()));
    // Cut at the zero byte, this path would name the existing file f, so an empty result shows
    // that it is refused rather than shortened.
    EXPECT_FALSE(file_facts(std::string("f\0g", 3)));
}

}  // namespace storage_walk_test
