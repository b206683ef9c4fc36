// For tests of a program we started that runs as root and can no longer be signalled, as one
// pkexec has authenticated: a setuid-root stand-in for pkexec in a folder of root's alone, and a
// way to run part of a test as a user who isn't root. Only root can set them up; elsewhere the
// tests that need them skip, saying why.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "linux/process.hpp"

namespace zelvar::testing {

// Runs `part` in a child process as the user nobody and gives back what it returned; a text
// beginning "failed:" when the child couldn't run it. The child shares nothing with this process
// afterwards: what it finds is handed back as text.
inline std::string as_nobody(const std::function<std::string()>& part) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return "failed: no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "failed: no child";
    if (pid == 0) {
        ::close(p[0]);
        std::string answer = "failed: couldn't become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0)
            answer = part();
        const char* at = answer.data();
        for (std::size_t left = answer.size(); left > 0;) {
            const ssize_t n = ::write(p[1], at, left);
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
        if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    ::close(p[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return answer;
}

// The stand-in, installed setuid root in a fresh folder that only root may change (and everyone
// may enter, so that nobody can run it), removed with the folder.
class RootStandIn {
public:
    RootStandIn() {
        if (::geteuid() != 0) {
            why_not_ = "not root: only root can install a setuid-root stand-in for pkexec";
            return;
        }
        char tmpl[] = "/tmp/zv-root-stand-in-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            why_not_ = "no temporary folder";
            return;
        }
        folder_ = tmpl;
        ::chmod(folder_.c_str(), 0755);
        pkexec_ = folder_ + "/pkexec";
        std::filesystem::copy_file(ZV_ROOT_STAND_IN, pkexec_);
        ::chown(pkexec_.c_str(), 0, 0);
        ::chmod(pkexec_.c_str(), 04755);
        const std::string who = script("whoami", "id -u\n");
        const std::string seen = as_nobody([&] {
            return platform::run_process(pkexec_, {"--disable-internal-agent", who}).out;
        });
        if (seen != "0\n") why_not_ = "the stand-in didn't become root here (a nosuid mount?): " + seen;
    }
    ~RootStandIn() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    RootStandIn(const RootStandIn&) = delete;
    RootStandIn& operator=(const RootStandIn&) = delete;

    bool ready() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    const std::string& pkexec() const { return pkexec_; }
    std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

    // A shell script `name` in the folder, which the stand-in runs as root.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = *this / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A file in the folder that everyone may read.
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = *this / name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0644);
        return path;
    }

private:
    std::string folder_, pkexec_, why_not_;
};

}  // namespace zelvar::testing
