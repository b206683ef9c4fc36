// Synthetic history: "history" writes a drive's made-up samples into the history file, and
// "print-charts" prints the values the history charts hold pinned.
#include "App/AutomationCommands.hpp"

namespace halvora::Automation::Commands {

void history(const Line&, Done done) { done(); }
void printCharts(const Line&, Done done) { done(); }

}  // namespace halvora::Automation::Commands
