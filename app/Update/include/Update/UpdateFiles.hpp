// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the updater's own small files (a staged manifest, a helper result, the list of what an
// update installed) whole or not at all, and removing its folders. Each has one writer at a time,
// so no lock file sits beside it: the install's places and the staged folder hold exactly their
// own items.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace halvora::UpdateFiles {

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it into
// place; a reader sees the old file or the new one. Only a regular file is replaced: a link,
// pipe, device or folder at `path` stays as it is. False on failure, leaving the old file.
bool writeAtomically(const QString& path, QByteArrayView bytes);

// Removes the file, link or folder with everything in it, never following a link; errors are
// ignored.
void removeAll(const QString& path);

}  // namespace halvora::UpdateFiles
