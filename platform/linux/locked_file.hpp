// Files that several threads and processes load, change and save whole.
//
// One file's saves are serialised by a lock file beside it, locked with
// flock(2), which the system releases when its holder dies, however it dies.
// A save writes a temporary file beside the target and renames it into place,
// so a reader sees the old file or the new one and never needs the lock.
// Temporary files carry the id of the process that wrote them; a save
// removes those that a process killed mid-save left behind.
#pragma once

#include <string>
#include <string_view>

namespace zelvar::platform {

struct LockShare;

// The lock file of `path`: its name's extension replaced by "lock"
// ("history.lock" for "history.json"). Files that share a stem share the
// lock, as they share the names of their temporary files.
std::string lock_path(const std::string& path);

// Exclusive use of one file, between the threads of this process and
// between processes, for as long as the object lives. Taking it waits for
// the holder. A thread that holds it may take it again. Missing folders on
// the way to the lock file are created. The thread that took it releases it.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // 0 while the lock is held; otherwise why it could not be taken (an
    // errno value), and nothing is held.
    int error() const { return error_; }

private:
    std::string key_;
    LockShare* share_ = nullptr;  // while this object holds the lock, not only again
    int fd_ = -1;
    int error_ = 0;
};

// Replaces `path` with `bytes` under its lock: first removes the temporary
// files that earlier saves left beside it (those of processes no longer
// running, and this process's own), then writes a temporary file beside it
// (its extension replaced by "tmp-<process id>-<count>"), puts it on stable
// storage and renames it over `path`. On failure the temporary file is removed
// and `path` keeps its old content. 0, or the errno of the step that failed.
// The folder of `path` must exist.
int replace_file(const std::string& path, std::string_view bytes);

}  // namespace zelvar::platform
