// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/ChartPins.hpp"

namespace halvora::ChartPins {

// Hands out the one shared map itself, with no lock, so callers' edits persist.
std::map<QString, QString>& pinnedValues() {
    static std::map<QString, QString> values;
    return values;
}

}  // namespace halvora::ChartPins
