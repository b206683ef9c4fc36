// SPDX-License-Identifier: GPL-3.0-or-later
// Whose folders are whose, from an account database of the test's own and the mounts the kernel
// tells of each file: real ones, made in a mount namespace of the test's own where it may.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "test_helpers/child_process.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "os/mount_place.hpp"
#include "os/person.hpp"
#include "test_main/root_only.hpp"

namespace platform_person_test {

using namespace zelvar;
using platform::os::Beyond;
using platform::os::Person;
namespace fs = std::filesystem;

namespace {

// A computer in a folder: the person's home, another account's, folders elsewhere, and the
// folders where disks are mounted (`mount` mounts them).
struct Computer : fake::TempDir {
    fs::path root, home, other;
    std::vector<std::string> homes;

    Computer() {
        root = path();
        home = root / "home/me";
        other = root / "home/other";
        for (const char* d : {"home/me/.cache", "home/me/mnt/usb", "home/other/.cache", "data/mine", "media/me/stick",
                              "mnt/disk", "srv"})
            fs::create_directories(root / d);
        fs::create_directory_symlink(root / "mnt/disk", root / "data/to-disk");
        fs::create_directory_symlink(home / ".cache", root / "data/to-home");
        fs::create_directory_symlink(other, home / "other-link");
        fs::create_directory_symlink(root / "mnt/disk", home / "disk-link");
        homes = {home.string() + "/", other.string(), (root / "srv").string(), "/", "/nonexistent"};
    }
    // A stick, a disk and a stick inside the home, each a tmpfs of its own, and a bind of another
    // account's home inside the home; false when they can't be made.
    bool mount() const {
        for (const fs::path& m : {root / "media/me/stick", root / "mnt/disk", home / "mnt/usb"})
            if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
        fs::create_directories(home / "bound");
        return ::mount(other.c_str(), (home / "bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
};

struct Case {
    fs::path path;
    bool theirs, roots;    // owns(), for the account and for root
    Beyond beyond;         // beyond(), for either
    bool mounted = false;  // the case needs the mounts
};

// The mismatches of each case, a line each; nothing when all hold.
std::string judge(const Computer& c, const std::vector<Case>& cases, unsigned me) {
    const Person person(me, c.home, c.homes);
    const Person root(0, c.home, c.homes);
    std::ostringstream out;
    for (const auto& k : cases) {
        if (person.owns(k.path, c.home) != k.theirs) out << k.path << ": owns " << !k.theirs << "\n";
        if (root.owns(k.path, c.home) != k.roots) out << k.path << ": root owns " << !k.roots << "\n";
        if (person.beyond(k.path, c.home) != k.beyond)
            out << k.path << ": beyond " << static_cast<int>(person.beyond(k.path, c.home)) << "\n";
    }
    return out.str();
}

// Gives the computer's folders to `me` when root made them.
void give(const Computer& c, unsigned me) {
    if (::geteuid() != 0) return;
    std::error_code ec;
    ASSERT_EQ(::lchown(c.root.c_str(), me, me), 0);
    for (auto it = fs::recursive_directory_iterator(c.root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ASSERT_EQ(::lchown(it->path().c_str(), me, me), 0) << it->path();
}

}  // namespace

// The account is the one this process runs as; its home is the database's, made normal.
TEST(PlatformPerson, TheAccountDatabaseIsRead) {
    Computer c;
    const std::string passwd = c.root / "passwd";
    // An account whose entry is longer than a first try reads is read whole all the same.
    std::ofstream(passwd) << "long:x:" << ::geteuid() + 2 << ":0:" << std::string(40000, 'x') << ":"
                          << (c.root / "home/long").string() << ":/bin/sh\n"
                          << "other:x:" << ::geteuid() + 1 << ":0::" << c.other.string() << ":/bin/sh\n"
                          << "me:x:" << ::geteuid() << ":0::" << c.home.string() << "/:/bin/sh\n";
    const Person p = Person::current({passwd});
    EXPECT_EQ(p.uid(), ::geteuid());
    EXPECT_EQ(p.home(), c.home);
    EXPECT_EQ(p.beyond(c.other / ".cache", c.home), Beyond::Account);
    EXPECT_EQ(p.beyond(c.root / "home/long/x", c.home), Beyond::Account);
    EXPECT_EQ(p.beyond(c.home / ".cache/x", c.home), Beyond::None);

    std::ofstream(passwd, std::ios::trunc)
        << "other:x:" << ::geteuid() + 1 << ":0::" << c.other.string() << ":/bin/sh\n";
    EXPECT_TRUE(Person::current({passwd}).home().empty());
}

// A folder is the person's own inside their home on its mount; elsewhere only for an account other
// than root, when the account owns it, it lies on the home's mount and holds no other, and it
// neither holds nor lies in another account's home. Nothing is theirs to remove off the home's
// mount, or of another account. The mounts are the kernel's, whatever a table says.
TEST(PlatformPerson, FoldersAreJudgedByTheirOwnMount) {
    Computer c;
    // Root makes the folders: they are given to an account of the test's own.
    const unsigned me = ::geteuid() == 0 ? 4242 : ::geteuid();
    give(c, me);
    const std::vector<Case> cases = {
        {c.home / ".cache", true, true, Beyond::None},
        {c.home / "not-yet/cache", true, true, Beyond::None},
        {c.root / "data/to-home", true, true, Beyond::None},   // a link into the home
        {c.home, false, false, Beyond::None},                  // the home itself
        {c.root / "home", false, false, Beyond::Account},      // holds another account's home
        {c.root / "data/mine", true, false, Beyond::None},     // elsewhere on the home's mount, the account's
        {c.root / "data/not-yet", true, false, Beyond::None},  // made in a folder of the account's
        {c.other / ".cache", false, false, Beyond::Account},   // in another account's home
        {c.home / "other-link", false, false, Beyond::None},   // the link itself
        {c.home / "other-link/.ssh", false, false, Beyond::Account},
        {c.root / "srv", false, false, Beyond::Account},   // another account's home elsewhere
        {"relative/cache", false, false, Beyond::Volume},  // no place of its own: nothing to remove
        {"", false, false, Beyond::Volume},
        {c.root / "media/me/stick", false, false, Beyond::Volume, true},    // a mount point
        {c.root / "media/me/stick/x", false, false, Beyond::Volume, true},  // on a stick
        {c.root / "media/me", false, false, Beyond::None, true},            // holds a stick
        {c.root / "mnt", false, false, Beyond::None, true},                 // holds a disk
        {c.root / "data/to-disk", false, false, Beyond::None, true},        // a link to a disk
        {c.root / "data/to-disk/x", false, false, Beyond::Volume, true},
        {c.home / "mnt/usb", false, false, Beyond::Volume, true},  // a stick in the home
        {c.home / "mnt/usb/cache", false, false, Beyond::Volume, true},
        {c.home / "disk-link/x", false, false, Beyond::Volume, true},
        {c.home / "bound/.cache", false, false, Beyond::Volume, true},  // a bind of another home
    };
    std::vector<Case> plain;
    for (const auto& k : cases)
        if (!k.mounted) plain.push_back(k);
    EXPECT_EQ(judge(c, plain, me), "");

    // The mounts, in a namespace of the test's own, and nothing that could list them for the
    // judgement: /proc is out of sight as in a sandbox.
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    const auto got = zelvar::testing::in_child(
        [&]() -> std::string {
            if (!c.mount()) return "no mounts";
            if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") != 0) return "no tmpfs on /proc";
            give(c, me);
            return judge(c, cases, me);
        },
        false, true);
    ASSERT_TRUE(got) << "can't make mounts of its own";
    EXPECT_EQ(*got, "");
}

// A home on a mount of its own: nothing outside it lies on its mount.
TEST(PlatformPerson, AHomeOnAMountOfItsOwnKeepsToIt) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    Computer c;
    const auto got = zelvar::testing::in_child(
        [&]() -> std::string {
            if (::mount("tmpfs", c.home.c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            fs::create_directories(c.home / ".cache/app");
            const Person person(::geteuid(), c.home, c.homes);
            std::string out;
            if (person.beyond(c.home / ".cache/app", c.home) != Beyond::None) out += "the home's cache is beyond\n";
            if (person.beyond(c.root / "data/mine", c.home) != Beyond::Volume) out += "a folder elsewhere isn't\n";
            if (!person.owns(c.home / ".cache", c.home)) out += "the cache isn't the person's\n";
            return out;
        },
        false, true);
    ASSERT_TRUE(got) << "can't make mounts of its own";
    EXPECT_EQ(*got, "");
}

// The mount a file lies on, and whether a folder holds another, at any depth.
TEST(PlatformPerson, TheKernelSaysWhereAFileLies) {
    Computer c;
    const auto home = platform::os::mount_place(c.home);
    ASSERT_TRUE(home);
    EXPECT_TRUE(platform::os::mount_place(c.root / "data/mine")->same(*home));
    EXPECT_FALSE(platform::os::mount_place(c.root / "missing"));
    EXPECT_FALSE(platform::os::holds_other_mount(c.root / "data"));
    EXPECT_TRUE(platform::os::holds_other_mount(c.root / "missing"));
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    const auto got = zelvar::testing::in_child(
        [&]() -> std::string {
            // A stick mounted deeper than a path can name, reached a folder at a time.
            if (::chdir((c.root / "data/mine").c_str()) != 0) return "no way in";
            const std::string name(200, 'd');
            for (int i = 0; i < 30; ++i)
                if (::mkdir(name.c_str(), 0700) != 0 || ::chdir(name.c_str()) != 0) return "no deep folder";
            if (platform::os::holds_other_mount(c.root / "data")) return "held before the mount";
            if (::mkdir("stick", 0700) != 0 || ::mount("tmpfs", "stick", "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
            return std::string(platform::os::holds_other_mount(c.root / "data") ? "" : "the deep mount isn't held\n");
        },
        false, true);
    ASSERT_TRUE(got) << "can't make mounts of its own";
    EXPECT_EQ(*got, "");
}

}  // namespace platform_person_test

namespace platform_person_test {

// An overlay whose layers lie on two file systems, as a live session's or a container's root: its
// folders report the overlay's device and each other file its layer's, yet it is one mount, and a
// home on it is judged as one on a disk. A kernel that gives no mount id (before 5.8) tells the
// same by the device as it means it for each kind of file. What is mounted on it is another mount
// either way.
TEST(PlatformPerson, AnOverlayIsOneMount) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    Computer c;
    const fs::path lower = c.root / "lower", merged = c.root / "merged", home = merged / "home/me";
    for (const char* f : {"home/me/.cache/app/old", "home/me/Downloads/tool_1_amd64.deb", "elsewhere.txt"}) {
        fs::create_directories((lower / f).parent_path());
        std::ofstream(lower / f) << "x";
    }
    fs::create_directories(merged);
    const auto got = zelvar::testing::in_child(
        [&]() -> std::string {
            if (!zelvar::testing::mount_overlay(c.root, merged)) return "no overlay";
            std::ofstream(home / ".cache/app/new") << "x";  // on the upper layer
            struct stat folder {}, file {};
            if (::stat((home / ".cache/app").c_str(), &folder) != 0 ||
                ::stat((home / ".cache/app/old").c_str(), &file) != 0 || folder.st_dev == file.st_dev)
                return "the overlay's files report its device";
            fs::create_directories(home / ".cache/stick");
            std::ofstream(home / ".cache/bound") << "x";
            if (::mount("tmpfs", (home / ".cache/stick").c_str(), "tmpfs", 0, "size=1m") != 0 ||
                ::mount((lower / "elsewhere.txt").c_str(), (home / ".cache/bound").c_str(), nullptr, MS_BIND,
                        nullptr) != 0)
                return "no mounts on the overlay";
            std::ofstream(home / ".cache/stick/photo.jpg") << "x";
            const std::pair<fs::path, bool> cases[] = {
                {home / ".cache", true},
                {home / ".cache/app/old", true},
                {home / ".cache/app/new", true},
                {home / "Downloads/tool_1_amd64.deb", true},
                {home / ".cache/stick", false},
                {home / ".cache/stick/photo.jpg", false},
                {home / ".cache/bound", false},
            };
            std::ostringstream out;
            using Ask = std::optional<platform::os::MountPlace> (*)(int, const char*);
            for (const auto& [kernel, ask] : {std::pair<const char*, Ask>{"by mount id", platform::os::mount_place_at},
                                              {"by device", platform::os::device_place_at}}) {
                const auto top = ask(AT_FDCWD, merged.c_str());
                for (const auto& [path, same] : cases) {
                    const auto place = ask(AT_FDCWD, path.c_str());
                    if (!top || !place || place->same(*top) != same)
                        out << path << " " << kernel << ": " << (same ? "another mount" : "the same mount") << "\n";
                }
            }
            const Person person(::geteuid(), home, c.homes);
            for (const auto& [path, same] : cases)
                if ((person.beyond(path, home) == Beyond::None) != same) out << path << ": beyond\n";
            if (!person.owns(home / ".cache", home)) out << "the cache isn't the person's\n";
            if (!platform::os::holds_other_mount(home / ".cache")) out << "the stick isn't held\n";
            return out.str();
        },
        false, true);
    ASSERT_TRUE(got) << "can't make mounts of its own";
    EXPECT_EQ(*got, "");
}

}  // namespace platform_person_test
