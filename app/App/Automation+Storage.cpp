// The storage commands: "storage" with its sub-commands works the System Data page through the
// storage centre, and "print-storage" prints the measurement it holds.
#include "App/Automation.hpp"

namespace halvora::Automation {

void handleStorage(const QString&, const QString&, std::function<void(bool)> handled) { handled(false); }

void waitScan(Done done) { done(); }

}  // namespace halvora::Automation
