// SPDX-License-Identifier: GPL-3.0-or-later
// Fake machine trees for the tests of the Linux platform layer: the committed
// machine fixture, and a writable copy of it to break in a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "test_helpers/jobs_test_util.hpp"
#include "os/sysfs.hpp"
#include "test_helpers/paths.hpp"

namespace zelvar::fake {

inline std::string machine_dir() { return std::string(zelvar::testing::fixtures_dir()) + "/linux/machine"; }

inline platform::os::Roots roots_at(const std::string& top) {
    platform::os::Roots r;
    r.sys = top + "/sys";
    r.udev = top + "/udev";
    r.mountinfo = top + "/mountinfo";
    r.dev = top + "/dev";
    r.proc_fs = top + "/proc/fs";
    r.statvfs = false;
    return r;
}

inline platform::os::Roots machine() { return roots_at(machine_dir()); }

// A temporary folder removed with the object.
using TempDir = zelvar::testing::ScratchDir;

// A copy of the machine fixture (symbolic links kept) to change in a test.
class MachineCopy : public TempDir {
public:
    MachineCopy() {
        std::filesystem::copy(machine_dir(), path(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    platform::os::Roots roots() const { return roots_at(path()); }
    void write(const std::string& rel, const std::string& text) const {
        std::ofstream(path() + "/" + rel, std::ios::binary | std::ios::trunc) << text;
    }
};

}  // namespace zelvar::fake
