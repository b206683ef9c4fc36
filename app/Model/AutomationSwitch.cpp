// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AutomationSwitch.hpp"

#include <QtGlobal>
#include <atomic>

namespace halvora::Automation {

namespace {
// False until setReady is called; atomic, so one thread may set it while another asks ready().
std::atomic<bool> readyFlag{false};
}

bool isActive() { return qEnvironmentVariableIsSet("HALVORA_AUTOMATION"); }

bool ready() { return readyFlag.load(); }
void setReady(bool ready) { readyFlag.store(ready); }

}  // namespace halvora::Automation
