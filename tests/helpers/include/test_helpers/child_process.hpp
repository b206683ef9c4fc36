// SPDX-License-Identifier: GPL-3.0-or-later
// Parts of a test run in a child process: as a user who isn't root, or with mounts of its own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace zelvar::testing {

// Runs `fn` in a child process and hands back what it printed to the pipe.
// With `unprivileged` the child drops to the "nobody" account (and no other group) first, so
// permission checks apply even when the tests run as root; with `own_mounts`
// it gets a mount namespace of its own. None when the setup is not possible.
template <class F>
inline std::optional<std::string> in_child(F&& fn, bool unprivileged, bool own_mounts) {
    int p[2];
    if (::pipe(p) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(p[0]);
        if (own_mounts &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            ::_exit(3);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const std::string out = fn();
        if (::write(p[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(4);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// In a child with mounts of its own: mounts on `target` an overlay of a tmpfs upper layer over the
// folder `folder`/lower, as a live session's or a container's root is (a disk below, memory
// above); the tmpfs is mounted on `folder`/upper, made where it isn't there. Each file but a folder
// reports the device of the layer it comes from, the folders the overlay's. False when it can't be
// made.
inline bool mount_overlay(const std::string& folder, const std::string& target) {
    const std::string upper = folder + "/upper";
    if ((::mkdir(upper.c_str(), 0755) != 0 && errno != EEXIST) || ::mount("tmpfs", upper.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        ::mkdir((upper + "/data").c_str(), 0755) != 0 || ::mkdir((upper + "/work").c_str(), 0755) != 0)
        return false;
    // Named from the folder, so that no comma or colon of where the test runs reaches the options.
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return false;
    const bool made = ::chdir(folder.c_str()) == 0 &&
                      ::mount("overlay", target.c_str(), "overlay", 0,
                              "lowerdir=lower,upperdir=upper/data,workdir=upper/work,xino=off") == 0;
    const bool back = ::fchdir(here) == 0;
    ::close(here);
    return made && back;
}

}  // namespace zelvar::testing
