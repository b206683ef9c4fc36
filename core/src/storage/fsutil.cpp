// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/fsutil.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/json.hpp"
#include "storage/walk.hpp"

namespace zelvar::storage {

// Path and folder helpers over the POSIX calls: text for display, a test for being inside a
// folder, resolving a path without following its last name, and sorted listings. Only the display
// text goes through UTF-8 sanitizing; names read from disk keep their raw bytes, so the paths
// built from them still open the right file. Failures come back as values, an errno number or an
// empty optional. The listing opens a folder and passes the handle to the name reader, which
// closes it.
std::string path_text(const std::filesystem::path& p) { return json::sanitize_utf8(p.native()); }

// Both sides are normalised first, then compared as text. A folder counts as within itself.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::string p = walk::PathSet::normal(path.native());
    const std::string f = walk::PathSet::normal(folder.native());
    // Without this, an empty folder would hold every absolute path, since any text starts with the
    // empty one and the character at index 0 is a slash.
    if (f.empty()) return false;
    // Root already ends in the slash that the test below looks for after the prefix: in "/home"
    // the character at index 1 is "h", so root needs its own answer.
    if (f == "/") return !p.empty() && p.front() == '/';
    // The slash check keeps siblings apart. For the folder "/home/alex" (10 characters),
    // "/home/alex/.cache" has a slash at index 10 and is inside, while "/home/alexis" has "i"
    // there and is not.
    return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

// Resolves symbolic links in the parent folders but leaves the last name as it is, so a path
// naming a link still means the link and not its target. If /home links to /data/home,
// "/home/alex/x" becomes "/data/home/alex/x" even when x is itself a link.
std::filesystem::path resolved_path(const std::filesystem::path& path) {
    // A trailing slash leaves a path with no file name, so "/home/alex/" is cut back to
    // "/home/alex". The loop stops at "/", which has no relative part left.
    std::filesystem::path normal = path.lexically_normal();
    while (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    const std::filesystem::path name = normal.filename();
    // Nothing to split into parent and name here: root, a bare relative name, or a path ending in
    // dots comes back merely normalised.
    if (name.empty() || name == "." || name == ".." || !normal.has_parent_path()) return normal;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::canonical(normal.parent_path(), ec);
    // canonical fails when the parent doesn't exist or can't be reached; the normalised path is
    // then the answer, so callers get no sign that links were left unresolved.
    return ec ? normal : parent / name;
}

// Describes a link itself, not what it points to. Every failure, a missing file or a refused one,
// gives the same empty result.
std::optional<struct stat> lstat_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Takes over the handle: it is closed on success and on failure, so the caller must not use or
// close it afterwards.
Expected<std::vector<std::string>, int> read_names(DIR* dir) {
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before every call because the work in the loop may have set it.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Saved before closedir, which may change errno.
    const int err = errno;
    ::closedir(dir);
    // A read that breaks off midway gives the error alone; the names gathered so far are dropped
    // rather than passed off as the whole folder.
    if (err != 0) return fail(err);
    // readdir promises no order. Sorting by bytes makes listings repeatable, with "B" ahead of
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the folder joined with each name, so a relative folder yields relative paths. An empty
// folder is an empty list, not an error.
Expected<std::vector<std::filesystem::path>, int> sorted_entries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail(errno);
    auto names = read_names(dir);
    // No closedir is needed on this way out, as read_names has already closed the handle.
    if (!names) return fail(names.error());
    std::vector<std::filesystem::path> out;
    out.reserve(names->size());
    for (auto& n : *names) out.push_back(folder / n);
    return out;
}

}  // namespace zelvar::storage
