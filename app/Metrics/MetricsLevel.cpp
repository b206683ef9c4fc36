// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsLevel.hpp"

#include "Metrics/MetricsHistory.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora::Metrics {

void fallBackLevel(Reading& reading, DataFolder& data, const std::vector<TestRecord>& driveTests, bool& historyFailed) {
    const Drive& drive = reading.drive;
    // A drive that stops answering keeps the verdict it was last read at: its alert holds, at
    // its severity, while the unreadable series says why nothing newer is there.
    if (!reading.healthRead() && !reading.standby) {
        if (const auto last = data.last.byDrive.find(drive.key); last != data.last.byDrive.end()) {
            reading.lastKnown = last->second;
            reading.level = VerdictRules::rawLevel(last->second, driveTests);
            reading.testFinding = VerdictRules::testFinding(driveTests).has_value();
        }
    }
    // A drive whose last report is lost (its file damaged or gone) keeps the level remembered
    // of it, else the one the history kept, so its alert holds at its severity.
    if (!reading.judged()) {
        if (const auto seen = data.seen.byDrive.find(drive.key); seen != data.seen.byDrive.end())
            reading.level = levelOfWord(seen->second.level).value_or(VerdictLevel::noData);
        if (reading.level == VerdictLevel::noData && data.last.reset) {
            const auto& history = historyDrives(data, historyFailed);
            if (const auto line = history.find(drive.key); line != history.end())
                reading.level = historyLevel(line->second, driveTests).value_or(VerdictLevel::noData);
        }
    }
}

}  // namespace halvora::Metrics
