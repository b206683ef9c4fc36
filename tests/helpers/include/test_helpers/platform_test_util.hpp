// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the Linux file layer's and the helper programs' tests: a scratch folder,
// whole-file reads and writes, and a watch for a path being opened.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zelvar::platform::test_util {

// A fresh folder under the temporary folder, removed with everything in it (even after its
// permissions were taken away).
class Folder {
public:
    Folder() {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("zv-platform-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) out.insert(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Watches a path for being opened or read (a link itself, not what it points to).
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_DONT_FOLLOW);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool opened() const {
        alignas(inotify_event) char buf[4096];
        return fd_ >= 0 && ::read(fd_, buf, sizeof buf) > 0;
    }

private:
    int fd_ = -1;
};

}  // namespace zelvar::platform::test_util
