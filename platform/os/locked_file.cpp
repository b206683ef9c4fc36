// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/locked_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "os/regular_file.hpp"

namespace zelvar::platform::os {

namespace fs = std::filesystem;

// One file's lock inside this process. Locks taken through flock(2) exclude
// each other within one process too, except where a network file system turns
// them into per-process record locks: the mutex keeps the threads apart there.
struct LockShare {
    std::mutex mutex;
    int users = 0;  // holders and waiters; the entry goes with the last
};

namespace {

// The shares of the files locked now. Never torn down: a thread may still take or give back a
// lock while the process ends and its static objects go.
struct LockRegistry {
    std::mutex mutex;
    std::map<std::string, LockShare> shares;
};

LockRegistry& lock_registry() {
    static LockRegistry* const shared = new LockRegistry;
    return *shared;
}

// The locks this thread holds, so that it may take them again.
thread_local std::set<std::string> t_held;

// One name per file however the caller spells its path: its folder as the kernel knows it (device
// and inode) and its name there. A folder not there yet is made first, as the lock file's would be;
// where it can't be opened, the path as given.
std::string lock_key(const std::string& lock) {
    OwnFile file(lock);
    if (file.error() == ENOENT) {
        std::error_code ec;
        fs::create_directories(fs::path(lock).parent_path(), ec);
        file = OwnFile(lock);
    }
    struct stat st {};
    if (file.error() != 0 || ::fstat(file.folder(), &st) != 0) return lock;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + file.name();
}

// Whether what is at the lock's name may serve as the lock file: a regular file, or nothing yet.
// Anything else is never opened: a link (one leading nowhere too) would lock what it leads to, a
// device could answer its opening, a folder can't be opened for writing.
bool lock_name_usable(const OwnFile& lock) {
    struct stat st {};
    if (lock.look(st) != 0) return true;  // nothing there, or the open says why
    return S_ISREG(st.st_mode);
}

// The lock file, created when missing, with the folders on its way. A lock file we may not write
// still serves: flock(2) needs no write access. Whatever else is in its place is set aside under a
// dated name and a fresh lock file made, so a planted item costs no save and holds none up.
int open_lock_file(const std::string& path, int& error) {
    constexpr int kFlags = O_NONBLOCK | O_NOCTTY;
    // Something put back as often as it is set aside makes the lock fail rather than loop.
    constexpr int kMostSetAside = 3;
    bool made_folder = false;
    int set_aside_count = 0;
    // Why the lock can't be had when what is in the way can't be moved: the move's own reason.
    const auto set_aside_or_fail = [&](int why) {
        if (set_aside_count++ >= kMostSetAside) {
            error = why;
            return false;
        }
        if (set_aside(path)) return true;
        error = errno != 0 ? errno : why;
        return false;
    };
    for (;;) {
        const OwnFile lock(path);
        if (lock.error() == ENOENT && !made_folder) {
            std::error_code ec;
            fs::create_directories(fs::path(path).parent_path(), ec);
            made_folder = true;
            if (!ec) continue;
            error = ec.value();
            return -1;
        }
        if (!lock_name_usable(lock)) {
            if (set_aside_or_fail(EEXIST)) continue;
            return -1;
        }
        int fd = lock.open(O_RDWR | O_CREAT | kFlags, 0666);
        int err = fd >= 0 ? 0 : errno;
        if (err == EACCES || err == EROFS) fd = lock.open(O_RDONLY | kFlags);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
            // Put there between the look and the open.
            ::close(fd);
            if (set_aside_or_fail(EEXIST)) continue;
            return -1;
        }
        if (err == EINTR) continue;
        if (err == ELOOP || err == EISDIR) {
            // A link or a folder put there between the look and the open.
            if (set_aside_or_fail(err)) continue;
            return -1;
        }
        error = err;
        return -1;
    }
}

// Drops one user of the share; the entry goes with the last.
void leave(const std::string& key, LockShare* share) {
    LockRegistry& r = lock_registry();
    const std::lock_guard<std::mutex> g(r.mutex);
    if (--share->users == 0) r.shares.erase(key);
}

void release(const std::string& key, LockShare* share) {
    share->mutex.unlock();
    leave(key, share);
}

}  // namespace

std::string lock_path(const std::string& path) {
    fs::path lock(path);
    lock.replace_extension("lock");
    // A file that is itself named "*.lock" gets a lock of its own.
    if (lock == fs::path(path)) lock += ".lock";
    return lock.string();
}

FileLock::FileLock(const std::string& path, Wait wait) {
    const std::string lock = lock_path(path);
    key_ = lock_key(lock);
    if (t_held.count(key_) != 0) return;
    {
        LockRegistry& r = lock_registry();
        const std::lock_guard<std::mutex> g(r.mutex);
        share_ = &r.shares[key_];
        ++share_->users;
    }
    if (wait == Wait::yes) {
        share_->mutex.lock();
    } else if (!share_->mutex.try_lock()) {
        error_ = EWOULDBLOCK;
        leave(key_, share_);
        share_ = nullptr;
        return;
    }
    fd_ = open_lock_file(lock, error_);
    while (fd_ >= 0 && ::flock(fd_, wait == Wait::yes ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        release(key_, share_);
        share_ = nullptr;
        return;
    }
    t_held.insert(key_);
}

FileLock::~FileLock() {
    if (!share_) return;
    ::close(fd_);
    t_held.erase(key_);
    release(key_, share_);
}

int replace_file(const std::string& path, std::string_view bytes) {
    const FileLock lock(path);
    if (lock.error() != 0) return lock.error();
    remove_stale_temporaries(path);
    return write_replacing(path, bytes);
}

void remove_leftover_temporaries(const std::vector<std::string>& paths) {
    // One look at each folder: where no writer left anything, as after every orderly run, no
    // lock is taken and no lock file made.
    std::map<fs::path, std::vector<std::string>> names;
    for (const std::string& path : paths) {
        const fs::path parent = fs::path(path).parent_path();
        names.emplace(parent.empty() ? fs::path(".") : parent, std::vector<std::string>());
    }
    for (auto& [folder, list] : names) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            list.push_back(it->path().filename().string());
    }
    for (const std::string& path : paths) {
        const fs::path parent = fs::path(path).parent_path();
        const auto& list = names[parent.empty() ? fs::path(".") : parent];
        if (std::none_of(list.begin(), list.end(), [&](const std::string& n) { return stale_temporary(path, n); }))
            continue;
        // A holder of the lock is saving the file, and that save clears what is stale.
        const FileLock lock(path, FileLock::Wait::no);
        if (lock.error() == 0) remove_stale_temporaries(path);
    }
}

}  // namespace zelvar::platform::os
