// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_helpers/child_process.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "os/sysfs.hpp"
#include "os/trash.hpp"
#include "test_main/root_only.hpp"

namespace platform_trash_test {

using namespace zelvar;
namespace fs = std::filesystem;

namespace {

// A home folder inside a temporary one, so the tests fill a Trash of their own and not that of the
// user running them.
struct Home : fake::TempDir {
    platform::os::TrashPlace place() const {
        platform::os::TrashPlace p;
        // Nothing creates this folder beforehand: trash_item makes it with its parents when it
        // first needs it.
        p.home_trash = path() + "/home/.local/share/Trash";
        p.uid = ::getuid();
        return p;
    }
    std::string make(const std::string& rel, const std::string& text = "x") const {
        const std::string p = path() + "/" + rel;
        // An ofstream creates no folders, so without this the write would fail silently. The
        // stream in the next line is a temporary, so the text is flushed and the file closed
        // before the path is returned.
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

TEST(PlatformTrash, MovesIntoTheHomeTrashWithAnInfoRecord) {
    Home h;
    // The space and the percent sign must be encoded in the record's Path, as %20 and %25, while
    // the name under files/ keeps them as they are.
    const std::string item = h.make("docs/report 1%.txt", "hello");
    auto r = platform::os::trash_item(item, h.place());
    ASSERT_TRUE(r.ok) << r.description;
    const std::string trash = h.place().home_trash;
    EXPECT_EQ(r.new_path, trash + "/files/report 1%.txt");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(platform::os::read_file(r.new_path), "hello");
    const auto info = platform::os::read_file(trash + "/info/report 1%.txt.trashinfo");
    ASSERT_TRUE(info);
    // rfind with position 0 tests for a prefix, since the date that follows changes with each run.
    // Path is absolute because this is the home trash. h.path() is compared unencoded, so it must
    // hold only characters that percent_encode leaves alone.
    EXPECT_EQ(info->rfind("[Trash Info]\nPath=" + h.path() + "/docs/report%201%25.txt\nDeletionDate=", 0), 0u) << *info;

    // The same name again gets a name of its own.
    const std::string again = h.make("docs/report 1%.txt", "second");
    auto r2 = platform::os::trash_item(again, h.place());
    ASSERT_TRUE(r2.ok);
    // The plain name is taken under files/, so the loop goes on to n = 2 and puts the number
    // between stem and extension: "report 1%" + " 2" + ".txt".
    EXPECT_EQ(r2.new_path, trash + "/files/report 1% 2.txt");
    EXPECT_TRUE(fs::exists(trash + "/info/report 1% 2.txt.trashinfo"));
}

TEST(PlatformTrash, ALinkGoesItselfNotWhatItPointsAt) {
    Home h;
    h.make("folder/inside");
    fs::create_directory_symlink(h.path() + "/folder", h.path() + "/link");
    // trash_item looks at the path with lstat and moves it with rename, and neither follows a link
    // in the last place.
    auto r = platform::os::trash_item(h.path() + "/link", h.place());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(fs::is_symlink(r.new_path));
    EXPECT_TRUE(fs::exists(h.path() + "/folder/inside"));
}

TEST(PlatformTrash, FailuresSayWhyAndLeaveTheItem) {
    Home h;
    auto missing = platform::os::trash_item(h.path() + "/nope", h.place());
    ASSERT_FALSE(missing.ok);
    // The sentence names only the last part of the path, and comes from lstat failing with ENOENT.
    EXPECT_EQ(missing.description, "\u201cnope\u201d couldn't be moved to the Trash because it doesn't exist.");
    // Neither the working folder nor a path cut short at a NUL.
    for (std::string bad : {std::string(), std::string("a\0b", 3)})
        EXPECT_FALSE(platform::os::trash_item(bad, h.place()).ok);
}

// A file system other than the one holding the home trash.
std::string other_volume(const std::string& home) {
    struct stat a {
    }, b{};
    // Two paths lie on different file systems when their st_dev differ. An empty answer, also
    // given when /dev/shm can't be examined or written, makes the caller skip its test.
    if (::stat("/dev/shm", &a) != 0 || ::stat(home.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return {};
    return "/dev/shm";
}

TEST(PlatformTrash, OtherVolumesUseTheirOwnTrashOrNone) {
    Home h;
    const std::string vol = other_volume(h.path());
    if (vol.empty()) GTEST_SKIP() << "no second writable file system";
    // Only lends its unique name: the folder used on the other volume is made by hand under that
    // name, and removed by hand at the end.
    fake::TempDir dummy;
    const std::string dir = vol + "/" + fs::path(dummy.path()).filename().string();
    fs::create_directory(dir);
    const std::string item = dir + "/clip.mov";
    std::ofstream(item) << "frames";

    auto place = h.place();
    // With process id 12345 this gives 4000345, hence /dev/shm/.Trash-4000345. As that folder
    // doesn't exist yet, trash_for creates it and has no owner to compare.
    place.uid = 4000000 + static_cast<unsigned>(::getpid() % 1000);  // a trash of our own for this test
    const std::string trash = vol + "/.Trash-" + std::to_string(place.uid);
    auto r = platform::os::trash_item(item, place);
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(r.new_path, trash + "/files/clip.mov");
    const auto info = platform::os::read_file(trash + "/info/clip.mov.trashinfo");
    ASSERT_TRUE(info);
    // A trash at the top of a volume records paths relative to that top: /dev/shm/abc/clip.mov
    // becomes abc/clip.mov. The newlines around the text make it match a whole line.
    EXPECT_NE(info->find("\nPath=" + dir.substr(vol.size() + 1) + "/clip.mov\n"), std::string::npos) << *info;

    // A trash folder there that is not ours: nothing is moved, nothing copied.
    const std::string other = dir + "/second.mov";
    std::ofstream(other) << "frames";
    fs::remove_all(trash);
    fs::create_directory(trash);
    // Giving a folder away takes privileges, so without them this part is passed over. trash_for
    // then finds owner 1 instead of place.uid and returns empty, and trash_item gives up before
    // any rename.
    if (::chown(trash.c_str(), 1, 1) == 0) {
        auto refused = platform::os::trash_item(other, place);
        ASSERT_FALSE(refused.ok);
        EXPECT_TRUE(fs::exists(other));
    }
    // The trash lies beside `dir` at the top of the volume, not in it, so each has to be removed.
    fs::remove_all(trash);
    fs::remove_all(dir);
}

}  // namespace

}  // namespace platform_trash_test

namespace platform_trash_test {

// On an overlay whose layers lie on two file systems, a file of either layer goes to the home's
// Trash on the overlay, one mount; a folder of the lower layer, which the overlay can't move, stays
// and the sentence says why.
TEST(PlatformTrash, OnAnOverlayTheHomeTrashTakesItsFiles) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    Home h;
    // Made before the mount, so both items belong to the lower layer.
    h.make("lower/home/Downloads/tool_1_amd64.deb");
    h.make("lower/home/Downloads/unpacked/tool");
    const std::string home = h.path() + "/merged/home";
    fs::create_directories(h.path() + "/merged");
    // The lambda checks nothing itself: it returns its findings as one text, compared after it has
    // run.
    const auto got = zelvar::testing::in_child(
        [&]() -> std::string {
            if (!zelvar::testing::mount_overlay(h.path(), h.path() + "/merged")) return "no overlay";
            std::ofstream(home + "/Downloads/new.iso") << "x";  // on the upper layer
            platform::os::TrashPlace place;
            place.home_trash = home + "/.local/share/Trash";
            place.uid = ::getuid();
            std::string out;
            for (const char* name : {"tool_1_amd64.deb", "new.iso", "unpacked"}) {
                const auto r = platform::os::trash_item(home + "/Downloads/" + name, place);
                // Cutting off the home's path, which changes with each run, leaves text that can
                // be compared literally.
                out += std::string(name) + ": " + (r.ok ? r.new_path.substr(home.size()) : r.description) + "\n";
            }
            return out;
        },
        false, true);
    ASSERT_TRUE(got) << "can't make mounts of its own";
    // Renaming the lower layer's folder fails with EXDEV, which trash_item turns into the last
    // sentence after removing the info file it had claimed.
    EXPECT_EQ(*got, "tool_1_amd64.deb: /.local/share/Trash/files/tool_1_amd64.deb\n"
                    "new.iso: /.local/share/Trash/files/new.iso\n"
                    "unpacked: \u201cunpacked\u201d couldn't be moved to the Trash because its file system can't move it "
                    "there.\n");
}

}  // namespace platform_trash_test
