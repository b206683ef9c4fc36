// Reading and writing the application's own files.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::FileIO {

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it into
// place, so a reader never sees a half-written file. False on any failure, leaving the old file.
bool writeAtomically(const QString& path, std::string_view bytes);

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read(const QString& path);

// Renames `path` beside itself with the current UTC time ("drives-unreadable-20260314T092653Z.json"),
// never over another file. The new path, or none when the rename failed.
std::optional<QString> setAside(const QString& path);

}  // namespace halvora::FileIO
