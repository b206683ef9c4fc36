// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/probe.hpp"

namespace storage_probe_test {

namespace fs = std::filesystem;
using namespace zelvar;
using namespace zelvar::storage::probe;

TEST(StorageProbe, SwapTable) {
    EXPECT_EQ(parse_swaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"), 0u);
    EXPECT_EQ(parse_swaps("Filename Type Size Used Priority\n"
                          "/swap\\040file file 1024 0 -2\n"
                          "/dev/vdb2 partition 2048 12 -3\n"),
              3072u * 1024);
    EXPECT_FALSE(parse_swaps(""));
    EXPECT_FALSE(parse_swaps("garbage"));
}

TEST(StorageProbe, FindToolInHomeFolders) {
    char tmpl[] = "/tmp/zv-probe-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const std::string name = "zv-tool-" + std::to_string(::getpid());
    EXPECT_FALSE(find_tool(name, home));
    // A folder of that name does not count; a file further down the list does.
    fs::create_directories(home / ".local/share/pnpm" / name);
    fs::create_directories(home / ".bun/bin");
    std::ofstream(home / ".bun/bin" / name) << "x";
    EXPECT_EQ(find_tool(name, home), home / ".bun/bin" / name);
    fs::create_directories(home / ".local/bin");
    fs::create_symlink(home / ".bun/bin" / name, home / ".local/bin" / name);
    EXPECT_EQ(find_tool(name, home), home / ".local/bin" / name);
    fs::remove_all(home);
}

// The swap total comes from the kernel wherever it lists its swap areas.
TEST(StorageProbe, GatherReadsTheKernelsSwap) {
    EXPECT_EQ(gather().swap.has_value(), fs::exists("/proc/swaps"));
}

}  // namespace storage_probe_test
