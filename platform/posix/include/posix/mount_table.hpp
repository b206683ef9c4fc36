// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table's text (/proc/<pid>/mountinfo), read line by line: the one reader of it, for the
// engine's mounts and for the file-system check that runs as root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvar::platform::posix {

// One line of the mount table (/proc/<pid>/mountinfo), with the escapes
// (\040 and the like) decoded.
struct MountLine {
    std::string dev_numbers;  // "major:minor"
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mount_point;
    std::string options;
    std::string fstype;
    std::string source;
    std::string super_options;
};
// False for a malformed line.
bool parse_mountinfo_line(std::string_view line, MountLine& out);
// Every well-formed line of a mount table's text, in table order.
std::vector<MountLine> parse_mountinfo(std::string_view text);
// Decodes the \NNN octal escapes the kernel puts in mount table fields; a
// backslash without three octal digits stays as it is.
std::string unescape_mount_field(std::string_view field);

}  // namespace zelvar::platform::posix
