// SPDX-License-Identifier: GPL-3.0-or-later
// The drives' own self-tests a recording run starts on their schedule.
#pragma once

#include <memory>
#include <vector>

#include "Metrics/Metrics.hpp"

namespace halvora::Metrics {

// Starts the drives' own self-test due now, if any, and says on standard error what it came to.

void startScheduledDriveSelfTest(const std::shared_ptr<DriveEngine>& engine, const std::vector<Reading>& read,
                                 const DriveSelfTestSchedule::Settings& settings);

}  // namespace halvora::Metrics
