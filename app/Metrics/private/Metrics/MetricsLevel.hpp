// SPDX-License-Identifier: GPL-3.0-or-later
// The level remembered of a drive whose health can't be read now, for driveLevel to stand in with.
#pragma once

#include <optional>
#include <string>

#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// The level remembered of the drive with `key`: the one metrics-seen.json holds (taken back from the
// last metrics where that file was lost), else, what the exporter remembered lost, the engine's
// verdict the history kept at its last read; none where neither has one.
std::optional<VerdictLevel> rememberedLevel(const std::string& key, DataFolder& data, bool& historyFailed);

}  // namespace halvora::Metrics
