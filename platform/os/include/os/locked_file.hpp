// SPDX-License-Identifier: GPL-3.0-or-later
// Files that several threads and processes load, change and save whole.
//
// One file's saves are serialised by a lock file beside it, locked with
// flock(2), which the system releases when its holder dies, however it dies.
// A save writes a temporary file beside the target and renames it into place,
// so a reader sees the old file or the new one and never needs the lock.
// Temporary files carry the id of the process that wrote them; a save
// removes those that a process killed mid-save left behind, and so does the
// sweep a program runs over its files once at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvar::platform::os {

struct LockShare;

// The lock file of `path`: its name's extension replaced by "lock"
// ("history.lock" for "history.json"). Files that share a stem share the
// lock, as they share the names of their temporary files.
std::string lock_path(const std::string& path);

// Exclusive use of one file, between the threads of this process and
// between processes, for as long as the object lives. Taking it waits for
// the holder, unless asked not to wait: then a lock held elsewhere is not
// taken and `error()` is EWOULDBLOCK. A thread that holds it may take it
// again. Missing folders on the way to the lock file are created. Anything
// but a regular file at the lock file's name (a link, also one leading
// nowhere, a folder, a pipe) is never opened or locked through: it is set
// aside beside it under a dated name (`set_aside`) and a fresh lock file is
// made, so no save is lost or held up by it. The thread that took it
// releases it.
class FileLock {
public:
    enum class Wait { yes, no };
    explicit FileLock(const std::string& path, Wait wait = Wait::yes);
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
// running, and this process's own), then writes and renames a new one over it
// (`write_replacing`). On failure `path` keeps its old content. 0, or the errno
// of the step that failed. The folder of `path` must exist.
int replace_file(const std::string& path, std::string_view bytes);

// Removes the temporary files that saves of `paths` left when their writer
// was killed, each file's under its lock, by the rule `replace_file` uses.
// Cheap where there are none: one listing of each folder, no lock taken. A
// file whose lock is held elsewhere is skipped: its holder's save clears them.
void remove_leftover_temporaries(const std::vector<std::string>& paths);

}  // namespace zelvar::platform::os
