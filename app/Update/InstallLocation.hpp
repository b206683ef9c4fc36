// SPDX-License-Identifier: GPL-3.0-or-later
// Where the running copy lies and whether it may replace itself there. A static query of the file
// system, computed anew on every use.
#pragma once

#include <QString>
#include <optional>

namespace halvora {

struct InstallLocation {
    QString bundle;    // the running bundle's folder
    QString original;  // where it really lies; always `bundle` here (nothing relocates apps)
    bool isTranslocated = false;
    bool isWritable = false;      // the user may write both the bundle and the folder holding it
    bool inApplications = false;  // that folder is the user's ~/Applications
    bool isOnDiskImage = false;   // the bundle lies on a read-only removable or image mount
    std::optional<QString> volume;  // that mount's folder, only when on a disk image

    bool operator==(const InstallLocation&) const = default;

    // The running copy's location.
    static InstallLocation current();
    // The location of the bundle at the path.
    static InstallLocation of(const QString& bundle);

    // Why this copy can't replace itself, or none when it can.
    std::optional<QString> problem() const;

    // Whether a path lies where removable media and mounted images appear ("/media/…",
    // "/run/media/…") or inside a mounted application image (a folder ".mount_…").
    static bool isDiskImagePath(const QString& path);
    // Whether this process may write at the path.
    static bool mayWrite(const QString& path);
};

}  // namespace halvora
