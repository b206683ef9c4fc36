// The automation switch: the application runs under a script when HALVORA_AUTOMATION is in its
// environment, whatever its value (an empty value counts). Read anew on every use; any thread.
#pragma once

namespace halvora::Automation {

bool isActive();

}  // namespace halvora::Automation
