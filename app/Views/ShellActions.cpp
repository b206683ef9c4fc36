/*
 * Passes each request on to a function held in one shared set, and drops it while that function
 * has not been filled in.
 */
#include "Views/ShellActions.hpp"

namespace halvora::ShellActions {

Installed& installed() {
    static Installed actions;
    return actions;
}

void exportReport(const std::string& key) {
    if (installed().exportReport) installed().exportReport(key);
}

void exportCSV(const std::string& key) {
    if (installed().exportCSV) installed().exportCSV(key);
}

void updateMenuBar() {
    if (installed().updateMenuBar) installed().updateMenuBar();
}

}  // namespace halvora::ShellActions
