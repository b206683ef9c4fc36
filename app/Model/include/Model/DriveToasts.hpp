// SPDX-License-Identifier: GPL-3.0-or-later
// The toasts that tell how the drive store's actions ended: "Ejected …", "… wasn't ejected" with
// what the disk service said, and "… wasn't forgotten" with why.
#pragma once

namespace halvora {

class DriveStore;
class Toasts;

// Shows the store's outcomes in `toasts` for as long as both live.
void showDriveToasts(DriveStore& drives, Toasts& toasts);

}  // namespace halvora
