// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsLevel.hpp"

#include "Metrics/MetricsHistory.hpp"

namespace halvora::Metrics {

std::optional<VerdictLevel> rememberedLevel(const std::string& key, DataFolder& data, bool& historyFailed) {
    if (const auto seen = data.seen.byDrive.find(key); seen != data.seen.byDrive.end())
        if (const auto level = levelOfWord(seen->second.level); level && *level != VerdictLevel::noData) return level;
    // The history is read for this only where what the exporter remembered was lost.
    if (!data.last.reset && !data.seen.reset) return std::nullopt;
    const auto& history = historyDrives(data, historyFailed);
    const auto line = history.find(key);
    if (line == history.end()) return std::nullopt;
    return historyVerdict(line->second);
}

}  // namespace halvora::Metrics
