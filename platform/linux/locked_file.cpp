#include "linux/locked_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zelvar::platform {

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
struct Registry {
    std::mutex mutex;
    std::map<std::string, LockShare> shares;
};

Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

// The locks this thread holds, so that it may take them again.
thread_local std::set<std::string> t_held;

// One name per file however the caller spells its path.
std::string lock_key(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) {
        p = fs::absolute(path, ec);
        if (ec) return path;
    }
    return p.lexically_normal().string();
}

// The lock file, created when missing, with the folders on its way. A lock
// file we may not write still serves: flock(2) needs no write access.
int open_lock_file(const std::string& lock, int& error) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool made_folder = false;
    for (;;) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
        if (fd >= 0) return fd;
        int err = errno;
        if (err == EINTR) continue;
        if (err == EACCES || err == EROFS) {
            fd = ::open(lock.c_str(), O_RDONLY | kFlags);
            if (fd >= 0) return fd;
        } else if (err == ENOENT && !made_folder) {
            std::error_code ec;
            fs::create_directories(fs::path(lock).parent_path(), ec);
            made_folder = true;
            if (!ec) continue;
            err = ec.value();
        }
        error = err;
        return -1;
    }
}

void release(const std::string& key, LockShare* share) {
    share->mutex.unlock();
    Registry& r = registry();
    const std::lock_guard<std::mutex> g(r.mutex);
    if (--share->users == 0) r.shares.erase(key);
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A temporary name beside the target that no other save uses: the process id
// keeps processes apart, the counter the saves of one process.
std::string temporary_path(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path tmp(path);
    tmp.replace_extension("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    return tmp.string();
}

// The process that wrote a temporary file, from what follows "tmp-" in its
// name: "<pid>-<count>", or "<pid>" alone.
std::optional<pid_t> writer_of(std::string_view rest) {
    long long pid = 0;
    const char* end = rest.data() + rest.size();
    auto [p, ec] = std::from_chars(rest.data(), end, pid);
    if (ec != std::errc() || pid <= 0 || pid > INT_MAX) return std::nullopt;
    if (p != end) {
        unsigned long long count = 0;
        if (*p != '-') return std::nullopt;
        auto [q, ec2] = std::from_chars(p + 1, end, count);
        if (ec2 != std::errc() || q != end) return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Under the lock no save of these names is under way, so what a process left
// when it died mid-save, or this process after a failed removal, can go. A
// file whose writer still runs is left alone all the same.
void remove_stale_temporaries(const std::string& path) {
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = fs::path(target.filename()).replace_extension("tmp-").string();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const auto pid = writer_of(std::string_view(name).substr(prefix.size()));
        if (pid && (*pid == ::getpid() || !running(*pid))) ::unlink(it->path().c_str());
    }
}

// Makes a rename inside `folder` durable; a folder that cannot be synced is no failure.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string lock_path(const std::string& path) {
    fs::path lock(path);
    lock.replace_extension("lock");
    // A file that is itself named "*.lock" gets a lock of its own.
    if (lock == fs::path(path)) lock += ".lock";
    return lock.string();
}

FileLock::FileLock(const std::string& path) {
    const std::string lock = lock_path(path);
    key_ = lock_key(lock);
    if (t_held.count(key_) != 0) return;
    {
        Registry& r = registry();
        const std::lock_guard<std::mutex> g(r.mutex);
        share_ = &r.shares[key_];
        ++share_->users;
    }
    share_->mutex.lock();
    fd_ = open_lock_file(lock, error_);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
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
    const std::string tmp = temporary_path(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = write_all(fd, bytes);
    // On stable storage before it takes the target's place: a power cut leaves
    // the old file or the new one, never an empty or half-written one.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    sync_folder(fs::path(path).parent_path());
    return 0;
}

}  // namespace zelvar::platform
