// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the drive-test benchmarks: where they write, and dropping the
// page cache so a reader sees the disk, not memory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zelvar::bench {

// The folder the benchmarks work in: ZV_BENCH_DIR, else /var/tmp (a disk).
inline std::string work_folder() {
    const char* dir = std::getenv("ZV_BENCH_DIR");
    return dir && *dir ? dir : "/var/tmp";
}

// Writes back and drops the page cache; false when not allowed.
inline bool drop_caches() {
    ::sync();
    std::ofstream f("/proc/sys/vm/drop_caches");
    f << "3\n";
    f.flush();
    return static_cast<bool>(f);
}

}  // namespace zelvar::bench
