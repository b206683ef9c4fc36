// The window commands of the automation script: window lookup and the active look, snapshots,
// synthetic mouse input, the sheet, settings, help, menu-bar and update commands, and the list of
// open windows. Each is over when it calls `done`, its own settle delays included.
#include "App/Automation.hpp"

namespace halvora::Automation::Windows {

// Until each is built, a window command only ends its line.
void activeLook(const Line&, Done done) { done(); }
void appearance(const Line&, Done done) { done(); }
void windowSize(const Line&, Done done) { done(); }
void sheet(const Line&, Done done) { done(); }
void settings(const Line&, Done done) { done(); }
void help(const Line&, Done done) { done(); }
void menubar(const Line&, Done done) { done(); }
void snapshot(const Line&, Done done) { done(); }
void snapshotWindow(const Line&, Done done) { done(); }
void snapshotPopover(const Line&, Done done) { done(); }
void update(const Line&, Done done) { done(); }
void clickOrDrag(const Line&, Done done) { done(); }
void printWindows(const Line&, Done done) { done(); }

}  // namespace halvora::Automation::Windows
