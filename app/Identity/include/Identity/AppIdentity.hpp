// SPDX-License-Identifier: GPL-3.0-or-later
// The running copy's identity, compiled in: its identifier, version and build, and the system it
// runs on; and where it runs from. --version, About, the metrics' build info and the updater all
// name the copy by it. It stands below the updater: a package's program, which has no updater, has
// it too.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace halvora {

inline constexpr const char* kAppIdentifier = "com.kestrune.halvora";

// The identity of an installed copy of the application.
struct InstalledApp {
    QString identifier;
    QString version;
    std::int64_t build = 0;
    std::vector<int> system;  // the running system's version: [major, minor, patch]

    bool operator==(const InstalledApp&) const = default;

    // This copy's identity, as it was built.
    static const InstalledApp& current();

    // "1.2.0 (202611011200)".
    QString label() const;
};

// The running system's version as release manifests compare it: the C library's version
// ("2.36" gives [2, 36, 0]).
std::vector<int> runningSystemVersion();

namespace InstallTree {

// The prefix of the running program: the folder above its own (/proc/self/exe).
QString runningPrefix();

}  // namespace InstallTree

}  // namespace halvora
