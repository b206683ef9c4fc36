// SPDX-License-Identifier: GPL-3.0-or-later
// What the file-system check helper (halvora-fsck, run as root through pkexec), the engine that runs
// it and the application that offers it agree on: how the helper ends, how long a check may take,
// and which mounted file systems it checks at all.
//
// The helper's exit status is the one channel its verdict travels by: the checker's own status in
// fsck's convention when the checker ran to its end, else one of the helper's codes below. What
// either prints is shown to the person and never read for the verdict, since a file system's names
// reach that text. fsck defines no bit 64, so every status of the helper's own has it set, as have
// pkexec's own (126 and 127): none of them can be taken for a checker's.
#pragma once

#include <chrono>
#include <string_view>

namespace zelvar::platform::root::fsck_helper {

// The bit that marks an exit status as not the checker's.
inline constexpr int kNotCheckerStatus = 64;

// The helper's own exit statuses.
inline constexpr int kExitUsage = 64;
// The target can't be checked here at all (no checker, not a disk, the checker ended by a
// signal or ran out of time, ...): the helper's last line says why.
inline constexpr int kExitCantCheck = 69;
// Reading the target needs privileges this user lacks.
inline constexpr int kExitNoPermission = 77;
static_assert((kExitUsage & kExitCantCheck & kExitNoPermission & 126 & 127 & kNotCheckerStatus) != 0);

// fsck's exit bits, the convention the helper reports every checker's status in.
inline constexpr int kFsckErrorsFixed = 1;
inline constexpr int kFsckErrorsFixedReboot = 2;
inline constexpr int kFsckErrorsLeft = 4;
inline constexpr int kFsckOperationalError = 8;
inline constexpr int kFsckUsageError = 16;
inline constexpr int kFsckCancelled = 32;
inline constexpr int kFsckLibraryError = 128;

// Whether the helper's exit status `status` is a checker's status in fsck's convention.
constexpr bool is_checker_status(int status) {
    return status >= 0 && status <= 255 && (status & kNotCheckerStatus) == 0;
}

// How long a check may run before it is stopped and counts as not run.
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::hours(6);

// How a file system's checker may be given it while it is mounted: only mounted read-only, or not
// at all. A checker that only reads a file system mounted for writing reads it as it changes and
// reports what is in flux as damage, whatever its format; btrfs refuses any mounted one.
enum class WhileMounted { read_only, none };

// A file system the helper's checkers know: how its checker takes it while mounted, and the
// article its name is read with ("an ext4 file system", "a btrfs file system").
struct FileSystem {
    std::string_view name;
    WhileMounted mounted;
    std::string_view article;
};

inline constexpr FileSystem kFileSystems[] = {
    {"ext2", WhileMounted::read_only, "an"}, {"ext3", WhileMounted::read_only, "an"},
    {"ext4", WhileMounted::read_only, "an"}, {"xfs", WhileMounted::read_only, "an"},
    {"btrfs", WhileMounted::none, "a"},      {"vfat", WhileMounted::read_only, "a"},
    {"exfat", WhileMounted::read_only, "an"}, {"f2fs", WhileMounted::read_only, "an"},
    {"ntfs", WhileMounted::read_only, "an"},
};

// The file system named `name` ("ext4"), or none where no checker knows it.
constexpr const FileSystem* file_system(std::string_view name) {
    for (const FileSystem& f : kFileSystems)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace zelvar::platform::root::fsck_helper
