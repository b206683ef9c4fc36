// SPDX-License-Identifier: GPL-3.0-or-later
// Files of ours that we read whole, append to or replace: records, preferences, logs, results.
//
// Every file of ours is opened one way (`OwnFile`): its folder once, by the folder's path, and
// the file and its companions (temporary files, lock, what is set aside) from that folder, never
// through a link at the file's own name. A link there, to anything or to nothing, is never
// followed: it is refused as a link, so nothing of another file, whoever's, is read or written in
// its place. Only a regular file is ever read or written. Files are opened without blocking and
// taken only when fstat(2) after the open says they are regular, so a pipe, device, socket or
// folder put in their place never holds the caller and is never read or written. Reads stop at a
// cap, so a file that is larger than any we write, or that grows as it is read, can't take the
// memory. A file we replace is renamed over its name, which replaces whatever is there rather
// than writing through it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "posix/fd.hpp"

namespace zelvar::platform::os {

// A file of ours by its folder and its name there. The folder is opened once, by its path as given:
// the links on the way to it are where the person or the service chose to keep it. The file, and
// every name beside it, is opened and named from that descriptor (openat(2) and its kin), and a
// link at the name is never followed (O_NOFOLLOW: ELOOP).
class OwnFile {
public:
    explicit OwnFile(const std::string& path);

    // 0 while the folder is open, else why it isn't (ENOENT where it is missing).
    int error() const { return error_; }
    int folder() const { return folder_.get(); }
    const std::string& name() const { return name_; }
    // The path of `name` beside the file ("" for the file's own).
    std::string path(std::string_view name = {}) const;

    // Opens the file, or `name` beside it, with `flags`, never through a link at its name: the
    // descriptor, or -1 with errno (ELOOP for a link).
    int open(int flags, mode_t mode = 0) const { return open_named(name_, flags, mode); }
    int open_named(const std::string& name, int flags, mode_t mode = 0) const;
    // What is at the file's name itself, a link seen as a link: 0, or the errno.
    int look(struct stat& st) const;

private:
    std::string folder_path_;
    std::string name_;
    Fd folder_;
    int error_ = 0;
};

struct FileRead {
    enum class Status {
        ok,
        missing,      // nothing at the path
        link,         // a link, to anything or to nothing, which is never followed (`error` is ELOOP)
        not_regular,  // a pipe, device, socket or folder (folder: `error` is EISDIR)
        too_large,    // more than the cap
        failed,       // the system refused (`error`)
    };
    Status status = Status::failed;
    int error = 0;
    std::string bytes;  // the whole file, when `ok`

    bool ok() const { return status == Status::ok; }
};

// Whether a read refuses a link at the path, as every file of ours does, or follows it to the
// file it names: only for a file of the system's own, in a folder that is root's alone.
enum class Links { refuse, follow };

// The whole regular file at `path` when it holds at most `cap` bytes.
FileRead read_regular_file(const std::string& path, std::size_t cap, Links links = Links::refuse);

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

// Moves whatever is at `path` (a file, a link as the link itself, a folder, a pipe) beside itself
// under a name that says why and when it was set aside, "drives-unreadable-20260314T092653Z.json"
// (`why` between the name and the UTC time; "-2", "-3"… before the extension when that name is
// taken), never over anything else, so that what it holds can still be recovered. The new path, or
// none (errno says why) when it could not be moved.
std::optional<std::string> set_aside(const std::string& path, std::string_view why = "unreadable");

}  // namespace zelvar::platform::os
