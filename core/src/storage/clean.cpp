// SPDX-License-Identifier: GPL-3.0-or-later
// The clean: measure the category afresh, choose the items, remove each by
// the category's method, measure again and word the outcome.
#include "storage/clean.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "storage/catalog.hpp"
#include "storage/fsutil.hpp"
#include "posix/fd.hpp"
#include "os/mount_place.hpp"
#include "os/trash.hpp"
#include "storage/measure.hpp"
#include "storage/probe.hpp"
#include "storage/recorded_reports.hpp"
#include "storage/rules.hpp"
#include "posix/process.hpp"
#include "support/text.hpp"
#include "jobs/volume.hpp"
#include "storage/walk.hpp"

extern char** environ;

namespace zelvar::storage {

namespace fs = std::filesystem;

namespace {

using zelvar::platform::Fd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a folder by its absolute path, one component at a time, never
// following a link: a component that is a link fails the open.
Expected<Fd, int> open_dir_path(const fs::path& path) {
    if (!path.is_absolute()) return fail(EINVAL);
    Fd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cur) return fail(errno);
    std::vector<std::string> parts;
    for (auto it = std::next(path.begin()); it != path.end(); ++it) {
        if (it->empty() || *it == ".") continue;
        if (*it == "..") return fail(EINVAL);
        parts.push_back(it->native());
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const int flags = i + 1 == parts.size() ? kDirFlags : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Fd next(::openat(cur.get(), parts[i].c_str(), flags));
        if (!next) {
            // The folder that holds the item may deny listing; a handle to it still serves.
            if (i + 1 == parts.size() && (errno == EACCES || errno == EPERM))
                next = Fd(::openat(cur.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return fail(errno == ENOTDIR ? ELOOP : errno);
        }
        cur = std::move(next);
    }
    if (parts.empty()) cur = Fd(::open("/", kDirFlags));
    if (!cur) return fail(errno);
    return cur;
}

// Changes the mode of what a handle names, also for handles opened only as paths.
int chmod_fd(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return 0;
    if (errno != EBADF) return -1;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(proc.c_str(), mode);
}

using Where = platform::os::MountPlace;

std::optional<Where> where_at(int dirfd, const char* name) { return platform::os::mount_place_at(dirfd, name); }

// Gives the owner access to one folder, never across volumes.
int make_writable_fd(int fd, const Where& where) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return 0;
    const auto here = where_at(fd, "");
    if (!here || !here->same(where)) return EXDEV;
    if ((st.st_mode & 0700) == 0700) return 0;
    return chmod_fd(fd, (st.st_mode & 07777) | 0700) == 0 ? 0 : errno;
}

int make_writable_at(int dirfd, const char* name, const Where& where) {
    Fd fd(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    return make_writable_fd(fd.get(), where);
}

// The names in a folder, read through its handle.
Expected<std::vector<std::string>, int> list_names(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) return fail(errno);
    ::lseek(copy, 0, SEEK_SET);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        return fail(err);
    }
    return read_names(dir);
}

std::string text(const fs::path& p) { return path_text(p); }

// Removes trees below one folder handle, staying on one volume.
struct Remover {
    Where device;
    const KeepSet& keep;
    std::vector<std::string>& problems;

    void problem(int err, const fs::path& shown) { problems.push_back(io(err, shown).message()); }

    // Removes the item `name` of the folder `dirfd`, a folder with all it holds. Only the folder
    // being emptied is held open, and the way back up is taken through "..", checked against the
    // folder it left: a tree of any depth takes a few descriptors, however few the process may open.
    void remove_entry(int dirfd, const std::string& name, const fs::path& shown, bool top) {
        Fd cur = enter(dirfd, name, shown, top);
        if (!cur) return;
        std::vector<Level> levels;
        push(levels, cur.get(), name, shown);
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next < level.names.size()) {
                // Copied: entering a folder adds a level, which may move the others.
                const std::string n = level.names[level.next++];
                const fs::path below = level.shown / n;
                if (Fd sub = enter(cur.get(), n, below, false)) {
                    cur = std::move(sub);
                    push(levels, cur.get(), n, below);
                }
                continue;
            }
            const Level done = std::move(levels.back());
            levels.pop_back();
            Fd up;
            if (!levels.empty()) {
                up = Fd(::openat(cur.get(), "..", kDirFlags));
                struct stat st {};
                if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != levels.back().dev ||
                    st.st_ino != levels.back().ino) {
                    problems.push_back(text(shown) + " changed while it was being cleaned; left alone.");
                    return;
                }
            }
            cur.reset();
            remove_emptied(levels.empty() ? dirfd : up.get(), done);
            cur = std::move(up);
        }
    }

private:
    // A folder being emptied: its name in the one above, which names are left to remove, and what
    // had been said before it was entered.
    struct Level {
        std::string name;
        fs::path shown;
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<std::string> names;
        std::size_t next = 0, before = 0;
    };

    void push(std::vector<Level>& levels, int fd, const std::string& name, const fs::path& shown) {
        Level level;
        level.name = name;
        level.shown = shown;
        level.before = problems.size();
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            level.dev = st.st_dev;
            level.ino = st.st_ino;
            level.names = listing(fd, shown);
        } else {
            problem(errno, shown);
        }
        levels.push_back(std::move(level));
    }

    // The folder `name` of `dirfd`, opened to be emptied; none where there is nothing to enter: a
    // file is removed at once, and a folder on another volume or that a category measures apart
    // is left, said.
    Fd enter(int dirfd, const std::string& name, const fs::path& shown, bool top) {
        Fd fd(::openat(dirfd, name.c_str(), kDirFlags));
        if (!fd) {
            int err = errno;
            if (err == ENOTDIR || err == ELOOP) {
                unlink_file(dirfd, name, shown);
                return {};
            }
            if (err == ENOENT) return {};
            if (err == EACCES || err == EPERM) {
                // A folder its owner may not read: give the owner access to this one folder.
                if (make_writable_at(dirfd, name.c_str(), device) == 0)
                    fd = Fd(::openat(dirfd, name.c_str(), kDirFlags));
                if (!fd) err = errno;
            }
            if (!fd) {
                problem(err, shown);
                return {};
            }
        }
        const auto here = where_at(fd.get(), "");
        if (!here) {
            problem(errno, shown);
            return {};
        }
        if (!here->same(device)) {
            problems.push_back(text(shown) + " is another volume; left alone.");
            return {};
        }
        if (!top && keep.count(walk::PathSet::normal(shown.native()))) {
            problems.push_back(text(shown) + " is measured as a separate item or category; left alone.");
            return {};
        }
        return fd;
    }

    // Removes the folder `level` stood for, emptied, from `dirfd`.
    void remove_emptied(int dirfd, const Level& level) {
        const char* name = level.name.c_str();
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return;
        int err = errno;
        if (err == ENOENT) return;
        if (err == EACCES || err == EPERM) {
            if (make_writable_fd(dirfd, device) == 0 && ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return;
            err = errno;
        }
        // What kept the folder from going has been reported already.
        if ((err == ENOTEMPTY || err == EEXIST) && problems.size() > level.before) return;
        problem(err, level.shown);
    }

    // The names in a folder; none, said, when it can't be listed even once its owner may read it.
    std::vector<std::string> listing(int fd, const fs::path& shown) {
        auto names = list_names(fd);
        if (!names && names.error() == EACCES && make_writable_fd(fd, device) == 0) names = list_names(fd);
        if (names) return std::move(*names);
        problem(names.error(), shown);
        return {};
    }

    void unlink_file(int dirfd, const std::string& name, const fs::path& shown) {
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) return;
        int err = errno;
        if (err == ENOENT) return;
        if (err == EACCES || err == EPERM) {
            if (make_writable_fd(dirfd, device) == 0 && ::unlinkat(dirfd, name.c_str(), 0) == 0) return;
            err = errno == 0 ? err : errno;
            if (err == ENOENT) return;
        }
        problem(err, shown);
    }
};

// The folder that holds `path`, opened without following links, and the item's name.
struct Place {
    Fd parent;
    std::string name;
};

Result<Place> place_of(const fs::path& path) {
    const fs::path name = path.filename();
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") return fail(io(EINVAL, path));
    auto parent = open_dir_path(path.parent_path());
    if (!parent) return fail(io(parent.error(), path.parent_path()));
    return Place{std::move(*parent), name.native()};
}

// The item's volume, which must be its folder's: an item that is itself a
// mount point is another volume.
Result<Where> item_where(const Place& place, const fs::path& path) {
    const auto parent = where_at(place.parent.get(), "");
    const auto item = where_at(place.parent.get(), place.name.c_str());
    if (!parent || !item) return fail(io(errno, path));
    if (!parent->same(*item)) return fail(error::Error::io(text(path) + " is another volume; left alone."));
    return *item;
}

bool inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    while (i != inner.end() && i->empty()) ++i;
    return i != inner.end();
}

// The claimed folders, as given and as resolved, in the removal's normal form.
KeepSet keep_set(const std::vector<fs::path>& claimed) {
    KeepSet keep;
    for (const auto& p : claimed) {
        keep.insert(walk::PathSet::normal(p.native()));
        std::error_code ec;
        const fs::path parent = fs::canonical(p.parent_path(), ec);
        if (!ec) keep.insert(walk::PathSet::normal((parent / p.filename()).native()));
    }
    return keep;
}

// A claimed folder that lies inside the item and exists, or none.
std::optional<fs::path> nested_claim(const fs::path& item, const KeepSet& keep) {
    for (const auto& k : keep) {
        const fs::path p(k);
        if (inside(p, item) && lstat_of(p)) return p;
    }
    return std::nullopt;
}

// A desktop Trash keeps, beside its "files" folder, an "info" folder with a
// record "{name}.trashinfo" of each item. The record of an item that lies
// directly in such a folder of the category's roots, or none.
std::optional<fs::path> trash_record(const fs::path& item, const std::vector<RootPath>& roots) {
    const fs::path folder = item.parent_path();
    if (folder.filename() != "files") return std::nullopt;
    for (const auto& root : roots) {
        std::error_code ec;
        if (fs::canonical(root.path, ec) == folder && !ec)
            return folder.parent_path() / "info" / (item.filename().native() + ".trashinfo");
    }
    return std::nullopt;
}

// Removes a trashed item with its record, never one without the other. The
// record is first renamed aside, which fails exactly when it couldn't be
// removed; it is put back when the item couldn't go whole, and removed once
// the item is gone.
zelvar::Status remove_trashed(const fs::path& item, const fs::path& record, const KeepSet& keep) {
    const fs::path info_dir = record.parent_path();
    auto info = open_dir_path(info_dir);
    if (!info) {
        if (info.error() == ENOENT) return remove_tree_checked(item, keep);  // this Trash keeps no records
        return fail(io(info.error(), info_dir));
    }
    const std::string name = record.filename().native();
    struct stat st {};
    if (::fstatat(info->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return remove_tree_checked(item, keep);
    const std::string aside = "." + name + ".removing";
    if (::renameat2(info->get(), name.c_str(), info->get(), aside.c_str(), RENAME_NOREPLACE) != 0)
        return fail(io(errno, record));
    auto removed = remove_tree_checked(item, keep);
    if (!removed) {
        ::renameat2(info->get(), aside.c_str(), info->get(), name.c_str(), RENAME_NOREPLACE);
        return removed;
    }
    ::unlinkat(info->get(), aside.c_str(), 0);
    return {};
}

// Moves an item (a link itself, never what it points at) to the Trash; where it went there is not
// needed. Nothing is deleted or copied: where no trash of the item's own file system takes it, the
// item stays and the clean says why. Only a whole path is handed on: an empty one would stand for
// the working folder.
zelvar::Status move_to_trash(const fs::path& path, const platform::os::TrashPlace& place) {
    const std::string shown = json::sanitize_utf8(path.native());
    if (!path.is_absolute()) return fail(error::Error::invalid_argument(shown + " isn't a valid path"));
    const platform::os::TrashOutcome out = platform::os::trash_item(path.native(), place);
    if (out.ok) return {};
    std::string why = json::sanitize_utf8(out.description);
    if (why.empty()) why = shown + " couldn't be moved to the Trash";
    return fail(error::Error::io(std::move(why)));
}

// What the clean says of an item it was asked to remove that no clean takes.
error::Error refusal(const fs::path& path, Keeper keeper) {
    const char* whose = keeper == Keeper::System    ? " is the system\u2019s"
                        : keeper == Keeper::Person  ? " is one of your own folders"
                        : keeper == Keeper::Account ? " belongs to another account"
                        : keeper == Keeper::Volume  ? " is on another disk or volume"
                        : keeper == Keeper::Holds   ? " holds another disk or volume"
                        : keeper == Keeper::HoldsHalvora ? " holds Halvora\u2019s own data and settings"
                                                    : " is Halvora\u2019s own";
    return error::Error::permission_denied(text(path) + whose + ": Halvora never removes it.");
}

// A base folder the measurement left alone, when the request asks for it by name, or asks for the
// whole category while nothing else in it can go: the clean says why, as the category does.
std::optional<error::Error> left_alone(const Measured& m, const CleanRequest& request, const catalog::Places& at) {
    for (const auto* aside : {&at.cache_aside, &at.data_aside}) {
        if (!*aside) continue;
        const std::string id = path_text((*aside)->path);
        const auto& items = m.category.items;
        if (std::none_of(items.begin(), items.end(), [&](const Item& i) { return i.id == id; })) continue;
        const bool named = std::find(request.items.begin(), request.items.end(), id) != request.items.end();
        if (named || (request.items.empty() && !m.category.clean))
            return error::Error::permission_denied((*aside)->reason);
    }
    return std::nullopt;
}

std::string plural(std::uint64_t n, std::string_view noun) {
    return with_unit(std::to_string(n), std::string(noun) + (n == 1 ? "" : "s"));
}

// What the clean says after the path of an item it left because it holds another mount: where
// that mount is, so the person knows which disk kept it.
std::string held_back_words(const HeldByMount& held) {
    if (held.mount.empty()) return " holds another disk or volume; left alone.";
    if (held.mounts <= 1) return " holds another disk or volume, mounted at " + held.mount + "; left alone.";
    return " holds other disks or volumes, mounted at " + held.mount + " and " + plural(held.mounts - 1, "more place") +
           "; left alone.";
}

// Where the mount `path` lies on is mounted: the highest folder above it on the same mount.
std::string mount_point_of(const fs::path& path) {
    const auto here = platform::os::mount_place(path);
    fs::path at = path;
    while (here && at.has_relative_path()) {
        const auto up = platform::os::mount_place(at.parent_path());
        if (!up || !up->same(*here)) break;
        at = at.parent_path();
    }
    return text(at);
}

}  // namespace

error::Error io(int err, const fs::path& path) { return error::Error::from_errno(err, text(path)); }

zelvar::Status remove_tree_checked(const fs::path& path, const KeepSet& keep) {
    ZV_TRY_ASSIGN(Place place, place_of(path));
    struct stat st {};
    if (::fstatat(place.parent.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(io(errno, path));
    ZV_TRY_ASSIGN(Where where, item_where(place, path));
    if (S_ISDIR(st.st_mode)) (void)make_writable_at(place.parent.get(), place.name.c_str(), where);
    std::vector<std::string> problems;
    Remover r{where, keep, problems};
    r.remove_entry(place.parent.get(), place.name, path, true);
    return summarize(problems);
}

zelvar::Status delete_contents(const fs::path& path, const KeepSet& keep) {
    ZV_TRY_ASSIGN(Place place, place_of(path));
    struct stat st {};
    if (::fstatat(place.parent.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(io(errno, path));
    if (S_ISLNK(st.st_mode)) return fail(error::Error::permission_denied(text(path) + " is a link; left alone."));
    if (!S_ISDIR(st.st_mode)) return remove_tree_checked(path, keep);
    ZV_TRY_ASSIGN(Where where, item_where(place, path));
    Fd fd(::openat(place.parent.get(), place.name.c_str(), kDirFlags));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail(error::Error::permission_denied(text(path) + " is a link; left alone."));
        return fail(io(errno, path));
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return fail(io(errno, path));
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return fail(error::Error::io(text(path) + " changed while it was being cleaned; left alone."));
    auto names = list_names(fd.get());
    if (!names) return fail(io(names.error(), path));
    std::vector<std::string> problems;
    Remover r{where, keep, problems};
    for (const auto& n : *names) {
        struct stat est {};
        if (::fstatat(fd.get(), n.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode))
            (void)make_writable_at(fd.get(), n.c_str(), where);
        r.remove_entry(fd.get(), n, path / n, false);
    }
    return summarize(problems);
}

zelvar::Status trash_checked(const fs::path& path, const KeepSet& keep, const platform::os::TrashPlace& trash) {
    // The item must still be where the guard found it: no folder on the way
    // swapped for a link, and no other volume.
    ZV_TRY_ASSIGN(Place place, place_of(path));
    struct stat st {};
    if (::fstatat(place.parent.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(io(errno, path));
    ZV_TRY(item_where(place, path));
    if (S_ISDIR(st.st_mode))
        if (auto nested = nested_claim(path, keep))
            return fail(error::Error::permission_denied(text(*nested) +
                                                        " is measured as a separate item or category; left alone."));
    return move_to_trash(path, trash);
}

zelvar::Status make_writable(const fs::path& path) {
    auto st = lstat_of(path);
    if (!st) return fail(io(errno, path));
    if (S_ISLNK(st->st_mode)) return {};
    Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(io(errno, path));
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return fail(io(errno, path));
    if (S_ISLNK(now.st_mode)) return {};
    if (chmod_fd(fd.get(), (now.st_mode & 07777) | 0700) != 0) return fail(io(errno, path));
    return {};
}

zelvar::Status summarize(const std::vector<std::string>& problems) {
    if (problems.empty()) return {};
    if (problems.size() == 1) return fail(error::Error::io(problems.front()));
    return fail(error::Error::io(problems.front() + " (" + std::to_string(problems.size() - 1) +
                                 " more couldn\u2019t be removed)"));
}

zelvar::Status run_tool(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
    if (command.empty()) return fail(error::Error::tool("No tool cleans this"));
    const std::string& program = command.front();
    platform::RunOptions options;
    options.errors = platform::ErrorStream::separate;
    options.timeout = limit;
    options.max_output = 64 * 1024;  // only the start of what it says is shown
    const platform::RunResult r =
        platform::run_process(program, std::vector<std::string>(command.begin() + 1, command.end()), options);
    if (!r.started)
        return fail(error::Error::tool(program + " couldn\u2019t run: " + error::os_error_text(r.spawn_error)));
    if (r.timed_out) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return fail(error::Error::tool(program + " didn\u2019t finish within " + std::to_string(secs) +
                                       " seconds and was stopped."));
    }
    if (r.exit_status == 0) return {};
    const std::string said(trim(json::sanitize_utf8(r.err.empty() ? r.out : r.err)));
    if (!said.empty()) return fail(error::Error::tool(said));
    std::string joined;
    for (const auto& a : command) joined += (joined.empty() ? "" : " ") + a;
    const std::string how =
        r.signal == 0 ? "exit status: " + std::to_string(r.exit_status) : "signal: " + std::to_string(r.signal);
    return fail(error::Error::tool(joined + " failed (" + how + ")"));
}

std::uint64_t free_space(const std::string& home) {
    auto info = volume::volume_info(home);
    return info ? info->available : 0;
}

std::string clean_message(const CleanResult& r, bool size_known, std::size_t chosen) {
    std::string m;
    if (r.moved_to_trash)
        m = "Moved " + plural(r.cleaned, "item") + " (" + volume::fmt_bytes(r.in_trash) +
            ") to the Trash. Empty the Trash to free the space.";
    else if (r.cleaned == 0 && !(size_known && r.freed > 0))
        m = "Nothing was removed.";  // items that went only in part still freed what went
    else if (size_known && r.freed > 0)
        m = "Freed " + volume::fmt_bytes(r.freed) + ".";
    else if (r.free_space_change <= 0)
        m = "Removed " + plural(r.cleaned, "item") + ".";
    else
        m = "Done. The disk has " + volume::fmt_bytes(static_cast<std::uint64_t>(r.free_space_change)) +
            " more free space.";
    if (!r.failures.empty())
        m += " " + std::to_string(r.failures.size()) + " of " + std::to_string(chosen) + " couldn\u2019t be removed.";
    return m;
}

// ---------------------------------------------------------------- the clean

Result<CleanResult> Storage::clean(const CleanRequest& request) const {
    return fixture_ ? clean_fixture(request) : clean_real(request);
}

Result<CleanResult> Storage::clean_real(const CleanRequest& request) const {
    const probe::Facts facts = probes_ ? probe::gather() : probe::Facts{};
    const catalog::Context ctx = context(*this, facts, reads_every_folder_.value_or(false));
    Claims claims;
    auto measured = measure_categories(ctx, threads_, request.category, nullptr, &claims);
    if (measured.empty())
        return fail(error::Error::not_found("No category \u201c" + std::string(request.category.word()) + "\u201d"));
    const Measured& m = measured.front();
    const Guards guards = guards_of(ctx);
    if (auto why = left_alone(m, request, guards.at)) return fail(std::move(*why));
    const catalog::Row* row = catalog::find_row(m.category.id);
    if (!row) return fail(error::Error::internal("catalog id " + std::string(m.category.id.word())));
    // A clean leaves each item it would have taken that now holds a mount (one mounted since the
    // report offered it), takes the rest and names the one it left, whether it cleans the whole
    // category or the items named. So it does with an item named that now lies on another mount
    // (one mounted on it, or on a folder above it): only one offered on the home's own is named.
    const auto held_by = [&](const std::string& id) -> const HeldByMount* {
        for (const auto& h : m.holding_mounts)
            if (h.item == id) return &h;
        return nullptr;
    };
    std::vector<std::pair<const Item*, std::string>> held_back;
    const bool whole = request.items.empty() && row->method && !row->per_item && m.category.safety != Safety::Review &&
                       m.category.safety != Safety::System;
    for (const auto& item : m.category.items) {
        const bool named = std::find(request.items.begin(), request.items.end(), item.id) != request.items.end();
        if (const HeldByMount* held = whole || named ? held_by(item.id) : nullptr)
            held_back.emplace_back(&item, item.path.value_or(item.title) + held_back_words(*held));
        else if (named && !item.cleanable && item.path && kept_by(*item.path, ctx, guards) == Keeper::Volume)
            held_back.emplace_back(&item, *item.path + " is on another disk or volume, mounted at " +
                                              mount_point_of(*item.path) + "; left alone.");
    }
    std::vector<std::string> named = request.items;
    std::erase_if(named, [&](const std::string& id) {
        return std::any_of(held_back.begin(), held_back.end(), [&](const auto& h) { return h.first->id == id; });
    });
    std::vector<Item> chosen;
    if (request.items.empty() || !named.empty()) {
        // Named, every other item must go as usual; whole, it is enough that one did.
        auto picked = choose(m.category, named);
        if (!picked && (!request.items.empty() || held_back.empty())) return fail(std::move(picked).error());
        if (picked) chosen = std::move(*picked);
    }
    if (!row->method) return fail(error::Error::internal("catalog id " + std::string(m.category.id.word())));
    const CleanMethod method = *row->method;
    const KeepSet keep = keep_set(claims.paths);
    // The Trash the person's data folder holds, whatever XDG_DATA_HOME or HOME say; without one, the
    // Trash at the top of each item's own file system.
    platform::os::TrashPlace trash_place = platform::os::TrashPlace::current_user();
    trash_place.home_trash = guards.at.data.empty() ? std::string() : (guards.at.data / "Trash").native();

    const std::uint64_t free_before = free_space(home_);
    CleanResult result;
    result.category = request.category;
    std::set<std::vector<std::string>> ran;
    std::vector<bool> failed(chosen.size(), false);

    auto run_once = [&](const std::vector<std::string>& command) -> zelvar::Status {
        if (!ran.insert(command).second) return {};
        return run_tool(command);
    };
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Item& item = chosen[i];
        zelvar::Status outcome;
        if (!item.command.empty()) {
            outcome = run_once(item.command);
        } else if (method == CleanMethod::Tool) {
            const std::vector<std::string>* command = nullptr;
            for (const auto& other : m.category.items)
                if (!other.command.empty()) {
                    command = &other.command;
                    break;
                }
            outcome =
                command ? run_once(*command) : zelvar::Status(fail(error::Error::unsupported("No tool cleans this")));
        } else if (!item.path) {
            outcome = fail(error::Error::unsupported("Nothing to remove"));
        } else if (auto resolved = guard(*item.path, m.roots); !resolved) {
            outcome = fail(std::move(resolved).error());
        } else if (const Keeper keeper = std::max(kept_by(*item.path, ctx, guards), kept_by(*resolved, ctx, guards));
                   keeper != Keeper::None) {
            outcome = fail(refusal(*item.path, keeper));
        } else if (method == CleanMethod::DeleteItems) {
            auto record = row->traits.trash ? trash_record(*resolved, m.roots) : std::nullopt;
            outcome = record ? remove_trashed(*resolved, *record, keep) : remove_tree_checked(*resolved, keep);
        } else if (method == CleanMethod::DeleteContents) {
            outcome = delete_contents(*resolved, keep);
        } else {
            outcome = trash_checked(*resolved, keep, trash_place);
        }
        if (outcome) {
            ++result.cleaned;
        } else {
            failed[i] = true;
            result.failures.push_back({item.title, outcome.error().message()});
        }
    }

    for (const auto& [item, words] : held_back) result.failures.push_back({item->title, words});

    auto again = measure_categories(ctx, threads_, request.category, nullptr, nullptr);
    const std::uint64_t before = m.category.size;
    if (!again.empty()) {
        result.after = std::move(again.front().category);
        result.freed = before > result.after->size ? before - result.after->size : 0;
    } else {
        result.freed = before;
    }
    const std::uint64_t free_after = free_space(home_);
    result.free_space_change = static_cast<std::int64_t>(free_after) - static_cast<std::int64_t>(free_before);
    result.moved_to_trash = method == CleanMethod::TrashItems && result.cleaned > 0;
    if (result.moved_to_trash)
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (!failed[i]) result.in_trash += chosen[i].size;
    result.message = clean_message(result, m.category.size_known, chosen.size() + held_back.size());
    return result;
}

Result<CleanResult> Storage::clean_fixture(const CleanRequest& request) const {
    std::lock_guard lock(fixture_->lock);
    StorageReport& report = fixture_->report;
    auto found = std::find_if(report.categories.begin(), report.categories.end(),
                              [&](const Category& c) { return c.id == request.category; });
    if (found == report.categories.end())
        return fail(error::Error::not_found("No category \u201c" + std::string(request.category.word()) + "\u201d"));
    ZV_TRY_ASSIGN(std::vector<Item> chosen, choose(*found, request.items));
    Category& c = *found;
    const bool size_known_before = c.size_known;
    const CleanMethod method = c.clean->method;
    std::uint64_t chosen_size = 0;
    for (const auto& i : chosen) chosen_size += i.size;
    auto is_chosen = [&](const Item& item) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const Item& ch) { return ch.id == item.id; });
    };
    if (method == CleanMethod::DeleteContents) {
        for (auto& item : c.items)
            if (is_chosen(item)) item.size = item.reclaimable = item.files = 0;
        std::erase_if(c.items, [](const Item& i) { return i.size == 0 && i.size_known; });
    } else {
        std::erase_if(c.items, is_chosen);
    }
    c.size = c.reclaimable = 0;
    for (const auto& i : c.items) {
        c.size += i.size;
        c.reclaimable += i.reclaimable;
    }
    c.item_count = c.items.size();
    count_cleanable(c);
    if (std::none_of(c.items.begin(), c.items.end(), [](const Item& i) { return i.cleanable; })) c.clean.reset();

    CleanResult result;
    result.category = request.category;
    result.after = c;
    if (method == CleanMethod::TrashItems) {
        result.moved_to_trash = true;
        result.in_trash = chosen_size;
        const catalog::Row& trash_row = catalog::trash_row();
        auto trash = std::find_if(report.categories.begin(), report.categories.end(),
                                  [&](const Category& k) { return k.id == trash_row.id; });
        if (trash == report.categories.end() || trash->status != Status::Unreadable) {
            if (trash == report.categories.end()) {
                Category t;
                t.id = trash_row.id;
                report.categories.push_back(std::move(t));
                trash = std::prev(report.categories.end());
            }
            // Completed again below, the size is the sum of what the Trash now holds.
            trash->size = 0;
            for (const auto& item : chosen) {
                Item copy = item;
                copy.id = recorded::trashed_path(item.title);
                copy.path = copy.id;
                copy.note.reset();
                copy.cleanable = true;
                trash->items.push_back(std::move(copy));
            }
            StorageReport one;
            one.categories = {std::move(*trash)};
            *trash = std::move(fixture_report(std::move(one)).categories.front());
        }
    } else {
        result.freed = chosen_size;
        result.free_space_change = static_cast<std::int64_t>(chosen_size);
    }
    result.cleaned = chosen.size();
    result.message = clean_message(result, size_known_before, chosen.size());

    for (auto it = report.categories.begin(); it != report.categories.end();) {
        if (it->items.empty()) {
            report.not_found.push_back({it->id, it->title});
            it = report.categories.erase(it);
        } else {
            ++it;
        }
    }
    finish(report);
    return result;
}

}  // namespace zelvar::storage
