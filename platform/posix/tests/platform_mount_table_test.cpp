// SPDX-License-Identifier: GPL-3.0-or-later
// An overlay's layers as the mount table names them: upper first, then the lower ones in order,
// every escape undone, and nothing that names no folder of this process's taken for a layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix/mount_table.hpp"

namespace platform_mount_table_test {

using zelvar::platform::posix::overlay_layers;

TEST(PlatformMountTable, AnOverlaysLayersComeUpperFirstWithTheirEscapesUndone) {
    struct Case {
        const char* name;
        const char* super_options;  // as /proc/self/mountinfo holds them
        std::vector<std::string> layers;
    } cases[] = {
        {"upper and lower", "rw,lowerdir=/l,upperdir=/u/up,workdir=/u/w,uuid=on", {"/u/up", "/l"}},
        {"lower ones only, in order", "ro,lowerdir=/a:/b:/c", {"/a", "/b", "/c"}},
        // The mounter's backslash keeps a ':' or a ',' in a name; the table writes it as \134.
        {"a colon and a comma kept", R"(rw,lowerdir=/l\134:2:/m\134\0543,upperdir=/u\134:v)", {"/u:v", "/l:2", "/m,3"}},
        {"the table's own escapes", R"(rw,lowerdir=/a\040b,upperdir=/c\011d)", {"/c\td", "/a b"}},
        {"a colon in the upper folder separates nothing", "rw,upperdir=/u:v,lowerdir=/l", {"/u:v", "/l"}},
        {"data-only layers reached by no name", "ro,lowerdir=/a:/b::/data", {"/a", "/b"}},
        {"relative names, the mounter's", "rw,lowerdir=rel:/abs,upperdir=up,workdir=w", {"/abs"}},
        {"no layers", "rw,relatime", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlay_layers(c.super_options), c.layers);
    }
}

}  // namespace platform_mount_table_test
