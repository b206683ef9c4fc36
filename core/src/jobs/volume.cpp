// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "os/mount_place.hpp"
#include "support/json.hpp"

namespace zelvar::volume {

namespace {

// The kernel's table of the mounts this process sees.
constexpr const char* kMountInfo = "/proc/self/mountinfo";

// File systems whose data lives elsewhere on the network or on a host.
bool is_network_fs(std::string_view fs) {
    // Compared whole, so "fuse.sshfs" matches but another "fuse." type doesn't. An unlisted or
    // empty name counts as local.
    static constexpr std::string_view kNetwork[] = {
        "nfs",
        "nfs4",
        "cifs",
        "smb3",
        "smbfs",
        "ncpfs",
        "afs",
        "ceph",
        "9p",
        "virtiofs",
        "glusterfs",
        "lustre",
        "coda",
        "davfs",
        "fuse.sshfs",
        "fuse.rclone",
        "fuse.s3fs",
        "fuse.gcsfuse",
        "fuse.glusterfs",
        "fuse.ceph",
        "fuse.davfs2",
        "fuse.curlftpfs",
    };
    for (auto n : kNetwork)
        if (fs == n) return true;
    return false;
}

// The names between the slashes: "//a/b/" gives "a" and "b". "." and ".." stay as they are. The
// views point into `p`, which has to outlive them.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        std::size_t j = i;
        while (j < p.size() && p[j] != '/') ++j;
        // Empty only after trailing slashes.
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j;
    }
    return out;
}

// Whether mount point `mp` holds the canonical absolute path `p`.
bool mount_holds(std::string_view mp, std::string_view p) {
    // The root needs its own case: it already ends in a slash, so the boundary test below would
    // look one character too far.
    if (mp == "/") return true;
    if (p.size() < mp.size() || p.substr(0, mp.size()) != mp) return false;
    // The match must end at a slash, so "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
    return p.size() == mp.size() || p[mp.size()] == '/';
}

// Empty when the file can't be opened, which sends `volume_info` to the walk. Reading to the end
// of the stream matters, as files under /proc report a size of 0.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mount point of the mount holding `canon`, found by walking up until the mount changes: for
// when the mount table tells nothing.
std::string mount_point_by_walk(std::string canon) {
    // If the place of the path itself can't be told, the loop doesn't run and the path comes back
    // unchanged.
    const auto here = platform::os::mount_place(canon);
    while (here && canon.size() > 1) {
        auto slash = canon.rfind('/');
        // From "/mnt/a/b" it tries "/mnt/a" and then "/mnt"; if "/mnt" lies on another mount, the
        // answer is "/mnt/a". The parent of a name directly under the root is "/" and not an empty
        // string.
        std::string parent = slash == 0 ? "/" : canon.substr(0, slash);
        const auto up = platform::os::mount_place(parent);
        if (!up || !up->same(*here)) break;
        canon = parent;
    }
    return canon;
}

// Mount points are matched as text, so links and ".." have to be resolved first. Where that fails,
// an absolute path is used as given and a relative one is put behind the current folder.
std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    if (!path.empty() && path[0] == '/') return path;
    if (::getcwd(buf, sizeof buf)) return std::string(buf) + "/" + path;
    return path;
}

// The device number tells whether the folder lies on the volume in question and not on something
// mounted over it. Creating a file takes both write and search permission.
bool is_writable_dir_on(const std::string& dir, dev_t dev) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_dev == dev && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// A read that ends early sets no errno, so it gets an error category of its own.
class EofCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "zelvar.io"; }
    std::string message(int) const override { return "failed to fill whole buffer"; }
};

}  // namespace

// ---------------------------------------------------------------- mount table

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    for (platform::posix::MountLine& m : platform::posix::parse_mountinfo(text)) {
        MountEntry e;
        e.major = m.major;
        e.minor = m.minor;
        e.mount_point = std::move(m.mount_point);
        // Looks only at the start of the list: a search for "ro" anywhere would also hit options
        // such as "errors=remount-ro".
        e.read_only = m.options == "ro" || m.options.starts_with("ro,");
        e.filesystem = std::move(m.fstype);
        e.source = std::move(m.source);
        out.push_back(std::move(e));
    }
    return out;
}

// ---------------------------------------------------------------- volume information

Result<VolumeInfo> volume_info(std::string_view path) { return volume_info(path, kMountInfo); }

// Space and the read-only flag come from statvfs, the device numbers from stat, and the names from
// the mount table at `mountinfo_path`. A failure of the first two is an error, while a table that
// can't be read only leads to the walk.
Result<VolumeInfo> volume_info(std::string_view path, const std::string& mountinfo_path) {
    // The system calls stop at a NUL, so they would look at a shorter path than the one given.
    if (path.find('\0') != std::string_view::npos)
        return fail(error::Error::invalid_argument("The path has a NUL byte"));
    const std::string p(path);
    struct statvfs sv {};
    if (::statvfs(p.c_str(), &sv) != 0) return fail(error::Error::from_errno(errno, path_text(path)));
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fail(error::Error::from_errno(errno, path_text(path)));

    VolumeInfo info;
    info.path = path_text(path);
    // Block counts are in units of the fragment size; the block size stands in where that is 0.
    const platform::devices::FsSpace space =
        platform::devices::fs_space(sv.f_blocks, sv.f_bfree, sv.f_bavail, sv.f_frsize ? sv.f_frsize : sv.f_bsize);
    info.total = space.total;
    info.available = space.available;
    info.used = space.used;
    info.reserved = space.reserved;
    info.read_only = (sv.f_flag & ST_RDONLY) != 0;

    const std::string canon = canonical(p);
    const auto entries = parse_mountinfo(read_file(mountinfo_path));
    const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    // The longest mount point holding the path; among equals the one mounted
    // last (it hides the others) and, before that, the one of the path's device.
    const MountEntry* best = nullptr;
    for (const auto& e : entries) {
        if (!mount_holds(e.mount_point, canon)) continue;
        // A longer mount point replaces a shorter one whatever its device.
        if (best && e.mount_point.size() < best->mount_point.size()) continue;
        const bool dev = e.major == maj && e.minor == min;
        const bool best_dev = best && best->major == maj && best->minor == min;
        // Two lines for "/mnt", first 8:1 and then 0:40: for a path on 8:1 the first stays. If
        // both or neither have the path's device, the later one wins.
        if (best && e.mount_point.size() == best->mount_point.size() && best_dev && !dev) continue;
        best = &e;
    }
    if (best) {
        // Cleaned only now, since the matching above needs the raw bytes.
        info.mount_point = json::sanitize_utf8(best->mount_point);
        info.device = json::sanitize_utf8(best->source);
        info.filesystem = json::sanitize_utf8(best->filesystem);
    } else {
        // No line for it (inside a chroot the root's mount lies outside): the walk finds where the
        // file system starts, and its device numbers name the device.
        info.mount_point = json::sanitize_utf8(mount_point_by_walk(canon));
        // The file system's name stays empty on this way, so the volume counts as local.
        if (auto dev = platform::devices::block_device_name(platform::os::Roots::system(),
                                                            std::to_string(maj) + ":" + std::to_string(min)))
            info.device = "/dev/" + json::sanitize_utf8(*dev);
    }
    // "/dev/sda1" gives "sda1"; a source such as "tmpfs" leaves the name empty.
    if (info.device.size() > 5 && info.device.starts_with("/dev/")) info.device_name = info.device.substr(5);
    info.local = !is_network_fs(info.filesystem);
    return info;
}

// Chooses the folder the test file goes into: the path itself, or a temporary folder when the root
// volume as a whole is meant.
Result<std::string> work_dir(std::string_view path) {
    ZV_TRY_ASSIGN(VolumeInfo info, volume_info(path));
    // A read-only root isn't refused yet: a folder on the same device may still be writable
    // through another mount.
    if (info.read_only && info.mount_point != "/")
        return fail(
            error::Error::permission_denied(info.mount_point + " is read-only, so it can't be tested by writing."));
    const std::string p(path);
    // With a read-only root this applies to any path on it, not just to "/".
    if (info.mount_point == "/" && (same_path(path, "/") || info.read_only)) {
        // The root volume as a whole: its temporary folder, but only one that
        // lies on the root volume itself (a tmpfs /tmp would measure memory).
        struct stat root {};
        if (::stat("/", &root) == 0) {
            const char* env = std::getenv("TMPDIR");
            // An unset TMPDIR becomes an empty string, which `is_writable_dir_on` turns down, so
            // the search moves on to the fixed folders.
            for (std::string dir : {std::string(env ? env : ""), std::string("/var/tmp"), std::string("/tmp")})
                if (is_writable_dir_on(dir, root.st_dev)) return dir;
        }
        // A writable root with none of these folders falls through and is used directly.
        if (info.read_only)
            return fail(
                error::Error::permission_denied(info.mount_point + " is read-only, so it can't be tested by writing."));
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
    return fail(error::Error::invalid_argument(path_text(path) + " isn't a folder or volume"));
}

// ---------------------------------------------------------------- files

File& File::operator=(File&& o) noexcept {
    // Moving a file onto itself would otherwise close the descriptor it is about to keep.
    if (this != &o) {
        close();
        // The source is left with -1, so closing it later can't touch the descriptor that moved
        // here.
        fd_ = std::exchange(o.fd_, -1);
        direct_ = o.direct_;
    }
    return *this;
}

void File::close() {
    // The result of close isn't looked at; write errors have to surface earlier, through
    // `full_sync`. Setting -1 makes a second call do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// A one-way switch to cached access. The mark is cleared even if fcntl fails, so the retries in
// `write_all_at` and `read_at` happen once and a second EINVAL is returned as an error.
void File::drop_direct() {
    if (!direct_ || fd_ < 0) return;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags != -1) ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
    direct_ = false;
}

// O_DIRECT is set after opening, so a file system that refuses it still yields a usable file. The
// outcome is remembered, and the other functions drop cached pages themselves when it is false.
File uncached(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    const bool direct = flags != -1 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    return File(fd, direct);
}

// Deletes the file held so far before taking over the other. The source's path is cleared
// explicitly because a moved-from string may still have contents, and two owners would then delete
// one file.
TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

// With the path cleared, a second call does nothing. A file that is already gone is no error.
void TempFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Result<std::pair<TempFile, File>> TempFile::create(std::string_view dir, std::string_view tag) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long nanos = ts.tv_sec < 0 ? 0 : ts.tv_nsec;
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    // For "/mnt/a", the tag "speed", process 812 and 5021 ns this is
    // "/mnt/a/.zelvar-speed-812-5021.tmp".
    path += ".zelvar-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".tmp";
    // O_EXCL makes a name already taken an error, so an existing file is never overwritten.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error::Error::from_errno(errno, "A test file in " + path_text(dir)));
    return std::pair<TempFile, File>(TempFile(std::move(path)), uncached(fd));
}

Expected<File, std::error_code> open_uncached(const std::string& path, bool write) {
    int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(std::error_code(errno, std::system_category()));
    return uncached(fd);
}

// The order matters: the kernel drops only clean pages, so the data must be on the drive before
// the cache is told to let go. Direct files skip that second step.
std::error_code full_sync(File& file) {
    while (::fsync(file.fd()) != 0)
        if (errno != EINTR) return {errno, std::system_category()};
    if (!file.direct()) ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_DONTNEED);
    return {};
}

// A write may take less than asked, so this goes on from where it stopped until all is written. An
// empty error code means success.
std::error_code write_all_at(File& file, const void* data, std::size_t len, std::uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(file.fd(), p, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A device may refuse a direct transfer of this shape: go through the cache.
            if (errno == EINVAL && file.direct()) {
                // Nothing has moved yet, so the same piece is tried again, now through the cache.
                file.drop_direct();
                continue;
            }
            return {errno, std::system_category()};
        }
        // Zero bytes without an error would keep the loop going forever.
        if (n == 0) return {EIO, std::system_category()};
        p += n;
        len -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// One read, which may return less than asked and returns 0 at the end of the file; `read_exact_at`
// builds on it.
Expected<std::size_t, std::error_code> read_at(File& file, void* buf, std::size_t len, std::uint64_t offset) {
    for (;;) {
        // Without direct access, cached pages of the range are dropped first, so that the read
        // comes from the drive and not from memory.
        if (!file.direct())
            ::posix_fadvise(file.fd(), static_cast<off_t>(offset), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
        ssize_t n = ::pread(file.fd(), buf, len, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // Direct reads want aligned offsets; the tail of a file may not be.
        if (errno == EINVAL && file.direct()) {
            file.drop_direct();
            continue;
        }
        return fail(std::error_code(errno, std::system_category()));
    }
}

// On an error or an early end, the buffer may already be partly filled.
std::error_code read_exact_at(File& file, void* buf, std::size_t len, std::uint64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        auto n = read_at(file, p, len, offset);
        if (!n) return n.error();
        if (*n == 0) return unexpected_eof();
        p += *n;
        len -= *n;
        offset += *n;
    }
    return {};
}

void drop_cached(File& file) {
    if (!file.direct()) ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_DONTNEED);
}

std::error_code unexpected_eof() {
    // Error categories are compared by address, so there has to be exactly one, and it must
    // outlive the codes that point to it.
    static const EofCategory cat;
    return {1, cat};
}

// ---------------------------------------------------------------- buffers and words

AlignedBuf::AlignedBuf(std::size_t len) : len_(len), cap_(len ? len : 1) {
    // aligned_alloc wants a size that is a multiple of the alignment: at 4096, a length of 5000
    // takes 8192 bytes. A length of 0 still gets memory, so the pointer isn't null.
    const std::size_t rounded = (cap_ + alignment - 1) / alignment * alignment;
    data_ = static_cast<std::byte*>(std::aligned_alloc(alignment, rounded));
    if (!data_) std::abort();
    // Clears the padding too, and touches the pages so they are in place before a transfer is
    // timed.
    std::memset(data_, 0, rounded);
}

AlignedBuf& AlignedBuf::operator=(AlignedBuf&& o) noexcept {
    if (this != &o) {
        std::free(data_);
        // The source keeps a null pointer, which its destructor can free without effect.
        data_ = std::exchange(o.data_, nullptr);
        len_ = std::exchange(o.len_, 0);
        cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
}

AlignedBuf::~AlignedBuf() { std::free(data_); }

// For messages and results. Files are opened by the raw bytes, which this may have changed.
std::string path_text(std::string_view path) { return json::sanitize_utf8(path); }

// Compares text alone: "/mnt//a/" equals "/mnt/a", but links and ".." aren't resolved, and "a"
// differs from "/a".
bool same_path(std::string_view a, std::string_view b) {
    const bool abs_a = !a.empty() && a[0] == '/', abs_b = !b.empty() && b[0] == '/';
    return abs_a == abs_b && components(a) == components(b);
}

}  // namespace zelvar::volume
