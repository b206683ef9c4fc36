// SPDX-License-Identifier: GPL-3.0-or-later
// Halvora's install as cmake --install lays it out under a prefix (the program bin/halvora, its
// private libraries in lib/halvora, the root helpers in libexec/halvora, data in share/halvora),
// and the release manifest an update's archive carries beside that layout: the identity of the
// copy it holds. The running copy's own identity is compiled in (AppIdentity.hpp).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Identity/AppIdentity.hpp"

namespace halvora {

namespace InstallTree {

// The places an update replaces, relative to the prefix, the program first. Nothing else under
// the prefix (launcher, icons, manual page, units, polkit actions) is an update's to change.
const QStringList& places();
// The places an update's archive must hold (share/halvora may be missing).
const QStringList& requiredPlaces();
// The release manifest's name at the top of an update's archive.
inline constexpr const char* kManifest = "halvora-release.json";

QString program(const QString& prefix);
// Whether the prefix holds Halvora's install: bin/halvora a regular file and lib/halvora a real
// folder (neither through a link).
bool isInstall(const QString& prefix);

}  // namespace InstallTree

// What an update's archive says of the copy it holds.
struct ReleaseInfo {
    QString name;        // "Halvora"
    QString identifier;  // kAppIdentifier
    QString version;
    std::int64_t build = 0;
    QString minimumSystemVersion;

    bool operator==(const ReleaseInfo&) const = default;

    // A JSON object with the five members, each of its exact JSON type (a whole number for
    // `build`); unknown members are ignored. None for anything else.
    static std::optional<ReleaseInfo> decode(std::string_view json);
    // The manifest file at the path: a regular file of at most 64 KiB (a pipe or device there is
    // never waited on).
    static std::optional<ReleaseInfo> read(const QString& path);
    std::string encode() const;
};

// The identity of the release in an unpacked update (its manifest), on the running system; none
// when the manifest doesn't read.
std::optional<InstalledApp> releaseIn(const QString& tree);

// A text that is a whole decimal number (an optional "+" or "-", then digits) within the signed
// 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text);

}  // namespace halvora
