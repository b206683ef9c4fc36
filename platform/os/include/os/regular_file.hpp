// SPDX-License-Identifier: GPL-3.0-or-later
// Files of ours that we read whole, append to or replace: records, preferences, logs, results.
//
// Only a regular file is ever read or written. Files are opened without blocking and taken
// only when fstat(2) after the open says they are regular, so a pipe, device, socket or folder
// put in their place, directly or at the end of a link, never holds the caller and is never
// read or written. Reads stop at a cap, so a file that is larger than any we write, or that
// grows as it is read, can't take the memory. A file we replace is renamed over its path, which
// replaces a link there rather than writing through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar::platform::os {

struct FileRead {
    enum class Status {
        ok,
        missing,      // nothing at the path, or a link to nothing
        not_regular,  // a pipe, device, socket or folder (folder: `error` is EISDIR)
        too_large,    // more than the cap
        failed,       // the system refused (`error`)
    };
    Status status = Status::failed;
    int error = 0;
    std::string bytes;  // the whole file, when `ok`

    bool ok() const { return status == Status::ok; }
};

// Whether a read follows a link at the path to the file it names, or refuses it (`failed` with
// ELOOP): a root program reading a file in a folder another account could write refuses.
enum class Links { follow, refuse };

// The whole regular file at `path` when it holds at most `cap` bytes.
FileRead read_regular_file(const std::string& path, std::size_t cap, Links links = Links::follow);

// Appends `bytes` in one write to the regular file at `path`, made with `mode` when missing.
// A link at `path` is never followed (ELOOP); anything but a regular file is left alone
// (ENXIO for a pipe nobody reads, EISDIR for a folder, EINVAL for the rest). 0, or the errno.
int append_to_regular_file(const std::string& path, std::string_view bytes, mode_t mode);

// Writes `bytes` to a new temporary file beside `path` (the extension replaced by
// "tmp-<process id>-<count>"), puts it on stable storage and renames it over `path`. On failure
// the temporary file is removed and `path` keeps what it held. 0, or the errno of the step that
// failed. Takes no lock: files that several writers share go through `replace_file`. With a
// `mode`, the new file gets exactly that mode whatever the umask (for a file others read).
int write_replacing(const std::string& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// As `write_replacing`, but only over a regular file or nothing: whatever else is at `path`
// (a link, pipe, device or folder) stays as it is, and the answer is EEXIST.
int write_regular_file(const std::string& path, std::string_view bytes);

// The process that wrote a temporary file of `path`, when `name` is the name of one: what
// follows "<stem>.tmp-" is "<pid>-<count>" (or "<pid>" alone, as older versions wrote).
std::optional<pid_t> temporary_writer(const std::string& path, std::string_view name);

// Whether the temporary file `name` of `path` is one that no save is writing any more: its
// writer has ended, or it is this process's own (which the caller knows to be idle).
bool stale_temporary(const std::string& path, std::string_view name);

// Removes the stale temporary files beside `path`. The caller holds the file's lock, so that no
// save of it is under way.
void remove_stale_temporaries(const std::string& path);

// Moves whatever is at `path` (a file, a link, a folder, a pipe) beside itself under a name that
// says when it was set aside, "drives-unreadable-20260314T092653Z.json" (UTC; "-2", "-3"… before
// the extension when that name is taken), never over anything else, so that what it holds can
// still be recovered. The new path, or none (errno says why) when it could not be moved.
std::optional<std::string> set_aside(const std::string& path);

}  // namespace zelvar::platform::os
