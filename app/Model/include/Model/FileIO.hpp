// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the application's own files. Only regular files are read or written: a
// pipe, device or folder in their place, directly or through a link, is never waited on, read or
// written through (see os/regular_file.hpp).
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "os/locked_file.hpp"

namespace halvora::FileIO {

// Exclusive use of one file between the threads of this process and other processes (another
// copy of the application, a script), for as long as the object lives; it waits for the holder.
// Held from reading a file to saving it, nobody else's save falls in between. Readers that do
// not save never need it. The thread that took it releases it; it may take it again meanwhile.
class Lock {
public:
    // A lock that cannot be taken (an unwritable folder) holds nothing; the work goes on without.
    // Anything but a regular file at the lock's name is set aside and a fresh lock file made.
    explicit Lock(const QString& path);

private:
    zelvar::platform::os::FileLock lock_;
};

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it into
// place, so a reader never sees a half-written file, all under the file's lock. Temporary files
// that writers killed midway left beside `path` go first. False on any failure, leaving the old
// file.
bool writeAtomically(const QString& path, std::string_view bytes);
// How a save of one of our files ended: the errno of the step that failed (EINVAL for content that
// couldn't be written as text), 0 when the file was written.
struct Saved {
    int err = 0;
    explicit operator bool() const { return err == 0; }
};
// writeAtomically, saying why it failed.
Saved replace(const QString& path, std::string_view bytes);

// Far above any record file we write (one record per drive ever seen, one per finished test):
// a larger file is taken for damage, not read.
inline constexpr std::size_t kMaxRecordBytes = std::size_t(16) << 20;

// The whole regular file, of at most `cap` bytes; none when it is missing, is anything but a
// regular file, is larger or cannot be read.
std::optional<std::string> read(const QString& path, std::size_t cap = kMaxRecordBytes);

// Writes the bytes to a temporary file beside `path` and renames it over a regular file there or
// nothing; whatever else is at `path` (a link, pipe, device or folder) is left as it is and the
// write fails. For files of ours that one writer makes whole. False on any failure.
bool writeRegular(const QString& path, std::string_view bytes);

// Removes what saves of these files left behind when their writer was killed, under each
// file's lock; cheap when there is nothing to remove.
void removeLeftovers(const QStringList& paths);

// Renames `path` beside itself with the current UTC time ("drives-unreadable-20260314T092653Z.json"),
// never over another file. The new path, or none when the rename failed.
std::optional<QString> setAside(const QString& path);

}  // namespace halvora::FileIO
