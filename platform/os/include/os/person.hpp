// SPDX-License-Identifier: GPL-3.0-or-later
// Whose folders are whose. The person running Halvora is the account it runs as, and their home is
// the one the account database gives that account: HOME and the XDG variables say where the person
// would like things kept, never who they are. One rule says what is theirs from there:
//
//   a folder is the person's own when it lies on the home's mount and inside their home, or, for
//   an account other than root, when it lies elsewhere on that mount, the account owns it, it
//   holds no other mount, and it neither holds nor lies in another account's home;
//
//   nothing is the person's to remove that is, holds or lies in another account's home, or that
//   leaves the home's own mount: it lies on another (a disk, a stick, a share or a bind mount,
//   wherever it is mounted). What an item holds further down its measurement's walk tells.
//
// Every path is judged as written and as resolved, and ownership on the resolved one. The mount a
// path lies on is asked of the kernel for the file itself (os/mount_place.hpp), never looked up in
// the mount table, which a chroot or a sandbox may not have or may not list the home's mount in.
// The account database is read once for each judgement; the mounts are asked at the moment, so a
// check made just before a removal sees the mounts of that moment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvar::platform::os {

// Where the account database is read; tests point it at a file of their own.
struct AccountSources {
    std::string passwd;  // a file in /etc/passwd's form; empty: the system's database
};

// Why a path is never the person's to remove.
enum class Beyond {
    None,
    Account,  // it is, holds or lies in another account's home
    Volume,   // it leaves the home's mount
};

class Person {
public:
    // The account this process runs as (its effective user), with every other account's home, read
    // now.
    static Person current(const AccountSources& sources = {});

    unsigned uid() const { return uid_; }
    // The account's home as the database gives it, made normal; empty when it gives none.
    const std::filesystem::path& home() const { return home_; }
    // Whether `folder` is the person's own beside `home`: the account's home, or a home a caller
    // measures in its stead. The home itself, and what holds it, is no folder of the person's.
    bool owns(const std::filesystem::path& folder, const std::filesystem::path& home) const;
    // Why an item at `path`, its last component taken as it is (a link stays a link), is never the
    // person's to remove from `home`; None when nothing keeps it.
    Beyond beyond(const std::filesystem::path& path, const std::filesystem::path& home) const;

    // Made from what the account database said: `homes` every account's home (the person's own
    // among them or not).
    Person(unsigned uid, std::filesystem::path home, const std::vector<std::string>& homes);
    Person() = default;

private:
    // The other accounts' homes, as written and resolved, that neither are nor hold `home`.
    std::vector<std::filesystem::path> others(const std::vector<std::filesystem::path>& home) const;

    unsigned uid_ = 0;
    std::filesystem::path home_;
    std::vector<std::filesystem::path> homes_;  // every other account's home, as written and resolved
};

}  // namespace zelvar::platform::os
