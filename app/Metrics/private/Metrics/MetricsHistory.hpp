// SPDX-License-Identifier: GPL-3.0-or-later
// What the history gives the metrics mode beside the readings: when a drive was last read, the date
// of the self-test failure a verdict stands on, what it keeps of each drive, and from that, the
// drives no longer listed rebuilt when what the exporter remembered of them is lost.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Metrics/Metrics.hpp"
#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// When the drive's health was last read: now when it was, else when what the exporter remembers of it
// says (its times move with a step of the clock, which the history's samples don't), else the
// history's newest sample of it, never after now.
std::optional<double> lastRead(const Reading& reading, const DataFolder& data, double now, bool& historyFailed);

// The self-test failure `report` stands on, dated by the history where it kept the result.
std::optional<DriveSelfTestFailure> failureOf(const HealthReport& report, const std::string& key,
                                              const DataFolder& data, bool& historyFailed);

// What the history keeps of each drive, by the key of its entry, read once when the run needs it
// (its memory lost, or a drive's level with it); none where the history can't be read.
const std::map<std::string, HistoryDrive>& historyDrives(DataFolder& data, bool& historyFailed);

// The engine's verdict of a drive as the history kept it at its last read, none where it kept none.
std::optional<VerdictLevel> historyVerdict(const HistoryDrive& line);

// What it remembered of the drives it has seen, lost, rebuilt from what the history keeps: each
// drive there that isn't listed now, wasn't forgotten and was last read within the retention, as
// it was then (its model, where it was attached, whether internal, its verdict, with the level a
// drive test's finding gives), named as its record names it, else by its model, and marked
// restored. Said, with the drives the history kept before it kept where each was, which Prometheus
// alone remembers now.

void rebuildSeen(DataFolder& data, const std::vector<Drive>& listed, const std::map<std::string, double>& forgotten,
                 double now, int retentionDays, bool& historyFailed, Problems& problems);

}  // namespace halvora::Metrics
