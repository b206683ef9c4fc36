// This copy's bundle identity: the bundle around the running executable, read from the
// Info.plist two folders above it (see Update/Bundle.hpp). A copy run outside a bundle has none.
// Main thread only.
#pragma once

#include <optional>

#include "Update/Bundle.hpp"

namespace halvora::AppBundle {

// The bundle around the running executable, if any.
const std::optional<Bundle>& current();
// Puts another bundle in place of the real one (tests); none puts the real one back.
void replaceForTesting(std::optional<std::optional<Bundle>> bundle);
// The bundle's Info.plist names a bundle identifier.
bool hasIdentifier();
// It does, and the bundle's folder ends in ".app": the condition of the login item.
bool isApplication();

}  // namespace halvora::AppBundle
