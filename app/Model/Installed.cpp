// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Installed.hpp"

#include <QtGlobal>

namespace halvora {

// Ends the process through qFatal, naming the kind whose shared() came too early.
void notInstalled(const char* kind) { qFatal("%s::shared() was asked for before the application installed one", kind); }

}  // namespace halvora
