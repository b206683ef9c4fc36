// SPDX-License-Identifier: GPL-3.0-or-later
// Launch at login: an autostart entry of the desktop
// ($XDG_CONFIG_HOME/autostart/com.kestrune.halvora.desktop) that starts the installed program with
// "--at-login", so that a login start can begin in the tray. The entry is written atomically; a
// pipe or device in its place is never read. Main thread only.
#pragma once

#include <QString>
#include <stdexcept>

namespace halvora {

namespace LoginItem {

// As the desktop has it: not registered, starting at login, or registered but switched off by
// the user in the desktop's own settings (which the user has to allow again there).
enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2 };

// A refused change, with the system's reason.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the autostart entry lives.
QString entryPath();
// The entry's text for the program at `executable`.
QString entryText(const QString& executable);
Status status();
// Registers or removes the entry for the installed program; does nothing for a copy outside the
// install's layout. Throws Error when the entry can't be written or removed.
void set(bool on);
// An enabled entry that starts another command (an older copy's, or one without "--at-login") is
// written again for this program; true when it was. Nothing else is touched, and a failed write
// leaves the entry as it was.
bool refresh();
// An entry an older install wrote names its program inside lib/halvora/Halvora.app: points it at
// that install's bin/halvora, or at `program` where that is gone, keeping the rest of the entry.
// True when the entry was rewritten.
bool moveFromOldLayout(const QString& program);

}  // namespace LoginItem

}  // namespace halvora
