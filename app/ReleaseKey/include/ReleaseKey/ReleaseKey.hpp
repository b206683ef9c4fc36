// SPDX-License-Identifier: GPL-3.0-or-later
// What the build fixes of this copy: the release key the updater trusts, whether it is a
// distribution's package, and its version and build, which the running copy's identity
// (Identity/AppIdentity.hpp) gives. Nothing at run time (environment, preference, manifest)
// changes them. In a library of its own, so that the copy of the application the end-to-end update
// tests build links the tests' key in its place (ReleaseKey.cpp).
#pragma once

#include <QString>
#include <cstdint>
#include <utility>

namespace halvora::UpdateConfig {

// The release public key built into this copy (base64 text; empty: this copy can't update).
QString releaseKey();
// Whether this copy was built as a distribution's package, which its package manager updates.
bool packaged();
// This copy's version and build number, as it was built.
std::pair<QString, std::int64_t> identity();

}  // namespace halvora::UpdateConfig
