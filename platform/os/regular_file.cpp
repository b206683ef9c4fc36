// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/regular_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "posix/fd.hpp"

namespace zelvar::platform::os {

namespace fs = std::filesystem;

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Why an open file is not one we take: 0 for a regular file.
int not_regular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : S_ISFIFO(st.st_mode) ? ENXIO : EINVAL;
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

// A temporary name beside the target that no other save uses: the process id keeps processes
// apart, the counter the saves of one process.
constexpr int kTemporaryAttempts = 100;

std::string temporary_path(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path tmp(path);
    tmp.replace_extension("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    return tmp.string();
}

std::string temporary_prefix(const std::string& path) {
    return fs::path(fs::path(path).filename()).replace_extension("tmp-").string();
}

fs::path folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Makes a rename inside `folder` durable; a folder that cannot be synced is no failure.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t cap, Links links) {
    FileRead out;
    const int nofollow = links == Links::refuse ? O_NOFOLLOW : 0;
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow));
    if (fd.get() < 0) {
        out.error = errno;
        out.status = out.error == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = errno;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = FileRead::Status::not_regular;
        if (S_ISDIR(st.st_mode)) out.error = EISDIR;
        return out;
    }
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > cap) {
        out.status = FileRead::Status::too_large;
        return out;
    }
    if (st.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    // The size said is not trusted: the file may grow while it is read.
    char buf[1 << 16];
    for (;;) {
        const std::size_t want = std::min(sizeof buf, cap - out.bytes.size() + 1);
        const ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
        if (out.bytes.size() > cap) {
            out.bytes.clear();
            out.status = FileRead::Status::too_large;
            return out;
        }
    }
    out.status = FileRead::Status::ok;
    return out;
}

int append_to_regular_file(const std::string& path, std::string_view bytes, mode_t mode) {
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        mode));
    if (fd.get() < 0) return errno;
    if (const int err = not_regular(fd.get())) return err;
    const int err = write_all(fd.get(), bytes);
    const int closed = fd.close();
    return err != 0 ? err : closed;
}

int write_replacing(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    // A name still taken (a file left by a process whose id this one now has, or one that is
    // still writing) is passed over for the next.
    std::string tmp;
    int opened = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && opened < 0; ++attempt) {
        tmp = temporary_path(path);
        opened = open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (opened < 0 && errno != EEXIST) break;
    }
    if (opened < 0) return errno;
    Fd fd(opened);
    int err = 0;
    if (mode && ::fchmod(fd.get(), *mode) != 0) err = errno;
    if (err == 0) err = write_all(fd.get(), bytes);
    // On stable storage before it takes the target's place: a power cut leaves the old file or
    // the new one, never an empty or half-written one.
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (const int closed = fd.close(); err == 0) err = closed;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    sync_folder(folder_of(path));
    return 0;
}

int write_regular_file(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return EEXIST;
    return write_replacing(path, bytes);
}

std::optional<pid_t> temporary_writer(const std::string& path, std::string_view name) {
    const std::string prefix = temporary_prefix(path);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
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

bool stale_temporary(const std::string& path, std::string_view name) {
    const auto pid = temporary_writer(path, name);
    return pid && (*pid == ::getpid() || !running(*pid));
}

void remove_stale_temporaries(const std::string& path) {
    const fs::path folder = folder_of(path);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (stale_temporary(path, it->path().filename().string())) ::unlink(it->path().c_str());
    }
}

std::optional<std::string> set_aside(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    const std::string name = fs::path(path).filename().string();
    // The name up to its last point, and from there the extension.
    const std::size_t point = name.rfind('.');
    const std::string stem = name.substr(0, point);
    const std::string extension = point == std::string::npos ? std::string() : name.substr(point);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = {};
    if (!::gmtime_r(&now, &utc) || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0) return std::nullopt;
    for (int n = 1; n < 1000; ++n) {
        const std::string aside =
            (folder / (stem + "-unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + extension)).string();
        // A hard link never replaces an existing name; the old name then goes. (A link at `path`
        // is linked itself, not what it leads to.)
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        if (errno == EEXIST) continue;
        // Where links are not possible (a folder), rename only onto a free name.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

}  // namespace zelvar::platform::os
