// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's update sections: the release manifest format and rules (18 checks), archive
// verification and unpacking (12 checks), and the installer with the helper's command line
// (6 checks). They work on values and files made for the run, in folders of their own below the
// temporary folder that they remove when they end (not in the run's folder), and report every
// check through `Checks`.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "SelfTest/SelfTest.hpp"
#include "Update/InstallTree.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora::SelfTest {

void manifestRules(Checks& checks);
void verification(Checks& checks);
// `restartBlocker` is the updater's reason for a restart to wait, if any; the last check holds
// when no drive-test run is unfinished, or when that reason names the unfinished run.
void install(Checks& checks, const std::function<std::optional<QString>()>& restartBlocker = {});

// The copy the rules are judged against: "com.kestrune.halvora" 1.1.0, build 202610010000, on
// system 27.0.1.
const InstalledApp& running();

// The release the rule checks start from: Halvora 1.2.0, build 202611011200, for this machine's
// architecture, a 5-byte archive with a well-formed (never valid) signature.
UpdateManifest sampleRelease();

// A fake release's install tree in the folder (returned): a release manifest of the identifier,
// build, version and the sample release's minimum system, a copy of a real executable as
// bin/halvora, and small files in lib/halvora (naming the build), libexec/halvora and
// share/halvora. Failures along the way are ignored, so a partly made tree comes back for the
// check that uses it to fail on.
QString fakeRelease(const QString& folder, std::int64_t build, const QString& version, const QString& identifier);

}  // namespace halvora::SelfTest
