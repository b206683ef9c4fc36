// What the file-system check helper (halvora-fsck, run as root through pkexec) and the engine that runs
// it agree on: how the helper ends, the checker's status in fsck's convention that its last line
// carries, and how long a check may take.
#pragma once

#include <chrono>

namespace zelvar::platform::smart::fsck_helper {

// The helper's exit statuses.
inline constexpr int kExitClean = 0;  // the checker found nothing
inline constexpr int kExitFound = 1;  // the checker found something, or failed
inline constexpr int kExitUsage = 64;
// The target can't be checked here at all (no checker, not a disk, the checker ended by a
// signal or ran out of time, ...): the helper's last line says why.
inline constexpr int kExitCantCheck = 69;
// Reading the target needs privileges this user lacks.
inline constexpr int kExitNoPermission = 77;

// fsck's exit bits, the convention the helper reports every checker's status in.
inline constexpr int kFsckErrorsFixed = 1;
inline constexpr int kFsckErrorsFixedReboot = 2;
inline constexpr int kFsckErrorsLeft = 4;
inline constexpr int kFsckOperationalError = 8;
inline constexpr int kFsckUsageError = 16;
inline constexpr int kFsckCancelled = 32;
inline constexpr int kFsckLibraryError = 128;

// How long a check may run before it is stopped and counts as not run.
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::hours(6);

}  // namespace zelvar::platform::smart::fsck_helper
