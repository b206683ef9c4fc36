// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the volume and drive-test tests: a scratch folder under
// /tmp (a real disk here) that is removed with everything in it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvar::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = "/tmp/zv-jobs-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl.data())) path_ = made;  // else empty: the test asserts
    }
    ~ScratchDir() {
        std::error_code ec;
        // Folders a test made unreadable must be opened up again to be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Names in the folder that look like test files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            auto n = e.path().filename().string();
            if (n.starts_with(".zelvar-")) out.push_back(n);
        }
        return out;
    }

private:
    std::string path_;
};

}  // namespace zelvar::testing
