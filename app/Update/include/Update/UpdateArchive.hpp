// SPDX-License-Identifier: GPL-3.0-or-later
// Zip archives of releases: careful extraction of what came from the network, and writing zips of
// a folder (for test releases).
#pragma once

#include <QString>
#include <cstdint>

namespace halvora::UpdateArchive {

struct Limits {
    std::int64_t maxBytes = std::int64_t(2) << 30;  // everything unpacked together
    std::int64_t maxEntries = 100000;
};

// Expands the zip archive into `folder`, which exists and is empty. Only folders, regular files
// and symbolic links come out; permissions keep at most their 0755 bits. Refused, with an
// UpdateError (install) "The download couldn't be unpacked: " and the reason: an archive that
// can't be read, an absolute name or one with "..", a link whose target is absolute or holds "..",
// an item inside a link, a hard link, a device or other special file, a setuid or setgid bit, a
// name that comes twice, or more than the limits allow. What was unpacked before a refusal stays
// for the caller to remove.
void extract(const QString& archive, const QString& folder, const Limits& limits = {});

// Writes a new zip archive of the folder's contents, or of the folder itself as the one item at
// the top when `keepParent` is set. Folders, files and links keep their permissions. False when
// the folder can't be read or the archive can't be written.
bool zip(const QString& folder, const QString& archive, bool keepParent);

}  // namespace halvora::UpdateArchive
