/*
 * Tests only whether the variable is set, so "0" switches it on too.
 */
#include "Model/Automation.hpp"

#include <QtGlobal>

namespace halvora::Automation {

bool isActive() { return qEnvironmentVariableIsSet("HALVORA_AUTOMATION"); }

}  // namespace halvora::Automation
