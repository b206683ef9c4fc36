// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the application's own files, the one way for all of them (see
// os/regular_file.hpp): each opened from its folder, never through a link at its name, and only
// as a regular file. A link there, to anything or to nothing, is never followed: a read finds no
// file, a save sets it aside beside itself, as it does a pipe, device or folder in the file's
// place, and says so in one line of the log that names the file, never what it holds.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "os/locked_file.hpp"
#include "os/regular_file.hpp"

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
// that writers killed midway left beside `path` go first, and anything but a regular file at
// `path` (a link, a pipe, a folder) is set aside (see setAsideSaying). False on any failure,
// leaving the old file.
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

// The whole regular file, of at most `cap` bytes; none when it is missing, is a link (never
// followed), is anything else but a regular file, is larger or cannot be read. Only a file the
// person chose the place of (the login item) is read through a link (`links`).
std::optional<std::string> read(const QString& path, std::size_t cap = kMaxRecordBytes,
                                zelvar::platform::os::Links links = zelvar::platform::os::Links::refuse);

// One of our files as `read` finds it, and when it gives no text while something is there, why
// not, in words that quote nothing of it ("it is a link, which Halvora doesn’t follow").
struct Found {
    std::optional<std::string> text;
    bool there = false;
    QString why;
};
Found look(const QString& path, std::size_t cap = kMaxRecordBytes);

// Sets aside what is at `path` (see setAside) that a save must not write over or through, and says
// so in one line of the log, naming the file and `why`, which quotes nothing of what it holds.
// The new path, or none when it couldn't be moved (said too).
std::optional<QString> setAsideSaying(const QString& path, const QString& why);

// Writes the bytes to a temporary file beside `path` and renames it over a regular file there or
// nothing; whatever else is at `path` (a link, pipe, device or folder) is left as it is and the
// write fails. For files of ours that one writer makes whole. False on any failure.
bool writeRegular(const QString& path, std::string_view bytes);

// Removes what saves of these files left behind when their writer was killed, under each
// file's lock; cheap when there is nothing to remove.
void removeLeftovers(const QStringList& paths);

// Renames `path` beside itself with why and the current UTC time
// ("drives-unreadable-20260314T092653Z.json"), never over another file. The new path, or none when the rename failed.
std::optional<QString> setAside(const QString& path, std::string_view why = "unreadable");

}  // namespace halvora::FileIO
