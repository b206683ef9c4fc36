// The release key a program is built with, in a library of its own: the build's key
// (HALVORA_RELEASE_KEY), or, in the copy of the application the end-to-end update tests build,
// the tests' key, which never reaches the application itself.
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

}  // namespace halvora::UpdateConfig
