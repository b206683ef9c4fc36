// SPDX-License-Identifier: GPL-3.0-or-later
// The release key a program is built with, in a library of its own: the build's key
// (HALVORA_RELEASE_KEY), or, in the copy of the application the end-to-end update tests build,
// the tests' key, which never reaches the application itself. Whether the build is a package's
// comes with it: the tests' copy updates itself whatever the build.
#include "Update/UpdateManifest.hpp"

#ifndef HALVORA_TEST_RELEASE_KEY
#include "Update/UpdateBuildConfig.hpp"
#endif

namespace halvora::UpdateConfig {

QString releaseKey() {
#ifdef HALVORA_TEST_RELEASE_KEY
    return QStringLiteral(HALVORA_TEST_RELEASE_KEY);
#else
    return QString::fromUtf8(UpdateBuild::kReleaseKey);
#endif
}

bool packaged() {
#ifdef HALVORA_TEST_RELEASE_KEY
    return false;
#else
    return UpdateBuild::kPackaged;
#endif
}

}  // namespace halvora::UpdateConfig
