// SPDX-License-Identifier: GPL-3.0-or-later
// Whose folders are whose, from an account database and a mount table of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "linux_fake_tree.hpp"
#include "os/person.hpp"

namespace platform_person_test {

using namespace zelvar;
using platform::os::Beyond;
using platform::os::Person;
namespace fs = std::filesystem;

namespace {

// A mount table's line for a mount point, its spaces escaped as the kernel does.
std::string mount_line(int id, const std::string& point) {
    std::string escaped;
    for (char c : point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + escaped +
           " rw,relatime shared:1 - tmpfs tmpfs rw\n";
}

// A computer in a folder: the person's home, another account's, folders elsewhere, and where
// disks are mounted (as the mount table says; nothing is really mounted).
struct Computer : fake::TempDir {
    fs::path root, home, other;
    std::vector<std::string> homes, mounts;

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
        mounts = {"/", (root / "media/me/stick").string(), (root / "mnt/disk").string(), (home / "mnt/usb").string()};
    }
};

}  // namespace

// The account is the one this process runs as; its home is the database's, made normal, and the
// mount table's points are read with their escapes.
TEST(PlatformPerson, TheAccountDatabaseAndTheMountTableAreRead) {
    Computer c;
    const fs::path spaced = c.root / "media/me/a stick";
    fs::create_directories(spaced);
    const std::string passwd = c.root / "passwd", mountinfo = c.root / "mountinfo";
    // An account whose entry is longer than a first try reads is read whole all the same.
    std::ofstream(passwd) << "long:x:" << ::geteuid() + 2 << ":0:" << std::string(40000, 'x') << ":"
                          << (c.root / "home/long").string() << ":/bin/sh\n"
                          << "other:x:" << ::geteuid() + 1 << ":0::" << c.other.string() << ":/bin/sh\n"
                          << "me:x:" << ::geteuid() << ":0::" << c.home.string() << "/:/bin/sh\n";
    std::ofstream(mountinfo) << mount_line(1, "/") << mount_line(2, spaced.string());

    const Person p = Person::current({passwd, mountinfo});
    EXPECT_EQ(p.uid(), ::geteuid());
    EXPECT_EQ(p.home(), c.home);
    EXPECT_TRUE(p.mounts_known());
    EXPECT_EQ(p.beyond(spaced / "x", c.home), Beyond::Volume);
    EXPECT_EQ(p.beyond(c.other / ".cache", c.home), Beyond::Account);
    EXPECT_EQ(p.beyond(c.root / "home/long/x", c.home), Beyond::Account);
    EXPECT_EQ(p.beyond(c.home / ".cache/x", c.home), Beyond::None);

    // Without a mount table, nothing elsewhere is the person's; another account's home still isn't.
    const Person blind = Person::current({passwd, (c.root / "missing").string()});
    EXPECT_FALSE(blind.mounts_known());
    EXPECT_FALSE(blind.owns(c.root / "data/mine", c.home));
    EXPECT_EQ(blind.beyond(c.other / ".cache", c.home), Beyond::Account);

    std::ofstream(passwd, std::ios::trunc)
        << "other:x:" << ::geteuid() + 1 << ":0::" << c.other.string() << ":/bin/sh\n";
    EXPECT_TRUE(Person::current({passwd, mountinfo}).home().empty());
}

// A folder is the person's own inside their home; elsewhere only for an account other than root,
// when the account owns it and it neither is nor holds a mount point nor another account's home.
TEST(PlatformPerson, AFolderIsTheirsInsideTheHomeOrOwnedAndApartElsewhere) {
    Computer c;
    // Root makes the folders: they are given to an account of the test's own.
    const unsigned me = ::geteuid() == 0 ? 4242 : ::geteuid();
    if (::geteuid() == 0) {
        std::error_code ec;
        ASSERT_EQ(::lchown(c.root.c_str(), me, me), 0);
        for (auto it = fs::recursive_directory_iterator(c.root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            ASSERT_EQ(::lchown(it->path().c_str(), me, me), 0) << it->path();
    }
    const Person person(me, c.home, c.homes, c.mounts, true);
    const Person root(0, c.home, c.homes, c.mounts, true);
    struct Case {
        fs::path folder;
        bool theirs, roots;
    };
    const Case cases[] = {
        {c.home / ".cache", true, true},
        {c.home / "not-yet/cache", true, true},
        {c.root / "data/to-home", true, true},      // a link into the home
        {c.home, false, false},                     // the home itself
        {c.root / "home", false, false},            // holds another account's home
        {c.root / "data/mine", true, false},        // elsewhere, the account's own
        {c.root / "data/not-yet", true, false},     // made in a folder of the account's
        {"/usr", false, false},                     // the system's
        {c.root / "media/me", false, false},        // holds a stick
        {c.root / "media/me/stick", false, false},  // a mount point
        {c.root / "mnt", false, false},             // holds a disk
        {c.root / "data/to-disk", false, false},    // a link to a disk
        {c.other / ".cache", false, false},         // in another account's home
        {c.root / "srv", false, false},             // another account's home elsewhere
        {"relative/cache", false, false},
        {"", false, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(person.owns(k.folder, c.home), k.theirs) << k.folder;
        EXPECT_EQ(root.owns(k.folder, c.home), k.roots) << k.folder << " for root";
    }
    // The home is no folder of its own, even where nothing else keeps it.
    const Person alone(me, c.home, {}, {"/"}, true);
    EXPECT_FALSE(alone.owns(c.home, c.home));
    EXPECT_FALSE(alone.owns(c.root / "home", c.home));
    EXPECT_TRUE(alone.owns(c.root / "data/mine", c.home));
    // Nothing elsewhere is anyone's where the mount table couldn't be read.
    EXPECT_FALSE(Person(me, c.home, c.homes, {}, false).owns(c.root / "data/mine", c.home));
}

// Nothing is the person's to remove that is, holds or lies in another account's home, or that
// leaves the home's volume; an item that is a link is judged as the link.
TEST(PlatformPerson, NothingOfAnotherAccountOrVolumeIsTheirs) {
    Computer c;
    const Person person(::geteuid(), c.home, c.homes, c.mounts, true);
    const std::pair<fs::path, Beyond> cases[] = {
        {c.home / ".cache/app", Beyond::None},
        {c.root / "data/mine/x", Beyond::None},  // on the home's volume, elsewhere
        {c.home / "other-link", Beyond::None},   // the link itself
        {c.home / "disk-link", Beyond::None},
        {c.home / "mnt/usb", Beyond::Volume},
        {c.home / "mnt/usb/photo.jpg", Beyond::Volume},
        {c.home / "mnt", Beyond::Volume},  // holds a mount point
        {c.home / "disk-link/x", Beyond::Volume},
        {c.root / "media/me/stick/x", Beyond::Volume},
        {c.other, Beyond::Account},
        {c.other / ".ssh/id_rsa", Beyond::Account},
        {c.home / "other-link/.ssh", Beyond::Account},
        {c.root / "home", Beyond::Account},
        {c.root / "srv/share", Beyond::Account},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(person.beyond(path, c.home), expected) << path;

    // A home on a volume of its own: nothing outside it is on its volume.
    std::vector<std::string> mounts = c.mounts;
    mounts.push_back((c.root / "home").string());
    const Person apart(::geteuid(), c.home, c.homes, mounts, true);
    EXPECT_EQ(apart.beyond(c.home / ".cache/app", c.home), Beyond::None);
    EXPECT_EQ(apart.beyond(c.root / "data/mine/x", c.home), Beyond::Volume);
}

}  // namespace platform_person_test
