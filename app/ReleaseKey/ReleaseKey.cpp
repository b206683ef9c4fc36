// SPDX-License-Identifier: GPL-3.0-or-later
// The release key a program is built with, in a library of its own: the build's key
// (HALVORA_RELEASE_KEY), or, in the copy of the application the end-to-end update tests build,
// the tests' key, which never reaches the application itself. Whether the build is a package's
// comes with it: the tests' copy updates itself whatever the build. So does this copy's identity:
// the tests' copy takes it from the release manifest in its install's share/halvora when one is
// there, so that one build can stand for an old release and its update.
#include "ReleaseKey/ReleaseKey.hpp"

#include "ReleaseKey/ReleaseKeyBuild.hpp"
#ifdef HALVORA_TEST_RELEASE_KEY
// The tests' copy has the updater, whose release manifest it reads.
#include "Identity/AppIdentity.hpp"
#include "Update/InstallTree.hpp"
#endif

namespace halvora::UpdateConfig {

QString releaseKey() {
#ifdef HALVORA_TEST_RELEASE_KEY
    return QStringLiteral(HALVORA_TEST_RELEASE_KEY);
#else
    return QString::fromUtf8(ReleaseKeyBuild::kReleaseKey);
#endif
}

bool packaged() {
#ifdef HALVORA_TEST_RELEASE_KEY
    return false;
#else
    return ReleaseKeyBuild::kPackaged;
#endif
}

std::pair<QString, std::int64_t> identity() {
#ifdef HALVORA_TEST_RELEASE_KEY
    if (const auto info = ReleaseInfo::read(InstallTree::runningPrefix() + QStringLiteral("/share/halvora/") +
                                            QString::fromUtf8(InstallTree::kManifest)))
        return {info->version, info->build};
#endif
    return {QString::fromUtf8(ReleaseKeyBuild::kVersion), ReleaseKeyBuild::kBuild};
}

}  // namespace halvora::UpdateConfig
