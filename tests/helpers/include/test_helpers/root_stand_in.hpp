// SPDX-License-Identifier: GPL-3.0-or-later
// For tests of a program we started that runs as root and can no longer be signalled, as one
// pkexec has authenticated: a setuid-root stand-in for pkexec in a folder of root's alone, for a
// part of the test run as a user who isn't root (in_child). Only root can set it up; elsewhere the
// tests that need it skip, saying why.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_helpers/child_process.hpp"
#include "posix/process.hpp"
#include "test_helpers/paths.hpp"

namespace zelvar::testing {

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
        std::filesystem::copy_file(zelvar::testing::root_stand_in(), pkexec_);
        EXPECT_EQ(::chown(pkexec_.c_str(), 0, 0), 0) << pkexec_;
        ::chmod(pkexec_.c_str(), 04755);
        const std::string who = script("whoami", "id -u\n");
        const auto seen = in_child(
            [&] {
                return platform::run_process(pkexec_, {"--disable-internal-agent", who}).out;
            },
            true, false);
        if (seen != "0\n") why_not_ = "the stand-in didn't become root here (a nosuid mount?): " + seen.value_or("");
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
