// SPDX-License-Identifier: GPL-3.0-or-later
// Whose folders are whose. The person running Halvora is the account it runs as, and their home is
// the one the account database gives that account: HOME and the XDG variables say where the person
// would like things kept, never who they are. One rule says what is theirs from there:
//
//   a folder is the person's own when it lies inside their home, or, for an account other than
//   root, when it lies elsewhere, the account owns it, it neither is nor holds a mount point, and it
//   neither holds nor lies in another account's home;
//
//   nothing is the person's to remove that is, holds or lies in another account's home, or that
//   leaves the home's own volume: it lies outside that volume, or it is, holds or lies in a mount
//   point other than the volume's root (a disk, a stick or a share mounted anywhere).
//
// Every path is judged as written and as resolved, and ownership on the resolved one. The account
// database and the mount table are read once for each judgement, so a check made just before a
// removal sees the mounts of that moment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvar::platform::os {

// Where the account database and the mount table are read; tests point them at files of their own.
struct AccountSources {
    std::string passwd;                              // a file in /etc/passwd's form; empty: the system's database
    std::string mountinfo = "/proc/self/mountinfo";  // the mount table
};

// Why a path is never the person's to remove.
enum class Beyond {
    None,
    Account,  // it is, holds or lies in another account's home
    Volume,   // it leaves the home's volume
};

class Person {
public:
    // The account this process runs as (its effective user), with every other account's home and
    // the mount points, read now.
    static Person current(const AccountSources& sources = {});

    unsigned uid() const { return uid_; }
    // The account's home as the database gives it, made normal; empty when it gives none.
    const std::filesystem::path& home() const { return home_; }
    // Whether the mount table could be read. Without it no folder elsewhere is the person's, and
    // only a removal's own checks of each folder's volume keep it on the home's.
    bool mounts_known() const { return mounts_known_; }

    // Whether `folder` is the person's own beside `home`: the account's home, or a home a caller
    // measures in its stead. The home itself, and what holds it, is no folder of the person's.
    bool owns(const std::filesystem::path& folder, const std::filesystem::path& home) const;
    // Why an item at `path`, its last component taken as it is (a link stays a link), is never the
    // person's to remove from `home`; None when nothing keeps it.
    Beyond beyond(const std::filesystem::path& path, const std::filesystem::path& home) const;

    // Made from what the account database and the mount table said: `homes` every account's home
    // (the person's own among them or not), `mounts` every mount point.
    Person(unsigned uid, std::filesystem::path home, const std::vector<std::string>& homes,
           std::vector<std::string> mounts, bool mounts_known);
    Person() = default;

private:
    // The other accounts' homes, as written and resolved, that neither are nor hold `home`.
    std::vector<std::filesystem::path> others(const std::vector<std::filesystem::path>& home) const;

    unsigned uid_ = 0;
    std::filesystem::path home_;
    std::vector<std::filesystem::path> homes_;   // every other account's home, as written and resolved
    std::vector<std::filesystem::path> mounts_;  // every mount point
    bool mounts_known_ = false;
};

}  // namespace zelvar::platform::os
