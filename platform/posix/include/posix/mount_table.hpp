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
// The folders an overlay's files come from, in the order it looks in them: its upper folder where
// it has one, then its lower ones, read from `super_options` as the table holds them (escaped).
// Each is named as its mounter named it, so it may name another folder here, or none: what is
// found there is to be checked against the overlay's own file. A relative name (a folder of the
// mounter's) is left out, as are the data-only layers after "::", which no name reaches.
std::vector<std::string> overlay_layers(std::string_view super_options);

}  // namespace zelvar::platform::posix
