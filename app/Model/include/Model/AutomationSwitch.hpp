// SPDX-License-Identifier: GPL-3.0-or-later
// The automation switch: the application runs under a script when HALVORA_AUTOMATION is in its
// environment, whatever its value (an empty value counts). Read anew on every use; any thread.
//
// The ready flag: false at start; the main window sets it once its content has first been shown,
// and the automation runner waits for it before it runs its script. Setting it when no automation
// runs does nothing else. Any thread.
#pragma once

namespace halvora::Automation {

bool isActive();

bool ready();
void setReady(bool ready);

}  // namespace halvora::Automation
