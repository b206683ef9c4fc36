// SPDX-License-Identifier: GPL-3.0-or-later
// Volume information and test files: which mounted volume holds a path and how
// full it is, where on that volume a test may write, and how to move test data
// so that it really reaches the medium instead of staying in the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "devices/mounts.hpp"
#include "support/error.hpp"
#include "support/text.hpp"
#include "records/volume_info.hpp"

namespace zelvar::volume {

// What volume_info finds is zelvar_records' VolumeInfo (volume_info.hpp), the record the C interface
// hands out.

// One line of the mount table.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;
    std::string filesystem;
    std::string source;
    bool read_only = false;  // per-mount "ro"
};

// Reads the text of /proc/<pid>/mountinfo; octal escapes (\040 for a blank) are
// decoded and malformed lines skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
using platform::posix::unescape_mount_field;

// The volume that holds `path`.
Result<VolumeInfo> volume_info(std::string_view path);
// The same against another mount table file (tests use fake tables).
Result<VolumeInfo> volume_info(std::string_view path, const std::string& mountinfo_path);

// The folder in which a writing test of the volume holding `path` puts its
// file. Always on that volume: for the root volume as a whole, a temporary
// folder that lies on the root volume itself.
Result<std::string> work_dir(std::string_view path);

// An open file descriptor. `direct()` tells whether transfers bypass the page
// cache (O_DIRECT); when the file system refuses that, the helpers below drop
// the file's cached pages around each transfer instead.
class File {
public:
    File() = default;
    File(int fd, bool direct) : fd_(fd), direct_(direct) {}
    File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), direct_(o.direct_) {}
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    int fd() const { return fd_; }
    bool direct() const { return direct_; }
    void close();
    // Gives up direct transfers (for a transfer the device won't take directly).
    void drop_direct();

private:
    int fd_ = -1;
    bool direct_ = false;
};

// Turns off page caching for an open file: direct transfers when the file
// system takes them, otherwise the cached-fallback mode of File.
File uncached(int fd);

// The guard of one test file; releasing it removes the file (a file already
// gone is fine). The open file handed out beside it belongs to the caller.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    const std::string& path() const { return path_; }
    // Removes the file now; later calls do nothing.
    void remove();

    // Creates ".zelvar-<tag>-<pid>-<nanoseconds>.tmp" in `dir`, exclusively,
    // for reading and writing, uncached.
    static Result<std::pair<TempFile, File>> create(std::string_view dir, std::string_view tag);

private:
    std::string path_;
};

// Opens an existing file uncached, read-only (or for reading and writing).
// Errors are the system's, unconverted.
Expected<File, std::error_code> open_uncached(const std::string& path, bool write = false);

// Pushes everything written to the file through the drive's cache to the
// medium, retrying when interrupted; in the cached fallback it also drops the
// file's pages so later reads come from the medium.
std::error_code full_sync(File& file);

// Writes all of `data` at `offset`, retrying short and interrupted writes.
std::error_code write_all_at(File& file, const void* data, std::size_t len, std::uint64_t offset);
// One read of up to `len` bytes at `offset` (0 at the end of the file),
// retried when interrupted.
Expected<std::size_t, std::error_code> read_at(File& file, void* buf, std::size_t len, std::uint64_t offset);
// Reads exactly `len` bytes; a file that ends early is an error.
std::error_code read_exact_at(File& file, void* buf, std::size_t len, std::uint64_t offset);
// Drops whatever the page cache holds of the file (cached-fallback files).
void drop_cached(File& file);
// The error of a file that ended before a read was filled.
std::error_code unexpected_eof();

// An owned, zero-filled block aligned to 16 KiB, as uncached transfers want.
class AlignedBuf {
public:
    static constexpr std::size_t alignment = 16384;

    explicit AlignedBuf(std::size_t len);
    AlignedBuf(AlignedBuf&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), len_(std::exchange(o.len_, 0)), cap_(std::exchange(o.cap_, 0)) {}
    AlignedBuf& operator=(AlignedBuf&& o) noexcept;
    AlignedBuf(const AlignedBuf&) = delete;
    AlignedBuf& operator=(const AlignedBuf&) = delete;
    ~AlignedBuf();

    std::byte* data() { return data_; }
    const std::byte* data() const { return data_; }
    std::size_t size() const { return len_; }
    // The size of the block obtained: the length, but at least 1.
    std::size_t capacity() const { return cap_; }

private:
    std::byte* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

using zelvar::fmt_bytes;

// A path shown as text: invalid UTF-8 replaced by U+FFFD.
std::string path_text(std::string_view path);
// Compares two paths by their components ("/a//b/" equals "/a/b").
bool same_path(std::string_view a, std::string_view b);

}  // namespace zelvar::volume
