// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/read_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "jobs/volume.hpp"
#include "support/text.hpp"
#include "os/mount_place.hpp"

namespace zelvar::checks::read_files {

namespace {

// Walks a folder tree depth first and reads its regular files in blocks of up to 1 MiB, so a fault
// of the medium shows up as a failed read. run() checks the path, keeps a stack of folders still
// to visit and hands them one by one to Run::folder, which reads the files it finds and gives back
// the subfolders on the same mount. Counts and messages gather in one Walk, which Run changes by
// reference and run() turns into the final result. A fault in one file or folder is recorded and
// the walk goes on; only a cancel ends it early.
constexpr std::size_t kReadSize = 1048576;

// Refusals are kept apart from read faults: they raise no_permission and leave the result's ok
// alone.
bool is_refusal(int err) { return err == EACCES || err == EPERM; }

// A root of "/" already ends in a slash, so "/" and "a" give "/a", while "/data" and "a" give
// "/data/a".
std::string join(const std::string& folder, const char* name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

class Run {
public:
    // The walk, control and sink are held by reference and must outlive this object. One aligned
    // buffer serves file after file.
    Run(Walk& walk, const control::Control& control, const control::ProgressSink& sink,
        std::chrono::steady_clock::time_point start)
        : w_(walk), control_(control), throttle_(sink), start_(start), buf_(kReadSize) {}

    // Lists one folder, reading its files and adding its subfolders on the mount `place` to `kept`.
    Status folder(const std::string& path, const platform::os::MountPlace& place, std::vector<std::string>& kept) {
        ZV_TRY(control_.checkpoint());
        // Never through a symbolic link swapped in since the folder was listed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder that vanished or was replaced since it was listed (ENOENT, ELOOP, ENOTDIR) is
        // passed over without being counted.
        if (fd < 0) {
            const int err = errno;
            if (is_refusal(err))
                w_.denied(path);
            else if (err != ENOENT && err != ELOOP && err != ENOTDIR)
                w_.unreadable(path, describe({err, std::system_category()}), std::nullopt);
            return {};
        }
        // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; when it
        // fails the descriptor is still ours to close.
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            const int err = errno;
            ::close(fd);
            w_.unreadable(path, describe({err, std::system_category()}), std::nullopt);
            return {};
        }
        ++w_.result.folders;
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            const dirent* e = ::readdir(dir.get());
            if (!e) {
                if (errno != 0) w_.unreadable(path, describe({errno, std::system_category()}), std::nullopt);
                break;
            }
            const char* name = e->d_name;
            // Following ".." would lead out of the tree, and "." would list the same folder
            // without end.
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (e->d_type == DT_REG) {
                ZV_TRY(file(::dirfd(dir.get()), name, join(path, name)));
                continue;
            }
            // Some file systems report no entry type; those entries go on to statx, which settles
            // it.
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;  // links, devices, sockets, pipes
            struct statx st {};
            // The mount id is asked for to compare places below, and AT_NO_AUTOMOUNT keeps the
            // mere look from mounting something.
            if (::statx(::dirfd(dir.get()), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID,
                        &st) != 0) {
                if (is_refusal(errno)) w_.denied(join(path, name));
                continue;
            }
            if (S_ISREG(st.stx_mode)) {
                ZV_TRY(file(::dirfd(dir.get()), name, join(path, name)));
            } else if (S_ISDIR(st.stx_mode)) {
                // A folder where something else is mounted is counted but not entered, which keeps
                // the test on the volume it began on.
                if (platform::os::mount_place_of(st, ::dirfd(dir.get()), name).same(place))
                    kept.push_back(join(path, name));
                else
                    ++w_.result.skipped_other_volumes;
            }
        }
        return {};
    }

private:
    // Reads one regular file to its end. Opened without following links and
    // without waiting on a pipe, then confirmed regular, so a path swapped
    // since the listing can neither lead out of the tree nor hang the walk.
    Status file(int dir_fd, const char* name, const std::string& path) {
        const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // With O_NOFOLLOW a symbolic link gives ELOOP, so a file swapped for a link is passed
            // over like one that vanished.
            const int err = errno;
            if (is_refusal(err))
                w_.denied(path);
            else if (err != ENOENT && err != ELOOP)
                w_.unreadable(path, describe({err, std::system_category()}), std::nullopt);
            return {};
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {};
        }
        // A direct transfer costs more than dropping a small file's pages
        // before and after one ordinary read; both read the medium.
        volume::File f = st.st_size < static_cast<off_t>(kReadSize) ? volume::File(fd, false) : volume::uncached(fd);
        std::uint64_t offset = 0;
        // A 2.5 MiB file takes three reads: two full ones, then 524288 bytes that bring offset to
        // the size, so no fourth is made. A file of exactly 1 MiB needs a second read, which
        // returns 0.
        for (;;) {
            ZV_TRY(control_.checkpoint());
            auto n = volume::read_at(f, buf_.data(), kReadSize, offset);
            if (!n) {
                // The offset recorded is where the failed read began, so the bad spot may lie up
                // to 1 MiB further on. The rest of the file is left unread and it doesn't count in
                // files_read, though its earlier bytes stay in bytes_read.
                const auto ec = n.error();
                if (ec.category() == std::system_category() && is_refusal(ec.value()))
                    w_.denied(path);
                else
                    w_.unreadable(path, describe(ec), offset);
                return {};
            }
            if (*n > 0) {
                w_.result.bytes_read += *n;
                offset += *n;
                report(path);
            }
            // A short read that reaches the size the file had is its end.
            if (*n == 0 || (*n < kReadSize && offset >= static_cast<std::uint64_t>(st.st_size))) {
                volume::drop_cached(f);
                ++w_.result.files_read;
                report(path);
                return {};
            }
        }
    }

    void report(const std::string& path) {
        // Asking first avoids building a progress record, with its path text, that the throttle
        // would drop.
        if (!throttle_.due()) return;
        throttle_.emit(w_.progress(path, seconds()));
    }

    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

    Walk& w_;
    const control::Control& control_;
    control::Throttle throttle_;
    std::chrono::steady_clock::time_point start_;
    volume::AlignedBuf buf_;
};

}  // namespace

void Walk::unreadable(std::string_view path, std::string text, std::optional<std::uint64_t> offset) {
    // The count goes on past max_listed; only the list stops growing.
    ++result.unreadable_count;
    if (result.unreadable.size() < options.max_listed)
        result.unreadable.push_back({volume::path_text(path), std::move(text), offset});
}

void Walk::denied(std::string_view path) {
    ++result.no_permission;
    if (result.no_permission_examples.size() < kListedRefusals)
        result.no_permission_examples.push_back(volume::path_text(path));
}

control::Progress Walk::progress(std::string_view path, double secs) const {
    control::Progress p;
    p.phase = control::Phase::Read;
    p.bytes_done = result.bytes_read;
    p.bytes_total = total;
    p.total_is_estimate = true;
    p.files_done = result.files_read;
    p.rate = static_cast<double>(result.bytes_read) / std::max(secs, 1e-9);
    p.current = volume::path_text(path);
    // The total is an estimate, so bytes read can exceed it: 150 of 100 gives 0.99, not 1.5. With
    // an unknown total the fraction is left as it was.
    if (total > 0) p.fraction = std::min(static_cast<double>(result.bytes_read) / static_cast<double>(total), 0.99);
    return p;
}

std::string describe(std::error_code err) {
    // Only in these two categories is the value an errno that can be compared with EIO and the
    // others.
    if (err.category() == std::system_category() || err.category() == std::generic_category()) {
        if (err.value() == EIO) return "Input/output error: the drive couldn't read this data";
        if (err.value() == ENXIO || err.value() == ENODEV) return "The drive disappeared while reading";
        return error::os_error_text(err.value());
    }
    return err.message();
}

std::string summary(const ReadFilesResult& r) {
    if (r.unreadable_count == 0)
        return "All " + with_unit(std::to_string(r.files_read), "files") + " read without errors (" +
               volume::fmt_bytes(r.bytes_read) + ").";
    if (r.unreadable_count == 1)
        return with_unit("1", "file") + " couldn't be read. Restore it from a backup and keep an eye on the drive.";
    return with_unit(std::to_string(r.unreadable_count), "files") +
           " couldn't be read. Restore them from a backup and keep an eye on the drive.";
}

Result<ReadFilesResult> run(std::string_view path, const ReadFilesOptions& options, const control::Control& control,
                            const control::ProgressSink& progress) {
    const auto start = std::chrono::steady_clock::now();
    const std::string root(path);
    struct stat st {};
    // c_str() would end at the NUL, and the calls below would then test a different, shorter path.
    if (root.find('\0') != std::string::npos) return fail(error::Error::invalid_argument("The path has a NUL byte"));
    // lstat doesn't follow a final symbolic link, so a link given as the path fails the folder
    // check.
    if (::lstat(root.c_str(), &st) != 0) return fail(error::Error::from_errno(errno, volume::path_text(path)));
    if (!S_ISDIR(st.st_mode))
        return fail(error::Error::invalid_argument(volume::path_text(path) + " isn't a folder or volume"));
    const auto place = platform::os::mount_place(root);
    if (!place) return fail(error::Error::from_errno(errno, volume::path_text(path)));
    ZV_TRY_ASSIGN(volume::VolumeInfo info, volume::volume_info(path));

    Walk walk;
    walk.options = options;
    // The volume's used bytes are a fair total only when the whole volume is read; for a folder
    // inside it the total stays unknown.
    walk.total = volume::same_path(path, info.mount_point) ? info.used : 0;
    walk.result.root = volume::path_text(path);
    Run run(walk, control, progress, start);
    std::vector<std::string> stack{root};
    std::vector<std::string> kept;
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        // folder() only appends, and the strings left from the last round have been moved from, so
        // they must go first.
        kept.clear();
        ZV_TRY(run.folder(folder, *place, kept));
        std::sort(kept.begin(), kept.end());
        // Pushing in reverse puts the first name on top: for a, b and c, a is popped first and its
        // whole subtree is read before b.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) stack.push_back(std::move(*it));
    }

    auto& r = walk.result;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decimal megabytes: 500,000,000 bytes in 2.5 seconds give 200.
    r.read_mb_s = static_cast<double>(r.bytes_read) / std::max(r.seconds, 1e-9) / 1e6;
    r.ok = r.unreadable_count == 0;
    r.message = summary(r);
    // Sent straight to the sink, past the throttle, so the closing progress arrives even within
    // 100 ms of the last one.
    progress(control::Progress::done(r.bytes_read, r.files_read));
    // r refers into walk, so without the move the result and its lists would be copied.
    return std::move(r);
}

}  // namespace zelvar::checks::read_files
