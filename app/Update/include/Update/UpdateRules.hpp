// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a release manifest offers an update this copy may install, and where its archive lies.
// Pure functions of their arguments, safe on any thread.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "Update/InstallTree.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora::UpdateRules {

// The archive's address when the release is newer than `running` and installable here; none when
// it is not newer. Throws UpdateError when the manifest is unusable or the release can't be
// installed here. The manifest's own checks come before the build comparison, so an unusable
// manifest is refused even when it offers nothing newer.
std::optional<QUrl> evaluate(const UpdateManifest& manifest, const InstalledApp& running, const QUrl& base);

// The manifest's site-relative path ("/mac-apps/halvora/1.2.0/halvora-1.2.0.zip") joined to the
// base URL's scheme, host and port; the base's own path is replaced. Throws UpdateError (malformed)
// for absolute or scheme-relative addresses and for anything but a ".zip" file.
QUrl archiveURL(const QString& path, const QUrl& base);

// "14" gives [14], "14.2.1" gives [14, 2, 1]; none for anything but one to three non-negative
// decimal numbers.
std::optional<std::vector<int>> systemVersion(const QString& text);

// Whether version `a` is lower than `b`, a missing component counting as 0.
bool isLower(const std::vector<int>& a, const std::vector<int>& b);

}  // namespace halvora::UpdateRules
