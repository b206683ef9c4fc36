// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/regular_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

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

std::string temporary_name(const std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    return fs::path(name)
        .replace_extension("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter))
        .string();
}

std::string temporary_prefix(const std::string& path) {
    return fs::path(fs::path(path).filename()).replace_extension("tmp-").string();
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The whole regular file open at `fd`, within `cap`.
FileRead read_open(int fd, std::size_t cap) {
    FileRead out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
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
        const ssize_t n = ::read(fd, buf, want);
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

// Writes `bytes` to a new temporary file beside `file` and renames it over the file's name.
int replace_in(const OwnFile& file, std::string_view bytes, std::optional<mode_t> mode) {
    if (file.error() != 0) return file.error();
    // A name still taken (a file left by a process whose id this one now has, or one that is
    // still writing) is passed over for the next.
    std::string tmp;
    int opened = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && opened < 0; ++attempt) {
        tmp = temporary_name(file.name());
        opened = file.open_named(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    if (err == 0 && ::renameat(file.folder(), tmp.c_str(), file.folder(), file.name().c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(file.folder(), tmp.c_str(), 0);
        return err;
    }
    // Makes the rename durable; a folder that cannot be synced is no failure.
    if (const Fd folder(::openat(file.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
        ::fsync(folder.get());
    return 0;
}

}  // namespace

OwnFile::OwnFile(const std::string& path) {
    const fs::path p(path);
    name_ = p.filename().string();
    folder_path_ = p.parent_path().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        error_ = EISDIR;
        return;
    }
    const std::string folder = folder_path_.empty() ? std::string(".") : folder_path_;
    // Only a way to the names in it, as a path is: a folder one may pass through but not list serves.
    folder_.reset(open_retrying(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) error_ = errno;
}

std::string OwnFile::path(std::string_view name) const {
    const std::string& n = name.empty() ? name_ : std::string(name);
    return folder_path_.empty() ? n : (fs::path(folder_path_) / n).string();
}

int OwnFile::open_named(const std::string& name, int flags, mode_t mode) const {
    if (error_ != 0) {
        errno = error_;
        return -1;
    }
    for (;;) {
        const int fd = ::openat(folder_.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int OwnFile::look(struct stat& st) const {
    if (error_ != 0) return error_;
    return ::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

FileRead read_regular_file(const std::string& path, std::size_t cap, Links links) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileRead out;
    Fd fd;
    if (links == Links::follow) {
        fd.reset(open_retrying(path.c_str(), kFlags));
    } else {
        const OwnFile file(path);
        fd.reset(file.open(kFlags));
    }
    if (!fd) {
        out.error = errno;
        out.status = out.error == ENOENT  ? FileRead::Status::missing
                     : out.error == ELOOP ? FileRead::Status::link
                                          : FileRead::Status::failed;
        return out;
    }
    return read_open(fd.get(), cap);
}

int append_to_regular_file(const std::string& path, std::string_view bytes, mode_t mode) {
    const OwnFile file(path);
    Fd fd(file.open(O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) return errno;
    if (const int err = not_regular(fd.get())) return err;
    const int err = write_all(fd.get(), bytes);
    const int closed = fd.close();
    return err != 0 ? err : closed;
}

int write_replacing(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    return replace_in(OwnFile(path), bytes, mode);
}

int write_regular_file(const std::string& path, std::string_view bytes) {
    const OwnFile file(path);
    struct stat st {};
    if (file.look(st) == 0 && !S_ISREG(st.st_mode)) return EEXIST;
    return replace_in(file, bytes, std::nullopt);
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
    const OwnFile file(path);
    if (file.error() != 0) return;
    // The listing reads the folder the file's names are opened from, by its own descriptor.
    const int listed = ::openat(file.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        if (stale_temporary(path, entry->d_name)) ::unlinkat(file.folder(), entry->d_name, 0);
    ::closedir(dir);
}

std::optional<std::string> set_aside(const std::string& path, std::string_view why) {
    const OwnFile file(path);
    if (file.error() != 0) {
        errno = file.error();
        return std::nullopt;
    }
    const std::string& name = file.name();
    // The name up to its last point, and from there the extension.
    const std::size_t point = name.rfind('.');
    const std::string stem = name.substr(0, point);
    const std::string extension = point == std::string::npos ? std::string() : name.substr(point);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = {};
    if (!::gmtime_r(&now, &utc) || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0) return std::nullopt;
    const int folder = file.folder();
    for (int n = 1; n < 1000; ++n) {
        const std::string aside =
            stem + "-" + std::string(why) + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        // One step that never replaces an existing name, whatever the thing is (a link is moved
        // as itself).
        if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) return file.path(aside);
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system that can't rename that way: a hard link never replaces an existing name,
        // and the old name then goes.
        if (::linkat(folder, name.c_str(), folder, aside.c_str(), 0) == 0) {
            ::unlinkat(folder, name.c_str(), 0);
            return file.path(aside);
        }
        if (errno == EEXIST) continue;
        // Where links are not possible (a folder), rename only onto a free name.
        struct stat st {};
        if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) return file.path(aside);
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

}  // namespace zelvar::platform::os
