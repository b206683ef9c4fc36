// SPDX-License-Identifier: GPL-3.0-or-later
// The values the drive page's history charts hold pinned: each chart keeps its own entry (its
// title → the pinned point's value text, " at ", and its date) while it has a pinned date and
// points, and removes it otherwise. The automation's "print-charts" reads them. Main thread.
#pragma once

#include <QString>
#include <map>

namespace halvora::ChartPins {

// Empty at start; charts write their own entries.
std::map<QString, QString>& pinnedValues();

}  // namespace halvora::ChartPins
