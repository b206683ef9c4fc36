// SPDX-License-Identifier: GPL-3.0-or-later
// The level a drive keeps where this run couldn't judge it by a report read now.
#pragma once

#include <vector>

#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// A drive that stops answering keeps the verdict of the last report a recording run kept of it, and
// one whose last report is lost the level remembered of it, else the history's.
void fallBackLevel(Reading& reading, DataFolder& data, const std::vector<TestRecord>& driveTests, bool& historyFailed);

}  // namespace halvora::Metrics
