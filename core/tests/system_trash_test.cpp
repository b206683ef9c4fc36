// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "linux_fake_tree.hpp"
#include "os/sysfs.hpp"
#include "system/trash.hpp"

namespace system_trash_test {

using namespace zelvar;
namespace fs = std::filesystem;

namespace {

// Moves real files to the trash inside a temporary home and checks where they land, what the
// .trashinfo record says and what stays behind on failure. Home makes the items and the
// TrashPlace, which names the home trash and the user id; trash() takes both and returns the new
// path or an error. The test for other volumes works in /dev/shm, outside Home, so it removes its
// own folders at the end.
struct Home : fake::TempDir {
    platform::TrashPlace place() const {
        platform::TrashPlace p;
        p.home_trash = path() + "/home/.local/share/Trash";
        p.uid = ::getuid();
        return p;
    }
    std::string make(const std::string& rel, const std::string& text = "x") const {
        const std::string p = path() + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

TEST(SystemTrash, MovesIntoTheHomeTrashWithAnInfoRecord) {
    Home h;
    const std::string item = h.make("docs/report 1%.txt", "hello");
    auto r = system::trash::trash(item, h.place());
    ASSERT_TRUE(r) << r.error().message();
    const std::string trash = h.place().home_trash;
    EXPECT_EQ(**r, trash + "/files/report 1%.txt");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(platform::read_file(**r), "hello");
    const auto info = platform::read_file(trash + "/info/report 1%.txt.trashinfo");
    ASSERT_TRUE(info);
    // The record percent-encodes the path, a space as %20 and % as %25, while the slashes and the
    // name in files/ stay as they are. Only the start is compared because the deletion date
    // varies.
    EXPECT_EQ(info->rfind("[Trash Info]\nPath=" + h.path() + "/docs/report%201%25.txt\nDeletionDate=", 0), 0u) << *info;

    // The same name again gets a name of its own.
    const std::string again = h.make("docs/report 1%.txt", "second");
    auto r2 = system::trash::trash(again, h.place());
    ASSERT_TRUE(r2);
    // The number goes before the extension, and the record takes the same new name, which is what
    // ties it to its file.
    EXPECT_EQ(**r2, trash + "/files/report 1% 2.txt");
    EXPECT_TRUE(fs::exists(trash + "/info/report 1% 2.txt.trashinfo"));
}

TEST(SystemTrash, ALinkGoesItselfNotWhatItPointsAt) {
    Home h;
    h.make("folder/inside");
    // The link points at a folder with a file in it, so following it would carry off the folder's
    // contents.
    fs::create_directory_symlink(h.path() + "/folder", h.path() + "/link");
    auto r = system::trash::trash(h.path() + "/link", h.place());
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::is_symlink(**r));
    EXPECT_TRUE(fs::exists(h.path() + "/folder/inside"));
}

TEST(SystemTrash, FailuresSayWhyAndLeaveTheItem) {
    Home h;
    auto missing = system::trash::trash(h.path() + "/nope", h.place());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::Io);
    EXPECT_EQ(missing.error().message(), "\u201cnope\u201d couldn't be moved to the Trash because it doesn't exist.");
    // The length of 3 keeps the NUL inside the string; without it the text would end at "a". Both
    // inputs are refused as arguments, before any question of whether the item exists.
    for (std::string bad : {std::string(), std::string("a\0b", 3)}) {
        auto r = system::trash::trash(bad, h.place());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::Kind::InvalidArgument);
    }
}

// A file system other than the one holding the home trash.
std::string other_volume(const std::string& home) {
    struct stat a {
    }, b{};
    // Differing st_dev numbers mean two file systems. A failed stat, the same device or no write
    // access gives an empty string, which skips the test.
    if (::stat("/dev/shm", &a) != 0 || ::stat(home.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return {};
    return "/dev/shm";
}

TEST(SystemTrash, OtherVolumesUseTheirOwnTrashOrNone) {
    Home h;
    const std::string vol = other_volume(h.path());
    if (vol.empty()) GTEST_SKIP() << "no second writable file system";
    fake::TempDir dummy;
    // The temporary directory just lends its unique name, so runs side by side don't meet in
    // /dev/shm.
    const std::string dir = vol + "/" + fs::path(dummy.path()).filename().string();
    fs::create_directory(dir);
    const std::string item = dir + "/clip.mov";
    std::ofstream(item) << "frames";

    auto place = h.place();
    // Process 4321 gets 4000000 + 321 = 4000321, hence the folder .Trash-4000321.
    place.uid = 4000000 + static_cast<unsigned>(::getpid() % 1000);  // a trash of our own for this test
    const std::string trash = vol + "/.Trash-" + std::to_string(place.uid);
    auto r = system::trash::trash(item, place);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(**r, trash + "/files/clip.mov");
    const auto info = platform::read_file(trash + "/info/clip.mov.trashinfo");
    ASSERT_TRUE(info);
    // On another volume the recorded path is relative to the volume's top: the substr drops
    // "/dev/shm/", 8 + 1 characters. The home trash records the full path.
    EXPECT_NE(info->find("\nPath=" + dir.substr(vol.size() + 1) + "/clip.mov\n"), std::string::npos) << *info;

    // A trash folder there that is not ours: nothing is moved, nothing copied.
    const std::string other = dir + "/second.mov";
    std::ofstream(other) << "frames";
    fs::remove_all(trash);
    fs::create_directory(trash);
    // Giving a folder away takes root's rights, so an ordinary user's run passes over this check.
    if (::chown(trash.c_str(), 1, 1) == 0) {
        auto refused = system::trash::trash(other, place);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), other + " couldn't be moved to the Trash");
        EXPECT_TRUE(fs::exists(other));
    }
    fs::remove_all(trash);
    fs::remove_all(dir);
}

}  // namespace

}  // namespace system_trash_test
