// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "os/mount_place.hpp"
#include "os/sysfs.hpp"

namespace zelvar::platform::os {

TrashPlace TrashPlace::current_user() {
    TrashPlace p;
    p.uid = ::getuid();
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        p.home_trash = std::string(x) + "/Trash";
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        p.home_trash = std::string(h) + "/.local/share/Trash";
    return p;
}

namespace {

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return path;
    std::string cwd = buf;
    return cwd == "/" ? "/" + path : cwd + "/" + path;
}

// Creates a folder and its missing parents with owner-only access.
bool make_dirs(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = dirname_of(dir);
    if (parent != dir && !make_dirs(parent)) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Whether the folder `dir` (followed where it is a link) lies on the mount `item` lies on: only
// there can the item be renamed into it.
bool on_mount(const std::string& dir, const MountPlace& item) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const auto place = mount_place(dir + "/.");
    return place && place->same(item);
}

// The highest folder above `dir` that is still on the item's mount.
std::string top_dir(std::string dir, const MountPlace& item) {
    while (dir != "/") {
        const std::string up = dirname_of(dir);
        if (!on_mount(up, item)) break;
        dir = up;
    }
    return dir;
}

std::string percent_encode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A trash folder on the item's mount that accepts it, or empty; `top` receives the top of the
// mount when the trash is kept there.
std::string trash_for(const std::string& item_dir, const MountPlace& item, const TrashPlace& place, std::string& top) {
    if (!place.home_trash.empty()) {
        // The home trash counts when the folder that will hold it is on the item's mount.
        std::string probe = place.home_trash;
        struct stat st {};
        while (probe != "/" && ::stat(probe.c_str(), &st) != 0) probe = dirname_of(probe);
        if (on_mount(probe, item) && make_dirs(place.home_trash)) return place.home_trash;
    }
    top = top_dir(item_dir, item);
    const std::string base = top == "/" ? "" : top;
    // An administrator-made shared trash: a real sticky folder, not a link.
    struct stat st {};
    const std::string shared = base + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string mine = shared + "/" + std::to_string(place.uid);
        if (make_dirs(mine) && on_mount(mine, item)) return mine;
    }
    const std::string own = base + "/.Trash-" + std::to_string(place.uid);
    if (::lstat(own.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != place.uid) return {};
    } else if (::mkdir(own.c_str(), 0700) != 0) {
        return {};
    }
    if (!on_mount(own, item)) return {};
    return own;
}

std::string quoted_name(const std::string& path) { return "\u201c" + basename_of(path) + "\u201d"; }

}  // namespace

TrashOutcome trash_item(const std::string& path, const TrashPlace& place) {
    TrashOutcome out;
    // An empty path would stand for the working folder, and a NUL would cut the path short.
    if (path.empty() || path.find('\0') != std::string::npos) return out;
    std::string abs = absolute(path);
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    struct stat st {};
    if (::lstat(abs.c_str(), &st) != 0) {
        if (errno == ENOENT)
            out.description = quoted_name(abs) + " couldn't be moved to the Trash because it doesn't exist.";
        return out;
    }
    if (abs == "/") return out;
    const std::string item_dir = dirname_of(abs);
    const auto item = mount_place(abs);
    if (!item || !on_mount(item_dir, *item)) return out;  // a mount point itself cannot be moved
    std::string top;
    const std::string trash = trash_for(item_dir, *item, place, top);
    if (trash.empty()) return out;
    const std::string files = trash + "/files", info = trash + "/info";
    if (!make_dirs(files) || !make_dirs(info)) return out;
    if (abs == trash || abs.starts_with(trash + "/")) return out;

    // Where the item came from: absolute for the home trash, relative to the
    // top of the file system for a trash kept there.
    std::string origin = abs;
    if (!top.empty() && top != "/" && abs.starts_with(top + "/")) origin = abs.substr(top.size() + 1);
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm lt {};
    ::localtime_r(&now, &lt);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &lt);
    const std::string record = "[Trash Info]\nPath=" + percent_encode(origin) + "\nDeletionDate=" + when + "\n";

    const std::string name = basename_of(abs);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : stem + " " + std::to_string(n) + ext;
        const std::string info_path = info + "/" + candidate + ".trashinfo";
        const std::string target = files + "/" + candidate;
        struct stat taken {};
        if (::lstat(target.c_str(), &taken) == 0) continue;
        // Claiming the info file exclusively reserves the name.
        const int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return out;
        }
        bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        written = ::fsync(fd) == 0 && written;
        ::close(fd);
        if (!written) {
            ::unlink(info_path.c_str());
            return out;
        }
        if (::rename(abs.c_str(), target.c_str()) != 0) {
            const int err = errno;
            ::unlink(info_path.c_str());
            if (err == EACCES || err == EPERM)
                out.description =
                    quoted_name(abs) + " couldn't be moved to the Trash because you don't have permission to access it.";
            else if (err == EXDEV)  // a folder of an overlay's lower layer, where the overlay can't move one
                out.description =
                    quoted_name(abs) + " couldn't be moved to the Trash because its file system can't move it there.";
            return out;
        }
        out.ok = true;
        out.new_path = target;
        return out;
    }
    return out;
}

}  // namespace zelvar::platform::os
