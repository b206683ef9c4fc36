// SPDX-License-Identifier: GPL-3.0-or-later
// Where the running copy is installed and whether it may replace itself there. A static query of
// the file system, computed anew on every use.
#pragma once

#include <QString>
#include <optional>

namespace halvora {

struct InstallLocation {
    QString prefix;           // the install's top folder, holding bin/halvora and lib/halvora
    bool isWritable = false;  // the user may replace each of the install's places there

    bool operator==(const InstallLocation&) const = default;

    // The running copy's location.
    static InstallLocation current();
    // The location of the install under the prefix.
    static InstallLocation of(const QString& prefix);

    // Why this copy can't replace itself, or none when it can.
    std::optional<QString> problem() const;

    // Whether this process may write at the path.
    static bool mayWrite(const QString& path);
};

}  // namespace halvora
