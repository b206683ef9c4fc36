// Reading and writing the application's own files.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "linux/locked_file.hpp"

namespace halvora::FileIO {

// Exclusive use of one file between the threads of this process and other processes (another
// copy of the application, a script), for as long as the object lives; it waits for the holder.
// Held from reading a file to saving it, nobody else's save falls in between. Readers that do
// not save never need it. The thread that took it releases it; it may take it again meanwhile.
class Lock {
public:
    // A lock that cannot be taken (an unwritable folder) holds nothing; the work goes on without.
    explicit Lock(const QString& path);

private:
    zelvar::platform::FileLock lock_;
};

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it into
// place, so a reader never sees a half-written file, all under the file's lock. Temporary files
// that writers killed midway left beside `path` go first. False on any failure, leaving the old
// file.
bool writeAtomically(const QString& path, std::string_view bytes);

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read(const QString& path);

// Renames `path` beside itself with the current UTC time ("drives-unreadable-20260314T092653Z.json"),
// never over another file. The new path, or none when the rename failed.
std::optional<QString> setAside(const QString& path);

}  // namespace halvora::FileIO
