// SPDX-License-Identifier: GPL-3.0-or-later
// The health helper's text: what `halvora-read-health` prints for the drives of one run, the top of
// the root helper's stack. The engine reads it back (devices/helper_pages.hpp); the helper never does.
//
// The text, ASCII, one line each, "\n" ending every line; one block for each drive asked for, in
// the order asked:
//
//     halvora-read-health 5 nvme /dev/nvme0 1          format 5, the kind, the device, the namespace
//     halvora-read-health 5 ata /dev/sda [if-awake]    format 5, the kind, the device
//     halvora-read-health 5 usb-nvme /dev/sdb ASMedia  format 5, the kind, the device, the bridge
//     <command> <result> <data> <registers> [<why>]    once for each command sent, in order
//     <ending>                                         how the drive's read ended
//
// <command> is one of the names in `kCommands`; <result> the command's return code as eight
// lower-case hexadecimal digits (00000000 for success); <data> the bytes that came, as lower-case
// hexadecimal pairs, or "-" for none: exactly the command's length when it succeeded (for the
// extended self-test log, the one page each line asked for), nothing when an NVMe command failed, and
// what came before the failure of an ATA command; <registers> the ATA
// registers the device returned, as seven hexadecimal pairs (error, count, LBA low, LBA mid, LBA
// high, device, status), or "-" for a command that asks for none.
// A drive behind a USB bridge ("usb-nvme") is read through the bridge family's tunnel, which the
// helper finds from sysfs and names at the end of the heading (there is none when it found none,
// and then no command was sent); each of its commands ends with <why>, what failed on the way
// through the tunnel ("-" for nothing, `usb_bridge::failure_word`).
// <ending> is "end" (the read was done), "gone" (the device isn't there), "refused" (it isn't a
// device the helper reads), "open-failed" (it is there and the helper's open of it failed: busy,
// an I/O error) or "out-of-time" (the helper's time ran out before the read was done; the commands
// sent until then come before it).
//
// For each drive it didn't read (every ending but "end"), and for a run it refused, the helper
// writes one line of why to its standard error: "halvora-read-health: <device> <why>" for a drive,
// "halvora-read-health: <why>" for the run.
//
// Format 3 added "open-failed" (format 2 said "gone" for any failed open). Format 4 reads the
// extended self-test log a page a line (format 3 read its first pages in one), and adds the tunnel
// failures "sata" and "unproven". Format 5 reads those pages newest first, after the first
// (health_read.hpp's `extended_log_order`), where format 4 read them from the first on. The application and the
// helper of one install are built together and always speak the same format; a heading of another
// format is a helper of another version.
#pragma once

#include <string>
#include <string_view>

#include "root/health_read.hpp"
#include "root/usb_bridge.hpp"

namespace zelvar::platform::root::pages {

inline constexpr std::string_view kHelperName = "halvora-read-health";
inline constexpr int kFormat = 5;

// The helper's exit statuses.
inline constexpr int kExitRead = 0;      // it printed a block for every drive asked for
inline constexpr int kExitRefused = 64;  // arguments outside the shapes it reads
inline constexpr int kExitNotRoot = 77;  // not started through pkexec

// The word that ends a drive's block.
std::string_view ending_word(Ending e);
// The ending a line is, or none.
std::optional<Ending> ending_named(std::string_view line);

// One drive's block of the text.
std::string print(const Recording& recording);

}  // namespace zelvar::platform::root::pages
