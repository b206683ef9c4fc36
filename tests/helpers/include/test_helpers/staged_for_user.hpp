// SPDX-License-Identifier: GPL-3.0-or-later
// What a test runs or reads as another user, staged where that user may read it whatever the
// checkout's and the build's places (stage_for_user.sh beside this file says how), and removed
// with the object. Only root can stage for another user; elsewhere `path()` is empty.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "posix/process.hpp"
#include "test_helpers/paths.hpp"

namespace zelvar::testing {

class StagedForUser {
public:
    // Each of `paths` goes in under its own name.
    StagedForUser(const std::string& user, const std::vector<std::string>& paths) {
        if (::geteuid() != 0) return;
        std::vector<std::string> args{zelvar::testing::stage_for_user(), user};
        args.insert(args.end(), paths.begin(), paths.end());
        const auto r = platform::run_process("/bin/bash", args);
        if (r.started && !r.timed_out && r.exit_status == 0 && !r.out.empty() && r.out.back() == '\n')
            path_ = r.out.substr(0, r.out.size() - 1);
    }
    ~StagedForUser() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    StagedForUser(const StagedForUser&) = delete;
    StagedForUser& operator=(const StagedForUser&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace zelvar::testing
